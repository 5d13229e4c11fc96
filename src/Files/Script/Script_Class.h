// CScript: one named, callable unit of VSL code from the package's script table, with the code
// record it runs and the function's static struct.
#pragma once
#include <cstdint>

class CCode;
class CScriptObject;

class CScript {
public:
    CScript(const char* name, int32_t codeIndex, const char* text);
    ~CScript();
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;

    static CCode* GetCode(CScript* script) { return script ? script->code : nullptr; }

    CCode* code = nullptr;
    CScriptObject* staticObject = nullptr;
    int32_t codeIndex = 0;    // bit 31: constructor code
    char* text = nullptr;     // packages without code: a copy of the entry's text
    const char* name = nullptr;  // inside the package
};
