// Misc built-ins as script code meets them: variables by name on globals, instances and structs
// (names refused and targets that name nothing), the collector's settings and statistics, dates
// across month ends with their validity checks and week numbers, the game speed in both modes and
// the call stack. Each row is a code entry assembled with the test kit and run by the interpreter.
#include <string>

#include "../Code/VM_TestSupport.h"
#include "FunctionTestUtil.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Room/Room_Class.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/MethodObject.h"
#include "Platform/ScriptSemantics.h"

namespace Function_Misc_Bytecode_test {

namespace miscbytecode {

constexpr int32_t kFirstId = 100301;  // two instances of object -1: kFirstId and kFirstId + 1

// An instance built-in variable for the rows: the instance's x.
bool GetProbeX(CInstance* instance, int32_t, RValue* out) {
    // Without an instance the getter still succeeds and gives 0. A row that expects undefined for
    // probe_x as a global therefore also shows that this getter did not supply the answer.
    RValue_SetReal(out, instance ? instance->x : 0.0);
    return true;
}
bool SetProbeX(CInstance* instance, int32_t, RValue* value) {
    // A write without an instance is ignored but still reported as handled. The value is narrowed
    // to float because x is one; the small whole numbers used by the rows survive that exactly.
    if (instance) instance->x = float(RValue_ToReal(value));
    return true;
}

// The misc unit and the struct built-ins over slotted globals, a built-in variable table with one
// instance entry ("probe_x") before the global ones, and two registered instances.
class MiscBytecode : public ObjectBuiltinTest {
protected:
    // Runs once for each test, not for each row, so what one row changes on an instance is still
    // there for the later rows of the same table. The base class goes first because the steps
    // below build on its state.
    void SetUp() override {
        ObjectBuiltinTest::SetUp();
        // Shared prototypes an earlier test left hold their members under that test's variable ids;
        // the rows' programs number names afresh, so a left prototype could answer for a new name.
        MethodObject_ForgetShared();
        JS_Forget();
        Function_Misc_Init();
        JS_RegisterBuiltins();
        UseSlotGlobals();
        BuiltinVariable_Init();
        // The table is emptied before probe_x is added, and the global entries follow after it.
        // That order is what puts the instance entry in front.
        BuiltinVariable_FreeAll();
        BuiltinVariable_Add("probe_x", GetProbeX, SetProbeX);
        BuiltinVariable_RegisterGlobal();
        for (int32_t n = 0; n < 2; ++n) {
            // Instance n starts with x = 10 * (n + 1), so the two hold 10 and 20 and a row that
            // reads probe_x can tell which one answered.
            made[n] = new CInstance(kFirstId + n, -1, true, float(10 * (n + 1)), 0);
            // Each instance gets a root under its own name, inst0 and inst1, so a collection
            // during the rows does not free it while the room and the made array still point to
            // it.
            Root(("inst" + std::to_string(n)).c_str(), made[n]);
            Instance_Register(made[n]);
            room.InsertActiveByDepth(made[n]);
        }
        CurrentRoom = &room;
        // The rows change these shared settings through game_set_speed, gc_target_frame_time and
        // gc_enable, so the old values are kept here for TearDown.
        savedTimer = g_GameTimer;
        savedBudget = g_GC.timeBudget;
        savedAuto = g_GC.autoCollect;
    }
    // Puts back the shared settings and takes the instances out of the room before the base class
    // ends its own part. A global that a new row changes needs to be saved in SetUp and restored
    // here too.
    void TearDown() override {
        g_GameTimer = savedTimer;
        g_GC.timeBudget = savedBudget;
        g_GC.autoCollect = savedAuto;
        // gc_collect leaves this flag set, and a request still pending would carry over into the
        // next test.
        g_GC.collectRequested = 0;
        while (CInstance* i = room.active.first) room.UnlinkFromList(i);
        // The room is a member of the fixture and is destroyed with it, so the global pointer must
        // be cleared first.
        CurrentRoom = nullptr;
        Instance_ForgetAll();
        // Sets the table up afresh, so that later tests do not meet probe_x.
        BuiltinVariable_Init();
        ObjectBuiltinTest::TearDown();
    }
    // Kept so that a test can look at the C++ fields directly, without going through the
    // interpreter or the getter.
    CInstance* made[2] = {};
    CRoom room;  // the running room whose active list holds the two instances
    FrameRateTimer savedTimer;
    int64_t savedBudget = 0;
    uint8_t savedAuto = 1;
};

}  // namespace miscbytecode

namespace {

using miscbytecode::kFirstId;
using miscbytecode::MiscBytecode;
using vmtest::Drop;
using vmtest::Error;
using vmtest::Invoke;
using vmtest::Loc;
using vmtest::Num;
using vmtest::Real;
using vmtest::Return;
using vmtest::Store;
using vmtest::Str;
using vmtest::Text;
using vmtest::Undefined;

// A new empty struct (the internal built-in is called by number: its name is no assembler name).
std::string ScriptStruct() { return "call.i " + std::to_string(Function_Find("@@NewObject@@")) + ", 0\n"; }

// Names are checked in both directions: coins is set by name and read by a global instruction,
// while level is written by an instruction and found by name. Both ways must reach the same
// variable. An instance built-in such as probe_x is not a global: it reads undefined there, and
// writing 99 leaves the first instance at its starting 10.
TEST_F(MiscBytecode, GlobalVariablesByName) {
    // A row holds a label, the code to assemble and the expected result. Drop discards the result
    // of a call made only for its effect, and Return ends the row with the value to compare.
    vmtest::RunRows({
        {"set then read by name",
         Drop(Invoke("variable_global_set", {Str("score"), Num(5)})) + Return(Invoke("variable_global_get", {Str("score")})),
         Real(5)},
        {"set by name, read as a global variable",
         Drop(Invoke("variable_global_set", {Str("coins"), Num(3)})) + "push.v global.coins\nret.v\n", Real(3)},
        {"a global written by code exists by name",
         Num(7) + "pop.v.v global.level\n" + Return(Invoke("variable_global_exists", {Str("level")})), Real(1)},
        {"a name never used reads undefined", Return(Invoke("variable_global_get", {Str("never_used_anywhere")})),
         Undefined()},
        {"a name never used does not exist", Return(Invoke("variable_global_exists", {Str("never_used_anywhere")})), Real(0)},
        {"an instance built-in has no global value", Return(Invoke("variable_global_get", {Str("probe_x")})), Undefined()},
        {"an instance built-in is not a global", Return(Invoke("variable_global_exists", {Str("probe_x")})), Real(0)},
        {"writing an instance built-in as a global changes nothing",
         Drop(Invoke("variable_global_set", {Str("probe_x"), Num(99)})) +
             Return(Invoke("variable_instance_get", {Num(kFirstId), Str("probe_x")})),
         Real(10)},
        {"a global built-in reads through its getter", Return(Invoke("variable_global_get", {Str("os_type")})), Real(3)},
    });
}

// The same calls work on one instance by its id and on all instances through -3, where one
// instance with the variable is enough for a 1. A target that names nothing raises no error:
// reading gives undefined and the count of names is -1.
TEST_F(MiscBytecode, InstanceVariablesByName) {
    const double first = kFirstId, second = kFirstId + 1;
    // Row order matters for probe_x: the row expecting the starting value 20 has to run before the
    // one that writes 5. The names row stores the count in n, adds two members and returns the new
    // count minus n, so members left by earlier rows, such as hp, do not disturb the expected 2.
    vmtest::RunRows({
        {"set and get on an instance id",
         Drop(Invoke("variable_instance_set", {Num(first), Str("hp"), Num(9)})) +
             Return(Invoke("variable_instance_get", {Num(first), Str("hp")})),
         Real(9)},
        {"the other instance has no such variable", Return(Invoke("variable_instance_exists", {Num(second), Str("hp")})),
         Real(0)},
        {"all: true when any instance has it",
         Drop(Invoke("variable_instance_set", {Num(second), Str("mana"), Num(1)})) +
             Return(Invoke("variable_instance_exists", {Num(-3), Str("mana")})),
         Real(1)},
        {"all: false when none has it", Return(Invoke("variable_instance_exists", {Num(-3), Str("never_used_anywhere")})),
         Real(0)},
        {"an instance built-in reads the instance", Return(Invoke("variable_instance_get", {Num(second), Str("probe_x")})),
         Real(20)},
        {"an instance built-in is written through its setter",
         Drop(Invoke("variable_instance_set", {Num(second), Str("probe_x"), Num(5)})) +
             Return(Invoke("variable_instance_get", {Num(second), Str("probe_x")})),
         Real(5)},
        {"names of an instance grow with its members",
         Store("n", Invoke("array_length", {Invoke("variable_instance_get_names", {Num(first)})})) +
             Drop(Invoke("variable_instance_set", {Num(first), Str("names_a1"), Num(1)})) +
             Drop(Invoke("variable_instance_set", {Num(first), Str("names_a2"), Num(2)})) +
             Invoke("variable_instance_names_count", {Num(first)}) + Loc("n") + "sub.v.v\nret.v\n",
         Real(2)},
        {"a number that names no instance has no names", Return(Invoke("variable_instance_names_count", {Num(12345)})),
         Real(-1)},
        {"an id that names no instance reads undefined", Return(Invoke("variable_instance_get", {Num(100999), Str("hp")})),
         Undefined()},
        {"an internal name is refused on an instance", Return(Invoke("variable_instance_set", {Num(first), Str("@@x"), Num(1)})),
         Error("illegal to use internal names (names that start with @@)")},
    });
    // The row above reads 5 back through the getter; this looks at the field itself and shows that
    // the setter changed the second instance.
    EXPECT_EQ(made[1]->x, 5.0f);
}

// Compares the two ways of setting a member that also return a value. With n at 4 and 5 written,
// set_post returns the old 4 and set_pre the new 5. A member that did not exist has no old value,
// so set_post gives undefined.
TEST_F(MiscBytecode, StructMembersByName) {
    // This is code, not a struct. Each row that begins with it makes a new struct in local s, so
    // members set by one row are not seen by the next.
    const std::string s = Store("s", ScriptStruct());
    // In the last row the member is added to t only after static_set, and it is still found
    // through static_get on s. That shows the prototype is the same object as t and not a copy
    // taken at the time of the call.
    vmtest::RunRows({
        {"set_post returns the old value",
         s + Drop(Invoke("variable_struct_set", {Loc("s"), Str("n"), Num(4)})) +
             Return(Invoke("variable_struct_set_post", {Loc("s"), Str("n"), Num(5)})),
         Real(4)},
        {"set_post stores the new value",
         s + Drop(Invoke("variable_struct_set", {Loc("s"), Str("n"), Num(4)})) +
             Drop(Invoke("variable_struct_set_post", {Loc("s"), Str("n"), Num(5)})) + "pushloc.v local.s\npush.v stacktop.n\nret.v\n",
         Real(5)},
        {"set_pre returns the new value", s + Return(Invoke("variable_struct_set_pre", {Loc("s"), Str("n"), Num(5)})), Real(5)},
        {"set_post of a new member returns undefined",
         s + Return(Invoke("variable_struct_set_post", {Loc("s"), Str("fresh"), Num(1)})), Undefined()},
        {"a member written by code is found by name",
         s + Num(8) + "pushloc.v local.s\npop.v.v stacktop.w\n" + Return(Invoke("variable_struct_get", {Loc("s"), Str("w")})),
         Real(8)},
        {"an empty struct has no names",
         s + Return(Invoke("array_length", {Invoke("variable_struct_get_names", {Loc("s")})})), Real(0)},
        {"removed members are gone",
         s + Drop(Invoke("variable_struct_set", {Loc("s"), Str("n"), Num(4)})) +
             Drop(Invoke("variable_struct_remove", {Loc("s"), Str("n")})) +
             Return(Invoke("variable_struct_exists", {Loc("s"), Str("n")})),
         Real(0)},
        {"an internal name is refused", s + Return(Invoke("variable_struct_set", {Loc("s"), Str("@@hidden"), Num(1)})),
         Error("illegal to use internal names (names that start with @@)")},
        {"set_pre refuses internal names too", s + Return(Invoke("variable_struct_set_pre", {Loc("s"), Str("@@n"), Num(1)})),
         Error("illegal to use internal names (names that start with @@)")},
        {"statics: a struct's static is its prototype",
         s + Store("t", ScriptStruct()) + Drop(Invoke("static_set", {Loc("s"), Loc("t")})) +
             Drop(Invoke("variable_struct_set", {Loc("t"), Str("shared"), Num(6)})) +
             Return(Invoke("variable_struct_get", {Invoke("static_get", {Loc("s")}), Str("shared")})),
         Real(6)},
    });
}

// Checks the settings through the built-ins first and then looks at the collector's own state. A
// negative budget is stored as 0, and the statistics hold one object count for each of the five
// generations.
TEST_F(MiscBytecode, CollectorSettingsAndStatistics) {
    vmtest::RunRows({
        {"switched off", Drop(Invoke("gc_enable", {Num(0)})) + Return(Invoke("gc_is_enabled")), Real(0)},
        {"switched on", Drop(Invoke("gc_enable", {Num(1)})) + Return(Invoke("gc_is_enabled")), Real(1)},
        {"a negative budget is 0", Drop(Invoke("gc_target_frame_time", {Num(-5)})) + Return(Invoke("gc_get_target_frame_time", {Num(0)})),
         Real(0)},
        {"a budget reads back", Drop(Invoke("gc_target_frame_time", {Num(250)})) + Return(Invoke("gc_get_target_frame_time", {Num(0)})),
         Real(250)},
        {"five generations",
         Return(Invoke("variable_struct_get", {Invoke("gc_get_stats"), Str("num_generations")})), Real(5)},
        {"a count per generation",
         Return(Invoke("array_length", {Invoke("variable_struct_get", {Invoke("gc_get_stats"), Str("num_objects_in_generation")})})),
         Real(5)},
    });
    // Reads the budget once more outside the row table, to check the stored kind as well as the
    // number. It relies on the last budget row having left 250, so a row added after it with
    // another budget would break this check.
    vmtest::Program p;
    p.Add("stats", Return(Invoke("gc_get_target_frame_time", {Num(0)})));
    p.Load();
    RValue budget = p.Run(0);
    EXPECT_EQ(budget.Kind(), uint32_t(KIND_INT64));
    EXPECT_EQ(budget.v64, 250);
    // Cleared so that the 1 expected below can come only from the gc_collect call in the row.
    g_GC.collectRequested = 0;
    vmtest::RunRows({{"collect asks for a pass", Return(Invoke("gc_collect")), Undefined()}});
    // gc_collect returns undefined and leaves a request behind, so its effect has to be read from
    // the collector's fields. TearDown clears the request again.
    EXPECT_EQ(g_GC.collectRequested, 1);
    EXPECT_EQ(g_GC.nextGeneration, 3);
}

// Dates in UTC mode: the row first selects it.
std::string Utc(const std::string& body) { return Drop(Invoke("date_set_timezone", {Num(1)})) + body; }
// Returns the code that makes a datetime, not the datetime itself. It is evaluated when the row
// runs, which is why Utc puts the choice of time zone in front of it. Left-out time parts mean
// midnight.
std::string Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return Invoke("date_create_datetime", {Num(y), Num(mo), Num(d), Num(h), Num(mi), Num(s)});
}
// Already contains the Return, so a row uses it as it is. Unlike Date it takes parts that form no
// real date, and the answer is 1 or 0 instead of an error.
std::string Valid(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return Return(Invoke("date_valid_datetime", {Num(y), Num(mo), Num(d), Num(h), Num(mi), Num(s)}));
}

// A day that the target month lacks runs over into the next one instead of being cut to the
// month's end. 31 January 2023 plus a month would be 31 February; that month has 28 days, so 3
// remain and the result is 3 March. In 2024 February has 29 days, which leaves 2 March.
TEST_F(MiscBytecode, DatesAcrossMonthEnds) {
    // A datetime counts days, so the first row expects day 25569 plus half a second, 0.5 / 86400
    // of a day. The 3 March row packs two answers into one number: the day times 100 plus the
    // month, 3 * 100 + 3 = 303. In the last row the two values lie 730.5 days apart, which is 2 *
    // 365.25.
    vmtest::RunRows({
        {"the epoch", Utc(Return(Date(1970, 1, 1))), Real(25569 + 0.5 / 86400)},
        {"its year", Utc(Return(Invoke("date_get_year", {Date(1970, 1, 1)}))), Real(1970)},
        {"31 January plus a month is 3 March",
         Utc(Store("d", Invoke("date_inc_month", {Date(2023, 1, 31), Num(1)})) +
             Return(Invoke("date_get_month", {Loc("d")}) + Invoke("date_get_day", {Loc("d")}) +
                    "push.d 100\nconv.d.v\nmul.v.v\nadd.v.v\n")),
         Real(303)},
        {"in a leap year it is 2 March",
         Utc(Return(Invoke("date_get_day", {Invoke("date_inc_month", {Date(2024, 1, 31), Num(1)})}))), Real(2)},
        {"29 February plus a year is 1 March",
         Utc(Return(Invoke("date_get_month", {Invoke("date_inc_year", {Date(2024, 2, 29), Num(1)})}))), Real(3)},
        {"a day over the year end",
         Utc(Return(Invoke("date_get_year", {Invoke("date_inc_day", {Date(2023, 12, 31, 12), Num(1)})}))), Real(2024)},
        {"adding no days keeps the datetime",
         Utc(Store("d", Date(2024, 5, 6, 7, 8, 9)) +
             Return(Invoke("date_compare_datetime", {Invoke("date_inc_day", {Loc("d"), Num(0)}), Loc("d")}))),
         Real(0)},
        {"days in February of a leap year", Utc(Return(Invoke("date_days_in_month", {Date(2024, 2, 10)}))), Real(29)},
        {"days in February otherwise", Utc(Return(Invoke("date_days_in_month", {Date(2023, 2, 10)}))), Real(28)},
        {"the same day at other times", Utc(Return(Invoke("date_compare_date", {Date(2024, 3, 3, 1), Date(2024, 3, 3, 23)}))),
         Real(0)},
        {"two years of days", Utc(Return(Invoke("date_year_span", {Num(1000), Num(1730.5)}))), Real(2)},
    });
}

// The validity rows go just past a limit, such as hour 24, minute 60 or day 0, and 23:59:59 on 31
// December is the last moment that still passes. A date before 1970 is refused even though the
// calendar has it.
TEST_F(MiscBytecode, DateValidityAndWeekNumbers) {
    // The week rows fit the day of the year divided by 7 with the rest dropped: 6 January gives 0,
    // 7 January gives 1, and day 366 gives 52. Days of the year count from 1, but hours count from
    // 0, so 5:30 on 1 January is hour 5. Weekdays start with Sunday as 0.
    vmtest::RunRows({
        {"29 February of a leap year", Valid(2024, 2, 29), Real(1)},
        {"29 February otherwise", Valid(2023, 2, 29), Real(0)},
        {"before 1970", Valid(1969, 12, 31), Real(0)},
        {"hour 24", Valid(2024, 1, 1, 24), Real(0)},
        {"minute 60", Valid(2024, 1, 1, 0, 60), Real(0)},
        {"a negative month", Valid(2024, -1, 1), Real(0)},
        {"day 0", Valid(2024, 1, 0), Real(0)},
        {"the last second of a year", Valid(2023, 12, 31, 23, 59, 59), Real(1)},
        {"7 January is in week 1", Utc(Return(Invoke("date_get_week", {Date(2024, 1, 7)}))), Real(1)},
        {"6 January is in week 0", Utc(Return(Invoke("date_get_week", {Date(2024, 1, 6)}))), Real(0)},
        {"31 December of a leap year", Utc(Return(Invoke("date_get_week", {Date(2024, 12, 31)}))), Real(52)},
        {"1 January is day 1", Utc(Return(Invoke("date_get_day_of_year", {Date(2024, 1, 1)}))), Real(1)},
        {"hour of the year", Utc(Return(Invoke("date_get_hour_of_year", {Date(2024, 1, 1, 5, 30)}))), Real(5)},
        {"a Sunday", Utc(Return(Invoke("date_get_weekday", {Date(2024, 3, 10)}))), Real(0)},
    });
}

TEST_F(MiscBytecode, GameSpeedInBothModes) {
    // Zero must not reach that division, and the row for it expects a plain 0. For the unknown
    // type 7 the speed is first set to 40, so that an ignored call can be told from one that
    // stored 10. The rows change the shared timer, which TearDown restores.
    vmtest::RunRows({
        {"frames per second read as microseconds",
         Drop(Invoke("game_set_speed", {Num(30), Num(0)})) + Return(Invoke("game_get_speed", {Num(1)})), Real(1000000.0 / 30)},
        {"frames per second read back", Drop(Invoke("game_set_speed", {Num(30), Num(0)})) + Return(Invoke("game_get_speed", {Num(0)})),
         Real(30)},
        {"microseconds per frame read as a rate",
         Drop(Invoke("game_set_speed", {Num(16666), Num(1)})) + Return(Invoke("game_get_speed", {Num(0)})),
         Real(1000000.0 / 16666)},
        {"0 selects the measured mode", Drop(Invoke("game_set_speed", {Num(0), Num(1)})) + Return(Invoke("game_get_speed", {Num(0)})),
         Real(0)},
        {"an unknown type changes nothing",
         Drop(Invoke("game_set_speed", {Num(40), Num(0)})) + Drop(Invoke("game_set_speed", {Num(10), Num(7)})) +
             Return(Invoke("game_get_speed", {Num(0)})),
         Real(40)},
        {"time does not run backwards", Return(Invoke("game_set_speed", {Num(-1), Num(0)})),
         Error("game_set_speed() - game time can't run backwards")},
        {"alarms need an instance as self", Return(Invoke("alarm_get", {Num(0)})), Real(-1)},
    });
}

// The array holds one line for each running piece of code and a closing 0. A row runs a single
// entry, so the length is 2, with the entry's name at index 0 and the 0 at index 1.
TEST_F(MiscBytecode, CallStackNamesTheRunningCode) {
    // The optional argument limits the lines but not the closing element, so a maximum of 0 still
    // gives an array of length 1.
    vmtest::RunRows({
        {"one line and the closing 0", Return(Invoke("array_length", {Invoke("debug_get_callstack")})), Real(2)},
        {"the line names the code", Return(Invoke("array_get", {Invoke("debug_get_callstack"), Num(0)})), Text("row")},
        {"the closing element", Return(Invoke("array_get", {Invoke("debug_get_callstack"), Num(1)})), Real(0)},
        {"a maximum of 0 leaves the 0 alone", Return(Invoke("array_length", {Invoke("debug_get_callstack", {Num(0)})})), Real(1)},
    });
}

}  // namespace

}  // namespace Function_Misc_Bytecode_test
