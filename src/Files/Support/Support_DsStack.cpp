// ds_stack and ds_queue: flat arrays of values that grow by 16 slots, their text forms and tables.
#include <cstdio>
#include <cstring>

#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DsGCProxy.h"

// ---- Stack ----

CDsStack::~CDsStack() { Clear(); }

void CDsStack::Push(const RValue* value) {
    if (count >= capacity) {
        // A failed growth drops the value and leaves the stack as it was. With 16 values in 16
        // slots, the block grows to 32.
        if (!Ds_ResizeValues(&values, capacity, count + 16)) return;
        capacity = count + 16;
    }
    Ds_StoreValue(&proxy, DS_KIND_STACK, this, &values[count], value);
    ++count;
}

// The returned slot is already outside the count but still holds the value. The next Push stores
// into that same slot, so the caller must be done with the pointer by then.
RValue* CDsStack::Pop() { return count > 0 ? &values[--count] : nullptr; }

RValue* CDsStack::Top() { return count > 0 ? &values[count - 1] : nullptr; }

void CDsStack::Clear() {
    for (int32_t i = 0; i < count; ++i) RValue_Clear(&values[i]);
    MM_Free(values);
    // With the pointer null and both numbers 0, the next Push starts a new block, and a second
    // Clear, such as the destructor's, finds no values to clear.
    values = nullptr;
    count = capacity = 0;
    DsGCProxy_Release(&proxy);
}

void CDsStack::CopyFrom(const CDsStack* source) {
    if (source == this) return;
    if (!source) {
        Clear();
        return;
    }
    if (!Ds_CopyValueArray(&proxy, DS_KIND_STACK, this, &values, &capacity, source->values, source->capacity, source->proxy)) return;
    count = source->count;
}

// Values go out from bottom to top, so pushing them in reading order puts the same value back on
// top.
char* CDsStack::WriteText() const {
    CStream stream;
    DsText_Begin(&stream, 1);
    stream.WriteInt32(count);
    for (int32_t i = 0; i < count; ++i) WriteValue(&stream, &values[i]);
    return stream.ToHex();
}

bool CDsStack::ReadText(const char* text, bool legacy) {
    CStream stream;
    int32_t layout = DsText_Open(&stream, text, 1, legacy);
    if (layout < 0) return false;
    int32_t n = stream.ReadInt32();
    RValue* read = DsText_ReadValues(&stream, n, layout, "ds_stack_read");
    if (!read) return false;
    Clear();
    // The block is made for exactly n values up front, so none of the pushes below has to grow it.
    if (n > 0 && Ds_ResizeValues(&values, 0, n)) {
        capacity = n;
        for (int32_t i = 0; i < n; ++i) Push(&read[i]);
    }
    Ds_ReleaseValues(read, n);
    return true;
}

void CDsStack::MarkValues() const {
    for (int32_t i = 0; i < count; ++i) Ds_MarkValue(&values[i]);
}

// ---- Queue ----

CDsQueue::~CDsQueue() {
    // Runs over the whole capacity, not head to tail, because Dequeue can leave a value in the
    // slot it has passed.
    for (int32_t i = 0; i < capacity; ++i) RValue_Free(&values[i]);
    MM_Free(values);
    values = nullptr;
    DsGCProxy_Release(&proxy);
}

void CDsQueue::Enqueue(const RValue* value) {
    // The tail is a position, not the number of live values: slots already dequeued count towards
    // growth until Dequeue moves the rest forward.
    if (tail >= capacity) {
        if (!Ds_ResizeValues(&values, capacity, tail + 16)) return;
        capacity = tail + 16;
    }
    Ds_StoreValue(&proxy, DS_KIND_QUEUE, this, &values[tail], value);
    ++tail;
}

RValue* CDsQueue::Dequeue() {
    if (head == tail) return nullptr;
    int32_t oldHead = head++;
    RValue* result = &values[oldHead];
    // Once the head has passed 16 slots and half the used ones, the live values move to the front.
    // They land below the returned slot, which stays as it is for the caller to copy.
    if (oldHead >= 16 && oldHead >= tail / 2) {
        // With tail 20, taking slot 16 makes head 17, and slots 17 to 19 move to 0 to 2. At most
        // oldHead values remain when this runs, so the last target is below oldHead.
        for (int32_t from = head, to = 0; from < tail; ++from, ++to) {
            // The target was dequeued earlier and may still hold its old value, which must be
            // released before it is overwritten.
            RValue_Free(&values[to]);
            values[to] = values[from];
            values[from].v64 = 0;
            values[from].flags = 0;
            values[from].kind = KIND_REAL;
        }
        // Uses the old head, so it must come before the head is reset; in the example above the
        // tail becomes 3.
        tail -= head;
        head = 0;
    }
    return result;
}

RValue* CDsQueue::Head() { return head != tail ? &values[head] : nullptr; }

// The tail is the next free position, so the newest value lies one before it.
RValue* CDsQueue::Tail() { return head != tail ? &values[tail - 1] : nullptr; }

void CDsQueue::Clear() {
    head = tail = 0;
    for (int32_t i = 0; i < capacity; ++i) RValue_Clear(&values[i]);
    capacity = 0;  // the block stays and is reused by the next growth
    DsGCProxy_Release(&proxy);
}

void CDsQueue::CopyFrom(const CDsQueue* source) {
    if (source == this) return;
    if (!source) {
        Clear();
        return;
    }
    // Slots are copied by position over the whole capacity, so the source's head and tail fit the
    // copy unchanged.
    if (!Ds_CopyValueArray(&proxy, DS_KIND_QUEUE, this, &values, &capacity, source->values, source->capacity, source->proxy)) return;
    head = source->head;
    tail = source->tail;
}

// Writes every slot, dequeued and spare ones included, so that the stored head and tail still
// point at the right values when read back.
char* CDsQueue::WriteText() const {
    CStream stream;
    DsText_Begin(&stream, 2);
    stream.WriteInt32(tail);
    stream.WriteInt32(head);
    stream.WriteInt32(capacity);
    for (int32_t i = 0; i < capacity; ++i) WriteValue(&stream, &values[i]);
    return stream.ToHex();
}

bool CDsQueue::ReadText(const char* text, bool legacy) {
    CStream stream;
    int32_t layout = DsText_Open(&stream, text, 2, legacy);
    if (layout < 0) return false;
    int32_t newTail = stream.ReadInt32();
    int32_t newHead = stream.ReadInt32();
    int32_t slots = stream.ReadInt32();
    // Head and tail must describe live slots inside the array, or every later operation would leave it.
    if (!(0 <= newHead && newHead <= newTail && newTail <= slots)) {
        // Head 3 with tail 2 ends here, and so does a negative slot count, since the chain of
        // comparisons starts at 0.
        char reason[96];
        snprintf(reason, sizeof reason, "head %d, tail %d and %d slots disagree", newHead, newTail, slots);
        DsText_Refuse("ds_queue_read", reason);
        return false;
    }
    RValue* read = DsText_ReadValues(&stream, slots, layout, "ds_queue_read");
    if (!read) return false;
    Clear();
    if (Ds_ResizeValues(&values, 0, slots)) {
        capacity = slots;
        for (int32_t i = 0; i < slots; ++i) Ds_StoreValue(&proxy, DS_KIND_QUEUE, this, &values[i], &read[i]);
        // Set only once the slots are filled; if the block could not be made, the queue stays
        // empty as Clear left it.
        head = newHead;
        tail = newTail;
    }
    Ds_ReleaseValues(read, slots);
    return true;
}

void CDsQueue::MarkValues() const {
    for (int32_t i = head; i < tail; ++i) Ds_MarkValue(&values[i]);
}

// ---- Tables ----

int32_t DsStack_Create() {
    CDsStack* stack = new CDsStack();
    int32_t index = g_DsStacks.Add(stack);
    // A negative index means the table did not take the stack, so it still belongs to this
    // function and is destroyed here. The caller gets the negative index.
    if (index < 0) Guard_Destroy(stack);
    return index;
}
int32_t DsStack_GetUsage(int32_t* highest, int32_t* count) { return g_DsStacks.GetUsage(highest, count); }
CDsStack** DsStack_GetTable(int32_t* count) {
    if (count) *count = g_DsStacks.count;
    return g_DsStacks.slots;
}

int32_t DsQueue_Create() {
    CDsQueue* queue = new CDsQueue();
    int32_t index = g_DsQueues.Add(queue);
    if (index < 0) Guard_Destroy(queue);
    return index;
}
int32_t DsQueue_GetUsage(int32_t* highest, int32_t* count) { return g_DsQueues.GetUsage(highest, count); }
CDsQueue** DsQueue_GetTable(int32_t* count) {
    if (count) *count = g_DsQueues.count;
    return g_DsQueues.slots;
}
