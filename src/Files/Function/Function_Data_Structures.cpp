// The ds_* built-ins: each reads its arguments, makes one call into its container and writes the
// result; then the registration table of the whole family in its fixed order.
#include "Files/Function/Function_Data_Structures.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Mutex.h"
#include "Platform/OutputChannel.h"
#include "Files/Function/Function_Variadic.h"

namespace {

// The container an index argument names; the table's look-up holds it until the built-in returns:
// converting its other arguments may run script (toString, valueOf) that destroys it. Always inline: a call of its own on
// every container built-in cost more than the look-up it makes.
template <class T>
__attribute__((always_inline)) inline T* ArgContainer(DsSlotTable<T>& table, const RValue* args, int32_t index) {
    // The index is converted before the look-up, so this one-step form suits built-ins that read
    // nothing else or hand their other arguments on as unconverted RValues.
    return table.Resolve(Ds_ArgIndex(args, index));
}
// Every argument is converted before any container is looked up (a conversion may run script), so
// the built-ins that read more than the index convert into locals first and then resolve by index.
template <class T>
__attribute__((always_inline)) inline T* Container(DsSlotTable<T>& table, int32_t index) {
    // Takes an index that is already converted, so two of these calls in a row have no argument
    // conversion between them.
    return table.Resolve(index);
}

// A new text of the container becomes the string result.
void SetTextResult(RValue* result, char* text) {
    const MMOwned<char> ownedText(text);  // freed however the string's making ends (it may raise)
    RValue_SetString(result, text);
}

// The readers' optional third argument: the legacy layout when it reads above 0.
bool LegacyFlag(int32_t argc, const RValue* args) { return argc > 2 && PZGI32(args, 2) > 0; }

// A removed slot's value goes to the result; the slot keeps no reference to it.
void TakeRemoved(RValue* result, RValue* slot) {
    // A null slot leaves the result as it was; the pop and dequeue built-ins test for null
    // themselves and store undefined instead.
    if (!slot) return;
    // The copy must come first, since the next line overwrites the slot.
    RValue_Copy(result, slot);
    RValue_SetReal(slot, 0);
}

// Undefined means the container exists but has no such entry. For a container that does not exist,
// callers never get here and the result stays untouched.
void CopyOrUndefined(RValue* result, const RValue* stored) {
    if (stored) RValue_Copy(result, stored);
    else RValue_SetUndefined(result);
}

}  // namespace

// ---- Precision and existence ----

DS_BUILTIN(ds_set_precision) { Ds_SetPrecision(PZGR(args, 0)); }

DS_BUILTIN(ds_exists) {
    // Both arguments are converted before the lock is taken, so script started by a conversion
    // does not run while this built-in holds it.
    int32_t index = PZGI32(args, 0);
    int32_t kind = PZGI32(args, 1);
    DsLock lock;
    bool live = false;
    // Each kind has its own table, so the same index can name a list and a map at once and means
    // nothing without the kind.
    switch (kind) {
    case DS_KIND_MAP: live = g_DsMaps.Get(index) != nullptr; break;
    case DS_KIND_LIST: live = g_DsLists.Get(index) != nullptr; break;
    case DS_KIND_STACK: live = g_DsStacks.Get(index) != nullptr; break;
    case DS_KIND_QUEUE: live = g_DsQueues.Get(index) != nullptr; break;
    case DS_KIND_GRID: live = g_DsGrids.Get(index) != nullptr; break;
    case DS_KIND_PRIORITY: live = g_DsPriorities.Get(index) != nullptr; break;
    // An unknown kind is answered with 0, the same as a dead index, and is not reported.
    default: break;
    }
    RValue_SetReal(result, live ? 1 : 0);
}

// ---- Stack ----

DS_BUILTIN(ds_stack_create) { RValue_SetReal(result, DsStack_Create()); }

DS_BUILTIN(ds_stack_destroy) {
    int32_t index = PZGI32(args, 0);
    // Resolve serves as the existence test only; its pointer is dropped because Detach hands over
    // the object to dispose of.
    if (!g_DsStacks.Resolve(index)) return;
    Ds_Dispose(DS_KIND_STACK, g_DsStacks.Detach(index));
}

DS_BUILTIN(ds_stack_clear) {
    if (CDsStack* stack = ArgContainer(g_DsStacks, args, 0)) stack->Clear();
}

DS_BUILTIN(ds_stack_copy) {
    // Both indices are converted before either look-up, so script run by the second conversion
    // cannot destroy a destination that was already found.
    const int32_t destIndex = Ds_ArgIndex(args, 0);
    const int32_t sourceIndex = Ds_ArgIndex(args, 1);
    CDsStack* dest = Container(g_DsStacks, destIndex);
    // A missing destination returns before the source is looked up at all.
    if (!dest) return;
    if (CDsStack* source = Container(g_DsStacks, sourceIndex)) dest->CopyFrom(source);
}

DS_BUILTIN(ds_stack_size) {
    // With no such stack the result is left untouched, not set to 0; ds_list_size is the one that
    // stores 0.
    if (CDsStack* stack = ArgContainer(g_DsStacks, args, 0)) RValue_SetReal(result, stack->Size());
}

DS_BUILTIN(ds_stack_empty) {
    if (CDsStack* stack = ArgContainer(g_DsStacks, args, 0)) RValue_SetReal(result, stack->IsEmpty() ? 1 : 0);
}

DS_BUILTIN(ds_stack_push) {
    CDsStack* stack = ArgContainer(g_DsStacks, args, 0);
    if (!stack) return;
    // The count includes the container index, so below 2 means no value was given. This is tested
    // after the look-up, so a missing stack returns before it.
    if (argc < 2) {
        Ds_ReportMissing();
        return;
    }
    // Values go on in argument order: pushing 1, 2, 3 makes three Push calls, with 3 last.
    for (int32_t i = 1; i < argc; ++i) stack->Push(&args[i]);
}

DS_BUILTIN(ds_stack_pop) {
    CDsStack* stack = ArgContainer(g_DsStacks, args, 0);
    if (!stack) return;
    // Pop returns a pointer to the slot, not a value, so the value is copied out and the slot is
    // then reset. No slot gives undefined.
    RValue* slot = stack->Pop();
    if (slot) TakeRemoved(result, slot);
    else RValue_SetUndefined(result);
}

DS_BUILTIN(ds_stack_top) {
    // Unlike ds_stack_pop, this copies the value and leaves the slot as it is.
    if (CDsStack* stack = ArgContainer(g_DsStacks, args, 0)) CopyOrUndefined(result, stack->Top());
}

DS_BUILTIN(ds_stack_write) {
    // WriteText hands over a text that this side must free; SetTextResult takes charge of it.
    if (CDsStack* stack = ArgContainer(g_DsStacks, args, 0)) SetTextResult(result, stack->WriteText());
}

// The text and the flag are both converted before the stack is resolved, because either conversion
// may run script.
DS_BUILTIN(ds_stack_read) {
    const int32_t index = Ds_ArgIndex(args, 0);
    const char* text = PZGS(args, 1);
    const bool legacy = LegacyFlag(argc, args);
    if (CDsStack* stack = Container(g_DsStacks, index)) stack->ReadText(text, legacy);
}

// ---- Queue ----

DS_BUILTIN(ds_queue_create) { RValue_SetReal(result, DsQueue_Create()); }

DS_BUILTIN(ds_queue_destroy) {
    int32_t index = PZGI32(args, 0);
    if (!g_DsQueues.Resolve(index)) return;
    Ds_Dispose(DS_KIND_QUEUE, g_DsQueues.Detach(index));
}

DS_BUILTIN(ds_queue_clear) {
    if (CDsQueue* queue = ArgContainer(g_DsQueues, args, 0)) queue->Clear();
}

DS_BUILTIN(ds_queue_copy) {
    // Follows the order of ds_stack_copy: convert both indices, then look up the destination, then
    // the source.
    const int32_t destIndex = Ds_ArgIndex(args, 0);
    const int32_t sourceIndex = Ds_ArgIndex(args, 1);
    CDsQueue* dest = Container(g_DsQueues, destIndex);
    if (!dest) return;
    if (CDsQueue* source = Container(g_DsQueues, sourceIndex)) dest->CopyFrom(source);
}

DS_BUILTIN(ds_queue_size) {
    if (CDsQueue* queue = ArgContainer(g_DsQueues, args, 0)) RValue_SetReal(result, queue->Size());
}

DS_BUILTIN(ds_queue_empty) {
    if (CDsQueue* queue = ArgContainer(g_DsQueues, args, 0)) RValue_SetReal(result, queue->IsEmpty() ? 1 : 0);
}

DS_BUILTIN(ds_queue_enqueue) {
    CDsQueue* queue = ArgContainer(g_DsQueues, args, 0);
    if (!queue) return;
    // Starts at 1 to skip the container index. With no values the loop does nothing and nothing is
    // reported, unlike ds_stack_push and ds_list_add.
    for (int32_t i = 1; i < argc; ++i) queue->Enqueue(&args[i]);
}

DS_BUILTIN(ds_queue_dequeue) {
    CDsQueue* queue = ArgContainer(g_DsQueues, args, 0);
    if (!queue) return;
    // Uses the same slot hand-over as ds_stack_pop: copy the value out, then reset the slot to 0.
    RValue* slot = queue->Dequeue();
    if (slot) TakeRemoved(result, slot);
    else RValue_SetUndefined(result);
}

DS_BUILTIN(ds_queue_head) {
    // Head and tail are read without removing anything, so repeated calls give the same value
    // until the queue changes.
    if (CDsQueue* queue = ArgContainer(g_DsQueues, args, 0)) CopyOrUndefined(result, queue->Head());
}

DS_BUILTIN(ds_queue_tail) {
    if (CDsQueue* queue = ArgContainer(g_DsQueues, args, 0)) CopyOrUndefined(result, queue->Tail());
}

DS_BUILTIN(ds_queue_write) {
    if (CDsQueue* queue = ArgContainer(g_DsQueues, args, 0)) SetTextResult(result, queue->WriteText());
}

DS_BUILTIN(ds_queue_read) {
    const int32_t index = Ds_ArgIndex(args, 0);
    const char* text = PZGS(args, 1);
    const bool legacy = LegacyFlag(argc, args);
    if (CDsQueue* queue = Container(g_DsQueues, index)) queue->ReadText(text, legacy);
}

// ---- List ----

DS_BUILTIN(ds_list_create) {
    // Held until the built-in returns, so adding the list to the table and the failure path below
    // happen under one lock.
    DsLock lock;
    CDsList* list = new CDsList();
    int32_t index = g_DsLists.Add(list);
    // A negative index means the table did not take the list, so nothing else owns it and it must
    // be destroyed here. The negative index still goes back to the script.
    if (index < 0) Guard_Destroy(list);
    RValue_SetReal(result, index);
}

DS_BUILTIN(ds_list_destroy) {
    int32_t index = PZGI32(args, 0);
    DsLock lock;
    // This is a range test against the table's count, not a Resolve: only an index outside the
    // table is reported as missing here.
    if (index < 0 || index >= g_DsLists.count) {
        Ds_ReportMissing();
        return;
    }
    // The slot is emptied first: a cascade that comes back to this list finds nothing to destroy.
    Ds_Dispose(DS_KIND_LIST, g_DsLists.Detach(index));
}

DS_BUILTIN(ds_list_clear) {
    DsLock lock;
    if (CDsList* list = ArgContainer(g_DsLists, args, 0)) list->Clear();
}

DS_BUILTIN(ds_list_copy) {
    const int32_t destIndex = Ds_ArgIndex(args, 0);
    const int32_t sourceIndex = Ds_ArgIndex(args, 1);
    CDsList* dest = Container(g_DsLists, destIndex);
    if (!dest) return;
    if (CDsList* source = Container(g_DsLists, sourceIndex)) dest->CopyFrom(source);
}

DS_BUILTIN(ds_list_size) {
    // A missing list counts as size 0, while the stack, queue and priority sizes leave the result
    // untouched in that case.
    if (CDsList* list = ArgContainer(g_DsLists, args, 0)) RValue_SetReal(result, list->Size());
    else RValue_SetReal(result, 0);
}

DS_BUILTIN(ds_list_empty) {
    if (CDsList* list = ArgContainer(g_DsLists, args, 0)) RValue_SetReal(result, list->IsEmpty() ? 1 : 0);
}

DS_BUILTIN(ds_list_add) {
    CDsList* list = ArgContainer(g_DsLists, args, 0);
    if (!list) return;
    // As with ds_stack_push, a call that gives only the list is reported and adds nothing.
    if (argc < 2) {
        Ds_ReportMissing();
        return;
    }
    for (int32_t i = 1; i < argc; ++i) list->Add(&args[i]);
}

DS_BUILTIN(ds_list_insert) {
    const int32_t index = Ds_ArgIndex(args, 0);
    const int32_t position = PZGI32(args, 1);
    // The value is handed on as an RValue without conversion, so only the index and the position
    // had to be read before the look-up.
    if (CDsList* list = Container(g_DsLists, index)) list->Insert(position, &args[2]);
}

DS_BUILTIN(ds_list_replace) {
    const int32_t index = Ds_ArgIndex(args, 0);
    const int32_t position = PZGI32(args, 1);
    if (CDsList* list = Container(g_DsLists, index)) list->Replace(position, &args[2]);
}

DS_BUILTIN(ds_list_delete) {
    const int32_t index = Ds_ArgIndex(args, 0);
    const int32_t position = PZGI32(args, 1);
    if (CDsList* list = Container(g_DsLists, index)) list->Delete(position);
}

DS_BUILTIN(ds_list_find_index) {
    // The value sought is passed by address with its kind intact, not converted to a number or
    // text first.
    if (CDsList* list = ArgContainer(g_DsLists, args, 0)) RValue_SetReal(result, list->FindIndex(&args[1]));
}

DS_BUILTIN(ds_list_find_value) {
    const int32_t index = Ds_ArgIndex(args, 0);
    // The position is read with the same conversion as a container index, whereas insert, replace,
    // delete and the set forms read theirs with PZGI32.
    const int32_t position = Ds_ArgIndex(args, 1);
    CDsList* list = Container(g_DsLists, index);
    if (!list) return;
    const RValue* stored = list->At(position);
    // A list entry may carry mark bits in its kind, set by ListSetMark, so it goes out through
    // Ds_CopyOut and not the plain copy used for stacks and queues.
    if (stored) Ds_CopyOut(result, stored, true);
    else RValue_SetUndefined(result);
}

// Shared by ds_list_is_map and ds_list_is_list, which differ only in the mark they ask for. A
// position without an entry gives undefined; a missing list leaves the result untouched.
static void ListReadMark(RValue* result, const RValue* args, uint32_t mark) {
    const int32_t index = Ds_ArgIndex(args, 0);
    const int32_t position = Ds_ArgIndex(args, 1);
    CDsList* list = Container(g_DsLists, index);
    if (!list) return;
    const RValue* stored = list->At(position);
    // This looks at a bit in the entry's kind, not at its value: a number equal to a live map's
    // index still reads false unless the entry carries the mark.
    if (stored) RValue_SetBool(result, (stored->kind & mark) != 0);
    else RValue_SetUndefined(result);
}

DS_BUILTIN(ds_list_is_map) { ListReadMark(result, args, DS_MARK_MAP); }
DS_BUILTIN(ds_list_is_list) { ListReadMark(result, args, DS_MARK_LIST); }

// Shared by the two mark built-ins. It changes the stored entry in place, so the mark stays with
// the entry and later reads of it see the mark.
static void ListSetMark(RValue* result, const RValue* args, uint32_t mark) {
    const int32_t index = Ds_ArgIndex(args, 0);
    const int32_t position = PZGI32(args, 1);
    CDsList* list = Container(g_DsLists, index);
    if (!list) return;
    RValue* stored = list->At(position);
    if (!stored) {
        // Without an entry at the position the result is -1, where the matching read built-ins
        // give undefined.
        RValue_SetReal(result, -1);
        return;
    }
    // The bit is added and earlier ones are kept, so an entry marked as a list and then as a map
    // answers true to both tests.
    stored->kind |= mark;
    Ds_CopyOut(result, stored, true);
}

DS_BUILTIN(ds_list_mark_as_list) { ListSetMark(result, args, DS_MARK_LIST); }
DS_BUILTIN(ds_list_mark_as_map) { ListSetMark(result, args, DS_MARK_MAP); }

DS_BUILTIN(ds_list_sort) {
    const int32_t index = Ds_ArgIndex(args, 0);
    // The flag is converted ahead of the look-up, since reading it may run script that destroys
    // the list.
    const bool ascending = PZGB(args, 1);
    if (CDsList* list = Container(g_DsLists, index)) list->Sort(ascending);
}

DS_BUILTIN(ds_list_shuffle) {
    if (CDsList* list = ArgContainer(g_DsLists, args, 0)) list->Shuffle();
}

DS_BUILTIN(ds_list_write) {
    if (CDsList* list = ArgContainer(g_DsLists, args, 0)) SetTextResult(result, list->WriteText());
}

DS_BUILTIN(ds_list_read) {
    const int32_t index = Ds_ArgIndex(args, 0);
    const char* text = PZGS(args, 1);
    const bool legacy = LegacyFlag(argc, args);
    CDsList* list = Container(g_DsLists, index);
    // A null text leaves the list as it was, just as a missing list ends the call without effect.
    if (!list || !text) return;
    list->ReadText(text, legacy);
}

DS_BUILTIN(ds_list_set) {
    int32_t index = PZGI32(args, 0);
    int32_t position = PZGI32(args, 1);
    CDsList* list = g_DsLists.Resolve(index);
    if (!list) return;
    // A negative position is logged together with the list's index, and the write is dropped, so
    // the list does not change.
    if (position < 0) {
        ConsoleChannel.Printf("LIST %d index is negative (%d)\n", index, position);
        return;
    }
    // The last argument is where Set may leave a result; null is passed because this form returns
    // nothing.
    list->Set(position, &args[2], nullptr);
}

DS_BUILTIN(ds_list_set_post) {
    const int32_t index = Ds_ArgIndex(args, 0);
    const int32_t position = PZGI32(args, 1);
    // Set receives the script's result slot here and fills it itself, which is the only difference
    // in the call from the pre form below.
    if (CDsList* list = Container(g_DsLists, index)) list->Set(position, &args[2], result);
}

DS_BUILTIN(ds_list_set_pre) {
    const int32_t index = Ds_ArgIndex(args, 0);
    const int32_t position = PZGI32(args, 1);
    CDsList* list = Container(g_DsLists, index);
    if (!list) return;
    list->Set(position, &args[2], nullptr);
    // The result is copied from the argument, not from the list, so it is the new value whatever
    // Set did with it.
    RValue_Copy(result, &args[2]);
}

// ---- Priority ----

DS_BUILTIN(ds_priority_create) {
    CDsPriority* priority = new CDsPriority();
    int32_t index = g_DsPriorities.Add(priority);
    // Same failure path as ds_list_create: an object the table refused has no other owner, and the
    // script receives the negative index.
    if (index < 0) Guard_Destroy(priority);
    RValue_SetReal(result, index);
}

DS_BUILTIN(ds_priority_destroy) {
    int32_t index = PZGI32(args, 0);
    // An index without a live object ends the call here, before Detach is reached.
    if (!g_DsPriorities.Resolve(index)) return;
    Ds_Dispose(DS_KIND_PRIORITY, g_DsPriorities.Detach(index));
}

DS_BUILTIN(ds_priority_clear) {
    if (CDsPriority* priority = ArgContainer(g_DsPriorities, args, 0)) priority->Clear();
}

DS_BUILTIN(ds_priority_copy) {
    // The two conversions come first, as in the other copy built-ins, so no argument conversion
    // separates the two look-ups.
    const int32_t destIndex = Ds_ArgIndex(args, 0);
    const int32_t sourceIndex = Ds_ArgIndex(args, 1);
    CDsPriority* dest = Container(g_DsPriorities, destIndex);
    if (!dest) return;
    if (CDsPriority* source = Container(g_DsPriorities, sourceIndex)) dest->CopyFrom(source);
}

DS_BUILTIN(ds_priority_size) {
    if (CDsPriority* priority = ArgContainer(g_DsPriorities, args, 0)) RValue_SetReal(result, priority->Size());
}

DS_BUILTIN(ds_priority_empty) {
    if (CDsPriority* priority = ArgContainer(g_DsPriorities, args, 0)) RValue_SetReal(result, priority->IsEmpty() ? 1 : 0);
}

DS_BUILTIN(ds_priority_add) {
    // The value comes first and its priority second. The same value is what the change, find and
    // delete built-ins below use to name the entry.
    if (CDsPriority* priority = ArgContainer(g_DsPriorities, args, 0)) priority->Add(&args[1], &args[2]);
}

DS_BUILTIN(ds_priority_change_priority) {
    if (CDsPriority* priority = ArgContainer(g_DsPriorities, args, 0)) priority->ChangePriority(&args[1], &args[2]);
}

DS_BUILTIN(ds_priority_find_priority) {
    // A value that has no stored priority gives undefined, while a missing container leaves the
    // result untouched.
    if (CDsPriority* priority = ArgContainer(g_DsPriorities, args, 0)) CopyOrUndefined(result, priority->FindPriority(&args[1]));
}

DS_BUILTIN(ds_priority_delete_value) {
    if (CDsPriority* priority = ArgContainer(g_DsPriorities, args, 0)) priority->DeleteValue(&args[1]);
}

DS_BUILTIN(ds_priority_delete_min) {
    // DeleteMin writes the result itself, so this needs no TakeRemoved step as ds_stack_pop does;
    // ds_priority_delete_max works the same way.
    if (CDsPriority* priority = ArgContainer(g_DsPriorities, args, 0)) priority->DeleteMin(result);
}

DS_BUILTIN(ds_priority_find_min) {
    // Reads the entry without removing it, so a later ds_priority_delete_min still finds it there.
    if (CDsPriority* priority = ArgContainer(g_DsPriorities, args, 0)) CopyOrUndefined(result, priority->FindMin());
}

DS_BUILTIN(ds_priority_delete_max) {
    if (CDsPriority* priority = ArgContainer(g_DsPriorities, args, 0)) priority->DeleteMax(result);
}

DS_BUILTIN(ds_priority_find_max) {
    if (CDsPriority* priority = ArgContainer(g_DsPriorities, args, 0)) CopyOrUndefined(result, priority->FindMax());
}

DS_BUILTIN(ds_priority_write) {
    if (CDsPriority* priority = ArgContainer(g_DsPriorities, args, 0)) SetTextResult(result, priority->WriteText());
}

DS_BUILTIN(ds_priority_read) {
    const int32_t index = Ds_ArgIndex(args, 0);
    const char* text = PZGS(args, 1);
    // The flag is read as a boolean here, while the other three readers go through LegacyFlag and
    // compare an integer with 0. The count is tested first so that args[2] is not read when it was
    // not given.
    const bool legacy = argc > 2 && PZGB(args, 2);
    if (CDsPriority* priority = Container(g_DsPriorities, index)) priority->ReadText(text, legacy);
}

// ---- Registration ----

namespace {

// One row of a registration table, passed field by field to Function_Register.
struct DsBuiltinEntry {
    const char* name;
    BuiltinRoutine entry;
    // Counts the container index as an argument. -1 marks the routines that take a varying number
    // of values.
    int32_t argc;
};

const DsBuiltinEntry kPrecision[] = {
    {"ds_set_precision", ds_set_precision, 1},
    {"ds_exists", ds_exists, 2},
};
// Push is the one row with a varying count, so it is registered through Function_Variadic with 1
// as its second parameter; the other rows name their routine directly.
const DsBuiltinEntry kStack[] = {
    {"ds_stack_create", ds_stack_create, 0}, {"ds_stack_destroy", ds_stack_destroy, 1},
    {"ds_stack_clear", ds_stack_clear, 1}, {"ds_stack_copy", ds_stack_copy, 2},
    {"ds_stack_size", ds_stack_size, 1}, {"ds_stack_empty", ds_stack_empty, 1},
    {"ds_stack_push", Function_Variadic<ds_stack_push, 1>, -1}, {"ds_stack_pop", ds_stack_pop, 1},
    {"ds_stack_top", ds_stack_top, 1}, {"ds_stack_write", ds_stack_write, 1},
    {"ds_stack_read", ds_stack_read, 2},
};
const DsBuiltinEntry kQueue[] = {
    {"ds_queue_create", ds_queue_create, 0}, {"ds_queue_destroy", ds_queue_destroy, 1},
    {"ds_queue_clear", ds_queue_clear, 1}, {"ds_queue_copy", ds_queue_copy, 2},
    {"ds_queue_size", ds_queue_size, 1}, {"ds_queue_empty", ds_queue_empty, 1},
    {"ds_queue_enqueue", Function_Variadic<ds_queue_enqueue, 1>, -1}, {"ds_queue_dequeue", ds_queue_dequeue, 1},
    {"ds_queue_head", ds_queue_head, 1}, {"ds_queue_tail", ds_queue_tail, 1},
    {"ds_queue_write", ds_queue_write, 1}, {"ds_queue_read", ds_queue_read, 2},
};
// Rows are registered from top to bottom, so inserting one in the middle shifts the place of those
// after it.
const DsBuiltinEntry kList[] = {
    {"ds_list_create", ds_list_create, 0}, {"ds_list_destroy", ds_list_destroy, 1},
    {"ds_list_clear", ds_list_clear, 1}, {"ds_list_copy", ds_list_copy, 2},
    {"ds_list_size", ds_list_size, 1}, {"ds_list_empty", ds_list_empty, 1},
    {"ds_list_add", Function_Variadic<ds_list_add, 1>, -1}, {"ds_list_insert", ds_list_insert, 3},
    {"ds_list_replace", ds_list_replace, 3}, {"ds_list_delete", ds_list_delete, 2},
    {"ds_list_find_index", ds_list_find_index, 2}, {"ds_list_find_value", ds_list_find_value, 2},
    {"ds_list_is_map", ds_list_is_map, 2}, {"ds_list_is_list", ds_list_is_list, 2},
    {"ds_list_mark_as_list", ds_list_mark_as_list, 2}, {"ds_list_mark_as_map", ds_list_mark_as_map, 2},
    {"ds_list_sort", ds_list_sort, 2}, {"ds_list_shuffle", ds_list_shuffle, 1},
    {"ds_list_write", ds_list_write, 1}, {"ds_list_read", ds_list_read, 2},
    {"ds_list_set", ds_list_set, 3}, {"ds_list_set_post", ds_list_set_post, 3},
    {"ds_list_set_pre", ds_list_set_pre, 3},
};
// Add and change take three arguments: the container, the value and the priority. No row here has
// a varying count.
const DsBuiltinEntry kPriority[] = {
    {"ds_priority_create", ds_priority_create, 0}, {"ds_priority_destroy", ds_priority_destroy, 1},
    {"ds_priority_clear", ds_priority_clear, 1}, {"ds_priority_copy", ds_priority_copy, 2},
    {"ds_priority_size", ds_priority_size, 1}, {"ds_priority_empty", ds_priority_empty, 1},
    {"ds_priority_add", ds_priority_add, 3}, {"ds_priority_change_priority", ds_priority_change_priority, 3},
    {"ds_priority_find_priority", ds_priority_find_priority, 2}, {"ds_priority_delete_value", ds_priority_delete_value, 2},
    {"ds_priority_delete_min", ds_priority_delete_min, 1}, {"ds_priority_find_min", ds_priority_find_min, 1},
    {"ds_priority_delete_max", ds_priority_delete_max, 1}, {"ds_priority_find_max", ds_priority_find_max, 1},
    {"ds_priority_write", ds_priority_write, 1}, {"ds_priority_read", ds_priority_read, 2},
};

// The array's length is deduced from the argument, so a new row needs no count to be updated.
template <size_t N>
void RegisterAll(const DsBuiltinEntry (&entries)[N]) {
    for (const DsBuiltinEntry& e : entries) Function_Register(e.name, e.entry, e.argc);
}

}  // namespace

// The sequence of calls sets the registration order. Maps and grids have register functions of
// their own, called at their place in it: maps between lists and priorities, grids last.
void Function_Data_Structures_Init() {
    RegisterAll(kPrecision);
    RegisterAll(kStack);
    RegisterAll(kQueue);
    RegisterAll(kList);
    Function_Data_Structures_RegisterMap();
    RegisterAll(kPriority);
    Function_Data_Structures_RegisterGrid();
}
