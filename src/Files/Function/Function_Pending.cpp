// The once-per-name notice of the stand-ins in src/pending/.
#include "Files/Function/Function_Pending.h"

#include <cstring>

#include "Platform/OutputChannel.h"

namespace {
constexpr int kMaxNoticed = 64;
const char* s_noticed[kMaxNoticed];
int s_noticedCount = 0;
}  // namespace

void Pending_Notice(const char* name) {
    for (int i = 0; i < s_noticedCount; ++i)
        if (s_noticed[i] == name || strcmp(s_noticed[i], name) == 0) return;
    // Names are literals of the stand-ins; past the table's end a name is printed every time.
    if (s_noticedCount < kMaxNoticed) s_noticed[s_noticedCount++] = name;
    ConsoleChannel.Printf("%s :: not yet available in this run-time\n", name);
}
