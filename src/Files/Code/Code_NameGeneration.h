// The count of changes of what a function name can look up to (a script, an extension function or
// a built-in): a built-in registered or the table freed, the scripts loaded or dropped, the extension
// packages loaded or dropped. A look-up kept together with the count it was made at is still the
// look-up's answer while the count has not moved; the count is never 0.
#pragma once
#include <cstdint>

uint32_t Function_NamesGeneration();
void Function_NamesChanged();
