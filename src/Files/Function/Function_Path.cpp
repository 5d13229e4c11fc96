// The path built-ins of the resource family: queries, table edits, point edits and transformations.
// Each reads its arguments and calls one operation of the path table or of a path; a missing path
// gives the neutral result, and only duplicate, append and delete raise for it.
#include "Files/Function/Function_Path.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"

namespace {

// An edit that would grow a path past what a path may hold leaves it as it was, and says so.
void Refused(const char* builtin, int32_t index) {
    // The notice goes to the console and raises nothing, so the script that called the built-in
    // carries on. It is printed again on each refusal, with the path index exactly as the script
    // passed it.
    ConsoleChannel.Printf("%s: path %d would hold more points than a path can (at most %d curve points); it is left as it was\n",
                          builtin, index, CPathData::kMostCurvePoints);
}

// A query of a path and one more argument: the missing value when the path is missing.
template <typename Query>
void QueryPath(RValue* result, RValue* args, double missing, Query query) {
    // The path is looked up once, and the query runs only when the pointer is not null, so the
    // lambdas below use it without a test of their own. The result is set on both branches.
    const CPathData* p = Path_Get(PZGI32(args, 0));
    RValue_SetReal(result, p ? query(p) : missing);
}

}  // namespace

void F_PathExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, Path_Exists(PZGI32(args, 0)) ? 1.0 : 0.0);
}

void F_PathGetName(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The index goes to Path_GetName without an existence test, so what a missing path reads as is
    // decided there, not by QueryPath.
    RValue_SetString(result, Path_GetName(PZGI32(args, 0)));
}

void F_PathGetLength(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    QueryPath(result, args, -1.0, [](const CPathData* p) { return double(p->GetLength()); });
}

void F_PathGetKind(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    QueryPath(result, args, -1.0, [](const CPathData* p) { return double(p->GetKind()); });
}

void F_PathGetClosed(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // A missing path reads as open here, where the numeric queries give -1. A script that must
    // tell the two apart has to ask path_exists.
    QueryPath(result, args, 0.0, [](const CPathData* p) { return p->GetClosed() ? 1.0 : 0.0; });
}

void F_PathGetPrecision(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    QueryPath(result, args, -1.0, [](const CPathData* p) { return double(p->GetPrecision()); });
}

void F_PathGetNumber(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    QueryPath(result, args, -1.0, [](const CPathData* p) { return double(p->GetCount()); });
}

void F_PathGetPointX(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The point number is read first and captured by value, while QueryPath reads the path index
    // itself. The missing path is tested before the range: with three points, numbers 0 to 2 read
    // a coordinate and 3 reads 0, but any number on a missing path reads -1.
    const int32_t n = PZGI32(args, 1);
    // Out of range reads 0 (the shared point's speed of 1 is not a coordinate).
    QueryPath(result, args, -1.0, [n](const CPathData* p) { return n >= 0 && n < p->GetCount() ? double(p->GetPoint(n).x) : 0.0; });
}

void F_PathGetPointY(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t n = PZGI32(args, 1);
    QueryPath(result, args, -1.0, [n](const CPathData* p) { return n >= 0 && n < p->GetCount() ? double(p->GetPoint(n).y) : 0.0; });
}

void F_PathGetPointSpeed(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t n = PZGI32(args, 1);
    // The range is tested here instead of being left to GetPoint, so a number outside the path
    // reads as speed 0.
    QueryPath(result, args, -1.0,
              [n](const CPathData* p) { return n >= 0 && n < p->GetCount() ? double(p->GetPoint(n).speed) : 0.0; });
}

void F_PathGetX(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The position is handed on exactly as the script gave it; any limiting to the ends of the
    // path is up to XPosition. The y and speed versions below do the same.
    const float t = PZGF(args, 1);
    QueryPath(result, args, -1.0, [t](const CPathData* p) { return double(p->XPosition(t)); });
}

void F_PathGetY(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const float t = PZGF(args, 1);
    QueryPath(result, args, -1.0, [t](const CPathData* p) { return double(p->YPosition(t)); });
}

void F_PathGetSpeed(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const float t = PZGF(args, 1);
    QueryPath(result, args, -1.0, [t](const CPathData* p) { return double(p->SpeedPosition(t)); });
}

void F_PathSetKind(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    CPathData* p = Path_Get(index);
    const int32_t kind = PZGI32(args, 1);
    // The order of the test matters: a missing path stops it early and stays silent, while an
    // existing path whose SetKind returns false prints the notice. The kind itself is not checked
    // here.
    if (p && !p->SetKind(kind)) Refused("path_set_kind", index);
}

void F_PathSetClosed(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    CPathData* p = Path_Get(index);
    const bool closed = PZGB(args, 1);
    if (p && !p->SetClosed(closed)) Refused("path_set_closed", index);
}

void F_PathSetPrecision(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    CPathData* p = Path_Get(index);
    const int32_t precision = PZGI32(args, 1);
    if (p && !p->SetPrecision(precision)) Refused("path_set_precision", index);
}

// The number handed to the script is the index the path table gave the new path, which the other
// path built-ins then take as their first argument.
void F_PathAdd(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, double(Path_Add())); }

void F_PathDuplicate(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Set before the check so that the early return after the error still leaves a defined result.
    RValue_SetReal(result, 0.0);
    const int32_t index = PZGI32(args, 0);
    if (!Path_Exists(index)) {
        Error_Report("Trying to duplicate non-existing path.");
        return;
    }
    RValue_SetReal(result, double(Path_Duplicate(index)));
}

void F_PathAssign(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t target = PZGI32(args, 0), source = PZGI32(args, 1);
    // Path_Assign reports a self-assignment of an existing path itself; every other refusal (a missing
    // source too, even when it is also the target) gets the general message.
    if (!Path_Assign(target, source) && (target != source || !Path_Exists(source)))
        Error_Report("Error assigning a path.");
}

void F_PathAppend(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    CPathData* p = Path_Get(PZGI32(args, 0));
    const CPathData* other = Path_Get(PZGI32(args, 1));
    // Both paths are looked up before either is tested, and the target is tested first, so when
    // both are missing the error speaks of the target.
    if (!p) {
        Error_Report("Appending to non-existing path.");
        return;
    }
    if (!other) {
        Error_Report("Appending a non-existing path.");
        return;
    }
    // Here both pointers are valid, so a false from Append is taken as a refusal for size: it
    // prints the console notice instead of raising an error.
    if (!p->Append(other)) Refused("path_append", PZGI32(args, 0));
}

void F_PathDelete(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0.0);
    const int32_t index = PZGI32(args, 0);
    if (!Path_Exists(index)) {
        Error_Report("Trying to delete non-existing path.");
        return;
    }
    // The value Path_Delete returns is passed on as a number; the 0 set at the top stays only when
    // the path was missing.
    RValue_SetReal(result, double(Path_Delete(index)));
}

void F_PathAddPoint(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    CPathData* p = Path_Get(PZGI32(args, 0));
    const float x = PZGF(args, 1), y = PZGF(args, 2), speed = PZGF(args, 3);
    // Unlike the edits that return a bool, AddPoint signals a refusal with a negative value. A
    // value of 0 or more is success and is not passed to the script.
    if (p && p->AddPoint(x, y, speed) < 0) Refused("path_add_point", PZGI32(args, 0));
}

void F_PathInsertPoint(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    CPathData* p = Path_Get(PZGI32(args, 0));
    const int32_t n = PZGI32(args, 1);
    const float x = PZGF(args, 2), y = PZGF(args, 3), speed = PZGF(args, 4);
    // The number may equal the count, which inserts after the last point: with four points, 0 to 4
    // are tried, while -1 and 5 are ignored silently. Testing the range before the call keeps a
    // bad number from being announced as a path that is too full.
    if (p && n >= 0 && n <= p->GetCount() && !p->InsertPoint(n, x, y, speed)) Refused("path_insert_point", PZGI32(args, 0));
}

void F_PathChangePoint(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    CPathData* p = Path_Get(PZGI32(args, 0));
    const int32_t n = PZGI32(args, 1);
    const float x = PZGF(args, 2), y = PZGF(args, 3), speed = PZGF(args, 4);
    // The point number is not checked here, so an index outside the path is for ChangePoint to
    // handle. Replacing a point adds none, so there is no refusal to report.
    if (p) p->ChangePoint(n, x, y, speed);
}

void F_PathDeletePoint(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    CPathData* p = Path_Get(PZGI32(args, 0));
    const int32_t n = PZGI32(args, 1);
    // As with changing a point, the number goes through unchecked and nothing is reported.
    if (p) p->DeletePoint(n);
}

void F_PathClearPoints(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CPathData* p = Path_Get(PZGI32(args, 0))) p->Clear();
}

void F_PathReverse(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CPathData* p = Path_Get(PZGI32(args, 0))) p->Reverse();
}

void F_PathMirror(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CPathData* p = Path_Get(PZGI32(args, 0))) p->Mirror();
}

void F_PathFlip(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CPathData* p = Path_Get(PZGI32(args, 0))) p->Flip();
}

void F_PathRotate(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    CPathData* p = Path_Get(PZGI32(args, 0));
    const float angle = PZGF(args, 1);
    // The angle is passed on unchanged, with no conversion or wrapping at this level.
    if (p) p->Rotate(angle);
}

void F_PathRescale(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    CPathData* p = Path_Get(PZGI32(args, 0));
    const float sx = PZGF(args, 1), sy = PZGF(args, 2);
    // The two factors are independent, so a script can stretch one axis and leave the other at 1.
    if (p) p->Scale(sx, sy);
}

void F_PathShift(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    CPathData* p = Path_Get(PZGI32(args, 0));
    const float dx = PZGF(args, 1), dy = PZGF(args, 2);
    if (p) p->Shift(dx, dy);
}
