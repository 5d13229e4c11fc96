// The FUNC chunk: resolves every function reference in the bytecode to its function id, and reads
// the per-code lists of local-variable names.
#pragma once
#include <cstdint>

// Resolves each function entry's name (Function_Lookup) and patches its occurrence chain. A
// corrupt chunk is refused (false, Code_LastLoadError) without any write outside the package; a
// name found nowhere ends the program (status 1) after the report.
bool FUNC_Load(uint8_t* chunk, uint32_t size, uint8_t* base, uint32_t packageSize, bool newFormat);

// The local-variable names of one code entry, as listed by the FUNC chunk (copies).
struct CodeLocals {
    char* codeName;
    int32_t count;
    char** names;
};
// Reads `lists` local lists from [data, data + size) inside the package.
bool Code_LoadLocals(const uint8_t* data, uint32_t size, uint8_t* base, uint32_t packageSize);
int32_t Code_LocalsCount();
const CodeLocals* Code_GetLocals(int32_t index);
void Code_FreeLocals();
