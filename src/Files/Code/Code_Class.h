// CCode, the run-time record of one code entry (its bytecode, counts, flags and debug information),
// the list of live records, and Code_Perform, the entry point that runs a record.
#pragma once
#include <cstdint>

#include "Files/Code/VMBuffer.h"

class CInstance;
class CScriptObject;
struct RValue;

// Flags of a code entry.
constexpr uint32_t CODE_FLAG_USES_ARGUMENTS = 0x1;  // builds an "Arguments" object and keeps its locals
constexpr uint32_t CODE_FLAG_KEEPS_LOCALS = 0x2;    // keeps its locals after a call through a method
constexpr uint32_t CODE_FLAG_NO_LOCALS = 0x4;       // needs no locals object
constexpr uint32_t CODE_FLAG_CONSTRUCTOR = 0x80000000u;

class CCode {
public:
    CCode* m_pNext = nullptr;         // list of live records, newest first
    int32_t i_kind = 1;               // 1: bytecode
    const char* i_pSource = "";       // source text from the debug file, or ""
    VMBuffer* i_pVM = nullptr;        // the bytecode, or null
    VMBuffer* i_pVMDebugInfo = nullptr;  // pc-to-source table, or null
    const char* i_pName = nullptr;    // the entry's name inside the package
    int32_t i_CodeIndex = 0;          // 31 bits
    bool i_unlisted = false;          // not in the list of live records
    int32_t i_offset = 0;             // start offset inside the bytecode
    int32_t i_locals = 0;
    int32_t i_args = 0;               // 13 bits
    uint32_t i_flags = 0;
    CScriptObject* i_pStatic = nullptr;  // the function's static struct, made on first use

    CCode() = default;
    ~CCode();
    CCode(const CCode&) = delete;
    CCode& operator=(const CCode&) = delete;
};

// Builds a record in place for code index (bit 31: constructor code). With a CODE chunk loaded and
// the index inside it, the record points at the entry's bytecode; otherwise it has no name and no
// bytecode and runs as nothing.
CCode* CCode_New(void* storage, int32_t codeIndex, int32_t constructorKind);
// A new record from the memory manager, and its end.
CCode* CCode_Create(int32_t codeIndex);
void CCode_Destroy(CCode* code);

// The live records (newest first) and their count.
CCode* Code_FirstLive();
int32_t Code_LiveCount();

// Runs a record for self and other with the interpreter's current arguments; clears the run-time
// error flag first. A record without bytecode does nothing. Always true.
bool Code_Perform(CInstance* self, CInstance* other, CCode* code, RValue* result, int32_t flag);
