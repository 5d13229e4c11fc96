// The filter host: a struct bound to a filter shader whose "layer_begin" and "layer_end" methods run
// the shader over a layer's drawing, either over everything drawn into the target so far (through a
// borrowed copy) or over the layer alone (drawn into a borrowed surface and composited).
#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Effects.h"
#include "Files/Room/Room_Views.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptArray.h"
#include "Platform/Timing.h"

namespace {

// Shared by all hosts: each constructor hands its address to InitNativeClass.
CScriptObject* s_FilterHostPrototype = nullptr;

constexpr int32_t kEventDraw = 8;
// The values index both kBuiltinUniformNames and a host's builtinUniforms, so the two lists must
// keep the same order, and the loop bound of six in GetBuiltinUniforms must follow any change.
enum BuiltinUniform { kVTime, kPTime, kDimensions, kTexelSize, kCamOffset, kPreMultiply };
const char* const kBuiltinUniformNames[6] = {"vt_vTime",          "vt_pTime",      "vt_pSurfaceDimensions",
                                             "vt_pSurfaceTexelSize", "vt_pCamOffset", "vt_pPreMultiplyAlpha"};

// The kind is checked before the downcast, so a null self or another kind of object yields null
// and the calling method does nothing.
FilterHost* HostOf(CInstance* self) {
    auto* object = reinterpret_cast<CScriptObject*>(self);
    return object && object->kind == OBJECT_KIND_FILTERHOST ? static_cast<FilterHost*>(object) : nullptr;
}

// A pass still open keeps its surface: its "layer_end" pops and returns it.
void F_Cleanup(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
    if (FilterHost* h = HostOf(self); h && h->passDepth < 0) h->tempSurface = -1;
}

// The first call only records the start time. Later calls work out the elapsed time afresh from
// that start instead of adding up steps, so a skipped step loses nothing. A start at 5,000,000 and
// a call at 6,500,000 give 1,500,000, which LayerEnd passes to the shader as 1.5 seconds.
void F_Step(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
    FilterHost* h = HostOf(self);
    if (!h) return;
    const int64_t now = Timing_GetMicroseconds();
    if (h->startTime < 0)
        h->startTime = now;
    else
        h->elapsedTime = now - h->startTime;
}

void F_LayerBegin(RValue*, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    // The argument is read and its value dropped: the pass works from the current target and the
    // host's own fields.
    if (argc > 0) (void)PZGI32(args, 0);
    if (FilterHost* h = HostOf(self)) h->LayerBegin();
}

void F_LayerEnd(RValue*, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    if (argc > 0) (void)PZGI32(args, 0);
    if (FilterHost* h = HostOf(self)) h->LayerEnd();
}

void F_RoomStart(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}

void F_RoomEnd(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
    FilterHost* h = HostOf(self);
    // With a pass open the surface is still a pushed target, so it is left for LayerEnd, which
    // clears tempSurface and passDepth together.
    if (!h || h->passDepth >= 0) return;
    if (h->tempSurface >= 0) GR_Surface_Free(h->tempSurface, false);
    h->tempSurface = -1;
}

void F_Dispose(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
    if (FilterHost* h = HostOf(self); h && h->passDepth < 0) h->tempSurface = -1;
}

// Both halves of a pass test this, so in any other event LayerBegin opens nothing and LayerEnd
// leaves an open pass as it stands.
bool InDrawEvent() { return g_CurrentEvent.type == kEventDraw && g_CurrentEvent.number == 0; }

// A negative handle is skipped, which lets callers pass handles without testing them. The vector
// is padded with zeros to four values, while given tells how many of them count.
void SetFloats(int32_t handle, double a, double b, int32_t given) {
    if (handle < 0) return;
    const double v[4] = {a, b, 0, 0};
    Shader_SetUniformF(handle, given, v);
}

// Binds a texture to a sampler stage exactly as texture_set_stage does.
void SetStage(int32_t stage, int64_t texture) {
    // Kept across calls, so the lookup by name stops once the routine is found. While it is not
    // found, each call tries again and binds nothing.
    static BuiltinRoutine routine = nullptr;
    if (!routine) {
        int32_t id = -1;
        BuiltinFunction* entry = nullptr;
        int32_t argc = 0;
        if (!Function_Lookup("texture_set_stage", &id) || !Function_GetInfo(id, &entry, &routine, &argc)) return;
    }
    if (!routine) return;
    RValue args[2];
    RValue_SetInt32(&args[0], stage);
    args[1] = RValue{{0}, 0, KIND_UNDEFINED};
    // The texture travels as a raw pointer-kind value in v64, not as a number.
    args[1].kind = KIND_PTR;
    args[1].v64 = texture;
    RValue result{{0}, 0, KIND_UNDEFINED};
    routine(&result, nullptr, nullptr, 2, args);
    RValue_Free(&result);
}

// Needs the identity matrices from SetIdentity, since the corners are given straight in the -1 to
// 1 range. With w = 640 the scale is 2/640, so the quad runs from -1 to 1 across; the height works
// the same way, with the sign of the target's y axis deciding which edge comes first. The flush
// draws the quad before the caller changes shader, state or target.
void DrawQuad(int32_t surface, float w, float h) {
    const float s = float(GR_TargetYSign);
    GR_Surface_DrawExt(surface, 0xFFFFFF, -1.0f, s, 2.0f / w, -2.0f * s / h, 0.0f, 1.0f);
    GR_Batch_Flush();
}

// A parameter value as a number, read without raising: the pass runs between a push and a pop of
// the target and render state, so a text or struct a script stored as a value reads as 0 instead.
bool IsNumber(const RValue* v) {
    switch (v->Kind()) {
    case KIND_REAL:
    case KIND_BOOL:
    case KIND_INT32:
    case KIND_INT64: return true;
    default: return false;
    }
}
double NumberOf(const RValue* v) { return IsNumber(v) ? PZGR(v, 0) : 0.0; }
int32_t IntegerOf(const RValue* v) { return IsNumber(v) ? PZGI32(v, 0) : 0; }

void SetIdentity() {
    float identity[16];
    Matrix_BuildIdentity(identity);
    GR_D3D_SetMatrices(identity, identity, identity);
}

}  // namespace

FilterHost::FilterHost(Shader* s, EffectDescription* d) : CScriptObject(0, KIND_UNSET), shader(s), description(d) {
    Register(OBJECT_KIND_FILTERHOST);
    InitNativeClass(&s_FilterHostPrototype, "FilterHost", "FilterHostPrototype", nullptr, 0);
    // Creating the member functions below allocates, and nothing else refers to the new object
    // yet, so it is rooted to survive a collection in the meantime.
    GCRootScope root(this);
    const struct {
        const char* name;
        TRoutine routine;
        int32_t argc;
    } members[] = {{"cleanup", F_Cleanup, 0},      {"step", F_Step, 0},         {"layer_begin", F_LayerBegin, 1},
                   {"layer_end", F_LayerEnd, 1},   {"room_start", F_RoomStart, 0}, {"room_end", F_RoomEnd, 0},
                   {"@@Dispose@@", F_Dispose, 0}};
    // Writable and configurable, so a script can replace a method on one host.
    for (const auto& m : members)
        AddMemberObject(m.name, JS_CreateBuiltinFunction(m.routine, m.argc, false),
                        RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE);
    if (shader) GetBuiltinUniforms();
    // Parameter names come from the description, so a host without one gets no parameter handles
    // and LayerEnd sets the built-in uniforms alone.
    if (shader && description) GetParameterUniforms();
}

// Only the three handle arrays belong to the host; the shader and the description are not freed
// here.
FilterHost::~FilterHost() {
    MM_Free(parameterHandles);
    MM_Free(dimensionHandles);
    MM_Free(texelSizeHandles);
}

void FilterHost::Free(bool flag) {
    PrepareFree();
    FreeMembers(this, flag, nullptr);
    delete this;
}

// Unlike Free, this skips PrepareFree and hands the collector's context on to FreeMembers.
void FilterHost::FreeOnGCThread(bool flag, GCDeferredContext* context) {
    FreeMembers(this, flag, context);
    delete this;
}

void FilterHost::GetBuiltinUniforms() {
    for (int32_t i = 0; i < 6; ++i) builtinUniforms[i] = Shader_GetUniform(shader, kBuiltinUniformNames[i]);
}

void FilterHost::GetParameterUniforms() {
    const int32_t n = description->parameterCount;
    if (n <= 0) return;
    const size_t bytes = sizeof(int32_t) * size_t(n);
    parameterHandles = static_cast<int32_t*>(MM_Alloc(bytes));
    dimensionHandles = static_cast<int32_t*>(MM_Alloc(bytes));
    texelSizeHandles = static_cast<int32_t*>(MM_Alloc(bytes));
    // All three arrays exist or none does. LayerEnd relies on this: it tests parameterHandles
    // alone before it indexes the other two.
    if (!parameterHandles || !dimensionHandles || !texelSizeHandles) {
        MM_Free(parameterHandles);
        MM_Free(dimensionHandles);
        MM_Free(texelSizeHandles);
        parameterHandles = dimensionHandles = texelSizeHandles = nullptr;
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        const EffectParameter& p = description->parameters[i];
        const char* name = p.name ? p.name : "";
        // Parameters that are not samplers keep -1 here, so every entry is initialised.
        dimensionHandles[i] = texelSizeHandles[i] = -1;
        if (p.kind == EFFECT_PARAM_SAMPLER) {
            // For a sampler this entry is a stage index, used later for binding the texture and
            // setting sampler state; for the other kinds it is a uniform handle.
            parameterHandles[i] = Shader_GetSamplerIndex(shader, name);
            char uniform[320];
            // A sampler named "Mask" looks up "MaskDimensions" and "MaskTexelSize". A name too
            // long for the buffer is cut short, not written past its end.
            std::snprintf(uniform, sizeof uniform, "%sDimensions", name);
            dimensionHandles[i] = Shader_GetUniform(shader, uniform);
            std::snprintf(uniform, sizeof uniform, "%sTexelSize", name);
            texelSizeHandles[i] = Shader_GetUniform(shader, uniform);
        } else {
            parameterHandles[i] = Shader_GetUniform(shader, name);
        }
    }
}

void FilterHost::LayerBegin() {
    // A pass already open on this host is ended by its own "layer_end", never begun over.
    if (!InDrawEvent() || passDepth >= 0) return;
    RValue* single = HasMember("vtAffectsSingleLayerOnly") ? GetMemberByName("vtAffectsSingleLayerOnly") : nullptr;
    // A missing, unset or false value opens no pass. passDepth then stays negative, which makes
    // LayerEnd filter everything drawn into the target so far.
    if (!single || single->Kind() == KIND_UNSET || !PZGB(single, 0)) return;
    const int32_t target = GR_Surface_GetTargetExt(0);
    int32_t w, h;
    // The borrowed surface takes the size of the current target, or of the display when no surface
    // is bound, so the layer lands at the same scale when it is composited.
    if (target >= 0 && GR_Surface_Exists(target)) {
        w = GR_Surface_GetWidth(target);
        h = GR_Surface_GetHeight(target);
    } else {
        w = GR_D3D_GetDisplayWidth();
        h = GR_D3D_GetDisplayHeight();
    }
    const int32_t surface = g_EffectsManager.AcquireTempSurface(w, h);
    if (surface < 0 || !GR_Surface_Exists(surface)) {
        // Nothing to draw the layer into: it draws unfiltered.
        ConsoleChannel.Printf("Layer filter: no %d x %d temporary surface, the layer is drawn unfiltered\n", w, h);
        if (surface >= 0) g_EffectsManager.ReleaseTempSurface(surface);
        return;
    }
    CCamera* active = g_CameraManager.GetActiveCamera();
    // The view is copied before the target changes, so that it can be put back on the camera that
    // is active after the push. The clone is temporary and is destroyed on both the failing and
    // the normal path.
    CCamera* copy = active ? g_CameraManager.CloneCamera(active->GetID()) : nullptr;
    // Drawing still batched belongs to the old target and must go out before the switch.
    GR_Batch_Flush();
    if (!GR_Surface_PushTarget(0, surface)) {
        if (copy) g_CameraManager.DestroyCamera(copy->GetID());
        g_EffectsManager.ReleaseTempSurface(surface);
        return;
    }
    tempSurface = surface;
    // Taken after the push, so it names this pass's own stack entry. If the push makes the stack 2
    // deep, LayerEnd pops only when it is again 2 deep with this surface on top.
    passDepth = GR_Surface_StackDepth();
    // Cleared to zero alpha, so that only what the layer draws takes part in the composite.
    GR_Draw_ClearAlpha(0, 0.0f);
    if (copy) {
        active = g_CameraManager.GetActiveCamera();
        if (active)
            GR_Draw_SetViewForCamera(active, copy->GetViewX(), copy->GetViewY(), copy->GetViewWidth(),
                                     copy->GetViewHeight(), copy->GetViewAngle());
        copy->Apply();
        g_CameraManager.DestroyCamera(copy->GetID());
    }
    // The matching RestoreState is in LayerEnd, so the pair spans two calls and everything the
    // layer's drawing changes in between is undone there.
    g_RenderStateManager.SaveState();
    // Alpha gets factors of its own only when the blend is exactly this pair without separate
    // alpha; any other blend mode is left as it was set.
    if (g_RenderStateManager.GetRenderState(RS_SEPARATEALPHABLENDENABLE) == 0 &&
        g_RenderStateManager.GetRenderState(RS_SRCBLEND) == 5 && g_RenderStateManager.GetRenderState(RS_DESTBLEND) == 6) {
        g_RenderStateManager.SetRenderState(RS_SEPARATEALPHABLENDENABLE, 1);
        g_RenderStateManager.SetRenderState(RS_SRCBLENDALPHA, 8);
        g_RenderStateManager.SetRenderState(RS_DESTBLENDALPHA, 2);
    }
}

void FilterHost::LayerEnd() {
    if (!InDrawEvent()) return;
    // The mode is the one its "layer_begin" chose, whatever the parameter says by now.
    const bool singleLayer = passDepth >= 0;
    int32_t source = -1;
    if (singleLayer) {
        source = tempSurface;
        const int32_t depth = passDepth;
        // Cleared before any early return, so the host can begin a new pass whichever way this one
        // ends.
        tempSurface = passDepth = -1;
        // The layer's last batched drawing must reach its surface while that is still the target
        // and the pass's render state still holds.
        GR_Batch_Flush();
        g_RenderStateManager.RestoreState();
        // The layer's scripts may have freed the surface (which popped it) or left a target of their
        // own over it: only the entry this pass pushed is popped, and without it there is nothing to
        // composite.
        if (!GR_Surface_Exists(source) || GR_Surface_StackDepth() != depth || GR_Surface_GetTargetExt(0) != source) {
            // A surface still on the target stack is in use and is not handed back to the pool.
            if (!GR_Surface_IsOnStack(source)) g_EffectsManager.ReleaseTempSurface(source);
            return;
        }
        GR_Surface_PopTarget();
    } else {
        source = GR_Surface_GetTargetExt(0);
        // The whole-target mode reads back what was drawn, so it needs a surface as target;
        // without one nothing is filtered.
        if (source < 0 || !GR_Surface_Exists(source)) return;
        GR_Batch_Flush();
    }
    const int32_t w = GR_Surface_GetWidth(source), h = GR_Surface_GetHeight(source);
    int32_t destination = -1;
    // A surface cannot be reliably read while it is being drawn into, so this mode filters into a
    // second surface and copies the result back. A single layer already sits in a surface apart
    // from its target and needs no second one.
    if (!singleLayer) {
        destination = g_EffectsManager.AcquireTempSurface(w, h);
        if (destination < 0 || !GR_Surface_Exists(destination)) {
            ConsoleChannel.Printf("Layer filter: no %d x %d temporary surface, the layers are left unfiltered\n", w, h);
            if (destination >= 0) g_EffectsManager.ReleaseTempSurface(destination);
            return;
        }
    }
    // From here shader, render state, matrices and depth are kept and put back at the end, so the
    // layers that follow draw as if no filter had run. The early returns above come before any of
    // this is changed.
    Shader* previous = Shader_Current();
    g_RenderStateManager.SaveState();
    float world[16], view[16], projection[16];
    GR_D3D_GetMatrix(GR_MATRIX_WORLD, world);
    GR_D3D_GetMatrix(GR_MATRIX_VIEW, view);
    GR_D3D_GetMatrix(GR_MATRIX_PROJECTION, projection);
    const float depth = GR_DrawDepth;
    CCamera* camera = g_CameraManager.GetActiveCamera();
    // Read before the destination is pushed, so the offset is that of the view the layers were
    // drawn with.
    const float camX = camera ? camera->GetViewX() : 0.0f, camY = camera ? camera->GetViewY() : 0.0f;
    if (!singleLayer) GR_Surface_PushTarget(0, destination);
    Shader_SetPending(shader);
    // Applied at once, because the uniforms set below are meant for this shader.
    Shader_Apply();
    g_RenderStateManager.SetRenderState(RS_ZENABLE, 0);
    g_RenderStateManager.SetRenderState(RS_ZWRITEENABLE, 0);
    // Without blending the filtered picture replaces the destination's old contents, so the
    // borrowed surface needs no clear. The single-layer mode turns blending on again before its
    // quad.
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 0);
    g_RenderStateManager.SetRenderState(RS_COLORWRITEENABLE, -1);
    g_RenderStateManager.SetRenderState(RS_CULLMODE, 0);
    SetIdentity();
    const double seconds = double(elapsedTime) / 1000000.0;
    SetFloats(builtinUniforms[kVTime], seconds, 0, 1);
    SetFloats(builtinUniforms[kPTime], seconds, 0, 1);
    SetFloats(builtinUniforms[kDimensions], w, h, 2);
    // For a width of 640 the texel size is 1/640 = 0.0015625; a size of zero gives 0 instead of a
    // division by zero.
    SetFloats(builtinUniforms[kTexelSize], w > 0 ? 1.0 / w : 0.0, h > 0 ? 1.0 / h : 0.0, 2);
    SetFloats(builtinUniforms[kCamOffset], camX, camY, 2);
    SetFloats(builtinUniforms[kPreMultiply], singleLayer ? 1.0 : 0.0, 0, 1);
    if (description && description->parameterCount > 0 && parameterHandles) {
        for (int32_t i = 0; i < description->parameterCount; ++i) {
            const EffectParameter& p = description->parameters[i];
            // A parameter that is absent or unset on the host is passed over, and its uniform is
            // not written in this pass.
            if (!p.name || !HasMember(p.name)) continue;
            RValue* value = GetMemberByName(p.name);
            if (!value || value->Kind() == KIND_UNSET) continue;
            const int32_t handle = parameterHandles[i];
            if (value->Kind() == KIND_ARRAY) {
                auto* array = reinterpret_cast<CScriptArray*>(value->pObj);
                const int32_t n = array ? array->length : 0;
                // Arrays serve number parameters only; a sampler takes a single sprite.
                if (n <= 0 || handle < 0 || p.kind == EFFECT_PARAM_SAMPLER) continue;
                if (p.kind == EFFECT_PARAM_INT || p.kind == EFFECT_PARAM_BOOL) {
                    auto* ints = static_cast<int32_t*>(MM_Alloc(sizeof(int32_t) * size_t(n)));
                    if (!ints) continue;
                    for (int32_t k = 0; k < n; ++k) ints[k] = IntegerOf(&array->elements[k]);
                    Shader_SetUniformIArray(handle, n, ints);
                    MM_Free(ints);
                } else if (p.kind == EFFECT_PARAM_FLOAT) {
                    // The buffer holds four zeros beyond the values, but only n is passed on:
                    // three elements allocate seven floats and set three.
                    auto* floats = static_cast<float*>(MM_Alloc(sizeof(float) * (size_t(n) + 4)));
                    if (!floats) continue;
                    for (int32_t k = 0; k < n; ++k) floats[k] = float(NumberOf(&array->elements[k]));
                    for (int32_t k = 0; k < 4; ++k) floats[n + k] = 0.0f;
                    Shader_SetUniformFArray(handle, n, floats);
                    MM_Free(floats);
                }
                continue;
            }
            if (p.kind == EFFECT_PARAM_INT || p.kind == EFFECT_PARAM_BOOL) {
                const double v[4] = {double(IntegerOf(value)), 0, 0, 0};
                if (handle >= 0) Shader_SetUniformI(handle, 1, v);
            } else if (p.kind == EFFECT_PARAM_FLOAT) {
                const double v[4] = {NumberOf(value), 0, 0, 0};
                if (handle >= 0) Shader_SetUniformF(handle, 1, v);
            } else if (p.kind == EFFECT_PARAM_SAMPLER) {
                // A sampler's value is a sprite index. Anything that is not a number, finds no
                // sprite or finds one that is not a bitmap leaves the stage as it was.
                const CSprite* sprite = IsNumber(value) ? Sprite_Get(IntegerOf(value)) : nullptr;
                if (!sprite || sprite->m_Type != SPRITE_TYPE_BITMAP || handle < 0) continue;
                SetStage(handle, sprite->GetTexture(0));
                const double sw = sprite->m_Width, sh = sprite->m_Height;
                // These are the sprite's own width and height, whatever the size of the texture
                // that holds it.
                SetFloats(dimensionHandles[i], sw, sh, 2);
                SetFloats(texelSizeHandles[i], sw > 0 ? 1.0 / sw : 0.0, sh > 0 ? 1.0 / sh : 0.0, 2);
                const int32_t address = p.repeat ? 0 : 1, filter = p.filter ? 1 : 0;
                g_RenderStateManager.SetSamplerState(handle, SS_ADDRESSU, address);
                g_RenderStateManager.SetSamplerState(handle, SS_ADDRESSV, address);
                g_RenderStateManager.SetSamplerState(handle, SS_MAGFILTER, filter);
                g_RenderStateManager.SetSamplerState(handle, SS_MINFILTER, filter);
            }
        }
    }
    // The target below already holds the earlier layers, so the filtered layer is blended over
    // them instead of replacing them.
    if (singleLayer) {
        g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 1);
        g_RenderStateManager.SetRenderState(RS_SEPARATEALPHABLENDENABLE, 0);
        g_RenderStateManager.SetRenderState(RS_SRCBLEND, 2);
        g_RenderStateManager.SetRenderState(RS_DESTBLEND, 6);
    }
    GR_SetDepth(0.0f);
    // The filtering itself: the shader is applied and its uniforms are set, and the quad goes to
    // the destination, or for a single layer to the target LayerBegin had left.
    DrawQuad(source, float(w), float(h));
    if (!singleLayer) {
        GR_Surface_PopTarget();
        // The copy back needs identity matrices again after the pop, and no shader, so the filter
        // is not run twice. Blending is still off, so the result replaces what the target held.
        SetIdentity();
        Shader_SetPending(nullptr);
        Shader_Apply();
        DrawQuad(destination, float(w), float(h));
        g_EffectsManager.ReleaseTempSurface(destination);
    } else {
        // Handed back only after DrawQuad has flushed, since the quad reads from it.
        g_EffectsManager.ReleaseTempSurface(source);
    }
    g_RenderStateManager.RestoreState();
    Shader_SetPending(previous);
    Shader_Apply();
    GR_SetDepth(depth);
    // Put back last, after the pop and both quads, which work with matrices of their own.
    GR_D3D_SetMatrices(world, view, projection);
}
