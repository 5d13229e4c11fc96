// The platform unit's input built-ins: virtual keys and the per-device pointer queries.
#pragma once
#include <cstdint>

struct RValue;
class CInstance;

// The result is the number the input unit returns for the five integer arguments, passed on
// unchecked.
void F_VirtualKeyAdd(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Delete, show and hide take a handle from 1 up, leave result unwritten, and change nothing when
// the handle names no entry.
void F_VirtualKeyDelete(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VirtualKeyShow(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VirtualKeyHide(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The three button checks read two arguments and answer 1.0 or 0.0 as a real.
void F_MouseCheckButton(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MouseCheckButtonPressed(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MouseCheckButtonReleased(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MouseXRaw(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MouseYRaw(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
