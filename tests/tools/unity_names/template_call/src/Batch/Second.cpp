// Calls a header's Convert<T> with explicit arguments: batched after First.cpp, this call can
// reach First.cpp's helper instead (an ambiguity at best).
#include "Convert.h"

int SecondValue() { return Convert<int>(2.5); }
