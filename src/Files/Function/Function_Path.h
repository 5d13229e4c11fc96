// The path built-ins of the resource family (registered by Function_Resource_Init).
#pragma once
#include <cstdint>

// Declares the script-callable entries that query, create, edit and transform paths, all with one
// signature so that the registration table can hold them as plain function pointers. A call
// arrives with its arguments in args, the first of them a path index for all but F_PathAdd, and
// the entry passes the work on to that path or to the path table. The entries share no state
// beyond that table. None of them looks at self, other or argc, so args must already hold as many
// values as the table states for the name.
struct RValue;
class CInstance;

// Entries from here to F_PathGetSpeed change nothing and set a result on each call, also for a
// missing path.
void F_PathExists(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetName(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetLength(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetKind(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetClosed(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetPrecision(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetNumber(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetPointX(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetPointY(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetPointSpeed(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetX(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetY(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetSpeed(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The three setters do not touch result. A missing path is ignored silently, and a change the path
// refuses is announced on the console.
void F_PathSetKind(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathSetClosed(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathSetPrecision(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Reads no arguments at all, so args may be empty.
void F_PathAdd(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathDuplicate(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Takes the target first and the source second, as F_PathAppend does.
void F_PathAssign(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathAppend(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathDelete(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathAddPoint(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Reads the most arguments of the family, five: path, point number, x, y and speed.
void F_PathInsertPoint(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathChangePoint(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathDeletePoint(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathClearPoints(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// From here on the entries transform a whole path in place, set no result and do nothing when the
// path is missing.
void F_PathReverse(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathMirror(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathFlip(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathRotate(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathRescale(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathShift(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
