// The time-source built-ins (time_source_*, call_later, call_cancel and the bpm conversions).
#pragma once

// Enters the group's names into the built-in function table ("Time.." in the runner's fixed order).
void Function_Time_Init();
