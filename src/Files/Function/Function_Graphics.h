// The graphics family of built-ins: Function_Graphics_Init registers all of its names in their fixed
// order, whether or not this run-time has built them yet; the built surface members live in
// Function_Surface.cpp, the shape, colour and pixel members in Function_Graphics_Shapes.cpp.
#pragma once
#include <cstdint>

// Declares the registration call of the graphics family and the surface routines that it can bind
// to script names. Each routine has the same shape: the arguments come as an array of argc values,
// and any answer goes out through result, since the C++ return type is void. The two instance
// pointers carry the calling context. RValue and CInstance are only named here because nothing but
// pointers to them appears, so a unit that reads or writes the values must include their full
// definitions itself.
struct RValue;
class CInstance;

// Takes nothing and returns nothing, so a caller learns nothing from it about how the registration
// went.
void Function_Graphics_Init();

// The surface members (Function_Surface.cpp).
void F_ShaderEnableCornerId(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The definitions must repeat this parameter list exactly. A definition with a different list
// would be a separate overload, and a use of the function declared here would then fail when the
// program is linked.
void F_SurfaceCreate(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceCreateExt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceResize(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceFree(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceExists(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceGetWidth(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceGetHeight(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceGetTexture(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceGetTarget(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceSetTarget(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceGetTargetExt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceSetTargetExt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceResetTarget(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceDepthDisable(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceGetDepthDisable(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawSurface(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawSurfaceExt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawSurfaceStretched(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawSurfaceStretchedExt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawSurfacePart(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawSurfacePartExt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawSurfaceGeneral(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawSurfaceTiled(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawSurfaceTiledExt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The shared signature says nothing of how many values a routine needs; that count has to be kept
// in step between the routine's body and its registration.
void F_SurfaceSave(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceSavePart(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceGetPixel(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceGetPixelExt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceCopy(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SurfaceCopyPart(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
