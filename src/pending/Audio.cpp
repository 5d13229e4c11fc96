// STAND-IN for the audio Parts not built yet: audio-group loading, recorders, play queues, Ogg
// decoding and script-visible buses. Nothing creates a recorder or queue yet, so each pass below
// has nothing to visit; the modules that build them replace these definitions.
#include "pending/Audio.h"

#include "Files/Code/Code_Error.h"


void AudioGroups_Tick() {}
void AudioGroups_BuildSoundLists() {}

void AudioRecorders_Tick() {}
void AudioRecorders_StopAll() {}
void AudioQueues_Tick() {}

void OggAudio_Init(int32_t, int32_t) {}
void OggAudio_Shutdown() {}
void OggAudio_Update() {}
bool OggAudio_Polling() { return false; }
void OggAudio_SuspendThreads() {}
void OggAudio_ResumeThreads() {}
int32_t DecompressOgg(CSoundAsset*) { return 0; }

CScriptObject* AudioBusMixer_GetMainBus() { return nullptr; }

void AudioBuiltin_NotYetAvailable(const char* name) { Error_Report("%s :: not yet available in this run-time", name); }
