// Extension packages: the "EXTN" chunk read through the bounded reader, the id tables, calls,
// the initialisation and finalisation walks and the option look-ups.
#include "Files/Extension/Extension_Class.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_NameGeneration.h"
#include "Files/Function/Function_Encoding.h"
#include "Files/Object/Object_Event.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Files/Script/Script_Main.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/RValue_Containers.h"
#include "Platform/Random.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"

namespace {

// The list owns its packages, so they go with it whichever way the run ends: also by exit() on an
// uncaught error, without the game's own clean-up, when the list goes with the other statics.
std::vector<std::unique_ptr<ExtensionPackage>> s_Packages;
// Three parallel tables indexed by function id, each s_HighestId + 1 long. They start with one
// empty entry, so id 0 is a valid index even before any package is loaded.
std::vector<int32_t> s_CallKind{-1};
std::vector<int32_t> s_ExternalIndex{-1};
std::vector<ExtensionFunction*> s_ById{nullptr};
int32_t s_HighestId = 0;

// Extension_Prepare leaves packages with this origin out of the id tables, while the look-ups by
// name still see them. A null package counts as not matching.
bool IsMakersOwn(const ExtensionPackage* p) { return p && p->origin == "PazuGames"; }

// VSL files carry scripts of the game: their extension (after the last '.') begins with "vsl".
bool IsVslFile(const std::string& name) {
    // Only the text after the last dot counts and the case must match: "tools.vsl2" passes,
    // "a.vsl.js" and a bare "vsl" do not. A dot at the very end is fine, since compare accepts a
    // start equal to the length.
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot + 1, 3, "vsl") == 0;
}

// What the records of one chunk may still take. Every record and list is read into a copy of its
// own, and offsets may name one record any number of times: the records read may take no more
// bytes than the chunk has (a chunk whose records sit side by side in it never exceeds that), and
// the texts copied no more than a small multiple of the package, so that shared records cannot
// multiply into more memory than the package itself.
struct Budget {
    uint64_t records = 0;
    uint64_t texts = 0;
};
// Shared by all the readers below and refilled by Extension_Load, so these helpers are meaningful
// only during a load.
Budget s_Budget;

bool Charge(PackageReader& r, uint64_t bytes, const char* what) {
    // Comparing before subtracting keeps the unsigned remainder from wrapping round to a huge
    // allowance.
    if (bytes > s_Budget.records)
        return r.Fail("%s need more bytes than the chunk's records can hold (offsets name a record more than once)", what);
    s_Budget.records -= bytes;
    return true;
}

// Copies a text and charges it with its terminator, so "abc" costs 4. A failure also returns "",
// which looks like an empty text: callers must test the reader's Ok() before they rely on the
// result.
std::string Text(PackageReader& r, uint32_t offset, const char* what) {
    const char* t = r.Text(offset, what);
    if (!t) return "";
    const size_t length = std::strlen(t) + 1;
    if (length > s_Budget.texts) {
        r.Fail("%s at offset %u takes the texts past what the package can hold", what, offset);
        return "";
    }
    s_Budget.texts -= length;
    return t;
}

// A list {u32 count, count u32 offsets} at a package offset; 0 reads as empty.
bool ReadList(PackageReader& chunk, uint32_t at, const char* what, std::vector<uint32_t>* out) {
    // ReadPackage passes the same vector for files and then for options, so the earlier offsets
    // must go even when the list is absent.
    out->clear();
    if (at == 0) return true;
    PackageReader r = chunk.Rest(at);
    const uint32_t n = r.U32();
    // The count comes from the file, so it is checked and charged before it sizes the vector. The
    // sum is done in 64 bits and cannot overflow; a list of 3 costs 4 + 12 = 16 bytes.
    if (!r.Count(n, 4, what) || !Charge(r, 4 + uint64_t(n) * 4, what)) return false;
    out->resize(n);
    for (uint32_t i = 0; i < n; ++i) (*out)[i] = r.U32();
    return r.Ok();
}

bool ReadFunction(PackageReader& chunk, uint32_t at, ExtensionFunction* f) {
    PackageReader r = chunk.Rest(at);
    // The declarators are evaluated left to right, so their order is the record's layout: six
    // words, the 24 bytes charged below, then one word per argument. Reordering the names would
    // change which field each one gets.
    const uint32_t name = r.U32(), id = r.U32(), kind = r.U32(), ret = r.U32(), external = r.U32(), argc = r.U32();
    if (!r.Count(argc, 4, "argument kinds") || !Charge(r, 24 + uint64_t(argc) * 4, "function records")) return false;
    f->name = Text(r, name, "a function name");
    f->externalName = Text(r, external, "an external name");
    if (!r.Ok()) return false;
    // The id indexes tables sized by the highest: it must be small and not negative.
    if (id > uint32_t(EXTENSION_MAX_ID))
        return r.Fail("the function %s has the id %d, outside 0 to %d", f->name.c_str(), int32_t(id), EXTENSION_MAX_ID);
    // The unsigned comparison above also refuses negative ids, as -1 reads as 4294967295; what
    // arrives here is 0 to 65535 and keeps its value in the cast.
    f->id = int32_t(id);
    f->kind = int32_t(kind);
    f->returnKind = int32_t(ret);
    f->argCount = int32_t(std::min<uint32_t>(argc, 0x7FFFFFFF));
    for (uint32_t i = 0; i < argc; ++i) {
        // Each kind is read even past the sixteenth, but only the first EXTENSION_MAX_ARGS are
        // stored. With 2 arguments, slots 2 to 15 keep their default kind of 2.
        const int32_t k = r.S32();
        if (i < uint32_t(EXTENSION_MAX_ARGS)) f->argKinds[i] = k;
    }
    return r.Ok();
}

bool ReadFile(PackageReader& chunk, uint32_t at, ExtensionFile* file) {
    PackageReader r = chunk.Rest(at);
    // The finalisation name comes before the initialisation name in the record, the reverse of the
    // order in which they are used.
    const uint32_t name = r.U32(), final = r.U32(), init = r.U32(), kind = r.U32(), count = r.U32();
    if (!r.Count(count, 4, "function offsets") || !Charge(r, 20 + uint64_t(count) * 4, "file records")) return false;
    file->fileName = Text(r, name, "a file name");
    file->finalName = Text(r, final, "a finalisation name");
    file->initName = Text(r, init, "an initialisation name");
    file->kind = int32_t(kind);
    std::vector<uint32_t> offsets(count);
    for (uint32_t i = 0; i < count; ++i) offsets[i] = r.U32();
    // One test covers the three texts and all the offsets, because they were read through the same
    // reader.
    if (!r.Ok()) return false;
    // Sized once to the full list, so an entry whose offset is 0 stays default-constructed and the
    // others keep their positions.
    file->functions.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        if (offsets[i] && !ReadFunction(chunk, offsets[i], &file->functions[i])) return false;
    return true;
}

bool ReadPackage(PackageReader& chunk, uint32_t at, ExtensionPackage* p) {
    PackageReader r = chunk.Entry(at, 20);
    if (!Charge(r, 20, "package records")) return false;
    const uint32_t origin = r.U32(), name = r.U32(), cls = r.U32(), files = r.U32(), options = r.U32();
    // Without an origin offset the placeholder that Extension_Load put there stays.
    if (origin) p->origin = Text(r, origin, "an origin text");
    p->name = Text(r, name, "a package name");
    p->className = Text(r, cls, "a class name");
    if (!r.Ok()) return false;
    std::vector<uint32_t> offsets;
    if (!ReadList(chunk, files, "file offsets", &offsets)) return false;
    p->files.resize(offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i)
        if (offsets[i] && !ReadFile(chunk, offsets[i], &p->files[i])) return false;
    if (!ReadList(chunk, options, "option offsets", &offsets)) return false;
    p->options.resize(offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i) {
        // An absent option still occupies its slot as an empty record, so it counts in
        // Extension_GetOptionCount.
        if (!offsets[i]) continue;
        PackageReader o = chunk.Entry(offsets[i], 12);
        if (!Charge(o, 12, "option records")) return false;
        const uint32_t oname = o.U32(), value = o.U32(), kind = o.U32();
        p->options[i].name = Text(o, oname, "an option name");
        p->options[i].value = Text(o, value, "an option value");
        p->options[i].kind = int32_t(kind);
        if (!o.Ok()) return false;
    }
    return true;
}

// Self and other of an initialisation or finalisation script: kept as a collector root while it runs.
CInstance* s_CallInstance = nullptr;

// Makes a fresh instance for each call. The collector is given the address of s_CallInstance, not
// the instance, so registering once covers every later one; setting the pointer back to null ends
// the protection.
CInstance* NewCallInstance() {
    static bool rooted = false;
    if (!rooted) {
        GC_AddEngineRoot(reinterpret_cast<CScriptObject**>(&s_CallInstance));
        rooted = true;
    }
    s_CallInstance = new CInstance(0, -1, false, 0, 0);
    return s_CallInstance;
}

bool CallById(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* args, RValue* result) {
    // The tables end at s_HighestId, so this test keeps every index below in bounds. An id outside
    // the range, or one with no call kind, returns false and leaves the result untouched.
    if (id < 0 || id > s_HighestId) return false;
    switch (s_CallKind[size_t(id)]) {
        case 2: ExtensionObject_CallFunction(self, other, id, argc, args, result); return true;
        case 0: External_Call(self, other, s_ExternalIndex[size_t(id)], argc, args, result); return true;
        default: return false;
    }
}

// The initialisation or finalisation walk; `final` picks the names and the message.
bool Walk(bool final) {
    for (size_t pi = 0; pi < s_Packages.size(); ++pi) {
        // The conditions are evaluated again on each turn, because a called script or function may
        // have changed the package list; the walk then stops instead of indexing a package that is
        // gone.
        for (size_t fi = 0; s_Packages.size() > pi && s_Packages[pi] && fi < s_Packages[pi]->files.size(); ++fi) {
            const ExtensionPackage* package = s_Packages[pi].get();
            // A copy, not a reference: the name is then independent of the package while the call
            // runs.
            const std::string name = final ? package->files[fi].finalName : package->files[fi].initName;
            if (name.empty()) continue;
            // The walk runs before the first room and after the last: what it calls must neither
            // report the event that happened to run last nor leave its own context behind.
            EventContextScope context;
            context.EnterPlace(ERROR_EVENT_EXTENSION, final ? 1 : 0);
            // A script takes precedence over an extension function: for the name "start" the walk
            // first tries "vsl_Script_start".
            const int32_t script = Script_Find(("vsl_Script_" + name).c_str());
            if (script >= 0) {
                CInstance* instance = NewCallInstance();
                RValue result{};
                result.kind = KIND_UNDEFINED;
                const bool ok = Script_Perform(script, instance, instance, 0, &result, nullptr);
                // Released before the outcome is tested, so both the failing and the normal path
                // have dropped the result and, on the next line, the root.
                RValue_Free(&result);
                s_CallInstance = nullptr;
                if (!ok) {
                    SharedString* text = Error_LastText();
                    Error_Report("%s", text && text->text ? text->text : "");
                    return false;
                }
                continue;
            }
            // Searches all files of this package, not just the one that names the function; the id
            // < 0 test keeps the first match.
            int32_t id = -1;
            for (const ExtensionFile& file : package->files)
                for (const ExtensionFunction& f : file.functions)
                    if (id < 0 && f.name == name) id = f.id;
            if (id < 0) {
                Error_Report(final ? "Could not locate finalization function %s" : "Could not locate initialization function %s",
                             name.c_str());
                // Ends the whole walk: the files and packages after this one are not run.
                return false;
            }
            RValue result{};
            result.kind = KIND_UNDEFINED;
            // Finalisation functions get an instance as both self and other, initialisation
            // functions get null for both.
            CInstance* instance = final ? NewCallInstance() : nullptr;
            CallById(id, instance, instance, 0, nullptr, &result);
            RValue_Free(&result);
            s_CallInstance = nullptr;
        }
    }
    return true;
}

}  // namespace

// The id tables are reset together with the packages, since s_ById points into their function
// lists. One empty entry remains, so id 0 still answers as unbound.
void Extension_Free() {
    s_Packages.clear();
    Function_NamesChanged();
    s_CallKind.assign(1, -1);
    s_ExternalIndex.assign(1, -1);
    s_ById.assign(1, nullptr);
    s_HighestId = 0;
}

bool Extension_Load(const uint8_t* chunk, uint32_t size, const uint8_t* base, uint32_t packageSize) {
    // Emptying first means that every failed return below leaves no packages behind, neither old
    // nor half-read ones.
    Extension_Free();
    const PackageSpan span{const_cast<uint8_t*>(base), packageSize};
    PackageReader r = PackageReader::Chunk(span, "EXTN", chunk, size);
    const uint32_t n = r.U32();
    if (!r.Count(n, 4, "package offsets")) return false;
    // What is left after the count and the package offsets: a chunk of 1000 bytes with 3 packages
    // leaves 1000 - 16 = 984. The min stops the subtraction from going below zero.
    s_Budget.records = size - std::min<uint64_t>(size, 4 + uint64_t(n) * 4);
    // Twice the package plus 64 KB: a package of 1048576 bytes allows 2162688 bytes of text.
    s_Budget.texts = 2 * uint64_t(packageSize) + 65536;
    std::vector<uint32_t> offsets(n);
    for (uint32_t i = 0; i < n; ++i) offsets[i] = r.U32();
    if (!r.Ok()) return false;
    s_Packages.clear();
    // Slots start null and stay so for a zero offset, so a package's index is its position in the
    // chunk. Code that goes through the list has to test for null.
    s_Packages.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        if (!offsets[i]) continue;
        s_Packages[i] = std::make_unique<ExtensionPackage>();
        ExtensionPackage* p = s_Packages[i].get();
        char temp[32];
        // Set before the record is read, because ReadPackage overwrites it only when the record
        // names an origin.
        std::snprintf(temp, sizeof temp, "temp%u", Random_Int(999));
        p->origin = temp;
        const bool read = ReadPackage(r, offsets[i], p);
        // The package's function names can be looked up from here on (a failed read drops them again).
        Function_NamesChanged();
        if (!read) {
            Extension_Free();
            return false;
        }
    }
    // Must wait until all packages are read: the highest id has to be known, and the function
    // lists must no longer move once s_ById points into them.
    Extension_Prepare();
    return true;
}

void Extension_Prepare() {
    // Starting at 0 gives the tables at least one entry. Functions of VSL files count towards the
    // highest id too, though the second pass leaves their slots at -1.
    int32_t highest = 0;
    for (const auto& p : s_Packages) {
        if (!p || IsMakersOwn(p.get())) continue;
        for (const ExtensionFile& file : p->files)
            for (const ExtensionFunction& f : file.functions) highest = std::max(highest, f.id);
    }
    s_HighestId = highest;
    s_CallKind.assign(size_t(highest) + 1, -1);
    s_ExternalIndex.assign(size_t(highest) + 1, -1);
    s_ById.assign(size_t(highest) + 1, nullptr);
    for (const auto& owned : s_Packages) {
        ExtensionPackage* p = owned.get();
        if (!p || IsMakersOwn(p)) continue;
        for (ExtensionFile& file : p->files) {
            if (IsVslFile(file.fileName)) continue;
            for (ExtensionFunction& f : file.functions) {
                f.owner = p;
                // Points into the file's vector, so it holds only while the package list is
                // unchanged. When two functions share an id, the later one takes the slot.
                s_ById[size_t(f.id)] = &f;
                bool strings[EXTENSION_MAX_ARGS];
                // Argument kind 1 marks a string; unused slots hold the default 2 and so come out
                // false.
                for (int32_t i = 0; i < EXTENSION_MAX_ARGS; ++i) strings[i] = f.argKinds[i] == 1;
                s_ExternalIndex[size_t(f.id)] = External_Define(file.fileName.c_str(), f.externalName.c_str(), f.kind == 12 ? 0 : 1,
                                                                f.argCount, strings, f.returnKind == 1 ? 1 : 0);
                // Kind 2 sends CallById to the extension object; the index from External_Define is
                // still kept for Extension_ExternalIndex.
                s_CallKind[size_t(f.id)] = 2;
            }
        }
    }
}

int32_t Extension_PackageCount() { return int32_t(s_Packages.size()); }
const ExtensionPackage* Extension_GetPackage(int32_t index) {
    // Null has two causes: an index outside the list, or a slot whose offset in the chunk was 0.
    return index >= 0 && size_t(index) < s_Packages.size() ? s_Packages[size_t(index)].get() : nullptr;
}
int32_t Extension_HighestId() { return s_HighestId; }
int32_t Extension_CallKind(int32_t id) { return id >= 0 && id <= s_HighestId ? s_CallKind[size_t(id)] : -1; }
int32_t Extension_ExternalIndex(int32_t id) { return id >= 0 && id <= s_HighestId ? s_ExternalIndex[size_t(id)] : -1; }
const ExtensionFunction* Extension_GetFunction(int32_t id) { return id >= 0 && id <= s_HighestId ? s_ById[size_t(id)] : nullptr; }

bool Extension_CallFunction(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result) {
    return CallById(id, self, other, argc, args, result);
}

void Extension_Call(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* args, RValue* result) {
    // The id moves from first to third place here, and the success flag is dropped, so a caller of
    // this form cannot tell an unbound id from a completed call.
    Extension_CallFunction(self, other, id, argc, args, result);
}

bool Extension_Initialize() { return Walk(false); }
bool Extension_RunFinalFunctions() { return Walk(true); }

// Returns the first match in package, file and function order. It also searches packages and VSL
// files that have no binding, so a found id can still have the call kind -1.
int32_t Extension_FindFunction(const char* name) {
    if (!name) return -1;
    for (const auto& p : s_Packages) {
        if (!p) continue;
        for (const ExtensionFile& file : p->files)
            for (const ExtensionFunction& f : file.functions)
                if (f.name == name) return f.id;
    }
    return -1;
}

int32_t Extension_Find(const char* name) {
    if (!name) return -1;
    for (size_t i = 0; i < s_Packages.size(); ++i)
        if (s_Packages[i] && s_Packages[i]->name == name) return int32_t(i);
    return -1;
}

int32_t Extension_GetOptionCount(int32_t index) {
    const ExtensionPackage* p = Extension_GetPackage(index);
    // -1 means no such package, 0 a package without options.
    return p ? int32_t(p->options.size()) : -1;
}

namespace {

void OptionValue(const ExtensionOption& o, RValue* out) {
    // Four base64 characters carry three bytes, and the extra 4 leave room for rounding and a
    // terminator: 8 characters give 8 * 3 / 4 + 4 = 10 bytes.
    const size_t bytes = o.value.size() * 3 / 4 + 4;
    std::vector<uint8_t> decoded(bytes, 0);
    Base64_Decode(o.value.c_str(), int32_t(std::min<size_t>(bytes, 0x7FFFFFFF)), decoded.data(), true);
    // The zero-filled buffer normally ends the text by itself; this makes sure of it even if the
    // decoder wrote up to the last byte.
    decoded.back() = 0;
    const char* text = reinterpret_cast<const char*>(decoded.data());
    switch (o.kind) {
        case 2: RValue_SetString(out, text); break;
        case 1: RValue_SetReal(out, double(std::strtof(text, nullptr))); break;  // beyond a float: ±inf
        // Only the exact spelling "True" gives true; "true" or "1" gives false.
        case 0: RValue_SetBool(out, std::strcmp(text, "True") == 0); break;
        default: RValue_SetUndefined(out); break;
    }
}

}  // namespace

void Extension_GetOptionValue(int32_t index, const char* option, RValue* out) {
    // The old value is released first, so out must already be initialised, and option must not
    // point at text that out owns, as it is compared afterwards.
    RValue_Free(out);
    RValue_SetUndefined(out);
    const ExtensionPackage* p = Extension_GetPackage(index);
    if (!p || !option) return;
    // The first option of that name wins; with no match, out stays undefined.
    for (const ExtensionOption& o : p->options)
        if (o.name == option) return OptionValue(o, out);
}

void Extension_GetOptions(int32_t index, RValue* out) {
    RValue_Free(out);
    RValue_SetUndefined(out);
    const ExtensionPackage* p = Extension_GetPackage(index);
    if (!p) return;
    // Created only for an existing package, so a package without options gives an empty struct and
    // a missing one gives undefined.
    RValue_NewStruct(out);
    for (const ExtensionOption& o : p->options) {
        RValue v{};
        v.kind = KIND_UNDEFINED;
        OptionValue(o, &v);
        if (out->pObj) out->pObj->AddMemberValue(o.name.c_str(), &v, 7);
        // Released on every turn, so no option's value carries over into the next.
        RValue_Free(&v);
    }
}

void Extension_GetOptionNames(int32_t index, RValue* out) {
    RValue_Free(out);
    RValue_SetUndefined(out);
    const ExtensionPackage* p = Extension_GetPackage(index);
    if (!p) return;
    CScriptArray* array = ScriptArray_NewWithLength(int32_t(p->options.size()));
    RValue* items = ScriptArray_Elements(array);
    // Element i is the name of option i, with an empty string for an absent record; the array is
    // filled completely before out takes it over.
    for (size_t i = 0; i < p->options.size(); ++i) RValue_SetString(&items[i], p->options[i].name.c_str());
    RValue_SetArrayAdopt(out, array);
}
