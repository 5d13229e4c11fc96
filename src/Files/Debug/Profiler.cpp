// The profiler's call tree, frame and step timing, the debugger block and the dump file.
#include "Files/Debug/Profiler.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Pazu_Functions.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_SaveRecord.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/Timing.h"
#include "host/Host_Signals.h"

CProfiler g_Profiler;
bool& g_ProfilerActive = g_VMWatch.profiler;
int64_t g_ProfilerOverhead = 0;

namespace {

const char* const kPassNames[PROFILE_PASS_COUNT] = {
    "HandleCollision", "Collision_Instance", "Compute_BoundingBox", "PreciseCollision", "HandleStep",
    "HandleInstanceMovement", "PhysicsWorldUpdate", "UpdateActiveLists", "HandleAlarm", "HandleMouse",
    "HandleOther", "ParticleSystem_UpdateAll", "DrawRoom", "DrawTheRoom", "GraphicsFlush", "SpriteDraw",
    "SpriteDrawSimple", "SoundTick", "ProcessMessages", "Mainloop_Process", "RoomSpeedSync", "DoAStep",
    "RoundTrip", "ProfileCode", "TickDebugger", "Start_Frame", "End_Frame",
};

const char* const kPlatformNames[] = {
    "Win32", "MacOSX", "PSP", "iOS", "Android", "Symbian", "Linux", "WindowsPhone", "Tizen", "Windows8Native",
    "WiiU", "3DS", "PSVita", "BB10", "PS4", "XboxOne", "PS3", "Xbox360", "Windows UWP",
};

constexpr int32_t kStackStart = 10;
constexpr int32_t kTreeStart = 128;
constexpr int32_t kFrameWordsStart = 32768;
// What a device can hold: a script recursing through ever new paths, or a debugger that never asks
// for its frame records, stops adding here instead of growing without end.
constexpr int32_t kMaxNodes = 1 << 20;
constexpr int32_t kMaxStack = 1 << 20;
constexpr int32_t kMaxFrameWords = 1 << 22;
constexpr int32_t kMaxRecordedNodes = 0xFFFF;  // indices 0..0xFFFE; 0xFFFF is "none"
constexpr int32_t kLineSize = 1022;  // 1021 characters and the terminator

int64_t (*s_clock)() = Timing_GetMicroseconds;
// Sections opened while the stack could not grow: their Pops only count down.
int32_t s_unrecorded = 0;
bool s_recordCapNoted = false;

inline int64_t Now() { return s_clock(); }

// A figure in a 32-bit record field: the largest it holds when the figure is larger, not its low bits.
inline uint32_t Saturated32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); }
inline uint32_t Saturated32(int64_t v) { return v < 0 ? 0u : Saturated32(uint64_t(v)); }

inline uint32_t KeyOf(int32_t kind, int32_t id) { return (uint32_t(kind) << 28) | (uint32_t(id) & 0x0FFFFFFFu); }
inline int32_t KindOf(uint32_t key) { return int32_t(key >> 28); }
inline int32_t IdOf(uint32_t key) { return int32_t(key & 0x0FFFFFFFu); }
inline uint32_t NodeCode(uint32_t key) { return uint32_t(IdOf(key) + KindOf(key) * 100000); }

// Grows an array block to hold at least want elements, starting from capacity and growing as given.
template <class T>
bool Grow(T** block, int32_t* capacity, int32_t want, int32_t limit, bool doubling, int32_t step) {
    if (want <= *capacity) return true;
    if (want > limit) return false;
    int64_t next = *capacity > 0 ? *capacity : step;
    while (next < want) next = doubling ? next * 2 : next + step;
    if (next > limit) next = limit;
    T* grown = static_cast<T*>(MM_ReAlloc(*block, size_t(next) * sizeof(T)));
    if (!grown) return false;
    *block = grown;
    *capacity = int32_t(next);
    return true;
}

struct MergedEntry {
    uint32_t key;
    uint64_t calls;
    uint64_t total;
    int32_t first;  // the first node with the key: ties keep the tree's order
};

void WriteLine(FILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WriteLine(FILE* f, const char* format, ...) {
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    fputs(line, f);
    fputc('\n', f);
}

}  // namespace

const char* Profiler_PassName(int32_t pass) { return pass >= 0 && pass < PROFILE_PASS_COUNT ? kPassNames[pass] : nullptr; }

const char* Profiler_PlatformName(int32_t os) {
    return os >= 0 && os < int32_t(sizeof kPlatformNames / sizeof *kPlatformNames) ? kPlatformNames[os] : "?";
}

void CProfiler::SetClock(int64_t (*clock)()) { s_clock = clock ? clock : Timing_GetMicroseconds; }

bool CProfiler::IsProfiling() const { return g_ProfilerActive; }

void CProfiler::ResetTree() {
    tree.count = tree.nodes ? 1 : 0;
    if (tree.nodes) tree.nodes[0] = ProfileNode{0, 0, 0, -1, -1, 0};
    currentNode = 0;
}

void CProfiler::Setup(const char* path, int32_t interval) {
    Shutdown();
    g_ProfilerActive = false;
    alive = 1;
    stack.entries = static_cast<ProfileStackEntry*>(MM_Alloc(sizeof(ProfileStackEntry) * kStackStart));
    stack.capacity = stack.entries ? kStackStart : 0;
    tree.nodes = static_cast<ProfileNode*>(MM_Alloc(sizeof(ProfileNode) * kTreeStart));
    tree.capacity = tree.nodes ? kTreeStart : 0;
    ResetTree();
    dumpToFile = path && *path;
    recordFrames = !dumpToFile && !g_GameHeader.newFormat;
    if (recordFrames) {
        frameWords.words = static_cast<uint32_t*>(MM_Alloc(sizeof(uint32_t) * kFrameWordsStart));
        frameWords.capacity = frameWords.words ? kFrameWordsStart : 0;
    }
    dumpInterval = interval;
    if (dumpToFile) {
        enabled = 1;
        char mapped[LOADSAVE_PATH_SIZE];
        const bool bare = !std::strchr(path, '/') && !std::strchr(path, '\\');
        if (bare && LoadSave_MapSavePath(mapped, path) == 0 && std::strlen(mapped) < 1024) path = mapped;
        const size_t n = std::strlen(path) + 1;
        dumpPath = static_cast<char*>(MM_Alloc(n));
        if (dumpPath) std::memcpy(dumpPath, path, n);
        else dumpToFile = 0;
    }
}

int32_t CProfiler::FindOrAddChild(uint32_t key) {
    if (!tree.nodes || currentNode < 0 || currentNode >= tree.count) return 0;
    int32_t last = -1;
    for (int32_t i = tree.nodes[currentNode].firstChild; i >= 0; i = tree.nodes[i].nextSibling) {
        if (tree.nodes[i].key == key) return i;
        last = i;
    }
    if (tree.count >= tree.capacity - 1 && !Grow(&tree.nodes, &tree.capacity, tree.capacity * 2, kMaxNodes, true, kTreeStart))
        return currentNode;  // no room: the time stays with the parent
    const int32_t index = tree.count++;
    tree.nodes[index] = ProfileNode{key, 0, 0, -1, -1, 0};
    if (last < 0) tree.nodes[currentNode].firstChild = index;
    else tree.nodes[last].nextSibling = index;
    return index;
}

void CProfiler::Push(int32_t kind, int32_t id) {
    const int64_t t0 = Now();
    if (stack.count >= stack.capacity &&
        !Grow(&stack.entries, &stack.capacity, stack.count + 1, kMaxStack, true, kStackStart)) {
        ++s_unrecorded;
        overhead += Now() - t0;
        return;
    }
    const int32_t node = FindOrAddChild(KeyOf(kind, id));
    currentNode = node;
    stack.entries[stack.count++] = ProfileStackEntry{kind, id, node, t0 - overhead};
    overhead += Now() - t0;
}

void CProfiler::Pop() {
    const int64_t now = Now();
    if (s_unrecorded > 0) {
        --s_unrecorded;
        return;
    }
    if (stack.count <= 0) return;
    const ProfileStackEntry e = stack.entries[--stack.count];
    if (tree.nodes && e.node >= 0 && e.node < tree.count) {
        ProfileNode& n = tree.nodes[e.node];
        ++n.calls;
        // A clock that stepped back counts nothing; totals keep 64 bits, the frame word saturates.
        const int64_t elapsed = std::max<int64_t>(now - overhead - e.start, 0);
        n.totalTime += uint64_t(elapsed);
        n.frameTime = Saturated32(uint64_t(n.frameTime) + uint64_t(elapsed));
    }
    currentNode = stack.count > 0 ? stack.entries[stack.count - 1].node : 0;
}

void CProfiler::PopTo(int32_t depth) {
    if (depth < 0) depth = 0;
    while (s_unrecorded > 0 && stack.count + s_unrecorded > depth) Pop();
    while (stack.count > depth) Pop();
}

void CProfiler::StepStart() {
    stepStart = Now() - overhead;
    lastStepTime = 0;
    Push(PROFILE_KIND_PASS, PROFILE_PASS_DO_A_STEP);
}

void CProfiler::StepEnd() {
    Pop();
    const int64_t step = Now() - overhead - stepStart;
    totalStepTime += uint64_t(step);
    lastStepTime = step;
}

void CProfiler::StartFrame() {
    if (!enabled || paused) {
        g_ProfilerActive = false;
        frameStart = 0;
        return;
    }
    g_ProfilerActive = true;
    inFrame = 1;
    g_ProfilerOverhead = overhead;
    overhead = 0;
    stack.count = 0;
    s_unrecorded = 0;
    currentNode = 0;
    const int64_t now = Now();
    if (frameStart) totalFrameToFrame += now - frameStart;
    frameStart = now;
}

void CProfiler::EndFrame() {
    inFrame = 0;
    if (!g_ProfilerActive) return;
    ++frameCount;
    const int64_t frame = Now() - overhead - frameStart;
    totalFrameTime += uint64_t(frame);
    if (recordFrames && tree.nodes) {
        // The record's links are 16 bits with 0xFFFF for none: it holds the first 65,535 nodes, and
        // links to later ones are written as none rather than wrapping onto other nodes.
        const int32_t n = std::min(tree.count, kMaxRecordedNodes);
        if (n < tree.count && !s_recordCapNoted) {
            s_recordCapNoted = true;
            ConsoleChannel.Printf("Profiler: frame records hold the first %d of %d sections\n", n, tree.count);
        }
        const int64_t want = int64_t(frameWords.used) + 3 + (n >= 2 ? int64_t(n) * 3 : 0);
        if (want <= kMaxFrameWords &&
            Grow(&frameWords.words, &frameWords.capacity, int32_t(want), kMaxFrameWords, true, kFrameWordsStart)) {
            uint32_t* w = frameWords.words + frameWords.used;
            *w++ = Saturated32(frame);
            *w++ = Saturated32(lastStepTime);
            *w++ = uint32_t(n);
            if (n >= 2) {
                for (int32_t i = 0; i < n; ++i) {
                    ProfileNode& node = tree.nodes[i];
                    *w++ = NodeCode(node.key);
                    *w++ = node.frameTime;
                    node.frameTime = 0;
                    const auto link = [n](int32_t to) { return to >= 0 && to < n ? uint32_t(to) : 0xFFFFu; };
                    *w++ = (link(node.nextSibling) << 16) | link(node.firstChild);
                }
            }
            frameWords.used = int32_t(want);
        }
    }
    if (dumpToFile && dumpInterval >= 1) {
        const int64_t now = Now();
        if (lastDumpTime == 0) {
            lastDumpTime = now;
        } else if (now - lastDumpTime > int64_t(dumpInterval) * 1000000) {
            Dump();
            lastDumpTime = now;
        }
    }
    // Nothing runs in a frame until the next starts: the game-end events after the last frame are
    // not charged to it, and a second EndFrame on the same frame does nothing.
    g_ProfilerActive = false;
}

void CProfiler::SetEnabled(bool flag) {
    enabled = flag;
    if (!flag) g_ProfilerActive = false;
}

void CProfiler::SetPaused(bool flag) {
    paused = flag;
    if (flag) g_ProfilerActive = false;
}

void CProfiler::WriteToBuffer(IBuffer* b) {
    if (inFrame || frameCount == 0) {
        Save_S32(b, 0);
        return;
    }
    Save_S32(b, frameCount);
    Save_F32(b, double(totalFrameTime) / 1000.0);
    Save_F32(b, double(totalStepTime) / 1000.0);
    Save_F32(b, double(totalFrameToFrame) / 1000.0);
    const int32_t n = tree.count;
    Save_S32(b, n);
    if (n >= 2) {
        for (int32_t i = 0; i < n; ++i) {
            const ProfileNode& node = tree.nodes[i];
            Save_U32(b, NodeCode(node.key));
            Save_U32(b, Saturated32(node.calls));
            Save_U32(b, Saturated32(node.totalTime));
            Save_S32(b, node.firstChild);
            Save_S32(b, node.nextSibling);
        }
    }
    if (recordFrames) {
        Save_U32(b, 1);
        if (frameWords.used > 0) b->WriteRaw(frameWords.words, sizeof(uint32_t), frameWords.used);
        frameWords.used = 0;
    } else {
        Save_U32(b, 0);
    }
    frameCount = 0;
    totalFrameTime = 0;
    totalStepTime = 0;
    totalFrameToFrame = 0;
    stack.count = 0;
    s_unrecorded = 0;
    ResetTree();
}

void CProfiler::Dump() {
    if (!dumpPath) return;
    ConsoleChannel.Printf("Dumping profile data to %s\n", dumpPath);
    const HostOutputWrite whole;  // a second terminate signal waits for the file
    FILE* f = fopen(dumpPath, "wb");
    if (!f) {
        ConsoleChannel.Printf("...FAILED to open file\n");
        return;
    }
    // Names are re-read when code entries were added since the last dump (code compiled at run time).
    if (codeNames && Code_EntryCount() != codeNameCount) {
        for (int32_t i = 0; i < codeNameCount; ++i) MM_Free(codeNames[i]);
        MM_Free(codeNames);
        codeNames = nullptr;
        codeNameCount = 0;
    }
    if (!codeNames) {
        const int32_t count = Code_EntryCount();
        if (count > 0) codeNames = static_cast<char**>(MM_AllocZero(sizeof(char*) * size_t(count)));
        if (codeNames) {
            codeNameCount = count;
            for (int32_t i = 0; i < count; ++i) {
                CodeEntryInfo info{};
                if (!Code_GetEntry(i, &info) || !info.name) continue;
                const size_t n = std::strlen(info.name) + 1;
                codeNames[i] = static_cast<char*>(MM_Alloc(n));
                if (codeNames[i]) std::memcpy(codeNames[i], info.name, n);
            }
        }
    }
    // The same section under different parents is one line: merged by key.
    int32_t merged = 0;
    MergedEntry* entries = tree.count > 1 ? static_cast<MergedEntry*>(MM_Alloc(sizeof(MergedEntry) * size_t(tree.count))) : nullptr;
    if (entries) {
        // Sorted by key, then each run of one key folded into its first entry: n log n, where a
        // search of the merged entries for every node took seconds near the node cap.
        const int32_t n = tree.count - 1;
        for (int32_t i = 0; i < n; ++i) {
            const ProfileNode& node = tree.nodes[i + 1];
            entries[i] = MergedEntry{node.key, node.calls, node.totalTime, i};
        }
        std::sort(entries, entries + n, [](const MergedEntry& a, const MergedEntry& b) {
            return a.key != b.key ? a.key < b.key : a.first < b.first;
        });
        for (int32_t i = 0; i < n; ++i) {
            if (merged > 0 && entries[merged - 1].key == entries[i].key) {
                entries[merged - 1].calls += entries[i].calls;
                entries[merged - 1].total += entries[i].total;
            } else {
                entries[merged++] = entries[i];
            }
        }
        std::sort(entries, entries + merged, [](const MergedEntry& a, const MergedEntry& b) {
            return a.total != b.total ? a.total > b.total : a.first < b.first;
        });
    }
    const char* game = g_CommandLine.gameFile ? g_CommandLine.gameFile : "";
    WriteLine(f, "%s (%s)\n", game, Profiler_PlatformName(int32_t(Platform_GetOSType())));
    const float frames = float(frameCount);
    const float totalMs = float(double(totalFrameTime) / 1000.0);
    const float stepMs = float(double(totalStepTime) / 1000.0);
    WriteLine(f, "%-30s %d", "Frame Count:", frameCount);
    WriteLine(f, "%-30s %d", "Frame total ms:", int32_t(totalMs));
    // A dump before any profiled frame (the game ended at once) shows zeros, not a division by zero.
    const auto per = [](double a, double b) { return b != 0.0 ? a / b : 0.0; };
    WriteLine(f, "%-30s %.2f", "Average frame time(ms):", double(float(per(totalMs, frames))));
    WriteLine(f, "%-30s %.2f", "Average step time(ms):", double(float(per(stepMs, frames))));
    WriteLine(f, "%s", "");
    WriteLine(f, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    char name[96];
    for (int32_t i = 0; i < merged; ++i) {
        const MergedEntry& e = entries[i];
        const int32_t kind = KindOf(e.key), id = IdOf(e.key);
        const char* text = "<?>";
        if (kind == PROFILE_KIND_CODE) {
            if (id < codeNameCount && codeNames[id]) text = codeNames[id];
        } else if (kind == PROFILE_KIND_PASS) {
            if (const char* pass = Profiler_PassName(id)) {
                snprintf(name, sizeof name, "[%s]", pass);
                text = name;
            }
        } else if (kind == PROFILE_KIND_BUILTIN) {
            if (id < g_BuiltinCount && g_pBuiltins) text = g_pBuiltins[id].name;
        }
        const float perFrame = float(per(double(e.total), double(frameCount)) * 0.001);
        const float perCall = float(per(double(e.total), double(e.calls)) * 0.001);
        const float callsPerFrame = float(per(double(e.calls), double(frameCount)));
        WriteLine(f, "%-50s %-12.3f %-12.3f %.3f", text, double(perFrame), double(perCall), double(callsPerFrame));
    }
    MM_Free(entries);
    // A full disk shows at the flush: the close counts as part of the write. A profile cut short is
    // removed (a device the path names keeps its name).
    struct stat kind;
    const bool regular = fstat(fileno(f), &kind) == 0 && S_ISREG(kind.st_mode);
    const bool written = !ferror(f);
    if (fclose(f) != 0 || !written) {
        if (regular) remove(dumpPath);
        Output_FileWriteFailed("profile", dumpPath);
    }
}

void CProfiler::Finish() {
    if (alive && dumpToFile) Dump();
}

void CProfiler::Shutdown() {
    MM_Free(stack.entries);
    MM_Free(tree.nodes);
    MM_Free(frameWords.words);
    MM_Free(dumpPath);
    if (codeNames) {
        for (int32_t i = 0; i < codeNameCount; ++i) MM_Free(codeNames[i]);
        MM_Free(codeNames);
    }
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    g_ProfilerActive = false;
    s_unrecorded = 0;
}
