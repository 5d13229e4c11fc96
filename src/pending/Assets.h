// Services of assets that instances, collisions, the frame and the global built-in variables call.
// Sprites are built (Files/Sprite); backgrounds and fonts are not read from the package yet:
// src/pending/Assets.cpp holds their stand-ins. The sprite kinds not built yet (skeletal, vector,
// tiled nine-slice) are stand-ins of src/pending/SpriteKinds.cpp.
#pragma once
#include <cstdint>

#include "Files/Sprite/Sprite_Main.h"
#include "pending/SpriteKinds.h"

// The image size of a background resource; false when there is no background with that index.
bool Background_GetSize(int32_t index, int32_t* width, int32_t* height);
