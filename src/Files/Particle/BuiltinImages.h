// The built-in image table: 17 images in the run-time's own read-only data (particle shapes, the
// debug font, a pointer), so they exist before and without any game package. The table is made at
// build time by tools/builtin_images.
#pragma once
#include <cstdint>

struct TextureObject;

constexpr int32_t BUILTIN_IMAGE_COUNT = 17;

extern const uint8_t g_BuiltinImageTable[];
extern const uint32_t g_BuiltinImageTableLength;

// Records where the table starts and the sum of its entry sizes (first thing at pre-initialisation).
void BuiltinImages_Register(const uint8_t* table);
// A texture whose source is entry `index` of the table (not copied; freeing the texture leaves it);
// null for an index outside the table.
TextureObject* BuiltinImages_CreateTexture(int32_t index);
// Whether a pointer lies in the table: from its start to the start plus the sum of the entry sizes.
bool BuiltinImages_Contains(const void* pointer);
// Entry `index`'s data and size; false for an index outside the table or before registration.
bool BuiltinImages_Entry(int32_t index, const uint8_t** data, uint32_t* size);
