// STAND-IN for the audio not built yet: Ogg sync groups.
// Nothing creates a sync group yet, so each
// pass below has nothing to visit; the modules that build them replace these definitions.
#include "pending/Audio.h"

#include "Files/Code/Code_Error.h"

// No built-in makes a sync group yet (audio_create_sync_group raises), so no group exists to play on.
int32_t OggSyncGroup_AddSound(int32_t, CSoundAsset*, CAudioVoice*) { return -1; }
bool OggSyncGroups_UseSound(const CSoundAsset*) { return false; }
void OggSyncGroups_Update() {}
void OggSyncGroups_Suspend(bool) {}
void OggSyncGroups_Shutdown() {}

void Audio_DrawSyncGroupDebug() {}

void AudioBuiltin_NotYetAvailable(const char* name) { Error_Report("%s :: not yet available in this run-time", name); }
