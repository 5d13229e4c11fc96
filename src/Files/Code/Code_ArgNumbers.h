// Arguments converted before a built-in looks anything up.
#pragma once
#include <cstdint>

#include "Platform/RValue.h"

// For a built-in that reads its numbers more than once or past a look-up: each struct argument is
// replaced by the number it converts to before anything is looked up, so that no later read runs
// script (which could destroy or reshape what was looked up).
void Arg_NumbersFirst(RValue* args, int32_t argc);
