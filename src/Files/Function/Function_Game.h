// The game built-in group ("Game.."): room navigation, game end and restart, saving and loading, the
// motion, instance and collision families, and the point and rectangle containment tests.
#pragma once

void Function_Game_Init();
