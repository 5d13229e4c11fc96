// The GIF writer behind the gif_* built-ins: the table of GIFs under construction (giflib encoders
// writing into grow buffers of the buffer table), the fixed 3-3-2 palette, frames made from RGBA
// pixels (fixed palette or quantised) with their looping and delay blocks, and finishing a GIF.
#pragma once
#include <cstdint>

constexpr int32_t GIF_BUFFER_SIZE = 16384;  // initial size of a GIF's output buffer
constexpr int32_t GIF_MAX_SIDE = 65535;     // the format stores each side in 16 bits

// Fixed-palette entry n = r x 32 + g x 4 + b (r, g in 0..7, b in 0..3) as red, green, blue bytes.
void Gif_FixedColour(int32_t n, uint8_t rgb[3]);
// The fixed-palette index of 8-bit channels.
uint8_t Gif_FixedIndex(uint32_t r, uint32_t g, uint32_t b);

// A new GIF of the given size in the first empty slot: its handle. -1 when a side is outside
// 1..65535 (with a console line) or the buffer or the encoder cannot be made.
int32_t Gif_Open(int32_t width, int32_t height);
// The background index becomes the fixed-palette index of the colour (red in bits 0-7).
void Gif_SetBackground(int32_t handle, uint32_t colour);
// A handle is good when it names a slot of the table that holds a GIF.
bool Gif_IsOpen(int32_t handle);
// The GIF's logical screen size, background index and output buffer (tests and the built-ins).
bool Gif_GetInfo(int32_t handle, int32_t* width, int32_t* height, int32_t* background, int32_t* buffer);

// Appends a frame of the GIF's size taken from sw x sh RGBA pixels (red in the lowest byte) with its
// window at (x, y): positions outside the pixels keep the background index (fixed palette) or count
// as transparent black (quantised). Null pixels mean the read failed. 0 when the frame was added;
// -1 for a bad handle, missing pixels or no memory, with nothing added. A quantised frame of 502
// pixels or fewer raises "Gif too small".
int32_t Gif_AddFrame(int32_t handle, const uint32_t* pixels, int32_t sw, int32_t sh, int32_t delay, int32_t x,
                     int32_t y, bool fixedPalette);
// Writes the whole file into the GIF's buffer, frees the encoder and empties the slot: the buffer's
// index (its owner is now the caller); -1 for a bad handle.
int32_t Gif_Finish(int32_t handle);
// End of game: frees every unfinished encoder and the table (their buffers go with the buffer table).
void Gif_FreeAll();
