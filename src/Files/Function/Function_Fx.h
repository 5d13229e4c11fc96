// The fx built-ins and the layer effect built-ins (registered by the resource family).
#pragma once
#include <cstdint>

struct RValue;
class CInstance;

#define FX_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
FX_BUILTIN(F_FxCreate);
FX_BUILTIN(F_FxGetName);
FX_BUILTIN(F_FxGetParameterNames);
FX_BUILTIN(F_FxGetParameter);
FX_BUILTIN(F_FxGetParameters);
FX_BUILTIN(F_FxGetSingleLayer);
FX_BUILTIN(F_FxSetParameter);
FX_BUILTIN(F_FxSetParameters);
FX_BUILTIN(F_FxSetSingleLayer);
FX_BUILTIN(F_LayerSetFx);
FX_BUILTIN(F_LayerGetFx);
FX_BUILTIN(F_LayerClearFx);
FX_BUILTIN(F_LayerEnableFx);
FX_BUILTIN(F_LayerFxIsEnabled);
#undef FX_BUILTIN
