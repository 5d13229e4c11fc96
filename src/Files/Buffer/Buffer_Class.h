// The byte buffer behind script buffers and engine byte streams: an aligned block with a stop, grow
// or wrap end, a read/write position, typed little-endian items and whole-range operations.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Files/Code/Code_Guard.h"
#include "Platform/RValue.h"

// What happens at the end of the block. The names are those of the script constants.
enum BufferType : int32_t {
    buffer_fixed = 0,
    buffer_grow = 1,
    buffer_wrap = 2,
    buffer_fast = 3,
    buffer_vbuffer = 4,  // treated exactly like buffer_fixed
};

// The item types a buffer reads and writes, all little-endian.
enum BufferDataType : int32_t {
    buffer_u8 = 1,
    buffer_s8 = 2,
    buffer_u16 = 3,
    buffer_s16 = 4,
    buffer_u32 = 5,
    buffer_s32 = 6,
    buffer_f16 = 7,
    buffer_f32 = 8,
    buffer_f64 = 9,
    buffer_bool = 10,
    buffer_string = 11,  // text and one NUL byte
    buffer_u64 = 12,
    buffer_text = 13,  // text without terminator
};

// Results of the element operations.
constexpr int32_t BUFFER_OK = 0;
constexpr int32_t BUFFER_BAD_TYPE = -1;    // type outside 1..13, no text, or read outside the data
constexpr int32_t BUFFER_NO_ROOM = -2;     // no room in a buffer that cannot grow (or fast-buffer end)
constexpr int32_t BUFFER_ONLY_U8 = -4;     // a type other than buffer_u8 where only it is allowed
constexpr double BUFFER_READ_OUTSIDE = -3.0;  // the value a read outside the data yields

// Byte count of a fixed-size item type; 0 for the two text types and for codes outside the table.
int32_t Buffer_SizeOfType(int32_t type);
bool Buffer_IsDataType(int32_t type);

// Half-precision conversion used by buffer_f16 (round half up at the cut, overflow to infinity).
uint16_t Buffer_FloatToHalf(float value);
float Buffer_HalfToFloat(uint16_t half);

// One item encoded for storing: the bytes of a fixed-size item, or the bytes of a text item
// (for buffer_string including its terminating NUL).
struct BufferEncoded {
    uint8_t bytes[8] = {};
    const uint8_t* text = nullptr;  // the text of a text item, null for fixed-size items
    int32_t length = -1;            // -1 when nothing could be encoded
    bool Valid() const { return length >= 0; }
    const uint8_t* Data() const { return text ? text : bytes; }
};

// Encode a number as an item of the given type, converting as the typed argument getters do
// (int32/uint32 truncate toward zero and keep the low bits, bool is "above 0.5").
// Returns false for a text type or a code outside the table.
bool Buffer_EncodeNumber(int32_t type, double value, BufferEncoded& out);
// The same from an exact 64-bit integer (keeps every bit for buffer_u64 and buffer_u32).
bool Buffer_EncodeInt64(int32_t type, int64_t value, BufferEncoded& out);
// A text item; false unless type is buffer_string or buffer_text, or the text is null.
bool Buffer_EncodeText(int32_t type, const char* text, BufferEncoded& out);

// One item read back, before it becomes a script value.
struct BufferItem {
    enum Kind : int32_t { Real, Int32, Int64, Text };
    Kind kind = Real;
    double real = 0.0;
    int64_t integer = 0;
    const char* text = nullptr;  // into the buffer
    int32_t length = 0;
    bool terminated = false;     // a NUL follows the text (else it ran to the end of the size)
};
// Decode n = Buffer_SizeOfType(type) bytes; a code outside the table gives real 0 and false.
bool Buffer_DecodeItem(int32_t type, const uint8_t* bytes, BufferItem& out);

class IBuffer;

// Encode a script value as an item of the given type through the typed argument getters (texts
// of other kinds in their text form). Fill passes int32Only to read codes 3 to 6 as int32.
bool Buffer_EncodeValue(int32_t type, const RValue* value, BufferEncoded& out, bool int32Only = false);
// The script value of an item read back (strings are copied).
void Buffer_ItemToValue(const BufferItem& item, RValue* out);

// Pixel access to surfaces, filled in by the graphics subsystem. Until it is, every surface is
// missing and GetSurface/SetSurface do nothing.
struct BufferSurfaceAccess {
    bool (*exists)(int32_t surface);
    int32_t (*width)(int32_t surface);
    int32_t (*height)(int32_t surface);
    // A new block (memory manager) of width x height RGBA pixels, or null; the caller frees it.
    uint8_t* (*readPixels)(int32_t surface);
    // Uploads width x height RGBA pixels into the surface's texture at (0, 0).
    void (*writePixels)(int32_t surface, const uint8_t* pixels);
};
void Buffer_SetSurfaceAccess(const BufferSurfaceAccess* access);
// Whether the installed access knows the surface (false while none is installed).
bool Buffer_SurfaceExists(int32_t surface);

// A new buffer identity; any thread (a socket's thread makes the buffers of its packets).
uint64_t Buffer_NextSerial();

// A buffer is a guarded record (Code_Guard.h): the table's look-up holds it for the running built-in
// and Guard_Destroy is the one way to free it. The guard's base adds no slot: the two destructors
// stay the first of the virtual operations.
class IBuffer : public GuardedRecord {
public:
    // An empty grow buffer without a block.
    IBuffer();
    // A zero-filled buffer of size bytes (negative counts as 0) that owns its block.
    IBuffer(int32_t size, int32_t type, int32_t alignment);
    // A buffer over outside memory, not re-aligned; freed with MM_Free on destruction when owns.
    IBuffer(void* data, int32_t size, int32_t type, int32_t alignment, bool owns);
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // Frees an owned block and resets to the empty grow buffer.
    void InitEmpty();

    // ---- the virtual operations, in slot order ----
    // Aligns the position, then stores the value as the type says. 0; -1 bad type or no text;
    // -2 no room.
    virtual int32_t Write(int32_t type, const RValue* value);
    // Only buffer_u8 (else -4); no aligning or wrapping; grow buffers grow.
    virtual int32_t WriteBlock(int32_t type, const void* bytes, int32_t count);
    // Aligns the position, then reads one value. 0; -1 with real -3 outside the data.
    virtual int32_t Read(int32_t type, RValue* out);
    // base 0 start, 1 relative, 2 end; returns the position.
    virtual int32_t Seek(int32_t base, int32_t offset);
    // No aligning and no position change; out is untouched when the offset is outside.
    virtual void Peek(int32_t offset, int32_t type, RValue* out);
    virtual void Poke(int32_t offset, int32_t type, const RValue* value);
    // Whole file written from the range (rule on the used size); path already resolved.
    virtual int32_t Save(const char* path, int32_t offset, int32_t size);
    // File bytes copied in at the destination offset; path already resolved. 1 loaded, 0 not.
    virtual int32_t Load(const char* path, int32_t srcOffset, int32_t srcSize, int32_t destOffset);
    virtual void Base64Encode(RValue* out, int32_t offset, int32_t size);
    virtual int32_t Base64Decode(const char* text, int32_t destOffset, int32_t size);
    virtual void MD5(RValue* out, int32_t offset, int32_t size);
    virtual void SHA1(RValue* out, int32_t offset, int32_t size);
    virtual void CRC32(RValue* out, int32_t offset, int32_t size);
    // False (and no change) for a negative size or one too large to allocate.
    virtual bool Resize(int32_t newSize);
    // Copies a range of this buffer into dest (which may be this buffer); returns the end
    // offset in dest, or -1 when nothing was copied.
    virtual int32_t CopyTo(int32_t srcOffset, int32_t count, IBuffer* dest, int32_t destOffset);
    // Writes the value repeatedly over a region; stride below 1 means none.
    virtual void Fill(int32_t offset, int32_t size, int32_t type, const RValue* value, int32_t stride, bool zeroGaps);
    virtual void GetSurface(int32_t surface);
    virtual void SetSurface(int32_t surface, int32_t offset);
    // A new zlib block (memory manager, the caller frees it) of the range, or null.
    virtual uint8_t* Compress(int32_t offset, int32_t size, int32_t* outLength);
    // A new block inflated from bytes 0 .. used size, or null when they are not a whole zlib stream.
    virtual uint8_t* Decompress(int32_t* outLength);

    // Text as buffer_string at the position (a null text as the one character 0x04); Write's result.
    int32_t WriteCString(const char* text);
    // A buffer_string at the position as a new memory-manager copy, or null.
    char* ReadCString();

    // ---- element access on encoded items (the script-value slots wrap these) ----
    // Aligns the position, then stores the item by the type's end rule. 0, -1 or -2.
    int32_t WriteItem(int32_t type, const BufferEncoded& item);
    // Aligns the position, then reads one item. 0, or -1 with a real -3 (outside) or real 0 (bad type).
    int32_t ReadItem(int32_t type, BufferItem& out);
    // No aligning, no position change; false (out untouched) when the offset is outside.
    bool PeekItem(int32_t offset, int32_t type, BufferItem& out) const;
    // No aligning, no growing, no position change; false when nothing was written.
    bool PokeItem(int32_t offset, int32_t type, const BufferEncoded& item);
    // Writes the item repeatedly over a region (see Fill in the range operations).
    void FillItem(int32_t offset, int32_t size, const BufferEncoded& item, int32_t stride, bool zeroGaps);

    // fwrite/fread-like transfers at the position without aligning; bytes moved.
    int64_t WriteRaw(const void* bytes, int64_t elementSize, int64_t count);
    int64_t ReadRaw(void* bytes, int64_t elementSize, int64_t count);

    // The general copy into this buffer; returns the end offset here, or -1.
    int32_t CopyMemoryIn(const void* src, int32_t srcSize, int32_t srcOffset, int32_t count,
                         int32_t destOffset, bool mayGrow, bool destWraps, bool srcWraps);

    // Digests over a range (rule on the size; wrap buffers continue from the start).
    // MD5Hex gives false (out untouched) for a buffer of size 0.
    bool MD5Hex(int32_t offset, int32_t size, char out[33]) const;
    void SHA1Hex(int32_t offset, int32_t size, char out[41]) const;
    uint32_t CRC32Value(int32_t offset, int32_t size) const;

    bool IsWrap() const { return m_type == buffer_wrap; }
    bool IsGrow() const { return m_type == buffer_grow; }

    uint8_t* m_block;        // the allocation, or the outside memory
    int32_t m_blockSize;     // size + alignment
    uint8_t* m_data;         // first byte: the block aligned up to the alignment
    int32_t m_size;          // usable bytes
    int32_t m_alignment;     // power of two, 1..512
    int32_t m_type;          // BufferType
    int32_t m_position;      // read/write offset from the data start
    int32_t m_usedSize;      // one past the highest byte written, never above m_size
    int32_t m_wrapOffset;    // wrap buffers: stream position of the data start modulo the alignment
    uint8_t m_ownsBlock;     // 1 when the destructor frees the block
    // Holders that keep the buffer itself (buffer sounds and play queues play its bytes, video_draw
    // copies frames into it, asynchronous loads and requests write into it). buffer_delete and
    // buffer_resize refuse a held buffer; a run-time free of one only takes it out of its table.
    int32_t m_refCount;
    // Out of the table with holders left: the release of the last one deletes it (Buffer_Release).
    uint8_t m_detached = 0;
    // Unique for the process: tells this buffer from a later one made at the same address.
    const uint64_t m_serial = Buffer_NextSerial();
    RValue m_scratch;        // used by WriteCString/ReadCString; undefined between uses

protected:
    ~IBuffer() override;
    void InitEmptyFields();
    void AlignPosition();
    void WrapPosition();
    bool GrowFor(int64_t end);
    void NoteUsed(int64_t end);
    void StoreWrapped(int64_t at, const uint8_t* bytes, int32_t n);
    void FreeBlock();
};

// The object kept in the buffer table for fixed, grow, wrap and vertex buffers, and behind
// file handles.
class CBuffer : public IBuffer {
public:
    using IBuffer::IBuffer;

protected:
    ~CBuffer() override;
};

// buffer_fast: unchecked single-byte access without alignment, type dispatch or growth.
class CFastBuffer : public IBuffer {
public:
    CFastBuffer(int32_t size, int32_t alignment) : IBuffer(size, buffer_fast, alignment) {}
    int32_t Write(int32_t type, const RValue* value) override;
    int32_t Read(int32_t type, RValue* out) override;
    void Peek(int32_t offset, int32_t type, RValue* out) override;
    void Poke(int32_t offset, int32_t type, const RValue* value) override;
    int32_t WriteByte(int32_t type, int32_t value);
    int32_t ReadByte(int32_t type, double* out);
    void PeekByte(int32_t offset, int32_t type, double* out) const;
    void PokeByte(int32_t offset, int32_t type, int32_t value);

protected:
    ~CFastBuffer() override = default;
};

// A buffer a native owner keeps to itself (no slot names it): freed through the guard like any other.
struct BufferDestroy {
    void operator()(IBuffer* buffer) const { Guard_Destroy(buffer); }
};
using OwnedBuffer = std::unique_ptr<IBuffer, BufferDestroy>;

// A buffer on a native frame's stack (serialising a rollback frame, say): no slot, handle or record
// ever reaches it, so it ends with its scope. It is never published (Publish takes only what
// NewBuffer and the loaders made).
class LocalBuffer final : public CBuffer {
public:
    using CBuffer::CBuffer;
    ~LocalBuffer() override = default;
};

// The copy rule of CopyMemoryIn between two raw areas, without growth or used-size bookkeeping.
// Returns the destination end offset, or -1 for a null area, a size below 1, or (non-wrapping
// destination) a destination offset at or past the destination size.
int32_t CopyMemoryWrapped(void* dest, int32_t destSize, const void* src, int32_t srcSize,
                          int32_t srcOffset, int32_t count, int32_t destOffset, bool destWraps,
                          bool srcWraps);

// Whole-file transfers under an already resolved path.
// Writes to a temporary file beside the path and renames it over the old one only when every
// byte was written and the file closed cleanly. 1 written, 0 not (the old file is untouched).
int32_t Buffer_WriteWholeFile(const char* path, const void* data, int64_t count);
// A new block (memory manager) holding the file and one NUL byte after it; *outLength is the
// number of bytes actually read. Null when the file cannot be opened or read.
uint8_t* Buffer_ReadWholeFile(const char* path, int64_t* outLength);
// Inflates one zlib stream into a new block of at most limit bytes; null (with the console line
// "inflate failed with error:%d %s\n") when the stream is corrupt or would inflate past the limit.
uint8_t* Buffer_Inflate(const uint8_t* data, int64_t length, int64_t limit, int64_t* outLength);

// Base64 helpers (base64_encode, Base64_Decode, Base64_DecodedLength).
#include "Files/Function/Function_Encoding.h"
