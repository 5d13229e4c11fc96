// Run-time errors of a game: the reporting entry points, the silent mode, the error texts with the
// VSL call stack, the script exception PZVSLException and the uncaught-exception path.
#pragma once
#include <cstdint>

#include "Platform/RValue.h"

class CInstance;

// ---- The script exception ----
// Holds one counted value: a struct of class "PZVSLException" for run-time errors, or whatever value
// a script threw when it reaches native code uncaught.
class PZVSLException {
public:
    // Builds the exception struct (members "message", "longMessage", "script", "line", "stacktrace").
    // The texts are copied into it; the caller keeps its own (an ErrorTexts record frees them, also
    // when memory running out while the struct is built raises that error instead).
    PZVSLException(CInstance* self, CInstance* other, const char* message, const char* longMessage,
                   const char* script, int32_t line, char* const* stackLines, int32_t stackCount);
    // Wraps a value with a new reference.
    explicit PZVSLException(const RValue& value);
    PZVSLException(const PZVSLException& other);
    PZVSLException& operator=(const PZVSLException& other);
    ~PZVSLException();

    RValue value;
};

// ---- Reporting ----
// printf-style; the message is cut at 1,024 bytes. Throws PZVSLException, or in silent mode only sets the
// error flag and returns, or before the variable tables exist shows the error and returns.
void Error_Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The message as it is, without formatting.
void Error_ReportText(const char* text);

struct VMExec;
// For malformed bytecode. Sets the error flag. In silent mode ends the context's code and returns.
// Otherwise throws like Error_Report; if nothing could be thrown (no game loaded) the process exits with -1.
void VM_FatalError(VMExec* context, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The call stack an error names: its newest frames, up to this many. An error raised (and maybe
// caught) at every level of a deep recursion would otherwise format the text of every frame below it
// each time.
constexpr int32_t kErrorFramesNamed = 100;
// The frames an error's walk of the call stack visits at most: past the named ones, they are read
// only for the action number of the object event below them. Past this many, the walk visits only the
// outermost code of each remaining context (where it began, as an event's code does, at the call it
// made), so a deeper error still reports its event's action number.
constexpr int32_t kErrorFramesWalked = 1000;

// The texts of one run-time error. All are memory-manager blocks owned by this record. Where memory
// runs out while they are built, a text is shorter or missing (null), never wrong: the call stack
// keeps the lines that fit, fullText at least the message, script falls back to "unknown".
struct ErrorTexts {
    char* fullText = nullptr;  // where the error happened, the message, and the current code position
    char* script = nullptr;    // source file name of the current code, else its name, else "unknown"
    int32_t line = 0;          // current line, 0 without debug information
    // The VSL call stack, innermost first (at most kErrorFramesNamed lines): the lines lie one after
    // another in the single block stackText, each ended by its NUL; stackLines points at each.
    char** stackLines = nullptr;
    int32_t stackCount = 0;
    char* stackText = nullptr;
    bool codeRunning = false;

    ErrorTexts() = default;
    ErrorTexts(const ErrorTexts&) = delete;
    ErrorTexts& operator=(const ErrorTexts&) = delete;
    ~ErrorTexts();
};
void Error_BuildTexts(const char* message, ErrorTexts* texts);
// The call-stack lines alone, joined by "\n", in a new memory-manager block (free with MM_Free; null
// where memory ran out): the "callstack" text of an error struct a script creates.
char* Error_CallStackText();

// Builds the error texts and throws, or shows them when showOnly is set or no game is loaded.
void Error_Throw(const char* message, bool mayAbort, bool showOnly);
// Shows an error: the error form when enabled, the console line "ERROR!!! :: %s\n", the last-error
// text, and the abort of the game when mayAbort or the abort-on-errors option says so.
void Error_Show(const char* text, bool mayAbort);
// Never returns: gives an exception that no script caught to the game's unhandled-exception handler,
// or shows it, and exits the process with the resulting status.
[[noreturn]] void Exception_HandleUncaught(const RValue& value);

// The error form: lays the text out for the message box (a rule of underscores, tabs as seven spaces,
// runs of line breaks as one "\r\n") and shows it; true when the game may continue.
bool ErrorForm_Show(const char* text, bool mayContinue);
// The laid-out text in a new memory-manager block (free with MM_Free).
char* ErrorForm_Layout(const char* text);

// Start-up and end-of-game hooks; nothing to do on this platform.
void ErrorForm_Create();
void Error_PlatformInit();
void Error_Free();

// ---- Silent mode and flags ----
// While silent, errors set the error flag instead of raising.
void Error_SetSilent(bool silent);
bool Error_IsSilent();
// RAII holder of silent mode for an attempt that may fail; restores the previous mode.
class ErrorSilentScope {
public:
    ErrorSilentScope() : m_previous(Error_IsSilent()) { Error_SetSilent(true); }
    ~ErrorSilentScope() { Error_SetSilent(m_previous); }
    ErrorSilentScope(const ErrorSilentScope&) = delete;
    ErrorSilentScope& operator=(const ErrorSilentScope&) = delete;

private:
    bool m_previous;
};

// Set by every error raised in silent mode and by every fatal interpreter error.
bool Error_GetFlag();
void Error_ClearFlag();
// Puts back a flag read before work that clears it on its own.
void Error_RestoreFlag(bool set);
// "error_occurred" and "error_last": set when an error is shown.
bool Error_Occurred();
void Error_SetOccurred(bool occurred);
// The last shown error text (may be null); the caller adds its own reference (RValue_SetSharedString).
SharedString* Error_LastText();
// Replaces the last error text (error_last): takes a reference to text (null clears it).
void Error_SetLastText(SharedString* text);
// Set when an error aborted the game; cleared when the next game starts.
bool Error_ShownLatch();
void Error_ClearShownLatch();

// Whether errors are thrown (the variable tables of a loaded game exist) or shown on the console.
// The variable tables set it when they are built; runner start-up clears it before loading a game.
// It starts set, so that code run without a package (tools, tests) raises script exceptions.
void Error_SetVariableTablesReady(bool ready);
bool Error_VariableTablesReady();

// ---- Options read by the error path (set by the command line and the options file) ----
struct ErrorOptions {
    bool abortOnErrors = false;  // every shown error aborts the game
    bool showErrors = true;      // show the error form ("-noerrors" clears it)
    bool noDialog = false;       // never show a dialog ("-headless")
};
extern ErrorOptions g_ErrorOptions;

// ---- Where the error happened (kept by event dispatch, the rooms and the shader code) ----
constexpr int32_t ERROR_EVENT_TIMELINE = 100000;
constexpr int32_t ERROR_EVENT_SHADER = -1;
constexpr int32_t ERROR_EVENT_ROOM_CREATION = -2;
constexpr int32_t ERROR_EVENT_GAME_END = -3;
// Time-source callbacks run in the run-time's own pass of the step, in no event of any object.
constexpr int32_t ERROR_EVENT_TIME_SOURCE = -4;
// Extension initialisation (subtype 0) and finalisation (subtype 1) functions run before the first
// room and after the last, in no event of any object.
constexpr int32_t ERROR_EVENT_EXTENSION = -5;
struct ErrorContext {
    int32_t eventType = 0;
    int32_t eventSubtype = 0;
    int32_t objectIndex = -1;  // the object type, or the timeline for timeline moments
    int32_t actionIndex = 0;
    int32_t roomIndex = -1;
    const char* shaderName = nullptr;
    bool shaderFragment = false;  // the fragment stage failed (else the vertex stage)
};
extern ErrorContext g_ErrorContext;

// ---- What the interpreter tells the error path about the running code ----
// One line of the VSL call stack: a context's current code, or a saved frame of a script call.
struct VMErrorFrame {
    const char* codeName;    // the code entry's name
    const char* fileName;    // its source file name; null when unknown
    const char* sourceLine;  // the text of the line; null when unknown
    int32_t line;            // -1 without debug information
    bool hasDebugInfo;
    bool isContext;          // a context's own current code (not a saved frame)
};
using VMErrorFrameVisitor = void (*)(void* user, const VMErrorFrame& frame);
// Implemented by the interpreter: visits the running code innermost first (for each context from the
// current one outward: its own code, then its frames newest first), at most kErrorFramesWalked
// frames, then the outermost code of each context not walked to its end (its oldest frame, or its own
// code when it made no call); returns false when no code runs.
bool VM_WalkErrorFrames(VMErrorFrameVisitor visit, void* user);
// Replaces the walk the error texts use (null: VM_WalkErrorFrames); returns the previous one.
using VMErrorFrameWalker = bool (*)(VMErrorFrameVisitor visit, void* user);
VMErrorFrameWalker Error_SetFrameWalker(VMErrorFrameWalker walker);

// The exception struct: builds the value of a run-time error, and reads it back (false when the value
// is not a "PZVSLException" struct). The read texts stay owned by the value; stackLines is a new
// memory-manager array of pointers into it (free the array only).
struct ExceptionFields {
    const char* message;
    const char* longMessage;
    const char* script;
    int32_t line;
    char** stackLines;
    int32_t stackCount;
};
void Exception_BuildStruct(RValue* out, const ExceptionFields& fields);
bool Exception_ReadStruct(const RValue* value, ExceptionFields* fields);

// The status the process ends with for a game's exit code: the code itself from 0 to 255; any other
// code (negative, or one a shell would see wrapped, 256 as 0) is 255, so a failure never reads as 0.
inline int Error_ProcessStatus(long long code) { return code >= 0 && code <= 255 ? int(code) : 255; }
