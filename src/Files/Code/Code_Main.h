// Code entries and the code chunks: checked reading of the loaded package for the chunk readers
// (every offset and count from the package is tested against its extent before use).
#pragma once
#include <cstdint>
#include <cstring>

struct PackageSpan {
    uint8_t* base = nullptr;
    uint32_t size = 0;

    // True when [offset, offset + length) lies inside the package.
    bool Has(uint32_t offset, uint32_t length) const { return offset <= size && length <= size - offset; }
    // The package offset of a pointer into it (the caller has checked it with Contains).
    uint32_t OffsetOf(const uint8_t* p) const { return static_cast<uint32_t>(p - base); }
    bool Contains(const uint8_t* p, uint32_t length) const {
        return base && p >= base && p <= base + size && Has(static_cast<uint32_t>(p - base), length);
    }
    uint32_t U32(uint32_t offset) const {
        uint32_t v;
        std::memcpy(&v, base + offset, 4);
        return v;
    }
    void SetU32(uint32_t offset, uint32_t v) const { std::memcpy(base + offset, &v, 4); }
    // The zero-terminated text at offset, or null when it does not end inside the package.
    const char* Text(uint32_t offset) const {
        if (offset >= size) return nullptr;
        const void* end = std::memchr(base + offset, 0, size - offset);
        return end ? reinterpret_cast<const char*>(base + offset) : nullptr;
    }
};

// Reports a refused chunk: prints "Error on load\n" and the text on the console, keeps the text for
// Code_LastLoadError and returns false, so readers can `return Code_LoadFailed(...)`.
bool Code_LoadFailed(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text of the last refusal ("" when none since Code_ClearLoadError).
const char* Code_LastLoadError();
void Code_ClearLoadError();

// ---- the code chunks ------------------------------------------------------------------------
// Each reader takes the chunk data and size and the package extent; the chunk must lie inside the
// package. The new layouts are those of packages whose header version is above 14.

// STRG: {u32 count, count u32 offsets}; each offset addresses a u32 length followed by the text and
// a terminating zero. Every string is checked here, so Code_GetString can be trusted afterwards.
bool STRG_Load(uint8_t* chunk, uint32_t size, uint8_t* base, uint32_t packageSize);
// The text of string-table entry index (its length in *length when asked); null out of range.
const char* Code_GetString(int32_t index, int32_t* length = nullptr);
int32_t Code_StringCount();

// CODE, first pass: keeps the table {u32 count, count u32 offsets} after checking every entry and
// the bytecode it points at. Sets the code-present flag.
bool Code_Load(uint8_t* chunk, uint32_t size, uint8_t* base, uint32_t packageSize, bool newFormat);
// CODE, second pass of an old-layout package: rewrites the opcodes to the current numbering.
bool Code_PatchLegacy(uint8_t* chunk, uint32_t size, uint8_t* base, uint32_t packageSize);
bool Code_IsPresent();
int32_t Code_EntryCount();
bool Code_IsNewFormat();

// One checked CODE entry, as CCode_New reads it.
struct CodeEntryInfo {
    const char* name;        // null when the entry has none
    uint8_t* words;          // the bytecode block
    int32_t length;          // its length in bytes
    uint16_t locals;         // new layout; 0 in the old one
    uint16_t args;           // the 16-bit argument field (new layout)
    int32_t start;           // start offset inside the block (new layout)
};
// False for an index outside the table or an empty slot.
bool Code_GetEntry(int32_t index, CodeEntryInfo* info);

// Both passes over the code chunks of a whole package held in memory (STRG, VARI, CODE, FUNC; the
// header version decides the layouts): for tests and for the runner until the chunk loader calls the
// readers above itself. False, with Code_LastLoadError, for a corrupt package. The bytecode is
// verified (Code_VerifyPackage) unless verify is false: only tests of the chunk readers and of the
// interpreter's own run-time checks load code that is not fit to run.
bool Code_LoadPackage(uint8_t* base, uint32_t size, bool verify = true);
// Forgets the tables read from the package (end of game).
void Code_UnloadPackage();

// ---- code records ------------------------------------------------------------------------------
// The bytecode buffer type belongs to the pre-decoder.
#include "Files/Code/VMBuffer.h"
#define CODE_HAS_VMBUFFER 1

class CInstance;
class CScriptObject;
struct RValue;

// Flags of a code record.
constexpr uint32_t CODE_FLAG_USES_ARGUMENTS = 1u;      // JS_CallMethod builds an "Arguments" object
constexpr uint32_t CODE_FLAG_KEEPS_LOCALS = 2u;        // keeps its locals after a call through a method
constexpr uint32_t CODE_FLAG_NO_LOCALS = 4u;           // needs no locals object
constexpr uint32_t CODE_FLAG_CONSTRUCTOR = 0x80000000u;  // constructor code (bit 31 of the index)

// One compiled code unit, built on demand from a CODE entry.
class CCode {
public:
    CCode(int32_t index, int32_t constructorKind);
    ~CCode();
    CCode(const CCode&) = delete;
    CCode& operator=(const CCode&) = delete;

    CCode* m_pNext = nullptr;      // list of live records, newest first
    int32_t i_kind = 1;            // bytecode
    const char* i_pSource = "";    // source text from the debug file
    VMBuffer* i_pVM = nullptr;     // the instructions
    VMBuffer* i_pVMDebugInfo = nullptr;  // pc-to-source table from the debug file
    const char* i_pName = nullptr;  // inside the package
    int32_t i_CodeIndex = 0;       // 31 bits
    bool i_unlisted = false;       // not in the list of live records
    int32_t i_offset = 0;          // where execution starts inside the bytecode
    int32_t i_locals = 0;
    int32_t i_args = 0;            // 13 bits
    uint32_t i_flags = 0;
    CScriptObject* i_pStatic = nullptr;  // the function's static struct, made on first use
};

// Builds a record in place (storage of sizeof(CCode) bytes) / on the memory manager.
CCode* CCode_New(void* storage, int32_t index, int32_t constructorKind);
CCode* CCode_Create(int32_t index, int32_t constructorKind = 0);
void CCode_Destroy(CCode* code);

// The list of live records.
CCode* Code_FirstLive();
int32_t Code_LiveCount();

// The room-code table (room and instance creation code).
int32_t Code_Add(int32_t index, int32_t constructorKind);
CCode* Code_Get(int32_t position);
// Runs a record for self and other with the interpreter's current arguments; always true.
bool Code_Perform(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t flag);
bool Code_Run(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t flag);
bool Code_RunScript(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t flag);
// End of game, after the rooms: destroys the room-code table's records and frees the table.
void Code_Free();
