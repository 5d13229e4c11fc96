// Vertex buffers: the table, growth, freezing into GL buffer objects, submitting through the batch,
// and the vertex_* built-ins in their checked and fast forms.
#include "Files/Buffer/Buffer_Vertex.h"

#include <algorithm>
#include <cstring>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBufferObjectM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexFormatM.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"

// Copies with the buffer copy rule (Buffer_Range.cpp).
int32_t CopyMemoryWrapped(void* dest, int32_t destSize, const void* src, int32_t srcSize, int32_t srcOffset,
                          int32_t count, int32_t destOffset, bool destWraps, bool srcWraps);

// Every VertexBuffer_Submit sets the count back to 0, and only the unfrozen path raises it, once
// per batch allocation. A frozen, empty or refused submit therefore leaves 0 here.
VertexSubmitPieces g_VertexSubmitPieces;

namespace {

// The index scripts hold is a slot in this table. A null slot is free and is handed out again, so
// an index kept after a delete may later name a different buffer.
VertexBuffer** s_Buffers = nullptr;
int32_t s_Capacity = 0;

// A byte block never grows past what a device could hold.
constexpr uint64_t kMaxBytes = uint64_t(1) << 30;
// Capacities in bytes: the first is what vertex_create_buffer asks for, the second the least that
// vertex_create_buffer_ext and vertex_create_buffer_from_buffer ask for.
constexpr int32_t kDefaultSize = 32768;
constexpr int32_t kMinSize = 256;

// Null when the record or its bytes cannot be had.
VertexBuffer* NewRecord(uint32_t capacity) {
    // The bytes are owned until the record takes them: a refused record raises.
    MMOwned<uint8_t> bytes(static_cast<uint8_t*>(MM_AllocZero(capacity ? capacity : 1)));
    // The record is requested only once the bytes exist, so a null result leaves nothing half
    // built. A capacity of 0 still asks for one byte, which keeps `bytes` non-null, while the
    // record stores the capacity as 0.
    auto* vb = bytes ? static_cast<VertexBuffer*>(MM_AllocZero(sizeof(VertexBuffer))) : nullptr;
    if (!vb) return nullptr;
    vb->bytes = bytes.release();
    vb->capacity = capacity;
    // The zeroed record would otherwise carry format 0, and the tests elsewhere take any value of
    // 0 or more as a format that has been set.
    vb->buildingFormat = vb->drawingFormat = -1;
    return vb;
}

// Releases the GL object first and then the struct that describes it. Clearing the pointer makes a
// second call do nothing, which matters when VertexBuffer_FreeAllFrozen runs before the buffer is
// deleted.
void FreeGpu(VertexBuffer* vb) {
    if (!vb->vbo) return;
    VertexBuffer_FreeVBO(vb->vbo);
    MM_Free(vb->vbo);
    vb->vbo = nullptr;
}

// Room for `need` more bytes at the write length: capacity += capacity / 2 + stride until it fits.
bool Grow(VertexBuffer* vb, uint32_t stride, uint32_t need) {
    // The sum is done in 64 bits because the write length plus the need could wrap in 32 and look
    // as if it fitted.
    const uint64_t want = uint64_t(vb->writeLength) + need;
    if (want <= vb->capacity) return true;
    // With capacity 256, stride 24, 240 bytes written and 24 needed, 264 does not fit, so one step
    // gives 256 + 128 + 24 = 408. The stride must be above 0: a buffer of capacity 0 would never
    // grow without it, and both callers check that first.
    uint64_t capacity = vb->capacity;
    while (capacity < want) capacity += capacity / 2 + stride;
    if (capacity > kMaxBytes) return false;
    auto* bytes = static_cast<uint8_t*>(MM_ReAlloc(vb->bytes, size_t(capacity)));
    if (!bytes) return false;
    // Clears only the added tail, so bytes no writer has reached read as zero, just as in a newly
    // created buffer.
    std::memset(bytes + vb->capacity, 0, size_t(capacity - vb->capacity));
    // Pointer and capacity change only after the reallocation succeeded. Any pointer into the old
    // bytes is stale from here, so writers must work out their address after calling Grow.
    vb->bytes = bytes;
    vb->capacity = uint32_t(capacity);
    return true;
}

// The stride of a built-in layout code or a registered format (0 for neither).
int32_t StrideOf(int32_t format) {
    // The built-in layout codes are their own strides in bytes, so the code itself is the answer
    // and no format is looked up.
    if (format == GR_LAYOUT_COLOUR || format == GR_LAYOUT_TEXTURED || format == GR_LAYOUT_NORMAL) return format;
    return VertexFormat_Stride(format);
}

TextureObject* TextureFromValue(int64_t value) {
    // Only a resident page or a page entry the page code knows names a texture; anything else draws
    // untextured.
    const int32_t page = GR_Texture_FromScriptValue(value);
    return page >= 0 ? GR_Texture_GetTextureObject(page) : nullptr;
}

// Describes a vertex buffer to the general buffer code, which receives this function in
// Buffer_Vertex_Init. False means no such buffer and leaves `out` untouched. A vertex size of -1
// with 0 vertices means no usable drawing format yet, and the data pointer is null once the buffer
// is frozen.
bool SourceOf(int32_t index, BufferVertexData* out) {
    const VertexBuffer* vb = VertexBuffer_Get(index);
    if (!vb) return false;
    const int32_t stride = vb->drawingFormat >= 0 ? StrideOf(vb->drawingFormat) : 0;
    out->data = vb->bytes;
    out->frozen = vb->frozen;
    out->vertexSize = stride > 0 ? stride : -1;
    out->vertexCount = stride > 0 ? VertexBuffer_DrawableCount(vb, stride) : 0;
    return true;
}

}  // namespace

// ---- the table --------------------------------------------------------------------------------------

int32_t VertexBuffer_Create(uint32_t capacity) {
    // Refused before any slot or memory is taken. Staying within this bound also keeps later byte
    // counts inside a signed 32-bit integer.
    if (capacity > kMaxBytes) return -1;
    // Takes the lowest free slot; the scan ends at s_Capacity when the table is full, or when it
    // does not exist yet.
    int32_t index = 0;
    while (index < s_Capacity && s_Buffers[index]) ++index;
    if (index == s_Capacity) {
        // The table goes 32, 64, 128 and so on. It moves when it grows, but it holds pointers, so
        // the records stay where they are.
        const int32_t grown = s_Capacity < 32 ? 32 : s_Capacity * 2;
        auto* table = static_cast<VertexBuffer**>(MM_ReAlloc(s_Buffers, sizeof(VertexBuffer*) * size_t(grown)));
        if (!table) return -1;
        // Reallocation does not clear the new slots, and a slot that is not null would be taken
        // for a live buffer.
        for (int32_t i = s_Capacity; i < grown; ++i) table[i] = nullptr;
        s_Buffers = table;
        index = s_Capacity;
        s_Capacity = grown;
    }
    s_Buffers[index] = NewRecord(capacity);
    // When the record could not be made the slot holds null and so stays free. A table that grew
    // on the way keeps its new size.
    return s_Buffers[index] ? index : -1;
}

// The table's one look-up: the running built-in holds the record from here, so that a buffer script
// deletes meanwhile (its record, bytes and GL object) waits until the built-in returns.
VertexBuffer* VertexBuffer_Get(int32_t index) {
    VertexBuffer* vb = index >= 0 && index < s_Capacity ? s_Buffers[index] : nullptr;
    // Only a successful look-up takes the hold, so a pointer from here is good until the running
    // built-in returns and must not be stored for longer.
    if (vb) Guard_Hold();
    return vb;
}

void VertexBuffer_Delete(int32_t index) {
    // Reads the slot directly, since a record about to be given up needs no hold. An index out of
    // range or already deleted is ignored.
    VertexBuffer* vb = index >= 0 && index < s_Capacity ? s_Buffers[index] : nullptr;
    if (!vb) return;
    // The batch may still hold a run drawn from this buffer's GL object.
    GR_Batch_Flush();
    // The slot is emptied before the record is released, so the index is invalid at once and may
    // be reused while the old record still waits for a built-in to return.
    s_Buffers[index] = nullptr;
    // A built-in may hold the record (or its bytes) below the script deleting it: the record, its
    // bytes and its GL object wait for that built-in.
    Guard_Release(
        [](void* record) {
            auto* freed = static_cast<VertexBuffer*>(record);
            FreeGpu(freed);
            MM_Free(freed->bytes);
            MM_Free(freed);
        },
        vb);
}

// Empties every slot but keeps the table and its capacity, so buffers can be created again
// afterwards without growing it anew.
void VertexBuffer_FreeAll() {
    for (int32_t i = 0; i < s_Capacity; ++i) VertexBuffer_Delete(i);
}

void VertexBuffer_FreeAllFrozen() {
    for (int32_t i = 0; i < s_Capacity; ++i) {
        VertexBuffer* vb = s_Buffers[i];
        // Unfrozen buffers have no GL object and keep their vertices in `bytes`, so they are
        // passed over and can still be drawn.
        if (!vb || !vb->vbo) continue;
        FreeGpu(vb);
        vb->contentsLost = true;
    }
}

// The fast writers count a vertex after a number of calls, not bytes. With three elements and a
// stride of 20, three vertex_float1 calls count one vertex but write 12 bytes; 12 / 20 is 0, so
// nothing is drawn from bytes never written. A stride of 0 or less gives 0 before it can be
// divided by.
int32_t VertexBuffer_DrawableCount(const VertexBuffer* vb, int32_t stride) {
    if (stride <= 0) return 0;
    return std::min<int64_t>(vb->vertexCount, vb->writeLength / uint32_t(stride));
}

// Builds and fills the new GL object before touching the buffer, so a failed init returns -1 with
// the bytes still in place. Callers must have ruled out a buffer that is already frozen, whose
// `bytes` is null, or one still being built. Freezing cannot be undone: nothing here turns
// `frozen` back to false.
int32_t VertexBuffer_Freeze(VertexBuffer* vb) {
    const int32_t stride = StrideOf(vb->drawingFormat);
    const int32_t count = VertexBuffer_DrawableCount(vb, stride);
    auto* vbo = static_cast<VertexBufferObject*>(MM_AllocZero(sizeof(VertexBufferObject)));
    if (!VertexBufferObject_Init(vbo, vb->drawingFormat, count, 0)) {
        MM_Free(vbo);
        return -1;
    }
    // Whole vertices only: count * stride cannot exceed the write length, which stays within the
    // byte limit, so the narrowing to 32 bits loses nothing.
    VertexBufferObject_Upload(vbo, vb->bytes, int32_t(int64_t(count) * std::max(stride, 0)));
    FreeGpu(vb);
    vb->vbo = vbo;
    vb->frozen = true;
    // A built-in below the script freezing the buffer may still read its bytes.
    Guard_Free(vb->bytes);
    vb->bytes = nullptr;
    return 0;
}

// Draws a frozen buffer directly from its GL object and copies an unfrozen one into the batch, in
// one piece or several. Both built-in forms check the drawing format and the primitive before
// calling, so these are not checked in full again here.
void VertexBuffer_Submit(VertexBuffer* vb, int32_t primitive, int64_t textureValue) {
    TextureObject* texture = TextureFromValue(textureValue);
    g_VertexSubmitPieces.count = 0;
    if (vb->frozen) {
        // A frozen buffer whose GPU copy was dropped at the end of a game has no vertices left.
        if (vb->contentsLost || !VertexBufferObject_IsValid(vb->vbo)) return;
        // The frozen draw does not go through the batch, so what is already queued has to be drawn
        // first or the two would appear in the wrong order.
        GR_Batch_Flush();
        VertexBuffer_DrawFrozen(primitive, vb->vbo->count, texture, vb->drawingFormat, vb->vbo);
        return;
    }
    const int32_t stride = StrideOf(vb->drawingFormat);
    // A stride alone is not enough, because StrideOf answers for the built-in layout codes without
    // looking them up. The batch is given only a format that VertexFormat_Find knows.
    if (stride <= 0 || !VertexFormat_Find(vb->drawingFormat)) {
        Error_Report("vertex_submit: vertex format invalid");
        return;
    }
    const int32_t count = VertexBuffer_DrawableCount(vb, stride);
    if (count <= 0) return;
    // Reserves room for `n` vertices in the batch and copies them from vertex `first` on. The
    // caller must keep `n` within the batch limits.
    auto piece = [&](int32_t first, int32_t n) {
        void* out = GR_Batch_AllocVerts(primitive, texture, vb->drawingFormat, n);
        std::memcpy(out, vb->bytes + size_t(first) * size_t(stride), size_t(n) * size_t(stride));
        VertexSubmitPieces& p = g_VertexSubmitPieces;
        // Only the first eight sizes are kept, but the count goes on rising. It can exceed the
        // length of `sizes`, so a reader has to bound its index.
        if (p.count < 8) p.sizes[p.count] = n;
        ++p.count;
    };
    // Both limits are strict, so a list that reaches either one exactly takes the splitting path
    // below. The product is taken in 64 bits.
    if (int64_t(count) * stride < GR_Batch_MaxBytes() && count < GR_Batch_MaxVerts()) {
        piece(0, count);
        return;
    }
    // The number of vertices that stand on their own: 1, 2 or 3 for the list primitives. Other
    // primitives keep 0, because their vertices are shared between neighbours and a cut would lose
    // the joining shapes, so they are refused whole.
    int32_t unit = 0;
    if (primitive == 1) unit = 1;
    else if (primitive == 2) unit = 2;
    else if (primitive == 4) unit = 3;
    if (unit == 0) {
        ConsoleChannel.Printf("vertex_submit()::size exceeds maximum allowable size\n");
        return;
    }
    int32_t size = std::min(GR_Batch_MaxBytes() / stride, GR_Batch_MaxVerts());
    // Rounds down so that no line or triangle straddles two pieces. If 100 vertices fit, a
    // triangle list uses 99, and 240 vertices go out as 99, 99 and 42.
    size -= size % unit;
    // A stride too large for even one whole unit gives 0 here, and the loop below would then never
    // advance.
    if (size <= 0) return;
    for (int32_t first = 0; first < count; first += size) piece(first, std::min(size, count - first));
}

// ---- the checked writers ---------------------------------------------------------------------------

namespace {

// Arguments are converted before the buffer is looked up (a conversion may run script, which may
// delete the buffer): every writer reads its values first.
VertexBuffer* CheckWrite(int32_t argc, const RValue* args, int32_t expected) {
    if (argc != expected) {
        Error_Report("VERTEX BUILDER: Illegal argument count");
        return nullptr;
    }
    VertexBuffer* vb = VertexBuffer_Get(PZGI32(args, 0));
    if (!vb || vb->frozen) {
        Error_Report("VERTEX BUILDER: Illegal vertex buffer specified.");
        return nullptr;
    }
    // vertex_begin sets the building format and vertex_end puts it back to -1, so this refuses
    // writes outside that pair.
    if (vb->buildingFormat < 0) {
        Error_Report("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
        return nullptr;
    }
    // Part of the vertex is already written, so its first element made room for the whole stride.
    // Growing happens only when a new vertex starts.
    if (vb->mask != 0) return vb;
    const int32_t stride = VertexFormat_Stride(vb->buildingFormat);
    if (stride > 0 && !Grow(vb, uint32_t(stride), uint32_t(stride))) {
        Error_Report("VERTEX BUILDER: vertex buffer cannot grow past %llu bytes", (unsigned long long)kMaxBytes);
        return nullptr;
    }
    return vb;
}

// Finds the element (by usage and type, or by type alone), stores the bytes in its slot of the
// current vertex and completes the vertex when every element is written.
void Put(VertexBuffer* vb, int32_t usage, int32_t type, const char* name, const void* data, uint32_t size) {
    const VertexFormat* f = VertexFormat_Find(vb->buildingFormat);
    if (!f) {
        Error_Report("VERTEX BUILDER: vertex format invalid\n\n");
        return;
    }
    // The vertex_float and vertex_ubyte4 writers pass a usage of -1: they fill the next free
    // element of their type, whatever it is used for.
    const bool byType = usage < 0;
    const VertexFormatElement* found = nullptr;
    bool any = false;
    // Takes the first matching element not yet written, so in a format with two texture
    // coordinates the second vertex_texcoord call fills the second one. `any` tells a format
    // without such an element from one whose matching elements are all written, which are reported
    // differently.
    for (int32_t i = 0; i < f->count; ++i) {
        const VertexFormatElement& e = f->elements[i];
        if (e.type != type || (!byType && e.usage != usage)) continue;
        any = true;
        if (!(vb->mask & e.bit)) {
            found = &e;
            break;
        }
    }
    if (!any) {
        Error_Report("VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
        return;
    }
    if (!found) {
        Error_Report("VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
        return;
    }
    // The slot lies inside the current vertex: CheckWrite grew the bytes for a whole stride.
    if (uint64_t(vb->writeLength) + uint64_t(found->offset) + size > vb->capacity) return;
    vb->mask |= found->bit;
    // Keeps the lowest set bit, for example 6 & -6 = 2. That is the first element of the format,
    // and writing it can never be out of order.
    const int32_t first = f->bitMask & -f->bitMask;
    // Warns once for each earlier element still missing, and the write goes ahead. With position,
    // colour and texture coordinate on bits 1, 2 and 4, writing the last after only the position
    // finds bit 2 missing. The test on b > 0 ends the loop should the shift reach the sign bit.
    if (!byType && found->bit != first)
        for (int32_t b = 1; b > 0 && b < found->bit; b <<= 1)
            if ((f->bitMask & b) && !(vb->mask & b))
                ConsoleChannel.Printf(
                    "warning - %s - vertex buffer is being filled out of order, should be filled in same order as "
                    "format declaration\n",
                    name);
    // The address comes from the element's own offset, so values written out of order still land
    // in the right place.
    std::memcpy(vb->bytes + vb->writeLength + uint32_t(found->offset), data, size);
    // The write length moves only when the vertex is complete, so until then it marks the start of
    // the current vertex. Clearing the mask makes the next CheckWrite look for room again.
    if (vb->mask == f->bitMask) {
        vb->writeLength += uint32_t(f->stride);
        vb->mask = 0;
        ++vb->vertexCount;
    }
}

// Packs alpha, given as 0 to 1, above the low 24 bits of the colour. It is clamped before the
// conversion, since a double outside the integer's range has no defined result, and NaN fails both
// tests and becomes 0. Fractions are cut: 0.5 gives 127, so colour 0x0000FF becomes 0x7F0000FF.
uint32_t ColourAlpha(const RValue* args) {
    const double a = PZGR(args, 2) * 255.0;
    const uint32_t alpha = a >= 255.0 ? 255u : a > 0.0 ? uint32_t(a) : 0u;
    return alpha << 24 | (uint32_t(Arg_GetInt64(args, 1)) & 0xFFFFFFu);
}
// Swaps the lowest and the third byte and keeps the other two: 0xFF112233 becomes 0xFF332211. The
// result goes to the same kind of element as ColourAlpha's.
uint32_t Argb(const RValue* args) {
    const uint32_t v = uint32_t(Arg_GetInt64(args, 1));
    return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
}

// Argument 0 is the buffer, so the values start at 1. Callers pass arrays of four floats, so `n`
// must not exceed 4.
void Floats(const RValue* args, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out[i] = PZGF(args, 1 + i);
}

// N + 1 counts the buffer argument along with the values. The size passed to Put is 4 bytes per
// float.
template <int32_t Usage, int32_t Type, int32_t N>
void CheckedFloats(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args, const char* name) {
    float v[4];
    Floats(args, v, N);
    VertexBuffer* vb = CheckWrite(argc, args, N + 1);
    if (!vb) return;
    Put(vb, Usage, Type, name, v, uint32_t(4 * N));
}

// Gives each writer a plain function with the built-in signature and its own name for the
// warnings; a string literal cannot be a template argument.
#define CHECKED_FLOATS(fn, usage, type, n, name)                                      \
    void fn(RValue* r, CInstance* s, CInstance* o, int32_t argc, RValue* args) {      \
        CheckedFloats<usage, type, n>(r, s, o, argc, args, name);                     \
    }
// In these rows the type code equals the number of floats, and a usage of -1 selects by type
// alone.
CHECKED_FLOATS(C_Position, 1, 2, 2, "vertex_position")
CHECKED_FLOATS(C_Position3D, 1, 3, 3, "vertex_position_3d")
CHECKED_FLOATS(C_TexCoord, 4, 2, 2, "vertex_texcoord")
CHECKED_FLOATS(C_Normal, 3, 3, 3, "vertex_normal")
CHECKED_FLOATS(C_Float1, -1, 1, 1, "vertex_float1")
CHECKED_FLOATS(C_Float2, -1, 2, 2, "vertex_float2")
CHECKED_FLOATS(C_Float3, -1, 3, 3, "vertex_float3")
CHECKED_FLOATS(C_Float4, -1, 4, 4, "vertex_float4")
#undef CHECKED_FLOATS

void C_Colour(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const uint32_t c = ColourAlpha(args);
    VertexBuffer* vb = CheckWrite(argc, args, 3);
    if (!vb) return;
    Put(vb, 2, 5, "vertex_colour", &c, 4);
}
void C_Argb(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const uint32_t c = Argb(args);
    VertexBuffer* vb = CheckWrite(argc, args, 2);
    if (!vb) return;
    Put(vb, 2, 5, "vertex_argb", &c, 4);
}
void C_UByte4(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    uint8_t b[4];
    // Each value keeps its low 8 bits, so 256 is stored as 0 and -1 as 255.
    for (int32_t i = 0; i < 4; ++i) b[i] = uint8_t(Arg_GetInt64(args, 1 + i));
    VertexBuffer* vb = CheckWrite(argc, args, 5);
    if (!vb) return;
    Put(vb, -1, 6, "vertex_ubyte4", b, 4);
}

void C_Submit(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Set before any check, so refused calls return -1. A successful submit returns -1 as well, so
    // the result does not tell them apart.
    RValue_SetReal(result, -1.0);
    if (argc != 3) {
        Error_Report("vertex_submit: Illegal argument count");
        return;
    }
    // All three arguments are converted before the look-up, because a conversion may run script
    // that deletes or freezes this very buffer.
    const int32_t index = PZGI32(args, 0), primitive = PZGI32(args, 1);
    const int64_t texture = int64_t(Arg_GetPointerOrInt(args, 2));
    VertexBuffer* vb = VertexBuffer_Get(index);
    if (!vb) {
        Error_Report("vertex_submit: Illegal vertex buffer specified.");
        return;
    }
    if (vb->drawingFormat < 0) {
        Error_Report("vertex_submit: Must finish with vertex_end() before submitting.");
        return;
    }
    // A frozen buffer accepts primitives 1 to 5 and an unfrozen one also 6, so a call that worked
    // before freezing can be refused after it.
    if (primitive < 1 || primitive > (vb->frozen ? 5 : 6)) {
        Error_Report("vertex_submit: Primitive type error.");
        return;
    }
    VertexBuffer_Submit(vb, primitive, texture);
}

void C_Freeze(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc != 1) {
        Error_Report("vertex_freeze: Illegal argument count");
        return;
    }
    VertexBuffer* vb = VertexBuffer_Get(PZGI32(args, 0));
    if (!vb || vb->frozen) {
        Error_Report("vertex_freeze: Illegal vertex buffer specified.");
        return;
    }
    // Freezing uploads in the drawing format, which is set by vertex_end, so an open build has to
    // be closed first.
    if (vb->buildingFormat >= 0) {
        Error_Report("vertex_freeze: must end the vertex builder first");
        return;
    }
    RValue_SetReal(result, VertexBuffer_Freeze(vb));
}

// ---- the fast writers ---------------------------------------------------------------------------------
// No argument, state or element checks: values go to the write length in the order they come. The
// one check kept is that the buffer exists and is being built; any other call does nothing. The
// bytes grow for a whole vertex or the value, whichever is larger, so no order of calls writes
// outside them.

void FastStore(const RValue* args, const void* data, uint32_t size) {
    VertexBuffer* vb = VertexBuffer_Get(PZGI32(args, 0));
    if (!vb || vb->frozen || vb->buildingFormat < 0) return;
    const int32_t stride = VertexFormat_Stride(vb->buildingFormat);
    // The value may be larger than the vertex: vertex_float4 stores 16 bytes even where the stride
    // is 12. Asking for the larger of the two keeps the copy below inside the buffer.
    if (stride <= 0 || !Grow(vb, uint32_t(stride), std::max(uint32_t(stride), size))) return;
    std::memcpy(vb->bytes + vb->writeLength, data, size);
    // Unlike the checked writers, this moves the write length after every value, so between calls
    // it may point into the middle of a vertex.
    vb->writeLength += size;
    // A vertex is counted after as many calls as the format has elements, whatever their sizes.
    // VertexBuffer_DrawableCount later limits that count by the bytes written.
    if (++vb->elementIndex >= vb->elementCount) {
        vb->elementIndex = 0;
        ++vb->vertexCount;
    }
}

// One template serves several built-ins, because the fast form needs only the number of floats,
// not which element they are meant for.
template <int32_t N>
void FastFloats(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    float v[4];
    Floats(args, v, N);
    FastStore(args, v, uint32_t(4 * N));
}
void F_Colour(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const uint32_t c = ColourAlpha(args);
    FastStore(args, &c, 4);
}
void F_Argb(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const uint32_t c = Argb(args);
    FastStore(args, &c, 4);
}
void F_UByte4(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    uint8_t b[4];
    for (int32_t i = 0; i < 4; ++i) b[i] = uint8_t(Arg_GetInt64(args, 1 + i));
    FastStore(args, b, 4);
}
void F_Submit(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1.0);
    const int32_t index = PZGI32(args, 0), primitive = PZGI32(args, 1);
    const int64_t texture = int64_t(Arg_GetPointerOrInt(args, 2));
    VertexBuffer* vb = VertexBuffer_Get(index);
    // The same conditions as in C_Submit, but a failure is silent and returns the -1 set above.
    if (!vb || vb->drawingFormat < 0 || primitive < 1 || primitive > (vb->frozen ? 5 : 6)) return;
    VertexBuffer_Submit(vb, primitive, texture);
}
void F_Freeze(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    VertexBuffer* vb = VertexBuffer_Get(PZGI32(args, 0));
    if (!vb || vb->frozen || vb->buildingFormat >= 0) {
        RValue_SetReal(result, -1.0);
        return;
    }
    RValue_SetReal(result, VertexBuffer_Freeze(vb));
}

// ---- the rest of the family --------------------------------------------------------------------------

void CreateBuffer(RValue* result, CInstance*, CInstance*, int32_t argc, RValue*) {
    if (argc != 0) {
        Error_Report("vertex_create_buffer: Illegal argument count");
        return;
    }
    RValue_SetReal(result, VertexBuffer_Create(kDefaultSize));
}

void CreateBufferExt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const uint32_t size = PZGU32(args, 0);
    // Small requests, including 0, are raised to 256 bytes. One above the byte limit makes the
    // creation fail, and the script gets -1 after the error.
    const int32_t index = VertexBuffer_Create(std::max<uint32_t>(size, kMinSize));
    if (index < 0) Error_Report("vertex_create_buffer_ext: could not create vertex buffer");
    RValue_SetReal(result, index);
}

void DeleteBuffer(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (argc != 1) {
        Error_Report("vertex_delete_buffer: Illegal argument count");
        return;
    }
    const int32_t index = PZGI32(args, 0);
    // This look-up takes the hold too, so the record outlives the call below and is freed only
    // once this built-in has returned.
    if (!VertexBuffer_Get(index)) {
        Error_Report("vertex_delete_buffer: Invalid vertex buffer specified");
        return;
    }
    VertexBuffer_Delete(index);
}

// Starts a fresh build from the first byte and drops any vertices written before, while keeping
// the bytes and their capacity for reuse. The drawing format stays as it was until vertex_end
// replaces it.
void Begin(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0), format = PZGI32(args, 1);
    VertexBuffer* vb = VertexBuffer_Get(index);
    if (!vb || vb->frozen) {
        Error_Report("Illegal vertex buffer specified");
        return;
    }
    const VertexFormat* f = VertexFormat_Find(format);
    if (!f) {
        Error_Report("Illegal vertex format specified");
        return;
    }
    vb->buildingFormat = f->id;
    vb->writeLength = 0;
    vb->mask = 0;
    vb->vertexCount = 0;
    vb->elementIndex = 0;
    vb->elementCount = f->count;
}

void End(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    VertexBuffer* vb = VertexBuffer_Get(PZGI32(args, 0));
    if (!vb || vb->frozen) {
        Error_Report("Illegal vertex buffer specified.");
        return;
    }
    // Only the checked writers set the mask, so a vertex left incomplete by the fast writers
    // passes here and is caught by the drawable count at submit or freeze.
    if (vb->mask != 0) {
        Error_Report("Must finish writing vertex before end.");
        return;
    }
    // A vertex_end without a vertex_begin leaves the drawing format as it was, so a second call
    // cannot replace it with -1.
    if (vb->buildingFormat < 0) return;
    vb->drawingFormat = vb->buildingFormat;
    vb->buildingFormat = -1;
}

void GetNumber(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc != 1) {
        Error_Report("vertex_get_number: Illegal argument count");
        return;
    }
    RValue_SetReal(result, 0.0);
    const VertexBuffer* vb = VertexBuffer_Get(PZGI32(args, 0));
    if (!vb) {
        Error_Report("vertex_get_number: specified vertex buffer doesn't exists");
        return;
    }
    // The count as recorded, not limited by the bytes written. It survives freezing, since only
    // `bytes` is given up then.
    RValue_SetReal(result, vb->vertexCount);
}

void GetBufferSize(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1.0);
    const VertexBuffer* vb = VertexBuffer_Get(PZGI32(args, 0));
    if (!vb) {
        Error_Report("Vertex Buffer index is out of range");
        return;
    }
    // The allocated capacity, not the bytes written, so a new empty buffer already reports its
    // full size.
    RValue_SetReal(result, double(vb->capacity));
}

// The checks both forms share; the script buffer and the format, or null after reporting.
IBuffer* SourceChecks(const char* prefix, const RValue* args, const VertexFormat** format) {
    const int32_t index = PZGI32(args, 0), formatId = PZGI32(args, 1);
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) {
        Error_Report("%s: specified buffer doesn't exists", prefix);
        return nullptr;
    }
    *format = VertexFormat_Find(formatId);
    if (!*format) {
        Error_Report("%s: specified vertex format doesn't exist", prefix);
        return nullptr;
    }
    return buffer;
}

void FromBuffer(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    static const char* const kName = "vertex_create_buffer_from_buffer";
    if (argc != 2) {
        Error_Report("%s: Illegal argument count", kName);
        return;
    }
    const VertexFormat* f = nullptr;
    IBuffer* buffer = SourceChecks(kName, args, &f);
    if (!buffer) return;
    const uint32_t used = uint32_t(std::max(buffer->m_usedSize, 0));
    const int32_t index = VertexBuffer_Create(std::max<uint32_t>(used, kMinSize));
    // A failed creation gives -1, for which the look-up returns null, so one test covers both.
    VertexBuffer* vb = VertexBuffer_Get(index);
    if (!vb) {
        Error_Report("%s: could not create vertex buffer", kName);
        return;
    }
    if (used) std::memcpy(vb->bytes, buffer->m_data, used);
    vb->writeLength = used;
    // Only whole vertices count: 100 bytes at a stride of 24 give 4, and the last 4 bytes are
    // copied but never drawn.
    vb->vertexCount = f->stride > 0 ? int32_t(used / uint32_t(f->stride)) : 0;
    // Sets the drawing format directly, so the buffer can be submitted or frozen without
    // vertex_begin and vertex_end.
    vb->drawingFormat = f->id;
    RValue_SetReal(result, index);
}

void FromBufferExt(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    static const char* const kName = "vertex_create_buffer_from_buffer_ext";
    if (argc != 4) {
        Error_Report("%s: Illegal argument count", kName);
        return;
    }
    // The offset is in bytes but the count is in vertices. Both are converted before SourceChecks
    // finds the source buffer.
    const int64_t offset = Arg_GetInt64(args, 2), count = Arg_GetInt64(args, 3);
    const VertexFormat* f = nullptr;
    IBuffer* buffer = SourceChecks(kName, args, &f);
    if (!buffer) return;
    // A count below 0, a size a 32-bit length cannot hold (or a device could not), or a start outside
    // a buffer that does not wrap copies nothing. The count is bounded both ways before it is
    // multiplied: -infinity reads as the lowest 64-bit integer.
    const bool tooMany = count < 0 || count > int64_t(kMaxBytes) / std::max<int64_t>(f->stride, 1);
    // At a stride of 24 the largest count accepted is 44739242, which makes 1073741808 bytes.
    // Larger counts are never multiplied, so the product cannot overflow.
    const int64_t size = tooMany ? 0 : int64_t(f->stride) * count;
    const bool bad = tooMany || size > int64_t(kMaxBytes) || buffer->m_size <= 0 ||
                     (!buffer->IsWrap() && (offset < 0 || offset >= buffer->m_size)) || offset < INT32_MIN ||
                     offset > INT32_MAX;
    const int32_t index = bad ? -1 : VertexBuffer_Create(uint32_t(size));
    VertexBuffer* vb = VertexBuffer_Get(index);
    if (!vb) {
        Error_Report("%s: could not create vertex buffer", kName);
        return;
    }
    if (size > 0)
        CopyMemoryWrapped(vb->bytes, int32_t(size), buffer->m_data, buffer->m_size, int32_t(offset), int32_t(size), 0,
                          false, buffer->IsWrap());
    vb->writeLength = uint32_t(size);
    vb->vertexCount = int32_t(count);
    vb->drawingFormat = f->id;
    RValue_SetReal(result, index);
}

// A built-in with two interchangeable routines. `argc` includes the buffer argument and is
// registered once, so both forms must take the same arguments.
struct Rebindable {
    const char* name;
    BuiltinRoutine checked, fast;
    int32_t argc;
};
// Both spellings of the colour writer need their own row, because rebinding goes by name; a row
// left out of step would keep one spelling in the other mode.
const Rebindable kWriters[] = {
    {"vertex_position", C_Position, FastFloats<2>, 3},
    {"vertex_position_3d", C_Position3D, FastFloats<3>, 4},
    {"vertex_colour", C_Colour, F_Colour, 3},
    {"vertex_color", C_Colour, F_Colour, 3},
    {"vertex_argb", C_Argb, F_Argb, 2},
    {"vertex_texcoord", C_TexCoord, FastFloats<2>, 3},
    {"vertex_normal", C_Normal, FastFloats<3>, 4},
    {"vertex_float1", C_Float1, FastFloats<1>, 2},
    {"vertex_float2", C_Float2, FastFloats<2>, 3},
    {"vertex_float3", C_Float3, FastFloats<3>, 4},
    {"vertex_float4", C_Float4, FastFloats<4>, 5},
    {"vertex_ubyte4", C_UByte4, F_UByte4, 5},
    {"vertex_submit", C_Submit, F_Submit, 3},
    {"vertex_freeze", C_Freeze, F_Freeze, 1},
};

// Position matters: Buffer_Vertex_Init registers the first five rows before the writers and the
// rest after them. A row added among the first five means changing that number in both of its
// loops.
const struct {
    const char* name;
    BuiltinRoutine entry;
    int32_t argc;
} kOthers[] = {
    {"vertex_create_buffer", CreateBuffer, 0},
    {"vertex_create_buffer_ext", CreateBufferExt, 1},
    {"vertex_delete_buffer", DeleteBuffer, 1},
    {"vertex_begin", Begin, 2},
    {"vertex_end", End, 1},
    {"vertex_get_number", GetNumber, 1},
    {"vertex_get_buffer_size", GetBufferSize, 1},
    {"vertex_create_buffer_from_buffer", FromBuffer, 2},
    {"vertex_create_buffer_from_buffer_ext", FromBufferExt, 4},
};

}  // namespace

// Switches every row of kWriters at once, submit and freeze included. Built-ins in kOthers have a
// single form and are not affected.
void VertexBuilder_SelectCheckedFunctions(bool checked) {
    for (const Rebindable& r : kWriters) Function_Rebind(r.name, checked ? r.checked : r.fast);
}

void Buffer_Vertex_Init() {
    // The family's fixed order: the five buffer operations, the writers, submit and freeze, then the
    // queries and the two copies from script buffers.
    for (size_t i = 0; i < 5; ++i) Function_Register(kOthers[i].name, kOthers[i].entry, kOthers[i].argc);
    // The checked forms are registered, so they apply until VertexBuilder_SelectCheckedFunctions
    // is called with false.
    for (const Rebindable& r : kWriters) Function_Register(r.name, r.checked, r.argc);
    for (size_t i = 5; i < sizeof kOthers / sizeof kOthers[0]; ++i)
        Function_Register(kOthers[i].name, kOthers[i].entry, kOthers[i].argc);
    Buffer_SetVertexSource(SourceOf);
}
