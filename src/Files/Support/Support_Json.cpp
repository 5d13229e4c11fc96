// JSON conversion: script values and ds_maps to json-c trees and back, our text writer for those
// trees, and the json_* built-ins.
#include "Files/Support/Support_Json.h"

#include <json-c/json.h>

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_Hold.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/Mutex.h"
#include "Platform/RValue.h"
#include "Platform/RValue_Containers.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"

namespace {

// A container on the conversion path; leaving the scope takes it off the visited set again.
struct VisitScope {
    const void* container;
    int32_t index;
    explicit VisitScope(const void* c) : container(c), index(VisitedSet_Insert(c)) {}
    ~VisitScope() { VisitedSet_RemoveAt(index, container); }
    VisitScope(const VisitScope&) = delete;
    VisitScope& operator=(const VisitScope&) = delete;
};

// Nesting of the containers being converted. Each level costs native stack here, in the writer and
// in json-c's release of the tree, so deeper data stops the conversion: the level that would go too
// deep becomes null and the outermost caller reports the error once the partial tree is released.
int32_t s_depth = 0;
bool s_tooDeep = false;

struct DepthScope {
    bool allowed;
    DepthScope() : allowed(s_depth < JSON_NESTING_MAX) {
        if (allowed) ++s_depth;
        else s_tooDeep = true;
    }
    ~DepthScope() {
        if (allowed) --s_depth;
    }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
};

// A tree under construction: released if a toString run for a map key raises an error.
struct TreeGuard {
    json_object* tree;
    explicit TreeGuard(json_object* t) : tree(t) {}
    ~TreeGuard() { json_object_put(tree); }
    json_object* Release() {
        json_object* t = tree;
        tree = nullptr;
        return t;
    }
    TreeGuard(const TreeGuard&) = delete;
    TreeGuard& operator=(const TreeGuard&) = delete;
};

// Counted copies of values, released with the scope. Marks are kept (they name nested containers).
class ValueCopies {
public:
    explicit ValueCopies(int32_t count) : m_count(count > 0 ? count : 0) {
        m_items = static_cast<RValue*>(MM_AllocZero(sizeof(RValue) * (size_t)(m_count ? m_count : 1)));
        for (int32_t i = 0; i < m_count; ++i) m_items[i].kind = KIND_UNDEFINED;
    }
    ~ValueCopies() {
        for (int32_t i = 0; i < m_count; ++i) RValue_Free(&m_items[i]);
        MM_Free(m_items);
    }
    ValueCopies(const ValueCopies&) = delete;
    ValueCopies& operator=(const ValueCopies&) = delete;
    void Set(int32_t i, const RValue* value) {
        if (value) RValue_Copy(&m_items[i], value);
    }
    const RValue* At(int32_t i) const { return &m_items[i]; }

private:
    RValue* m_items = nullptr;
    int32_t m_count = 0;
};

// Adding a name already present drops the old member first, so the newest comes last.
void ObjectAdd(json_object* object, const char* name, json_object* value) {
    if (json_object_object_get_ex(object, name, nullptr)) json_object_object_del(object, name);
    json_object_object_add(object, name, value);
}

json_object* ListToArray(CDsList* target) {
    DepthScope depth;
    if (!depth.allowed) return nullptr;
    // A nested map's struct key runs its toString, which may clear or destroy this list: the list is
    // held (a destroyed one is freed after the walk), the walk goes over a counted copy of its values
    // taken before any of them is converted.
    Held<CDsList> list(target);
    TreeGuard array(json_object_new_array());
    VisitScope visit(target);
    const int32_t count = list->Size();
    ValueCopies values(count);
    for (int32_t i = 0; i < count; ++i) values.Set(i, list->At(i));
    for (int32_t i = 0; i < count; ++i) json_object_array_add(array.tree, JSON_FromRValue(values.At(i)));
    return array.Release();
}

json_object* ScriptArrayToArray(CScriptArray* source) {
    DepthScope depth;
    if (!depth.allowed) return nullptr;
    TreeGuard array(json_object_new_array());
    VisitScope visit(source);
    for (int32_t i = 0; i < source->GetLength(); ++i)
        json_object_array_add(array.tree, JSON_FromRValue(source->GetElement(i)));
    return array.Release();
}

void AddStructMembers(json_object* out, CScriptObject* object, CScriptObject* self) {
    if (!object->members) return;
    // The members are copied before any is converted: a marked value's map key runs its toString,
    // which may add members to this struct (the member table then moves) or remove them.
    int32_t count = 0;
    for (auto& e : *object->members) {
        (void)e;
        ++count;
    }
    ValueCopies values(count);
    const MMOwned<int32_t> ownedKeys{static_cast<int32_t*>(MM_Alloc(sizeof(int32_t) * (size_t)(count ? count : 1)))};
    int32_t* keys = ownedKeys.get();
    int32_t n = 0;
    for (auto& e : *object->members) {
        if (n == count) break;
        RValue* cell = e.value;
        if (!cell || cell->Kind() == KIND_UNSET) continue;
        if (cell->Kind() == KIND_OBJECT && cell->pObj && cell->pObj->kind == OBJECT_KIND_METHOD) continue;
        keys[n] = e.key;
        values.Set(n++, cell);
    }
    for (int32_t i = 0; i < n; ++i) {
        const char* name = Variable_GetName(keys[i]);
        if (!name) continue;
        // Own members win over the prototype's of the same name.
        if (object != self && json_object_object_get_ex(out, name, nullptr)) continue;
        ObjectAdd(out, name, JSON_FromRValue(values.At(i)));
    }
}

json_object* StructToObject(CScriptObject* object) {
    DepthScope depth;
    if (!depth.allowed) return nullptr;
    TreeGuard out(json_object_new_object());
    VisitScope visit(object);
    for (CScriptObject* o = object; o; o = o->prototype) AddStructMembers(out.tree, o, object);
    return out.Release();
}

json_object* Int64ToJson(int64_t v) {
    if (v >= -2147483647 && v <= 2147483646) return json_object_new_int((int32_t)v);
    double d = (double)v;
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && (int64_t)d == v) return json_object_new_double(d);
    char text[48];
    snprintf(text, sizeof text, "%s%llx%s", JSON_INT64_PREFIX, (unsigned long long)v, JSON_INT64_SUFFIX);
    return json_object_new_string(text);
}

bool ParseInt64Text(const char* text, int64_t* out) {
    size_t n = std::strlen(text);
    if (n <= 10 || std::strncmp(text, JSON_INT64_PREFIX, 5) != 0 || std::strcmp(text + n - 5, JSON_INT64_SUFFIX) != 0)
        return false;
    unsigned long long v = 0;
    if (sscanf(text, "@i64@%llx", &v) != 1) return false;
    *out = (int64_t)v;
    return true;
}

// Booleans, numbers and strings, as both value readers convert them.
void ScalarToValue(RValue* out, json_object* object) {
    switch (json_object_get_type(object)) {
    case json_type_boolean: RValue_SetReal(out, json_object_get_boolean(object) ? 1.0 : 0.0); break;
    case json_type_double: RValue_SetReal(out, json_object_get_double(object)); break;
    case json_type_int: {
        // A whole number outside 32 bits keeps its value rather than being clamped; json-c holds the
        // positive ones above the int64 range as unsigned (longer numbers were read as doubles).
        const int64_t v = json_object_get_int64(object);
        RValue_SetReal(out, v == INT64_MAX ? (double)json_object_get_uint64(object) : (double)v);
        break;
    }
    case json_type_string: {
        int64_t v;
        const char* text = json_object_get_string(object);
        if (ParseInt64Text(text, &v)) RValue_SetInt64(out, v);
        else RValue_SetString(out, text);
        break;
    }
    default: break;
    }
}

void SetMarked(RValue* out, int32_t index, uint32_t mark) {
    RValue_SetReal(out, index);
    out->kind = KIND_REAL | mark;
}

int32_t ArrayToNewList(json_object* array);

// A nested value of a decoded map or list: objects and arrays become marked containers.
void NestedToValue(RValue* out, json_object* value, bool inList) {
    if (!value || json_object_get_type(value) == json_type_null) {
        if (inList) RValue_SetUndefined(out);
        else RValue_SetPtr(out, nullptr);
        return;
    }
    switch (json_object_get_type(value)) {
    case json_type_object: SetMarked(out, JSON_ObjectToNewMap(value), DS_MARK_MAP); break;
    case json_type_array: SetMarked(out, ArrayToNewList(value), DS_MARK_LIST); break;
    default: ScalarToValue(out, value); break;
    }
}

void ObjectFillMap(CDsMap* map, json_object* object) {
    json_object_object_foreach(object, key, value) {
        RValue k{}, v{};
        k.kind = v.kind = KIND_UNDEFINED;
        RValue_SetString(&k, key);
        NestedToValue(&v, value, false);
        map->Add(&k, &v);
        RValue_Free(&k);
        RValue_Free(&v);
    }
}

int32_t ArrayToNewList(json_object* array) {
    auto* list = new CDsList();
    size_t n = json_object_array_length(array);
    for (size_t i = 0; i < n; ++i) {
        RValue v{};
        v.kind = KIND_UNDEFINED;
        NestedToValue(&v, json_object_array_get_idx(array, i), true);
        list->Add(&v);
        RValue_Free(&v);
    }
    int32_t index = g_DsLists.Add(list);
    if (index < 0) Guard_Destroy(list);
    return index;
}

// ---- The writer ----

struct TextOut {
    char* buffer = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    bool failed = false;

    TextOut() = default;
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;
    // A refused growth raises from inside the walk: what was written so far goes with the writer.
    ~TextOut() { MM_Free(buffer); }
    char* Take() {
        char* taken = buffer;
        buffer = nullptr;
        return taken;
    }

    void Append(const char* text, size_t n) {
        if (failed) return;
        if (length + n + 1 > capacity) {
            size_t grown = capacity ? capacity * 2 : 256;
            while (grown < length + n + 1) grown *= 2;
            auto* block = static_cast<char*>(MM_ReAlloc(buffer, grown));
            if (!block) {
                failed = true;
                return;
            }
            buffer = block;
            capacity = grown;
        }
        std::memcpy(buffer + length, text, n);
        length += n;
        buffer[length] = 0;
    }
    void Append(const char* text) { Append(text, std::strlen(text)); }
};

void WriteString(TextOut& out, const char* text) {
    out.Append("\"", 1);
    const char* run = text;
    for (const char* p = text; *p; ++p) {
        unsigned char c = (unsigned char)*p;
        const char* escape = nullptr;
        char scratch[8];
        switch (c) {
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case '/': escape = "\\/"; break;
        case '\b': escape = "\\b"; break;
        case '\f': escape = "\\f"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        case '\t': escape = "\\t"; break;
        default:
            if (c < 0x20) {
                snprintf(scratch, sizeof scratch, "\\u%04x", c);
                escape = scratch;
            }
        }
        if (!escape) continue;
        out.Append(run, (size_t)(p - run));
        out.Append(escape);
        run = p + 1;
    }
    out.Append(run);
    out.Append("\"", 1);
}

void WriteDouble(TextOut& out, double d) {
    if (std::isnan(d)) return out.Append("\"nan\"");
    if (std::isinf(d)) return out.Append(d > 0 ? "\"infinity\"" : "\"-infinity\"");
    char text[64];
    snprintf(text, sizeof text, "%.32g", d);
    out.Append(text);
    if (!std::strpbrk(text, ".eE")) out.Append(".0", 2);
}

void WriteTree(TextOut& out, json_object* object) {
    if (!object) return out.Append("null");
    switch (json_object_get_type(object)) {
    case json_type_null: out.Append("null"); break;
    case json_type_boolean: out.Append(json_object_get_boolean(object) ? "true" : "false"); break;
    case json_type_double: WriteDouble(out, json_object_get_double(object)); break;
    case json_type_int: {
        char text[32];
        snprintf(text, sizeof text, "%" PRId64, json_object_get_int64(object));
        out.Append(text);
        break;
    }
    case json_type_string: WriteString(out, json_object_get_string(object)); break;
    case json_type_object: {
        out.Append("{");
        bool first = true;
        json_object_object_foreach(object, key, value) {
            out.Append(first ? " " : ", ");
            first = false;
            WriteString(out, key);
            out.Append(": ");
            WriteTree(out, value);
        }
        out.Append(" }");
        break;
    }
    case json_type_array: {
        out.Append("[ ");
        size_t n = json_object_array_length(object);
        for (size_t i = 0; i < n; ++i) {
            if (i > 0) out.Append(", ");
            WriteTree(out, json_object_array_get_idx(object, i));
        }
        out.Append(" ]");
        break;
    }
    }
}

// The built-ins' result text.
void SetTextResult(RValue* result, char* text) {
    const MMOwned<char> owned(text);  // freed however the string's making ends (it may raise)
    RValue_SetString(result, text ? text : "");
}

// A map holding one string member "default".
int32_t NewDefaultStringMap(const char* text) {
    auto* map = new CDsMap();
    int32_t index = -1;
    try {
        map->AddStringOrReal("default", text, 0.0);
        index = DsMap_Publish(map);
    } catch (...) {
        DsMap_Discard(map);  // a refused allocation raises: the map, in no slot, goes
        throw;
    }
    if (index < 0) DsMap_Discard(map);
    return index;
}

bool IsSpace(char c) { return std::isspace((unsigned char)c) != 0; }

// json-c saturates integers that do not fit in 64 bits. An integer of 19 digits or more is read as a
// double instead, through its text with ".0" added: for a value that fits, the double is the same
// one the integer would have converted to, and for a longer one it is the nearest double rather than
// the saturated bound. Null when the text holds no such integer (parse it as it is).
char* PromoteLongIntegers(const char* text) {
    constexpr size_t kLongDigits = 19;
    const size_t n = std::strlen(text);
    size_t inserts = 0;
    auto scan = [&](char* out) {
        size_t w = 0;
        bool inString = false;
        for (size_t i = 0; i < n;) {
            const char c = text[i];
            if (inString) {
                if (c == '\\' && i + 1 < n) {
                    if (out) out[w++] = text[i++];
                } else if (c == '"') {
                    inString = false;
                }
                if (out) out[w++] = text[i];
                ++i;
                continue;
            }
            if (c == '"') inString = true;
            if (c != '-' && !std::isdigit((unsigned char)c)) {
                if (out) out[w++] = c;
                ++i;
                continue;
            }
            // A number: sign, integer digits, then fraction or exponent characters if any.
            size_t j = i + (c == '-' ? 1 : 0);
            size_t digits = 0;
            while (j < n && std::isdigit((unsigned char)text[j])) ++j, ++digits;
            bool integer = j >= n || (text[j] != '.' && text[j] != 'e' && text[j] != 'E');
            while (j < n && (std::isdigit((unsigned char)text[j]) || std::strchr(".eE+-", text[j]))) ++j;
            if (out) {
                std::memcpy(out + w, text + i, j - i);
                w += j - i;
            }
            if (integer && digits >= kLongDigits) {
                if (out) {
                    out[w++] = '.';
                    out[w++] = '0';
                } else {
                    ++inserts;
                }
            }
            i = j;
        }
        if (out) out[w] = 0;
    };
    scan(nullptr);
    if (inserts == 0) return nullptr;
    auto* promoted = static_cast<char*>(MM_Alloc(n + 2 * inserts + 1));
    if (promoted) scan(promoted);
    return promoted;
}

// Every JSON text the built-ins read is parsed here.
json_object* ParseText(const char* text) {
    char* promoted = PromoteLongIntegers(text);
    json_object* tree = json_tokener_parse(promoted ? promoted : text);
    MM_Free(promoted);
    return tree;
}

}  // namespace

bool JSON_TakeTooDeep() {
    const bool tooDeep = s_tooDeep;
    s_tooDeep = false;
    return tooDeep;
}

// ---------------------------------------------------------------------------------------------

json_object* JSON_FromRValue(const RValue* value) {
    MutexLock lock(Ds_GetMutex());
    if (value->kind & DS_MARKS) {
        RValue plain = *value;
        plain.kind &= ~DS_MARKS;
        int32_t index = RValue_ToInt32(&plain);
        if (value->kind & DS_MARK_MAP) {
            CDsMap* map = g_DsMaps.Get(index);
            return map && !VisitedSet_Contains(map) ? JSON_MapToObject(map) : nullptr;
        }
        CDsList* list = g_DsLists.Get(index);
        return list && !VisitedSet_Contains(list) ? ListToArray(list) : nullptr;
    }
    switch (value->kind) {
    case KIND_REAL: return json_object_new_double(value->val);
    case KIND_STRING: {
        const char* text = RValue_GetText(value);
        return json_object_new_string(text ? text : "");
    }
    case KIND_ARRAY:
        return value->pArray && !VisitedSet_Contains(value->pArray) ? ScriptArrayToArray(value->pArray) : nullptr;
    case KIND_PTR: {
        if (!value->ptr) return nullptr;
        char text[32];
        snprintf(text, 19, "%p", value->ptr);
        return json_object_new_string(text);
    }
    case KIND_UNDEFINED: return nullptr;
    case KIND_OBJECT: return value->pObj && !VisitedSet_Contains(value->pObj) ? StructToObject(value->pObj) : nullptr;
    case KIND_INT32:
    case KIND_REF: return json_object_new_int(value->v32);
    case KIND_INT64: return Int64ToJson(value->v64);
    case KIND_BOOL: return json_object_new_boolean(value->v64 != 0);
    default: return nullptr;
    }
}

namespace {

// A map's entries as counted copies, taken before any is converted: the text of a key that is a
// struct runs its toString, which may add to or remove from the map being walked.
class EntryList {
public:
    explicit EntryList(CDsMap* map) {
        map->ForEach([&](DsMapEntry* e) {
            if (m_count == m_capacity) {
                const int32_t capacity = m_capacity ? m_capacity * 2 : 16;
                auto* grown = static_cast<RValue*>(MM_ReAlloc(m_items, sizeof(RValue) * 2 * (size_t)capacity));
                if (!grown) return;  // memory ran out: the entries listed so far are written
                m_items = grown;
                m_capacity = capacity;
            }
            RValue* pair = m_items + 2 * m_count++;
            pair[0] = pair[1] = RValue{{0}, 0, KIND_UNDEFINED};
            RValue_Copy(&pair[0], &e->key);
            RValue_Copy(&pair[1], &e->value);
        });
    }
    ~EntryList() {
        for (int32_t i = 0; i < 2 * m_count; ++i) RValue_Free(&m_items[i]);
        MM_Free(m_items);
    }
    EntryList(const EntryList&) = delete;
    EntryList& operator=(const EntryList&) = delete;
    int32_t Count() const { return m_count; }
    const RValue* Key(int32_t i) const { return &m_items[2 * i]; }
    const RValue* Value(int32_t i) const { return &m_items[2 * i + 1]; }

private:
    RValue* m_items = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};

// A key's text form in a memory-manager block freed with the scope.
struct KeyText {
    int32_t capacity = 64;
    char* buffer = static_cast<char*>(MM_Alloc(64));
    explicit KeyText(const RValue* key) {
        if (!buffer) return;
        char* pos = buffer;
        *pos = 0;
        // The key's toString runs inside this walk: its text must not empty the walk's visited set.
        RValue_AppendNestedText(&pos, &buffer, &capacity, key);
    }
    ~KeyText() { MM_Free(buffer); }
    KeyText(const KeyText&) = delete;
    KeyText& operator=(const KeyText&) = delete;
};

}  // namespace

json_object* JSON_MapToObject(CDsMap* map) {
    MutexLock lock(Ds_GetMutex());
    DepthScope depth;
    if (!depth.allowed) return nullptr;
    // Held while its entries are converted: a key's toString may destroy it, and its address must not
    // be reused by a new map while it is in the visited set.
    Held<CDsMap> held(map);
    TreeGuard out(json_object_new_object());
    VisitScope visit(map);
    EntryList entries(map);
    for (int32_t i = 0; i < entries.Count(); ++i) {
        const RValue* key = entries.Key(i);
        const char* keyText = key->Kind() == KIND_STRING ? RValue_GetText(key) : nullptr;
        if (keyText && *keyText) {
            ObjectAdd(out.tree, keyText, JSON_FromRValue(entries.Value(i)));
            continue;
        }
        KeyText text(key);
        if (!text.buffer) continue;
        ObjectAdd(out.tree, text.buffer, JSON_FromRValue(entries.Value(i)));
    }
    return out.Release();
}

void JSON_ToRValue(RValue* out, json_object* object) {
    if (!object || json_object_get_type(object) == json_type_null) {
        RValue_SetPtr(out, nullptr);
        return;
    }
    switch (json_object_get_type(object)) {
    case json_type_object: {
        RValue made{};
        made.kind = KIND_UNDEFINED;
        RValue_NewStruct(&made);
        Object_InitStruct(&made);
        made.pObj->className = "___struct___";
        GC_PushRoot(made.pObj);
        json_object_object_foreach(object, key, value) {
            RValue member{};
            member.kind = KIND_UNDEFINED;
            JSON_ToRValue(&member, value);
            made.pObj->AddMemberValue(key, &member, 7);
            RValue_Free(&member);
        }
        GC_PopRoots(1);
        RValue_Free(out);
        *out = made;
        break;
    }
    case json_type_array: {
        RValue made{};
        made.kind = KIND_UNDEFINED;
        RValue_NewArray(&made);
        GC_PushRoot(ScriptArray_AsObject(made.pArray));
        for (size_t i = json_object_array_length(object); i-- > 0;) {
            RValue element{};
            element.kind = KIND_UNDEFINED;
            JSON_ToRValue(&element, json_object_array_get_idx(object, i));
            RValue_AssignIndexed(&made, &element, nullptr, (int32_t)i);
            RValue_Free(&element);
        }
        GC_PopRoots(1);
        RValue_Free(out);
        *out = made;
        break;
    }
    default: ScalarToValue(out, object); break;
    }
}

int32_t JSON_ObjectToNewMap(json_object* object) {
    if (!object || json_object_get_type(object) != json_type_object) return -1;
    MutexLock lock(Ds_GetMutex());
    auto* map = new CDsMap();
    ObjectFillMap(map, object);
    int32_t index = g_DsMaps.Add(map);
    if (index < 0) DsMap_Discard(map);
    return index;
}

int32_t JSON_DecodeToMap(const char* text, int32_t target) {
    if (!text) return -1;
    json_object* tree = ParseText(text);
    if (!tree) return -1;
    int32_t result = -1;
    if (json_object_get_type(tree) == json_type_object) {
        MutexLock lock(Ds_GetMutex());
        if (target < 0) {
            result = JSON_ObjectToNewMap(tree);
        } else if (CDsMap* map = g_DsMaps.Get(target)) {
            ObjectFillMap(map, tree);
        }
    }
    json_object_put(tree);
    return result;
}

void JSON_EncodeMapToText(int32_t index, char** text) {
    MutexLock lock(Ds_GetMutex());
    CDsMap* map = g_DsMaps.Get(index);
    if (!map) return;
    JSON_TakeTooDeep();
    json_object* tree = JSON_MapToObject(map);
    if (JSON_TakeTooDeep()) {
        json_object_put(tree);
        Error_Report("json_encode :: containers nested more than %d deep", JSON_NESTING_MAX);
        return;
    }
    char* made = nullptr;
    try {
        made = JSON_WriteText(tree);
    } catch (...) {
        json_object_put(tree);  // a refused allocation raises: the tree goes with the call
        throw;
    }
    json_object_put(tree);
    if (!made) return;
    MM_Free(*text);
    *text = made;
}

char* JSON_WriteText(json_object* object) {
    TextOut out;
    WriteTree(out, object);
    if (out.failed) return nullptr;
    return out.Take();
}

int32_t JSON_DecodeText(const char* text) {
    if (!text || !*text) return -1;
    if ((unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB && (unsigned char)text[2] == 0xBF) text += 3;
    const char* first = text;
    while (*first && IsSpace(*first)) ++first;
    const char* last = text + std::strlen(text);
    while (last > first && IsSpace(last[-1])) --last;
    char opening = first < last ? *first : 0;
    char closing = first < last ? last[-1] : 0;

    json_object* tree = nullptr;
    if (opening == '[' && closing == ']') {
        // The array becomes the member "default" of a new object.
        json_object* array = ParseText(text);
        if (array && json_object_get_type(array) == json_type_array) {
            tree = json_object_new_object();
            json_object_object_add(tree, "default", array);
        } else {
            json_object_put(array);
        }
    } else if (opening == '{' && closing == '}') {
        tree = ParseText(text);
        if (tree && json_object_get_type(tree) != json_type_object) {
            json_object_put(tree);
            tree = nullptr;
        }
    }
    // Anything else keeps the whole text as a string member; no quoting can break it.
    if (!tree) return NewDefaultStringMap(text);
    int32_t index = JSON_ObjectToNewMap(tree);
    json_object_put(tree);
    return index;
}

int32_t JSON_DecodeNumber(double number) {
    int length = snprintf(nullptr, 0, "%.2f", number);
    if (length < 0) return -1;
    auto* text = static_cast<char*>(MM_Alloc((size_t)length + 1));
    if (!text) return -1;
    const MMOwned<char> owned(text);  // freed however the map's making ends (it may raise)
    snprintf(text, (size_t)length + 1, "%.2f", number);
    return NewDefaultStringMap(text);
}

// ---- Built-ins ----

void F_JsonEncode(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetString(result, "");
    char* text = nullptr;
    JSON_EncodeMapToText(PZGI32(args, 0), &text);
    if (text) SetTextResult(result, text);
}

void F_JsonDecode(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (args[0].Kind() == KIND_STRING) {
        RValue_SetReal(result, JSON_DecodeText(RValue_GetText(&args[0])));
        return;
    }
    RValue_SetReal(result, JSON_DecodeNumber(PZGR(args, 0)));
}

void F_JsonStringify(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 1) {
        Error_Report("json_stringify expects a parameter");
        return;
    }
    JSON_TakeTooDeep();
    json_object* tree = JSON_FromRValue(&args[0]);
    if (JSON_TakeTooDeep()) {
        json_object_put(tree);
        Error_Report("json_stringify :: value nested more than %d deep", JSON_NESTING_MAX);
        return;
    }
    char* text = nullptr;
    try {
        text = JSON_WriteText(tree);
    } catch (...) {
        json_object_put(tree);  // a refused allocation raises: the tree goes with the call
        throw;
    }
    json_object_put(tree);
    SetTextResult(result, text);
}

void F_JsonParse(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(result);
    if (argc < 1 || args[0].Kind() != KIND_STRING) {
        Error_Report("json_parse : expects a string argument");
        return;
    }
    const char* text = RValue_GetText(&args[0]);
    if (!text || !*text) return;
    json_object* tree = ParseText(text);
    if (!tree || json_object_get_type(tree) == json_type_null) {
        json_object_put(tree);
        Error_Report("JSON parse error");
        return;
    }
    // Error_Report may unwind; the tree is released before anything that can raise.
    RValue value{};
    value.kind = KIND_UNDEFINED;
    JSON_ToRValue(&value, tree);
    json_object_put(tree);
    RValue_Free(result);
    *result = value;
}
