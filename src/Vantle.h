// The runner's life cycle: starting a game (banner, command line, pre-initialisation, the logged
// initialisation steps and the load), one frame, the end of a game and the freeing of every table,
// so the same process can start the game again or start another package.
#pragma once
#include <cstdint>

// The bundle directory (where "games/" lies) for the first start's command line, with a trailing '/'.
// Set by the host before the first InitRunner.
void Runner_SetBundleDir(const char* directory);
const char* Runner_GetBundleDir();
const char* Runner_GetSaveDir();

// Set until the shell has ended the first game; while set, InitRunner builds the command line.
extern bool g_FirstStart;
// The current command line (owned); replaced by Runner_SwitchGame.
const char* Runner_GetCommandLine();
// Replaces the command line used by the next start (the host adds its own options to it).
void Runner_SetCommandLine(const char* text);

// Starts a game; the result of Runner_Initialise, 0 when start-up failed (the reason is on the console).
int32_t InitRunner();
int32_t Runner_PreInit();
int32_t Runner_Initialise();
void InitVSLFunctions();
bool Runner_LoadGame();
int32_t Runner_DoFrame();
void Runner_Finish();
void Runner_FreeAll();
void Runner_SwitchGame();
void Runner_AudioSuspend(bool full);
void Runner_AudioResume();
// Checked (1, the start) or release mode: rebinds the ds_grid accessors and the vertex writers.
void SetReleaseMode(int32_t checked);
void Platform_PumpMessages();

// A pending switch to another package (nothing in the run-time sets it yet). False, with a console
// line, when the target or its parameters hold a double quote (they could not be quoted safely).
bool Runner_RequestGameSwitch(const char* package, const char* parameters);

// The label rows of the built-in registration, in order (for tests and tools).
int32_t Runner_RegistrarCount();
const char* Runner_RegistrarLabel(int32_t index);
// A switch to another game was asked for (the runner then aborts the game loop).
bool Runner_GameSwitchPending();

// The splash image the shell shows before the first start: PNG bytes drawn over the whole display
// on a background of (red, green, blue) × brightness. fill 0 covers the display (cutting the
// overflow), 1 shows the whole image with bars, 2 stretches it. The decoded image and its texture
// are made once and kept until FreeSplash, which also frees the bytes (a Runner_ReadFile block).
void DrawSplash(const uint8_t* image, int32_t size, int32_t fill, float red, float green, float blue,
                float brightness);
void FreeSplash(uint8_t* image);
// A frame of the splash video (rows of width × 4 bytes, RGBA) over the whole display, fitted with
// black bars; its texture is kept for the next frame until FreeSplashVideo.
void DrawSplashVideoFrame(const uint8_t* rgba, int32_t width, int32_t height);
void FreeSplashVideo();
// The splash's GL objects (its program, the video's texture) let go at the end of the display they
// were made on; the next display makes its own.
void FreeSplashGL();
// A whole file as a new memory-manager block, or null; *length gets its size.
uint8_t* Runner_ReadFile(const char* path, uint32_t* length);
