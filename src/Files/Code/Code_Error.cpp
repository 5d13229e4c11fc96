// Run-time errors: the silent mode and flags, the error texts with the VSL call stack, the script
// exception, the error form and the path of an exception that no script caught.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_ErrorGameEnd.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"
#include "Platform/ScriptSemantics.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "ios/RunnerViewController_Dialogs.h"
#include "ios/iPad_RunnerAppDelegate.h"

ErrorOptions g_ErrorOptions;
ErrorContext g_ErrorContext;

namespace {
constexpr size_t kMessageSize = 1024;
constexpr size_t kMainTextMax = 32767;
constexpr int kFormTabSpaces = 7;
constexpr int kFormRuleLength = 43;
constexpr int kUncaughtRuleLength = 92;
constexpr size_t kUncaughtCapacity = 102400;

// The length of `text[0, length)` cut back to a character's start where the cut at `length` falls
// inside a UTF-8 character (texts are cut to bounds in bytes; half a character is no text).
size_t WholeCharacters(const char* text, size_t length) {
    size_t start = length;
    while (start > 0 && length - start < 4 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) return length;
    const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    const size_t width = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length - (start - 1) < width ? start - 1 : length;
}
constexpr int32_t kEngineError = INT32_MIN;

bool s_silent = false;
bool s_errorFlag = false;
bool s_occurred = false;
bool s_shownLatch = false;
bool s_tablesReady = true;
SharedString* s_lastText = nullptr;
VMErrorFrameWalker s_frameWalker = nullptr;

// A growing text in a memory-manager block; always NUL-terminated once anything was appended.
class TextBuilder {
public:
    explicit TextBuilder(size_t capacity = 256) { Reserve(capacity); }
    ~TextBuilder() { MM_Free(m_text); }
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;

    void Append(const char* text, size_t n) {
        if (!Reserve(m_length + n + 1)) return;
        memcpy(m_text + m_length, text, n);
        m_length += n;
        m_text[m_length] = 0;
    }
    void Append(const char* text) { Append(text, strlen(text)); }
    void Repeat(char c, size_t n) {
        if (!Reserve(m_length + n + 1)) return;
        memset(m_text + m_length, c, n);
        m_length += n;
        m_text[m_length] = 0;
    }
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        va_list again;
        va_copy(again, args);
        int n = vsnprintf(nullptr, 0, format, args);
        va_end(args);
        if (n > 0 && Reserve(m_length + (size_t)n + 1)) {
            vsnprintf(m_text + m_length, (size_t)n + 1, format, again);
            m_length += (size_t)n;
        }
        va_end(again);
    }
    const char* Text() const { return m_text; }
    size_t Length() const { return m_length; }
    // Drops what was appended past the given length.
    void Truncate(size_t length) {
        if (length >= m_length) return;
        m_length = length;
        m_text[m_length] = 0;
    }
    // Hands the block to the caller.
    char* Release() {
        char* text = m_text;
        m_text = nullptr;
        m_length = m_capacity = 0;
        return text;
    }

private:
    // False where memory ran out: the text stays as it was, and what did not fit is left out.
    bool Reserve(size_t needed) {
        if (needed <= m_capacity) return true;
        size_t capacity = m_capacity ? m_capacity : 64;
        while (capacity < needed) capacity *= 2;
        char* grown = (char*)MM_ReAlloc(m_text, capacity);
        if (!grown) return false;
        m_text = grown;
        if (m_length == 0) m_text[0] = 0;
        m_capacity = capacity;
        return true;
    }
    char* m_text = nullptr;
    size_t m_length = 0;
    size_t m_capacity = 0;
};

// Null where memory ran out.
char* DuplicateText(const char* text) {
    size_t n = strlen(text);
    char* copy = (char*)MM_Alloc(n + 1);
    if (copy) memcpy(copy, text, n + 1);
    return copy;
}

// While the texts of an error are built, memory running out there must not raise another error
// (which would build texts of its own, and run out again): the failed request gives null, and the
// text goes without what did not fit.
int32_t s_buildingTexts = 0;
// Errors raised while an exception's struct is built: memory running out there raises the
// out-of-memory error in its place, but one raised while that one's struct is built has nothing left
// to build with.
int32_t s_buildingStructs = 0;
struct DepthScope {
    explicit DepthScope(int32_t& depth) : m_depth(depth) { ++m_depth; }
    ~DepthScope() { --m_depth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
    int32_t& m_depth;
};

// What the walk of the running code collects for the texts.
struct CallStackWalk {
    bool haveCurrent = false;
    VMErrorFrame current{};
    int32_t actionNumber = 0;
    // The outermost frames whose names may carry an action number, each name once in a row (a
    // recursion's frames share one), in a ring that keeps the last kNamesRead of them: only those are
    // read after the walk, outermost first. Reading every frame's whole name during the walk made
    // each raise deep in a recursion cost the stack's depth times the name's length.
    static constexpr int32_t kNamesRead = 16;
    const char* objectCodeNames[kNamesRead] = {};
    int32_t namesSeen = 0;
    // The frames the call-stack lines name, innermost first; their texts stay valid until the next
    // walk. None are kept when no one reads the lines.
    bool wantLines = true;
    VMErrorFrame frames[kErrorFramesNamed];
    int32_t count = 0;

    void AddObjectCodeName(const char* name) {
        if (namesSeen > 0 && objectCodeNames[(namesSeen - 1) % kNamesRead] == name) return;
        objectCodeNames[namesSeen++ % kNamesRead] = name;
        // The ring's index stays small however deep the walk goes.
        if (namesSeen == 2 * kNamesRead) namesSeen = kNamesRead;
    }
};

const char* FrameName(const VMErrorFrame& f) {
    if (f.fileName && f.fileName[0]) return f.fileName;
    return f.codeName ? f.codeName : "<unknown>";
}

// Object event code is named "vsl_Object..." with the action number as its trailing digits: false
// when the name has none.
bool TakeActionNumber(const char* name, int32_t* actionNumber) {
    size_t end = strlen(name);
    size_t start = end;
    while (start > 10 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    if (start == end) return false;
    *actionNumber = (int32_t)strtol(name + start, nullptr, 10);
    return true;
}

// The outermost object event code's number gives the action. Names without the number are passed
// over, a few at most: such names are not compiled code's, and each costs a read of the whole name.
void TakeOutermostActionNumber(const CallStackWalk& walk, int32_t* actionNumber) {
    const int32_t kept = walk.namesSeen < CallStackWalk::kNamesRead ? walk.namesSeen : CallStackWalk::kNamesRead;
    for (int32_t i = 1; i <= kept; ++i)
        if (TakeActionNumber(walk.objectCodeNames[(walk.namesSeen - i) % CallStackWalk::kNamesRead], actionNumber))
            return;
}

// One call-stack line: "%s (line %d)" for a context's own code, "%s (line %d) - %s" for a frame with
// debug information, the code name alone for one without. Measured when out is null, else written
// there; returns its length.
size_t WriteStackLine(const VMErrorFrame& f, char* out) {
    const char* pieces[4] = {};
    int32_t count = 0;
    char number[32] = {};  // " (line -2147483648)" whole
    if (f.isContext || f.hasDebugInfo) {
        snprintf(number, sizeof number, " (line %d)", f.isContext && !f.hasDebugInfo ? -1 : f.line);
        pieces[count++] = FrameName(f);
        pieces[count++] = number;
        if (!f.isContext) {
            pieces[count++] = " - ";
            pieces[count++] = f.sourceLine ? f.sourceLine : "";
        }
    } else {
        pieces[count++] = f.codeName ? f.codeName : "<unknown>";
    }
    size_t length = 0;
    for (int32_t i = 0; i < count; ++i) {
        const size_t n = strlen(pieces[i]);
        if (out) memcpy(out + length, pieces[i], n);
        length += n;
    }
    return length;
}

// The lines of the first count frames in one block of their exact size, each followed by the
// separator (the last by a NUL). Where memory runs out for them all, the newest half is tried, and
// so on: a shorter call stack, never a wrong one. Null when not even one line fits.
char* WriteStackLines(const CallStackWalk& walk, int32_t* count, char separator) {
    size_t lengths[kErrorFramesNamed];
    for (int32_t i = 0; i < walk.count; ++i) lengths[i] = WriteStackLine(walk.frames[i], nullptr);
    for (int32_t n = walk.count; n > 0; n /= 2) {
        size_t total = 0;
        for (int32_t i = 0; i < n; ++i) total += lengths[i] + 1;
        char* text = (char*)MM_Alloc(total);
        if (!text) continue;
        char* end = text;
        for (int32_t i = 0; i < n; ++i) {
            end += WriteStackLine(walk.frames[i], end);
            *end++ = i + 1 < n ? separator : 0;
        }
        *count = n;
        return text;
    }
    *count = 0;
    return nullptr;
}

void VisitErrorFrame(void* user, const VMErrorFrame& f) {
    CallStackWalk& walk = *(CallStackWalk*)user;
    if (!walk.haveCurrent) {
        walk.haveCurrent = true;
        walk.current = f;
    }
    const char* name = FrameName(f);
    if (strncmp(name, "vsl_Object", 10) == 0) walk.AddObjectCodeName(name);
    if (walk.wantLines && walk.count < kErrorFramesNamed) walk.frames[walk.count++] = f;
}

// Walks the running code into the walk; false when no code runs.
bool WalkCallStack(CallStackWalk& walk) {
    VMErrorFrameWalker walker = s_frameWalker ? s_frameWalker : VM_WalkErrorFrames;
    return walker(VisitErrorFrame, &walk) && walk.haveCurrent;
}

// The main text: where in the game the error happened, then the message. An error raised while no
// game code runs (loading, a room switch, an event pass itself) is the run-time's own: it names no
// event or object, which would only be whatever the last event left behind.
void FormatMainText(TextBuilder& out, const char* message, int32_t actionNumber, bool codeRunning) {
    const size_t start = out.Length();
    const ErrorContext& c = g_ErrorContext;
    int32_t place = c.eventType;
    if (!codeRunning && place != ERROR_EVENT_SHADER) place = kEngineError;
    switch (place) {
    case kEngineError:
        out.Printf("%sERROR in the run-time (no game code running):\n\n\n%s", "", message);
        break;
    case ERROR_EVENT_TIMELINE: {
        // A time line read without a name has none to print.
        const char* name = TimeLine_GetName(c.objectIndex);
        out.Printf("%sERROR in\naction number %d\nat time step%d\nof time line %s:\n\n\n%s", "",
                 actionNumber, c.eventSubtype, name ? name : "", message);
        break;
    }
    case ERROR_EVENT_SHADER:
        out.Printf("%s%s\n\n\n%s\n",
                 c.shaderFragment ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                                  : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ",
                 c.shaderName ? c.shaderName : "", message);
        break;
    case ERROR_EVENT_GAME_END:
        out.Printf("%sERROR in the run-time (a dispose function called at game end):\n\n\n%s", "",
                 message);
        break;
    case ERROR_EVENT_TIME_SOURCE:
        out.Printf("%sERROR in a time source callback:\n\n\n%s", "", message);
        break;
    case ERROR_EVENT_EXTENSION:
        out.Printf("%sERROR in an extension %s function:\n\n\n%s", "",
                 c.eventSubtype ? "finalization" : "initialization", message);
        break;
    case ERROR_EVENT_ROOM_CREATION:
        out.Printf("%sFATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", "",
                 Room_GetName(c.roomIndex), message);
        break;
    default:
        out.Printf("%sERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", "",
                 actionNumber, Event_Name(c.eventType, c.eventSubtype), Object_GetName(c.objectIndex), message);
        break;
    }
    // Where memory ran out for the whole text, the message alone is what can still be said.
    if (out.Length() == start) out.Append(message);
    // Bounded as the message box's text is.
    if (out.Length() - start > kMainTextMax)
        out.Truncate(start + WholeCharacters(out.Text() + start, kMainTextMax));
}

[[noreturn]] void ExitProcess(int status) {
    fflush(stdout);
    exit(Error_ProcessStatus(status));
}
}  // namespace

// ---- Silent mode and flags ----
void Error_SetSilent(bool silent) { s_silent = silent; }
bool Error_IsSilent() { return s_silent; }
bool Error_GetFlag() { return s_errorFlag; }
void Error_ClearFlag() { s_errorFlag = false; }
void Error_RestoreFlag(bool set) { s_errorFlag = set; }
bool Error_Occurred() { return s_occurred; }
void Error_SetOccurred(bool occurred) { s_occurred = occurred; }
SharedString* Error_LastText() { return s_lastText; }
void Error_SetLastText(SharedString* text) {
    if (text) SharedString_AddRef(text);
    SharedString* previous = s_lastText;
    s_lastText = text;
    if (previous) SharedString_Release(previous);
}
bool Error_ShownLatch() { return s_shownLatch; }
void Error_ClearShownLatch() { s_shownLatch = false; }
void Error_SetVariableTablesReady(bool ready) { s_tablesReady = ready; }
bool Error_VariableTablesReady() { return s_tablesReady; }
VMErrorFrameWalker Error_SetFrameWalker(VMErrorFrameWalker walker) {
    VMErrorFrameWalker previous = s_frameWalker;
    s_frameWalker = walker;
    return previous;
}

void Error_EnterGameEnd() {
    g_ErrorContext = ErrorContext{};
    g_ErrorContext.eventType = ERROR_EVENT_GAME_END;
}

void Error_LeaveGameEnd() { g_ErrorContext = ErrorContext{}; }

void ErrorForm_Create() {}
void Error_PlatformInit() {}
void Error_Free() {}

// ---- Reporting ----
namespace {
// Formats the message into its bounded buffer and raises it.
void ThrowFormatted(const char* format, va_list args) {
    char message[kMessageSize];
    const int wanted = vsnprintf(message, sizeof message, format, args);
    if (wanted >= (int)sizeof message) message[WholeCharacters(message, sizeof message - 1)] = 0;
    Error_Throw(message, true, false);
}
}  // namespace

void Error_Report(const char* format, ...) {
    // Memory running out while an error's texts are built: the text goes without what did not fit.
    if (s_buildingTexts > 0) return;
    if (s_silent) {
        s_errorFlag = true;
        return;
    }
    // A built-in that goes on after script it ran threw (and so reports what it got instead of a
    // value) stops here: the script's throw is the one its handler receives.
    VM_StopIfUnwinding();
    va_list args;
    va_start(args, format);
    ThrowFormatted(format, args);
    va_end(args);
}

void Error_ReportText(const char* text) { Error_Report("%s", text ? text : ""); }

void VM_FatalError(VMExec* context, const char* format, ...) {
    s_errorFlag = true;
    if (s_silent) {
        VM_EndCode(context);
        return;
    }
    va_list args;
    va_start(args, format);
    ThrowFormatted(format, args);
    va_end(args);
    ExitProcess(-1);
}

ErrorTexts::~ErrorTexts() {
    MM_Free(fullText);
    MM_Free(script);
    MM_Free(stackText);
    MM_Free(stackLines);
}

namespace {
void BuildTexts(const char* message, ErrorTexts* texts, bool wantLines) {
    if (message == nullptr) message = "";
    DepthScope building(s_buildingTexts);
    CallStackWalk walk;
    walk.wantLines = wantLines;
    walk.actionNumber = g_ErrorContext.actionIndex + 1;
    bool running = WalkCallStack(walk);
    TakeOutermostActionNumber(walk, &walk.actionNumber);

    TextBuilder full(1024);
    FormatMainText(full, message, walk.actionNumber, running);
    full.Append("\n");
    if (running) {
        const VMErrorFrame& c = walk.current;
        if (c.hasDebugInfo)
            full.Printf(" at %s (line %d) - %s\n", FrameName(c), c.line, c.sourceLine ? c.sourceLine : "");
        else
            full.Printf("at %s\n", c.codeName ? c.codeName : "<unknown>");
    }
    texts->fullText = full.Release();
    texts->codeRunning = running;
    texts->script = DuplicateText(running ? FrameName(walk.current) : "unknown");
    texts->line = running && walk.current.hasDebugInfo ? walk.current.line : 0;
    if (walk.count == 0) return;
    // The lines stay in their one block; the array points into it.
    int32_t count = 0;
    char* text = WriteStackLines(walk, &count, 0);
    if (!text) return;
    char** lines = (char**)MM_Alloc(sizeof(char*) * (size_t)count);
    if (!lines) {
        MM_Free(text);
        return;
    }
    texts->stackText = text;
    for (int32_t i = 0; i < count; ++i) {
        lines[i] = text;
        text += strlen(text) + 1;
    }
    texts->stackLines = lines;
    texts->stackCount = count;
}
}  // namespace

void Error_BuildTexts(const char* message, ErrorTexts* texts) { BuildTexts(message, texts, true); }

char* Error_CallStackText() {
    DepthScope building(s_buildingTexts);
    CallStackWalk walk;
    if (!WalkCallStack(walk) || walk.count == 0) return DuplicateText("");
    int32_t count = 0;
    return WriteStackLines(walk, &count, '\n');
}

void Error_Throw(const char* message, bool mayAbort, bool showOnly) {
    if (message == nullptr) message = "";
    const bool show = showOnly || !s_tablesReady;
    ErrorTexts texts;
    // The shown text names the current code only; the call-stack lines are the exception's.
    BuildTexts(message, &texts, !show);
    if (show) {
        Error_Show(texts.fullText, mayAbort);
        return;
    }
    DepthScope building(s_buildingStructs);
    if (s_buildingStructs > 2) {
        // Memory ran out building the struct of the error that said memory ran out building another's:
        // the exception is thrown without a struct (as an undefined value) rather than not at all.
        RValue nothing{};
        nothing.kind = KIND_UNDEFINED;
        throw PZVSLException(nothing);
    }
    throw PZVSLException(nullptr, nullptr, message, texts.fullText, texts.script, texts.line, texts.stackLines,
                         texts.stackCount);
}

void Error_Show(const char* text, bool mayAbort) {
    if (s_shownLatch) return;
    if (text == nullptr) text = "";
    bool abort = g_ErrorOptions.abortOnErrors || mayAbort;
    if (!g_ErrorOptions.noDialog && g_ErrorOptions.showErrors) {
        if (abort)
            ErrorForm_Show(text, false);
        else
            abort = !ErrorForm_Show(text, true);
    }
    IO_Clear();
    SharedString* previous = s_lastText;
    {
        // Null where memory ran out: error_last reads as empty.
        DepthScope building(s_buildingTexts);
        s_lastText = SharedString_New(text);
    }
    if (previous) SharedString_Release(previous);
    if (!s_silent) ReleaseChannel.Printf("ERROR!!! :: %s\n", text);
    s_occurred = true;
    if (abort) {
        s_shownLatch = true;
        g_PendingRoom = -400;
        Platform_OnFatalError();
    }
}

// ---- The error form ----
char* ErrorForm_Layout(const char* text) {
    if (text == nullptr) text = "";
    DepthScope building(s_buildingTexts);
    // Grown as needed: tabs widen the text, so no size fixed from the input length is safe.
    TextBuilder out(strlen(text) * 2 + 256);
    out.Append("\r\n");
    out.Repeat('_', kFormRuleLength);
    out.Append("\r\n");
    for (const char* p = text; *p; ++p) {
        char c = *p;
        if (c == '\r' || c == '\n') {
            // A break ends the line; two break characters in a row (CR/LF, LF/LF, any pair) are one
            // break, so a run of three keeps the blank line an error text puts before its message.
            if (p[1] == '\r' || p[1] == '\n') ++p;
            out.Append("\r\n");
            continue;
        }
        if (c == '\t')
            out.Repeat(' ', kFormTabSpaces);
        else
            out.Append(&c, 1);
    }
    return out.Release();
}

bool ErrorForm_Show(const char* text, bool mayContinue) {
    char* laid = ErrorForm_Layout(text);
    // Where memory ran out for the laid-out text, the text goes as it is.
    const char* shown = laid ? laid : text ? text : "";
    bool proceed = false;
    if (Debug_IsConnected()) {
        Debug_ShowErrorBox(shown);
        proceed = true;
    } else {
        ShowMessage(shown);
    }
    MM_Free(laid);
    return proceed;
}

// ---- The script exception ----
PZVSLException::PZVSLException(CInstance* self, CInstance* other, const char* message, const char* longMessage,
                               const char* script, int32_t line, char* const* stackLines, int32_t stackCount) {
    value = RValue{};
    value.kind = KIND_UNDEFINED;
    ExceptionFields fields{message ? message : "", longMessage ? longMessage : "", script ? script : "unknown",
                           line, const_cast<char**>(stackLines), stackCount};
    Exception_BuildStruct(&value, fields);
}

PZVSLException::PZVSLException(const RValue& v) {
    value = RValue{};
    value.kind = KIND_UNDEFINED;
    RValue_Copy(&value, &v);
}

PZVSLException::PZVSLException(const PZVSLException& other) : PZVSLException(other.value) {}

PZVSLException& PZVSLException::operator=(const PZVSLException& other) {
    if (this != &other) RValue_Copy(&value, &other.value);
    return *this;
}

PZVSLException::~PZVSLException() { RValue_Free(&value); }

// ---- The exception struct ----
namespace {
constexpr uint32_t kMemberAttributes = RVALUE_ATTR_ENUMERABLE | RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE;

// Each exception gets its own prototype: variable ids are renumbered for every game, so a prototype
// kept from one game to the next would hold its "toString" under a stale id.
CScriptObject* NewExceptionPrototype() {
    CScriptObject* p = CScriptObject::NewPooled((uint32_t)Variable_InstanceCount(), KIND_UNSET, OBJECT_KIND_STRUCT, false);
    p->flags |= OBJFLAG_EXTENSIBLE;
    p->className = "[[PZVSLException]]";
    p->getOwnProperty = JS_GetOwnPropertyDefault;
    p->deleteProperty = JS_DeletePropertyDefault;
    p->defineOwnProperty = JS_DefineOwnPropertyDefault;
    GC_PushRoot(p);
    p->AddMemberObject("toString", JS_CreateBuiltinFunction(Struct_ToString, 0, false),
                       RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE);
    GC_PopRoots(1);
    return p;
}

// A member by name, without making it.
RValue* FindNamed(CScriptObject* o, const char* name) {
    int32_t id = Variable_GetID(name);
    if (id < 0) return nullptr;
    if (o->slots && (uint32_t)id < o->slotCount) return &o->slots[id];
    return o->FindMember(id);
}

const char* MemberText(CScriptObject* o, const char* name) {
    RValue* v = FindNamed(o, name);
    return v && v->Kind() == KIND_STRING ? RValue_GetText(v) : nullptr;
}
}  // namespace

void Exception_BuildStruct(RValue* out, const ExceptionFields& fields) {
    // Memory running out on the way raises its own error out of here: the struct's root and the
    // array and text made so far are let go on that way too.
    struct Release {
        int32_t rootDepth = GC_RootDepth();
        RValue lines = {{0}, 0, KIND_UNDEFINED};
        RValue text = {{0}, 0, KIND_UNDEFINED};
        ~Release() {
            RValue_Free(&text);
            RValue_Free(&lines);
            GC_RestoreRootDepth(rootDepth);
        }
    } made;
    CScriptObject* e = JS_CreateObject();
    GC_PushRoot(e);
    e->className = "PZVSLException";
    CScriptObject* prototype = NewExceptionPrototype();
    e->prototype = prototype;
    GC_WriteBarrier(e, prototype);
    e->AddMemberString("message", fields.message ? fields.message : "", kMemberAttributes);
    e->AddMemberString("longMessage", fields.longMessage ? fields.longMessage : "", kMemberAttributes);
    e->AddMemberString("script", fields.script ? fields.script : "unknown", kMemberAttributes);
    e->AddMemberReal("line", (double)fields.line, kMemberAttributes);
    RValue_NewArray(&made.lines);
    for (int32_t i = 0; i < fields.stackCount; ++i) {
        RValue_InitString(&made.text, fields.stackLines[i] ? fields.stackLines[i] : "");
        RValue_AssignIndexed(&made.lines, &made.text, e, i);
        RValue_Free(&made.text);
        made.text = RValue{{0}, 0, KIND_UNDEFINED};
    }
    e->AddMemberValue("stacktrace", &made.lines, kMemberAttributes);
    RValue_SetObject(out, e);
}

bool Exception_ReadStruct(const RValue* value, ExceptionFields* fields) {
    if (!value || value->Kind() != KIND_OBJECT || !value->pObj) return false;
    CScriptObject* e = value->pObj;
    if (!e->className || strcmp(e->className, "PZVSLException") != 0) return false;
    *fields = ExceptionFields{};
    fields->message = MemberText(e, "message");
    fields->longMessage = MemberText(e, "longMessage");
    fields->script = MemberText(e, "script");
    RValue* line = FindNamed(e, "line");
    fields->line = line ? RValue_ToInt32(line) : 0;
    RValue* trace = FindNamed(e, "stacktrace");
    if (trace && trace->Kind() == KIND_ARRAY && trace->pArray && trace->pArray->length > 0) {
        CScriptArray* a = trace->pArray;
        fields->stackLines = (char**)MM_Alloc(sizeof(char*) * (size_t)a->length);
        // Where memory ran out the exception reads as one without its stack.
        for (int32_t i = 0; fields->stackLines && i < a->length; ++i) {
            const RValue* item = a->GetElement(i);
            fields->stackLines[fields->stackCount++] =
                const_cast<char*>(item->Kind() == KIND_STRING ? RValue_GetText(item) : nullptr);
        }
    }
    return true;
}

// ---- An exception no script caught ----
namespace {

void ShowUncaught(const RValue& exception, int depth = 0) {
    TextBuilder text(kUncaughtCapacity);
    ExceptionFields fields{};
    bool isStruct;
    {
        DepthScope building(s_buildingTexts);
        isStruct = Exception_ReadStruct(&exception, &fields);
    }
    if (isStruct) {
        DepthScope building(s_buildingTexts);
        text.Repeat('#', kUncaughtRuleLength);
        text.Append("\n");
        text.Append(fields.longMessage ? fields.longMessage : "");
        text.Repeat('#', kUncaughtRuleLength);
        text.Append("\n");
        for (int32_t i = 0; i < fields.stackCount; ++i) {
            text.Append(fields.stackLines[i] ? fields.stackLines[i] : "");
            text.Append("\n");
        }
        MM_Free(fields.stackLines);
    } else {
        RValue printed{};
        printed.kind = KIND_UNSET;
        try {
            JS_ToString(&printed, &exception);
        } catch (const PZVSLException& inner) {
            // The value's own toString failed: what it raised is shown in its place.
            RValue_Free(&printed);
            if (depth < 4) return ShowUncaught(inner.value, depth + 1);
            printed.kind = KIND_UNSET;
        }
        const char* t = RValue_GetText(&printed);
        text.Append(t ? t : "");
        text.Append("\n");
        RValue_Free(&printed);
    }
    // Where memory ran out for all of it the text is empty.
    const char* shown = text.Text() ? text.Text() : "";
    Error_Show(shown, true);
    // Whoever reads only standard error (a script running the game) learns why it ended too.
    // The text's line breaks are the error form's (CR LF): a terminal gets plain ones.
    fputs("vantle: the game ended on an uncaught error:\n", stderr);
    for (const char* c = shown; *c; ++c)
        if (*c != '\r') fputc(*c, stderr);
    fflush(stderr);
}

}  // namespace

void Exception_HandleUncaught(const RValue& exception) {
    int status = 1;
    RValue* handler = JS_GetUnhandledExceptionHandler();
    if (handler && JS_IsCallable(handler)) {
        CInstance* global = VM_GetGlobalObject();
        RValue result{};
        RValue_SetReal(&result, 1.0);
        RValue argument{};
        argument.kind = KIND_UNDEFINED;
        RValue_Copy(&argument, &exception);
        RValue* args[1] = {&argument};
        try {
            Method_Invoke(global, global, &result, 1, handler, args);
            Error_SetSilent(true);
            status = RValue_ToInt32(&result);
        } catch (const PZVSLException& thrown) {
            // The handler failed in its turn: its error is shown as it is, never handed back to the
            // handler, and the game ends with 1.
            RValue_Free(&argument);
            RValue_Free(&result);
            ShowUncaught(thrown.value);
            ExitProcess(1);
        }
        RValue_Free(&argument);
        RValue_Free(&result);
    } else {
        ShowUncaught(exception);
    }
    ExitProcess(status);
}
