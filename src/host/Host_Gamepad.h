// The host's gamepad facility: SDL game controllers as the source of gamepad slots 1-4, and the
// virtual pads the input script attaches (SDL virtual joysticks, so they take SDL's real path).
#pragma once
#include <cstdint>

// Makes SDL's controllers the gamepad source. SDL's controller subsystem starts at the first poll
// that may find a controller (SDL in use already, or a readable input device); without SDL there are
// none.
void Host_Gamepad_Install();
// Closes every controller and stops the subsystem.
void Host_Gamepad_Quit();

// Virtual pads by the script's id: a controller with every button and axis of SDL's layout.
// Buttons and axes are SDL's indices; an axis value is -1..1. False when it cannot be done. Adding
// one starts the controller subsystem whatever the system shows.
bool Host_Gamepad_VirtualAdd(int32_t scriptId);
bool Host_Gamepad_VirtualRemove(int32_t scriptId);
bool Host_Gamepad_VirtualButton(int32_t scriptId, int32_t button, bool down);
bool Host_Gamepad_VirtualAxis(int32_t scriptId, int32_t axis, double value);
