// Where an error raised while a game ends is reported: the dispose functions the run-time calls then
// run in no event, and an error one raises is the run-time's own step, not the last event that ran.
#pragma once
#include "Files/Code/Code_Error.h"

// Points the error context at the end of the game (no event, no object).
void Error_EnterGameEnd();
// Ends that step: the context names no event, as before any event ran.
void Error_LeaveGameEnd();
