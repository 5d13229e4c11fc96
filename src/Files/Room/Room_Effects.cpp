// Layer effects: descriptions, FX objects, the effects manager and its temporary-surface pool. The
// filter host's passes are in Room_EffectPass.cpp.
#include "Files/Room/Room_Effects.h"

#include <json-c/json.h>

#include <cstring>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Json.h"
#include "Files/Variable/Variable_Access.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptSemantics.h"

// Turns effect descriptions into live FX objects on room layers and runs them each step. A
// description comes from a package chunk, a global info string or the bare effect name, and is
// held by name in the manager's map. CreateFx pairs it with a host, either a shader-backed
// FilterHost or a script-built object, and writes the default parameter values into the host's
// members, where later reads and writes also go. FX objects keep plain pointers to descriptions,
// so stored ones live as long as the manager. Script methods can change layers, so loops hold
// layer ids and look each layer up again. The manager's frame counter keeps an FX object from
// stepping twice in a frame and ages the pooled temporary surfaces.
EffectsManager g_EffectsManager;

namespace {

constexpr uint32_t kMemberAttributes = RVALUE_ATTR_ENUMERABLE | RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE;
// Host member holding 0 or 1. CreateFx sets it to 0 on each new FX object, and CreateLayerFx then
// writes the layer's own choice over it.
constexpr const char* kSingleLayer = "vtAffectsSingleLayerOnly";

// The result is a new MM_Alloc block that the caller frees with MM_Free, or null when the
// allocation fails. Copying lb + 1 bytes of the second text brings its terminator along.
char* Concat(const char* a, const char* b) {
    const size_t la = std::strlen(a), lb = std::strlen(b);
    auto* text = static_cast<char*>(MM_Alloc(la + lb + 1));
    if (!text) return nullptr;
    std::memcpy(text, a, la);
    std::memcpy(text + la, b, lb + 1);
    return text;
}

bool StartsWith(const char* text, const char* prefix) {
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A set member of a struct, or null.
RValue* SetMember(CScriptObject* object, const char* name) {
    // The returned cell belongs to the object, so callers copy what they keep. An unset cell
    // counts as absent, which lets callers treat a missing name and an unset value alike.
    if (!object || !object->HasMember(name)) return nullptr;
    RValue* cell = object->GetMemberByName(name);
    return cell && cell->Kind() != KIND_UNSET ? cell : nullptr;
}

// The text is borrowed from the value and must be duplicated before the value is freed.
const char* TextOf(const RValue* v) { return v && v->Kind() == KIND_STRING ? RValue_GetText(v) : nullptr; }

bool EffectsIsNumber(const RValue* v) {
    switch (v ? v->Kind() : KIND_UNSET) {
    case KIND_REAL:
    case KIND_INT32:
    case KIND_INT64:
    case KIND_BOOL:
        return true;
    default:
        return false;
    }
}

// Package JSON may hold anything where a number is expected: what is not a number reads as 0
// rather than raising while a package loads.
double EffectsNumberOf(const RValue* v) { return EffectsIsNumber(v) ? RValue_ToReal(v) : 0.0; }
// Clamps instead of casting directly, since converting an out-of-range double to an integer is
// undefined in C++. 3e9 gives INT32_MAX and 2.9 gives 2. The range test is written negated so that
// NaN fails it too; NaN > 0 is false, so it ends as INT32_MIN.
int32_t IntOf(const RValue* v) {
    const double d = EffectsNumberOf(v);
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return d > 0 ? INT32_MAX : INT32_MIN;
    return int32_t(d);
}

CScriptArray* ArrayOf(const RValue* v) {
    return v && v->Kind() == KIND_ARRAY ? reinterpret_cast<CScriptArray*>(v->pObj) : nullptr;
}

// Bytes per value in a parameter store. Width 0 marks a kind that holds no values, and NewStore
// answers it with null.
size_t ValueWidth(int32_t kind) {
    switch (kind) {
    case EFFECT_PARAM_FLOAT: return sizeof(float);
    case EFFECT_PARAM_INT: return sizeof(int32_t);
    case EFFECT_PARAM_BOOL: return 1;
    case EFFECT_PARAM_SAMPLER: return sizeof(char*);
    default: return 0;
    }
}

// Zero filling matters: items the package leaves out then read as 0, false or a null sampler name,
// and ConvertValue turns a null name into sprite index -1.
void* NewStore(int32_t kind, int32_t count) {
    const size_t width = ValueWidth(kind);
    if (width == 0 || count <= 0) return nullptr;
    void* store = MM_Alloc(width * size_t(count));
    if (store) std::memset(store, 0, width * size_t(count));
    return store;
}

// Kind and count must be those the store was made with. A sampler store owns each of its strings,
// so they go before the block that points to them.
void FreeStore(void* store, int32_t kind, int32_t count) {
    if (!store) return;
    if (kind == EFFECT_PARAM_SAMPLER)
        for (int32_t i = 0; i < count; ++i) MM_Free(static_cast<char**>(store)[i]);
    MM_Free(store);
}

// One item converted by the parameter kind; `numbersOnly` leaves bool and sampler items zero.
void StoreItem(void* store, int32_t kind, int32_t i, const RValue* v, bool numbersOnly) {
    switch (kind) {
    case EFFECT_PARAM_FLOAT: static_cast<float*>(store)[i] = float(EffectsNumberOf(v)); break;
    case EFFECT_PARAM_INT: static_cast<int32_t*>(store)[i] = IntOf(v); break;
    case EFFECT_PARAM_BOOL:
        // Anything above 0.5 is true: 1 gives 1, while 0.5 gives 0.
        if (!numbersOnly) static_cast<uint8_t*>(store)[i] = EffectsNumberOf(v) > 0.5 ? 1 : 0;
        break;
    case EFFECT_PARAM_SAMPLER:
        if (!numbersOnly) {
            const char* text = TextOf(v);
            // An item that is not a string becomes an owned empty string, which keeps it apart
            // from the null of an item never given.
            static_cast<char**>(store)[i] = String_Duplicate(text ? text : "");
        }
        break;
    default: break;
    }
}

// The defaults, min or max store of a parameter: an array under either key, or a single value
// when the parameter is one plain component.
void* ReadStore(CScriptObject* entry, const EffectParameter& p, const char* first, const char* second,
                bool numbersOnly) {
    // An array wins over a single value, whichever key holds it. For defaults, the order is an
    // array under "defaults", an array under "default", then a single value under "default" and
    // last one under "defaults".
    RValue* a = SetMember(entry, first);
    CScriptArray* array = ArrayOf(a);
    if (!array) {
        a = SetMember(entry, second);
        array = ArrayOf(a);
    }
    if (array) {
        void* store = NewStore(p.kind, p.count);
        if (!store) return nullptr;
        // Takes the shorter of the two lengths. With a count of 4 and an array of 3, the fourth
        // value stays zero; with an array of 6, the last two are ignored.
        const int32_t n = array->length < p.count ? array->length : p.count;
        for (int32_t i = 0; i < n; ++i) StoreItem(store, p.kind, i, &array->elements[i], numbersOnly);
        return store;
    }
    // A lone value is accepted only where the count is 1, so the store made below has the size
    // that FreeStore later assumes. A parameter of several components given one number gets no
    // store, and its host member is then not set from defaults.
    if (p.elements != 1 || p.arraySize != 0) return nullptr;
    RValue* single = SetMember(entry, second);
    if (!single) single = SetMember(entry, first);
    if (!single) return nullptr;
    void* store = NewStore(p.kind, 1);
    if (store) StoreItem(store, p.kind, 0, single, numbersOnly);
    return store;
}

// Matching is exact and case-sensitive. A missing or unknown type gives EFFECT_PARAM_OTHER, whose
// width is 0, so such a parameter is kept but has no stores.
int32_t ParamKindOf(const char* type) {
    if (!type) return EFFECT_PARAM_OTHER;
    if (!std::strcmp(type, "float")) return EFFECT_PARAM_FLOAT;
    if (!std::strcmp(type, "int")) return EFFECT_PARAM_INT;
    if (!std::strcmp(type, "bool")) return EFFECT_PARAM_BOOL;
    if (!std::strcmp(type, "sampler")) return EFFECT_PARAM_SAMPLER;
    return EFFECT_PARAM_OTHER;
}

// Stores are freed while kind and count still hold the values they were made with; the reset then
// leaves no stale pointer behind.
void FreeParameter(EffectParameter& p) {
    MM_Free(p.name);
    MM_Free(p.displayName);
    FreeStore(p.defaults, p.kind, p.count);
    FreeStore(p.min, p.kind, p.count);
    FreeStore(p.max, p.kind, p.count);
    p = EffectParameter{};
}

// False for an entry that is not a well-formed parameter.
bool ReadParameter(const RValue* value, EffectParameter* p) {
    if (!value || value->Kind() != KIND_OBJECT || !value->pObj) return false;
    CScriptObject* entry = value->pObj;
    if (ScriptObject_Kind(entry) == OBJECT_KIND_ARRAY) return false;
    const int32_t elements = SetMember(entry, "elements") ? IntOf(SetMember(entry, "elements")) : 0;
    const int32_t arraySize = SetMember(entry, "arraysize") ? IntOf(SetMember(entry, "arraysize")) : 0;
    // The value count comes from the package: a negative or huge product would size the stores wrongly.
    if (elements < 0 || arraySize < 0) return false;
    // Multiplied in 64 bits so that the limit test sees the true product: 65536 times 65536 would
    // wrap to 0 in 32 bits and pass. An array size of 0 means a plain parameter and counts as 1,
    // so 4 elements give 4 values, and 4 elements with array size 3 give 12.
    const int64_t count = int64_t(elements) * int64_t(arraySize == 0 ? 1 : arraySize);
    if (count > EFFECT_PARAM_MAX_VALUES) return false;
    p->elements = elements;
    p->arraySize = arraySize;
    p->count = int32_t(count);
    p->name = String_Duplicate(TextOf(SetMember(entry, "name")));
    p->displayName = String_Duplicate(TextOf(SetMember(entry, "displayname")));
    // ReadStore sizes its blocks by kind and count, so both must be set before the three calls
    // that follow.
    p->kind = ParamKindOf(TextOf(SetMember(entry, "type")));
    p->defaults = ReadStore(entry, *p, "defaults", "default", false);
    // These bounds have one spelling, so the same key is passed twice. The numbers-only flag keeps
    // bool and sampler stores at zero, so no strings are duplicated for them.
    p->min = ReadStore(entry, *p, "min", "min", true);
    p->max = ReadStore(entry, *p, "max", "max", true);
    if (p->kind == EFFECT_PARAM_SAMPLER)
        if (const char* options = TextOf(SetMember(entry, "options"))) {
            // Walks words split by '|', comparing whole words only: "repeat|filter" sets both
            // flags, while "repeated" has length 8 and sets none. An empty word has length 0 but
            // its separator is still stepped over, so the loop moves on each pass.
            for (const char* word = options; *word;) {
                const char* end = std::strchr(word, '|');
                const size_t n = end ? size_t(end - word) : std::strlen(word);
                if (n == 6 && !std::strncmp(word, "repeat", 6)) p->repeat = 1;
                if (n == 6 && !std::strncmp(word, "filter", 6)) p->filter = 1;
                word += n;
                if (*word == '|') ++word;
            }
        }
    return true;
}

// Expects a fresh description, since the pointers are assigned without freeing earlier ones. The
// texts are duplicated, so nothing in the result points back into `info`.
void FillDescription(EffectDescription* d, CScriptObject* info) {
    const char* name = TextOf(SetMember(info, "name"));
    const char* type = TextOf(SetMember(info, "type"));
    d->displayName = String_Duplicate(TextOf(SetMember(info, "displayname")));
    // A description without a name or a type text describes nothing that can be made: kind 0.
    if (name) {
        d->name = String_Duplicate(name);
        if (type && !std::strcmp(type, "filter")) {
            d->kind = EFFECT_KIND_FILTER;
            // A filter is made from a shader named after it: "tint" needs the shader
            // "tint_shader". An effect's implementation is instead the script of the same name.
            d->implementation = Concat(name, "_shader");
        } else if (type && !std::strcmp(type, "effect")) {
            d->kind = EFFECT_KIND_EFFECT;
            d->implementation = String_Duplicate(name);
        } else {
            // The type is missing or unknown here, so kind stays 0 and CreateFx makes nothing from
            // it, even though an implementation name is set.
            d->implementation = Concat(name, "_shader");
        }
    }
    CScriptArray* list = ArrayOf(SetMember(info, "parameters"));
    if (!list || list->length <= 0) return;
    const int32_t n = list->length;
    // Raw memory with room for the whole list, so entries are built by placement new. Accepted
    // ones are packed at the front, and parameterCount covers just those, which is what
    // EffectDescription_Free relies on.
    d->parameters = static_cast<EffectParameter*>(MM_Alloc(sizeof(EffectParameter) * size_t(n)));
    if (!d->parameters) return;
    int32_t kept = 0;
    for (int32_t i = 0; i < n && i < list->length; ++i) {
        EffectParameter p;
        if (!ReadParameter(&list->elements[i], &p)) {
            FreeParameter(p);
            ConsoleChannel.Printf("Malformed parameter in filter/effect %s\n", d->name ? d->name : "");
            continue;
        }
        // The copy takes over the strings and stores of `p`, so the local must not be freed after
        // this.
        new (&d->parameters[kept++]) EffectParameter(p);
    }
    d->parameterCount = kept;
}

// Calls a method member of an object, the object its self; a member holding no method does nothing.
void CallMember(CScriptObject* object, const char* name, int32_t argc, RValue* args) {
    JS_CallMethodMember(object, SetMember(object, name), reinterpret_cast<CInstance*>(object), argc, args);
}

// "@@Dispose@@" of a constructed effect: its "cleanup" method.
void F_EffectDispose(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
    CallMember(reinterpret_cast<CScriptObject*>(self), "cleanup", 0, nullptr);
}

// The self of effect constructors. It belongs to no object type: the object table is freed at game end
// before the collector frees the instance, which would otherwise leave a type's instance list then.
// It is a root of every collection through the manager's own slot, so that dropping it (a new game, or
// a game whose end skipped Shutdown and freed the global set) never touches a freed set.
CInstance* NewInternalInstance() {
    static bool rooted = false;
    // The slot's address is registered, not the instance in it, so one registration also covers
    // each instance put there after a Shutdown.
    if (!rooted) {
        GC_AddEngineRoot(reinterpret_cast<CScriptObject**>(g_EffectsManager.InternalInstanceSlot()));
        rooted = true;
    }
    return new CInstance(0, -1, false, 0, 0);
}

// Goes through the bool conversion, so the member ends as the integer 0 or 1: a value of 7 is
// stored as 1.
void SetHostInt(CFxObject* fx, const char* name, int32_t value) {
    const uint8_t b = value != 0;
    FilterHost_SetParameterValue(fx, name, EFFECT_PARAM_BOOL, 1, &b);
}

}  // namespace

// ---- Descriptions ----

bool EffectDescription_ParseJson(EffectDescription* d, const char* text) {
    // Nothing to read counts as success and leaves the description as it was; false is kept for
    // text that does not parse.
    if (!d || !text) return true;
    json_object* tree = json_tokener_parse(text);
    if (!tree) return false;
    RValue value{{0}, 0, KIND_UNDEFINED};
    JSON_ToRValue(&value, tree);
    json_object_put(tree);
    // Valid JSON that is not an object, such as a list or a number, is accepted but fills nothing
    // in.
    if (value.Kind() == KIND_OBJECT && value.pObj && ScriptObject_Kind(value.pObj) != OBJECT_KIND_ARRAY) {
        // Keeps the converted tree alive while FillDescription reads it. The value can be freed
        // afterwards because the description holds its own copies.
        GCRootScope root(value.pObj);
        FillDescription(d, value.pObj);
    }
    RValue_Free(&value);
    return true;
}

// The caller owns the result and releases it with EffectDescription_Free, unless it passes it on
// to StoreDescription.
EffectDescription* EffectDescription_FromJson(const char* text) {
    auto* d = new EffectDescription();
    if (!EffectDescription_ParseJson(d, text)) Error_Report("JSON parse error");
    return d;
}

void EffectDescription_Free(EffectDescription* d) {
    if (!d) return;
    MM_Free(d->name);
    MM_Free(d->displayName);
    MM_Free(d->implementation);
    for (int32_t i = 0; i < d->parameterCount; ++i) FreeParameter(d->parameters[i]);
    MM_Free(d->parameters);
    delete d;
}

// ---- FX objects ----

CFxObject::CFxObject(CScriptObject* h, EffectDescription* d) : CScriptObject(0, KIND_UNSET), host(h), description(d) {
    // The host is a collected object that GCMark keeps alive. The description is only borrowed, so
    // nothing in this class frees it.
    Register(OBJECT_KIND_FXOBJECT);
    RValue self{{0}, 0, KIND_OBJECT};
    self.pObj = this;
    Object_InitStruct(&self);
    className = nullptr;
    // The collector must be told of a reference stored outside the member table, or it could miss
    // that this object now refers to the host.
    if (host) GC_WriteBarrier(this, host);
}

CFxObject::~CFxObject() = default;

// The host is a plain pointer that marking the members does not reach. Without this step it could
// be collected while a layer still uses the FX object. A false result from the base ends the work
// before the host is marked.
bool CFxObject::GCMark(uint32_t* reachable, int32_t capacity) {
    if (!CScriptObject::GCMark(reachable, capacity)) return false;
    if (host) {
        RValue v{{0}, 0, KIND_OBJECT};
        v.pObj = host;
        GC_MarkValue(&v);
    }
    return true;
}

void CFxObject::PrepareFree() {
    host = nullptr;
    CScriptObject::PrepareFree();
}

void CFxObject::Free(bool flag) {
    PrepareFree();
    FreeMembers(this, flag, nullptr);
    delete this;
}

// Clears the host directly instead of calling PrepareFree, and passes the deferred context on to
// FreeMembers, where Free passes null.
void CFxObject::FreeOnGCThread(bool flag, GCDeferredContext* context) {
    host = nullptr;
    FreeMembers(this, flag, context);
    delete this;
}

bool IsFxObjectValue(const RValue* value) { return FxObjectValue_Get(value) != nullptr; }

// The kind test is what makes the downcast valid. The result is borrowed: a caller that goes on to
// run script code roots it first, as Step does.
CFxObject* FxObjectValue_Get(const RValue* value) {
    if (!value || value->Kind() != KIND_OBJECT || !value->pObj) return nullptr;
    if (value->pObj->kind != OBJECT_KIND_FXOBJECT) return nullptr;
    return static_cast<CFxObject*>(value->pObj);
}

CScriptObject* FxObjectValue_GetHost(const RValue* value) {
    CFxObject* fx = FxObjectValue_Get(value);
    return fx ? fx->host : nullptr;
}

// Reads any set member of the host, whether or not the description lists it.
// FilterHost_GetParameter is the narrower form that refuses unlisted names.
RValue* FilterHost_GetMember(CFxObject* fx, const char* name) {
    return fx && fx->host && name ? SetMember(fx->host, name) : nullptr;
}

namespace {
// Gate for reading or setting a parameter by name: a name the description does not list gives
// null, and the caller then refuses it.
const EffectParameter* Described(const CFxObject* fx, const char* name) {
    if (!fx || !fx->description || !name) return nullptr;
    for (int32_t i = 0; i < fx->description->parameterCount; ++i) {
        const EffectParameter& p = fx->description->parameters[i];
        if (p.name && !std::strcmp(p.name, name)) return &p;
    }
    return nullptr;
}
bool HasParameters(const CFxObject* fx) {
    return fx && fx->host && fx->description && fx->description->parameterCount > 0;
}
}  // namespace

RValue* FilterHost_GetParameter(CFxObject* fx, const char* name) {
    if (!fx || !fx->host || !Described(fx, name)) return nullptr;
    return SetMember(fx->host, name);
}

// Builds a new struct holding the host's current values. Assigning to a member of it leaves the
// host unchanged until the struct is handed to FilterHost_SetParameters.
CScriptObject* FilterHost_GetParameters(CFxObject* fx) {
    if (!HasParameters(fx)) return nullptr;
    CScriptObject* result = JS_CreateObject();
    // Rooted before the prototype is made, because creating another object may start a collection.
    GCRootScope root(result);
    CScriptObject* proto = JS_CreateObject();
    result->prototype = proto;
    GC_WriteBarrier(result, proto);
    result->className = "EffectParameterObject";
    proto->className = "[[EffectParameterObject]]";
    proto->AddMemberObject("toString", JS_CreateBuiltinFunction(Struct_ToString, 0, false),
                           RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE);
    proto->getOwnProperty = JS_GetOwnPropertyDefault;
    // Parameters are read again by index: a getter cannot run here, but the description is the map's.
    for (int32_t i = 0; fx->description && i < fx->description->parameterCount; ++i) {
        const char* name = fx->description->parameters[i].name;
        // Read without making a cell: a parameter the host holds no value for is left out.
        const RValue* value = fx->host && name ? SetMember(fx->host, name) : nullptr;
        if (!value) continue;
        RValue copy{{0}, 0, KIND_UNDEFINED};
        RValue_Copy(&copy, value);
        result->AddMemberValue(name, &copy, kMemberAttributes);
        RValue_Free(&copy);
    }
    return result;
}

// Gives one entry per described parameter, with an empty text for a nameless one, so positions
// match the description. Without parameters `out` is left untouched; otherwise its old value is
// released first.
void FilterHost_GetParameterNames(CFxObject* fx, RValue* out) {
    if (!HasParameters(fx) || !out) return;
    RValue_Free(out);
    CScriptArray* array = RValue_NewArray(out);
    if (!array) return;
    for (int32_t i = 0; i < fx->description->parameterCount; ++i) {
        RValue name{{0}, 0, KIND_UNDEFINED};
        RValue_SetString(&name, fx->description->parameters[i].name ? fx->description->parameters[i].name : "");
        array->PushBack(&name);
        RValue_Free(&name);
    }
}

// Returns 1 when the value was written and 0 when it was refused, which includes a name the
// description does not list.
int32_t FilterHost_SetParameter(CFxObject* fx, const char* name, const RValue* value) {
    if (!fx || !fx->host || !value || !Described(fx, name)) return 0;
    fx->host->AddMemberValue(name, value, kMemberAttributes);
    return 1;
}

// Walks the description, not `values`: unknown members of `values` are ignored, and parameters it
// lacks keep their present value. The result is therefore 1 even when no name matched.
int32_t FilterHost_SetParameters(CFxObject* fx, CScriptObject* values) {
    if (!HasParameters(fx) || !values) return 0;
    GCRootScope root(values);
    for (int32_t i = 0; i < fx->description->parameterCount; ++i) {
        const char* name = fx->description->parameters[i].name;
        if (!name) continue;
        RValue* v = SetMember(values, name);
        if (v && fx->host) fx->host->AddMemberValue(name, v, kMemberAttributes);
    }
    return 1;
}

namespace {
// Bools reach the host as integer 0 or 1. Sampler texts are resolved to a sprite index at the
// moment of setting, so the host holds a number and not the name; a null text gives -1.
void ConvertValue(RValue* out, int32_t kind, const void* values, int32_t i) {
    switch (kind) {
    case EFFECT_PARAM_FLOAT: RValue_SetReal(out, double(static_cast<const float*>(values)[i])); break;
    case EFFECT_PARAM_INT: RValue_SetInt32(out, static_cast<const int32_t*>(values)[i]); break;
    case EFFECT_PARAM_BOOL: RValue_SetInt32(out, static_cast<const uint8_t*>(values)[i] ? 1 : 0); break;
    case EFFECT_PARAM_SAMPLER: {
        const char* text = static_cast<const char* const*>(values)[i];
        RValue_SetInt32(out, text ? Sprite_Find(text) : -1);
        break;
    }
    default: RValue_SetUndefined(out); break;
    }
}
}  // namespace

// Does not ask the description, which is how members such as kSingleLayer get written. One value
// is stored plain and two or more become an array. Null `values`, as for a parameter without a
// defaults store, leaves the host alone.
void FilterHost_SetParameterValue(CFxObject* fx, const char* name, int32_t kind, int32_t count, const void* values) {
    if (!fx || !fx->host || !name || !values) return;
    CScriptObject* host = fx->host;
    GCRootScope root(host);
    RValue v{{0}, 0, KIND_UNDEFINED};
    if (count >= 2) {
        CScriptArray* array = RValue_NewArray(&v);
        if (array && array->Resize(count))
            for (int32_t i = 0; i < count; ++i) ConvertValue(&array->elements[i], kind, values, i);
    } else if (count == 1) {
        ConvertValue(&v, kind, values, 0);
    }
    host->AddMemberValue(name, &v, kMemberAttributes);
    RValue_Free(&v);
}

void Effect_CallMethod(CScriptObject* host, const char* name, int32_t argc, RValue* args) {
    if (host && name) CallMember(host, name, argc, args);
}

// ---- The manager ----

EffectsManager::EffectsManager() : m_map(128) {}

EffectsManager::~EffectsManager() {
    // Deletes just the pool's records; freeing the surfaces they name is the work of Shutdown.
    for (int32_t i = 0; i < m_tempCount; ++i) delete m_temp[i];
    delete[] m_temp;
    // Entries are copied out first, so the walk over the map has ended before any key text is
    // freed.
    std::vector<Stored> all;
    for (const auto& entry : m_map) all.push_back(entry.value);
    for (Stored& s : all) {
        MM_Free(s.key);
        EffectDescription_Free(s.description);
    }
    for (EffectDescription* d : m_retired) EffectDescription_Free(d);
}

// Pure lookup. GetDescription is the call that makes a missing description.
EffectDescription* EffectsManager::FindDescription(const char* name) const {
    if (!name) return nullptr;
    const Stored* s = m_map.Find(name);
    return s ? s->description : nullptr;
}

// Takes ownership of the description once both arguments are non-null; the caller must not free it
// afterwards.
void EffectsManager::StoreDescription(const char* name, EffectDescription* description) {
    if (!name || !description) return;
    if (Stored* old = m_map.Find(name)) {
        // FX objects may still point at the replaced description: it is kept until the process ends.
        char* key = old->key;
        // `old` points into the map, so its key and description are taken out before Delete
        // removes the entry, and the key text is freed only after that.
        m_retired.push_back(old->description);
        m_map.Delete(name);
        MM_Free(key);
    }
    char* key = String_Duplicate(name);
    // The same key pointer is kept in the stored value so that it can be freed later.
    m_map.Insert(key, Stored{key, description});
}

// Reads one leading number that is not used, a count, and that many offsets. Each offset leads to
// an 8-byte record of two more offsets, for the name and the info text. A count below 1 is a valid
// empty chunk.
bool EffectsManager::LoadDescriptions(const uint8_t* data, uint32_t size, const PackageSpan& package) {
    PackageReader chunk = PackageReader::Chunk(package, "FEDS", data, size);
    chunk.U32();
    const int32_t count = chunk.S32();
    if (!chunk.Ok()) return false;
    if (count < 1) return true;
    if (!chunk.Count(uint64_t(count), 4, "description offsets")) return false;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t at = chunk.U32();
        PackageReader record = chunk.Entry(at, 8);
        const uint32_t nameAt = record.U32();
        const uint32_t infoAt = record.U32();
        const char* name = record.Text(nameAt, "an effect name");
        const char* info = record.Text(infoAt, "an effect's info text");
        if (!record.Ok()) return false;
        // A record without a name cannot be stored or asked for: it is skipped.
        if (!name) continue;
        auto* d = new EffectDescription();
        // A record without info text is stored blank. GetDescription then returns that blank one
        // and does not look for a global info string.
        if (info && !EffectDescription_ParseJson(d, info)) {
            // Not yet in the map, so it has to be freed here.
            EffectDescription_Free(d);
            return Code_LoadFailed("FEDS: the info text of effect \"%s\" does not read (JSON parse error)", name);
        }
        StoreDescription(name, d);
    }
    return chunk.Ok();
}

// Tries the map, then a global named after the effect ("_filter_x" asks for "_filter_x_info"),
// then builds a description from the name alone. The last two results are stored, so the next
// request finds them in the map. Null comes back only for a null name.
EffectDescription* EffectsManager::GetDescription(const char* name) {
    if (!name) return nullptr;
    if (EffectDescription* d = FindDescription(name)) return d;
    char* global = Concat(name, "_info");
    const int32_t id = global ? Variable_LookupName(global) : -1;
    RValue value{{0}, 0, KIND_UNSET};
    if (id >= 0 && Variable_GlobalRead(id, ARRAY_NO_INDEX, &value, false, false) && value.Kind() != KIND_UNSET) {
        MM_Free(global);
        const char* text = value.Kind() == KIND_STRING ? RValue_GetText(&value) : "";
        ConsoleChannel.Printf("Info string found for filter/effect \"%s\":\n%s\n", name, text);
        auto* d = new EffectDescription();
        // Stored before parsing, so the map already owns the description when a parse error is
        // reported.
        StoreDescription(name, d);
        const bool parsed = EffectDescription_ParseJson(d, text);
        // `text` may point into the value, so this waits until parsing is done.
        RValue_Free(&value);
        if (!parsed) Error_Report("JSON parse error");
        return d;
    }
    RValue_Free(&value);
    MM_Free(global);
    auto* d = new EffectDescription();
    d->name = String_Duplicate(name);
    d->displayName = String_Duplicate(name);
    // The prefix decides the kind: "_effect_snow" becomes a script effect run by "_effect_snow",
    // while "_filter_blur" becomes a filter using the shader "_filter_blur_shader". No parameters
    // are described, so CreateFx has no defaults to write.
    if (StartsWith(name, "effect_") || StartsWith(name, "_effect_")) {
        d->kind = EFFECT_KIND_EFFECT;
        d->implementation = String_Duplicate(name);
    } else {
        d->kind = EFFECT_KIND_FILTER;
        d->implementation = Concat(name, "_shader");
    }
    StoreDescription(name, d);
    return d;
}

// Returns null when the shader, the script or the constructor routine cannot be found, or when the
// constructor gives no object.
CFxObject* EffectsManager::CreateFx(const char* name) {
    if (!name) return nullptr;
    EffectDescription* d = GetDescription(name);
    if (!d || !d->implementation) return nullptr;
    CScriptObject* host = nullptr;
    // A script effect's host is the constructor's result: held until the new effect object is rooted.
    RValue made{{0}, 0, KIND_UNDEFINED};
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&made};
    if (d->kind == EFFECT_KIND_FILTER) {
        const int32_t index = Shader_Find(d->implementation);
        Shader* shader = index >= 0 ? Shader_Get(index) : nullptr;
        // The found shader must carry exactly the expected name, or the filter is not made.
        if (!shader || !shader->name || std::strcmp(shader->name, d->implementation) != 0) return nullptr;
        host = new FilterHost(shader, d);
    } else if (d->kind == EFFECT_KIND_EFFECT) {
        const int32_t script = Script_FindId(d->implementation);
        int32_t fn = -1;
        BuiltinFunction* entry = nullptr;
        BuiltinRoutine construct = nullptr;
        int32_t argc = 0;
        if (script < 0 || !Function_Lookup("@@NewVSLObject@@", &fn) || !Function_GetInfo(fn, &entry, &construct, &argc) ||
            !construct)
            return nullptr;
        // Constructors run on the internal instance; one made before the first room is replaced by Init.
        if (!m_internal) {
            m_internal = NewInternalInstance();
        }
        RValue arg{{0}, 0, KIND_UNDEFINED};
        // The script's id is the constructor routine's single argument.
        RValue_SetInt32(&arg, script);
        construct(&made, m_internal, nullptr, 1, &arg);
        if (made.Kind() != KIND_OBJECT || !made.pObj) return nullptr;
        host = made.pObj;
        GCRootScope root(host);
        // Ties disposal of the host to its "cleanup" method. Making the function object may start
        // a collection, hence the root just above.
        host->AddMemberObject("@@Dispose@@", JS_CreateBuiltinFunction(F_EffectDispose, 0, false), kMemberAttributes);
    } else {
        return nullptr;
    }
    GCRootScope rootHost(host);
    auto* fx = new CFxObject(host, d);
    GCRootScope rootFx(fx);
    for (int32_t i = 0; i < d->parameterCount; ++i) {
        const EffectParameter& p = d->parameters[i];
        // Parameters without a defaults store pass null here and so get no member on the host.
        FilterHost_SetParameterValue(fx, p.name, p.kind, p.count, p.defaults);
    }
    SetHostInt(fx, kSingleLayer, 0);
    // The roots end with this return, so the caller must root the object before running anything
    // that can allocate, as CreateLayerFx does.
    return fx;
}

void EffectsManager::Init() {
    if (m_initialised) return;
    m_internal = NewInternalInstance();
    // Raised before the effects are made, so an Init reached from one of their constructors
    // returns at once.
    m_initialised = true;
    CreateRoomEffects();
}

void EffectsManager::CreateRoomEffects() {
    for (int32_t r = 0; r < Room_Count(); ++r) {
        CRoom* room = Room_Get(r);
        if (!room) continue;
        // Layer ids are walked, not the list: an effect's constructor may change the layers.
        std::vector<int32_t> ids;
        for (CLayer* layer = room->layers.first; layer; layer = layer->next) ids.push_back(layer->id);
        for (int32_t id : ids) {
            // A layer removed by an earlier constructor is no longer found and is skipped.
            CLayer* layer = Layer_FindById(room, id);
            if (!layer) continue;
            if (!layer->effectInfo) {
                if (!StartsWith(layer->name, "effect_") && !StartsWith(layer->name, "filter_")) continue;
                char* described = Concat("_", layer->name);
                // Called for its storing, not its result: CreateLayerFx asks for the same
                // underscored name and finds it in the map.
                if (described) GetDescription(described);
                MM_Free(described);
                layer = Layer_FindById(room, id);
                if (!layer) continue;
            }
            CreateLayerFx(room, layer);
        }
    }
}

void EffectsManager::CreateLayerFx(CRoom* room, CLayer* layer) {
    // CreateFx can run script code that destroys the layer, so the id is kept and the pointer is
    // fetched again afterwards.
    const int32_t id = layer->id;
    if (LayerEffectInfo* info = layer->effectInfo) {
        CFxObject* fx = CreateFx(info->type);
        if (!fx) return;
        GCRootScope root(fx);
        layer = Layer_FindById(room, id);
        // The parameters are read through `info` below, so the layer must still exist and still
        // hold this same info.
        if (!layer || layer->effectInfo != info) return;
        RValue v{{0}, 0, KIND_OBJECT};
        v.pObj = fx;
        Layer_SetEffect(layer, &v);
        room->AddEffectLayer(id);
        // The layer's own values go over the defaults CreateFx wrote, so this has to come after
        // it.
        for (int32_t i = 0; i < info->paramCount; ++i) {
            const LayerEffectParam& p = info->params[i];
            FilterHost_SetParameterValue(fx, p.name, p.kind, p.count, p.values);
        }
        SetHostInt(fx, kSingleLayer, info->singleLayer ? 1 : 0);
        return;
    }
    if (!StartsWith(layer->name, "effect_") && !StartsWith(layer->name, "filter_")) return;
    // A layer that already has an effect keeps it on this name-based route.
    if (layer->effect.Kind() != KIND_UNDEFINED) return;
    // The layer "effect_snow" asks for "_effect_snow", which GetDescription treats as a script
    // effect if nothing else describes it.
    char* name = Concat("_", layer->name);
    CFxObject* fx = name ? CreateFx(name) : nullptr;
    MM_Free(name);
    if (!fx) return;
    GCRootScope root(fx);
    layer = Layer_FindById(room, id);
    if (!layer) return;
    RValue v{{0}, 0, KIND_OBJECT};
    v.pObj = fx;
    Layer_SetEffect(layer, &v);
    room->AddEffectLayer(id);
    SetHostInt(fx, kSingleLayer, 0);
}

// Ends a game's effects but keeps the descriptions in the map. Layers let go of their FX objects
// before the room's list of effect layers is cleared, since that list is how they are found.
void EffectsManager::Shutdown() {
    for (int32_t r = 0; r < Room_Count(); ++r) {
        CRoom* room = Room_Get(r);
        if (!room) continue;
        const RValue undefined{{0}, 0, KIND_UNDEFINED};
        for (int32_t i = 0; i < room->effectLayerCount; ++i)
            if (CLayer* layer = Layer_FindById(room, room->effectLayers[i])) Layer_SetEffect(layer, &undefined);
        room->ClearEffectLayers();
    }
    // Emptying the rooted slot lets the collector take the instance.
    m_internal = nullptr;
    for (int32_t i = 0; i < m_tempCount; ++i) {
        if (m_temp[i] && m_temp[i]->surface >= 0) GR_Surface_Free(m_temp[i]->surface, false);
        delete m_temp[i];
    }
    delete[] m_temp;
    m_temp = nullptr;
    m_tempCount = m_tempCapacity = 0;
    // Allows the next Init to run; the pool also starts again from capacity 0.
    m_initialised = false;
}

void EffectsManager::Step(CRoom* room) {
    if (!room) room = CurrentRoom;
    if (!room) return;
    // The ids are copied: a "step" method may add, remove or destroy effect layers of this room.
    const std::vector<int32_t> ids(room->effectLayers, room->effectLayers + room->effectLayerCount);
    // The "step" methods run in the step but in no object's event: their errors name the step and no
    // object, never the object whose event ran last.
    const EventContextScope context;
    context.EnterPlace(EVENT_STEP);
    for (int32_t id : ids) {
        CLayer* layer = Layer_FindById(room, id);
        if (!layer) continue;
        // A request made between steps takes effect here, so the active state does not change in
        // the middle of a frame.
        layer->effectActive = layer->effectRequested;
        if (!layer->visible || !layer->effectActive) continue;
        CFxObject* fx = FxObjectValue_Get(&layer->effect);
        // An FX object shared by several layers steps once per frame: the first layer records the
        // current frame number, and the next sees the same number and passes on.
        if (!fx || fx->lastSteppedFrame == m_frame) continue;
        // The "step" method may take the effect off its layer, which would leave the object
        // unreferenced while it is still in use here.
        GCRootScope root(fx);
        if (fx->host) CallMember(fx->host, "step", 0, nullptr);
        fx->lastSteppedFrame = m_frame;
    }
    // Surfaces are judged by the frame just run, before the counter moves on. With no room at all,
    // neither the sweep nor the count happens.
    SweepTempSurfaces();
    ++m_frame;
}

// Has no once-per-frame check, so an FX object on two layers gets the call twice. Visibility is
// tested only on request, and the active state is not looked at.
void EffectsManager::SendRoomEvent(const char* method, CRoom* room, bool visibleOnly) {
    if (!room) room = CurrentRoom;
    if (!room || !method) return;
    const std::vector<int32_t> ids(room->effectLayers, room->effectLayers + room->effectLayerCount);
    for (int32_t id : ids) {
        CLayer* layer = Layer_FindById(room, id);
        if (!layer || (visibleOnly && !layer->visible)) continue;
        CFxObject* fx = FxObjectValue_Get(&layer->effect);
        if (!fx || !fx->host) continue;
        GCRootScope root(fx);
        CallMember(fx->host, method, 0, nullptr);
    }
}

// Fills the gap with the last record, so order is not kept and a caller must look at index i
// again.
void EffectsManager::RemoveTempAt(int32_t i) {
    m_temp[i] = m_temp[--m_tempCount];
    m_temp[m_tempCount] = nullptr;
}

void EffectsManager::SweepTempSurfaces() {
    for (int32_t i = 0; i < m_tempCount;) {
        TempSurface* t = m_temp[i];
        if (!t) {
            RemoveTempAt(i);
            continue;
        }
        const bool exists = t->surface >= 0 && GR_Surface_Exists(t->surface);
        // A free surface survives while its release is at most one frame old. Released at frame
        // 10, it is kept by the sweeps of frames 10 and 11 and freed at 12. A record whose surface
        // is gone is dropped even when marked in use.
        if (exists && (t->inUse || m_frame - t->lastRelease <= 1)) {
            ++i;
            continue;
        }
        if (exists) GR_Surface_Free(t->surface, false);
        delete t;
        RemoveTempAt(i);
    }
}

int32_t EffectsManager::AcquireTempSurface(int32_t width, int32_t height) {
    for (int32_t i = 0; i < m_tempCount; ++i) {
        TempSurface* t = m_temp[i];
        // Only an exact size match is reused; a larger free surface is not.
        if (t && !t->inUse && t->width == width && t->height == height && t->surface >= 0 &&
            GR_Surface_Exists(t->surface)) {
            t->inUse = 1;
            return t->surface;
        }
    }
    // A size of zero or less yields -1, which still gets a record and is returned, so callers must
    // be ready for it. The next sweep drops that record.
    const int32_t id = width > 0 && height > 0 ? GR_Surface_Create(width, height, -1) : -1;
    if (m_tempCount == m_tempCapacity) {
        // Capacity grows 1, 2, 4, 8 and so on; unused slots start as null.
        const int32_t capacity = m_tempCapacity ? m_tempCapacity * 2 : 1;
        auto** grown = new TempSurface*[size_t(capacity)]();
        for (int32_t i = 0; i < m_tempCount; ++i) grown[i] = m_temp[i];
        delete[] m_temp;
        m_temp = grown;
        m_tempCapacity = capacity;
    }
    m_temp[m_tempCount++] = new TempSurface{width, height, id, -1, 1};
    return id;
}

// Only marks the surface free and notes the frame, so AcquireTempSurface can hand it out again
// until a sweep removes it. An id the pool does not know is ignored.
void EffectsManager::ReleaseTempSurface(int32_t surface) {
    for (int32_t i = 0; i < m_tempCount; ++i) {
        TempSurface* t = m_temp[i];
        if (!t || t->surface != surface) continue;
        if (t->inUse) {
            t->inUse = 0;
            t->lastRelease = m_frame;
        } else {
            ConsoleChannel.Printf("Warning: temporary effect surface %d released when not in use\n", surface);
        }
    }
}

void EffectsManager_Step(CRoom* room) { g_EffectsManager.Step(room); }
