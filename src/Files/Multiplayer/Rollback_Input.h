// Rollback input: the game's input definition (labels and key codes) laid out as bits, the local
// devices packed into those bits every frame, the synchronised blocks of all players for the
// current and the previous frame, and one player's input unpacked into the struct of
// rollback_get_input (with "_pressed" and "_released" edges); mock input for the local sync test.
#pragma once
#include <cstdint>

struct RValue;

// The widest input a player may define: the back ends carry 30 bytes.
constexpr int32_t ROLLBACK_INPUT_MAX_BITS = 240;

void RollbackInput_Define(RValue* definition);
void RollbackInput_DefineMock(int32_t playerId, RValue* definition);
void RollbackInput_SetDefaults();
int32_t RollbackInput_Size();
void RollbackInput_Resize(int32_t players);
// Packs the local devices; the bytes stay valid until the next call.
const uint8_t* RollbackInput_Gather(int32_t* length);
uint8_t* RollbackInput_CurrentBlock(int32_t* length);
uint8_t* RollbackInput_PreviousBlock(int32_t* length);
void RollbackInput_Shift();
void RollbackInput_Get(RValue* result, int32_t playerId, bool syncTest);
void RollbackInput_Reset();
// Forgets the definition too (the end of a game).
void RollbackInput_Clear();
int32_t RollbackInput_Players();

// Bit access, most significant bit of a value first; bit k lives in bit (k mod 8) of byte k / 8.
void RollbackInput_WriteBits(uint8_t* bytes, int32_t position, int32_t width, uint32_t value);
uint32_t RollbackInput_ReadBits(const uint8_t* bytes, int32_t position, int32_t width);
// The packed value of a device reading by class: axes -1..1 -> 0..500, triggers 0..1 -> 0..250.
uint32_t RollbackInput_PackAxis(float value);
uint32_t RollbackInput_PackTrigger(float value);
int32_t RollbackInput_Width(int32_t keyCode);
