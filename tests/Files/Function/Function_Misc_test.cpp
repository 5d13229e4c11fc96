// The misc registrar's order and conditional groups, the external-call checks, the debug overlay
// switch and the debug_event command channel (keywords by prefix, resource report, quiet mode, and
// names written to the event trace as data).
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FunctionTestUtil.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Run/Run_Command.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/OutputChannel.h"

namespace Function_Misc_test {

namespace {

// The base fixture fills the built-in table first; this one empties it and registers the misc
// names alone, so indexes and counts read from the table belong to the misc registrar. Text sent
// to the output channel is gathered in s_console, where a test compares it or clears it between
// calls.
class MiscBuiltins : public ObjectBuiltinTest {
protected:
    // The base must be set up before the table is emptied, since freeing first would leave the
    // base's names in front of the misc ones. The sink goes in last, so text printed during the
    // setup does not reach s_console.
    void SetUp() override {
        ObjectBuiltinTest::SetUp();
        Function_Free();
        Function_Misc_Init();
        s_console.clear();
        OutputChannel_SetCaptureSink(Capture);
    }
    // The sink is removed before the base is torn down, so text printed by the teardown is not
    // collected and the channel does not keep a pointer to this test's function.
    void TearDown() override {
        OutputChannel_SetCaptureSink(nullptr);
        ObjectBuiltinTest::TearDown();
    }
    // Static, because the channel is given a plain function with no object to go with it; the text
    // it gathers is static for the same reason. It appends, so a message that arrives in several
    // pieces is compared as one text.
    static void Capture(const char* text) { s_console += text; }
    static std::string s_console;

    static std::vector<Val> Args(std::initializer_list<double> reals, std::vector<Val> head = {}) {
        for (double d : reals) head.push_back(Val::Real(d));
        return head;
    }
    // Gives -12345 both for a struct without a member table and for a name it does not have. The
    // marker has to differ from real answers such as the -1 of usedMem. The value must hold an
    // object, because pObj is read unchecked.
    static double MemberReal(const Val& s, const char* name) {
        RValue* cell = s.v.pObj->members ? s.v.pObj->FindMember(Variable_GetID(name)) : nullptr;
        return cell ? RValue_ToReal(cell) : -12345;
    }
};
std::string MiscBuiltins::s_console;

// The list is a sample of the table, so other names may stand between two neighbours; what is
// required is that the indexes grow. Starting from -1 lets the first name be at index 0, while a
// name that is not found has a negative index and fails the comparison.
TEST_F(MiscBuiltins, RegistersItsNamesInTheirFixedOrder) {
    // The first names of each group, in the order the table must show them.
    const char* order[] = {"event_inherited", "event_perform", "event_perform_async", "event_user",
                           "event_perform_object", "external_define", "external_call", "external_free",
                           "window_handle", "window_device", "show_debug_message", "show_debug_message_ext",
                           "show_debug_overlay", "debug_event", "debug_get_callstack", "gif_add_surface",
                           "gif_save", "gif_save_buffer", "gif_open", "alarm_set", "alarm_get",
                           "variable_global_exists", "variable_struct_remove", "static_get", "static_set",
                           "gc_collect", "gc_enable", "gc_is_enabled", "gc_get_stats", "gc_target_frame_time",
                           "gc_get_target_frame_time", "clipboard_has_text", "clipboard_set_text",
                           "clipboard_get_text", "date_create_datetime", "game_set_speed", "game_get_speed",
                           "extension_exists", "extension_get_options", "extension_get_option_count",
                           "extension_get_option_names", "extension_get_option_value"};
    int32_t previous = -1;
    for (const char* name : order) {
        const int32_t index = Function_Find(name);
        EXPECT_GT(index, previous) << name;
        previous = index;
    }
    // The loop has shown game_set_speed, game_get_speed and extension_exists in rising order. A
    // distance of exactly 2 between the outer two therefore leaves room for game_get_speed and
    // nothing else.
    EXPECT_EQ(Function_Find("game_set_speed"), Function_Find("extension_exists") - 2);
    // The last slot of the table must hold the last name of the list, so nothing is registered
    // after the extension group.
    EXPECT_EQ(g_pBuiltins[g_BuiltinCount - 1].entry, g_pBuiltins[Function_Find("extension_get_option_value")].entry);
    // Struct names share their instance twin's entry.
    for (auto [a, b] : {std::pair{"variable_struct_get", "variable_instance_get"},
                        {"variable_struct_set", "variable_instance_set"},
                        {"variable_struct_exists", "variable_instance_exists"},
                        {"variable_struct_get_names", "variable_instance_get_names"},
                        {"variable_struct_names_count", "variable_instance_names_count"}})
        EXPECT_EQ(g_pBuiltins[Function_Find(a)].entry, g_pBuiltins[Function_Find(b)].entry) << a;
}

// Either the command line or bit 0x1000 of the header flags is enough to keep the three names out.
// The row with 0xEFFF sets the other fifteen of the low sixteen bits and still expects the names,
// so no neighbouring bit may have this effect.
TEST_F(MiscBuiltins, ExternalCallsStayUnregisteredWhenRefused) {
    struct Case {
        bool switchOff;
        uint32_t headerFlags;
        bool registered;
    } const cases[] = {{false, 0, true}, {true, 0, false}, {false, 0x1000, false}, {false, 0xEFFF, true}};
    // Both settings are globals that outlive the test. The checks in the loop are of the EXPECT
    // kind, which carry on after a failure, so the restoring lines at the end are reached even
    // when a row is wrong.
    const GameHeader savedHeader = g_GameHeader;
    const bool savedSwitch = g_CommandLine.extensionsOff;
    for (const Case& c : cases) {
        g_CommandLine.extensionsOff = c.switchOff;
        g_GameHeader.windowFlags = c.headerFlags;
        // The settings are read while the names are registered, so changing them has no effect on
        // a table already filled. It is emptied and built again for each row.
        Function_Free();
        Function_Misc_Init();
        for (const char* name : {"external_define", "external_call", "external_free"})
            EXPECT_EQ(Function_Find(name) >= 0, c.registered) << name << " " << c.switchOff << " " << c.headerFlags;
    }
    g_GameHeader = savedHeader;
    g_CommandLine.extensionsOff = savedSwitch;
}

// Counts by walking the whole table, because a lookup by name gives one index and would hide a
// second entry. The names are plain character pointers, so one side is made a std::string to
// compare the text and not the address.
TEST_F(MiscBuiltins, DebugOutputIsRegisteredOnce) {
    int32_t seen = 0;
    for (int32_t i = 0; i < g_BuiltinCount; ++i) seen += std::string(g_pBuiltins[i].name) == "show_debug_message";
    EXPECT_EQ(seen, 1);
}

TEST_F(MiscBuiltins, EventsNeedAnInstance) {
    // Called without an instance as self (and outside any event for event_inherited).
    EXPECT_RAISES(Call("event_perform_object", {Val::Real(0), Val::Real(7), Val::Real(10)}),
                  "Attempt to dispatch event on non-instance object");
    EXPECT_RAISES(Call("event_inherited"), "Attempt to dispatch event on non-instance object");
    // event_perform and event_user hand an uncaught error to the uncaught-error path instead.
}

// The misc names are dropped first, so the 54 counts what Function_Win8_Init registers and nothing
// else. The calls do not raise: they print one line and answer 0, and the win8 and uwp names have
// different wording.
TEST_F(MiscBuiltins, StoreNamesOfOtherPlatformsPrintANotice) {
    Function_Free();
    Function_Win8_Init();
    EXPECT_EQ(g_BuiltinCount, 54);
    EXPECT_EQ(Call("win8_share_text", {Val::Str("a"), Val::Str("b"), Val::Str("c")}).Real(), 0);
    EXPECT_EQ(s_console, "Windows8 functionality not supported\n");
    // Cleared so that the next comparison, which is for the whole text, sees the second notice
    // alone.
    s_console.clear();
    EXPECT_EQ(Call("uwp_appbar_enable", {Val::Real(1)}).Real(), 0);
    EXPECT_EQ(s_console, "Windows UWP functionality not supported\n");
    EXPECT_EQ(g_pBuiltins[Function_Find("uwp_appbar_add_element")].argc, 7);
}

// With further arguments the first one is a format; alone it is printed as its own text, so a
// single "{0}" comes out unchanged. A placeholder without a value stays as well: "{1}{0}{2}" with
// "a" and 0.5 puts 0.50 first, then a, then the literal {2}. The lengths 1023, 1024 and 1025 lie
// around the edge of the line buffer, and 3000 goes well beyond it.
TEST_F(MiscBuiltins, DebugMessagesArePrintedInPieces) {
    struct Case {
        std::vector<Val> args;
        std::string printed;
    } const cases[] = {
        {{Val::Str("{0} + {1}"), Val::Real(1), Val::Real(2)}, "1 + 2\n"},
        {{Val::Real(5)}, "5\n"},
        {{Val::Str("{0}")}, "{0}\n"},
        {{Val::Str("{1}{0}{2}"), Val::Str("a"), Val::Real(0.5)}, "0.50a{2}\n"},
        {{Val::Str(std::string(1024, 'x').c_str())}, std::string(1024, 'x') + "\n"},
        {{Val::Str(std::string(1025, 'y').c_str())}, std::string(1025, 'y') + "\n"},
        {{Val::Str(std::string(3000, 'z').c_str())}, std::string(3000, 'z') + "\n"},
        {{Val::Str(std::string(1023, 'w').c_str())}, std::string(1023, 'w')},  // the line is full: no room for its end
    };
    for (const Case& c : cases) {
        // The trace shows the expected length, which tells the long rows apart without printing
        // thousands of characters.
        SCOPED_TRACE(c.printed.size());
        s_console.clear();
        std::vector<Val> args = c.args;
        EXPECT_EQ(CallWith("show_debug_message", args).Kind(), KIND_UNDEFINED);
        EXPECT_EQ(s_console, c.printed);
    }
    s_console.clear();
    // The ext form takes its values from one array instead of from further arguments: item 0 fills
    // {0} with 3 and item 1 fills {1} with z.
    std::vector<Val> ext{Val::Str("<{0}|{1}>"), ArrayOf({Val::Real(3), Val::Str("z")})};
    CallWith("show_debug_message_ext", ext);
    EXPECT_EQ(s_console, "<3|z>\n");
    // The message names string_build_ext, not the built-in that was called. This row has a wrong
    // format with a valid array and the next one the reverse, so the argument number in the
    // message shows which check fired.
    EXPECT_RAISES(Call("show_debug_message_ext", {Val::Real(1), ArrayOf({})}), "string_build_ext :: argument 0 is not a string");
    EXPECT_RAISES(Call("show_debug_message_ext", {Val::Str("f"), Val::Real(1)}), "string_build_ext :: argument 1 is not an array");
}

// After the two strings and two numbers comes the count, followed by one type per argument, so a
// complete call has 5 + count arguments. Both limit rows are complete, which lets the limit itself
// answer. The count 2 with a single type makes 6 arguments where 7 are needed. The huge counts get
// the wrong-number message although they exceed 16, so that check runs before the limit.
// 2147483643 + 5 is 2147483648, one more than a signed 32-bit integer holds.
TEST_F(MiscBuiltins, ExternalDefineChecksItsArgumentsAndDefinesNothing) {
    struct Case {
        std::vector<double> reals;
        const char* error;
    } cases[] = {
        {{0, 0, 5, 0, 0, 0, 0, 1}, "DLL functions with more than 4 arguments cannot have string arguments"},
        {{0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "DLL functions can have at most 16 arguments"},
        {{0, 0, 2, 1}, "Wrong number of arguments to external_define()"},
        {{0, 0}, "Wrong number of arguments to external_define()"},
        // Counts near 2^31: the sum with the five fixed arguments must not overflow.
        {{0, 0, 2147483647}, "Wrong number of arguments to external_define()"},
        {{0, 0, 2147483643, 0}, "Wrong number of arguments to external_define()"},
        {{0, 0, 2, 1, 0}, "Error defining an external function."},
        {{0, 0, 4, 1, 1, 1, 1}, "Error defining an external function."},
    };
    for (const Case& c : cases) {
        std::vector<Val> args{Val::Str("lib"), Val::Str("f")};
        for (double d : c.reals) args.push_back(Val::Real(d));
        EXPECT_RAISES(CallWith("external_define", args), c.error);
    }
    // While this object lives, a failed definition answers -1 instead of raising. It lasts to the
    // end of the test, so the calls below run under it too.
    ErrorSilentScope silent;
    std::vector<Val> args{Val::Str("lib"), Val::Str("f"), Val::Real(0), Val::Real(0), Val::Real(0)};
    EXPECT_EQ(CallWith("external_define", args).Real(), -1);
    // The -1 returned by a failed definition may be passed straight on as an id, and the call then
    // answers -1 again.
    EXPECT_EQ(Call("external_call", {Val::Real(-1)}).Real(), -1);
    // No entry is ever defined: any other id answers 0.
    EXPECT_EQ(Call("external_call", {Val::Real(0), Val::Str("x")}).Real(), 0);
    EXPECT_EQ(Call("external_free", {Val::Str("lib")}).Kind(), KIND_UNDEFINED);
}

// 0x81 has bits 0 and 7 set and bit 1 clear. Switching on adds 0x02 and gives 0x83; switching off
// takes it away and must leave 0x81, not 0.
TEST_F(MiscBuiltins, DebugOverlaySwitchesItsBitOnly) {
    GR_DebugOverlayFlags = 0x81;
    Call("show_debug_overlay", {Val::Bool(true)});
    EXPECT_EQ(GR_DebugOverlayFlags, 0x83);
    Call("show_debug_overlay", {Val::Bool(false)});
    EXPECT_EQ(GR_DebugOverlayFlags, 0x81);
    // The flags are global and would carry over into later tests.
    GR_DebugOverlayFlags = 0;
}

// A command is recognised by how it begins and the rest of the text is ignored, as the tails XYZ
// and Now show. The On and Off switches share all but their last letters, so their prefixes must
// reach far enough to tell them apart.
TEST_F(MiscBuiltins, DebugEventMatchesKeywordPrefixesAndReturnsAStruct) {
    Val r = Call("debug_event", {Val::Str("GetUsedMemory")});
    ASSERT_EQ(r.Kind(), KIND_OBJECT);
    // Here -1 is the member's own value; a missing member would read as -12345.
    EXPECT_EQ(MemberReal(r, "usedMem"), -1);
    // "DumpMe" is enough for DumpMemory; quiet keeps the console clear.
    Val mem = Call("debug_event", {Val::Str("DumpMemXYZ"), Val::Bool(true)});
    EXPECT_GT(MemberReal(mem, "totalUsed"), 0);
    EXPECT_EQ(s_console, "");
    Val none = Call("debug_event", {Val::Str("NoSuchCommand")});
    // An unknown command still answers with a struct, an empty one. Such a struct may have no
    // member table at all, so a null pointer counts as zero members.
    EXPECT_EQ(none.v.pObj->members ? none.v.pObj->members->Count() : 0, 0);

    // Kept because the two commands write this global. Off is tried before On, so the second check
    // sees the flag change from 0 to 1 whatever it was at the start.
    const uint8_t pending = g_GC.useThreadPending;
    Call("debug_event", {Val::Str("MultithreadGCOffNow")});
    EXPECT_EQ(g_GC.useThreadPending, 0);
    Call("debug_event", {Val::Str("MultithreadGCOn")});
    EXPECT_EQ(g_GC.useThreadPending, 1);
    g_GC.useThreadPending = pending;
}

// The quiet call comes first, while the console is still empty, so the comparison with the empty
// text proves that it printed nothing. It must fill the struct all the same.
TEST_F(MiscBuiltins, ResourceCountsFillTheStructAndPrintUnlessQuiet) {
    Val quiet = Call("debug_event", {Val::Str("ResourceCounts"), Val::Bool(true)});
    EXPECT_EQ(s_console, "");
    for (const char* name : {"listCount", "listMaxIndex", "listArrayAllocatedSize", "mapCount", "bufferMaxIndex",
                             "surfaceCount", "partTypeArrayAllocatedSize", "timelineCount"})
        EXPECT_NE(MemberReal(quiet, name), -12345) << name;
    Val loud = Call("debug_event", {Val::Str("ResourceCounts")});
    EXPECT_NE(s_console.find("Resource Counts\nDS Lists: "), std::string::npos) << s_console;
    EXPECT_NE(s_console.find("Timelines: 0\n"), std::string::npos);
    // Quiet is read only when exactly two arguments are given.
    s_console.clear();
    Call("debug_event", {Val::Str("ResourceCounts"), Val::Bool(true), Val::Real(0)});
    EXPECT_NE(s_console.find("Resource Counts"), std::string::npos);
}

// If the name were used as a printf format, its directives would be consumed and the text would be
// missing from the trace. It must be found there byte for byte.
TEST_F(MiscBuiltins, DebugEventNameIsWrittenToTheTraceAsData) {
    // A writable array and not a literal, because mkstemp puts the chosen name in place of the six
    // X characters. The descriptor is closed at once, since the trace opens the file by its path.
    char path[] = "/tmp/vantle_misc_eventlog_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(EventLog_Open(path));
    Call("debug_event", {Val::Str("%s%s%n %d")});
    // Closed before reading, so that what was written is in the file. The file is then read as
    // binary, and unlinked before the check so that it is gone whether or not the check passes.
    EventLog_Close();
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    unlink(path);
    EXPECT_NE(bytes.str().find("%s%s%n %d"), std::string::npos);
}

}  // namespace

}  // namespace Function_Misc_test
