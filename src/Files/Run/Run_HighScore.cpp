// The high-score table: insertion, clearing, and the "HISC" file (size-stamped; each entry a name
// length, the name padded with 0xF0 to four bytes, and the score), read only when it is whole.
#include "Files/Run/Run_HighScore.h"

#include <cstring>

#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"

namespace {

struct HighScoreEntry {
    char* name;  // owned; null for a file entry without a name
    int32_t score;
};

constexpr char kDefaultName[] = "<nobody>";
constexpr uint8_t kPadding = 0xF0;

HighScoreEntry s_Table[HIGHSCORE_ENTRIES];
bool s_Changed = false;

void SetName(HighScoreEntry& entry, char* name) {
    MM_Free(entry.name);
    entry.name = name;
}

uint32_t Padded(uint32_t n) { return (n + 3u) & ~3u; }

// Bytes of the name the file keeps: a longer name is cut, so the file never holds a name that the
// loader would refuse.
uint32_t NameLength(const HighScoreEntry& e) {
    return e.name ? uint32_t(StrNLen(e.name, HIGHSCORE_MAX_NAME)) : 0;
}

uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void WriteU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Parses the ten entries into `out` (names owned by out); false, with nothing kept, when the data ends
// early or a name is too long.
bool ParseEntries(const uint8_t* data, uint32_t size, HighScoreEntry (&out)[HIGHSCORE_ENTRIES]) {
    uint32_t at = 8;
    int32_t read = 0;
    for (; read < HIGHSCORE_ENTRIES; ++read) {
        if (size - at < 4) break;
        const uint32_t n = ReadU32(data + at);
        at += 4;
        if (n > HIGHSCORE_MAX_NAME || size - at < Padded(n) + 4) break;
        out[read].name = nullptr;
        if (n > 0) {
            out[read].name = static_cast<char*>(MM_Alloc(n + 1));
            if (!out[read].name) break;
            memcpy(out[read].name, data + at, n);
            out[read].name[n] = 0;
        }
        at += Padded(n);
        out[read].score = static_cast<int32_t>(ReadU32(data + at));
        at += 4;
    }
    if (read == HIGHSCORE_ENTRIES) return true;
    for (int32_t i = 0; i < read; ++i) MM_Free(out[i].name);
    return false;
}

}  // namespace

void HighScore_Clear() {
    for (HighScoreEntry& e : s_Table) {
        SetName(e, String_Duplicate(kDefaultName));
        e.score = 0;
    }
}

void HighScore_Add(const char* name, int32_t score) {
    int32_t rank = 0;
    while (rank < HIGHSCORE_ENTRIES && s_Table[rank].score >= score) ++rank;
    if (rank == HIGHSCORE_ENTRIES) return;
    MM_Free(s_Table[HIGHSCORE_ENTRIES - 1].name);
    memmove(&s_Table[rank + 1], &s_Table[rank], sizeof(HighScoreEntry) * size_t(HIGHSCORE_ENTRIES - 1 - rank));
    s_Table[rank].name = String_Duplicate(name ? name : "");
    s_Table[rank].score = score;
    s_Changed = true;
}

int32_t HighScore_GetValue(int32_t rank) { return rank >= 1 && rank <= HIGHSCORE_ENTRIES ? s_Table[rank - 1].score : 0; }

const char* HighScore_GetName(int32_t rank) {
    if (rank < 1 || rank > HIGHSCORE_ENTRIES) return "";
    const char* name = s_Table[rank - 1].name;
    return name ? name : "";
}

bool HighScore_Changed() { return s_Changed; }

void HighScore_Load() {
    s_Changed = false;
    if (!LoadSave_SaveFileExists(HIGHSCORE_FILE)) return;
    uint32_t length = 0;
    uint8_t* data = LoadSave_ReadSaveFile(HIGHSCORE_FILE, &length);
    if (!data) return;
    // Everything is read within the smaller of the file and its stored size, so a file that claims
    // more than it holds, or ends inside an entry, is never read past.
    if (length >= 8 && memcmp(data, "HISC", 4) == 0) {
        const uint32_t stored = ReadU32(data + 4);
        HighScoreEntry parsed[HIGHSCORE_ENTRIES];
        if (stored >= 8 && stored <= length && ParseEntries(data, stored, parsed)) {
            for (int32_t i = 0; i < HIGHSCORE_ENTRIES; ++i) {
                SetName(s_Table[i], parsed[i].name);
                s_Table[i].score = parsed[i].score;
            }
        }
    }
    MM_Free(data);
}

uint8_t* HighScore_Encode(uint32_t* outLength) {
    uint32_t size = 8;
    for (const HighScoreEntry& e : s_Table) size += 8 + Padded(NameLength(e));
    uint8_t* data = static_cast<uint8_t*>(MM_Alloc(size));
    if (!data) return nullptr;
    memcpy(data, "HISC", 4);
    uint32_t at = 8;
    for (const HighScoreEntry& e : s_Table) {
        const uint32_t n = NameLength(e);
        WriteU32(data + at, n);
        at += 4;
        if (n) {
            memcpy(data + at, e.name, n);
            memset(data + at + n, kPadding, Padded(n) - n);
            at += Padded(n);
        }
        WriteU32(data + at, uint32_t(e.score));
        at += 4;
    }
    WriteU32(data + 4, at);
    if (outLength) *outLength = at;
    return data;
}

void HighScore_Save() {
    if (!s_Changed) return;
    s_Changed = false;
    uint32_t length = 0;
    uint8_t* data = HighScore_Encode(&length);
    if (data) LoadSave_WriteFile(HIGHSCORE_FILE, data, length);
    MM_Free(data);
}

void HighScore_Free() {
    for (HighScoreEntry& e : s_Table) SetName(e, nullptr), e.score = 0;
    s_Changed = false;
}
