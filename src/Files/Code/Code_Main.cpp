// The code chunks: the string table, the CODE table with its checked entries, the conversion of
// old-layout bytecode, and a walk over a whole package's code chunks.
#include "Files/Code/Code_Main.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_FuncChunk.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_Verify.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
// The interpreter runs the records; until it is linked in, Code_Perform runs nothing.
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#define CODE_HAS_VM 1

namespace {

char s_LoadError[512] = "";

// String table and code table: pointers into the package, checked when read.
const uint8_t* s_pStrings = nullptr;  // the u32 offsets
int32_t s_StringCount = 0;
const uint8_t* s_pCodeTable = nullptr;  // the u32 offsets
int32_t s_CodeCount = 0;
bool s_CodePresent = false;
bool s_NewFormat = true;
PackageSpan s_Package;

uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Extra operand sizes by type A: the current table, and the old layout's (types 7 and up: none).
constexpr uint8_t kOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kLegacyOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};

uint32_t InstructionLength(uint32_t word, const uint8_t* sizes) {
    return 4u + ((word & 0x40000000u) ? sizes[(word >> 16) & 0xF] : 0u);
}

// The instructions of a block must end exactly at its length, so no walk over it leaves the block.
bool WalkEndsAtLength(const PackageSpan& pkg, uint32_t at, uint32_t length, const uint8_t* sizes,
                      uint32_t* badOffset) {
    uint32_t pos = 0;
    while (pos < length) {
        if (length - pos < 4) break;
        pos += InstructionLength(pkg.U32(at + pos), sizes);
    }
    if (pos == length) return true;
    *badOffset = pos;
    return false;
}

// Where an entry's bytecode lies; false (with the refusal reported) when it is not inside the package.
struct EntryPlace {
    uint32_t nameOffset, words, length, start;
    uint16_t locals, args;
};
bool PlaceEntry(const PackageSpan& pkg, int32_t index, uint32_t offset, bool newFormat, EntryPlace* out) {
    const uint32_t head = newFormat ? 20 : 8;
    if (!pkg.Has(offset, head))
        return Code_LoadFailed("CODE: entry %d at offset %u runs past the end of the package", index, offset);
    out->nameOffset = pkg.U32(offset);
    out->length = pkg.U32(offset + 4);
    if (newFormat) {
        const uint32_t field = pkg.U32(offset + 8);
        out->locals = static_cast<uint16_t>(field);
        out->args = static_cast<uint16_t>(field >> 16);
        const int64_t words = int64_t(offset) + 12 + static_cast<int32_t>(pkg.U32(offset + 12));
        if (words < 0 || words > pkg.size)
            return Code_LoadFailed("CODE: entry %d points its bytecode outside the package", index);
        out->words = static_cast<uint32_t>(words);
        out->start = pkg.U32(offset + 16);
    } else {
        out->locals = out->args = 0;
        out->words = offset + 8;
        out->start = 0;
    }
    if (out->nameOffset && !pkg.Text(out->nameOffset))
        return Code_LoadFailed("CODE: entry %d names offset %u, which holds no text inside the package", index,
                               out->nameOffset);
    if (out->length > 0x7FFFFFFFu || !pkg.Has(out->words, out->length))
        return Code_LoadFailed("CODE: entry %d has %u bytes of bytecode, past the end of the package", index,
                               out->length);
    // The interpreter reads instruction words in place: the block must start on a word boundary.
    if (out->words & 3)
        return Code_LoadFailed("CODE: entry %d has its bytecode at offset %u, which is not 4-aligned", index, out->words);
    if ((out->length & 3) || (out->start & 3) || out->start > out->length)
        return Code_LoadFailed("CODE: entry %d has a misaligned length (%u) or start offset (%u)", index,
                               out->length, out->start);
    uint32_t bad = 0;
    if (!WalkEndsAtLength(pkg, out->words, out->length, newFormat ? kOperandSize : kLegacyOperandSize, &bad))
        return Code_LoadFailed("CODE: entry %d: the instruction at byte %u runs past the end of its bytecode",
                               index, bad);
    return true;
}

bool CheckChunk(const PackageSpan& pkg, const char* id, const uint8_t* chunk, uint32_t size) {
    if (!pkg.base || !pkg.Contains(chunk, size))
        return Code_LoadFailed("%s: the chunk (%u bytes) does not lie inside the package", id, size);
    return true;
}

// Old opcode number to the current one; the comparisons (17-22) become compare with a kind.
constexpr uint8_t kLegacyOpcode[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                       20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};

}  // namespace

bool Code_LoadFailed(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_LoadError, sizeof s_LoadError, format, args);
    va_end(args);
    ConsoleChannel.Printf("Error on load\n%s\n", s_LoadError);
    return false;
}

const char* Code_LastLoadError() { return s_LoadError; }
void Code_ClearLoadError() { s_LoadError[0] = '\0'; }

bool STRG_Load(uint8_t* chunk, uint32_t size, uint8_t* base, uint32_t packageSize) {
    const PackageSpan pkg{base, packageSize};
    s_pStrings = nullptr;
    s_StringCount = 0;
    if (!CheckChunk(pkg, "STRG", chunk, size)) return false;
    if (size < 4) return Code_LoadFailed("STRG: the chunk of %u bytes has no count", size);
    const uint32_t count = ReadU32(chunk);
    if (count > (size - 4) / 4)
        return Code_LoadFailed("STRG: %u strings do not fit a chunk of %u bytes", count, size);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = ReadU32(chunk + 4 + 4 * i);
        if (!pkg.Has(at, 4)) return Code_LoadFailed("STRG: string %u lies outside the package", i);
        const uint32_t length = pkg.U32(at);
        // The text and its terminating zero must follow inside the package.
        if (!pkg.Has(at + 4, length) || !pkg.Has(at + 4 + length, 1) || pkg.base[at + 4 + length] != 0)
            return Code_LoadFailed("STRG: string %u (%u bytes) runs past the end of the package", i, length);
    }
    s_pStrings = chunk + 4;
    s_StringCount = static_cast<int32_t>(count);
    s_Package = pkg;
    return true;
}

const char* Code_GetString(int32_t index, int32_t* length) {
    if (index < 0 || index >= s_StringCount) return nullptr;
    const uint32_t at = ReadU32(s_pStrings + 4 * index);
    if (length) *length = static_cast<int32_t>(s_Package.U32(at));
    return reinterpret_cast<const char*>(s_Package.base + at + 4);
}

int32_t Code_StringCount() { return s_StringCount; }

bool Code_Load(uint8_t* chunk, uint32_t size, uint8_t* base, uint32_t packageSize, bool newFormat) {
    const PackageSpan pkg{base, packageSize};
    s_pCodeTable = nullptr;
    s_CodeCount = 0;
    s_CodePresent = false;
    if (!CheckChunk(pkg, "CODE", chunk, size)) return false;
    if (size < 4) return Code_LoadFailed("CODE: the chunk of %u bytes has no count", size);
    const uint32_t count = ReadU32(chunk);
    if (count > (size - 4) / 4)
        return Code_LoadFailed("CODE: %u entries do not fit a chunk of %u bytes", count, size);
    struct Block {
        uint32_t words, length, entry;
    };
    std::vector<Block> blocks;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = ReadU32(chunk + 4 + 4 * i);
        EntryPlace place{};
        if (offset && !PlaceEntry(pkg, static_cast<int32_t>(i), offset, newFormat, &place)) return false;
        if (offset && place.length) blocks.push_back({place.words, place.length, i});
    }
    // Entries share a block only whole (the check then takes it as one unit, with every entry's
    // start). A block that begins inside another would be checked on its own while its words run
    // as part of both, and could read the other's operands as instructions.
    std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.words < b.words; });
    for (size_t k = 1, widest = 0; k < blocks.size(); ++k) {
        const Block& a = blocks[widest];
        const Block& b = blocks[k];
        if (b.words == a.words) {
            if (b.length > a.length) widest = k;  // the check refuses the two lengths
            continue;
        }
        if (b.words < a.words + a.length)
            return Code_LoadFailed("CODE: entry %u has its bytecode at offsets %u to %u, inside entry %u's (%u to %u); "
                                   "entries may share a block only whole",
                                   b.entry, b.words, b.words + b.length, a.entry, a.words, a.words + a.length);
        widest = k;
    }
    s_pCodeTable = chunk + 4;
    s_CodeCount = static_cast<int32_t>(count);
    s_CodePresent = true;
    s_NewFormat = newFormat;
    s_Package = pkg;
    return true;
}

bool Code_PatchLegacy(uint8_t* chunk, uint32_t size, uint8_t* base, uint32_t packageSize) {
    const PackageSpan pkg{base, packageSize};
    if (!CheckChunk(pkg, "CODE", chunk, size)) return false;
    if (size < 4) return Code_LoadFailed("CODE: the chunk of %u bytes has no count", size);
    const uint32_t count = ReadU32(chunk);
    if (count > (size - 4) / 4)
        return Code_LoadFailed("CODE: %u entries do not fit a chunk of %u bytes", count, size);
    // Each block is converted once, even when several table slots lead to it.
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = ReadU32(chunk + 4 + 4 * i);
        EntryPlace place{};
        if (!offset) continue;
        if (!PlaceEntry(pkg, static_cast<int32_t>(i), offset, false, &place)) return false;
        blocks.push_back({place.words, place.length});
    }
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 blocks.end());
    for (const auto& [words, length] : blocks) {
        for (uint32_t pos = 0; pos < length;) {
            uint32_t word = pkg.U32(words + pos);
            // An operand of type 7 has no size in the old layout but one in the current one.
            if ((word & 0x40000000u) && ((word >> 16) & 0xF) == 7)
                return Code_LoadFailed("CODE: the old-layout instruction %08x at offset %u has an operand type "
                                       "the old layout does not know",
                                       word, words + pos);
            const uint32_t old = (word >> 24) & 0x1F;
            const uint32_t now = kLegacyOpcode[old];
            uint32_t converted = (word & ~0x1F000000u) | (now << 24);
            if (old >= 17 && old <= 22) converted = (converted & ~0xFF00u) | (((word >> 24) - 16) & 0xFF) << 8;
            pkg.SetU32(words + pos, converted);
            pos += InstructionLength(word, kLegacyOperandSize);
        }
    }
    return true;
}

bool Code_IsPresent() { return s_CodePresent; }
int32_t Code_EntryCount() { return s_CodeCount; }
bool Code_IsNewFormat() { return s_NewFormat; }

bool Code_GetEntry(int32_t index, CodeEntryInfo* info) {
    if (!s_CodePresent || index < 0 || index >= s_CodeCount) return false;
    const uint32_t offset = ReadU32(s_pCodeTable + 4 * index);
    if (!offset) return false;
    EntryPlace place{};
    // The entry was checked when the table was read; this only recomputes where its parts lie.
    if (!PlaceEntry(s_Package, index, offset, s_NewFormat, &place)) return false;
    info->name = place.nameOffset ? reinterpret_cast<const char*>(s_Package.base + place.nameOffset) : nullptr;
    info->words = s_Package.base + place.words;
    info->length = static_cast<int32_t>(place.length);
    info->locals = place.locals;
    info->args = place.args;
    info->start = static_cast<int32_t>(place.start);
    return true;
}

bool Code_LoadPackage(uint8_t* base, uint32_t size, bool verify) {
    Code_ClearLoadError();
    if (!base || size < 8 || std::memcmp(base, "FORM", 4) != 0)
        return Code_LoadFailed("the package does not start with a FORM container");
    const PackageSpan pkg{base, size};
    if (pkg.U32(4) != size - 8)
        return Code_LoadFailed("the package's form size %u does not match its %u bytes", pkg.U32(4), size - 8);

    struct ChunkRef {
        char id[5];
        uint8_t* data;
        uint32_t size;
    };
    std::vector<ChunkRef> chunks;
    bool newFormat = true;
    for (uint32_t at = 8; at < size;) {
        if (size - at < 8) return Code_LoadFailed("a chunk header at offset %u is cut off by the package end", at);
        ChunkRef c;
        std::memcpy(c.id, base + at, 4);
        c.id[4] = '\0';
        c.size = pkg.U32(at + 4);
        c.data = base + at + 8;
        if (c.size > size - at - 8)
            return Code_LoadFailed("chunk %s at offset %u claims %u bytes, past the end of the package", c.id, at,
                                   c.size);
        if (std::strcmp(c.id, "GEN8") == 0 && c.size >= 2) newFormat = c.data[1] > 14;
        if (c.size) chunks.push_back(c);
        at += 8 + c.size;
    }
    // The header pass reads strings, variables and the code table; the chunk pass converts old
    // bytecode and resolves the functions.
    for (const ChunkRef& c : chunks) {
        bool ok = true;
        if (!std::strcmp(c.id, "STRG")) ok = STRG_Load(c.data, c.size, base, size);
        else if (!std::strcmp(c.id, "VARI"))
            ok = newFormat ? VARI_Load(c.data, c.size, base, size) : VARI_LoadLegacy(c.data, c.size, base, size);
        else if (!std::strcmp(c.id, "CODE")) ok = Code_Load(c.data, c.size, base, size, newFormat);
        if (!ok) return false;
    }
    for (const ChunkRef& c : chunks) {
        bool ok = true;
        if (!std::strcmp(c.id, "CODE") && !newFormat) ok = Code_PatchLegacy(c.data, c.size, base, size);
        else if (!std::strcmp(c.id, "FUNC")) ok = FUNC_Load(c.data, c.size, base, size, newFormat);
        if (!ok) return false;
    }
    // Ids are patched in now: the code is checked before anything can run it.
    return !verify || Code_VerifyPackage();
}

void Code_UnloadPackage() {
    Code_ForgetCheckedUnits();
    s_pStrings = nullptr;
    s_StringCount = 0;
    s_pCodeTable = nullptr;
    s_CodeCount = 0;
    s_CodePresent = false;
    s_NewFormat = true;
    s_Package = PackageSpan{};
    Code_FreeLocals();
    // The line tables are keyed by the addresses of source texts that go with the package.
    LineInfo_FreeAll();
}

// ---- code records ------------------------------------------------------------------------------

namespace {
CCode* s_pFirstLive = nullptr;
int32_t s_LiveCount = 0;

CCode** s_pRoomCode = nullptr;
int32_t s_RoomCodeCount = 0, s_RoomCodeCapacity = 0;
}  // namespace

CCode::CCode(int32_t index, int32_t) {
    i_CodeIndex = index & 0x7FFFFFFF;
    if (index < 0) i_flags |= CODE_FLAG_CONSTRUCTOR;
    CodeEntryInfo entry;
    if (Code_GetEntry(i_CodeIndex, &entry)) {
        i_pName = entry.name;
#if CODE_HAS_VMBUFFER
        i_pVM = new VMBuffer;
        i_pVM->m_size = entry.length;
        i_pVM->m_numLocals = entry.locals;
        i_pVM->m_numArgs = entry.args;
        i_pVM->m_pBuffer = entry.words;
        i_pVM->m_ownsWords = false;  // the words stay inside the package
#endif
        if (s_NewFormat) {
            i_offset = entry.start;
            i_locals = entry.locals;
            i_args = entry.args & 0x1FFF;
            i_flags |= static_cast<uint32_t>(entry.args >> 13) & 7u;
        }
    }
    // Source text and pc-to-line table come from the debug side file, which is not read here.
    if (index >= 0) {
        m_pNext = s_pFirstLive;
        s_pFirstLive = this;
        ++s_LiveCount;
    } else {
        i_unlisted = true;
    }
}

CCode::~CCode() {
    if (!i_unlisted) {
        for (CCode** link = &s_pFirstLive; *link; link = &(*link)->m_pNext)
            if (*link == this) {
                *link = m_pNext;
                --s_LiveCount;
                break;
            }
    }
#if CODE_HAS_VMBUFFER
    delete i_pVM;
    delete i_pVMDebugInfo;
#endif
}

CCode* CCode_New(void* storage, int32_t index, int32_t constructorKind) {
    return new (storage) CCode(index, constructorKind);
}

CCode* CCode_Create(int32_t index, int32_t constructorKind) {
    VM_ForgetKeptCallees();
    return new CCode(index, constructorKind);
}

void CCode_Destroy(CCode* code) {
    // A call kept pointing at this code must find it again (a new record may take its address).
    VM_ForgetKeptCallees();
    delete code;
}

CCode* Code_FirstLive() { return s_pFirstLive; }
int32_t Code_LiveCount() { return s_LiveCount; }

// The new slot, or -1 (the table as it was) when memory ran out.
int32_t Code_Add(int32_t index, int32_t constructorKind) {
    if (s_RoomCodeCount == s_RoomCodeCapacity) {
        const int32_t capacity =
            s_RoomCodeCapacity == 0 ? std::max(s_CodeCount, 1) : (s_RoomCodeCapacity * 3 + 1) / 2;
        auto* grown = static_cast<CCode**>(MM_ReAlloc(s_pRoomCode, sizeof(CCode*) * static_cast<size_t>(capacity)));
        if (!grown) return -1;  // the table as it was
        s_pRoomCode = grown;
        s_RoomCodeCapacity = capacity;
    }
    CCode* code = (s_CodePresent && index != -1) ? CCode_Create(index, constructorKind) : nullptr;
    s_pRoomCode[s_RoomCodeCount] = code;
    return s_RoomCodeCount++;
}

CCode* Code_Get(int32_t position) {
    return position >= 0 && position < s_RoomCodeCount ? s_pRoomCode[position] : nullptr;
}

bool Code_Perform(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t) {
    Error_ClearFlag();
#if CODE_HAS_VM
    if (code && code->i_pVM && code->i_pVM->m_size != 0)
        VM_Execute(code, self, other, result, nullptr, g_ArgumentCount, g_pArgumentArray);
#else
    (void)self, (void)other, (void)code, (void)result;
#endif
    return true;
}

bool Code_Run(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t flag) {
    return Code_Perform(self, other, code, result, flag);
}

bool Code_RunScript(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t flag) {
    return Code_Perform(self, other, code, result, flag);
}

void Code_Free() {
    // Nothing else destroys the instance-code records: instances only borrow them, and they are gone
    // (with their rooms) before the game's end reaches here.
    for (int32_t i = 0; i < s_RoomCodeCount; ++i) CCode_Destroy(s_pRoomCode[i]);
    MM_Free(s_pRoomCode);
    s_pRoomCode = nullptr;
    s_RoomCodeCount = s_RoomCodeCapacity = 0;
    // No frame runs any more: the locals objects and try records kept for the next calls go with the
    // game.
    VM_EmptyLocalsPool();
    VM_EmptyTryPool();
}

#undef CODE_HAS_VM
