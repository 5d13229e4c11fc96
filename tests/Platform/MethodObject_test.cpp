// Methods, weak references, object sets and the text forms of methods and structs.
#include <string>

#include "ObjectTestUtil.h"
#include "RValue_TestUtil.h"

namespace MethodObject_test {

using MethodObjectTest = ObjectWorld;

namespace {
// Calls the routine as a script would, with no arguments and the object passed as self. The text
// is copied into a std::string before RValue_Free, because it may belong to the value being freed.
// A null text becomes "<null>", since building a std::string from a null pointer is undefined.
std::string Text(TRoutine routine, CScriptObject* self) {
    RValue out = MakeUndefined();
    routine(&out, reinterpret_cast<CInstance*>(self), nullptr, 0, nullptr);
    std::string text = RValue_GetText(&out) ? RValue_GetText(&out) : "<null>";
    RValue_Free(&out);
    return text;
}

RValue ReadRef(CWeakRef* weakRef) {
    RValue out = MakeUndefined();
    RValue_Copy(&out, weakRef->GetInheritedMember(Variable_GetOrAddID("ref")));
    return out;
}
}  // namespace

TEST_F(MethodObjectTest, MethodTextNamesTheFunction) {
    auto* anonymous = new CMethodObject();
    EXPECT_EQ(Text(Method_ToString, anonymous), "function");
    auto* named = new CMethodObject();
    named->name = "on_step";
    EXPECT_EQ(Text(Method_ToString, named), "function on_step");
    EXPECT_EQ(named->prototype, Method_GetPrototype());
    EXPECT_EQ(named->kind, OBJECT_KIND_METHOD);
    EXPECT_TRUE(JS_IsMethodObject(named));
}

TEST_F(MethodObjectTest, StructTextListsItsMembers) {
    CScriptObject* s = NewStruct();
    // With no members only the opening "{ " and the closing " }" are left, hence two spaces
    // between the braces.
    EXPECT_EQ(Text(Struct_ToString, s), "{  }");
    s->AddMemberReal("hp", 3.0, 7);
    RValue undefinedValue = MakeUndefined();
    s->AddMemberValue("gone", &undefinedValue, 7);
    std::string text = Text(Struct_ToString, s);
    // Members are searched for one at a time, so the test does not depend on the order in which
    // they are listed.
    EXPECT_NE(text.find("hp : 3"), std::string::npos) << text;
    EXPECT_NE(text.find("gone : undefined"), std::string::npos) << text;
    EXPECT_EQ(text.substr(0, 2), "{ ");
    // A string member is quoted whether the value writer or a script asked for the text; the
    // separators never are.
    s->AddMemberString("label", "x", 7);
    text = Text(Struct_ToString, s);
    EXPECT_NE(text.find("label : \"x\""), std::string::npos) << text;
    // This sequence would appear if the struct's whole text had been quoted like a string member.
    EXPECT_EQ(text.find("\"{"), std::string::npos) << text;
    // The struct now holds itself, so a writer that followed every member would never finish. The
    // warning takes the place of the nested text and is quoted like a string.
    s->AddMemberObject("me", s, 7);
    text = Text(Struct_ToString, s);
    EXPECT_NE(text.find("me : \"Warning: recursive struct found\""), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), " }");
}

TEST_F(MethodObjectTest, WeakReferenceClearsWhenItsTargetIsCollected) {
    CScriptObject* target = NewStruct();
    auto* weakRef = new CWeakRef();
    weakRef->SetTarget(target);
    // The weak reference is rooted as well, or the collection could free it along with its target.
    Root("weak", weakRef);
    Root("target", target);
    EXPECT_STREQ(weakRef->className, "WeakRef");

    GC_Collect(4);
    RValue held = ReadRef(weakRef);
    EXPECT_EQ(held.Kind(), KIND_OBJECT);
    EXPECT_EQ(held.pObj, target);

    // The weak reference and the local copy in held still name the target, but neither may keep it
    // alive.
    Unroot("target");
    GC_Collect(4);
    EXPECT_EQ(weakRef->target, nullptr);
    RValue cleared = ReadRef(weakRef);
    EXPECT_EQ(cleared.Kind(), KIND_UNDEFINED);

    RValue out = MakeUndefined();
    // Index 3 is given where the other reads pass ARRAY_NO_INDEX, and that alone must raise the
    // error.
    EXPECT_RAISES(Accessor_GetValue(&out, weakRef->FindMember(Id("ref")), weakRef, 3),
                  "trying to index a property which is not an array");
}

TEST_F(MethodObjectTest, RetargetingLeavesTheOldTargetsList) {
    CScriptObject* first = NewStruct();
    CScriptObject* second = NewStruct();
    Root("second", second);
    auto* weakRef = new CWeakRef();
    Root("weak", weakRef);
    weakRef->SetTarget(first);
    EXPECT_EQ(first->weakRefCount, 1u);
    // Retargeting has to take the reference off the first target's list. Left there, it would be
    // cleared when the first target, which nothing roots, is collected.
    weakRef->SetTarget(second);
    EXPECT_EQ(first->weakRefCount, 0u);
    EXPECT_EQ(second->weakRefCount, 1u);

    // Collecting the old target leaves the weak reference pointing at the new one.
    GC_Collect(4);
    EXPECT_EQ(weakRef->target, second);
}

TEST_F(MethodObjectTest, ObjectSetShrinksAfterRemovals) {
    auto* set = new CObjectSet();
    Root("set", set);
    std::vector<CScriptObject*> members;
    for (int i = 0; i < 38; ++i) {
        members.push_back(NewStruct());
        set->Add(members.back());
    }
    ASSERT_EQ(set->objects->Capacity(), 64);
    GC_Collect(4);
    // Only the set is rooted, and a std::vector is invisible to the collector, so the members live
    // through the set alone.
    for (CScriptObject* m : members) EXPECT_GE(m->gcSlot, 0) << "members of a live set survive";
    while (set->objects->Count() > 3) set->Remove(members[static_cast<size_t>(set->objects->Count() - 1)]);
    // The loop removed indexes 37 down to 3, 35 members in all, and capacity fell from 64 to 8.
    // The three that are left must still be found after the table was rebuilt smaller.
    EXPECT_EQ(set->objects->Capacity(), 8);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(set->Contains(members[static_cast<size_t>(i)]));
}

TEST_F(MethodObjectTest, NativePropertyWithoutGetterOrSelfReports) {
    CScriptObject* noGetter = Accessor_Create(nullptr, nullptr, nullptr);
    RValue property = MakeObject(noGetter);
    RValue out = MakeUndefined();
    // A valid self is passed, so the missing getter is the only reason to fail.
    EXPECT_RAISES(Accessor_GetValue(&out, &property, NewStruct(), ARRAY_NO_INDEX), "Unable to get property");
    RValue v = MakeReal(1.0);
    EXPECT_RAISES(Accessor_SetValue(&property, &v, NewStruct(), ARRAY_NO_INDEX), "Unable to set property");

    auto getter = [](CInstance*, CInstance*, RValue* result, int32_t, RValue**) { RValue_SetReal(result, 1.0); };
    CScriptObject* unbound = Accessor_Create(nullptr, getter, nullptr);
    RValue unboundValue = MakeObject(unbound);
    // The accessor has a working getter but neither a bound object nor a self, so the error must
    // come instead of the getter's 1.0.
    EXPECT_RAISES(Accessor_GetValue(&out, &unboundValue, nullptr, ARRAY_NO_INDEX),
                  "Dynamically bound property called with NULL self");
}

}  // namespace MethodObject_test
