/*
 * Gives Second.cpp a LIMIT of 4 and two externally linked functions, used there through pointers.
 */
#pragma once
#define LIMIT 4
int Twice(int v);
int Halve(int v);
