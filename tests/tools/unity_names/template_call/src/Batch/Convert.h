/*
 * Declares a conversion from float whose T is only the return type, so callers must name it.
 */
#pragma once
template <typename T>
T Convert(float v);
