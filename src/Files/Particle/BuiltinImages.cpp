// The built-in image table's operations. The table is the run-time's own data, but its header is
// still read with every offset and size checked against the table's length, so a wrong table gives
// no texture rather than a read past its end.
#include "Files/Particle/BuiltinImages.h"

#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

namespace {

const uint8_t* s_Table = nullptr;
uint32_t s_Count = 0;
uint64_t s_SizeSum = 0;

uint32_t Word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

void BuiltinImages_Register(const uint8_t* table) {
    s_Table = table;
    s_Count = 0;
    s_SizeSum = 0;
    if (!table) return;
    const uint32_t count = Word(table);
    if (count > uint32_t(BUILTIN_IMAGE_COUNT)) return;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t size = Word(table + 4 + 8 * i), offset = Word(table + 8 + 8 * i);
        if (offset + size > g_BuiltinImageTableLength) return;
        sum += size;
    }
    s_Count = count;
    s_SizeSum = sum;
}

bool BuiltinImages_Entry(int32_t index, const uint8_t** data, uint32_t* size) {
    if (!s_Table || index < 0 || uint32_t(index) >= s_Count) return false;
    *size = Word(s_Table + 4 + 8 * index);
    *data = s_Table + Word(s_Table + 8 + 8 * index);
    return true;
}

TextureObject* BuiltinImages_CreateTexture(int32_t index) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!BuiltinImages_Entry(index, &data, &size)) return nullptr;
    // The texture only reads its source, and the release leaves sources inside the table.
    TextureInfo info{};
    return CreateTextureFromData(const_cast<uint8_t*>(data), size, &info, 6, false);
}

bool BuiltinImages_Contains(const void* pointer) {
    if (!s_Table || !pointer) return false;
    const auto p = reinterpret_cast<uintptr_t>(pointer), start = reinterpret_cast<uintptr_t>(s_Table);
    return p >= start && p - start < s_SizeSum;
}
