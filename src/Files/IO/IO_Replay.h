// The game's own input replay: the wvc_* built-ins record chosen parts of the input state frame by
// frame into a growing buffer, save it compressed in the save area, and play such a file back with
// the random generator as it stood when the recording began. Main thread, one for the process.
#pragma once
#include <cstdint>

constexpr int32_t INPUT_REPLAY_VERSION = 20817;
// What each frame holds.
constexpr int32_t INPUT_REPLAY_MOUSE0 = 1, INPUT_REPLAY_ALL_MICE = 2, INPUT_REPLAY_KEYBOARD = 4;

void InputReplay_StartRecording(int32_t flags);
void InputReplay_SaveRecording(const char* name);
// The named file (bundle first, else save area) becomes the replay to play.
void InputReplay_LoadPlayback(const char* name);
void InputReplay_StartPlayback();
bool InputReplay_IsRecording();
bool InputReplay_IsPlaying();
// Per frame from the live input update: append this frame, or overwrite it from the replay.
void InputReplay_RecordFrame();
void InputReplay_PlayFrame();
// Game end: recording and playback stop and both buffers go.
void InputReplay_End();
// Frames recorded or played since the start (tests).
int32_t InputReplay_Frame();
