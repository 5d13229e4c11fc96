// The native side of extension packages: the compiled-in class registry, the extension list built
// at each runner start, calls of bound extension functions converted to and from each method's
// type encodings; and the external-call table, which stays empty (no library is ever loaded).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>

#include "Files/Code/Code_Args.h"
#include "Files/Extension/Extension_Class.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "host/Host_Log.h"

namespace {

// A deque: registering a class never moves the records found before it.
std::deque<ExtensionClass>& Registry() {
    // A function-local static is built at the first call, so a class registered during another
    // file's static initialisation still finds a constructed container.
    static std::deque<ExtensionClass> classes;
    return classes;
}

// The attribute has the compiler check the arguments against the format string. It sits on a
// separate declaration because GCC does not take it after the parameter list of a definition.
void SystemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SystemLog(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // vsnprintf never writes past the buffer: a longer message is cut to 511 characters and its
    // terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Platform_Log(text);
}

// Climbs from cls by parent name, looking each parent up in the registry. Comparing pointers is
// enough because a name has at most one record there. A class counts as its own kind, and a null
// cls gives false. The limit of 64 steps ends the walk if parents form a cycle.
bool IsKindOf(const ExtensionClass* cls, const ExtensionClass* target) {
    for (int depth = 0; cls && depth < 64; ++depth) {
        if (cls == target) return true;
        cls = cls->parent ? ExtensionClass_Find(cls->parent) : nullptr;
    }
    return false;
}

// Compares the whole selector, colons included, so "onLaunch:" and "onLaunch" are different
// methods. A class's own methods are tried before its parent's, so a subclass entry hides an
// inherited one with the same selector.
const ExtensionMethod* FindSelector(const ExtensionClass* cls, const char* selector) {
    for (int depth = 0; cls && depth < 64; ++depth) {
        for (const ExtensionMethod& m : cls->methods)
            if (std::strcmp(m.selector, selector) == 0) return &m;
        cls = cls->parent ? ExtensionClass_Find(cls->parent) : nullptr;
    }
    return nullptr;
}

// Conversions of a real to a method's integer parameters: NaN gives 0 and values beyond the type
// saturate, so that no conversion is undefined.
template <class T>
T Saturate(double d) {
    // NaN would fail both range comparisons below and reach the cast, so it has to be caught
    // first.
    if (std::isnan(d)) return 0;
    // The comparisons include the limits because double cannot hold every 64-bit limit: for
    // int64_t the maximum rounds up to 2^63, which must not reach the cast. In range the fraction
    // is dropped: 2.9 gives 2 and -2.9 gives -2, while -5 for an unsigned type gives 0.
    if (d <= double(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (d >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return T(d);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registry and objects
// ---------------------------------------------------------------------------------------------

void ExtensionClass_Register(const ExtensionClass& cls) {
    // The first registration of a name wins and later ones are ignored. Refusing a null name here
    // is what lets ExtensionClass_Find compare c.name without a check.
    if (!cls.name || ExtensionClass_Find(cls.name)) return;
    Registry().push_back(cls);
}

// Record pointers obtained earlier dangle after this. Objects look their class up by name at each
// use, so theirs simply becomes null.
void ExtensionClass_ClearRegistry() { Registry().clear(); }

const ExtensionClass* ExtensionClass_Find(const char* name) {
    if (!name) return nullptr;
    for (const ExtensionClass& c : Registry())
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

const ExtensionClass* ExtensionObject::Class() const { return m_className.empty() ? nullptr : ExtensionClass_Find(m_className.c_str()); }

// A null class ends the search at once and gives false. A method without an invoke function still
// counts as a response; send then does nothing for it.
bool ExtensionObject::respondsTo(const char* selector) const { return selector && FindSelector(Class(), selector); }

void ExtensionObject::send(const char* selector, const ShellCallArgs& args) {
    const ExtensionMethod* m = selector ? FindSelector(Class(), selector) : nullptr;
    if (!m || !m->invoke) return;
    // A life-cycle send has three values to give (the address or text, the sending application,
    // the text): a method declaring more is not sent, as a call by name with the wrong count finds
    // no method; one declaring fewer reads only its own. A value only goes where a text is declared.
    const char* given[3] = {args.url ? args.url : args.text, args.sourceApplication, args.text};
    if (m->argTypes.size() > 3) {
        SystemLog("Extension method %s takes %d arguments: not sent", selector, int32_t(std::min<size_t>(m->argTypes.size(), 0x7FFFFFFF)));
        return;
    }
    // A parameter that is not a text keeps its initial value from here. With two text parameters,
    // the first gets the address (or the text if there is no address) and the second the sending
    // application, either of which may be null.
    ExtensionValue values[3] = {};
    for (size_t k = 0; k < m->argTypes.size(); ++k)
        if (m->argTypes[k] == "*" || m->argTypes[k] == "@") values[k].text = given[k];
    // The method needs somewhere to write its result, but a life-cycle send discards it.
    ExtensionValue result{};
    m->invoke(this, values, &result);
}

// The global is cleared before the objects are deleted, so code reached from a destructor sees no
// list instead of one with deleted entries, and a nested call returns at once.
void Extension_FreeObjects() {
    if (!g_pExtensionList) return;
    std::vector<ShellExtension*>* list = g_pExtensionList;
    g_pExtensionList = nullptr;
    for (ShellExtension* e : *list) delete e;
    delete list;
}

void SetupExtensions() {
    const std::optional<std::string> count = Platform_GetInfoPlistString("PZNumExtensionClasses");
    // A missing key or text that does not start with a number gives 0. Below 1 the creation block
    // is skipped, and a list left by an earlier run stays and goes through the launch calls again.
    const int32_t n = count ? std::atoi(count->c_str()) : 0;
    SystemLog("Expecting %d extensions", n);
    if (n >= 1) {
        Extension_FreeObjects();
        auto* list = new std::vector<ShellExtension*>();
        // The reservation and the loop are both capped, so an absurd count in the property list
        // neither allocates a huge block nor keeps the loop running.
        list->reserve(size_t(std::min(n, 64)));
        for (int32_t i = 0; i < n && i < 4096; ++i) {
            char key[40];
            std::snprintf(key, sizeof key, "PZExtensionClass%d", i);
            const std::optional<std::string> name = Platform_GetInfoPlistString(key);
            // Gaps in the numbering are skipped, so a position in the list need not match the
            // key's number: with keys 0 and 2 usable and 1 missing, key 2's object sits at index
            // 1.
            if (!name || name->empty()) continue;
            const ExtensionClass* cls = ExtensionClass_Find(name->c_str());
            if (!cls) {
                SystemLog("Unable to create extension class %s", name->c_str());
                continue;
            }
            SystemLog("Attempting to create extension class %s", name->c_str());
            // A class without its own factory gets a plain ExtensionObject, which works entirely
            // through the method table of the class set below.
            ExtensionObject* object = cls->create ? cls->create() : new ExtensionObject();
            if (!object) continue;
            object->SetClass(cls);
            list->push_back(object);
        }
        // The list is published only once it is complete. Until then the global is null, so an
        // extension function called from a factory is turned away by ExtensionObject_Invoke.
        g_pExtensionList = list;
    }
    if (!g_pExtensionList) return;
    SystemLog("Created %d classes ", int32_t(g_pExtensionList->size()));
    const char* launch = g_pAppDelegate && g_pAppDelegate->launchOptions ? g_pAppDelegate->launchOptions->c_str() : nullptr;
    // An object may change the list from inside its call: look it up again at every step.
    for (size_t i = 0; g_pExtensionList && i < g_pExtensionList->size(); ++i) {
        ShellExtension* e = (*g_pExtensionList)[i];
        // One object gets both onLaunch: and Init before the next object gets either.
        if (e && e->respondsTo("onLaunch:")) {
            SystemLog("Calling onLaunch for extension %d", int32_t(i));
            ShellCallArgs args;
            args.text = launch;
            e->send("onLaunch:", args);
        }
        if (!g_pExtensionList || i >= g_pExtensionList->size()) break;
        e = (*g_pExtensionList)[i];
        if (e && e->respondsTo("Init")) {
            SystemLog("Calling Init for extension %d ", int32_t(i));
            e->send("Init", ShellCallArgs{});
        }
    }
    SystemLog("End SetupExtensions ");
}

// ---------------------------------------------------------------------------------------------
// Calls
// ---------------------------------------------------------------------------------------------

void ExtensionObject_CallFunction(CInstance*, CInstance*, int32_t id, int32_t argc, RValue* args, RValue* result) {
    const ExtensionFunction* f = Extension_GetFunction(id);
    // On a bad index the result is left as the caller set it.
    if (id < 0 || id > Extension_HighestId() || !f) {
        ConsoleChannel.Printf("Attempting to call extension function with invalid index %d with max %d\n", id, Extension_HighestId());
        return;
    }
    // The clamp keeps the loop inside the fixed arrays. Arguments beyond the limit are dropped,
    // and n is also the count a method must declare to be matched.
    const int32_t n = std::max(0, std::min(argc, EXTENSION_MAX_ARGS));
    double reals[EXTENSION_MAX_ARGS] = {};
    // These copies own the characters that strings points to, so the pointers hold until the call
    // has returned.
    std::string texts[EXTENSION_MAX_ARGS];
    const char* strings[EXTENSION_MAX_ARGS] = {};
    for (int32_t i = 0; i < n; ++i) {
        // The two arrays run in parallel: a text argument leaves 0.0 in reals, and a number leaves
        // null in strings. Other kinds leave both.
        switch (args[i].Kind()) {
            case KIND_REAL: case KIND_INT32: case KIND_INT64: case KIND_BOOL: case KIND_REF:
                reals[i] = PZGR(args, i);
                break;
            case KIND_STRING:
                texts[i] = PZGS(args, i);
                strings[i] = texts[i].c_str();
                break;
            // A pointer is never handed on as text: its bytes are an address, not characters.
            default: break;
        }
    }
    double real = 0.0;
    std::string text;
    bool hasText = false;
    const char* className = f->owner ? f->owner->className.c_str() : "";
    // Each early return in the callee leaves these outputs alone, so a call that finds no object
    // or method gives the script a real 0.
    ExtensionObject_Invoke(className, f->externalName.c_str(), n, strings, reals, f->argKinds, &real, &text, &hasText);
    // The flag decides, not the text's length: an empty text is still returned as a string, while
    // a null one becomes 0.
    if (hasText) RValue_SetString(result, text.c_str());
    else RValue_SetReal(result, real);
}

void ExtensionObject_Invoke(const char* className, const char* methodName, int32_t argc, const char* const* strings,
                            const double* reals, const int32_t* kinds, double* realResult, std::string* stringResult,
                            bool* hasString) {
    if (!g_pExtensionList) {
        SystemLog("Attempting to call extension function without any extensions");
        return;
    }
    const ExtensionClass* cls = ExtensionClass_Find(className);
    ExtensionObject* target = nullptr;
    // The first object in list order whose class is cls or descends from it receives the call.
    // Entries that are not ExtensionObjects fail the cast and are passed over.
    for (ShellExtension* e : *g_pExtensionList) {
        auto* object = dynamic_cast<ExtensionObject*>(e);
        if (cls && object && IsKindOf(object->Class(), cls)) {
            target = object;
            break;
        }
    }
    if (!target) {
        SystemLog("Unable to find extension class for %s", className);
        return;
    }
    // A selector matches when its text up to the first ':' is the method name: "show" is show:,
    // never showAll:.
    const size_t nameLength = std::strlen(methodName);
    const ExtensionMethod* method = nullptr;
    // Only the named class's own table is searched, unlike FindSelector, which climbs to the
    // parents. Overloads are told apart by argument count first, then by which arguments are text.
    for (const ExtensionMethod& m : cls->methods) {
        if (int32_t(m.argTypes.size()) != argc) continue;
        const char* colon = std::strchr(m.selector, ':');
        // For "show:at:" the length is 4, so it matches the name "show" with two arguments. A
        // selector without a colon is compared whole.
        const size_t length = colon ? size_t(colon - m.selector) : std::strlen(m.selector);
        if (length != nameLength || std::strncmp(m.selector, methodName, length) != 0) continue;
        bool agree = true;
        for (int32_t k = 0; k < argc && agree; ++k) {
            const bool textType = m.argTypes[size_t(k)] == "*" || m.argTypes[size_t(k)] == "@";
            // Kind 1 must meet a text parameter and any other kind a non-text one. Kinds {1, 2}
            // therefore match {"@", "d"} but not {"d", "@"}.
            agree = (kinds[k] == 1) == textType;
        }
        if (agree) {
            method = &m;
            break;
        }
    }
    if (!method) {
        SystemLog("Unable to find extension method %s on class %s", methodName, className);
        return;
    }
    ExtensionValue values[EXTENSION_MAX_ARGS] = {};
    for (int32_t k = 0; k < argc; ++k) {
        const std::string& type = method->argTypes[size_t(k)];
        const double d = reals[k];
        ExtensionValue& v = values[k];
        // An encoding longer than one character becomes '\0' and falls to the default case: it is
        // logged, its value stays as initialised, and the call still goes ahead.
        const char t = type.size() == 1 ? type[0] : '\0';
        switch (t) {
            case 'd': v.d = d; break;
            // A number passed where text is declared arrives here as null, and the method gets an
            // empty text instead.
            case '*': case '@': v.text = strings[k] ? strings[k] : ""; break;
            case 'I': v.I = Saturate<uint32_t>(d); break;
            case 'i': v.i = Saturate<int32_t>(d); break;
            // fmin and fmax return the other operand when one is NaN, which would turn NaN into
            // 3.4e38, so it is tested first. The bound lies just below the largest float, so
            // infinity also becomes a finite value.
            case 'f': v.f = std::isnan(d) ? 0.0f : float(std::fmax(std::fmin(d, 3.4e38), -3.4e38)); break;
            case 'l': v.l = Saturate<int64_t>(d); break;
            case 'L': v.L = Saturate<uint64_t>(d); break;
            // The narrow types saturate to 32 bits and then keep the low bits: 70000 arrives as
            // 4464 in 's', and 300 as 44 in 'c' or 'C'.
            case 's': v.s = int16_t(Saturate<int32_t>(d)); break;
            case 'S': v.S = uint16_t(Saturate<int32_t>(d)); break;
            case 'c': v.c = int8_t(Saturate<int32_t>(d)); break;
            case 'C': v.C = uint8_t(Saturate<int32_t>(d)); break;
            default: SystemLog("Unknown argument type %s", type.c_str()); break;
        }
    }
    // The method may change the registry: nothing of its record is read after it ran.
    const std::string ret = method->returnType ? method->returnType : "v";
    ExtensionValue result{};
    if (method->invoke) method->invoke(target, values, &result);
    // Numbers go back as double, so 64-bit results beyond 2^53 are rounded. A "v" method leaves
    // the caller's outputs untouched, and an unknown type does the same after a log line.
    if (ret == "d") *realResult = result.d;
    else if (ret == "*" || ret == "@") {
        *stringResult = result.text ? result.text : "";
        *hasString = result.text != nullptr;
    } else if (ret == "I") *realResult = result.I;
    else if (ret == "i") *realResult = result.i;
    else if (ret == "f") *realResult = result.f;
    else if (ret == "l") *realResult = double(result.l);
    else if (ret == "L") *realResult = double(result.L);
    else if (ret == "s") *realResult = result.s;
    else if (ret == "S") *realResult = result.S;
    else if (ret == "c") *realResult = result.c;
    else if (ret == "C") *realResult = result.C;
    else if (ret != "v") SystemLog("Extension function returning unknown type %s", ret.c_str());
}

// ---------------------------------------------------------------------------------------------
// External-call table
// ---------------------------------------------------------------------------------------------

int32_t External_Define(const char*, const char*, int32_t, int32_t, const bool*, int32_t) { return -1; }

// The id is ignored and the result is set to 0 in every case, so the script gets a defined value.
void External_Call(CInstance*, CInstance*, int32_t, int32_t, RValue*, RValue* result) { RValue_SetReal(result, 0.0); }

// External_Define hands out no table entry, so there is nothing to release.
void External_Free(const char*) {}
