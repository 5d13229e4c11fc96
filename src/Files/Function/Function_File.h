// The file built-in family: binary and text files, file and directory management, file search,
// file names, parameters and environment, INI files, zip and CSV (and the http_ and json_ names
// registered with them), with the game-end clean-up of open files.
#pragma once
#include <cstdint>

// Clears both file tables and enters the family's 64 names into the built-in function table.
void Function_File_Init();
// End of a game: closes every binary file (writing back writable ones) and empties the request list.
void File_CloseAll();

// The command-line parameters the runner's parser found; copied. A count below 1 empties the list.
void Parameter_SetList(int32_t count, const char* const* texts);
int32_t Parameter_GetCount();
// A new copy (memory manager) of parameter index, or null outside 0..count - 1; also stored in *out.
char* Parameter_GetString(char** out, int32_t index);

// ds_map access through the ds_map built-ins (-1 / nothing while they are not registered).
int32_t DsMap_CallCreate();
void DsMap_CallAddReal(int32_t map, const char* key, double value);
void DsMap_CallAddString(int32_t map, const char* key, const char* text);
