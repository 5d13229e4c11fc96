// Method objects, native and script properties, weak references and object sets: the small object
// families the struct run-time builds on, and the text forms of methods and structs.
#pragma once
#include "Platform/ScriptObject.h"

class CScript;  // a script function record of the interpreter

class CMethodObject final : public CScriptObject {
public:
    CScript* script;
    TRoutine nativeFunction;
    TRoutineByRef nativeFunctionByRef;
    RValue scope;      // an object: the outer scope of the call's locals
    RValue boundSelf;  // an object: the self the method runs with
    CScriptObject* constructorPrototype;
    int (*hasInstance)(CScriptObject* method, const RValue* value);
    void (*construct)(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
    const char* name;

    explicit CMethodObject(uint32_t slotCount = 0, int32_t defaultMemberKind = KIND_UNSET);
    ~CMethodObject() override;
    // Method values come from a pool of their own (MethodObject.cpp): a loop that makes one per
    // step otherwise pays the program-wide allocator's lock and a 256-byte block for each.
    static void* operator new(size_t size);
    static void operator delete(void* p);
    bool GCMark(uint32_t* reachable, int32_t capacity) override;
    void Free(bool flag) override;
    void FreeOnGCThread(bool flag, GCDeferredContext* context) override;
};

class CWeakRef : public CScriptObject {
public:
    CScriptObject* target;

    CWeakRef();
    ~CWeakRef() override;
    void Free(bool flag) override;
    void FreeOnGCThread(bool flag, GCDeferredContext* context) override;
    void PrepareFree() override;

    void InitStruct();
    void SetTarget(CScriptObject* object);
};

class CObjectSet : public CScriptObject {
public:
    PtrHashMap<CScriptObject*, CScriptObject>* objects;

    CObjectSet();
    ~CObjectSet() override;
    bool GCMark(uint32_t* reachable, int32_t capacity) override;
    void Free(bool flag) override;
    void FreeOnGCThread(bool flag, GCDeferredContext* context) override;

    void Add(CScriptObject* object);
    void Remove(CScriptObject* object);
    bool Contains(CScriptObject* object) const;
};

// ---- Methods ----
// The method value pool: used by the thread that made the first method value (the game thread)
// whenever it is on; other threads' values, and every value while it is off, are blocks of the
// program-wide allocator. It is off by default under the sanitizers, which then see each value as a
// block of its own; a test turns it on to run the pool there (a free slot is poisoned). Values
// made either way may be freed either way, on any thread.
void MethodPool_SetEnabled(bool on);
bool MethodPool_Enabled();
// Slots waiting for reuse on the owner's list (frees from other threads join it at the next
// allocation that finds the list empty), and fresh slots not yet handed out.
int32_t MethodPool_FreeCount();
CScriptObject* Method_GetPrototype();     // the shared "[[Method]]" prototype, made on first use
CScriptObject* Method_CreatePrototype();  // a new static struct for a script function
// Forgets the shared "[[Method]]" and "[[Object]]" prototypes at the end of a game; the next use
// builds them again with the next game's variable ids.
void MethodObject_ForgetShared();
// A method object wrapping a built-in ("Function" class, "length" member).
CMethodObject* JS_CreateBuiltinFunction(TRoutine function, int32_t argc, bool isConstructor);
int JS_HasInstance(CScriptObject* method, const RValue* value);
// The "Function" prototype and the "Object" maker of the struct run-time, when it has made them.
extern CScriptObject* g_pFunctionPrototype;
extern void (*g_pObjectConstructor)(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// ---- Properties ----
// A native property (kind 4): members 0 bound self, 1 getter, 2 setter.
CScriptObject* Accessor_Create(CScriptObject* boundSelf, TRoutineByRef getter, TRoutineByRef setter);
// A script property (kind 2): members 0 getter, 1 setter, method values held as accessors.
CScriptObject* ScriptProperty_Create(const RValue* getter, const RValue* setter);
// Property read and write of member access and arrays; index INT32_MIN means none.
void Accessor_GetValue(RValue* result, const RValue* source, CScriptObject* self, int32_t index);
void Accessor_SetValue(RValue* destination, const RValue* value, CScriptObject* self, int32_t index);
inline bool RValue_IsNativeProperty(const RValue* v) {
    return v->Kind() == KIND_OBJECT && v->pObj && v->pObj->kind == OBJECT_KIND_PROPERTY;
}

// ---- Object sets ----
// The global set "ObjectContainer" that keeps every engine-owned script object alive.
extern CObjectSet* g_pObjectContainer;
// Makes the global set and stores it in the global-variables struct as "ObjectContainer".
CObjectSet* ObjectSet_CreateGlobal(CScriptObject* globals);
void ObjectSet_AddGlobal(CScriptObject* object);
void ObjectSet_RemoveGlobal(CScriptObject* object);
// Instances leave their physics body behind when they leave the global set (the instance module sets it).
extern void (*g_pInstanceReleasePhysics)(CScriptObject* instance);

// ---- Struct faces and text forms ----
// Makes a struct a plain "Object" with the shared "[[Object]]" prototype.
void Object_InitStruct(RValue* value);
void Method_ToString(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void Struct_ToString(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void NativeStruct_ToString(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
