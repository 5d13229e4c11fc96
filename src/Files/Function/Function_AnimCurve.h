// The animation-curve built-ins that read curves and evaluate their channels (registered by
// Function_Resource_Init).
#pragma once
#include <cstdint>

struct RValue;
class CInstance;

void F_AnimCurveGet(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AnimCurveExists(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AnimCurveGetChannel(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AnimCurveGetChannelIndex(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AnimCurveChannelEvaluate(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
