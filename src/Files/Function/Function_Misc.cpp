// The misc built-in unit: the registrar with its fixed order, the event built-ins, external calls
// (none can be defined on this platform), the debug overlay switch and the debug_event command
// channel, and the registrar of the store names of other platforms.
#include "Files/Function/Function_Misc.h"

#include <cstdint>
#include <cstring>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Debug.h"
#include "Files/Code/Code_Debug.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Push.h"
#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Function/Function_Gif.h"
#include "Files/Function/Function_Pending.h"
#include "Files/Function/Pazu_Functions.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DsGrid.h"
#include "Files/Support/Support_DsMap.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Platform/ScriptObject.h"

// ---- Runner and interpreter switches ----
namespace {
bool s_BreakOnError = false;
}
// Refused by the command line's -ext switch or by bit 0x1000 of the package header's flags.
bool Runner_ExternalCallsAllowed() {
    constexpr uint32_t HEADER_NO_EXTERNAL_CALLS = 0x1000;
    // Either refusal is enough by itself. Function_Misc_Init asks this once, while registering, so
    // a refusal means the three external_ names are not entered at all, rather than being entered
    // and failing when called.
    return !g_CommandLine.extensionsOff && !(g_GameHeader.windowFlags & HEADER_NO_EXTERNAL_CALLS);
}
void Runner_SetOutputDebug(bool on) { g_CommandLine.outputDebugString = on; }
// Kept for the debugger link, which is not in this run-time yet.
void Runner_SetBreakOnError(bool on) { s_BreakOnError = on; }
void VM_SetInstructionTrace(bool on) { g_VMTraceScripts = on; }
// One flag serves two debug_event keywords: VMBadRefsIgnore sets it and VMBadRefsCrash clears it.
void VM_SetIgnoreBadRefs(bool on) { g_VMBadRefsIgnore = on; }


// ---- Events ----
namespace {
// User event 0 is therefore subtype 10 of EVENT_OTHER, and user event 5 is subtype 15.
constexpr int32_t EVENT_USER_BASE = 10;  // user event n is the other event n + 10
}

// Climbs from the object recorded in g_CurrentEvent, not from self's own object. If self is a C,
// whose parent is B, whose parent is A, and the running event is recorded under B, the call goes
// on to A; starting from self would give B again.
void F_EventInherited(RValue*, CInstance* self, CInstance* other, int32_t, RValue*) {
    const CObject* running = Object_Get(g_CurrentEvent.object);
    // Must come before the parent index is read: with no object behind the running event there is
    // nothing to climb from.
    if (!running) {
        Error_Report("Attempt to dispatch event on non-instance object");
        return;
    }
    // Type and number are those of the running event, so the parent answers the same event, with
    // self and other unchanged.
    PerformEvent_Object(self, other, running->m_ParentIndex, g_CurrentEvent.type, g_CurrentEvent.number);
}

// Both numbers go on exactly as the script gave them, without the user event offset: EVENT_OTHER
// with subtype 10 reaches the same event as event_user(0).
void F_EventPerform(RValue*, CInstance* self, CInstance* other, int32_t, RValue* args) {
    const int32_t type = PZGI32(args, 0);
    const int32_t subtype = PZGI32(args, 1);
    PerformEvent_Instance(self, other, type, subtype);
}

void F_EventPerformAsync(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t type = PZGI32(args, 0);
    const int32_t map = PZGI32(args, 1);
    // The script passes type then map, but PostAsyncEvent takes map then type, so the swap is
    // needed. Self and other are not handed over: the posted event carries no link to the calling
    // instance.
    PostAsyncEvent(map, type);
}

void F_EventUser(RValue*, CInstance* self, CInstance* other, int32_t, RValue* args) {
    // Summed wide: a user event past the last subtype there can be is one no object has.
    const int64_t subtype = int64_t(PZGI32(args, 0)) + EVENT_USER_BASE;
    // 2147483640 + 10 gives 2147483650, which is above INT32_MAX, so the call ends with no event
    // and no report. Only the upper end needs this test for the narrowing below, since the lowest
    // int32 plus 10 still fits.
    if (subtype > INT32_MAX) return;
    PerformEvent_Instance(self, other, EVENT_OTHER, int32_t(subtype));
}

// The script picks whose event is run, while self stays the caller. Nothing here asks that self be
// of that object, or a descendant of it.
void F_EventPerformObject(RValue*, CInstance* self, CInstance* other, int32_t, RValue* args) {
    const int32_t object = PZGI32(args, 0);
    const int32_t type = PZGI32(args, 1);
    const int32_t subtype = PZGI32(args, 2);
    PerformEvent_Object(self, other, object, type, subtype);
}

// ---- External calls ----
namespace {
// This is also the size of the isString array in F_ExternalDefine, so the limit and the array grow
// together.
constexpr int32_t EXTERNAL_MAX_ARGS = 16;
constexpr int32_t EXTERNAL_MAX_STRING_ARGS_COUNT = 4;  // above this only real arguments
}  // namespace

void F_ExternalDefine(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Set first so that each early return below leaves -1, the same value a failed definition
    // gives.
    RValue_SetReal(result, -1.0);
    // The name is registered with ANY, so the routine checks the count itself; args[0] to args[4]
    // may be read only after this test.
    if (argc < 5) {
        Error_Report("Wrong number of arguments to external_define()");
        return;
    }
    const char* library = PZGS(args, 0);
    const char* function = PZGS(args, 1);
    const int32_t callType = PZGI32(args, 2);
    const int32_t resultType = PZGI32(args, 3);
    // The declared count must agree with what was passed: n = 2 needs argc 7, five fixed arguments
    // and two types. Since argc is at least 5 here, the match also rules out a negative n.
    const int32_t n = PZGI32(args, 4);
    // In 64 bits: a count near 2^31 would overflow the sum.
    if (int64_t(argc) != int64_t(n) + 5) {
        Error_Report("Wrong number of arguments to external_define()");
        return;
    }
    // Has to stand before the loop, which writes isString[0] to isString[n - 1]; n = 16 just fits.
    if (n > EXTERNAL_MAX_ARGS) {
        Error_Report("DLL functions can have at most 16 arguments");
        return;
    }
    // Starts all false, so entries past n, or all of them when n is 0, are already defined when
    // the array is handed on.
    bool isString[EXTERNAL_MAX_ARGS] = {};
    for (int32_t i = 0; i < n; ++i) {
        const int32_t type = PZGI32(args, 5 + i);
        // With n = 5, one type other than 0 rejects the whole definition. With n = 4 or less the
        // types are not restricted here.
        if (n > EXTERNAL_MAX_STRING_ARGS_COUNT && type != 0) {
            Error_Report("DLL functions with more than 4 arguments cannot have string arguments");
            return;
        }
        // Only type 1 marks a string. For four arguments or fewer, another non-zero type is taken
        // as not a string, without a report.
        isString[i] = type == 1;
    }
    // From here the result is whatever External_Define gives, replacing the -1 set at the start;
    // an id of -1 is also what triggers the report.
    const int32_t id = External_Define(library, function, callType, n, isString, resultType);
    RValue_SetReal(result, double(id));
    if (id == -1) Error_Report("Error defining an external function.");
}

void F_ExternalCall(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (argc < 1) return;
    const int32_t id = PZGI32(args, 0);
    // An id kept from a failed external_define is -1, so calling through it quietly gives -1
    // again.
    if (id < 0) return;
    // The id is stripped off: for external_call(id, 3, 4) argc is 3, and the callee gets a count
    // of 2 with a pointer to the 3. The result still holds -1 at this point, which stands if the
    // call writes nothing.
    External_Call(self, other, id, argc - 1, args + 1, result);
}

// Takes a string, not the id that external_define returned.
void F_ExternalFree(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc >= 1) External_Free(PZGS(args, 0));
}

// ---- Debug overlay and the debug_event command channel ----
namespace {
constexpr int32_t MISC_DEBUG_MESSAGE_CATEGORY = 1;

// The callback F_DebugEvent gives to MemoryManager::DumpStats. The user pointer must have been a
// CScriptObject pointer before it became void, because the cast back does no checking.
void AddInt64Member(void* user, const char* name, int64_t value) {
    static_cast<CScriptObject*>(user)->AddMemberInt64(name, value, 7);
}

using UsageQuery = int32_t (*)(int32_t* highest, int32_t* count);
using CountQuery = int32_t (*)();

// The members of the resource report in their order: a table-based kind gives three members, a
// plain count one. printLine is the console line of its count (null: not printed).
struct ResourceRow {
    const char* prefix;
    // A row sets either usage or count. ReportResourceCounts tests usage first and calls count
    // when usage is null, so a row with neither would call through a null pointer.
    UsageQuery usage;
    CountQuery count;
    // Used as a printf format with a single int, so it needs exactly one %d. A new row must supply
    // one, because the printing loop passes it on as it stands.
    const char* printLine;
};
// Row order fixes both the order of the members and that of the console lines. Eleven rows have a
// usage query and eight a plain count, which makes 11 * 3 + 8 = 41 members before instanceCount.
const ResourceRow kResourceRows[] = {
    {"list", DsList_GetUsage, nullptr, "DS Lists: %d\n"},
    {"map", DsMap_GetUsage, nullptr, "DS Maps: %d\n"},
    {"queue", DsQueue_GetUsage, nullptr, "DS Queues: %d\n"},
    {"grid", DsGrid_GetUsage, nullptr, "DS Grids: %d\n"},
    {"priority", DsPriority_GetUsage, nullptr, "DS Priority: %d\n"},
    {"stack", DsStack_GetUsage, nullptr, "DS Stacks: %d\n"},
    {"mpGrid", MotionGrid_GetUsage, nullptr, "MP Grids: %d\n"},
    {"buffer", Buffer_GetUsage, nullptr, "Buffers: %d\n"},
    {"surface", nullptr, Surface_GetCount, "Surfaces: %d\n"},
    {"audioEmitter", Audio_GetEmitterCounts, nullptr, "Audio Emitters: %d\n"},
    {"partSystem", ParticleSystem_GetUsage, nullptr, "Particle Systems: %d\n"},
    {"partEmitter", nullptr, ParticleEmitter_GetCount, "Particle Emitters: %d\n"},
    {"partType", ParticleType_GetUsage, nullptr, "Particle Types: %d\n"},
    {"timeSource", nullptr, TimeSource_GetCount, "Time Sources: %d\n"},
    {"sprite", nullptr, Sprite_GetCount, "Sprites: %d\n"},
    {"path", nullptr, Path_Count, "Paths: %d\n"},
    {"font", nullptr, Font_GetCount, "Fonts: %d\n"},
    {"room", nullptr, Room_GetCount, "Rooms: %d\n"},
    {"timeline", nullptr, TimeLine_CountExisting, "Timelines: %d\n"},
};

// Joins prefix and suffix into the member name, such as "list" and "MaxIndex" into "listMaxIndex".
// The longest name from the present table, "audioEmitterArrayAllocatedSize", has 30 characters;
// snprintf would cut a name that passed 63.
void AddCountMember(CScriptObject* report, const char* prefix, const char* suffix, int32_t value) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%s", prefix, suffix);
    report->AddMemberReal(name, double(value), 7);
}

// Works in two passes: the first queries each row and adds its members, the second prints the
// saved counts, so the console shows the same numbers as the struct. quiet silences only the
// console; the members are added either way.
void ReportResourceCounts(CScriptObject* report, bool quiet) {
    constexpr int32_t kRows = int32_t(sizeof kResourceRows / sizeof kResourceRows[0]);
    int32_t counts[kRows];
    for (int32_t i = 0; i < kRows; ++i) {
        const ResourceRow& row = kResourceRows[i];
        if (row.usage) {
            // These starting values are what the report shows for a query that leaves them unset.
            // The query must run before the MaxIndex and ArrayAllocatedSize members are added,
            // since it fills both through the pointers.
            int32_t highest = -1, allocated = 0;
            counts[i] = row.usage(&highest, &allocated);
            AddCountMember(report, row.prefix, "Count", counts[i]);
            AddCountMember(report, row.prefix, "MaxIndex", highest);
            AddCountMember(report, row.prefix, "ArrayAllocatedSize", allocated);
        } else {
            counts[i] = row.count();
            AddCountMember(report, row.prefix, "Count", counts[i]);
        }
    }
    if (!quiet) {
        ConsoleChannel.Printf("Resource Counts\n");
        for (int32_t i = 0; i < kRows; ++i) ConsoleChannel.Printf(kResourceRows[i].printLine, counts[i]);
    }
    // A negative count drops both the member and its line, so a script cannot count on
    // instanceCount being there. Zero is a real count and is reported.
    const int32_t instances = Room_CurrentInstanceCount();
    if (instances >= 0) {
        report->AddMemberReal("instanceCount", double(instances), 7);
        if (!quiet) ConsoleChannel.Printf("Instances: %d\n", instances);
    }
}

// Commands are kept apart from keywords so that several keywords can share one: CheckGLError and
// gg_callback both map to Nothing, which accepts the name and does no work.
enum class DebugCommand {
    DumpMemory, Nothing, TraceOn, TraceOff, BadRefsIgnore, BadRefsCrash, GCThreadOn, GCThreadOff,
    OutputDebugOn, OutputDebugOff, BreakOnError, ResourceCounts, UsedMem,
};
// Matched in order on the first N characters of the keyword.
struct DebugKeyword {
    const char* keyword;
    // Not always the keyword's full length: DumpMemory is compared on 6 characters, so "DumpMe" is
    // enough, and MultithreadGCOff on 15 of its 16. It must not exceed the keyword's length, or
    // the terminator would be compared too and longer names would stop matching.
    size_t length;
    DebugCommand command;
};
// No compared prefix here is the start of another, so at most one row can match a given name. A
// new keyword that begins with an existing one would have to go above it, because the first match
// wins.
const DebugKeyword kDebugKeywords[] = {
    {"DumpMemory", 6, DebugCommand::DumpMemory},
    {"CheckGLError", 12, DebugCommand::Nothing},
    {"gg_callback", 11, DebugCommand::Nothing},
    {"VMTraceOn", 9, DebugCommand::TraceOn},
    {"VMTraceOff", 10, DebugCommand::TraceOff},
    {"VMBadRefsIgnore", 15, DebugCommand::BadRefsIgnore},
    {"VMBadRefsCrash", 14, DebugCommand::BadRefsCrash},
    {"MultithreadGCOn", 15, DebugCommand::GCThreadOn},
    {"MultithreadGCOff", 15, DebugCommand::GCThreadOff},
    {"OutputDebugOn", 13, DebugCommand::OutputDebugOn},
    {"OutputDebugOff", 14, DebugCommand::OutputDebugOff},
    {"BreakOnError", 12, DebugCommand::BreakOnError},
    {"ResourceCounts", 14, DebugCommand::ResourceCounts},
    {"GetUsedMem", 10, DebugCommand::UsedMem},
};
}  // namespace

void F_ShowDebugOverlay(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // Only the timing bars' bit of the overlay's word changes.
    if (PZGB(args, 0)) GR_DebugOverlayFlags |= GR_OVERLAY_BARS;
    else GR_DebugOverlayFlags &= ~GR_OVERLAY_BARS;
}

// Logs the name, runs at most one command and always returns a struct. Commands that report fill
// that struct; those that only flip a switch leave it empty, as does a name that matches nothing.
void F_DebugEvent(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const char* name = argc >= 1 ? PZGS(args, 0) : "";
    // The second argument counts only when exactly two are passed; with three, quiet stays false.
    const bool quiet = argc == 2 && PZGB(args, 1);
    // The name is script text: it is written as data, never used as a format.
    EventLog_Printf("%s", name);
    RValue_NewStruct(result);
    // This is the result's own struct, so members added through report are what the script
    // receives.
    CScriptObject* report = result->pObj;

    for (const DebugKeyword& k : kDebugKeywords) {
        // Case matters and trailing text does not: "VMTraceOnNow" turns the trace on, while
        // "vmtraceon" matches no row.
        if (std::strncmp(name, k.keyword, k.length) != 0) continue;
        switch (k.command) {
            // report travels as the untyped user pointer and comes back in AddInt64Member, once
            // for each value the dump hands over.
            case DebugCommand::DumpMemory: MemoryManager::DumpStats(AddInt64Member, report, quiet ? 1 : 0); break;
            case DebugCommand::Nothing: break;
            case DebugCommand::TraceOn: VM_SetInstructionTrace(true); break;
            case DebugCommand::TraceOff: VM_SetInstructionTrace(false); break;
            case DebugCommand::BadRefsIgnore: VM_SetIgnoreBadRefs(true); break;
            case DebugCommand::BadRefsCrash: VM_SetIgnoreBadRefs(false); break;
            // Only the pending field is written; no thread is started or stopped at this point.
            case DebugCommand::GCThreadOn: g_GC.useThreadPending = 1; break;
            case DebugCommand::GCThreadOff: g_GC.useThreadPending = 0; break;
            case DebugCommand::OutputDebugOn: Runner_SetOutputDebug(true); break;
            case DebugCommand::OutputDebugOff: Runner_SetOutputDebug(false); break;
            case DebugCommand::BreakOnError: Runner_SetBreakOnError(true); break;
            case DebugCommand::ResourceCounts: ReportResourceCounts(report, quiet); break;
            // Nothing is measured: the member is present with the fixed value -1.
            case DebugCommand::UsedMem: report->AddMemberReal("usedMem", -1.0, 7); break;
        }
        // The breaks inside the switch leave only the switch; this one ends the search after the
        // first matching keyword.
        break;
    }
    // Reached for matched and unmatched names alike, and after the command has taken effect.
    if (Debug_MessagesEnabled()) Debug_AddMessage(MISC_DEBUG_MESSAGE_CATEGORY, name);
}

// ---- The registrar ----
namespace {
// The fields follow the parameter order of Function_Register, which MiscRegisterAll feeds from
// them.
struct MiscEntry {
    const char* name;
    BuiltinRoutine entry;
    int32_t argc;
};
// For names whose argument count varies. Such a routine must look at argc before it reads an
// argument, as F_ExternalDefine, F_ExternalCall and F_DebugEvent do.
constexpr int32_t ANY = BUILTIN_ANY_ARGS;

void MiscRegisterAll(const MiscEntry* entries, size_t count) {
    for (size_t i = 0; i < count; ++i) Function_Register(entries[i].name, entries[i].entry, entries[i].argc);
}
// Takes the row count from the array's type, so adding a row to a table needs no other change. It
// works only on a real array; a plain pointer must use the two-argument form.
template <size_t N>
void MiscRegisterAll(const MiscEntry (&entries)[N]) {
    MiscRegisterAll(entries, N);
}

const MiscEntry kEvents[] = {
    {"event_inherited", F_EventInherited, 0},
    {"event_perform", F_EventPerform, 2},
    {"event_perform_async", F_EventPerformAsync, 2},
    {"event_user", F_EventUser, 1},
    {"event_perform_object", F_EventPerformObject, 3},
};
// external_define and external_call check their own counts, so they are entered with ANY.
const MiscEntry kExternal[] = {
    {"external_define", F_ExternalDefine, ANY},
    {"external_call", F_ExternalCall, ANY},
    {"external_free", F_ExternalFree, 1},
};
const MiscEntry kDebug[] = {
    {"window_handle", F_WindowHandle, 0},
    {"window_device", F_WindowDevice, 0},
    {"show_debug_message", F_ShowDebugMessage, ANY},
    {"show_debug_message_ext", F_ShowDebugMessageExt, 2},
    {"show_debug_overlay", F_ShowDebugOverlay, 1},
    {"debug_event", F_DebugEvent, ANY},
    {"debug_get_callstack", F_DebugGetCallstack, ANY},
};
const MiscEntry kGif[] = {
    {"gif_add_surface", F_GifAddSurface, 3},
    {"gif_save", F_GifSave, 2},
    {"gif_save_buffer", F_GifSaveBuffer, 1},
    {"gif_open", F_GifOpen, ANY},
};
// Several variable_instance_ and variable_struct_ names share one routine and so must keep the
// same argument count. Method_GetIndex looks a built-in up by its routine, from the highest index
// down, so for a shared routine it gives the higher of the two entries, whichever name the script
// used.
const MiscEntry kVariables[] = {
    {"alarm_set", F_AlarmSet, 2},
    {"alarm_get", F_AlarmGet, 1},
    {"variable_global_exists", F_VariableGlobalExists, 1},
    {"variable_global_get", F_VariableGlobalGet, 1},
    {"variable_global_set", F_VariableGlobalSet, 2},
    {"variable_instance_exists", F_VariableInstanceExists, 2},
    {"variable_instance_get", F_VariableInstanceGet, 2},
    {"variable_instance_set", F_VariableInstanceSet, 3},
    {"variable_instance_get_names", F_VariableInstanceGetNames, 1},
    {"variable_instance_names_count", F_VariableInstanceNamesCount, 1},
    {"variable_struct_exists", F_VariableInstanceExists, 2},
    {"variable_struct_get", F_VariableInstanceGet, 2},
    {"variable_struct_set", F_VariableInstanceSet, 3},
    {"variable_struct_set_post", F_VariableStructSetPost, 3},
    {"variable_struct_set_pre", F_VariableStructSetPre, 3},
    {"variable_struct_get_names", F_VariableInstanceGetNames, 1},
    {"variable_struct_names_count", F_VariableInstanceNamesCount, 1},
    {"variable_struct_remove", F_VariableStructRemove, 2},
    {"static_get", F_StaticGet, 1},
    {"static_set", F_StaticSet, 2},
};
const MiscEntry kCollector[] = {
    {"gc_collect", F_GCCollect, 0},
    {"gc_enable", F_GCEnable, 1},
    {"gc_is_enabled", F_GCIsEnabled, 0},
    {"gc_get_stats", F_GCGetStats, 0},
    {"gc_target_frame_time", F_GCTargetFrameTime, 1},
    {"gc_get_target_frame_time", F_GCGetTargetFrameTime, 1},
};
const MiscEntry kClipboard[] = {
    {"clipboard_has_text", F_ClipboardHasText, 0},
    {"clipboard_set_text", F_ClipboardSetText, 1},
    {"clipboard_get_text", F_ClipboardGetText, 0},
};
const MiscEntry kGameSpeed[] = {
    {"game_set_speed", F_GameSetSpeed, 2},
    {"game_get_speed", F_GameGetSpeed, 2},
    {"extension_exists", F_ExtensionExists, 1},
    {"extension_get_options", F_ExtensionGetOptions, 1},
    {"extension_get_option_count", F_ExtensionGetOptionCount, 1},
    {"extension_get_option_names", F_ExtensionGetOptionNames, 1},
    {"extension_get_option_value", F_ExtensionGetOptionValue, 2},
};
}  // namespace

// ---- The store names of other platforms ----
namespace {
// Shared by all the win8_ names. It ignores its arguments and raises no error: a script gets 0 and
// the console one line for each call, so a game written for that platform keeps running.
void F_Win8Stub(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, 0.0);
    ConsoleChannel.Printf("Windows8 functionality not supported\n");
}
void F_UwpStub(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, 0.0);
    ConsoleChannel.Printf("Windows UWP functionality not supported\n");
}

// The stubs read no arguments, yet each name is registered with its own count. The two families
// differ: win8_appbar_add_element has 6 and uwp_appbar_add_element 7, so one cannot be copied from
// the other by changing the prefix.
const MiscEntry kWin8[] = {
    {"win8_livetile_tile_notification", F_Win8Stub, 4},
    {"win8_livetile_tile_clear", F_Win8Stub, 0},
    {"win8_livetile_badge_notification", F_Win8Stub, 1},
    {"win8_livetile_badge_clear", F_Win8Stub, 0},
    {"win8_livetile_queue_enable", F_Win8Stub, 1},
    {"win8_appbar_enable", F_Win8Stub, 1},
    {"win8_appbar_add_element", F_Win8Stub, 6},
    {"win8_appbar_remove_element", F_Win8Stub, 1},
    {"win8_share_image", F_Win8Stub, 3},
    {"win8_share_screenshot", F_Win8Stub, 2},
    {"win8_share_file", F_Win8Stub, 3},
    {"win8_share_url", F_Win8Stub, 3},
    {"win8_share_text", F_Win8Stub, 3},
    {"win8_settingscharm_add_entry", F_Win8Stub, 2},
    {"win8_settingscharm_add_html_entry", F_Win8Stub, 3},
    {"win8_settingscharm_add_xaml_entry", F_Win8Stub, 4},
    {"win8_settingscharm_set_xaml_property", F_Win8Stub, 4},
    {"win8_settingscharm_get_xaml_property", F_Win8Stub, 3},
    {"win8_settingscharm_remove_entry", F_Win8Stub, 1},
    {"win8_search_enable", F_Win8Stub, 1},
    {"win8_search_disable", F_Win8Stub, 0},
    {"win8_search_add_suggestions", F_Win8Stub, 1},
    {"win8_device_touchscreen_available", F_Win8Stub, 0},
    {"win8_secondarytile_pin", F_Win8Stub, 8},
    {"win8_secondarytile_delete", F_Win8Stub, 1},
    {"win8_secondarytile_badge_notification", F_Win8Stub, 2},
    {"win8_livetile_notification_begin", F_Win8Stub, 1},
    {"win8_livetile_notification_secondary_begin", F_Win8Stub, 2},
    {"win8_livetile_notification_expiry", F_Win8Stub, 1},
    {"win8_livetile_notification_tag", F_Win8Stub, 1},
    {"win8_livetile_notification_text_add", F_Win8Stub, 1},
    {"win8_livetile_notification_image_add", F_Win8Stub, 1},
    {"win8_livetile_notification_end", F_Win8Stub, 0},
    {"uwp_livetile_tile_clear", F_UwpStub, 0},
    {"uwp_livetile_badge_notification", F_UwpStub, 1},
    {"uwp_livetile_badge_clear", F_UwpStub, 0},
    {"uwp_livetile_queue_enable", F_UwpStub, 1},
    {"uwp_secondarytile_pin", F_UwpStub, 8},
    {"uwp_secondarytile_delete", F_UwpStub, 1},
    {"uwp_secondarytile_badge_notification", F_UwpStub, 2},
    {"uwp_secondarytile_tile_clear", F_UwpStub, 1},
    {"uwp_secondarytile_badge_clear", F_UwpStub, 1},
    {"uwp_livetile_notification_begin", F_UwpStub, 1},
    {"uwp_livetile_notification_secondary_begin", F_UwpStub, 2},
    {"uwp_livetile_notification_expiry", F_UwpStub, 1},
    {"uwp_livetile_notification_tag", F_UwpStub, 1},
    {"uwp_livetile_notification_text_add", F_UwpStub, 1},
    {"uwp_livetile_notification_image_add", F_UwpStub, 1},
    {"uwp_livetile_notification_end", F_UwpStub, 0},
    {"uwp_livetile_notification_template_add", F_UwpStub, 1},
    {"uwp_appbar_enable", F_UwpStub, 1},
    {"uwp_appbar_add_element", F_UwpStub, 7},
    {"uwp_appbar_remove_element", F_UwpStub, 1},
    {"uwp_device_touchscreen_available", F_UwpStub, 0},
};
}  // namespace

// Function_Misc_Init does not call this, so the store names need their own call.
void Function_Win8_Init() { MiscRegisterAll(kWin8); }

// Registers group by group, and the sequence of calls is the order of the names. A skipped group
// moves all later names forward: without the 4 gif and 6 collector names, the clipboard names come
// 10 places earlier, and without the external ones 3 more. New names therefore shift everything
// registered after them.
void Function_Misc_Init() {
    const bool newFormat = Code_IsNewFormat();
    MiscRegisterAll(kEvents);
    if (Runner_ExternalCallsAllowed()) MiscRegisterAll(kExternal);
    MiscRegisterAll(kDebug);
    if (newFormat) MiscRegisterAll(kGif);
    MiscRegisterAll(kVariables);
    if (newFormat) MiscRegisterAll(kCollector);
    MiscRegisterAll(kClipboard);
    // The date names belong between the clipboard and game speed groups, so this call cannot move
    // to either end without changing the order.
    Function_Date_Init();
    MiscRegisterAll(kGameSpeed);
}
