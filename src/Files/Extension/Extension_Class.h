// Extension packages the game package declares ("EXTN"): their records, the function ids, the
// binding of native functions to the compiled-in extension classes, the initialisation and
// finalisation walks, and the option look-ups; the native classes themselves and the external-call
// table (which no library ever fills here).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ios/iPad_RunnerAppDelegate.h"

struct RValue;
class CInstance;

constexpr int32_t EXTENSION_MAX_ARGS = 16;
constexpr int32_t EXTENSION_MAX_ID = 65535;

struct ExtensionPackage;
struct ExtensionFunction {
    std::string name, externalName;
    int32_t kind = 0;
    int32_t id = 0;
    int32_t argCount = -1;
    int32_t argKinds[EXTENSION_MAX_ARGS] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    int32_t returnKind = 2;
    ExtensionPackage* owner = nullptr;
};
struct ExtensionFile {
    std::string fileName;
    int32_t kind = 0;
    std::string initName, finalName;
    std::vector<ExtensionFunction> functions;
};
struct ExtensionOption {
    std::string name, value;  // value: base64 of the option's text
    int32_t kind = 0;         // 0 boolean, 1 number, 2 string
};
struct ExtensionPackage {
    std::string name, origin, className;
    std::vector<ExtensionFile> files;
    std::vector<ExtensionOption> options;
};

// ---- Packages (read by the header pass) ----
// Replaces the package table with the chunk's; false (with the load error set) when the chunk is
// malformed. Extension_Prepare runs at its end.
bool Extension_Load(const uint8_t* chunk, uint32_t size, const uint8_t* base, uint32_t packageSize);
void Extension_Prepare();
// Forgets every package and id table.
void Extension_Free();
int32_t Extension_PackageCount();
const ExtensionPackage* Extension_GetPackage(int32_t index);
int32_t Extension_HighestId();
// Call kind of an id: 2 native extension object, 0 external-call table, -1 none (also out of range).
int32_t Extension_CallKind(int32_t id);
int32_t Extension_ExternalIndex(int32_t id);
const ExtensionFunction* Extension_GetFunction(int32_t id);

bool Extension_CallFunction(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result);
// The interpreter's call of an extension function value (500000 + id).
void Extension_Call(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* args, RValue* result);
bool Extension_Initialize();
bool Extension_RunFinalFunctions();
int32_t Extension_FindFunction(const char* name);
int32_t Extension_Find(const char* name);
int32_t Extension_GetOptionCount(int32_t index);
void Extension_GetOptionValue(int32_t index, const char* option, RValue* out);
void Extension_GetOptions(int32_t index, RValue* out);
void Extension_GetOptionNames(int32_t index, RValue* out);

// ---- Native extension classes ----
// One argument or result of a native method, as its one-character type encoding says.
union ExtensionValue {
    double d;
    const char* text;  // '*' and '@'
    uint32_t I;
    int32_t i;
    float f;
    int64_t l;
    uint64_t L;
    int16_t s;
    uint16_t S;
    int8_t c;
    uint8_t C;
    bool B;
};
class ExtensionObject;
struct ExtensionMethod {
    const char* selector;             // "show:" etc.
    const char* returnType;           // "d", "*", "@", "v", "B", ...
    std::vector<std::string> argTypes;  // one encoding per argument after the receiver and selector
    // Runs the method; a '*' or '@' result text must stay valid until the next call.
    void (*invoke)(ExtensionObject* self, const ExtensionValue* args, ExtensionValue* result);
};
struct ExtensionClass {
    const char* name;
    const char* parent;  // null for none
    ExtensionObject* (*create)();  // null result: the initialiser gave none
    std::vector<ExtensionMethod> methods;
};
// Adds a class to the compiled-in registry (a later class of the same name is ignored). Records
// already handed out stay where they are.
void ExtensionClass_Register(const ExtensionClass& cls);
void ExtensionClass_ClearRegistry();
const ExtensionClass* ExtensionClass_Find(const char* name);

// A created extension object: answers the life-cycle selectors its class (or a parent) defines.
// The object names its class and looks it up at each use: the registry may grow or be cleared while
// objects live, and a class record is never held across that (a cleared class answers nothing).
class ExtensionObject : public ShellExtension {
public:
    explicit ExtensionObject(const ExtensionClass* cls = nullptr) { SetClass(cls); }
    // The registered class of that name now, or null.
    const ExtensionClass* Class() const;
    void SetClass(const ExtensionClass* cls) { m_className = cls && cls->name ? cls->name : ""; }
    bool respondsTo(const char* selector) const override;
    void send(const char* selector, const ShellCallArgs& args) override;

private:
    std::string m_className;
};

// Builds the extension list from "PZNumExtensionClasses" / "PZExtensionClass%d" and sends each
// object onLaunch: and Init.
void SetupExtensions();
// Deletes the list and its objects.
void Extension_FreeObjects();
void ExtensionObject_CallFunction(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result);
void ExtensionObject_Invoke(const char* className, const char* methodName, int32_t argc, const char* const* strings,
                            const double* reals, const int32_t* kinds, double* realResult, std::string* stringResult,
                            bool* hasString);

// ---- External-call table: no library is ever loaded here ----
int32_t External_Define(const char* library, const char* name, int32_t callType, int32_t argc, const bool* isString,
                        int32_t resultType);
void External_Call(CInstance* self, CInstance* other, int32_t index, int32_t argc, RValue* args, RValue* result);
void External_Free(const char* library);
