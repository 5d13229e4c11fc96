// Variable access by id on objects, through instance selectors and on the global object; the
// global-variable flag table and the save and load of the globals.
#include "Files/Variable/Variable_Access.h"

#include <cstring>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_MemberCells.h"
#include "Files/Object/Object_Class.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/ScriptArray.h"

// Turns numeric variable ids into value cells on script objects and reads, writes, saves and loads
// what they hold. The selector functions pick the instances and hand them to Variable_Read or
// Variable_Write, which try an instance's built-in accessor first and then a member cell. Reads go
// on through the prototypes, while writes stay on the object unless a native property is
// inherited. Globals are cells of the collector's global object, with a separate byte table of
// flags. Reads publish the object that holds the cell in g_pCurrentContainer while an element is
// fetched. Variable_ReadSelector clears g_VariableInstanceNotFound on entry;
// Variable_ReadFromObject and Variable_DescribeSelector just set it.
uint8_t g_VariableInstanceNotFound = 0;

namespace {

// Owned here, one byte per global: the entry for an id is id minus VARIABLE_FIRST_USER_ID. Pointer
// and count change together, so a null table goes with a count of 0.
uint8_t* s_pGlobalFlags = nullptr;
int32_t s_GlobalFlagCount = 0;

// These casts keep the address as it is, with no base adjustment. AsInstance is meaningful only
// once the object's kind has been tested.
inline CScriptObject* AsObject(CInstance* instance) { return reinterpret_cast<CScriptObject*>(instance); }
inline CInstance* AsInstance(CScriptObject* object) { return reinterpret_cast<CInstance*>(object); }

// The instance built-in entry of an id on this object, or null when the id is an ordinary member.
BuiltinVariable* InstanceBuiltin(CScriptObject* object, int32_t id) {
    if (id < 0 || id >= BUILTIN_VARIABLE_ID_LIMIT || id >= g_BuiltinVariableBoundary) return nullptr;
    // The accessors take a CInstance, so this kind test is what makes the cast in Variable_Read
    // and Variable_Write valid. The same id on a struct is treated as an ordinary member.
    if (object->kind != OBJECT_KIND_INSTANCE) return nullptr;
    return BuiltinVariable_Get(id);
}

// Restores the current container on every way out.
struct ContainerScope {
    CScriptObject* saved = g_pCurrentContainer;
    ~ContainerScope() { g_pCurrentContainer = saved; }
};

// The first object of the member's look-up chain that has the member: the prototypes, or without
// one, the running code's static object and its prototypes.
RValue* ChainCell(CScriptObject* object, int32_t id, CScriptObject** holder) {
    // Starts one step past the object because the caller has already searched the object itself.
    CScriptObject* p = object->prototype;
    if (!p) {
        VMExec* vm = g_pCurrentExec;
        // Unlike the object in the prototype case, the static object has not been searched yet, so
        // the loop begins with it and not with its prototype.
        p = (vm && vm->pCode) ? vm->pCode->i_pStatic : nullptr;
    }
    for (; p; p = p->prototype) {
        if (RValue* cell = Variable_Cell(p, id, false)) {
            *holder = p;
            return cell;
        }
    }
    return nullptr;
}

}  // namespace

RValue* Variable_Cell(CScriptObject* object, int32_t id, bool create) {
    if (!object) return nullptr;
    // Slot ids index the array directly, so the cell exists even while its value is unset and
    // `create` makes no difference. With slotCount 10, id 9 gives slots[9] and id 10 goes to the
    // member look-up.
    if (object->slots && id >= 0 && (uint32_t)id < object->slotCount) return &object->slots[id];
    return create ? object->FindOrAllocMember(id) : object->FindMember(id);
}

std::atomic<uint64_t> g_MemberCellEpoch{1};
VMMemberCell g_VMMemberCells[VM_MEMBER_CELLS];

RValue* VM_MemberCellMiss(CScriptObject* object, int32_t id, VMMemberCell& entry, uint64_t epoch) {
    RValue* cell = Variable_Cell(object, id, false);
    // Stores hits alone: a member that is absent now may be created later, and a remembered null
    // would hide it. The entry takes the epoch the caller passed in, not a fresh load, so it is
    // not stamped newer than the caller's view.
    if (cell) entry = VMMemberCell{object, id, epoch, cell};
    return cell;
}

// Null means that the quick path does not apply and the caller has to take the full write. A
// non-null result is a cell on the struct itself, never one of a prototype.
RValue* VM_NewMemberCell(CScriptObject* object, int32_t id) {
    if (object->kind != OBJECT_KIND_STRUCT) return nullptr;
    // Variable_Write's assignment into the new cell is a byte copy only over a kind that holds
    // nothing counted (an array among them, which would take the value as an element store).
    const uint32_t initial = static_cast<uint32_t>(object->defaultMemberKind) & KIND_MASK;
    // The test against 32 comes first because shifting a 32-bit value by 32 or more is undefined.
    // Kinds from 32 up therefore pass as holding nothing counted.
    if (initial < 32 && ((1u << initial) & (KIND_COUNTED_MASK | (1u << KIND_PTR))) != 0) return nullptr;
    // A slot id already has its cell, so there is no new one to make.
    if (object->slots && id >= 0 && static_cast<uint32_t>(id) < object->slotCount) return nullptr;
    RValue* inherited = object->prototype ? object->prototype->FindMember(id) : nullptr;
    // A write to an inherited native property must reach that property; a member created here
    // would shadow it. Variable_Write makes the same choice when it finds no own cell.
    if (inherited && RValue_IsNativeProperty(inherited)) return nullptr;
    return object->FindOrAllocMember(id);
}

bool Variable_Read(CScriptObject* object, int32_t id, int32_t index, RValue* out, bool write, bool extra) {
    // Done before anything can fail, so the early false returns leave an unset value and not the
    // caller's old one.
    RValue_SetUnset(out);
    if (!object) return false;
    if (BuiltinVariable* e = InstanceBuiltin(object, id)) return e->getter && e->getter(AsInstance(object), index, out);
    ContainerScope scope;
    CScriptObject* holder = object;
    RValue* cell = Variable_Cell(object, id, false);
    if (!cell) cell = ChainCell(object, id, &holder);
    if (!cell) {
        // A plain read of a missing member fails. With `write` set, the caller wants an array to
        // store into, so one is made on the object itself; a cell found on the chain is used where
        // it is.
        if (!write) return false;
        cell = Variable_Cell(object, id, true);
        GC_WriteBarrier(object, RValue_NewArray(cell));
        holder = object;
    }
    // Set after the look-up, when the real holder is known, which may be a prototype.
    // ContainerScope puts the former container back after the element has been fetched.
    g_pCurrentContainer = holder;
    // A shared native property found on a prototype reads the struct it was reached through.
    CScriptObject* self = RValue_IsNativeProperty(cell) ? object : holder;
    return Array_GetElement(out, cell, self, index, write, extra) != 0;
}

// Writes refused by the rollback rules report an error and answer true with nothing stored. False
// comes from a null object, a built-in that cannot be set, or the built-in setter's own answer.
bool Variable_Write(CScriptObject* object, int32_t id, int32_t index, RValue* value) {
    if (!object) return false;
    if (object->kind == OBJECT_KIND_INSTANCE && Rollback_SessionRunning() &&
        Rollback_IsManagedObjectInstance(AsInstance(object))) {
        const char* objectName = Instance_ObjectName(AsInstance(object));
        if (Rollback_ReadOnlyCount() > 0) {
            Error_Report("Writing to variable '%s' in managed object '%s' which is read-only. %s", Variable_GetName(id),
                         objectName ? objectName : "(null)", Rollback_ReadOnlyReason());
            return true;
        }
        // A managed object may not hold a reference to an unmanaged instance. A negative
        // reference, or an id that finds no instance, passes this test.
        if (value->Kind() == KIND_REF && value->v32 >= 0) {
            bool dead = false;
            CInstance* target = Instance_FindById(value->v32, &dead);
            if (target && !Rollback_IsManagedInstance(target)) {
                const char* targetName = Instance_ObjectName(target);
                Error_Report("Writing reference to unmanaged object '%s' to variable '%s' in managed object '%s'.",
                             targetName ? targetName : "(null)", Variable_GetName(id), objectName ? objectName : "(null)");
                return true;
            }
        }
    }
    if (BuiltinVariable* e = InstanceBuiltin(object, id)) {
        if (e->canSet && e->setter) return e->setter(AsInstance(object), index, value);
        Error_Report("unable to set built in variable %s\n", e->name);
        return false;
    }
    // Creating the cell and assigning to it can allocate, so the object is rooted until both are
    // done. A return added before GC_PopRoots would leave the root stack one entry too deep.
    GC_PushRoot(object);
    // The last argument mixes the address without its low four bits with the id times 4: address
    // 0x1230 and id 3 give 0x123 ^ 0xC = 0x12F.
    RValue* cell = VM_MemberCell(object, id, ((uintptr_t)object >> 4) ^ ((uintptr_t)id << 2));
    if (!cell) {
        RValue* inherited = object->prototype ? object->prototype->FindMember(id) : nullptr;
        // A plain inherited value is shadowed by a new own member, so the prototype's copy stays
        // unchanged for the other objects that share it.
        cell = (inherited && RValue_IsNativeProperty(inherited)) ? inherited : Variable_Cell(object, id, true);
    }
    RValue_AssignIndexed(cell, value, object, index);
    GC_PopRoots(1);
    return true;
}

bool Variable_ReadSelector(int32_t selector, int32_t id, int32_t index, RValue* out, bool write, bool extra) {
    g_VariableInstanceNotFound = 0;
    // From 0 up to SELECTOR_INSTANCE_BASE a selector is an object index; from the base up it is an
    // instance id. Of the negative values SELECTOR_ALL alone is resolved here; the others end as
    // not found.
    if (selector >= 0 && selector < SELECTOR_INSTANCE_BASE) return Variable_ReadFromObject(selector, id, index, out, write, extra);
    CInstance* instance = nullptr;
    if (selector == SELECTOR_ALL || selector >= SELECTOR_INSTANCE_BASE) instance = Instance_FirstForSelector(selector);
    if (!instance) {
        RValue_SetUnset(out);
        g_VariableInstanceNotFound = 1;
        return false;
    }
    return Variable_Read(AsObject(instance), id, index, out, write, extra);
}

bool Variable_ReadFromObject(int32_t objectIndex, int32_t id, int32_t index, RValue* out, bool write, bool extra) {
    CInstance* instance = Instance_FirstForSelector(objectIndex);
    if (!instance) {
        RValue_SetUnset(out);
        g_VariableInstanceNotFound = 1;
        return false;
    }
    return Variable_Read(AsObject(instance), id, index, out, write, extra);
}

namespace {
// Carries one write across the instance walk. `result` is overwritten at every instance, so the
// last one decides: answers of true, true, false give false.
struct WriteJob {
    int32_t id;
    int32_t index;
    RValue* value;
    bool result;
    int32_t written;
};
bool WriteOne(CInstance* instance, void* user) {
    WriteJob* job = static_cast<WriteJob*>(user);
    job->result = Variable_Write(AsObject(instance), job->id, job->index, job->value);
    ++job->written;
    return true;
}
}  // namespace

bool Variable_WriteSelector(int32_t selector, int32_t id, int32_t index, RValue* value) {
    WriteJob job{id, index, value, false, 0};
    int32_t found = 0;
    if (selector == SELECTOR_ALL) {
        if (!Instance_ForEachForSelector(selector, &WriteOne, &job, &found)) return false;
        if (!job.written) Error_Report("Unable to find any instance for object index '%d'", selector);
        return job.result;
    }
    if (selector < 0) return false;
    if (selector >= SELECTOR_INSTANCE_BASE) {
        bool dead = false;
        CInstance* instance = Instance_FindById(selector, &dead);
        if (!instance) {
            Error_Report("Unable to find any instance for object index '%d'", selector);
            return false;
        }
        // An instance that is found but dead fails quietly, whereas an id that finds nothing is
        // reported above.
        if (dead) return false;
        return Variable_Write(AsObject(instance), id, index, value);
    }
    Instance_ForEachForSelector(selector, &WriteOne, &job, &found);
    // The error is for a selector that matched nothing. When instances were found but none was
    // written, the initial false in the job is the answer, without a report.
    if (!found && !job.written) {
        const char* name = Object_GetName(selector);
        Error_Report("Unable to find any instance for object index '%d' name '%s'", selector, name ? name : "(null)");
        return false;
    }
    return job.result;
}

const char* Variable_DescribeSelector(CInstance* self, CInstance* other, int32_t selector) {
    CScriptObject* object = nullptr;
    // The fixed cases name self, other and the global object; the rest resolve to the first
    // matching instance, and may give null.
    switch (selector) {
    case -1: object = AsObject(self); break;
    case -2: object = AsObject(other); break;
    case -5: object = GC_GetGlobalObject(); break;
    default: object = AsObject(Instance_FirstForSelector(selector)); break;
    }
    if (!object) {
        g_VariableInstanceNotFound = 1;
        return "<unknown_object>";
    }
    if (object->kind == OBJECT_KIND_METHOD) return "function";
    if (object->kind == OBJECT_KIND_SCRIPTPROPERTY) return "accessor";
    if (object->kind == OBJECT_KIND_INSTANCE) {
        const char* name = Instance_ObjectName(AsInstance(object));
        if (name) return name;
        g_VariableInstanceNotFound = 1;
        return "<unknown_object>";
    }
    const char* name = object->className;
    if (!name) {
        g_VariableInstanceNotFound = 1;
        return "<unknown_object>";
    }
    // Skips the ten matched characters and the one after them: "vsl_Script_foo" has 14 characters
    // and gives "foo". A name of 11 or fewer gives an empty string. The result points into the
    // class name, so it is not the caller's to free.
    if (strncmp(name, "vsl_Script", 10) == 0) return strlen(name) > 11 ? name + 11 : "";
    if (strncmp(name, "___struct___", 12) == 0) return "struct";
    return name;
}

// ---------------------------------------------------------------------------------------------
// Globals

bool Variable_GlobalRead(int32_t id, int32_t index, RValue* out, bool write, bool extra) {
    CScriptObject* globals = GC_GetGlobalObject();
    // Without global slots this returns before `out` is touched.
    if (!globals || !globals->slots || globals->slotCount == 0) return false;
    RValue* cell = Variable_Cell(globals, id, true);
    // Asking for a writable element replaces a non-array value: a global holding 5 becomes a new
    // array and the 5 is gone.
    if (write && cell->Kind() != KIND_ARRAY) {
        RValue_SetUnset(cell);
        GC_WriteBarrier(globals, RValue_NewArray(cell));
    }
    g_pCurrentContainer = globals;
    int ok = Array_GetElement(out, cell, globals, index, write, extra);
    g_pCurrentContainer = nullptr;
    // An unset global whose name is also a function's reads as a method object for that function,
    // and the read then counts as successful.
    if (out->Kind() == KIND_UNSET) {
        int32_t function = -1;
        if (Function_Lookup(Variable_GetName(id), &function)) {
            BuiltinRoutine routine = nullptr;
            RValue_NewMethodObject(out);
            if (Function_GetInfo(function, nullptr, &routine, nullptr) && out->Kind() == KIND_OBJECT && out->pObj)
                static_cast<CMethodObject*>(out->pObj)->nativeFunction = routine;
            return true;
        }
    }
    return ok != 0;
}

void Variable_GlobalWrite(int32_t id, int32_t index, RValue* value) {
    CScriptObject* globals = GC_GetGlobalObject();
    if (!globals) return;
    GC_PushRoot(globals);
    if (globals->slots && globals->slotCount > 0) {
        RValue* cell = Variable_Cell(globals, id, true);
        // Taken before the assignment, which may overwrite the flags. A global that already had a
        // value keeps its attributes; one set for the first time gets the three default ones.
        uint32_t flags = cell->flags;
        bool wasUnset = cell->Kind() == KIND_UNSET;
        RValue_AssignIndexed(cell, value, globals, index);
        cell->flags = wasUnset ? (RVALUE_ATTR_ENUMERABLE | RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE) : flags;
    }
    GC_PopRoots(1);
}

void Variable_Global_Init() {
    // The new table is had before the old one goes: a failed allocation may raise, and must not
    // leave the global pointing at freed memory.
    uint8_t* fresh = (uint8_t*)MM_AllocZero(GLOBAL_FLAG_TABLE_SIZE);
    MM_Free(s_pGlobalFlags);
    s_pGlobalFlags = fresh;
    // A failed allocation leaves a count of 0, so loops over the table do nothing.
    s_GlobalFlagCount = s_pGlobalFlags ? GLOBAL_FLAG_TABLE_SIZE : 0;
}

void Variable_Global_Free() {
    MM_Free(s_pGlobalFlags);
    s_pGlobalFlags = nullptr;
    s_GlobalFlagCount = 0;
}

bool Variable_IsGlobalFlagged(int32_t id) {
    // Widened to 64 bits so that the subtraction cannot overflow for a very negative id. Ids
    // outside the table count as not flagged.
    int64_t slot = (int64_t)id - VARIABLE_FIRST_USER_ID;
    return s_pGlobalFlags && slot >= 0 && slot < s_GlobalFlagCount && s_pGlobalFlags[slot] != 0;
}

int32_t Variable_GlobalFlagCount() { return s_GlobalFlagCount; }

namespace {
void WriteS32(IBuffer* buffer, int32_t v) {
    RValue r = {{0}, 0, KIND_UNDEFINED};
    // A double holds every 32-bit integer exactly, so the detour through a real loses nothing.
    RValue_SetReal(&r, (double)v);
    buffer->Write(buffer_s32, &r);
}
bool ReadS32(IBuffer* buffer, int32_t* v) {
    RValue r = {{0}, 0, KIND_UNDEFINED};
    if (buffer->Read(buffer_s32, &r) != BUFFER_OK) return false;
    *v = RValue_ToInt32(&r);
    RValue_Free(&r);
    return true;
}
}  // namespace

// Writes the global count, the values in id order, the flag count, then one 32-bit integer per
// flag. No ids are stored, so position alone identifies a global, and Variable_LoadGlobals must
// read in this same order.
void Variable_SaveGlobals(IBuffer* buffer) {
    CScriptObject* globals = GC_GetGlobalObject();
    int32_t count = Variable_GlobalCount();
    WriteS32(buffer, count);
    for (int32_t i = 0; i < count; ++i) {
        // Globals live under their variable ids, which start at the first user id.
        RValue* cell = Variable_Cell(globals, VARIABLE_FIRST_USER_ID + i, false);
        RValue unset = {{0}, 0, KIND_UNSET};
        // A global without a cell is still written, as unset, to keep the later values in
        // position.
        RValue_Serialise(buffer, cell ? cell : &unset);
    }
    WriteS32(buffer, s_GlobalFlagCount);
    for (int32_t i = 0; i < s_GlobalFlagCount; ++i) WriteS32(buffer, s_pGlobalFlags[i] ? 1 : 0);
}

bool Variable_LoadGlobals(IBuffer* buffer) {
    CScriptObject* globals = GC_GetGlobalObject();
    int32_t count = 0;
    // The count must match exactly, since values are matched to globals by position.
    if (!ReadS32(buffer, &count) || count != Variable_GlobalCount()) {
        Error_Report("Save game format has changed");
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        RValue v = {{0}, 0, KIND_UNSET};
        // Globals read before a failure keep their loaded values; nothing is rolled back.
        if (!RValue_Deserialise(buffer, &v)) {
            Error_Report("Save game format has changed");
            return false;
        }
        // A global that was never set makes no member.
        RValue* cell = Variable_Cell(globals, VARIABLE_FIRST_USER_ID + i, v.Kind() != KIND_UNSET);
        if (cell) {
            // The old value is released first, then the cell takes over `v` by plain copy. That
            // copy owns the contents, so `v` is freed only on the other branch.
            RValue_Free(cell);
            *cell = v;
            GC_WriteBarrierValue(globals, cell);
        } else {
            RValue_Free(&v);
        }
    }
    // The table size comes from the file: it is accepted only within the table's own bound, and the
    // flags are read into a new table that replaces the old one only when all of them were there.
    int32_t n = 0;
    if (!ReadS32(buffer, &n) || n < 0 || n > GLOBAL_FLAG_TABLE_SIZE) {
        Error_Report("Save game format has changed");
        return false;
    }
    if (n == 0) {
        Variable_Global_Free();
        return true;
    }
    uint8_t* flags = (uint8_t*)MM_AllocZero((size_t)n);
    if (!flags) return false;
    for (int32_t i = 0; i < n; ++i) {
        int32_t b = 0;
        if (!ReadS32(buffer, &b)) {
            MM_Free(flags);
            Error_Report("Save game format has changed");
            return false;
        }
        // Any nonzero number becomes 1, so a stored 7 loads as 1.
        flags[i] = b ? 1 : 0;
    }
    MM_Free(s_pGlobalFlags);
    s_pGlobalFlags = flags;
    // The table may now be shorter than GLOBAL_FLAG_TABLE_SIZE; this count is what keeps
    // Variable_IsGlobalFlagged and the next save within it.
    s_GlobalFlagCount = n;
    return true;
}
