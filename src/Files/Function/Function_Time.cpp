// The time-source built-ins: each reads its arguments, calls one operation of the time-source tree
// and turns its answer into a result.
#include "Files/Function/Function_Time.h"

#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/TimeLine/TimeSource_Main.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray_Results.h"

namespace {

// Gives each built-in the signature that the table's entry field expects. The two instances stay
// unnamed because none of these functions use them.
#define TIME_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)

// A -1 answer reads as undefined for these queries.
void NumberOrUndefined(RValue* result, double value) {
    // Only exactly -1 is turned into undefined; other negative numbers pass through as they are.
    if (value == -1) RValue_SetUndefined(result);
    else RValue_SetReal(result, value);
}

// time_source_create and time_source_reconfigure share their argument rules: 4 to 7, the argument
// array, repetitions and expiry rule optional (none, 1 and 1).
struct Configuration {
    int32_t units;
    // This and the next field point into the built-in's own argument array, so a Configuration
    // must not outlive the call that read it.
    const RValue* callback;
    const RValue* arguments;
    int64_t repetitions;
    int32_t expiryRule;
    double period;
};

// The caller must have checked that argc is at least 4, since arguments 1 to 3 are read without a
// test. Argument 0 is left to the caller, as it is the parent for create and the id for
// reconfigure.
Configuration ReadConfiguration(int32_t argc, RValue* args) {
    Configuration c;
    c.period = PZGR(args, 1);
    c.units = PZGI32(args, 2);
    c.callback = &args[3];
    // Null tells the time-source tree that no argument array was given.
    c.arguments = argc > 4 ? &args[4] : nullptr;
    // Read as 64 bits, unlike the units and the expiry rule. With 5 arguments both this and the
    // expiry rule fall back to 1.
    c.repetitions = argc > 5 ? Arg_GetInt64(args, 5) : 1;
    c.expiryRule = argc > 6 ? PZGI32(args, 6) : 1;
    return c;
}

TIME_BUILTIN(F_TimeSourceCreate) {
    // Set first, so a wrong argument count answers -1 rather than whatever the result held.
    RValue_SetReal(result, -1);
    if (argc < 4 || argc > 7) {
        Error_Report("time_source_create: 4-7 arguments are required");
        return;
    }
    const int32_t parent = PZGI32(args, 0);
    const Configuration c = ReadConfiguration(argc, args);
    RValue_SetReal(result, TimeSource_Create(parent, c.units, c.callback, c.arguments, c.repetitions, c.expiryRule, c.period));
}

// Keeps the source's id and replaces its settings. Nothing is written to the result, on success or
// failure.
TIME_BUILTIN(F_TimeSourceReconfigure) {
    if (argc < 4 || argc > 7) {
        Error_Report("time_source_reconfigure: 4-7 arguments are required");
        return;
    }
    const int32_t id = PZGI32(args, 0);
    const Configuration c = ReadConfiguration(argc, args);
    TimeSource_Reconfigure(id, c.units, c.callback, c.arguments, c.repetitions, c.expiryRule, c.period);
}

TIME_BUILTIN(F_TimeSourceDestroy) {
    if (argc < 1) {
        Error_Report("time_source_destroy: 1-2 arguments are required");
        return;
    }
    const int32_t id = PZGI32(args, 0);
    // The count is tested before argument 1 is read. Leaving it out means false, so only the
    // source itself is named for destruction and not its tree.
    if (argc > 1 && PZGB(args, 1)) TimeSource_DestroyTree(id);
    else TimeSource_Destroy(id);
}

// The one-id operations: a missing argument reads as undefined, which the id getter refuses.
TIME_BUILTIN(F_TimeSourceStart) { TimeSource_Start(PZGI32(args, 0)); (void)argc; (void)result; }
TIME_BUILTIN(F_TimeSourceStop) { TimeSource_Stop(PZGI32(args, 0)); (void)argc; (void)result; }
TIME_BUILTIN(F_TimeSourcePause) { TimeSource_Pause(PZGI32(args, 0)); (void)argc; (void)result; }
TIME_BUILTIN(F_TimeSourceResume) { TimeSource_Resume(PZGI32(args, 0)); (void)argc; (void)result; }
TIME_BUILTIN(F_TimeSourceReset) { TimeSource_Reset(PZGI32(args, 0)); (void)argc; (void)result; }

TIME_BUILTIN(F_TimeSourceGetPeriod) {
    (void)argc;
    NumberOrUndefined(result, TimeSource_GetPeriod(PZGI32(args, 0)));
}
TIME_BUILTIN(F_TimeSourceGetRepsCompleted) {
    (void)argc;
    NumberOrUndefined(result, double(TimeSource_GetRepsCompleted(PZGI32(args, 0))));
}
TIME_BUILTIN(F_TimeSourceGetRepsRemaining) {
    (void)argc;
    NumberOrUndefined(result, double(TimeSource_GetRepsRemaining(PZGI32(args, 0))));
}
// The units and the state are returned as plain numbers, without the step that turns -1 into
// undefined.
TIME_BUILTIN(F_TimeSourceGetUnits) {
    (void)argc;
    RValue_SetReal(result, TimeSource_GetUnits(PZGI32(args, 0)));
}
TIME_BUILTIN(F_TimeSourceGetTimeRemaining) {
    (void)argc;
    NumberOrUndefined(result, TimeSource_GetTimeRemaining(PZGI32(args, 0)));
}
TIME_BUILTIN(F_TimeSourceGetState) {
    (void)argc;
    RValue_SetReal(result, TimeSource_GetState(PZGI32(args, 0)));
}
TIME_BUILTIN(F_TimeSourceGetParent) {
    (void)argc;
    NumberOrUndefined(result, TimeSource_GetParent(PZGI32(args, 0)));
}
TIME_BUILTIN(F_TimeSourceGetChildren) {
    (void)argc;
    std::vector<int32_t> ids;
    // False leaves the result untouched. A source without children answers true and gives an empty
    // array, so scripts can tell the two apart.
    if (!TimeSource_GetChildren(PZGI32(args, 0), &ids)) return;
    // Script arrays hold reals, so the ids are widened; a double represents each int32 exactly.
    std::vector<double> values(ids.begin(), ids.end());
    CreateRealArray(result, int32_t(values.size()), values.data());
}
TIME_BUILTIN(F_TimeSourceExists) {
    (void)argc;
    RValue_SetBool(result, TimeSource_Exists(PZGI32(args, 0)));
}
TIME_BUILTIN(F_TimeSecondsToBPM) {
    (void)argc;
    RValue_SetReal(result, Time_SecondsToBPM(PZGR(args, 0)));
}
TIME_BUILTIN(F_TimeBPMToSeconds) {
    (void)argc;
    RValue_SetReal(result, Time_BPMToSeconds(PZGR(args, 0)));
}

// The order differs from time_source_create: period, units, callback, then the optional loop flag.
// The -1 set first is what a call with too few arguments returns.
TIME_BUILTIN(F_CallLater) {
    RValue_SetReal(result, -1);
    if (argc < 3) {
        Error_Report("call_later: 3-4 arguments are required");
        return;
    }
    const double period = PZGR(args, 0);
    const int32_t units = PZGI32(args, 1);
    // Without a fourth argument the call does not loop. The count test must come first, because
    // args[3] does not exist then.
    const bool loop = argc > 3 && PZGB(args, 3);
    RValue_SetReal(result, CallLater_Create(units, &args[2], loop, period));
}
// Takes the number that call_later returned.
TIME_BUILTIN(F_CallCancel) {
    (void)argc;
    (void)result;
    CallLater_Cancel(PZGI32(args, 0));
}

#undef TIME_BUILTIN

// Rows with BUILTIN_ANY_ARGS belong to functions that check argc themselves. The others read
// args[0] without a check and rely on the count of 1 given here.
const struct {
    const char* name;
    BuiltinRoutine entry;
    int32_t argc;
} kTimeBuiltins[] = {
    {"time_source_create", F_TimeSourceCreate, BUILTIN_ANY_ARGS},
    {"time_source_destroy", F_TimeSourceDestroy, BUILTIN_ANY_ARGS},
    {"time_source_start", F_TimeSourceStart, 1},
    {"time_source_stop", F_TimeSourceStop, 1},
    {"time_source_pause", F_TimeSourcePause, 1},
    {"time_source_resume", F_TimeSourceResume, 1},
    {"time_source_reset", F_TimeSourceReset, 1},
    {"time_source_reconfigure", F_TimeSourceReconfigure, BUILTIN_ANY_ARGS},
    {"time_source_get_period", F_TimeSourceGetPeriod, 1},
    {"time_source_get_reps_completed", F_TimeSourceGetRepsCompleted, 1},
    {"time_source_get_reps_remaining", F_TimeSourceGetRepsRemaining, 1},
    {"time_source_get_units", F_TimeSourceGetUnits, 1},
    {"time_source_get_time_remaining", F_TimeSourceGetTimeRemaining, 1},
    {"time_source_get_state", F_TimeSourceGetState, 1},
    {"time_source_get_parent", F_TimeSourceGetParent, 1},
    {"time_source_get_children", F_TimeSourceGetChildren, 1},
    {"time_source_exists", F_TimeSourceExists, 1},
    {"time_seconds_to_bpm", F_TimeSecondsToBPM, 1},
    {"time_bpm_to_seconds", F_TimeBPMToSeconds, 1},
    {"call_later", F_CallLater, BUILTIN_ANY_ARGS},
    {"call_cancel", F_CallCancel, 1},
};

}  // namespace

// Registers in table order, so moving a row changes the order in which the names are entered.
void Function_Time_Init() {
    for (const auto& b : kTimeBuiltins) Function_Register(b.name, b.entry, b.argc);
}
