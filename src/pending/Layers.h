// Services of layers that wait for other subsystems: the layer-effect step and the effect objects a
// layer's effect value may hold (layer effects). src/pending/Layers.cpp holds their stand-ins; the layers themselves are
// Files/Room/Room_Layers.
#pragma once
#include <cstdint>

#include "Platform/RValue.h"

class CRoom;
class FilterHost;

void EffectsManager_Step(CRoom* room);

// Whether a value holds an FX object, and the filter host behind one (null when none).
bool IsFxObjectValue(const RValue* value);
FilterHost* FxObjectValue_GetHost(const RValue* value);
// Calls the host's member of that name when it holds a method (self the host); nothing otherwise.
void Effect_CallMethod(FilterHost* host, const char* name, int32_t argc, RValue* args);
