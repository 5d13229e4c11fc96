// What the engine and the sound-asset tables share inside the audio module.
#pragma once
#include <vector>

struct CSoundAsset;

// Empties the sound, buffer-sound, play-queue and stream tables, the sound names and the groups.
void Audio_FreeSounds();
// Moves the gain ramp of every sound, buffer sound and play queue along.
void Audio_UpdateSoundGains();
// The engine's flags as Audio_Init left them.
bool Audio_NoAudio();
bool Audio_Enabled();
// Sound is off: the engine has no audio, or it is disabled. Most entry points do nothing then.
bool Audio_Off();
// The run-time tables (Audio_Buffer fills them): buffer sounds, play queues, streams; empty slots null.
std::vector<CSoundAsset*>& Audio_BufferSoundTable();
std::vector<CSoundAsset*>& Audio_QueueTable();
std::vector<CSoundAsset*>& Audio_StreamTable();
