// game_save and game_load: the whole state of a running game written into a buffer (and a file in
// the save area), and read back by a load queued for the start of the next frame.
#pragma once
#include <cstdint>

class IBuffer;
class SaveCheck;
class CInstance;
struct RValue;

// Writes the game into the buffer at its position; false when the index names no buffer.
bool Game_SaveToBuffer(int32_t bufferIndex);
// Saves into a new file of the save area; false when it could not be written.
bool Game_SaveFile(const char* name);
// Reads a save file (save area first, then bundle) and queues it.
void Game_LoadFile(const char* name);
// Queues a caller's buffer; false when a file load is queued or the buffer does not exist.
bool Game_QueueLoadBuffer(int32_t bufferIndex);
// The frame start: carries out a queued load. A save is read in full and checked before anything of
// the running game changes; a refused one leaves the game as it was.
void Game_LoadQueued();
// The end of a game: forgets a queued load (the buffers it names are freed with the game).
void Game_DropQueuedLoad();
// The same for a buffer at hand (from its start); true when the state was replaced.
bool Game_LoadFromBuffer(IBuffer* buffer);

// The built-ins.
void F_GameSave(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GameLoad(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GameSaveBuffer(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GameLoadBuffer(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// ---- The camera block (Files/Graphics/Graphics_Camera); the
// captions and the score-display flag are the game globals' (Run_RoomCommand.h) ----
void Camera_SaveAll(IBuffer* buffer);
// Walks the block without changing anything; false when it is refused.
bool Camera_CheckSaved(SaveCheck& check);
// Destroys every camera, then makes the saved ones again.
void Camera_LoadAll(IBuffer* buffer);
