// The library's broad phase keeps the proxies it pairs up at its next step in a private list (its move
// buffer). Binding orders that list, and destroying many bodies sets it aside: the library scans the
// whole list for every fixture it destroys. The layout these rely on is the 2.4 series'.
#pragma once
#include <box2d/box2d.h>

// The list's entries (proxy ids; e_nullProxy for one taken out) and their count.
int32* Physics_MoveBuffer(b2World* world);
int32& Physics_MoveCount(b2World* world);
