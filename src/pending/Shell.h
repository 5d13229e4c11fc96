// Services of the iOS shell and input that the input unit, the frame and the error path call but
// that are not built yet (input recording and playback, gestures, in-app purchases):
// src/pending/Shell.cpp holds their stand-ins.
#pragma once
#include <cstdint>

// ---- Input recording and playback, gamepads, gestures ----
// Command-line recording and playback files (-record, -playback): opened at input start-up,
// closed at game end; a frame is read from the playback file instead of the live update, or the
// live frame appended to the recording.
void IO_OpenInputFiles();
void IO_CloseInputFiles();
bool IO_PlaybackFileActive();
bool IO_RecordFileActive();
void IO_ReadFrameFromFile();
void IO_WriteFrameToFile();
// The game's own replay buffer: records or plays one frame of the live update.
bool InputReplay_IsRecording();
bool InputReplay_IsPlaying();
void InputReplay_RecordFrame();
void InputReplay_PlayFrame();
// The gesture recognisers, at the start of the mouse pass.
void Gesture_ProcessFrame();
