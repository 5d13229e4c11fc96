// STAND-IN for what layers still wait for: layer effects (nothing steps, no value is an FX object, so no effect method is ever called).
#include "pending/Layers.h"

void EffectsManager_Step(CRoom*) {}
bool IsFxObjectValue(const RValue*) { return false; }
FilterHost* FxObjectValue_GetHost(const RValue*) { return nullptr; }
void Effect_CallMethod(FilterHost*, const char*, int32_t, RValue*) {}
