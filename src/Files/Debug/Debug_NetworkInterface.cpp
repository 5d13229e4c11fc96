// The debugger link: its server (loopback only, started on request), the command packets and their
// dispatch, pause, resume, step, restart and quit, the per-frame tick, the ping, breakpoints with
// their conditions, watches, and the status and inspection answers.
//
// Everything a debugger sends is untrusted: every count, length, offset and address in a packet is
// checked against what the packet and the running game hold before it is used.
#include "Files/Debug/Debug_NetworkInterface.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Debug.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_Verify.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Break.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Profiler.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Pazu_Functions.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Networking/NetProtocol.h"
#include "Files/Networking/Sockets/pzSocketM.h"
#include "Files/Networking/pzServer.h"
#include "Files/Networking/pzSocket.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_SaveRecord.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"
#include "Platform/Timing.h"
#include "Vantle.h"
#include "host/Host_Frame.h"

void DebugLink_SendGameData(IBuffer* answer);  // Debug_GameData.cpp

namespace {

constexpr int32_t kServerAttempts = 5;
constexpr int64_t kPingInterval = 500000;
constexpr int32_t kMessageLimit = 4096;
constexpr int32_t kMessageText = 512;
constexpr int32_t kCaptureSize = 32768;
constexpr int32_t kSampleLimit = 128;
constexpr int32_t kBufferChunk = 1024;
// A watch or condition that loops would hold the game for ever: past this many steps its
// evaluation fails.
constexpr int64_t kEvaluationSteps = 1000000;
constexpr int64_t kPauseLoopSleep = 1000;
constexpr const char* kUnableToEvaluate = "Unable to evaluate";
// Answers a debugger has not read yet wait for it, in order. One answer is always taken whole
// (a large page read-back is a single answer); behind the one in flight at most this much waits,
// and a debugger further behind than that is dropped rather than let the game hold it all.
constexpr int64_t kAnswerBacklog = int64_t(16) * 1024 * 1024;

// The server holder: the socket server and whether it may be used.
struct DbgServer {
    explicit DbgServer(uint8_t option) : option(option) {
        server = new pzServer(false);
        server->m_loopbackOnly = true;
        // The network layer is ready once a server could be made (it has its receive block); bit 0
        // of the option byte makes the holder usable regardless.
        usable = server->m_receive || (option & 1) ? 1 : 0;
    }
    ~DbgServer() { Guard_Destroy(server); }
    bool Create(int32_t port);

    pzServer* server;
    uint8_t usable;
    uint8_t option;
    int32_t port = 0;
};

struct Message {
    int32_t category;
    std::string text;
};

// A condition kept for a breakpoint slot: the fixed-up code the slot points at and its local names.
struct Condition {
    std::vector<uint8_t> code;
    std::vector<std::string> names;
};

struct Link {
    DbgServer* holder = nullptr;
    bool requested = false;
    bool connected = false;
    bool restartPending = false;
    bool quitRequested = false;
    bool waiting = false;
    bool breakpointsReceived = false;
    // The attached debugger's connection, whose unread answers the tick sends on (null without one).
    pzSocket* client = nullptr;
    // Pauses, resumes, steps, restarts and disconnects so far, whoever asked for them: an evaluation
    // that one of them interrupted leaves the step state as it was set then, so a step that a
    // disconnect or resume ended is not brought back with no debugger to end it.
    uint32_t steerings = 0;
    pzSocket* ping = nullptr;
    bool pingActive = false;
    int64_t lastPing = 0;
    int64_t lastTick = 0;
    std::vector<float> samples;
    double sampleSum = 0;
    int32_t sampleCount = 0;
    std::vector<Condition*> conditions;
    // Evaluations running now: a pause one of them led to may take commands that drop conditions,
    // and the one being run must not be freed under it, so the sweep waits until none runs.
    int32_t evaluations = 0;
    CInstance* evaluationInstance = nullptr;
    CBuffer* ownAnswer = nullptr;
    std::vector<uint8_t> infoFile;
    bool hasInfoFile = false;
    std::string errorText;
    int32_t functionIdLimit = 0;
} s;

// The collectors are fed from any thread that prints or queues.
std::mutex s_collectMutex;
std::vector<Message> s_messages;
bool s_messageOverflow = false;
char* s_capture = nullptr;
int32_t s_captureFill = 0;

// ---- Reading a packet: every read is checked against what is left ----
struct Reader {
    const uint8_t* p;
    size_t n;
    size_t at = 0;
    bool bad = false;
    // An answer was cut short: nothing further is read (the next item would start mid-request).
    bool cut = false;

    size_t Left() const { return n - at; }
    uint32_t U32() {
        if (Left() < 4) return Fail(), 0;
        const uint32_t v = net::GetU32(p + at);
        at += 4;
        return v;
    }
    int32_t S32() { return int32_t(U32()); }
    uint64_t U64() {
        const uint64_t lo = U32(), hi = U32();
        return bad ? 0 : lo | hi << 32;
    }
    double F64() {
        const uint64_t bits = U64();
        double d;
        memcpy(&d, &bits, sizeof d);
        return d;
    }
    const uint8_t* Bytes(uint32_t count) {
        if (Left() < count) return Fail(), nullptr;
        const uint8_t* at0 = p + at;
        at += count;
        return at0;
    }
    // A link string: its count (text and terminator) and the bytes; the text stops at the first NUL.
    bool Text(std::string* out) {
        const uint32_t count = U32();
        const uint8_t* bytes = Bytes(count);
        if (!bytes) return false;
        size_t length = 0;
        while (length < count && bytes[length]) ++length;
        if (out) out->assign(reinterpret_cast<const char*>(bytes), length);
        return true;
    }
    void Fail() {
        bad = true;
        at = n;
    }
};

// Items a count announced that the packet does not hold are answered no further.
void LogShort(const char* what, uint32_t done, uint32_t announced) {
    ConsoleChannel.Printf("Debugger: %s announced %u items, the packet held %u\n", what, announced, done);
}

// ---- Writing an answer ----
void NetPutU32(IBuffer* b, uint32_t v) { Save_U32(b, v); }
void PutS32(IBuffer* b, int32_t v) { Save_S32(b, v); }
void NetPutU64(IBuffer* b, uint64_t v) { Save_U64(b, v); }


// Takes the answer back to `size` bytes: what was written past it is no longer part of it.
void CutAnswer(IBuffer* b, int32_t size) {
    b->Seek(0, size);
    b->m_usedSize = size;
}

// The items of a request: the count, then one item per entry while the packet holds them (an item
// answers false when its fields ran past the packet's end) and the answer has room; the answer's
// count is written last and what was not answered is logged. A negative count (signed counts) asks
// for nothing.
//
// A legal packet may ask for millions of items (a 64 MB batch of buffer chunks would make an answer
// of gigabytes), so an answer is bounded by its own size (Debug_AnswerLimit: one packet), not by the
// packet's. An item that takes the answer past the bound is dropped unless it is the first (a texture
// page read back is one item, kept whole); an item a write failed in is always dropped. Either way
// the rest of the packet is not read: a batch around this request stops there too, as its next item
// would be read from the middle of this one's.
template <class Item>
void Items(IBuffer* b, Reader& r, const char* what, bool signedCount, Item&& item) {
    uint32_t n = r.U32();
    if (signedCount && int32_t(n) < 0) n = 0;
    DebugCountedList count(b);
    bool stopped = false;
    for (uint32_t i = 0; i < n && !r.bad && !r.cut; ++i) {
        if (count.Full()) {
            stopped = true;
            break;
        }
        const int32_t before = b->m_usedSize;
        if (!item()) break;
        if (Debug_AnswerFailed() || (count.Count() > 0 && int64_t(b->m_usedSize) > Debug_AnswerLimit())) {
            // A failed item leaves the answer usable again for what comes after this request.
            CutAnswer(b, before);
            if (Debug_AnswerFailed()) ConsoleChannel.Printf("Debugger: %s item %u could not be written\n", what, i);
            Debug_ClearAnswerFailed();
            stopped = true;
            break;
        }
        count.Add();
    }
    if (stopped || r.cut) {
        ConsoleChannel.Printf("Debugger: %s asked for %u items, the answer holds the first %u (%d bytes); the rest are not answered\n",
                              what, n, count.Count(), b->m_usedSize);
        r.cut = true;
    } else if (count.Count() < n) {
        LogShort(what, count.Count(), n);
    }
}

void BeginAnswer(IBuffer* b, uint32_t command, bool withCommand = true) {
    Debug_ClearAnswerFailed();
    b->Seek(0, 0);
    b->m_usedSize = 0;
    NetPutU32(b, net::kDebugMagic);
    NetPutU32(b, 0);
    if (withCommand) NetPutU32(b, command);
}

void SendAnswer(const DebugLinkRecord* link, IBuffer* b) {
    const int32_t size = b->m_usedSize;
    b->Seek(0, 4);
    NetPutU32(b, uint32_t(size));
    b->Seek(0, size);
    pzSocket* socket = link ? link->socket : nullptr;
    if (!socket) return;
    if (socket->m_debuggerLink && s.connected) s.client = socket;
    // Never a blocking send: a debugger that does not read would hold the game, and one send cut
    // short would leave the stream out of step. What the peer cannot take now waits, behind what
    // already waits.
    if (socket->m_dropped) return;
    const int64_t waiting = socket->UnsentBytes();
    if (!socket->WriteOrKeep(b->m_data, size, kAnswerBacklog))
        ReleaseChannel.Printf("Debugger: an answer of %d bytes could not be sent or kept (%lld bytes wait unread), dropping the link\n",
                              size, (long long)waiting);
}

// Sends on what the debugger has not taken yet.
void SendWaitingAnswers() {
    if (s.client) s.client->SendKept();
}

bool NewFormat() { return g_GameHeader.newFormat; }

// ---- Conditions and watches ----

// Writes a fix-up word; false when the word is not wholly inside the code.
bool PatchWord(std::vector<uint8_t>& code, int64_t at, uint32_t word, bool keepTop5) {
    if (at < 0 || at > int64_t(code.size()) - 4) return false;
    if (keepTop5) {
        const uint32_t old = net::GetU32(code.data() + at);
        word = (old & 0xF8000000u) | (word & 0x07FFFFFFu);
    }
    net::PutU32(code.data() + at, word);
    return true;
}

// Reads one compiled expression and applies its fix-ups. False (with the reader possibly spent)
// when the expression is cut short or a fix-up names a word outside its code.
bool ReadExpression(Reader& r, bool watch, Condition* out) {
    if (!r.Text(nullptr)) return false;
    const uint32_t length = r.U32();
    const uint8_t* bytes = r.Bytes(length);
    if (!bytes) return false;
    out->code.assign(bytes, bytes + length);
    bool ok = true;
    const uint32_t variables = r.U32();
    for (uint32_t i = 0; i < variables && !r.bad; ++i) {
        std::string name;
        r.Text(&name);
        const uint32_t uses = r.U32();
        for (uint32_t u = 0; u < uses && !r.bad; ++u) {
            const int32_t scope = r.S32();
            const uint32_t offset = r.U32();
            if (r.bad) break;
            const int32_t id = Variable_FindForScope(name.c_str(), scope);
            ok = PatchWord(out->code, int64_t(offset) + 4, uint32_t(id), true) && ok;
        }
    }
    const uint32_t functions = r.U32();
    for (uint32_t i = 0; i < functions && !r.bad; ++i) {
        std::string name;
        r.Text(&name);
        int32_t id = -1;
        if (!Function_Lookup(name.c_str(), &id)) id = -1;
        const uint32_t uses = r.U32();
        for (uint32_t u = 0; u < uses && !r.bad; ++u) {
            const uint32_t offset = r.U32();
            if (r.bad) break;
            ok = PatchWord(out->code, int64_t(offset) + (watch ? 0 : 4), uint32_t(id), false) && ok;
        }
    }
    const uint32_t locals = r.U32();
    for (uint32_t i = 0; i < locals && !r.bad; ++i) {
        std::string name;
        if (r.Text(&name)) out->names.push_back(name);
    }
    const uint32_t returns = r.U32();
    for (uint32_t i = 0; i < returns && !r.bad; ++i) {
        const uint32_t offset = r.U32();
        if (r.bad) break;
        ok = PatchWord(out->code, int64_t(offset) - 4, 0xC0070000u, false) && ok;
    }
    if (!ok) ConsoleChannel.Printf("Debugger: an expression's fix-up lies outside its code\n");
    return ok && !r.bad;
}

// Self and other of a watch evaluated while nothing is halted. Instances belong to the collector:
// the link holds it through an engine root, and letting go is clearing the slot.
CInstance* EvaluationInstance() {
    static bool rooted = false;
    if (!rooted) {
        GC_AddEngineRoot(reinterpret_cast<CScriptObject**>(&s.evaluationInstance));
        rooted = true;
    }
    if (!s.evaluationInstance) s.evaluationInstance = new CInstance(0, -1, false, 0, 0);
    return s.evaluationInstance;
}

void SweepConditions();

// The run-wide settings one evaluation changes, put back as they were when it ends. Evaluations
// nest (a condition or watch calls code where a conditional breakpoint is), so an inner one must
// leave the outer one's budget, error flag, step state and local names as it found them.
class EvaluationScope {
public:
    explicit EvaluationScope(const std::vector<const char*>& names)
        : m_step(g_VMStep), m_showErrors(g_ErrorOptions.showErrors), m_errorFlag(Error_GetFlag()),
          m_budget(VM_GetStepBudget()), m_steerings(s.steerings) {
        m_namesCount = Debug_GetConditionStrings(&m_names);
        g_VMStep.mode = -1;
        g_ErrorOptions.showErrors = false;
        Error_ClearFlag();
        Debug_SetConditionStrings(names.data(), int32_t(names.size()));
        ++s.evaluations;
        // A nested evaluation has no more than what the outer one has left.
        m_start = m_budget.left >= 0 && m_budget.left < kEvaluationSteps ? m_budget.left : kEvaluationSteps;
        VM_SetStepBudget(m_start);
    }
    ~EvaluationScope() {
        VMStepBudget outer = m_budget;
        if (outer.left >= 0) {
            // The steps spent here count against the outer budget; its own end is raised by it.
            const int64_t left = VM_GetStepBudget().left;
            const int64_t spent = left >= 0 ? m_start - left : m_start;
            outer.left = outer.left > spent ? outer.left - spent : 0;
        }
        VM_RestoreStepBudget(outer);
        Debug_SetConditionStrings(m_names, m_namesCount);
        Error_RestoreFlag(m_errorFlag);
        g_ErrorOptions.showErrors = m_showErrors;
        // A step the debugger asked for while this evaluation was halted is the debugger's: it goes
        // on once the evaluation is over, as a resume does.
        if (s.steerings == m_steerings) g_VMStep = m_step;
        if (--s.evaluations == 0) SweepConditions();
    }
    EvaluationScope(const EvaluationScope&) = delete;
    EvaluationScope& operator=(const EvaluationScope&) = delete;
    // An error raised, or the budget spent, since the scope began.
    bool Failed() const { return Error_GetFlag() || VM_StepBudgetSpent(); }

private:
    VMStepState m_step;
    bool m_showErrors;
    bool m_errorFlag;
    VMStepBudget m_budget;
    uint32_t m_steerings;
    int64_t m_start = 0;
    const char* const* m_names = nullptr;
    int32_t m_namesCount = 0;
};

// Runs fixed-up code as a watch: in the halted script's context, or the evaluation instance's with
// fresh locals when nothing is halted. False when it raised an error, threw or ran out of steps.
bool EvaluateCode(const Condition& expression, RValue* result) {
    char error[256];
    if (expression.code.empty() ||
        !Code_VerifyCondition(expression.code.data(), uint32_t(expression.code.size()), error, sizeof error)) {
        return false;
    }
    std::vector<const char*> names;
    for (const std::string& n : expression.names) names.push_back(n.c_str());

    CCode* code = CCode_Create(-1);
    auto* buffer = new VMBuffer;  // had before the old one goes (a refused one raises)
    delete code->i_pVM;
    code->i_pVM = buffer;
    code->i_pVM->m_size = int32_t(expression.code.size());
    code->i_pVM->m_pBuffer = const_cast<uint8_t*>(expression.code.data());
    code->i_pVM->m_ownsWords = false;
    code->i_pName = "watch";
    code->i_offset = 0;

    VMExec* halted = g_pCurrentExec;
    CInstance* self = halted ? halted->pSelf : EvaluationInstance();
    CInstance* other = halted ? halted->pOther : EvaluationInstance();
    CScriptObject* locals = halted ? halted->pLocals : nullptr;

    bool failed = false;
    {
        EvaluationScope scope(names);
        ErrorSilentScope silent;
        try {
            VM_Execute(code, self, other, result, locals, 0, nullptr);
        } catch (const PZVSLException&) {
            failed = true;
        }
        failed = failed || scope.Failed();
    }
    CCode_Destroy(code);
    return !failed;
}

void WriteWatchResult(IBuffer* answer, const Condition& expression, bool parsed) {
    RValue result = {{0}, 0, KIND_UNDEFINED};
    if (parsed && EvaluateCode(expression, &result)) {
        Debug_WriteRValue(answer, &result);
    } else {
        RValue text = {{0}, 0, KIND_UNDEFINED};
        RValue_SetString(&text, kUnableToEvaluate);
        Debug_WriteRValue(answer, &text);
        RValue_Free(&text);
    }
    RValue_Free(&result);
}

// Frees the kept conditions no breakpoint slot points at any more; while an evaluation runs (it may
// be running one of them), when the last one ends.
void SweepConditions() {
    if (s.evaluations > 0) return;
    for (size_t i = 0; i < s.conditions.size();) {
        Condition* c = s.conditions[i];
        bool used = false;
        for (const VMBreakpoint& b : g_VMBreakpoints) used = used || (b.address && b.condition == c->code.data());
        if (used) {
            ++i;
            continue;
        }
        delete c;
        s.conditions.erase(s.conditions.begin() + long(i));
    }
}

// The start of an instruction inside a live code record, or null.
uint8_t* InstructionAt(uint64_t address) {
    for (CCode* code = Code_FirstLive(); code; code = code->m_pNext) {
        const VMBuffer* vm = code->i_pVM;
        if (!vm || !vm->m_pBuffer || vm->m_size <= 0) continue;
        const uint64_t start = uint64_t(reinterpret_cast<uintptr_t>(vm->m_pBuffer));
        if (address < start || address - start >= uint64_t(vm->m_size)) continue;
        const int32_t offset = int32_t(address - start);
        int32_t at = 0;
        while (at < offset) {
            uint32_t word;
            memcpy(&word, vm->m_pBuffer + at, 4);
            const int32_t length = int32_t(VM_InstrLength(word));
            if (length <= 0) break;
            at += length;
        }
        if (at == offset && offset + 4 <= vm->m_size) return vm->m_pBuffer + offset;
    }
    return nullptr;
}

// ---- Commands ----

void SetBreakpoints(Reader& r) {
    const uint32_t count = r.U32();
    s.breakpointsReceived = true;
    uint32_t done = 0;
    for (; done < count && !r.bad; ++done) {
        const uint64_t address = r.U64();
        const uint32_t action = r.U32();
        Condition* condition = nullptr;
        bool conditionOk = true;
        if (NewFormat()) {
            const uint32_t length = r.U32();
            const uint8_t* bytes = r.Bytes(length);
            if (!bytes) break;
            if (action && length) {
                condition = new Condition;
                Reader cr{bytes, length};
                conditionOk = ReadExpression(cr, false, condition);
            }
        }
        if (r.bad) {
            delete condition;
            break;
        }
        uint8_t* at = InstructionAt(address);
        if (!at) {
            ConsoleChannel.Printf("Debugger: breakpoint address %llx is not an instruction of the game's code\n",
                                  (unsigned long long)address);
            delete condition;
            continue;
        }
        if (!action) {
            delete condition;
            Breakpoint_Remove(at);
            continue;
        }
        if (!conditionOk) {
            ConsoleChannel.Printf("Debugger: breakpoint condition refused\n");
            delete condition;
            continue;
        }
        if (condition) {
            s.conditions.push_back(condition);
            Breakpoint_Add(at, uint32_t(condition->code.size()), condition->code.data());
        } else {
            Breakpoint_Add(at, 0, nullptr);
        }
    }
    if (done < count) LogShort("the breakpoint list", done, count);
    SweepConditions();
}

void Step(uint32_t kind) {
    ++s.steerings;
    if (VMExec* vm = g_pCurrentExec) {
        g_VMStep.source = vm->Source();
        g_VMStep.line = LineInfo_Get(DebugInfo_Find(vm->DebugInfo(), vm->curOffset), vm->Source(), nullptr);
        int32_t depth = 0;
        for (VMExec* c = vm; c; c = c->pParent) depth += c->callDepth + 1;
        g_VMStep.depth = depth;
    } else {
        g_VMStep.source = nullptr;
        g_VMStep.line = -1;
        g_VMStep.depth = 0;
    }
    g_DebuggerHold = false;
    g_Profiler.SetPaused(false);
    g_VMStep.mode = kind <= 2 ? int32_t(kind) : -1;
}

void Restart() {
    ++s.steerings;
    s.restartPending = true;
    g_VMBreakpointsSuspended = true;
    VM_UnpatchBreakpoints();
    g_PendingRoom = ROOM_PENDING_RESTART;
    if (NewFormat() && !g_GameHeader.debugDisabled) Debug_QueueMessage(2, "Game restarted");
    if (g_DebuggerHold) Debug_SetPaused(false);
}

void SendInfoFile(const DebugLinkRecord* link, IBuffer* b) {
    BeginAnswer(b, 21, false);
    if (s.hasInfoFile) b->WriteBlock(buffer_u8, s.infoFile.data(), int32_t(s.infoFile.size()));
    else NetPutU32(b, 0);
    ConsoleChannel.Printf("Debug_SendPZDebug: packet size %d\n", b->m_usedSize);
    SendAnswer(link, b);
}

// ---- Status and inspection ----

void PoolFigures(int64_t* poolFree) {
    int64_t free = 0;
    for (int c = 0;; ++c) {
        size_t size;
        int32_t out, freeCount;
        if (!MemoryManager::GetPoolCounts(c, &size, &out, &freeCount)) break;
        free += int64_t(size) * freeCount;
    }
    *poolFree = free;
}

int64_t MemoryInUse() {
    int64_t poolFree;
    PoolFigures(&poolFree);
    int64_t used = MemoryManager::BytesInUse() - poolFree;
    {
        std::lock_guard<std::mutex> lock(s_collectMutex);
        if (s_capture) used -= kCaptureSize;
    }
    if (s.ownAnswer) used -= s.ownAnswer->m_size;
    return used > 0 ? used : 0;
}

void WriteMemory(IBuffer* b) {
    int64_t poolFree;
    PoolFigures(&poolFree);
    NetPutU32(b, uint32_t(MemoryInUse()));
    NetPutU64(b, uint64_t(poolFree));
}

void Status(IBuffer* b, Reader& r) {
    const uint32_t tag = r.U32();
    const int32_t flags = r.S32();
    NetPutU32(b, g_DebuggerHold ? 1 : 0);
    NetPutU32(b, tag);
    if (NewFormat()) {
        NetPutU32(b, uint32_t(s.samples.size()));
        for (float f : s.samples) Save_F32(b, f);
        PutS32(b, g_Fps);
        s.samples.clear();
    } else {
        PutS32(b, s.sampleCount ? int32_t(s.sampleSum / s.sampleCount) : 0);
        s.sampleSum = 0;
        s.sampleCount = 0;
    }
    WriteMemory(b);
    if (NewFormat()) {
        std::vector<Message> messages;
        {
            std::lock_guard<std::mutex> lock(s_collectMutex);
            messages.swap(s_messages);
            s_messageOverflow = false;
        }
        // The count is 16 bits: what does not fit waits for the next update.
        const size_t sent = messages.size() > 0xFFFF ? 0xFFFF : messages.size();
        Save_S16(b, int32_t(sent));
        for (size_t i = 0; i < sent; ++i) {
            Save_S16(b, messages[i].category);
            Debug_WriteString(b, messages[i].text.c_str());
        }
    }
    Debug_WriteCapturedOutput(b);
    g_Profiler.SetEnabled((flags & 1) != 0);
    g_DisplaySyncPacing = (flags & 2) ? 0 : 1;
    g_Profiler.WriteToBuffer(b);
}

void Instances(IBuffer* b, Reader& r) {
    Items(b, r, "an instance request", false, [&] {
        const uint32_t id = r.U32();
        if (r.bad) return false;
        NetPutU32(b, id);
        CInstance* in = Instance_Find(int32_t(id));
        NetPutU32(b, in ? 1 : 0);
        if (in) Debug_WriteInstance(b, in);
        return true;
    });
}

void Objects(IBuffer* b, Reader& r) {
    Items(b, r, "an object request", false, [&] {
        const uint64_t address = r.U64();
        if (r.bad) return false;
        NetPutU64(b, address);
        // Only an address that is a live object's is followed; anything else is absent.
        CScriptObject* object = Debug_FindLiveObject(address);
        NetPutU32(b, object ? 1 : 0);
        if (object) Debug_WriteStructMembers(b, object, true);
        return true;
    });
}

void Arrays(IBuffer* b, Reader& r) {
    Items(b, r, "an array request", false, [&] {
        const uint64_t address = r.U64();
        r.S32();
        if (r.bad) return false;
        NetPutU64(b, address);
        CScriptObject* object = Debug_FindLiveObject(address);
        CScriptArray* array = object && object->kind == OBJECT_KIND_ARRAY ? static_cast<CScriptArray*>(object) : nullptr;
        const int32_t m = array && array->elements ? array->length : 0;
        // Size, first element, then the elements sent: those the answer has room for (elements
        // sharing one long text can make an array's answer far larger than the array).
        NetPutU32(b, uint32_t(m));
        NetPutU32(b, 0);
        DebugCountedList sent(b);
        for (int32_t k = 0; k < m && !sent.Full(); ++k) {
            Debug_WriteRValue(b, &array->elements[k]);
            sent.Add();
        }
        return true;
    });
}

void DataStructures(IBuffer* b, Reader& r) {
    Items(b, r, "a data-structure request", false, [&] {
        const uint32_t kind = r.U32(), id = r.U32();
        const int32_t start = r.S32();
        if (r.bad) return false;
        NetPutU32(b, kind);
        NetPutU32(b, id);
        NetPutU32(b, uint32_t(start > 0 ? start : 0));
        switch (kind) {
        case 0: Debug_GetDsList(b, int32_t(id), start); break;
        case 1: GetDSMap(b, int32_t(id), start); break;
        case 2: Debug_GetDsStack(b, int32_t(id), start); break;
        case 3: Debug_GetDsQueue(b, int32_t(id), start); break;
        case 4: Debug_GetDsPriority(b, int32_t(id), start); break;
        case 5: Debug_GetDsGrid(b, int32_t(id), start); break;
        default: break;
        }
        return true;
    });
}

void Buffers(IBuffer* b, Reader& r) {
    Items(b, r, "a buffer request", true, [&] {
        const int32_t id = r.S32();
        const uint32_t chunk = r.U32();
        if (r.bad) return false;
        NetPutU32(b, uint32_t(id));
        IBuffer* buffer = id >= 0 ? Buffer_Get(id) : nullptr;
        if (!buffer || buffer == b) {
            NetPutU32(b, 0xFFFFFFFFu);
            return true;
        }
        // chunk x 1024 in 64 bits; past the end, the last whole chunk.
        const int64_t size = buffer->m_size;
        int64_t offset = int64_t(chunk) * kBufferChunk;
        if (offset >= size) offset = size > 0 ? (size - 1) / kBufferChunk * kBufferChunk : 0;
        int64_t length = size - offset;
        if (length < 0) length = 0;
        if (length > kBufferChunk) length = kBufferChunk;
        for (int64_t v : {size, int64_t(buffer->m_type), int64_t(buffer->m_alignment), int64_t(buffer->m_position), offset, length})
            NetPutU32(b, uint32_t(v));
        if (length > 0) Debug_NoteWrite(b->WriteBlock(buffer_u8, buffer->m_data + offset, int32_t(length)));
        return true;
    });
}

void SetValue(IBuffer* b, Reader& r) {
    const uint32_t kind = r.U32(), id = r.U32(), x = r.U32(), y = r.U32(), type = r.U32();
    RValue value = {{0}, 0, KIND_UNDEFINED};
    if (type == 1) {
        std::string text;
        if (r.Text(&text)) RValue_SetString(&value, text.c_str());
    } else {
        RValue_SetReal(&value, r.F64());
    }
    bool result = false;
    if (!r.bad) {
        switch (kind) {
        case 0: result = Debug_SetDsList(int32_t(id), int32_t(x), &value); break;
        case 1: result = Debug_SetDsMap(int32_t(id), int32_t(x), &value); break;
        case 2: result = Debug_SetDsStack(int32_t(id), int32_t(x), &value); break;
        case 3: result = Debug_SetDsQueue(int32_t(id), int32_t(x), &value); break;
        case 4: result = Debug_SetDsPriority(int32_t(id), int32_t(x), &value); break;
        case 5: result = Debug_SetDsGrid(int32_t(id), int32_t(x), int32_t(y), &value); break;
        default: break;
        }
    }
    RValue_Free(&value);
    NetPutU32(b, result ? 1 : 0);
}

// The pixels of a surface (source 0) or a texture page (any other source) as the debugger asks
// for them: texture id, surface id (-1 for a page), width, height, then the RGBA bytes; s32 -1
// alone when there is nothing to read.
void WriteImage(IBuffer* b, int32_t id, bool surface) {
    int32_t w = 0, h = 0, texture = -1;
    uint8_t* pixels = nullptr;
    if (GR_DeviceReady && surface && GR_Surface_Exists(id)) {
        pixels = GR_Surface_GetPixels(id, &w, &h);
        texture = GR_Surface_GetTexture(id);
    } else if (GR_DeviceReady && !surface) {
        TextureObject* t = GR_TexturePage_Texture(GR_Texture_GetIfUsed(id));
        if (t && t->width > 0 && t->height > 0) {
            GR_Batch_Flush();
            pixels = GR_Texture_ReadPixels(t, 0, 0, t->width, t->height);
            w = t->width;
            h = t->height;
            texture = id;
        }
    }
    const int64_t bytes = int64_t(w) * h * 4;
    if (pixels && w > 0 && h > 0 && bytes <= INT32_MAX) {
        PutS32(b, texture);
        PutS32(b, surface ? id : -1);
        NetPutU32(b, uint32_t(w));
        NetPutU32(b, uint32_t(h));
        NetPutU32(b, uint32_t(bytes));
        // The answer's buffer has its own bound: pixels it cannot take fail the item (it is dropped).
        Debug_NoteWrite(b->WriteBlock(buffer_u8, pixels, int32_t(bytes)));
    } else {
        PutS32(b, -1);
    }
    MM_Free(pixels);
}

void Images(IBuffer* b, Reader& r) {
    Items(b, r, "an image request", true, [&] {
        const uint32_t id = r.U32(), source = r.U32();
        if (r.bad) return false;
        WriteImage(b, int32_t(id), source == 0);
        return true;
    });
}

void GameState(IBuffer* b, Reader& r) {
    const uint32_t flags = uint32_t(r.S32());
    NetPutU32(b, g_DebuggerHold ? 1 : 0);
    if (!g_DebuggerHold) {
        Debug_WriteGlobals(b, (flags & DEBUG_STATE_GLOBALS) != 0);
        Debug_WriteDsCounts(b);
        Debug_WriteInstanceList(b, (flags & DEBUG_STATE_INSTANCES) != 0);
        return;
    }
    WriteMemory(b);
    Debug_WriteState(b, flags);
}

void Watches(IBuffer* b, Reader& r) {
    Items(b, r, "a watch request", false, [&] {
        const uint32_t id = r.U32();
        if (r.bad) return false;
        Condition expression;
        const bool parsed = ReadExpression(r, true, &expression);
        NetPutU32(b, id);
        WriteWatchResult(b, expression, parsed);
        return true;
    });
}

// Answers one request; false for a command it does not know (nothing is read or written for it).
bool ReadCommand(uint32_t sub, IBuffer* b, Reader& r) {
    switch (sub) {
    case 1: Status(b, r); break;
    case 7: Instances(b, r); break;
    case 8: Objects(b, r); break;
    case 10: Watches(b, r); break;
    case 11: GameState(b, r); break;
    case 12: Arrays(b, r); break;
    case 13: DataStructures(b, r); break;
    case 15: NetPutU32(b, 0xFFFFFFFFu); break;
    case 16: Buffers(b, r); break;
    case 17: SetValue(b, r); break;
    case 18: Images(b, r); break;
    default: return false;
    }
    return true;
}

void ProcessRequest(uint32_t command, const DebugLinkRecord* link, IBuffer* b, Reader& r) {
    BeginAnswer(b, command);
    if (command == 19) {
        // A batch may hold millions of sub-commands: the unknown ones are logged once, counted.
        uint32_t unknown = 0, firstUnknown = 0;
        Items(b, r, "a batch", true, [&] {
            const uint32_t sub = r.U32();
            if (r.bad) return false;
            NetPutU32(b, sub);
            if (!ReadCommand(sub, b, r) && unknown++ == 0) firstUnknown = sub;
            return true;
        });
        if (unknown)
            ConsoleChannel.Printf("Debug_ReadCommand: %u unknown commands in a batch (the first %d)\n", unknown, int32_t(firstUnknown));
    } else if (!ReadCommand(command, b, r)) {
        ConsoleChannel.Printf("Debug_ReadCommand: unknown command %d\n", int32_t(command));
    }
    if (Debug_AnswerFailed()) {
        // Outside a request's items nothing can be dropped alone: an answer that could not be
        // written whole is not sent (its counts would not tell what it holds).
        ConsoleChannel.Printf("Debugger: the answer to command %u could not be written (%d bytes); it is not sent\n", command, b->m_usedSize);
        Debug_ClearAnswerFailed();
        CutAnswer(b, 0);
        return;
    }
    SendAnswer(link, b);
}

void CaptureSink(const char* text) { Debug_CaptureOutput(text); }

void MemoryProvider(int64_t* used, int64_t* free, int64_t* peak) { Debug_GetMemoryInfo(used, free, peak); }

bool DbgServer::Create(int32_t firstPort) {
    if (!usable) {
        ReleaseChannel.Printf("m_Debugger already set\n");
        return false;
    }
    int32_t p = firstPort;
    for (int32_t attempt = 0; attempt < kServerAttempts; ++attempt, ++p) {
        ReleaseChannel.Printf("Creating Debugger server port:%d\n", p);
        if (p > 0 && p < 65536 && server->Create(eSocketType_tcp, p, 1, true) == 0) {
            ReleaseChannel.Printf("[DbgServer]%d\n", p);
            port = p;
            return true;
        }
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void Debug_RequestServer(bool requested) { s.requested = requested; }
bool Debug_ServerRequested() { return s.requested; }

void ProcessDebugPacket(DebugLinkRecord* link, IBuffer* buffer, const uint8_t* packet, int32_t length) {
    if (!packet || length < 16) return;
    if (!buffer) {
        if (!s.ownAnswer) s.ownAnswer = new CBuffer(1024, buffer_grow, 1);
        buffer = s.ownAnswer;
    }
    const uint32_t command = net::GetU32(packet + 12);
    Reader r{packet, size_t(length)};
    r.at = 16;
    switch (command) {
    case 1: case 7: case 8: case 10: case 11: case 12: case 13: case 16: case 17: case 18: case 19:
        ProcessRequest(command, link, buffer, r);
        break;
    case 2:
        BeginAnswer(buffer, 2);
        DebugLink_SendGameData(buffer);
        SendAnswer(link, buffer);
        break;
    case 3:
        Debug_SetPaused(true);
        break;
    case 4:
        Debug_SetPaused(false);
        break;
    case 6:
        Step(r.U32());
        break;
    case 9: SetBreakpoints(r); break;
    case 14: Restart(); break;
    case 15:
        BeginAnswer(buffer, 15);
        NetPutU32(buffer, 0xFFFFFFFFu);
        SendAnswer(link, buffer);
        break;
    case 20:
        s.quitRequested = true;
        ReleaseChannel.Printf("Got Debugger quit command\n");
        break;
    case 21: SendInfoFile(link, buffer); break;
    default: ConsoleChannel.Printf("ProcessDebugPacket called with unknown command %d\n", int32_t(command)); break;
    }
}

void Debug_SetConnected(bool connected) {
    s.connected = connected;
    g_VMDebuggerAttached = connected;
    if (connected) {
        ReleaseChannel.Printf("Debugger connected\n");
        return;
    }
    ReleaseChannel.Printf("Debugger disconnected\n");
    ++s.steerings;
    s.client = nullptr;
    g_DisplaySyncPacing = 1;
    g_Profiler.SetEnabled(false);
    Debug_ClearBreakpoints();
    if (g_DebuggerHold) Debug_SetPaused(false);
    g_VMStep.mode = -1;
}

bool Debug_IsConnected() { return s.connected; }
bool Debug_IsPaused() { return g_DebuggerHold; }

void Debug_SetPaused(bool paused) {
    ++s.steerings;
    g_Profiler.SetPaused(paused);
    g_DebuggerHold = paused;
    g_VMStep.mode = -1;
    g_VMStep.source = nullptr;
}

// Commands read while paused walk and patch the code (breakpoints added and removed): the break
// words come out for the wait and go back in after it, as the frame's tick does around its poll.
class BreakWordsOutScope {
public:
    BreakWordsOutScope() : m_patched(g_VMBreakpointsPatched) { VM_UnpatchBreakpoints(); }
    ~BreakWordsOutScope() {
        if (m_patched && !s.restartPending && !g_VMBreakpointsSuspended) VM_PatchBreakpoints();
    }
    BreakWordsOutScope(const BreakWordsOutScope&) = delete;
    BreakWordsOutScope& operator=(const BreakWordsOutScope&) = delete;

private:
    bool m_patched;
};

void Debug_WaitWhilePaused() {
    BreakWordsOutScope out;
    g_DebuggerHold = true;
    for (;;) {
        s.lastTick = Timing_GetMicroseconds();
        Platform_PumpMessages();
        if (!s.holder || !s.connected) break;
        SendWaitingAnswers();
        s.holder->server->Poll();
        if (g_VMStep.mode >= 0) return;
        if (!g_DebuggerHold) return;
        Timing_SleepMicroseconds(kPauseLoopSleep);
    }
    g_DebuggerHold = false;
}

void Debug_ShowErrorBox(const char* text) {
    s.errorText = text ? text : "";
    g_VMStep.mode = -1;
    Debug_SetPaused(true);
    Debug_WaitWhilePaused();
}

void Debug_ClearBreakpoints() {
    VM_UnpatchBreakpoints();
    VM_ClearBreakpoints();
    SweepConditions();
}

bool Debug_EvaluateCondition(const uint8_t* condition, uint32_t length, double* result) {
    const Condition* kept = nullptr;
    for (const Condition* c : s.conditions)
        if (c->code.data() == condition && c->code.size() == length) kept = c;
    if (!kept) return false;
    RValue value = {{0}, 0, KIND_UNDEFINED};
    const bool ok = EvaluateCode(*kept, &value);
    double d = 0;
    memcpy(&d, &value.val, sizeof d);
    if (value.Kind() == KIND_REAL || value.Kind() == KIND_BOOL) d = value.val;
    RValue_Free(&value);
    if (result) *result = d;
    return ok;
}

void Debug_EvaluateWatchBytes(IBuffer* answer, const uint8_t* bytes, int32_t length) {
    Reader r{bytes, size_t(length > 0 ? length : 0)};
    Condition expression;
    const bool parsed = ReadExpression(r, true, &expression);
    WriteWatchResult(answer, expression, parsed);
}

// ---- Server and tick ----

bool DebugServer_Start(int32_t port) {
    if (s.holder) return true;
    ReleaseChannel.Printf("Start debug server2\n");
    s.holder = new DbgServer(0);
    if (!s.holder->Create(port)) {
        ReleaseChannel.Printf("[DbgServer]Failed\n");
        delete s.holder;
        s.holder = nullptr;
        return false;
    }
    Debug_SetCaptureEnabled(!NewFormat());
    MemoryManager::SetMemoryInfoProvider(MemoryProvider);
    DebuggerCreateIPSocket();
    s.waiting = true;
    OS_PowerSaveEnable(false);
    return true;
}

bool DebugServer_Exists() { return s.holder != nullptr; }
int32_t DebugServer_Port() { return s.holder ? s.holder->port : 0; }

void DebugServer_Stop() {
    if (!s.holder) return;
    DbgServer* holder = s.holder;
    s.holder = nullptr;
    delete holder;  // a debugger still attached is told it went
    DebuggerDestroyIPSocket();
    Debug_SetCaptureEnabled(false);
    MemoryManager::SetMemoryInfoProvider(nullptr);
    s.waiting = false;
    s.quitRequested = false;
}

void Debug_Tick() {
    if (!s.holder) return;
    s.lastTick = Timing_GetMicroseconds();
    VM_UnpatchBreakpoints();
    SendWaitingAnswers();
    s.holder->server->Poll();
    if (!s.restartPending) VM_PatchBreakpoints();
    if (s.waiting && !g_DebuggerHold) s.waiting = false;
    if (s.pingActive) PingIP();
    if (!g_DebuggerHold) {
        if (NewFormat()) {
            if (int32_t(s.samples.size()) < kSampleLimit) s.samples.push_back(float(g_Fps));
        } else {
            s.sampleSum += g_Fps;
            ++s.sampleCount;
        }
    }
    if (!s.connected && s.quitRequested) {
        ReleaseChannel.Printf("Killing debug server\n");
        s.quitRequested = false;
        DebugServer_Stop();
    }
}

void Debug_WaitForDebugger() {
    if (!s.holder || !s.waiting) return;
    ReleaseChannel.Printf("Waiting for debugger to connect...\n");
    while (s.holder && (s.waiting || !s.breakpointsReceived)) {
        // A signal or the window's close ends the wait: the run ends without a debugger.
        if (Host_RunLoop_PollQuit()) {
            s.waiting = false;
            return;
        }
        Debug_Tick();
        if (s.holder && (s.waiting || !s.breakpointsReceived)) Timing_SleepMicroseconds(kPauseLoopSleep);
    }
}

void Debug_MainLoopStarting() {
    if (!s.holder || !s.waiting) return;
    ReleaseChannel.Printf("...Waiting for debugger to connect...\n");
    Debug_SetPaused(true);
}

bool Debug_GameRestarted() { return s.holder && s.restartPending; }

void Debug_ReinstallBreakpoints() {
    if (!s.holder || !s.restartPending) return;
    s.restartPending = false;
    g_VMBreakpointsSuspended = false;
    VM_PatchBreakpoints();
}

// ---- Ping ----

void DebuggerCreateIPSocket() {
    if (!g_IniSettings.debugAddress[0] || s.ping) return;
    ReleaseChannel.Printf("DebuggerCreateIPSocket\n");
    s.ping = new pzSocket(eSocketType_udp);
    s.ping->Create();
    s.pingActive = s.ping->m_descriptor >= 0;
    if (!s.pingActive) {
        Guard_Destroy(s.ping);
        s.ping = nullptr;
    }
    s.lastPing = 0;
}

void DebuggerDestroyIPSocket() {
    if (!s.ping) return;
    ReleaseChannel.Printf("DebuggerDestroyIPSocket %d\n", s.ping->m_descriptor);
    s.ping->Close();
    Guard_Destroy(s.ping);
    s.ping = nullptr;
    s.pingActive = false;
}

void PingIP() {
    const int64_t now = Timing_GetMicroseconds();
    if (!s.ping || (s.lastPing && now - s.lastPing < kPingInterval)) return;
    s.lastPing = now;
    SocketMutexLock lock;
    ReleaseChannel.Printf("PingIP %s Port:%d\n", g_IniSettings.debugAddress, g_IniSettings.debugPort);
    static const char kPing[8] = {'V', 'T', 'S', ':', 'P', 'i', 'n', 'g'};
    const int64_t sent = s.ping->SendToPacket(g_IniSettings.debugAddress, g_IniSettings.debugPort, kPing, 8, false);
    ReleaseChannel.Printf("---sent= %d\n", int32_t(sent));
}

// ---- Collectors ----

void Debug_QueueMessage(int32_t category, const char* text) {
    std::lock_guard<std::mutex> lock(s_collectMutex);
    if (s_messages.size() >= size_t(kMessageLimit)) {
        s_messageOverflow = true;
        return;
    }
    std::string t = text ? text : "";
    if (t.size() > size_t(kMessageText - 1)) t.resize(kMessageText - 1);
    s_messages.push_back(Message{category, std::move(t)});
}

void Debug_AddMessage(int32_t category, const char* text) { Debug_QueueMessage(category, text); }

bool Debug_MessagesEnabled() { return s.holder && !g_GameHeader.debugDisabled; }

int32_t Debug_QueuedMessageCount() {
    std::lock_guard<std::mutex> lock(s_collectMutex);
    return int32_t(s_messages.size());
}

void Debug_CaptureOutput(const char* text) {
    if (!text) return;
    std::lock_guard<std::mutex> lock(s_collectMutex);
    const size_t n = strlen(text);
    if (!s_capture) {
        s_capture = static_cast<char*>(MM_AllocZero(kCaptureSize));
        if (!s_capture) return;
        s_captureFill = 0;
    }
    if (size_t(s_captureFill) + n > size_t(kCaptureSize - 2)) return;
    memcpy(s_capture + s_captureFill, text, n);
    s_captureFill += int32_t(n);
    s_capture[s_captureFill] = 0;
}

void Debug_SetCaptureEnabled(bool on) { OutputChannel_SetCaptureSink(on ? CaptureSink : nullptr); }

void Debug_WriteCapturedOutput(IBuffer* b) {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(s_collectMutex);
        if (s_capture) {
            text.assign(s_capture, size_t(s_captureFill));
            s_captureFill = 0;
            s_capture[0] = 0;
        }
    }
    Debug_WriteString(b, text.c_str());
}

void Debug_WriteLinkState(IBuffer* b) { Debug_WriteCapturedOutput(b); }

void Debug_WriteErrorMessage(IBuffer* b) {
    Debug_WriteString(b, s.errorText.c_str());
    s.errorText.clear();
}

void Debug_WriteGraphicsInfo(IBuffer* b, bool enabled) {
    if (!enabled) {
        NetPutU32(b, 0);
        NetPutU32(b, 0);
        return;
    }
    // Both counts come first and are filled in last: the pages in use, then the surfaces with
    // their textures.
    DebugCountedList pages(b);
    DebugCountedList surfaces(b);
    for (int32_t page = 0, total = GR_Texture_Count(); page < total; ++page) {
        if (!GR_Texture_GetIfUsed(page)) continue;
        PutS32(b, page);
        pages.Add();
    }
    for (int32_t id = 0, seen = 0, total = Surface_GetCount(); seen < total && id < (1 << 20); ++id) {
        if (!GR_Surface_Exists(id)) continue;
        ++seen;
        PutS32(b, id);
        PutS32(b, GR_Surface_GetTexture(id));
        surfaces.Add();
    }
}

void Debug_WriteRenderState(IBuffer* b) {
    g_RenderStateManager.WriteStates(b);
    // The two graphics-state words after the render states: none are kept on this platform.
    NetPutU32(b, 0);
    NetPutU32(b, 0);
}

int32_t Debug_FirstUnsentVariableId() { return s.functionIdLimit; }
void DebugLink_SetFunctionIdLimit(int32_t limit) { s.functionIdLimit = limit; }

void Debug_GetMemoryInfo(int64_t* used, int64_t* free, int64_t* peak) {
    int64_t poolFree;
    PoolFigures(&poolFree);
    if (used) *used = MemoryManager::BytesInUse() - poolFree;
    if (free) *free = poolFree;
    if (peak) *peak = MemoryManager::PeakBytesInUse();
}

// ---- Files and reset ----

void Debug_SetInfoFile(const uint8_t* bytes, int32_t size) {
    s.infoFile.clear();
    s.hasInfoFile = bytes && size > 0;
    if (s.hasInfoFile) s.infoFile.assign(bytes, bytes + size);
}

const uint8_t* Debug_InfoFile(int32_t* size) {
    if (size) *size = s.hasInfoFile ? int32_t(s.infoFile.size()) : 0;
    return s.hasInfoFile ? s.infoFile.data() : nullptr;
}

void Debug_ResetLink() {
    DebugServer_Stop();
    Debug_ClearBreakpoints();
    for (Condition* c : s.conditions) delete c;
    s.conditions.clear();
    s.evaluationInstance = nullptr;  // the collector reclaims it once its root slot is empty
    Guard_Destroy(s.ownAnswer);
    {
        std::lock_guard<std::mutex> lock(s_collectMutex);
        s_messages.clear();
        s_messageOverflow = false;
        MM_Free(s_capture);
        s_capture = nullptr;
        s_captureFill = 0;
    }
    const bool requested = s.requested;
    s.~Link();
    new (&s) Link();
    s.requested = requested;
    g_VMDebuggerAttached = false;
    g_VMBreakpointsSuspended = false;
    g_VMStep = {-1, nullptr, -1, 0, false};
    g_DisplaySyncPacing = 1;
    Debug_SetAnswerLimit(0);
    Debug_ClearAnswerFailed();
    // A pause the link set (a pause command taken without a debugger that could resume it, or a
    // game that started waiting) ends with the link: the next game, or test, starts running.
    g_DebuggerHold = false;
    g_Profiler.SetPaused(false);
}
