// The gif_* built-ins: argument reading over the GIF writer (Files/Gif), registered by the misc unit.
#pragma once
#include <cstdint>

struct RValue;
class CInstance;

// gif_open(width, height [, colour]): the handle, -1 when it cannot be opened.
void F_GifOpen(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// gif_add_surface(handle, surface, delay [, x, y [, mode]]): 0 when the frame was added, else -1.
void F_GifAddSurface(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// gif_save(handle, name): 0 once the file is written through buffer_save; -1 for a bad handle.
void F_GifSave(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// gif_save_buffer(handle): the index of the buffer holding the file (the caller's); -1 for a bad handle.
void F_GifSaveBuffer(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
