// ds_list: the growable sequence with nesting marks, its cascading clear, sort and shuffle, text form
// and table.
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DsGCProxy.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Random.h"

CDsList::~CDsList() {
    ClearInPlace(cascadeSkip);
    MM_Free(values);
    values = nullptr;
    capacity = 0;
}

bool CDsList::Grow(int64_t slots) {
    if (slots > DS_MAX_VALUE_SLOTS) {  // before the narrowing below; the list is left as it was
        Ds_RefuseGrowth(slots);
        return false;
    }
    if (!Ds_ResizeValues(&values, capacity, int32_t(slots))) return false;
    capacity = int32_t(slots);
    return true;
}

// A slot whose bits were moved elsewhere: it holds nothing to release.
static inline void ForgetSlot(RValue* slot, uint32_t kind) {
    slot->v64 = 0;
    slot->flags = 0;
    slot->kind = kind;
}

void CDsList::Add(const RValue* value) {
    if (count >= capacity) {
        // Small lists grow by 16 slots, long ones by an eighth, so appending stays amortised O(1).
        int64_t step = capacity / 8 > 16 ? capacity / 8 : 16;
        if (!Grow(Ds_GrownSlots(int64_t(count) + 1, step - 1))) return;
    }
    Ds_StoreValue(&proxy, DS_KIND_LIST, this, &values[count], value);
    ++count;
}

void CDsList::Insert(int32_t position, const RValue* value) {
    if (position < 0 || position > count) return;
    if (count >= capacity && !Grow(Ds_GrownSlots(int64_t(count) + 1, 15))) return;
    RValue_Free(&values[count]);  // the spare slot holds no counted value; stay safe regardless
    memmove(&values[position + 1], &values[position], sizeof(RValue) * (size_t)(count - position));
    ForgetSlot(&values[position], KIND_UNDEFINED);
    Ds_StoreValue(&proxy, DS_KIND_LIST, this, &values[position], value);
    ++count;
}

void CDsList::Set(int32_t position, const RValue* value, RValue* previous) {
    if (position < 0) {
        Error_Report("DS_LIST index is negative (%d)\n", position);
        return;
    }
    // The count changes only once the storage holds it: a refused or failed growth (whose report may
    // raise) leaves the list as it was.
    const int64_t needed = int64_t(position) + 1;
    if (needed > capacity && !Grow(Ds_GrownSlots(needed, 16))) return;
    if (needed > count) count = int32_t(needed);
    if (previous) RValue_Copy(previous, &values[position]);
    Ds_StoreValue(&proxy, DS_KIND_LIST, this, &values[position], value);
}

void CDsList::Replace(int32_t position, const RValue* value) {
    if (position < 0 || position >= count) return;
    Ds_StoreValue(&proxy, DS_KIND_LIST, this, &values[position], value);
}

void CDsList::Delete(int32_t position) {
    if (position < 0 || position >= count) return;
    RValue_Free(&values[position]);
    memmove(&values[position], &values[position + 1], sizeof(RValue) * (size_t)(count - position - 1));
    ForgetSlot(&values[count - 1], KIND_REAL);
    --count;
}

int32_t CDsList::FindIndex(const RValue* value) const {
    double epsilon = Ds_GetPrecision();
    for (int32_t i = 0; i < count; ++i)
        if (RValue_Compare(&values[i], value, epsilon) == 0) return i;
    return -1;
}

// Merge sort of an index permutation. It stays within its arrays whatever the comparison answers, so
// pairs that compare as greater both ways (a number against text that is no number) are harmless.
void Ds_SortIndices(int32_t* order, int32_t* scratch, int32_t n, const RValue* values, int32_t direction, double epsilon) {
    for (int32_t width = 1; width < n; width *= 2) {
        for (int32_t lo = 0; lo < n; lo += 2 * width) {
            int32_t mid = lo + width < n ? lo + width : n;
            int32_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            int32_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                scratch[k++] = RValue_Compare(&values[order[j]], &values[order[i]], epsilon) * direction < 0 ? order[j++] : order[i++];
            while (i < mid) scratch[k++] = order[i++];
            while (j < hi) scratch[k++] = order[j++];
        }
        memcpy(order, scratch, sizeof(int32_t) * (size_t)n);
    }
}

void CDsList::Sort(bool ascending) {
    if (count < 2) return;
    // The values move only once the order is known: an error raised by a comparison (an unset value)
    // leaves the list as it was; the blocks go back on every way out.
    const MMOwned<int32_t> order(static_cast<int32_t*>(MM_Alloc(sizeof(int32_t) * (size_t)count)));
    const MMOwned<int32_t> scratch(static_cast<int32_t*>(MM_Alloc(sizeof(int32_t) * (size_t)count)));
    const MMOwned<RValue> moved(static_cast<RValue*>(MM_Alloc(sizeof(RValue) * (size_t)count)));
    if (!order || !scratch || !moved) return;
    int32_t* indices = order.get();
    for (int32_t i = 0; i < count; ++i) indices[i] = i;
    Ds_SortIndices(indices, scratch.get(), count, values, ascending ? 1 : -1, Ds_GetPrecision());
    RValue* sorted = moved.get();
    for (int32_t i = 0; i < count; ++i) sorted[i] = values[indices[i]];
    memcpy(values, sorted, sizeof(RValue) * (size_t)count);
}

void CDsList::Shuffle() {
    if (count <= 0) return;
    for (int32_t n = 0; n < 8 * count; ++n) {
        uint32_t i = Random_Int(count);
        uint32_t j = Random_Int(count);
        RValue swap = values[i];
        values[i] = values[j];
        values[j] = swap;
    }
}

void CDsList::Clear() { ClearInPlace(this); }

void CDsList::ClearInPlace(const void* clearedInPlace) {
    DsCascadeScope cascade(clearedInPlace);
    for (int32_t i = 0; i < count; ++i) {
        RValue* value = &values[i];
        if (value->kind & DS_MARKS) {
            Ds_DestroyMarked(value);
            value->kind &= ~DS_MARKS;
        }
        // A number holds nothing to release: most lists hold only numbers.
        if (Ds_IsPlain(value)) ForgetSlot(value, KIND_UNDEFINED);
        else RValue_Clear(value);
    }
    count = 0;
    DsGCProxy_Release(&proxy);
}

void CDsList::CopyFrom(const CDsList* source) {
    if (source == this) return;
    if (!source) {
        Clear();
        return;
    }
    if (!Ds_CopyValueArray(&proxy, DS_KIND_LIST, this, &values, &capacity, source->values, source->capacity, source->proxy)) return;
    count = source->count;
}

char* CDsList::WriteText() const {
    CStream stream;
    DsText_Begin(&stream, 3);
    stream.WriteInt32(count);
    for (int32_t i = 0; i < count; ++i) WriteValue(&stream, &values[i]);
    return stream.ToHex();
}

bool CDsList::ReadText(const char* text, bool legacy) {
    CStream stream;
    int32_t layout = DsText_Open(&stream, text, 3, legacy);
    if (layout < 0) return false;
    int32_t n = stream.ReadInt32();
    RValue* read = DsText_ReadValues(&stream, n, layout, "ds_list_read");
    if (!read) return false;
    Clear();
    if (Grow(n)) {
        for (int32_t i = 0; i < n; ++i) Ds_StoreValue(&proxy, DS_KIND_LIST, this, &values[i], &read[i]);
        count = n;
    }
    Ds_ReleaseValues(read, n);
    return true;
}

void CDsList::MarkValues() const {
    for (int32_t i = 0; i < count; ++i) Ds_MarkValue(&values[i]);
}

// ---- Table ----

int32_t DsList_NewSlot() { return g_DsLists.TakeSlot(); }

CDsList* DsList_Get(int32_t index) { return g_DsLists.Resolve(index); }

int32_t DsList_GetUsage(int32_t* highest, int32_t* count) { return g_DsLists.GetUsage(highest, count); }
