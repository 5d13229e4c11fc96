// Batched after First.cpp: the callback, the address and LIMIT all reach First.cpp's instead.
#include "Limits.h"

int ApplyTo(int (*f)(int), int v) { return f(v); }

int SecondValue() {
    int (*half)(int) = &Halve;
    return ApplyTo(Twice, LIMIT) + half(1);
}
