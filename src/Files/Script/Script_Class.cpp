// CScript construction and destruction: a script owns its code record (and, without code, a copy
// of its entry's text).
#include "Files/Script/Script_Class.h"

#include "Files/Code/Code_Main.h"
#include "Platform/RValue.h"

CScript::CScript(const char* nameArg, int32_t codeIndexArg, const char* textArg)
    : codeIndex(codeIndexArg), text(String_Duplicate(textArg)), name(nameArg) {}

CScript::~CScript() {
    if (code) CCode_Destroy(code);
    VM_Free(text);
}
