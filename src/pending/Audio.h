// Services of the audio not built yet: Ogg sync groups. The engine, sound assets, voices, emitters and the
// listener, Ogg streaming, the OpenAL-style layer, the mixer and the devices are built
// (src/Files/Sound); src/pending/Audio.cpp holds the stand-ins for the rest.
#pragma once
#include <cstdint>

class CScriptObject;
struct CSoundAsset;


// Ogg sync groups (the decoder of Files/Sound/Audio_Ogg hands them what it does not serve itself):
// a sound added to a group (the member slot, -1 when it cannot), the per-frame pass that frees
// finished groups, pausing their threads around a suspension, and shutting them all down.
struct CAudioVoice;
int32_t OggSyncGroup_AddSound(int32_t group, CSoundAsset* sound, CAudioVoice* voice);
// Whether a member of some sync group still reads the sound (a retired stream stays until none does).
bool OggSyncGroups_UseSound(const CSoundAsset* sound);
void OggSyncGroups_Update();
void OggSyncGroups_Suspend(bool suspend);
void OggSyncGroups_Shutdown();
// The sync-group panel of the debug overlay: nothing to show until sync groups exist.
void Audio_DrawSyncGroupDebug();

// An audio built-in whose subsystem is not built yet (sync groups):
// raises
// "NAME :: not yet available in this run-time".
void AudioBuiltin_NotYetAvailable(const char* name);
