// The device identifier of this installation: random, made once and kept in the save area, so that
// it stays the same across runs of the same installation and differs between installations.
#pragma once

// The identifier text (32 lower-case hexadecimal digits); the same pointer for the life of the
// process. Made on first use; when the save area cannot keep it, it lasts for this run only.
const char* Host_Device_GetID();
// Forgets the identifier read so far (tests, and a save area that changed).
void Host_Device_Reset();

// The platform's identifier as a new memory-manager copy in *out (also returned). The platform
// layer replaces this host form with the device's own identifier.
char* Platform_GetDeviceID(char** out);
// Makes Platform_GetDeviceID answer the text instead (tests; null gives the identifier back).
void Host_Device_SetProviderTextForTest(const char* text);
