// Where an error raised while a game ends is reported: the dispose functions the run-time calls then
// run in no event, and an error one raises is the run-time's own step, not the last event that ran.
#pragma once
#include <cstdint>

constexpr int32_t ERROR_EVENT_GAME_END = -3;
// Time-source callbacks run in the run-time's own pass of the step, in no event of any object.
constexpr int32_t ERROR_EVENT_TIME_SOURCE = -4;

// Points the error context at the end of the game (no event, no object).
void Error_EnterGameEnd();
