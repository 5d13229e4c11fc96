// ds_priority: values with priorities of any comparable kind in two parallel unsorted arrays, found by
// linear scans with the ds precision; its text form and table.
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DsGCProxy.h"

// Keeps each entry as a value and a priority at the same index of two arrays, in no order, so
// adding is an append and finding is a scan. FindEntry searches the values and Extreme searches
// the priorities; the methods that look up or delete turn the index they return into a pointer or
// pass it to RemoveEntry. The count rises only after both halves are stored, so slots at or beyond
// it are spare. Clear returns arrays, capacities and proxy to the empty state, and serves
// destruction, copying from null and reading text.
CDsPriority::~CDsPriority() { Clear(); }

void CDsPriority::Add(const RValue* value, const RValue* priority) {
    // The two arrays grow apart (one may fail after the other grew), so each is checked for itself.
    if (count >= valueCapacity) {
        int32_t slots = count + 16;
        // A failed growth drops the new entry: count is untouched, so the existing entries stay
        // paired. If the values grew from 16 to 32 slots and the priorities then failed, the next
        // call finds room for the value and retries the priorities alone.
        if (!Ds_ResizeValues(&values, valueCapacity, slots)) return;
        valueCapacity = slots;
    }
    if (count >= priorityCapacity) {
        int32_t slots = count + 16;
        if (!Ds_ResizeValues(&priorities, priorityCapacity, slots)) return;
        priorityCapacity = slots;
    }
    Ds_StoreValue(&proxy, DS_KIND_PRIORITY, this, &values[count], value);
    Ds_StoreValue(&proxy, DS_KIND_PRIORITY, this, &priorities[count], priority);
    ++count;
}

// Gives the lowest matching index, so when a value was added twice, changing its priority or
// deleting it affects one entry, the first in the array.
int32_t CDsPriority::FindEntry(const RValue* value) const {
    double epsilon = Ds_GetPrecision();
    for (int32_t i = 0; i < count; ++i)
        if (RValue_Compare(&values[i], value, epsilon) == 0) return i;
    return -1;
}

void CDsPriority::ChangePriority(const RValue* value, const RValue* priority) {
    int32_t i = FindEntry(value);
    if (i >= 0) Ds_StoreValue(&proxy, DS_KIND_PRIORITY, this, &priorities[i], priority);
}

// The pointer leads into the live array, not to a copy: a later RemoveEntry can put another
// entry's priority in that slot.
RValue* CDsPriority::FindPriority(const RValue* value) const {
    int32_t i = FindEntry(value);
    return i >= 0 ? &priorities[i] : nullptr;
}

// Releases entry i and moves the last entry into its place. The vacated last slots hold nothing, so
// no reference outlives the entry.
void CDsPriority::RemoveEntry(int32_t i) {
    RValue_Free(&values[i]);
    RValue_Free(&priorities[i]);
    int32_t last = count - 1;
    // Removing index 1 of A, B, C, D gives A, D, C, so array order is not insertion order after a
    // removal. When i is the last entry there is nothing to move.
    if (i != last) {
        values[i] = values[last];
        priorities[i] = priorities[last];
    }
    // The payload now belongs to slot i, so the old slot is blanked by hand; RValue_Free here
    // would release a reference that slot i still uses.
    values[last].v64 = 0, values[last].flags = 0, values[last].kind = KIND_REAL;
    priorities[last].v64 = 0, priorities[last].flags = 0, priorities[last].kind = KIND_REAL;
    --count;
}

void CDsPriority::DeleteValue(const RValue* value) {
    int32_t i = FindEntry(value);
    if (i >= 0) RemoveEntry(i);
}

// The entry of least (or greatest) priority; ties keep the earlier entry. -1 when empty.
int32_t CDsPriority::Extreme(bool greatest) const {
    if (count == 0) return -1;
    double epsilon = Ds_GetPrecision();
    int32_t c = 0;
    for (int32_t i = 1; i < count; ++i) {
        // The strict test below keeps the current candidate on a tie. For least priority over 5,
        // 2, 2, c goes from 0 to 1 and stays there, since the third compares equal.
        int32_t r = RValue_Compare(&priorities[i], &priorities[c], epsilon);
        if (greatest ? r > 0 : r < 0) c = i;
    }
    return c;
}

RValue* CDsPriority::FindMin() const {
    int32_t c = Extreme(false);
    return c >= 0 ? &values[c] : nullptr;
}

RValue* CDsPriority::FindMax() const {
    int32_t c = Extreme(true);
    return c >= 0 ? &values[c] : nullptr;
}

void CDsPriority::DeleteMin(RValue* out) {
    // Set first, so an empty priority queue yields the real 0.
    RValue_SetReal(out, 0);
    int32_t c = Extreme(false);
    if (c < 0) return;
    // The copy must come before the removal, which releases the value and may move another entry
    // into its slot.
    RValue_Copy(out, &values[c]);
    RemoveEntry(c);
}

void CDsPriority::DeleteMax(RValue* out) {
    RValue_SetReal(out, 0);
    int32_t c = Extreme(true);
    if (c < 0) return;
    RValue_Copy(out, &values[c]);
    RemoveEntry(c);
}

void CDsPriority::Clear() {
    count = 0;
    Ds_ResizeValues(&values, valueCapacity, 0);
    Ds_ResizeValues(&priorities, priorityCapacity, 0);
    valueCapacity = priorityCapacity = 0;
    DsGCProxy_Release(&proxy);
}

void CDsPriority::CopyFrom(const CDsPriority* source) {
    if (source == this) return;
    if (!source) {
        Clear();
        return;
    }
    // Both arrays have their room before either is copied: a failed growth leaves the priority as it
    // was, never one array copied over a count the other does not hold.
    if (source->valueCapacity > valueCapacity) {
        if (!Ds_ResizeValues(&values, valueCapacity, source->valueCapacity)) return;
        // Recorded at once, so the capacity matches the block even when growing the other array
        // fails next.
        valueCapacity = source->valueCapacity;
    }
    if (source->priorityCapacity > priorityCapacity) {
        if (!Ds_ResizeValues(&priorities, priorityCapacity, source->priorityCapacity)) return;
        priorityCapacity = source->priorityCapacity;
    }
    if (!Ds_CopyValueArray(&proxy, DS_KIND_PRIORITY, this, &values, &valueCapacity, source->values, source->valueCapacity, source->proxy) ||
        !Ds_CopyValueArray(&proxy, DS_KIND_PRIORITY, this, &priorities, &priorityCapacity, source->priorities, source->priorityCapacity, source->proxy))
        return;
    count = source->count;
}

// Writes live entries only: the count, then all priorities, then all values. Two entries give 2,
// p0, p1, v0, v1, and ReadText depends on that order.
char* CDsPriority::WriteText() const {
    CStream stream;
    DsText_Begin(&stream, 5);
    stream.WriteInt32(count);
    for (int32_t i = 0; i < count; ++i) WriteValue(&stream, &priorities[i]);
    for (int32_t i = 0; i < count; ++i) WriteValue(&stream, &values[i]);
    return stream.ToHex();
}

bool CDsPriority::ReadText(const char* text, bool legacy) {
    CStream stream;
    int32_t layout = DsText_Open(&stream, text, 5, legacy);
    if (layout < 0) return false;
    int32_t n = stream.ReadInt32();
    // An entry takes two values in the text. The product is widened first: a count of 1500000000
    // needs 3000000000 values, which would overflow 32 bits.
    if (!DsText_CheckCount(&stream, 2 * (int64_t)n, "ds_priority_read")) return false;
    RValue* readPriorities = DsText_ReadValues(&stream, n, layout, "ds_priority_read");
    if (!readPriorities) return false;
    RValue* readValues = DsText_ReadValues(&stream, n, layout, "ds_priority_read");
    if (!readValues) {
        Ds_ReleaseValues(readPriorities, n);
        return false;
    }
    // Both halves have been read by now, so a text refused earlier leaves the old contents alone.
    Clear();
    if (n > 0 && Ds_ResizeValues(&values, 0, n) && Ds_ResizeValues(&priorities, 0, n)) {
        valueCapacity = priorityCapacity = n;
        for (int32_t i = 0; i < n; ++i) {
            Ds_StoreValue(&proxy, DS_KIND_PRIORITY, this, &priorities[i], &readPriorities[i]);
            Ds_StoreValue(&proxy, DS_KIND_PRIORITY, this, &values[i], &readValues[i]);
        }
        count = n;
    } else {
        Clear();
    }
    // The entries went in through Ds_StoreValue, and the temporary arrays are still this method's
    // to release.
    Ds_ReleaseValues(readPriorities, n);
    Ds_ReleaseValues(readValues, n);
    return true;
}

void CDsPriority::MarkValues() const {
    for (int32_t i = 0; i < count; ++i) Ds_MarkValue(&values[i]);
    for (int32_t i = 0; i < count; ++i) Ds_MarkValue(&priorities[i]);
}

// ---- Table ----

int32_t DsPriority_GetUsage(int32_t* highest, int32_t* count) { return g_DsPriorities.GetUsage(highest, count); }
// Hands out the table's own slot array, not a copy; a caller that does not need the count may pass
// null.
CDsPriority** DsPriority_GetTable(int32_t* count) {
    if (count) *count = g_DsPriorities.count;
    return g_DsPriorities.slots;
}
