// Typed items of saved games: the writers, the readers that the loading pass uses once a save has
// been checked, and SaveCheck, which walks a save first without changing anything and refuses it
// when an item is missing, a count cannot be right or a value has an impossible kind.
#pragma once
#include <cstdint>
#include <unordered_set>

#include "Platform/RValue.h"

class IBuffer;

// The saved-game format mark (header and virtual-key block).
constexpr int32_t SAVE_FORMAT_MARK = 852;

// ---- Writing (at the buffer's position, with its alignment) ----
void Save_U8(IBuffer* buffer, int32_t value);
void Save_S16(IBuffer* buffer, int32_t value);
void Save_S32(IBuffer* buffer, int32_t value);
void Save_U32(IBuffer* buffer, uint32_t value);
void Save_U64(IBuffer* buffer, uint64_t value);
void Save_F32(IBuffer* buffer, double value);
void Save_F64(IBuffer* buffer, double value);
// Text and its zero byte; a missing text as the one character 0x04.
void Save_Text(IBuffer* buffer, const char* text);
void Save_Value(IBuffer* buffer, const RValue* value);

// ---- Reading a checked save (a missing item reads as 0 or the empty text) ----
int32_t Load_S16(IBuffer* buffer);
int32_t Load_S32(IBuffer* buffer);
uint32_t Load_U32(IBuffer* buffer);
float Load_F32(IBuffer* buffer);
double Load_F64(IBuffer* buffer);
bool Load_Bool(IBuffer* buffer);  // an s32, true when above 0.5
// A new memory-manager copy of a text item.
char* Load_Text(IBuffer* buffer);
// Reads a value into a slot that holds nothing (its flags are kept). Kinds whose payload cannot come
// from a file (struct, method, pointer, accessor, iterator) come back undefined, also inside arrays.
void Load_Value(IBuffer* buffer, RValue* value);

// ---- Checking ----
class SaveCheck {
public:
    explicit SaveCheck(IBuffer* buffer) : m_buffer(buffer) {}
    int32_t S16();
    int32_t S32();
    uint32_t U32();
    float F32();
    double F64();
    void Text();
    // A whole value in the byte form of the value serialisation.
    void Value();
    // A count read from the save: at least 0, at most `limit`, and `count` items of at least
    // `minBytes` bytes each must still fit in the buffer.
    bool Count(int32_t count, int32_t limit, int32_t minBytes);
    // An instance's id: refused below 100000 or when an earlier record of the save had it.
    void InstanceId(int32_t id);
    // The highest instance id met so far (0 when none).
    int32_t HighestInstanceId() const { return m_highestId; }
    // Marks the save refused (the first reason is kept).
    void Fail(const char* reason);
    bool Ok() const { return m_reason == nullptr; }
    const char* Reason() const { return m_reason; }
    IBuffer* Buffer() const { return m_buffer; }

private:
    bool Item(int32_t type);
    void ValueAt(int32_t depth);
    IBuffer* m_buffer;
    const char* m_reason = nullptr;
    std::unordered_set<int32_t> m_ids;
    int32_t m_highestId = 0;
};
