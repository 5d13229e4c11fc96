// The device and system members of the platform unit: the model table and the density, the packed
// system version, the cached locale, network queries, orientation masks, URLs (file names of the
// save area and the bundle, refused schemes, paths too long to open whole), the rating prompt,
// the clipboard, cloud ids and analytics pairs.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FunctionTestUtil.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Pazu_Functions.h"
#include "Files/Option/Option_Main.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Platform/PlatformPaths.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_Registry.h"
#include "host/Host_Device.h"
#include "host/Host_Platform.h"
#include "ios/DialogHost.h"
#include "ios/EAGLView.h"
#include "ios/RunnerViewController.h"
#include "ios/ViewTestUtil.h"
#include "ios/iPad_RunnerAppDelegate.h"
#include "../Graphics_API/CommonOpenGL/GLTestContext.h"

namespace Pazu_Device_test {

namespace {

// Sets up a known device through the host's test hooks, calls the built-ins by name, and reads
// back either the answer or the trace the call left: the allowed mask, the list of opened URLs,
// the last rating text or the console lines. The hooks and g_DeviceType are process-wide, so the
// fixtures put them back in TearDown. PazuURLs adds real files in a temporary save area and
// bundle, and PazuInfo runs on a graphics fixture because the info map includes GL keys.
Val S(const char* text) { return Val::Str(text); }
Val R(double d) { return Val::Real(d); }

class PazuDevice : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        Function_Pazu_Init();
        Function_Misc_Init();
        // Saved because the model table test overwrites the global for each of its cases.
        savedDeviceType = g_DeviceType;
    }
    // Undoes the hooks whether or not the test used them, so a test may stop at a failed assertion
    // without leaving a false machine, version or connection to the next one.
    void TearDown() override {
        Host_SetMachineForTest(nullptr);
        Host_SetSystemVersionForTest(nullptr);
        Host_SetInternetForTest(-1);
        Host_ClearOpenedURLs();
        Host_Clipboard_ResetForTest();
        DialogScript_SetText(nullptr);
        g_DeviceType = savedDeviceType;
        // The orientation locks leave the view a layout to run at its next tick, besides the mask.
        viewtest::ResetViewState();
        BuiltinTest::TearDown();
    }
    int32_t savedDeviceType = 0;
};

TEST_F(PazuDevice, TheModelTableGivesKindAndDensityAndTheStoredKindCoversUnlistedModels) {
    std::vector<std::string> seen;
    for (const DeviceModelEntry& e : g_DeviceModels) {
        // Each model is compared with those before it, since a second row for the same model would
        // make its answer depend on the search order.
        for (const std::string& other : seen) EXPECT_NE(other, e.model) << "listed twice";
        seen.emplace_back(e.model);
    }
    // Pins the size of the table: adding or dropping a model means changing this number too.
    EXPECT_EQ(seen.size(), 91u);

    const struct {
        const char* machine;
        int32_t storedKind;  // -1: the kind the view's set-up would store
        double device, dpi;
    } cases[] = {
        {"iPhone99,9", -1, 1, 326}, {"x86_64", -1, 18, 163},    {"iPad3,4", -1, 3, 264},
        {"AppleTV5,3", -1, 2, 163}, {"iPhone99,9", 2, 2, 163},  {"iPhone11,6", -1, 17, 458},
        {"iPad1,1", -1, 2, 132},    {"iphone3,1", -1, 1, 326},  // the comparison is exact
    };
    // The unlisted iPhone99,9 shows what the stored kind decides: with the kind Device_GetType
    // derives it answers 1 and 326 dpi, with a stored kind of 2 it answers 2 and 163 dpi.
    for (const auto& c : cases) {
        Host_SetMachineForTest(c.machine);
        // Comes after the machine is set, because Device_GetType depends on the machine name.
        g_DeviceType = c.storedKind < 0 ? Device_GetType() : c.storedKind;
        EXPECT_EQ(Call("Pazu_GetDevice").Real(), c.device) << c.machine;
        EXPECT_EQ(Call("display_get_dpi_x").Real(), c.dpi) << c.machine;
        EXPECT_EQ(Call("display_get_dpi_y").Real(), c.dpi) << c.machine;
    }
    Host_SetMachineForTest(nullptr);
    EXPECT_EQ(Device_GetType(), 18) << "the host is the simulator row";
    EXPECT_EQ(Call("Pazu_GetPlatform").Real(), 3);
    EXPECT_EQ(Platform_GetOSType(), 3);
}

TEST_F(PazuDevice, TheSystemVersionPacksIntoOneNumber) {
    const struct {
        const char* text;
        int32_t code;
    } cases[] = {{"12.4.1", 201342977}, {"12.4", (12 << 24) | (4 << 12)}, {"10", 10 << 24}, {"", 0},
                 {"9.x.7", (9 << 24) | 7}, {"1.65536.4096", 1 << 24}, {"3.2.1.9", (3 << 24) | (2 << 12) | 1}};
    for (const auto& c : cases) EXPECT_EQ(OS_GetVersionCode(c.text), c.code) << c.text;
    // The rating test needs the host's own version to be at least 10.3, where iOS has its own
    // rating prompt.
    EXPECT_GE(strtod(HOST_SYSTEM_VERSION, nullptr), 10.3);
    EXPECT_EQ(OS_GetVersionCode(), OS_GetVersionCode(HOST_SYSTEM_VERSION));
}

TEST_F(PazuDevice, FixedAnswers) {
    EXPECT_EQ(Call("Pazu_GetCPUDetails").Real(), 0);
    EXPECT_EQ(Call("Pazu_GetSessionKey").Real(), 0);
    EXPECT_EQ(Call("device_is_keypad_open").Real(), 0);
    EXPECT_EQ(Call("os_request_permission", {S("x")}).Real(), 0);
    EXPECT_EQ(Call("os_check_permission", {S("x")}).Real(), 0);
    EXPECT_EQ(Call("code_is_compiled").Real(), 0);
    EXPECT_EQ(Call("window_has_focus").Real(), 1);
    EXPECT_EQ(Call("url_get_domain").Text(), "localhost");
    const double a = Call("get_timer").Real();
    // The timer counts microseconds, so a sleep of 2000 must show as at least 2000. There is no
    // upper bound, as a sleep may overrun.
    usleep(2000);
    EXPECT_GE(Call("get_timer").Real() - a, 2000);
    // These values are exact in binary, so they can be compared for equality. The tilt is global
    // and is set back to zero at the end.
    RunnerViewController_DidAccelerate(0.5, -0.25, 1.0);
    EXPECT_EQ(Call("device_get_tilt_x").Real(), 0.5);
    EXPECT_EQ(Call("device_get_tilt_y").Real(), -0.25);
    EXPECT_EQ(Call("device_get_tilt_z").Real(), 1.0);
    RunnerViewController_DidAccelerate(0, 0, 0);
}

TEST_F(PazuDevice, NetworkQueriesAnswerABoolForEveryKnownAttempt) {
    for (int32_t connected : {1, 0}) {
        Host_SetInternetForTest(connected);
        for (const Val& attempt : {Val::Undefined(), R(0), R(1), R(2), R(3)}) {
            std::vector<Val> args;
            // Undefined in the list stands for a call with no argument at all, which must answer
            // like the known attempts 0 to 3.
            if (attempt.Kind() != KIND_UNDEFINED) args.push_back(attempt);
            const Val result = CallWith("os_is_network_connected", args);
            EXPECT_EQ(result.Kind(), uint32_t(KIND_BOOL));
            EXPECT_EQ(result.Real() != 0, connected == 1);
        }
    }
    Host_SetInternetForTest(1);
    EXPECT_RAISES(Call("os_is_network_connected", {R(4)}),
                  "os_is_network_connected called with unsupported attempt_connection parameter (4)\n");
    // Silenced, the refused attempt still answers a bool, and it is false although the host was
    // just set to connected.
    Error_SetSilent(true);
    const Val refused = Call("os_is_network_connected", {R(4)});
    EXPECT_EQ(refused.Kind(), uint32_t(KIND_BOOL));
    EXPECT_EQ(refused.Real(), 0);
}

TEST_F(PazuDevice, OrientationLocksSetTheAllowedMask) {
    // Landscape locked gives 2, portrait locked gives 4, and neither gives 15, which is 1 + 2 + 4
    // + 8, the four orientations together.
    EXPECT_EQ(Call("os_set_orientation_lock", {Val::Bool(true), Val::Bool(false)}).Real(), 0);
    EXPECT_EQ(g_AllowedOrientations, 2);
    Call("os_set_orientation_lock", {Val::Bool(false), Val::Bool(true)});
    EXPECT_EQ(g_AllowedOrientations, 4);
    // Cleared first, so the flag checked below can only have been raised by the call that follows.
    g_OrientationRefreshRequested = false;
    Call("os_set_orientation_lock", {Val::Bool(false), Val::Bool(false)});
    EXPECT_EQ(g_AllowedOrientations, 15);
    EXPECT_TRUE(g_OrientationRefreshRequested);

    // Locked: the orientation shown alone (1 landscape right, 2 landscape left, 4 portrait, 8 upside down).
    const struct {
        // The status bar values follow the iOS interface orientations, which are numbered
        // differently from the mask bits: 4 is landscape left and gives bit 2, 3 is landscape
        // right and gives bit 1.
        int32_t statusBar, mask;
    } shown[] = {{4, 2}, {3, 1}, {1, 4}, {2, 8}};
    for (const auto& c : shown) {
        View_SetStatusBarOrientation(c.statusBar);
        EXPECT_EQ(Call("os_lock_orientation", {R(1)}).Real(), 0);
        EXPECT_EQ(g_AllowedOrientations, c.mask) << c.statusBar;
    }
    // Unlocked: the game's options.
    const IniSettings saved = g_IniSettings;
    // Only the two portrait options are on, so the mask is 4 + 8 = 12. The whole settings struct
    // is restored afterwards, as later tests share it.
    g_IniSettings.orientLandscape = false;
    g_IniSettings.orientPortrait = true;
    g_IniSettings.orientLandscapeFlipped = false;
    g_IniSettings.orientPortraitFlipped = true;
    Call("os_lock_orientation", {R(0)});
    EXPECT_EQ(g_AllowedOrientations, 12);
    g_IniSettings = saved;
}

TEST_F(PazuDevice, TheRatingPromptAsksBelowTheVersionThatHasItsOwn) {
    Host_SetSystemVersionForTest("10.2");
    // One line answers one prompt: the first call reads yes and opens its URL, the second reads
    // no.
    DialogScript_SetText("yes\nno\n");
    Call("shop_leave_rating", {S("a#b"), S("Rate"), S("Later"), S("https://example.com/app")});
    // A # in the question becomes a line break.
    EXPECT_STREQ(OS_LastRatingText(), "a\nb");
    EXPECT_EQ(Host_OpenedURLs(), std::vector<std::string>{"https://example.com/app"});
    Call("shop_leave_rating", {S("again"), S("Rate"), S("Later"), S("https://example.com/other")});
    EXPECT_STREQ(OS_LastRatingText(), "again");
    EXPECT_EQ(Host_OpenedURLs().size(), 1u) << "no leaves the URL alone";

    Host_ClearOpenedURLs();
    Host_SetSystemVersionForTest(nullptr);  // the host's own version has the system's prompt
    DialogScript_SetText("yes\n");
    Call("shop_leave_rating", {S("x#y"), S("Rate"), S("Later"), S("https://example.com/app")});
    // The text is still that of the earlier prompt, which shows the dialog was not used; the yes
    // waiting in the script therefore opens nothing.
    EXPECT_STREQ(OS_LastRatingText(), "again");
    EXPECT_TRUE(Host_OpenedURLs().empty());
}

TEST_F(PazuDevice, TheClipboardRoundTripsAndIsEmptyAtFirst) {
    const Val has = Call("clipboard_has_text");
    EXPECT_EQ(has.Kind(), uint32_t(KIND_BOOL));
    EXPECT_EQ(has.Real(), 0);
    EXPECT_EQ(Call("clipboard_get_text").Kind(), uint32_t(KIND_UNDEFINED));
    // An accented letter and a line break have to come back byte for byte.
    EXPECT_EQ(Call("clipboard_set_text", {S("héllo\nworld")}).Real(), 0);
    EXPECT_EQ(Call("clipboard_has_text").Real(), 1);
    EXPECT_EQ(Call("clipboard_get_text").Text(), "héllo\nworld");
    // Storing an empty string must look the same as never having stored one: no text, and
    // undefined when read.
    Call("clipboard_set_text", {S("")});
    EXPECT_EQ(Call("clipboard_has_text").Real(), 0);
    EXPECT_EQ(Call("clipboard_get_text").Kind(), uint32_t(KIND_UNDEFINED));
}

TEST_F(PazuDevice, PowerSaveIsStoredWithoutAWindow) {
    // Both values are written, so a call that ignored its argument would fail one of the two
    // checks.
    Call("os_powersave_enable", {Val::Bool(false)});
    EXPECT_FALSE(Host_PowerSave_Enabled());
    Call("os_powersave_enable", {Val::Bool(true)});
    EXPECT_TRUE(Host_PowerSave_Enabled());
}

TEST_F(PazuDevice, CloudCallsAnswerTheNextRequestIdAndCheckTheirInput) {
    // Peeking does not use the id up, so each call that starts no request must answer this same
    // number.
    const double next = AsyncQueue_PeekNextRequestId();
    EXPECT_EQ(Call("cloud_synchronise").Real(), next);
    EXPECT_EQ(Call("cloud_synchronise").Real(), next) << "no request starts, so the id stays the next one";
    EXPECT_EQ(Call("cloud_string_save", {S("text"), R(1)}).Real(), next);
    EXPECT_RAISES(Call("cloud_string_save", {R(1), R(2)}), "Illegal argument type");
    EXPECT_RAISES(Call("cloud_file_save", {R(1), R(2)}), "Illegal argument type");
    EXPECT_RAISES(Call("cloud_file_save", {S("a")}), "Illegal argument count");
    gltest::ConsoleLines console;
    // A file that cannot be opened answers 0 instead of a request id and logs the name. This is no
    // raised error, unlike a wrong type or a missing argument.
    EXPECT_EQ(Call("cloud_file_save", {S("missing"), S("d")}).Real(), 0);
    EXPECT_TRUE(console.Has("ERROR!!! :: Failed to open file: missing")) << console.All();
}

TEST_F(PazuDevice, AnalyticsPairsMustBeTextAndReal) {
    EXPECT_RAISES(Call("analytics_event_ext", {S("n"), S("k"), S("s")}),
                  "malformed analytics parameter must be string, number pair");
    // Even an integer is refused: the value of a pair must be a real.
    EXPECT_RAISES(Call("analytics_event_ext", {S("n"), S("k"), Val::Int32(1)}),
                  "malformed analytics parameter must be string, number pair");
    EXPECT_RAISES(Call("analytics_event_ext", {S("n"), R(1), R(1)}),
                  "malformed analytics parameter must be string, number pair");
    // A last key without a value is tolerated, and so is an event with no pairs at all.
    EXPECT_EQ(Call("analytics_event_ext", {S("n"), S("k"), R(1), S("x")}).Kind(), uint32_t(KIND_UNDEFINED));
    EXPECT_EQ(Call("analytics_event_ext", {S("n")}).Kind(), uint32_t(KIND_UNDEFINED));
    EXPECT_EQ(Call("analytics_event", {S("n")}).Kind(), uint32_t(KIND_UNDEFINED));
}

// A save area and a bundle in a temporary folder.
class PazuURLs : public PazuDevice, protected TempSaveAndBundle {
protected:
    void SetUp() override {
        PazuDevice::SetUp();
        Make("pazu_urls");
    }
    void TearDown() override {
        // Drops the temporary folders before the base class resets the device, the reverse of
        // SetUp.
        Drop();
        PazuDevice::TearDown();
    }
    // Resolves links, so the expected URL still matches when the temporary folder is reached
    // through one. If realpath fails, the path is used unchanged; the buffer it allocates is freed
    // here, and freeing null does nothing.
    static std::string Real(const std::string& path) {
        char* r = realpath(path.c_str(), nullptr);
        std::string out = r ? r : path;
        free(r);
        return out;
    }
};

TEST_F(PazuURLs, FileNamesOpenAsFileURLsAndOtherURLsAsTheyAre) {
    Write(bundle + "index.html", "<p>");
    Write(save + "notes.txt", "n");
    // The same name lies in both places with different contents, and the expected URL names the
    // copy in the save area, so that one wins over the bundle.
    Write(bundle + "notes.txt", "bundle");
    EXPECT_EQ(Call("url_open", {S("index.html")}).Real(), 0);
    Call("url_open_ext", {S("notes.txt"), S("_blank")});
    Call("url_open_full", {S("https://example.com/a?b=c"), S("_blank"), S("")});
    Call("url_open", {S("mailto:someone@example.com")});
    const std::vector<std::string> expected = {"file:/" + Real(bundle + "index.html"), "file:/" + Real(save + "notes.txt"),
                                               "https://example.com/a?b=c", "mailto:someone@example.com"};
    EXPECT_EQ(Host_OpenedURLs(), expected);

    // The scheme is recognised in upper case as well.
    EXPECT_RAISES(Call("url_open", {S("FILE:/x")}), "file URI protocol not support.");
    // A colon alone does not make a URL: an unknown scheme gets the same message as a name that
    // matches no file.
    EXPECT_RAISES(Call("url_open", {S("a:b")}),
                  "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file.");
    EXPECT_RAISES(Call("url_open", {S("nothing-here")}),
                  "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file.");
    EXPECT_RAISES(Call("url_open", {R(5)}), "Illegal argument type");
    EXPECT_RAISES(Call("url_open"), "Illegal argument count");
    // None of the refused calls may have added a URL to the list.
    EXPECT_EQ(Host_OpenedURLs().size(), expected.size());
}

// A found file whose "file:/" URL would not fit in 1024 bytes is not opened cut short (which would
// name another file): it is logged and nothing opens.
TEST_F(PazuURLs, AFilePathTooLongForTheURLOpensNothing) {
    // A bundle file whose "file:/" URL is `urlLength` bytes long, through folders of 200 characters.
    const size_t prefix = 6 + Real(bundle).size() + 1;
    // Returns the name relative to the bundle. urlLength must be greater than prefix, because the
    // subtraction is unsigned and would wrap. The fill character keeps the folders of two calls
    // apart.
    auto fileWithURLOf = [&](size_t urlLength, char fill) {
        std::string dir = bundle, name;
        size_t left = urlLength - prefix;
        // Each round uses 200 characters and a slash. Stopping at 201 or less leaves at least one
        // character for the file name and keeps it within the usual 255-byte limit: 450 goes to
        // 249 and then 48, and 2 * 201 + 48 is 450 again.
        while (left > 201) {
            const std::string part(200, fill);
            dir += part + "/";
            name += part + "/";
            // mkdir makes one level at a time, so the outer folder has to exist before the next
            // round.
            mkdir(dir.c_str(), 0775);
            left -= 201;
        }
        name += std::string(left, fill);
        Write(bundle + name, "x");
        return name;
    };
    // 1024 characters and the terminator need 1025 bytes, one more than fits.
    const std::string tooLong = fileWithURLOf(1024, 'a');
    gltest::ConsoleLines console;
    EXPECT_EQ(Call("url_open", {S(tooLong.c_str())}).Real(), 0);
    EXPECT_TRUE(Host_OpenedURLs().empty());
    EXPECT_NE(console.All().find("nothing is opened"), std::string::npos) << console.All();

    // One byte shorter it opens whole.
    const std::string fitting = fileWithURLOf(1023, 'b');
    Call("url_open", {S(fitting.c_str())});
    // Asserted because the next lines read the first entry. 1023 characters and the terminator
    // fill the 1024 bytes exactly.
    ASSERT_EQ(Host_OpenedURLs().size(), 1u);
    EXPECT_EQ(Host_OpenedURLs()[0], "file:/" + Real(bundle) + "/" + fitting);
    EXPECT_EQ(Host_OpenedURLs()[0].size(), 1023u);
}

TEST(PazuPaths, ResolvePathJoinsAndStandardises) {
    char out[64];
    // The single dot and the doubled slash vanish, and the double dot takes c with it.
    Platform_ResolvePath("/a/./b//c/../d", out, sizeof out);
    EXPECT_STREQ(out, "/a/b/d");
    // A double dot at the root has nothing to remove and stays at the root.
    Platform_ResolvePath("/../x", out, sizeof out);
    EXPECT_STREQ(out, "/x");
    // The size includes the terminator, so 4 bytes hold three characters and the rest is cut off.
    Platform_ResolvePath("/abcdef", out, 4);
    EXPECT_STREQ(out, "/ab");
    EXPECT_TRUE(File_DirectoryExists("/tmp"));
    // The path exists but is a file, so existence alone must not count as a directory.
    EXPECT_FALSE(File_DirectoryExists("/proc/self/status"));
    EXPECT_EQ(Input_GetRawMouseX(10), 0);
    EXPECT_EQ(Input_GetRawMouseY(~0u), 0);
}

// os_get_info needs the graphics keys, so it runs with a display.
class PazuInfo : public gltest::GLTest {
protected:
    void TearDown() override {
        Host_Device_SetProviderTextForTest(nullptr);
        gltest::GLTest::TearDown();
    }
    // The key is a string value built for the search, so it is freed on the way out, after the
    // result has been taken.
    static bool Has(CDsMap* map, const char* key) {
        RValue k;
        RValue_InitString(&k, key);
        const bool found = map->Find(&k) != nullptr;
        RValue_Free(&k);
        return found;
    }
    // Returns a pointer into the map's own entry, or null when the key is missing. Use it before
    // the map is destroyed; the temporary key is no longer needed by then.
    static RValue* Get(CDsMap* map, const char* key) {
        RValue k;
        RValue_InitString(&k, key);
        DsMapEntry* e = map->Find(&k);
        RValue_Free(&k);
        return e ? &e->value : nullptr;
    }
};

TEST_F(PazuInfo, TheMapHoldsTheSystemKeysTheGraphicsKeysTheIdentifierAndIs64Bit) {
    const char* keys[] = {"name",          "systemName",     "systemVersion", "model",        "localisedModel",
                          "uiIdiom",       "platform",       "hwModel",       "freeDiskSpace", "totalDiskSpace",
                          "cpuFrequency",  "busFrequency",   "cpuCount",      "totalMemory",  "userMemory",
                          "maxSocketBufferSize"};
    const std::vector<OSInfoEntry> entries = OS_InfoEntries();
    // Asserted because the loop below indexes 16 entries. The loop also fixes their order, not
    // just their presence.
    ASSERT_EQ(entries.size(), 16u);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(entries[i].key, keys[i]);

    Host_Device_SetProviderTextForTest("abc");
    int32_t index = OS_BuildInfoMap();
    CDsMap* map = DsMap_GetByIndex(index);
    ASSERT_NE(map, nullptr);
    // 16 system keys, 6 graphics keys, and then udid and is64bit make 24.
    EXPECT_EQ(map->Size(), 16 + 6 + 2);
    for (const char* key : keys) EXPECT_TRUE(Has(map, key)) << key;
    for (const char* key : {"GL_VERSION", "GL_VENDOR", "GL_RENDERER", "GL_EXTENSIONS", "GL_SHADING_LANGUAGE_VERSION",
                            "GL_MAX_TEXTURE_SIZE"})
        EXPECT_TRUE(Has(map, key)) << key;
    EXPECT_STREQ(RValue_GetText(Get(map, "udid")), "abc");
    EXPECT_EQ(Get(map, "is64bit")->val, 1);
    EXPECT_EQ(Get(map, "uiIdiom")->val, -1);
    EXPECT_STREQ(RValue_GetText(Get(map, "platform")), "x86_64");
    EXPECT_STREQ(RValue_GetText(Get(map, "systemVersion")), HOST_SYSTEM_VERSION);
    EXPECT_EQ(Get(map, "cpuCount")->val, double(sysconf(_SC_NPROCESSORS_ONLN)));
    // Whole bytes, beyond what 32 bits hold on any machine with 2 GiB or more.
    FILE* f = fopen("/proc/meminfo", "r");
    ASSERT_NE(f, nullptr);
    char line[256];
    // Stays at -1 if no MemTotal line is found, so the comparison below fails instead of passing
    // by chance. The kB in that line are units of 1024 bytes.
    double memTotal = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "MemTotal: %lf kB", &memTotal) == 1) break;
    fclose(f);
    EXPECT_EQ(Get(map, "totalMemory")->val, memTotal * 1024.0);
    DsMap_DestroyByIndex(index);

    // This text counts as having no identifier: udid is left out of the map while is64bit is still
    // added.
    Host_Device_SetProviderTextForTest("NOT YET SUPPORTED");
    index = OS_BuildInfoMap();
    map = DsMap_GetByIndex(index);
    ASSERT_NE(map, nullptr);
    EXPECT_FALSE(Has(map, "udid"));
    EXPECT_TRUE(Has(map, "is64bit"));
    DsMap_DestroyByIndex(index);

    const std::string longId(3000, 'q');
    Host_Device_SetProviderTextForTest(longId.c_str());
    index = OS_BuildInfoMap();
    map = DsMap_GetByIndex(index);
    ASSERT_NE(map, nullptr);
    // The identifier is cut from 3000 to 2047 bytes, which with a terminator makes 2048.
    EXPECT_EQ(std::string(RValue_GetText(Get(map, "udid"))), std::string(2047, 'q'));
    DsMap_DestroyByIndex(index);

    // A cut never splits a character: "é" (two bytes) across the 2047th byte goes whole.
    const std::string accented = std::string(2046, 'q') + "\xC3\xA9" + "tail";
    Host_Device_SetProviderTextForTest(accented.c_str());
    index = OS_BuildInfoMap();
    map = DsMap_GetByIndex(index);
    ASSERT_NE(map, nullptr);
    // The accented letter takes bytes 2047 and 2048. Keeping 2047 bytes would leave half of it,
    // which is not valid UTF-8, so the text ends one byte earlier.
    EXPECT_EQ(std::string(RValue_GetText(Get(map, "udid"))), std::string(2046, 'q'));
    DsMap_DestroyByIndex(index);
}

}  // namespace

}  // namespace Pazu_Device_test
