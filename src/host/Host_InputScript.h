// A TEST HOOK: a script of input events that the host pushes into SDL's event queue as the game
// runs, so that tests drive the real event path (window or not) without a person at the keyboard.
// The script is the file named by the environment variable "VANTLE_INPUT_SCRIPT"; without it
// nothing happens. One event a line, blank lines and lines starting with '#' skipped:
//   N mouse down|move|up X Y        the left mouse button (window points)
//   N finger down|move|up ID X Y    a finger of a touch screen (window points)
//   N key down|up NAME              a key by SDL's name ("A", "Return", "Left", "F1", ...)
//   N text TEXT                     text typed (the rest of the line), as SDL sends after a key
//   N wheel DY                      the mouse wheel
//   N close                         the window closed: its close event, then SDL's quit
//   N pad add|remove ID             a virtual game controller (every SDL button and axis) comes or goes
//   N pad button ID NAME down|up    its button by SDL's name ("a", "start", "dpup", ...)
//   N pad axis ID NAME VALUE        its axis by SDL's name ("leftx", "lefty", ...), VALUE -1..1
// N is the number of game frames run before the event is pushed: events of 0 come before the
// first game frame, events of 3 before the fourth. A key down followed by a text line of the same
// N is one press that typed the text.
// While a script runs, the double-click rule and the gestures time presses and touches by game
// frames at the game's frame rate, not by the wall clock: a script's clicks, drags and rotations
// mean the same on a fast, slow or loaded machine.
#pragma once
#include <cstdint>

// Reads the script named by the environment (false, with the reason on stderr, when it names a
// file that cannot be read or holds a line that is not an event, or SDL cannot be loaded; true
// when there is none).
bool Host_InputScript_Load();
bool Host_InputScript_Active();
// Pushes every event due once `framesRun` game frames have run.
void Host_InputScript_Push(long long framesRun);
