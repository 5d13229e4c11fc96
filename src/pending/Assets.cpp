// What of the assets still lives with the stand-ins: the instance being drawn, read by skeleton
// drawing and the skeleton box updates.
#include "pending/Assets.h"

CInstance* g_pDrawnInstance = nullptr;
