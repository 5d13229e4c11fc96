// Services of audio that the frame and the global built-in variables call. This run-time has no
// audio yet: src/pending/Audio.cpp holds their stand-ins.
#pragma once

class CScriptObject;

void Audio_Tick();
void Audio_PollStreams();
// The main bus of the bus mixer (a struct); null when there is none.
CScriptObject* AudioBusMixer_GetMainBus();
