// STAND-IN for audio, which this run-time does not have yet: no sound plays, there are no emitters
// and no bus mixer. The audio module replaces this file.
#include "pending/Audio.h"

#include "Files/Function/Function_Misc.h"

void Audio_Tick() {}
void Audio_PollStreams() {}
CScriptObject* AudioBusMixer_GetMainBus() { return nullptr; }
int32_t AudioEmitter_GetUsage(int32_t* highest, int32_t* count) { return *highest = -1, *count = 0, 0; }
