// Rollback multiplayer's frame state: saving and restoring the managed instances of one frame, the
// whole frame state (frame, room, instances, input block, random generator), the text dumps of a
// state, the field-by-field diff of two states and the check of persistent managed references.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

class CInstance;
class IBuffer;

// Appends s32 N and the N live managed instance records at the buffer's position. idList: a new
// block (MM_Alloc, released with Rollback_FreeBuffer) of {N, id0, ..., idN-1}. 1, or 0 when a
// record could not be written (nothing is handed back then).
int Rollback_SaveManagedInstances(IBuffer* buffer, int32_t** idList, int32_t* idListBytes, int32_t* count);
// Makes the room's managed instances match the saved ones; the buffer's position at the instance
// count, just past the last record on return. idList as saved with the buffer, or null for bytes
// from elsewhere (those are walked whole first: a refused state changes no instance). 1, or 0.
int Rollback_LoadManagedInstances(IBuffer* buffer, const int32_t* idList, int32_t idListBytes);
// Reads s32 N and N records into new free-standing instances (no room, no id) appended to the
// list; they are kept alive by the caller's root scope and left to the collector after. 1, or 0.
int Rollback_ReadInstanceList(IBuffer* buffer, std::vector<CInstance*>* instances);

// The whole state of one frame: a new block (MM_Alloc) of bytes and the id list; 1, or 0.
int Rollback_WriteFrameState(int64_t frame, uint8_t** bytes, int32_t* length, int32_t** idList, int32_t* idListBytes);
// Restores a frame state: the rollback frame becomes the saved one, then the instances, the input
// block and the random generator. 1, or 0 (refused or failed).
int Rollback_ReadFrameState(const uint8_t* bytes, int32_t length, const int32_t* idList, int32_t idListBytes);
void Rollback_FreeBuffer(void* block);

// The text dumps of a state on the console.
void Rollback_PrintStateSummary(const uint8_t* bytes, int32_t length);
void Rollback_PrintStateLog(const uint8_t* bytes, int32_t length);

// Prints every difference between a base and a rollback state on the console.
void Rollback_DiffStates(std::unordered_set<const void*>* visited, const uint8_t* base, int32_t baseLength,
                         const uint8_t* rollback, int32_t rollbackLength);

// Warns about every reference from a persistent live managed instance to an instance that is not a
// live managed one (it would be saved as undefined).
void Rollback_CheckManagedReferences();

// The live managed instances of the room, in walk order: managed, not destroyed, no deferred
// destroy waiting.
std::vector<CInstance*> Rollback_CollectManagedInstances();

// The command line's state check: after frame `checkFrame`'s step the reference check, a save, a
// load, a second save, the first state's log and the diff of the two; after the next frame's step
// a third save and its diff against the first. Called after every frame with its number.
void Rollback_SetCheckFrame(int64_t frame);
void Rollback_AfterFrame(int64_t frame);

// The synchronised input of the players for the current frame (the input module fills it; until
// then it holds no bytes).
int32_t Rollback_InputBlockSize();
uint8_t* Rollback_InputBlock();
