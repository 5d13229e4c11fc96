// The instance built-in variables (registered by BuiltinVariable_RegisterInstance, first in the
// built-in variable table) and the values of other modules that some of them read.
#pragma once
#include <cstdint>

// Number of instance built-in variables the registrar adds.
int32_t BuiltinVariable_InstanceCount();

// ---- Read from other modules (those not built yet have their stand-ins in src/pending/) ----
// Microseconds between the last two step starts (the frame loop's).
extern int64_t g_DeltaTime;
// The ds_map of the running sequence or broadcast event, -1 outside one (the sequence module's).
int32_t Sequence_EventDataMap();
// The in-app purchase data map, -1 when none (the shell's).
int32_t IAP_DataMap();
