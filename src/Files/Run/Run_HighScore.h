// The legacy ten-entry high-score table (names with scores, best first) and its file "hiscore.dat"
// in the save area.
#pragma once
#include <cstdint>

constexpr int32_t HIGHSCORE_ENTRIES = 10;
// Names longer than this in the file mark it as damaged.
constexpr uint32_t HIGHSCORE_MAX_NAME = 256;
constexpr const char HIGHSCORE_FILE[] = "hiscore.dat";

// Every entry becomes "<nobody>" with score 0; the changed flag is left as it is.
void HighScore_Clear();
// Inserts below every entry with a score not lower; the tenth entry drops off. Sets the changed flag.
void HighScore_Add(const char* name, int32_t score);
// Rank 1..10; 0 and "" outside the table. A name read from the file with length 0 gives "".
int32_t HighScore_GetValue(int32_t rank);
const char* HighScore_GetName(int32_t rank);
bool HighScore_Changed();
// Reads the file. Only a whole, well-formed table replaces the entries; a missing, short or damaged
// file leaves them as they were. The changed flag is cleared in every case.
void HighScore_Load();
// Writes the file when the table changed (silently skipped when it cannot be written); clears the flag.
void HighScore_Save();
// The file bytes of the current table, as a new memory-manager block (for saving and for tests).
uint8_t* HighScore_Encode(uint32_t* outLength);
// Frees the names (end of the process).
void HighScore_Free();
