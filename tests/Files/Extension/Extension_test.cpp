// Extension packages read from kit-written EXTN chunks: ids, binding and call kinds, look-ups,
// options, the initialisation walk and refused packages; native classes made from the settings,
// their launch calls and typed calls; the empty external-call table.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../Platform/RValue_TestUtil.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "ExtensionTestUtil.h"
#include "Files/Extension/Extension_Class.h"
#include "host/Host_Info.h"
#include "host/Host_Log.h"
#include "kit/ExtensionWriter.h"
#include "kit/PackageWriter.h"
#include "Platform/RValue.h"

namespace Extension_test {

namespace {

using exttest::Build;
using exttest::Built;

// The external name is set equal to the name, so look-up by name and the method sought on a native
// class use the same word. Kind code 1 goes with text and 2 with numbers: echo below takes and
// returns 1, while show takes 2 and returns the default 2.
kit::ExtensionFunctionDef Fn(const std::string& name, uint32_t id, std::vector<uint32_t> kinds = {}, uint32_t ret = 2) {
    return {.name = name, .externalName = name, .id = id, .returnKind = ret, .argKinds = std::move(kinds)};
}

std::string g_Log;
// The first parameter is the context pointer registered beside the callback; it is null here
// because the text goes to a global. The newline keeps neighbouring log lines apart, so a search
// cannot match across two of them.
void Collect(void*, const char* line) { g_Log += std::string(line) + "\n"; }

// Packages, extension objects, registered classes, settings, log sink and error flag are all
// process-wide, so the fixture undoes each of them after a test. TearDown also runs when an ASSERT
// ends a test early, which is why the tests do not clean up for themselves.
class Extensions : public ::testing::Test {
protected:
    void SetUp() override {
        g_Log.clear();
        previous_ = Host_SetLogSink({Collect, nullptr});
        Error_SetSilent(false);
    }
    void TearDown() override {
        // Freeing happens while Collect is still the sink, so lines logged by it go to g_Log and
        // not to the restored sink.
        Extension_Free();
        Extension_FreeObjects();
        ExtensionClass_ClearRegistry();
        Host_Info_Clear();
        Host_SetLogSink(previous_);
        Error_ClearFlag();
    }
    HostLogSink previous_{};
};

TEST_F(Extensions, PackagesBindNativeFunctionsOnlyAndTheEarlierNameWins) {
    kit::ExtensionDef own{.origin = "PazuGames", .name = "MakerTools"};
    own.files = {{.fileName = "tools.ext", .functions = {Fn("maker_fn", 9)}}};
    kit::ExtensionDef first{.origin = "a", .name = "First", .className = "FirstClass"};
    first.files = {{.fileName = "first.ext", .functions = {Fn("shared", 1), Fn("one", 2), Fn("two", 3), Fn("three", 4), Fn("four", 5)}},
                   {.fileName = "scripts.vsl", .functions = {Fn("script_fn", 6)}}};
    kit::ExtensionDef second{.origin = "b", .name = "Second"};
    // This file name has no extension, yet its function must still bind as native, as the loop
    // over ids checks with 7.
    second.files = {{.fileName = "second", .functions = {Fn("shared", 7)}}};
    Built b = Build({own, first, second});
    ASSERT_TRUE(b.Load()) << Code_LastLoadError();
    EXPECT_EQ(Extension_Find("MakerTools"), 0);
    EXPECT_EQ(Extension_Find("makertools"), -1);
    // Both First (id 1) and Second (id 7) declare the name, and the look-up gives 1. Losing the
    // name does not unbind the later function: id 7 still has call kind 2 below.
    EXPECT_EQ(Extension_FindFunction("shared"), 1);
    EXPECT_EQ(Extension_HighestId(), 7);  // the maker's own id 9 does not count
    EXPECT_EQ(Extension_CallKind(Extension_FindFunction("maker_fn")), -1);
    EXPECT_EQ(Extension_CallKind(6), -1);  // declared in a VSL file
    for (int32_t id : {1, 2, 3, 4, 5, 7}) {
        EXPECT_EQ(Extension_CallKind(id), 2) << id;
        EXPECT_EQ(Extension_ExternalIndex(id), -1) << id;
    }
    RValue r{};
    // Starting from undefined shows that a refused call leaves the result untouched, not merely
    // that it returns false.
    r.kind = KIND_UNDEFINED;
    EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, 9, 0, nullptr, &r));
    EXPECT_EQ(r.Kind(), uint32_t(KIND_UNDEFINED));
    EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, -1, 0, nullptr, &r));
}

TEST_F(Extensions, AnEmptyChunkGivesOneEntryTablesAndNoCalls) {
    Built b = Build({});
    ASSERT_TRUE(b.Load());
    // A highest id of 0 does not prove that a function 0 exists; the call to id 0 below is still
    // refused.
    EXPECT_EQ(Extension_HighestId(), 0);
    RValue r{};
    r.kind = KIND_UNDEFINED;
    EXPECT_FALSE(Extension_CallFunction(nullptr, nullptr, 0, 0, nullptr, &r));
}

TEST_F(Extensions, OptionsAreTypedByKind) {
    kit::ExtensionDef p{.origin = "a", .name = "Opts"};
    // Option kinds are 0 for a boolean, 1 for a real and 2 for a string; an unknown kind such as 9
    // reads as undefined. Names are case-sensitive, and so is the boolean text: "true" reads false
    // and only "True" reads true.
    p.options = {{"flag", "true", 0}, {"Flag", "True", 0}, {"speed", "0.1", 1}, {"title", "hi", 2}, {"odd", "x", 9}};
    Built b = Build({p});
    ASSERT_TRUE(b.Load());
    struct Case {
        const char* name;
        uint32_t kind;
        double real;
        const char* text;
    } cases[] = {{"flag", KIND_BOOL, 0, nullptr}, {"Flag", KIND_BOOL, 1, nullptr}, {"speed", KIND_REAL, 0.100000001490116, nullptr},
                 {"title", KIND_STRING, 0, "hi"}, {"odd", KIND_UNDEFINED, 0, nullptr}, {"absent", KIND_UNDEFINED, 0, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RValue v{};
        v.kind = KIND_UNDEFINED;
        Extension_GetOptionValue(0, c.name, &v);
        EXPECT_EQ(v.Kind(), c.kind);
        if (c.kind == KIND_REAL) {
            // The expected number is 0.1 rounded to single precision and widened again. It differs
            // from the double 0.1 by about 1.5e-9, far beyond the tolerance, so parsing straight
            // to double would fail here.
            EXPECT_NEAR(v.val, c.real, 1e-15);
        }
        if (c.kind == KIND_BOOL) {
            EXPECT_EQ(v.val != 0, c.real != 0);
        }
        if (c.text) {
            EXPECT_STREQ(RValue_GetText(&v), c.text);
        }
        RValue_Free(&v);
    }
    EXPECT_EQ(Extension_GetOptionCount(0), 5);
    // Only package 0 is loaded, so index 3 is out of range and gives -1, distinct from a package
    // with no options.
    EXPECT_EQ(Extension_GetOptionCount(3), -1);
}

TEST_F(Extensions, AMissingInitialisationFunctionStopsTheWalk) {
    kit::ExtensionDef p{.origin = "a", .name = "P"};
    p.files = {{.fileName = "a.ext", .initName = "nowhere", .functions = {Fn("f", 0)}},
               {.fileName = "b.ext", .initName = "f", .functions = {Fn("g", 1)}}};
    Built b = Build({p});
    // Loading accepts an initialisation name that matches nothing; the name is resolved only when
    // Extension_Initialize walks the files.
    ASSERT_TRUE(b.Load());
    EXPECT_RAISES(Extension_Initialize(), "Could not locate initialization function nowhere");
    // The second file's function would have been called: nothing was, no extension list exists.
    EXPECT_EQ(g_Log.find("Attempting to call extension function"), std::string::npos);
}

TEST_F(Extensions, MalformedChunksAreRefused) {
    struct Case {
        const char* what;
        uint32_t id;
        bool pastEnd;
    } cases[] = {{"id -1", 0xFFFFFFFFu, false}, {"id 2^31", 0x80000000u, false}, {"id 65536", 65536, false},
                 {"offset past the end", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit::ExtensionDef p{.origin = "a", .name = "P"};
        p.files = {{.fileName = "a.ext", .functions = {Fn("bad_fn", c.id)}}};
        Built b = Build({p});
        if (c.pastEnd) {
            // The first package offset points past the package.
            const uint32_t past = uint32_t(b.bytes.size()) + 16;
            // The chunk data opens with the four-byte package count, so the first package offset
            // sits at +4. Offsets count from the start of the whole package, hence a value based
            // on the size of all the bytes.
            std::memcpy(&b.bytes[b.data + 4], &past, 4);
        }
        // Every case uses the name bad_fn, so a message left by an earlier case would satisfy the
        // check below.
        Code_ClearLoadError();
        EXPECT_FALSE(b.Load());
        EXPECT_EQ(Extension_PackageCount(), 0);
        // A bad id is found after the function's name has been read, so the message can name it;
        // with a bad package offset no function is ever reached.
        if (!c.pastEnd) {
            EXPECT_NE(std::string(Code_LastLoadError()).find("bad_fn"), std::string::npos) << Code_LastLoadError();
        }
    }
    Extension_Free();
}

// ---- Native classes ----
std::vector<std::string> g_Calls;
struct Widget : ExtensionObject {
    int32_t serial;
    explicit Widget(int32_t s) : serial(s) {}
};
int32_t g_Serial = 0;
// Keeps echo's text alive after the method returns, since the result carries only a pointer to it.
std::string g_Text;

ExtensionObject* NewWidget() { return new Widget(++g_Serial); }

// Each method gives its selector, result type, argument types and body, and the body must use the
// union member matching the type letter. showAll: stands before show: so that a look-up by mere
// prefix would pick the wrong one and return 99.
const ExtensionClass kWidget = {
    "Widget",
    nullptr,
    NewWidget,
    {
        {"onLaunch:", "v", {"@"}, [](ExtensionObject*, const ExtensionValue*, ExtensionValue*) { g_Calls.push_back("onLaunch"); }},
        {"Init", "v", {}, [](ExtensionObject*, const ExtensionValue*, ExtensionValue*) { g_Calls.push_back("Init"); }},
        {"showAll:", "d", {"d"}, [](ExtensionObject*, const ExtensionValue*, ExtensionValue* r) { r->d = 99; }},
        {"show:", "d", {"d"}, [](ExtensionObject* self, const ExtensionValue* a, ExtensionValue* r) {
             // The serial tells instances apart: 5 gives 1005 on the first object and 2005 on the
             // second. The cast holds because NewWidget makes every object of this class.
             r->d = a[0].d + 1000 * static_cast<Widget*>(self)->serial;
         }},
        {"flag:", "B", {"d"}, [](ExtensionObject*, const ExtensionValue*, ExtensionValue* r) { r->B = true; }},
        {"echo:", "*", {"*"}, [](ExtensionObject*, const ExtensionValue* a, ExtensionValue* r) {
             g_Text = a[0].text;
             r->text = g_Text.c_str();
         }},
        {"count:", "I", {"I"}, [](ExtensionObject*, const ExtensionValue* a, ExtensionValue* r) { r->I = a[0].I; }},
    },
};

TEST_F(Extensions, ClassesFromTheSettingsAreMadeAndLaunchedInOrder) {
    ExtensionClass_Register(kWidget);
    // The fixture does not clear this list, so calls recorded by another test would otherwise
    // remain.
    g_Calls.clear();
    // The count may be text, as here, or a number, as in the next test. The unregistered class is
    // logged and skipped, leaving two objects from three entries.
    ASSERT_TRUE(Host_Info_LoadText(R"({"PZNumExtensionClasses": "3", "PZExtensionClass0": "Missing",
                                       "PZExtensionClass1": "Widget", "PZExtensionClass2": "Widget"})"));
    SetupExtensions();
    ASSERT_NE(g_pExtensionList, nullptr);
    EXPECT_EQ(g_pExtensionList->size(), 2u);
    EXPECT_NE(g_Log.find("Expecting 3 extensions"), std::string::npos);
    EXPECT_NE(g_Log.find("Unable to create extension class Missing"), std::string::npos);
    EXPECT_NE(g_Log.find("Created 2 classes "), std::string::npos);
    // Each object gets onLaunch and then Init before the next object gets either.
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"onLaunch", "Init", "onLaunch", "Init"}));
}

TEST_F(Extensions, CallsConvertArgumentsAndResultsByTheMethodsTypes) {
    ExtensionClass_Register(kWidget);
    ASSERT_TRUE(Host_Info_LoadText(R"({"PZNumExtensionClasses": 2, "PZExtensionClass0": "Widget", "PZExtensionClass1": "Widget"})"));
    // Must come before SetupExtensions, which makes the objects: the first then has serial 1
    // whatever ran earlier.
    g_Serial = 0;
    SetupExtensions();
    kit::ExtensionDef p{.origin = "a", .name = "W", .className = "Widget"};
    p.files = {{.fileName = "w.ext",
                .functions = {Fn("show", 0, {2}), Fn("flag", 1, {2}), Fn("echo", 2, {1}, 1), Fn("count", 3, {2}),
                              Fn("nothing", 4, {2})}}};
    Built b = Build({p});
    ASSERT_TRUE(b.Load());
    // The argument is passed by value, so n can be reused between calls. A string result belongs
    // to the caller, who frees it.
    auto call = [](int32_t id, RValue arg) {
        RValue r{};
        r.kind = KIND_UNDEFINED;
        Extension_CallFunction(nullptr, nullptr, id, 1, &arg, &r);
        return r;
    };
    RValue n{};
    RValue_SetReal(&n, 5);
    // "show" is show:, never showAll:, and always on the first Widget.
    EXPECT_EQ(call(0, n).val, 1005.0);
    RValue flag = call(1, n);
    EXPECT_EQ(flag.Kind(), uint32_t(KIND_REAL));
    // The method sets true, but B is not a supported result type, so the caller gets the real 0
    // and a log line.
    EXPECT_EQ(flag.val, 0.0);
    EXPECT_NE(g_Log.find("Extension function returning unknown type B"), std::string::npos);
    // A number where the declared string goes reaches the char-pointer parameter as "".
    RValue echoed = call(2, n);
    EXPECT_STREQ(RValue_GetText(&echoed), "");
    RValue_Free(&echoed);
    ScopedString word("word");
    echoed = call(2, word.v);
    EXPECT_STREQ(RValue_GetText(&echoed), "word");
    RValue_Free(&echoed);
    // Unsigned parameters saturate: -1.5 and NaN give 0.
    RValue_SetReal(&n, -1.5);
    EXPECT_EQ(call(3, n).val, 0.0);
    RValue_SetReal(&n, std::nan(""));
    EXPECT_EQ(call(3, n).val, 0.0);
    RValue_SetReal(&n, 1e12);
    // 1e12 exceeds 32 bits and stops at 2^32 - 1.
    EXPECT_EQ(call(3, n).val, 4294967295.0);
    EXPECT_EQ(call(4, n).val, 0.0);
    EXPECT_NE(g_Log.find("Unable to find extension method nothing on class Widget"), std::string::npos);
    RValue r{};
    r.kind = KIND_UNDEFINED;
    // With no external calls in the table, the result is overwritten with a real 0, unlike a
    // refused Extension_CallFunction, which leaves it undefined.
    External_Call(nullptr, nullptr, 5, 0, nullptr, &r);
    EXPECT_EQ(r.Kind(), uint32_t(KIND_REAL));
    EXPECT_EQ(r.val, 0.0);
}

}  // namespace

}  // namespace Extension_test
