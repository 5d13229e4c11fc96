// Layer effects: the effect descriptions (the package's FEDS chunk, a global "<name>_info" JSON text
// or the naming rule), the FX objects layers hold, the filter hosts that run a filter shader around
// a layer's drawing, and the effects manager that makes them, steps them, tells them about room
// changes and lends the passes their temporary surfaces.
#pragma once
#include <cstdint>
#include <vector>

#include "Platform/HashMap.h"
#include "Platform/RValue.h"
#include "Platform/ScriptObject.h"

class CRoom;
class CLayer;
class CInstance;
struct Shader;
struct PackageSpan;

constexpr int32_t OBJECT_KIND_FILTERHOST = 21;
constexpr int32_t OBJECT_KIND_FXOBJECT = 22;

enum EffectKind : int32_t { EFFECT_KIND_OTHER = 0, EFFECT_KIND_FILTER = 1, EFFECT_KIND_EFFECT = 2 };
enum EffectParamKind : int32_t {
    EFFECT_PARAM_OTHER = 0,
    EFFECT_PARAM_FLOAT = 1,
    EFFECT_PARAM_INT = 2,
    EFFECT_PARAM_BOOL = 3,
    EFFECT_PARAM_SAMPLER = 4,
};

// The most values one parameter may carry (elements x array size); more is a malformed entry.
constexpr int32_t EFFECT_PARAM_MAX_VALUES = 4096;

struct EffectParameter {
    char* name = nullptr;
    char* displayName = nullptr;
    int32_t kind = EFFECT_PARAM_OTHER;
    int32_t elements = 0;
    int32_t arraySize = 0;
    int32_t count = 0;            // elements x array size (an array size of 0 counts as 1)
    void* defaults = nullptr;     // count values: float, int32_t, uint8_t or char* (owned texts)
    void* min = nullptr;
    void* max = nullptr;
    uint8_t repeat = 0, filter = 0;
};

struct EffectDescription {
    char* name = nullptr;
    char* displayName = nullptr;
    char* implementation = nullptr;  // shader name (filters) or script name (effects)
    int32_t kind = EFFECT_KIND_OTHER;
    int32_t parameterCount = 0;
    EffectParameter* parameters = nullptr;
};

// A description made from an info JSON text (null text: an empty description). A text that does not
// parse raises "JSON parse error"; when that returns, the description stays empty.
EffectDescription* EffectDescription_FromJson(const char* text);
// False, the description empty, when the text does not parse (no error raised).
bool EffectDescription_ParseJson(EffectDescription* description, const char* text);
void EffectDescription_Free(EffectDescription* description);

// The struct fx_create returns and a layer holds as its effect.
class CFxObject : public CScriptObject {
public:
    CFxObject(CScriptObject* host, EffectDescription* description);
    ~CFxObject() override;
    bool GCMark(uint32_t* reachable, int32_t capacity) override;
    void Free(bool flag) override;
    void FreeOnGCThread(bool flag, GCDeferredContext* context) override;
    void PrepareFree() override;

    CScriptObject* host;
    EffectDescription* description;  // the map's, not owned
    int32_t lastSteppedFrame = -1;
};

// Runs a filter shader around a layer's drawing; its parameter values are its own members.
class FilterHost : public CScriptObject {
public:
    FilterHost(Shader* shader, EffectDescription* description);
    ~FilterHost() override;
    void Free(bool flag) override;
    void FreeOnGCThread(bool flag, GCDeferredContext* context) override;

    void LayerBegin();
    void LayerEnd();

    Shader* shader;
    EffectDescription* description;
    int32_t tempSurface = -1;
    // The target stack depth right after the single-layer pass pushed tempSurface; -1 while no such
    // pass is open. Its end pops only that entry, whatever the layer's scripts did to the stack.
    int32_t passDepth = -1;
    int64_t startTime = -1;
    int64_t elapsedTime = 0;
    // vt_vTime, vt_pTime, vt_pSurfaceDimensions, vt_pSurfaceTexelSize, vt_pCamOffset, vt_pPreMultiplyAlpha
    int32_t builtinUniforms[6] = {-1, -1, -1, -1, -1, -1};
    int32_t* parameterHandles = nullptr;
    int32_t* dimensionHandles = nullptr;
    int32_t* texelSizeHandles = nullptr;

private:
    void GetBuiltinUniforms();
    void GetParameterUniforms();
};

struct TempSurface {
    int32_t width, height, surface, lastRelease;
    uint8_t inUse;
};

class EffectsManager {
public:
    EffectsManager();
    ~EffectsManager();
    EffectsManager(const EffectsManager&) = delete;
    EffectsManager& operator=(const EffectsManager&) = delete;

    // The FEDS chunk body; false (the load fails naming FEDS) when it does not fit the package.
    bool LoadDescriptions(const uint8_t* data, uint32_t size, const PackageSpan& package);
    EffectDescription* GetDescription(const char* name);
    // The stored description of that name, or null (no global or naming rule consulted).
    EffectDescription* FindDescription(const char* name) const;
    // Stores a description under a copy of the name, freeing one it replaces.
    void StoreDescription(const char* name, EffectDescription* description);
    int32_t DescriptionCount() const { return m_map.Count(); }
    CFxObject* CreateFx(const char* name);
    void Init();
    void Shutdown();
    void Step(CRoom* room);
    void SendRoomEvent(const char* method, CRoom* room, bool visibleOnly);
    int32_t AcquireTempSurface(int32_t width, int32_t height);
    void ReleaseTempSurface(int32_t surface);

    bool Initialised() const { return m_initialised; }
    int32_t FrameCounter() const { return m_frame; }
    int32_t TempSurfaceCount() const { return m_tempCount; }
    const TempSurface* TempSurfaceAt(int32_t i) const { return i >= 0 && i < m_tempCount ? m_temp[i] : nullptr; }
    CInstance* InternalInstance() const { return m_internal; }
    CInstance** InternalInstanceSlot() { return &m_internal; }

private:
    struct Stored {
        char* key;
        EffectDescription* description;
    };
    void CreateRoomEffects();
    void CreateLayerFx(CRoom* room, CLayer* layer);
    void SweepTempSurfaces();
    void RemoveTempAt(int32_t i);

    StringHashMap<Stored> m_map;
    std::vector<EffectDescription*> m_retired;
    CInstance* m_internal = nullptr;
    int32_t m_frame = 0;
    TempSurface** m_temp = nullptr;
    int32_t m_tempCount = 0, m_tempCapacity = 0;
    bool m_initialised = false;
};

extern EffectsManager g_EffectsManager;

// ---- FX-object operations ----
bool IsFxObjectValue(const RValue* value);
CFxObject* FxObjectValue_Get(const RValue* value);
CScriptObject* FxObjectValue_GetHost(const RValue* value);
RValue* FilterHost_GetMember(CFxObject* fx, const char* name);
RValue* FilterHost_GetParameter(CFxObject* fx, const char* name);
CScriptObject* FilterHost_GetParameters(CFxObject* fx);
void FilterHost_GetParameterNames(CFxObject* fx, RValue* out);
int32_t FilterHost_SetParameter(CFxObject* fx, const char* name, const RValue* value);
int32_t FilterHost_SetParameters(CFxObject* fx, CScriptObject* values);
// Sets the host member from raw values of a parameter kind (float, int32, byte, text).
void FilterHost_SetParameterValue(CFxObject* fx, const char* name, int32_t kind, int32_t count, const void* values);
// Calls the host's member of that name when it holds a method (self the host); nothing otherwise.
void Effect_CallMethod(CScriptObject* host, const char* name, int32_t argc, RValue* args);

// The step pass's entry (the current room when null).
void EffectsManager_Step(CRoom* room);
