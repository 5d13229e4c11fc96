// The animation-curve built-ins (registered by Function_Resource_Init): curves read, created and
// destroyed, channels found and evaluated, and new channels and points.
#pragma once
#include <cstdint>

// Every built-in here has the same signature: the answer goes out through result, and the script's
// arguments come in as args, with argc giving their number. A failed call reports an error or
// simply leaves a default number in result, so callers get no separate status. Only pointers to
// the two types are used, so naming them is enough here.
struct RValue;
class CInstance;

void F_AnimCurveGet(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AnimCurveExists(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AnimCurveGetChannel(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AnimCurveGetChannelIndex(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AnimCurveChannelEvaluate(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AnimCurveCreate(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AnimCurveDestroy(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AnimCurveChannelNew(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AnimCurvePointNew(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
