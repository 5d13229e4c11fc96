// Entries of the general built-in unit that live in its family files, for the registrar's table.
#pragma once
#include <cstdint>

struct RValue;
class CInstance;
