// The profiler: a call tree of timed sections (engine passes, code entries, built-in calls) with
// call counts and microsecond totals, whole-frame and step timing, its own opening cost taken out of
// every figure; sent to the debugger in a buffer block and dumped to a text file every few seconds.
#pragma once
#include <cstdint>

class IBuffer;

// Section kinds and the ids they carry.
constexpr int32_t PROFILE_KIND_BUILTIN = 0;  // a built-in function's index
constexpr int32_t PROFILE_KIND_CODE = 1;     // a code entry's index
constexpr int32_t PROFILE_KIND_PASS = 6;     // an engine pass (below)

// Engine passes, by their index in the pass-name table.
enum ProfilePass : int32_t {
    PROFILE_PASS_HANDLE_COLLISION = 0,
    PROFILE_PASS_HANDLE_STEP = 4,
    PROFILE_PASS_INSTANCE_MOVEMENT = 5,
    PROFILE_PASS_PHYSICS_WORLD_UPDATE = 6,
    PROFILE_PASS_HANDLE_ALARM = 8,
    PROFILE_PASS_HANDLE_MOUSE = 9,
    PROFILE_PASS_HANDLE_OTHER = 10,
    PROFILE_PASS_PARTICLES = 11,
    PROFILE_PASS_DRAW_ROOM = 12,
    PROFILE_PASS_DRAW_THE_ROOM = 13,
    PROFILE_PASS_SOUND_TICK = 17,
    PROFILE_PASS_ROOM_SPEED_SYNC = 20,
    PROFILE_PASS_DO_A_STEP = 21,
    PROFILE_PASS_START_FRAME = 25,
    PROFILE_PASS_END_FRAME = 26,
    PROFILE_PASS_COUNT = 27,
};
const char* Profiler_PassName(int32_t pass);  // null outside the table
// The dump header's platform name for an operating-system code ("?" above 18).
const char* Profiler_PlatformName(int32_t os);

struct ProfileNode {
    uint32_t key;  // kind in the top 4 bits, id in the low 28
    uint64_t calls;
    uint64_t totalTime;
    int32_t firstChild;
    int32_t nextSibling;
    uint32_t frameTime;  // this frame's time; cleared at each frame end when frame words are kept
};

struct ProfileStackEntry {
    int32_t kind;
    int32_t id;
    int32_t node;
    int64_t start;  // overhead-corrected
};

class CProfiler {
public:
    int64_t overhead;
    struct {
        ProfileStackEntry* entries;
        int32_t count, capacity;
    } stack;
    struct {
        int32_t capacity, count;
        ProfileNode* nodes;
    } tree;
    uint8_t alive, enabled, paused, inFrame, recordFrames, dumpToFile;
    char* dumpPath;
    int64_t lastDumpTime;
    char** codeNames;
    int32_t codeNameCount;
    int32_t dumpInterval;
    int32_t frameCount;
    int64_t frameStart;
    uint64_t totalFrameTime;
    int64_t totalFrameToFrame;
    int64_t stepStart;
    uint64_t totalStepTime;
    int64_t lastStepTime;
    int32_t currentNode;
    struct {
        uint32_t* words;
        int32_t capacity, used;
    } frameWords;

    void Setup(const char* dumpPath, int32_t dumpIntervalSeconds);
    void StartFrame();
    void EndFrame();
    void StepStart();
    void StepEnd();
    void Push(int32_t kind, int32_t id);
    void Pop();
    void SetEnabled(bool flag);
    void SetPaused(bool flag);
    void WriteToBuffer(IBuffer* buffer);
    void Finish();
    void Shutdown();
    void Dump();

    bool IsProfiling() const;
    // The open sections; PopTo closes those above a depth (a script frame left by unwinding never
    // reached its own Pop).
    int32_t Depth() const { return stack.count; }
    void PopTo(int32_t depth);

    // The clock every measurement reads: the microsecond clock, or a test's.
    static void SetClock(int64_t (*clock)());

private:
    int32_t FindOrAddChild(uint32_t key);
    void ResetTree();
};
extern CProfiler g_Profiler;

// Set while a profiled frame runs: every instrumented routine tests it before Push and Pop. It is
// a byte of the interpreter's watch word, so script calls leave the threaded loop's inline path
// for the handlers that time them.
extern bool& g_ProfilerActive;
// The last frame's own profiling cost, which the frame pacing takes out of its wait.
extern int64_t g_ProfilerOverhead;

// A section of an engine pass, open while it lives, when the profiler is active at its start.
class ProfilePassScope {
public:
    explicit ProfilePassScope(int32_t pass) : m_open(g_ProfilerActive) {
        if (m_open) g_Profiler.Push(PROFILE_KIND_PASS, pass);
    }
    ~ProfilePassScope() {
        if (m_open && g_ProfilerActive) g_Profiler.Pop();
    }
    ProfilePassScope(const ProfilePassScope&) = delete;
    ProfilePassScope& operator=(const ProfilePassScope&) = delete;

private:
    bool m_open;
};

// A built-in's or code entry's section around a call; closes down to its own depth on the way out,
// so sections a throw skipped close with it.
class ProfileCallScope {
public:
    ProfileCallScope(int32_t kind, int32_t id, bool wanted = true) : m_depth(-1) {
        if (__builtin_expect(g_ProfilerActive, 0) && wanted) {
            m_depth = g_Profiler.Depth();
            g_Profiler.Push(kind, id);
        }
    }
    ~ProfileCallScope() {
        if (__builtin_expect(m_depth >= 0, 0) && g_ProfilerActive) g_Profiler.PopTo(m_depth);
    }
    ProfileCallScope(const ProfileCallScope&) = delete;
    ProfileCallScope& operator=(const ProfileCallScope&) = delete;

private:
    int32_t m_depth;
};
