// ds_map entries whose store is cut short or made from outside the map's own changes: a raised
// out-of-memory report while a new key's value is copied in, and a value the debugger writes into an
// entry. The map must stay whole either way: every key it holds is found (and set once), and every
// value it holds is released when the map is emptied.
#include <cstdlib>
#include <string>

#include "DsMap_Fixture.h"
#include "Files/Code/Code_Debug.h"
#include "Platform/MemoryManager.h"
#include "Platform/ScriptArray.h"

namespace DsMapStoreCutShort_test {

namespace {

using DsMapCutShort = MapGridFixture;

// A system allocator that refuses every block while armed. The report raises a type that needs no
// memory of its own to throw.
bool s_Refusing = false;
struct Refused {};
const MemoryManager::SystemAllocator kRefusesWhenArmed{
    [](size_t bytes, bool zero) -> void* {
        if (s_Refusing) return nullptr;
        return zero ? calloc(1, bytes) : malloc(bytes);
    },
    free};

// The number of entries a find_first / find_next walk visits (bounded, so that a walk that loops shows).
int WalkLength(const Val& map, int bound) {
    CDsMap* m = g_DsMaps.Get((int32_t)map.Num());
    int steps = 0;
    for (DsMapEntry* e = m->FindFirst(); e && steps <= bound; ++steps) {
        Val key;
        RValue_Copy(&key.v, &e->key);
        e = m->FindNext(&key.v);
    }
    return steps;
}

// A map with no nested array yet makes its collector proxy when the first array goes in: with every
// allocation refused and the report raising, the new key's node is in its bucket and its value is not.
// Whatever the map then holds, it holds consistently: the key is found exactly when the size counts
// it, setting it again leaves one entry of it, and after its delete the walk visits every entry once.
TEST_F(DsMapCutShort, AKeyWhoseValueCouldNotBeCopiedInIsFoundAndSetOnce) {
    // An array key is the first thing the map must keep alive: the store is cut short at the key.
    Val arrayKey;
    RValue_NewArray(&arrayKey.v);
    struct Case {
        const char* what;
        int buckets;
        int fillers;  // keys 0 .. fillers-1 (or texts, for text keys) already in the map
        Val key;
    } cases[] = {
        {"a whole number among a few", 256, 3, R(5)},
        {"the same as an int32", 256, 3, Val::Int32(5)},
        {"a whole number past the few", 256, 3, R(40)},
        {"a fraction", 256, 3, R(5.5)},
        {"a text", 256, 3, S("five")},
        {"a whole number among many in one bucket", 1, 40, R(45)},
        {"a text among many in one bucket", 1, 40, S("forty-five")},
        {"an array", 256, 3, arrayKey},
        {"an array among many in one bucket", 1, 40, arrayKey},
    };
    const MemoryOutOfMemoryCallback previous = MemoryManager::GetOutOfMemoryCallback();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Val m = Call("ds_map_create", {R(c.buckets)});
        for (int i = 0; i < c.fillers; ++i) {
            const std::string text = "filler " + std::to_string(i);
            Call("ds_map_set", {m, c.key.Kind() == KIND_STRING ? S(text.c_str()) : R(i), R(i)});
        }
        const int before = (int)Call("ds_map_size", {m}).Num();
        Val array;
        RValue_NewArray(&array.v);
        bool raised = false;
        MemoryManager::SetOutOfMemoryCallback([](const char*, int32_t) { throw Refused{}; });
        MemoryManager::SetSystemAllocator(&kRefusesWhenArmed);
        s_Refusing = true;
        try {
            Map(m)->Set(&c.key.v, &array.v, nullptr);
        } catch (const Refused&) {
            raised = true;
        }
        s_Refusing = false;
        MemoryManager::SetSystemAllocator(nullptr);
        MemoryManager::SetOutOfMemoryCallback(previous);
        EXPECT_TRUE(raised) << "the store was never cut short";

        const int size = (int)Call("ds_map_size", {m}).Num();
        EXPECT_EQ(Call("ds_map_exists", {m, c.key}).Num(), size == before + 1 ? 1 : 0) << "size " << size;
        Call("ds_map_set", {m, c.key, R(50)});
        EXPECT_EQ(Call("ds_map_size", {m}).Num(), before + 1);
        EXPECT_EQ(Call("ds_map_find_value", {m, c.key}).Num(), 50);
        EXPECT_EQ(WalkLength(m, before + 4), before + 1);
        Call("ds_map_delete", {m, c.key});
        EXPECT_EQ(Call("ds_map_size", {m}).Num(), before);
        EXPECT_EQ(Call("ds_map_exists", {m, c.key}).Num(), 0);
        EXPECT_EQ(WalkLength(m, before + 4), before);
        Call("ds_map_destroy", {m});
    }
}

// The debugger edits a value in place by its position in the walk (a text, as its protocol sends, or
// any value from the run-time). In a map that held only numbers until then, what it puts there is held
// by the map and let go when the map is emptied, however that happens.
TEST_F(DsMapCutShort, AValueTheDebuggerPutsInAMapOfNumbersIsReleasedWhenTheMapIsEmptied) {
    struct Case {
        const char* what;
        void (*empty)(const Val& map);
    } cases[] = {
        {"cleared", [](const Val& map) { CallBuiltin("ds_map_clear", {map}); }},
        {"destroyed", [](const Val& map) { CallBuiltin("ds_map_destroy", {map}); }},
        {"read over", [](const Val& map) { CallBuiltin("ds_map_read", {map, S("not a map text")}); }},
        {"copied over",
         [](const Val& map) {
             Val other = CallBuiltin("ds_map_create", {});
             CallBuiltin("ds_map_copy", {map, other});
             CallBuiltin("ds_map_destroy", {other});
         }},
    };
    for (const Case& c : cases) {
        for (bool text : {true, false}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(text ? "a text" : "an array");
            Val m = Call("ds_map_create");
            for (int i = 0; i < 3; ++i) Call("ds_map_set", {m, R(i), R(i)});
            Val edit = S("edited");
            if (!text) {
                RValue_Free(&edit.v);
                RValue_NewArray(&edit.v);
            }
            auto references = [&edit, text] { return text ? edit.v.pString->refCount.load() : edit.v.pArray->refCount; };
            ASSERT_TRUE(Debug_SetDsMap((int32_t)m.Num(), 1, &edit.v));
            EXPECT_EQ(references(), 2);
            c.empty(m);
            EXPECT_EQ(references(), 1);
            if (g_DsMaps.Get((int32_t)m.Num())) Call("ds_map_destroy", {m});
        }
    }
}

}  // namespace

}  // namespace DsMapStoreCutShort_test
