// The game package: finding and reading games/game.ios (with options.ini beside it), checking its
// container, the header pass (header, strings, variables, code table, built-in registration) and
// the chunk pass that hands each chunk to its owner, then PrepareGame.
#pragma once
#include <cstdint>

struct GameHeader {
    const uint8_t* header;  // the header chunk's data inside the package
    bool debugDisabled;
    int32_t version;         // the game-data version (header byte 1)
    bool newFormat;          // major version above 1
    bool newCodeFormat;      // version above 14
    int32_t major;
    uint32_t gameId, lastInstanceId, lastTileId;
    char* config;            // "Default" when the package names none
    char* project;           // "" when none
    char* displayName;       // "Made with Vantle" when none
    uint32_t windowWidth, windowHeight, windowFlags;
    uint64_t featureBits;    // all set before version 12
    int32_t debuggerPort;
    uint32_t roomCount;
    const uint8_t* roomOrder;  // roomCount u32 room indices inside the package
    double gameSpeed;          // 0 when the package gives none
};
extern GameHeader g_GameHeader;

// The package held in memory for the life of a game.
struct GamePackage {
    uint8_t* base;
    uint32_t size;
    char* fileName;  // resolved path of the package
    uint32_t globalScriptCount, gameEndCount;
    const uint8_t* globalScripts;  // u32 code indices
    const uint8_t* gameEndScripts;
    bool fromBundle;
};
extern GamePackage g_GamePackage;

// Finds and reads the package named by -game, reads options.ini beside it. 0 on success; -1 with
// a clear console message when no package is named, it cannot be read, or it is not a package.
int32_t RunnerLoadGame();
// Checks the container once: "FORM", the form size, and every chunk header and size inside the
// file. False with a load error (Code_LastLoadError) that names the fault.
bool GameData_CheckPackage(const uint8_t* base, uint32_t size);
// The header pass: false (with a load error) for a corrupt package or a refused chunk.
bool GameData_ReadHeaderPass(uint8_t* base, uint32_t size);
bool LoadGameData();
bool GameData_ProcessChunks(uint8_t* base, uint32_t size);
bool GameData_ReadHeader(const uint8_t* data, uint32_t size);
bool PrepareGame();
void GameData_Free();
// The asset tags as the package gives them: its TAGS chunk read again, or none without one.
void GameData_ReloadTags();
// Null: the debug side file is not read yet.
const uint8_t* GameData_GetDebugRecord(int32_t codeIndex);
// Hands a package already in memory to the loader (tools and tests); the loader takes the block.
void GameData_SetPackage(uint8_t* base, uint32_t size);
