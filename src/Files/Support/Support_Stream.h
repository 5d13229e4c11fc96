// CStream: the growable little-endian byte stream behind the container texts, with its upper-case
// hex text form and zlib inflation into a new stream.
#pragma once
#include <cstdint>

class CStream {
public:
    explicit CStream(int64_t capacity = 0);
    ~CStream();
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    int32_t Size() const { return (int32_t)m_capacity; }
    int64_t Position() const { return m_position; }
    uint8_t* Data() const { return m_data; }

    // ---- Writing (the block grows to the larger of twice its size and what the write needs) ----
    void WriteInt32(int32_t v);
    void WriteInt64(int64_t v);
    void WriteDouble(double d);
    // int32 byte count, then the bytes without terminator; null writes count 0.
    void WriteString(const char* text);
    // Bytes written: 0 when count < 1 or bytes is null.
    int32_t Write(const void* bytes, int32_t count);

    // ---- Reading (past the end: 0, null or an empty text; never a failure) ----
    int32_t ReadInt32();
    int64_t ReadInt64();
    double ReadDouble();
    // New memory-manager text (MM_Free) or null for a count of 0. The block never exceeds the bytes
    // that remain, whatever the count says.
    char* ReadString();
    int32_t Read(void* dest, int32_t count);

    // base 0 start, 1 position, 2 capacity; any other base changes nothing. Returns the position.
    int64_t Seek(int64_t offset, int32_t base);
    // Bytes from the position to the capacity (0 when at or past the end).
    int64_t Remaining() const { return m_position < m_capacity ? m_capacity - m_position : 0; }

    // Set by any read that wanted more bytes than were left (or a negative count): a reader of a text
    // from outside tests it once at the end to refuse a truncated or lying text as a whole.
    bool Overrun() const { return m_overrun; }
    void MarkOverrun() { m_overrun = true; }

    // New zero-terminated text of the bytes before the position (MM_Free), or null when there are none.
    char* ToHex() const;
    // Replaces the contents by the bytes of the leading run of hex digit pairs; an empty text changes nothing.
    void FromHex(const char* text);

    // Makes the stream use a block it does not own (freed by its owner, not here).
    void Borrow(uint8_t* data, int64_t capacity);

private:
    friend CStream* ZDecompressStream(CStream* source);
    bool Reserve(int64_t bytes);

    int64_t m_notOwned;
    int64_t m_capacity;
    int64_t m_position;
    uint8_t* m_data;
    bool m_overrun;
};

// Inflates the zlib data at the source's position (int32 length first; 0: the whole block) into a new
// stream positioned at 0, or null on failure.
CStream* ZDecompressStream(CStream* source);
// Inflates from the input's position onto the output; 0 or a zlib error code.
int32_t CStream_Inflate(CStream* input, CStream* output);
