// STAND-IN for backgrounds and fonts, which this run-time does not read from the package yet: no
// background has a size and the font table is empty. The background and font modules replace this
// file.
#include "pending/Assets.h"

#include "Files/Function/Function_Misc.h"

bool Background_GetSize(int32_t, int32_t*, int32_t*) { return false; }
int32_t Font_GetCount() { return 0; }
