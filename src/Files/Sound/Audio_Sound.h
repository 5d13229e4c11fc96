// What the engine and the sound-asset tables share inside the audio module.
#pragma once

// Empties the sound, buffer-sound, play-queue and stream tables, the sound names and the groups.
void Audio_FreeSounds();
// Moves the gain ramp of every sound, buffer sound and play queue along.
void Audio_UpdateSoundGains();
// The engine's flags as Audio_Init left them.
bool Audio_NoAudio();
bool Audio_Enabled();
