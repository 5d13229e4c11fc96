// The path built-ins of the resource family that today's path record serves: straight paths
// without names, built and changed point by point. Each reads its arguments and calls one operation
// of the path table or of a path.
#include "Files/Function/Function_Path.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Platform/RValue.h"

void F_PathExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, Path_Exists(PZGI32(args, 0)) ? 1.0 : 0.0);
}

void F_PathGetLength(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CPathData* p = Path_Get(PZGI32(args, 0));
    RValue_SetReal(result, p ? double(p->GetLength()) : -1.0);
}

void F_PathGetKind(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CPathData* p = Path_Get(PZGI32(args, 0));
    RValue_SetReal(result, p ? double(p->GetKind()) : -1.0);
}

void F_PathGetClosed(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CPathData* p = Path_Get(PZGI32(args, 0));
    RValue_SetReal(result, p && p->GetClosed() ? 1.0 : 0.0);
}

void F_PathGetNumber(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CPathData* p = Path_Get(PZGI32(args, 0));
    RValue_SetReal(result, p ? double(p->GetCount()) : -1.0);
}

void F_PathGetX(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CPathData* p = Path_Get(PZGI32(args, 0));
    const float t = PZGF(args, 1);
    RValue_SetReal(result, p ? double(p->XPosition(t)) : -1.0);
}

void F_PathGetY(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CPathData* p = Path_Get(PZGI32(args, 0));
    const float t = PZGF(args, 1);
    RValue_SetReal(result, p ? double(p->YPosition(t)) : -1.0);
}

void F_PathGetSpeed(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CPathData* p = Path_Get(PZGI32(args, 0));
    const float t = PZGF(args, 1);
    RValue_SetReal(result, p ? double(p->SpeedPosition(t)) : -1.0);
}

void F_PathSetKind(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    CPathData* p = Path_Get(PZGI32(args, 0));
    const int32_t kind = PZGI32(args, 1);
    if (p) p->SetKind(kind);
}

void F_PathSetClosed(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    CPathData* p = Path_Get(PZGI32(args, 0));
    const bool closed = PZGB(args, 1);
    if (p) p->SetClosed(closed);
}

void F_PathAdd(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, double(Path_Add())); }

void F_PathDelete(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0.0);
    const int32_t index = PZGI32(args, 0);
    if (!Path_Exists(index)) {
        Error_Report("Trying to delete non-existing path.");
        return;
    }
    RValue_SetReal(result, double(Path_Delete(index)));
}

void F_PathAddPoint(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    CPathData* p = Path_Get(PZGI32(args, 0));
    const float x = PZGF(args, 1), y = PZGF(args, 2), speed = PZGF(args, 3);
    if (p) p->AddPoint(x, y, speed);
}

void F_PathClearPoints(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CPathData* p = Path_Get(PZGI32(args, 0))) p->Clear();
}
