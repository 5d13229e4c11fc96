// The video player: one video at a time, its states, its clock (the game's frame clock), the
// "video_start" and "video_end" events, the frame copy the video_draw built-in asks for, and the
// video's sound as a stream voice of the audio engine.
#pragma once
#include <cstdint>

// States (video_get_status): closed, preparing, playing, paused.
constexpr int32_t VIDEO_CLOSED = 0, VIDEO_PREPARING = 1, VIDEO_PLAYING = 2, VIDEO_PAUSED = 3;

void Video_Open(const char* path);
void Video_Close();
// Copies the frame for the video's current time into `destination` (width × height × 4 bytes).
bool Video_WriteFrame(uint8_t* destination, int32_t width, int32_t height);
double Video_GetWidth();
double Video_GetHeight();
double Video_GetReadyStatus();
void Video_Pause();
void Video_Resume();
void Video_SetLoop(double value);
void Video_SeekTo(double milliseconds);
double Video_GetDuration();
double Video_GetPosition();
double Video_GetState();
double Video_GetFormat();
double Video_IsLooping();
void Video_SetVolume(double volume);
double Video_GetVolume();

// Once per game frame: the player becoming ready or failing, the clock, the end, the sound.
void Video_Tick();
// End of game: the video closes (its decoding thread joined).
void Video_GameEnd();
// Turns a name into the file the player opens: the bundle name, "games/" + name, the working
// directory followed by the name, the name itself; the last candidate when none is there (false).
bool Video_ResolvePath(const char* name, char* dest, int32_t size);
