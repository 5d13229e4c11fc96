// The FUNC chunk reader: function references patched with ids, and the local-variable name lists.
#include "Files/Code/Code_FuncChunk.h"

#include <cstdlib>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"

namespace {

// The local-name table that Code_LoadLocals fills and the accessors below read. The array and the
// names in it are owned here until Code_FreeLocals; s_LocalsCount counts the records started so
// far, not the number the chunk announces.
CodeLocals* s_pLocals = nullptr;
int32_t s_LocalsCount = 0;

// Walks one occurrence chain. In the new layout `first` addresses the operand word itself, in the old
// one the instruction, whose operand is the next word; each operand holds the signed byte distance
// to the next occurrence until it is replaced by the id.
bool PatchChain(const PackageSpan& pkg, const char* name, int32_t id, uint32_t count, uint32_t first,
                bool newFormat) {
    // Each occurrence needs its own 4-byte operand, so a larger count is corrupt; refusing it here
    // also bounds the loop.
    if (count > pkg.size / 4)
        return Code_LoadFailed("FUNC: %u occurrences of function %s cannot fit a package of %u bytes", count, name,
                               pkg.size);
    int64_t pos = first;
    const uint32_t operand = newFormat ? 0 : 4;
    for (uint32_t k = 0; k < count; ++k) {
        // Distances are signed, so a bad backward link makes pos negative; the 64-bit value shows
        // that before the cast to unsigned.
        if (pos < 0 || !pkg.Has(static_cast<uint32_t>(pos), operand + 4))
            return Code_LoadFailed("FUNC: the occurrence chain of function %s runs outside the package "
                                   "(occurrence %u of %u at offset %lld)",
                                   name, k + 1, count, static_cast<long long>(pos));
        const uint32_t at = static_cast<uint32_t>(pos) + operand;
        // The distance must be read before the id overwrites it, as both use the same word.
        const int32_t distance = static_cast<int32_t>(pkg.U32(at));
        pkg.SetU32(at, static_cast<uint32_t>(id));
        // Distances run from occurrence to occurrence, not from operand to operand. In the old
        // layout, an instruction at 100 has its operand at 104; if that holds 40, the next
        // instruction is at 140 and its operand at 144.
        pos += distance;
    }
    return true;
}

}  // namespace

// Patches the package in place, so it must run once per loaded image: a second pass would follow
// ids as distances. A failure leaves the functions already handled patched.
bool FUNC_Load(uint8_t* chunk, uint32_t size, uint8_t* base, uint32_t packageSize, bool newFormat) {
    const PackageSpan pkg{base, packageSize};
    if (!pkg.base || !pkg.Contains(chunk, size))
        return Code_LoadFailed("FUNC: the chunk (%u bytes) does not lie inside the package", size);
    const uint32_t at = pkg.OffsetOf(chunk);
    uint32_t count, entries;
    if (newFormat) {
        if (size < 4) return Code_LoadFailed("FUNC: the chunk of %u bytes has no count", size);
        count = pkg.U32(at);
        // Dividing avoids the overflow that 12 * count could have. A chunk of 28 bytes holds at
        // most (28 - 4) / 12 = 2 entries.
        if (count > (size - 4) / 12)
            return Code_LoadFailed("FUNC: %u functions do not fit a chunk of %u bytes", count, size);
        entries = at + 4;
    } else {
        count = size / 12;
        entries = at;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = entries + 12 * i;
        const uint32_t nameOffset = pkg.U32(entry);
        const char* name = pkg.Text(nameOffset);
        if (!name || nameOffset == 0)
            return Code_LoadFailed("FUNC: entry %u names offset %u, which holds no text inside the package", i,
                                   nameOffset);
        int32_t id = -1;
        if (!Function_Lookup(name, &id)) {
            // Normally this throws; the exit is reached only when Error_Report returns, as in
            // silent mode.
            Error_Report("Error on load\nUnable to find function %s\n", name);
            std::exit(1);
        }
        if (!PatchChain(pkg, name, id, pkg.U32(entry + 4), pkg.U32(entry + 8), newFormat)) return false;
    }
    if (!newFormat) return true;
    // The lists follow the entries directly: with 2 functions they start at byte 28. The count
    // check above keeps this within size.
    const uint32_t lists = 4 + 12 * count;
    return Code_LoadLocals(chunk + lists, size - lists, base, packageSize);
}

// Drops the previous table first, so even a failed or empty load replaces it.
bool Code_LoadLocals(const uint8_t* data, uint32_t size, uint8_t* base, uint32_t packageSize) {
    const PackageSpan pkg{base, packageSize};
    Code_FreeLocals();
    if (size < 4) return true;  // no lists
    if (!pkg.Contains(data, size))
        return Code_LoadFailed("FUNC: the local lists (%u bytes) do not lie inside the package", size);
    uint32_t at = pkg.OffsetOf(data);
    const uint32_t end = at + size;
    const uint32_t lists = pkg.U32(at);
    at += 4;
    if (lists > (end - at) / 8)
        return Code_LoadFailed("FUNC: %u local lists do not fit the chunk", lists);
    s_pLocals = static_cast<CodeLocals*>(MM_AllocZero(sizeof(CodeLocals) * (lists ? lists : 1)));
    for (uint32_t i = 0; i < lists; ++i) {
        // The check before the loop covers only the list headers; names of earlier lists may have
        // used up the room since.
        if (end - at < 8) return Code_LoadFailed("FUNC: local list %u is cut off by the chunk end", i);
        const uint32_t n = pkg.U32(at);
        const char* codeName = pkg.Text(pkg.U32(at + 4));
        at += 8;
        if (n > (end - at) / 8) return Code_LoadFailed("FUNC: local list %u holds %u names past the chunk end", i, n);
        if (!codeName) return Code_LoadFailed("FUNC: local list %u names no text inside the package", i);
        // Counted before its strings are copied, so Code_FreeLocals also releases a list that
        // fails halfway. The zeroed allocation makes its name count start at 0.
        CodeLocals& record = s_pLocals[s_LocalsCount++];
        record.codeName = String_Duplicate(codeName);
        record.names = static_cast<char**>(MM_AllocZero(sizeof(char*) * (n ? n : 1)));
        for (uint32_t k = 0; k < n; ++k, at += 8) {
            const char* local = pkg.Text(pkg.U32(at + 4));  // the local index at `at` is not kept
            if (!local) return Code_LoadFailed("FUNC: local %u of list %u names no text inside the package", k, i);
            record.names[record.count++] = String_Duplicate(local);
        }
    }
    return true;
}

int32_t Code_LocalsCount() { return s_LocalsCount; }

// The record stays valid only until the next Code_LoadLocals or Code_FreeLocals.
const CodeLocals* Code_GetLocals(int32_t index) {
    return index >= 0 && index < s_LocalsCount ? &s_pLocals[index] : nullptr;
}

void Code_FreeLocals() {
    for (int32_t i = 0; i < s_LocalsCount; ++i) {
        for (int32_t k = 0; k < s_pLocals[i].count; ++k) MM_Free(s_pLocals[i].names[k]);
        MM_Free(s_pLocals[i].names);
        MM_Free(s_pLocals[i].codeName);
    }
    MM_Free(s_pLocals);
    // Clearing both lets Code_GetLocals return null instead of a freed record, and the next load
    // count from 0.
    s_pLocals = nullptr;
    s_LocalsCount = 0;
}
