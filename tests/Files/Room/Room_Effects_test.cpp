// Layer effect descriptions read from a package's FEDS chunk (counts, replaced names, kinds,
// parameter counts, defaults and options, malformed entries, corrupt tables) and the effects
// manager's temporary-surface pool (reuse by size, the sweep, a second release).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../Graphics/TexturePackage.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Room/RoomTestUtil.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Effects.h"
#include "kit/EffectWriter.h"
#include "Platform/GC.h"
#include "Platform/OutputChannel.h"

namespace Room_Effects_test {

namespace {

// A function-local static, so the lines outlive a single test; both fixtures clear the list in
// SetUp before they install the sink that fills it.
std::vector<std::string>& Console() {
    static std::vector<std::string> lines;
    return lines;
}
// Output may arrive in pieces, so text is gathered in `pending` and only finished lines reach
// Console(). "ab" followed by "c\nd" stores "abc" and keeps "d" for the next call. `pending` is
// not cleared between tests: an unfinished line is joined to whatever is printed next.
void CaptureAll(const char* text) {
    static std::string pending;
    pending += text;
    // One piece can hold several line ends, so the loop runs until no newline is left. The newline
    // itself is dropped, which lets tests compare whole lines with ==.
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        Console().push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
    }
}

class Descriptions : public runtest::RunnerFixture {
protected:
    // SetUp and TearDown are also called by hand from the middle of tests that load more than one
    // package, so the pair has to leave the runner ready for another Load each time.
    void SetUp() override {
        runtest::RunnerFixture::SetUp();
        Console().clear();
        OutputChannel_SetCaptureSink(CaptureAll);
    }
    void TearDown() override {
        // The sink goes before the base teardown, so nothing printed there ends up in Console().
        OutputChannel_SetCaptureSink(nullptr);
        runtest::RunnerFixture::TearDown();
    }
    // A package holding only the FEDS chunk given.
    bool LoadEffects(const kit::EffectsDef& effects) {
        kit::Package p = kit::SingleRoomGame("exit.i");
        kit::AddEffects(p, effects);
        return Load(p);
    }
    // Linear search by name that returns the first match. A null description gives null instead of
    // a crash, since `d` is tested in the loop condition, and entries without a name are passed
    // over.
    static const EffectParameter* Param(const EffectDescription* d, const char* name) {
        for (int32_t i = 0; d && i < d->parameterCount; ++i)
            if (d->parameters[i].name && !std::strcmp(d->parameters[i].name, name)) return &d->parameters[i];
        return nullptr;
    }
};

TEST_F(Descriptions, CountsBelowOneReadNothingAndALaterRecordOfTheSameNameWins) {
    // The manager may already hold descriptions before the load, so the test compares with this
    // count and not with zero.
    const int32_t before = g_EffectsManager.DescriptionCount();
    // One record is supplied in both rounds while the chunk's count says 0 or -1, so the count
    // alone decides that nothing is read.
    for (int32_t count : {0, -1}) {
        ASSERT_TRUE(LoadEffects({.count = count, .effects = {{"cnt_a", kit::EffectInfo("cnt_a", "filter")}}}));
        EXPECT_EQ(g_EffectsManager.DescriptionCount(), before) << count;
        EXPECT_EQ(g_EffectsManager.FindDescription("cnt_a"), nullptr);
        // Each round needs a fresh runner for its load. The restart after the last round also
        // serves the load that follows the loop.
        TearDown();
        SetUp();
    }
    // The two "dup_a" records differ only in their type, so the kind found later shows which of
    // them was kept. The last three records lack, in turn, a record name, the info text and the
    // name inside the info.
    ASSERT_TRUE(LoadEffects({.effects = {{"dup_a", kit::EffectInfo("dup_a", "filter")},
                                         {"dup_a", kit::EffectInfo("dup_a", "effect")},
                                         {"dup_other", kit::EffectInfo("dup_other", "blur")},
                                         {std::nullopt, kit::EffectInfo("dup_unnamed", "filter")},
                                         {"dup_empty", std::nullopt},
                                         {"dup_nameless", R"({"type": "filter"})"}}}));
    const EffectDescription* d = g_EffectsManager.FindDescription("dup_a");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->kind, EFFECT_KIND_EFFECT);
    // An effect's implementation is the plain name; a filter's has "_shader" behind it, as the
    // test of "par_a" expects.
    EXPECT_STREQ(d->implementation, "dup_a");
    const EffectDescription* other = g_EffectsManager.FindDescription("dup_other");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->kind, EFFECT_KIND_OTHER);
    // Being found is not enough to be created: "blur" is neither filter nor effect, so the
    // description exists but no object comes from it.
    EXPECT_EQ(g_EffectsManager.CreateFx("dup_other"), nullptr);
    EXPECT_EQ(g_EffectsManager.FindDescription("dup_unnamed"), nullptr) << "a record without a name is skipped";
    const EffectDescription* empty = g_EffectsManager.FindDescription("dup_empty");
    ASSERT_NE(empty, nullptr) << "a record without info is kept, empty";
    EXPECT_EQ(empty->kind, EFFECT_KIND_OTHER);
    EXPECT_EQ(empty->parameterCount, 0);
    const EffectDescription* nameless = g_EffectsManager.FindDescription("dup_nameless");
    ASSERT_NE(nameless, nullptr);
    EXPECT_EQ(nameless->kind, EFFECT_KIND_OTHER) << "no name text: nothing can be made from it";
}

TEST_F(Descriptions, ParametersGetTheirCountsDefaultsAndOptions) {
    // Each entry isolates one rule. A parameter's value count is its elements times its array size
    // where one is given, and the default store is sized by that count, not by the number of
    // defaults listed.
    ASSERT_TRUE(LoadEffects(
        {.effects = {{"par_a", kit::EffectInfo("par_a", "filter",
                                               {R"({"name": "f1", "type": "float", "elements": 1, "default": 0.5})",
                                                R"({"name": "f2", "type": "float", "elements": 1, "defaults": [0.5]})",
                                                R"({"name": "f4", "type": "float", "elements": 4, "default": [1, 2]})",
                                                R"({"name": "none", "type": "float", "default": 3})",
                                                R"({"name": "arr", "type": "int", "elements": 2, "arraysize": 3, "defaults": [7, 8.9, 9], "min": [1], "max": 4})",
                                                R"({"name": "flag", "type": "bool", "elements": 1, "default": 0.75, "min": 1})",
                                                R"({"name": "tex", "type": "sampler", "elements": 1, "default": "spr", "options": "filter|repeat"})",
                                                R"({"name": "rep", "type": "sampler", "elements": 1, "options": "repeat|other"})",
                                                R"({"name": "fopt", "type": "float", "elements": 1, "options": "filter|repeat"})",
                                                R"({"name": "odd", "type": "vec9", "elements": 2, "defaults": [1, 2]})"})}}}));
    const EffectDescription* d = g_EffectsManager.FindDescription("par_a");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->kind, EFFECT_KIND_FILTER);
    EXPECT_STREQ(d->implementation, "par_a_shader");
    EXPECT_EQ(d->parameterCount, 10);
    // "default" with a single number and "defaults" with a list of one must end in the same store.
    for (const char* name : {"f1", "f2"}) {
        const EffectParameter* p = Param(d, name);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->defaults, nullptr) << name;
        EXPECT_EQ(p->count, 1);
        EXPECT_FLOAT_EQ(static_cast<float*>(p->defaults)[0], 0.5f) << name;
    }
    const EffectParameter* f4 = Param(d, "f4");
    ASSERT_TRUE(f4 && f4->defaults);
    const float* v = static_cast<float*>(f4->defaults);
    EXPECT_EQ(f4->count, 4);
    // Two defaults for four elements: the values given fill the front and the rest is zero.
    EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{1, 2, 0, 0}));
    const EffectParameter* none = Param(d, "none");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->count, 0);
    EXPECT_EQ(none->defaults, nullptr) << "no elements and no array: no default store";
    const EffectParameter* arr = Param(d, "arr");
    ASSERT_TRUE(arr && arr->defaults && arr->min);
    // 2 elements times an array size of 3 make 6 values. The three defaults fill the first half,
    // with 8.9 cut to 8 because the type is int, and the other three stay 0.
    EXPECT_EQ(arr->count, 6);
    const int32_t* a = static_cast<int32_t*>(arr->defaults);
    EXPECT_EQ(std::vector<int32_t>(a, a + 6), (std::vector<int32_t>{7, 8, 9, 0, 0, 0}));
    EXPECT_EQ(static_cast<int32_t*>(arr->min)[0], 1);
    EXPECT_EQ(arr->max, nullptr) << "a single limit counts only for one plain component";
    const EffectParameter* flag = Param(d, "flag");
    ASSERT_TRUE(flag && flag->defaults && flag->min);
    // A bool is stored as one byte holding 0 or 1. The default 0.75 becomes 1, so it is not cut to
    // an integer first, which would give 0.
    EXPECT_EQ(static_cast<uint8_t*>(flag->defaults)[0], 1);
    EXPECT_EQ(static_cast<uint8_t*>(flag->min)[0], 0) << "bool limits stay zero";
    const EffectParameter* tex = Param(d, "tex");
    ASSERT_TRUE(tex && tex->defaults);
    // A sampler's default store holds text pointers, hence the cast to char** where the numeric
    // types use float, int32_t or uint8_t.
    EXPECT_STREQ(static_cast<char**>(tex->defaults)[0], "spr");
    EXPECT_EQ(tex->repeat, 1);
    EXPECT_EQ(tex->filter, 1);
    const EffectParameter* rep = Param(d, "rep");
    ASSERT_NE(rep, nullptr);
    // Options are separate words split at "|": "repeat|other" sets repeat, and the unknown word
    // neither sets filter nor spoils the entry.
    EXPECT_EQ(rep->repeat, 1);
    EXPECT_EQ(rep->filter, 0);
    const EffectParameter* fopt = Param(d, "fopt");
    ASSERT_NE(fopt, nullptr);
    EXPECT_EQ(fopt->repeat + fopt->filter, 0) << "options of a float are ignored";
    const EffectParameter* odd = Param(d, "odd");
    ASSERT_NE(odd, nullptr);
    // An unknown type does not drop the entry. It still counts among the ten parameters, but gets
    // no default store even though it has elements and a full list of defaults.
    EXPECT_EQ(odd->kind, EFFECT_PARAM_OTHER);
    EXPECT_EQ(odd->defaults, nullptr);
}

// A described parameter the host holds no value for reads as nothing, and reading it (alone or with
// the others) leaves no empty member on the host or in the copy.
TEST_F(Descriptions, ReadingAParameterWithNoValueMakesNoMember) {
    ASSERT_TRUE(LoadEffects({.effects = {{"bare", kit::EffectInfo("bare", "filter",
                                                                  {R"({"name": "valueless_p", "type": "float", "default": 3})",
                                                                   R"({"name": "f1", "type": "float", "elements": 1, "default": 0.5})"})}}}));
    EffectDescription* d = g_EffectsManager.FindDescription("bare");
    ASSERT_NE(d, nullptr);
    // No shader is needed to hold and read parameter values.
    auto* host = new FilterHost(nullptr, d);
    // Host and effect object are held only by local pointers, which the collector does not know
    // of, so each is rooted before the next allocation could start a collection.
    GCRootScope rootHost(host);
    auto* fx = new CFxObject(host, d);
    GCRootScope root(fx);
    for (int32_t i = 0; i < d->parameterCount; ++i) {
        const EffectParameter& p = d->parameters[i];
        // Every described parameter goes through here, also "valueless_p". Having no elements, it
        // arrives with count 0 and null defaults, so its JSON default of 3 is not passed on and no
        // member may result.
        FilterHost_SetParameterValue(fx, p.name, p.kind, p.count, p.defaults);
    }
    // Looks at the member cell itself and not through the parameter functions under test. A
    // negative id means the name has no variable id, so no object can have such a member.
    const auto cell = [](CScriptObject* object, const char* name) {
        const int32_t id = Variable_GetID(name);
        return id >= 0 ? object->FindMember(id) : nullptr;
    };
    EXPECT_EQ(FilterHost_GetParameter(fx, "valueless_p"), nullptr);
    // Checked after the read above, because the read is what could have left an empty member
    // behind. The same check is repeated once all parameters have been read together.
    EXPECT_EQ(cell(fx->host, "valueless_p"), nullptr);
    CScriptObject* parameters = FilterHost_GetParameters(fx);
    ASSERT_NE(parameters, nullptr);
    GCRootScope rootParameters(parameters);
    EXPECT_EQ(cell(parameters, "valueless_p"), nullptr);
    EXPECT_EQ(cell(fx->host, "valueless_p"), nullptr);
    // Shows that the copy really was filled; without it, an empty object would pass the checks
    // above.
    EXPECT_TRUE(parameters->HasMember("f1"));
}

TEST_F(Descriptions, MalformedParameterEntriesAreReportedAndSkipped) {
    // Three entries are no objects and four have a bad count: -1 * 5 and 2 * -3 are negative, 4097
    // is one past the limit, and 65536 * 65537 exceeds 32 bits, where it would wrap to 65536.
    // "edge" sits exactly on the limit with 64 * 64 = 4096 and is kept.
    ASSERT_TRUE(LoadEffects(
        {.effects = {{"mal_a", kit::EffectInfo("mal_a", "filter",
                                               {R"({"name": "ok1", "type": "float", "elements": 1, "default": 1})", "5",
                                                R"("text")", "[1, 2]",
                                                R"({"name": "neg", "type": "float", "elements": -1, "arraysize": 5})",
                                                R"({"name": "negsize", "type": "float", "elements": 2, "arraysize": -3})",
                                                R"({"name": "wraps", "type": "float", "elements": 65536, "arraysize": 65537})",
                                                R"({"name": "big", "type": "float", "elements": 4097})",
                                                R"({"name": "edge", "type": "float", "elements": 64, "arraysize": 64, "defaults": [1]})",
                                                R"({"name": "ok2", "type": "int", "elements": 1, "default": 2})"})}}}));
    const EffectDescription* d = g_EffectsManager.FindDescription("mal_a");
    ASSERT_NE(d, nullptr);
    // Skipped entries leave no gap: "edge", ninth in the list, moves up to index 1. Code that
    // walks the parameters can therefore rely on each index below the count.
    ASSERT_EQ(d->parameterCount, 3);
    EXPECT_STREQ(d->parameters[0].name, "ok1");
    EXPECT_STREQ(d->parameters[1].name, "edge");
    EXPECT_EQ(d->parameters[1].count, 4096);
    EXPECT_STREQ(d->parameters[2].name, "ok2");
    size_t reported = 0;
    // Adds 1 for each line that matches exactly. Ten entries less the three kept gives the seven
    // reports expected below.
    for (const std::string& line : Console()) reported += line == "Malformed parameter in filter/effect mal_a";
    EXPECT_EQ(reported, 7u);
}

struct CorruptCase {
    const char* what;
    std::function<void(kit::Out&)> write;
};

// The chunk is written by hand as a first word, a record count and one offset per record; a record
// is a name reference followed by an info reference. Each case breaks one of these and keeps what
// comes before it valid, so the load fails at the intended place.
TEST_F(Descriptions, ACorruptChunkFailsTheLoadNamingFEDS) {
    const CorruptCase cases[] = {
        {"more offsets than the chunk holds", [](kit::Out& out) { out.U32(0); out.U32(1000); out.U32(0); }},
        {"a record outside the package", [](kit::Out& out) { out.U32(0); out.U32(1); out.U32(0x7FFFFFF0u); }},
        {"a name outside the package",
         [](kit::Out& out) {
             out.U32(0);
             out.U32(1);
             // Pos() is where this offset word itself is written, so adding its 4 bytes points at
             // the record that follows directly.
             out.U32(out.Pos() + 4);
             out.U32(0x7FFFFFF0u);
             out.U32(0);
         }},
        {"an info text outside the package",
         [](kit::Out& out) {
             out.U32(0);
             out.U32(1);
             out.U32(out.Pos() + 4);
             out.Name("bad_info");
             out.U32(0xFFFFFFF0u);
         }},
        {"info that is not JSON",
         [](kit::Out& out) {
             out.U32(0);
             out.U32(1);
             out.U32(out.Pos() + 4);
             out.Name("bad_json");
             out.Name("{\"name\": ");
         }},
        {"a chunk too short for its count", [](kit::Out& out) { out.U32(0); }},
    };
    for (const CorruptCase& c : cases) {
        kit::Package p = kit::SingleRoomGame("exit.i");
        p.AddChunk("FEDS", c.write);
        EXPECT_FALSE(Load(p)) << c.what;
        // Failing is not enough; the message has to name the chunk, which also rules out a load
        // that failed for some unrelated reason.
        EXPECT_NE(std::string(Code_LastLoadError()).find("FEDS"), std::string::npos) << c.what << ": " << Code_LastLoadError();
        // A failed load may leave the runner half set up, so the next case starts from a new one.
        TearDown();
        SetUp();
    }
}

// Info texts of odd shapes still load: what is not the expected kind reads as absent (a text
// where a number is wanted as 0), and nothing of it is trusted as a size.
TEST_F(Descriptions, InfoTextsOfOddShapesLoadWithoutTrustingThem) {
    std::string deep = "0";
    // Wraps the 0 in twenty lists, one inside the other, for use as the default of a single float.
    // The inner 0 is not dug out: a list where a number is wanted reads as 0.
    for (int i = 0; i < 20; ++i) deep = "[" + deep + "]";
    ASSERT_TRUE(LoadEffects({.effects = {
                                 {"odd_list", R"({"name": "odd_list", "type": "filter", "parameters": {"a": 1}})"},
                                 {"odd_kinds", R"({"name": 5, "type": ["filter"], "parameters": [1, "x", null, [], {}]})"},
                                 {"odd_counts", std::string(R"({"name": "odd_counts", "type": "filter", "parameters": [)") +
                                                    R"({"name": "s", "type": "float", "elements": "4", "defaults": [1, 2]},)" +
                                                    R"({"name": "n", "type": "float", "elements": 1e300, "arraysize": 1e300},)" +
                                                    R"({"name": "d", "type": "int", "elements": 2, "defaults": {"0": 1}},)" +
                                                    R"({"name": "deep", "type": "float", "elements": 1, "default": )" + deep + "}]}"},
                                 {"array_root", "[1, 2, 3]"},
                             }}))
        << Code_LastLoadError();
    const EffectDescription* list = g_EffectsManager.FindDescription("odd_list");
    ASSERT_NE(list, nullptr);
    // "parameters" is an object here and not a list, so it gives no entries, while the type beside
    // it is still read.
    EXPECT_EQ(list->parameterCount, 0);
    EXPECT_EQ(list->kind, EFFECT_KIND_FILTER);
    const EffectDescription* kinds = g_EffectsManager.FindDescription("odd_kinds");
    ASSERT_NE(kinds, nullptr);
    EXPECT_EQ(kinds->kind, EFFECT_KIND_OTHER);
    EXPECT_EQ(kinds->implementation, nullptr);
    // The three count shapes end differently: the text "4" reads as 0 and keeps its entry, 1e300
    // is past the bound and drops the entry, and a valid 2 keeps its count even though the
    // defaults object is unusable.
    const EffectDescription* counts = g_EffectsManager.FindDescription("odd_counts");
    ASSERT_NE(counts, nullptr);
    const EffectParameter* text = Param(counts, "s");
    ASSERT_NE(text, nullptr) << "an elements text reads as 0 values";
    EXPECT_EQ(text->count, 0);
    EXPECT_EQ(Param(counts, "n"), nullptr) << "a count past the bound is malformed";
    const EffectParameter* d = Param(counts, "d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->count, 2);
    EXPECT_EQ(d->defaults, nullptr) << "defaults that are no array and no single value";
    const EffectParameter* deepest = Param(counts, "deep");
    ASSERT_NE(deepest, nullptr);
    ASSERT_NE(deepest->defaults, nullptr);
    EXPECT_EQ(static_cast<const float*>(deepest->defaults)[0], 0.0f);
    const EffectDescription* array = g_EffectsManager.FindDescription("array_root");
    ASSERT_NE(array, nullptr);
    // The name comes from the record and not from the info, so a root that is a list still yields
    // a description, only an empty one.
    EXPECT_EQ(array->kind, EFFECT_KIND_OTHER);
}

// ---- The temporary-surface pool ----

class TempSurfaces : public texfix::TextureTest {
protected:
    void SetUp() override {
        texfix::TextureTest::SetUp();
        // Starts from an empty surface table, so surfaces of earlier tests cannot mix with those
        // made here.
        SurfaceTable_Destroy();
        saved = CurrentRoom;
        CurrentRoom = &room;
        Console().clear();
        OutputChannel_SetCaptureSink(CaptureAll);
    }
    void TearDown() override {
        OutputChannel_SetCaptureSink(nullptr);
        // The manager lets go of its pool while the surfaces it refers to still exist; only then
        // are all surfaces freed and the table destroyed.
        g_EffectsManager.Shutdown();
        // `room` is a member of the fixture and dies with it, so the global must stop pointing at
        // it here.
        CurrentRoom = saved;
        GR_Surface_FreeAll();
        SurfaceTable_Destroy();
        texfix::TextureTest::TearDown();
    }
    CRoom room;
    CRoom* saved = nullptr;
};

TEST_F(TempSurfaces, AReleasedSurfaceIsTakenAgainForTwoFramesAndFreedByTheThirdStep) {
    const int32_t s = g_EffectsManager.AcquireTempSurface(16, 8);
    ASSERT_GE(s, 0);
    EXPECT_NE(g_EffectsManager.AcquireTempSurface(16, 8), s) << "in use: a second one is made";
    EXPECT_EQ(g_EffectsManager.TempSurfaceCount(), 2);
    // Records keep their order of creation: index 0 is `s`, index 1 the second 16 by 8 surface,
    // and index 2 the 8 by 16 one made below.
    g_EffectsManager.ReleaseTempSurface(g_EffectsManager.TempSurfaceAt(1)->surface);
    g_EffectsManager.ReleaseTempSurface(s);  // released while frame n is drawn
    // The area is the same, but width and height are each compared, so a swapped size does not
    // match.
    EXPECT_NE(g_EffectsManager.AcquireTempSurface(8, 16), s) << "another size is another surface";
    g_EffectsManager.ReleaseTempSurface(g_EffectsManager.TempSurfaceAt(2)->surface);
    for (int frame = 1; frame <= 2; ++frame) {
        g_EffectsManager.Step(nullptr);
        const int32_t again = g_EffectsManager.AcquireTempSurface(16, 8);
        // Two free surfaces have this size and the pool may hand out either. What matters is that
        // it is one of them and not a new one.
        EXPECT_TRUE(again == s || again == g_EffectsManager.TempSurfaceAt(1)->surface) << "frame n + " << frame;
        EXPECT_TRUE(GR_Surface_Exists(again));
        g_EffectsManager.ReleaseTempSurface(again);
    }
    // Nobody takes it in frame n + 3: that step frees every pooled surface released two frames before.
    g_EffectsManager.Step(nullptr);
    // Three steps run without an acquire in between. The surface released last, in the loop's
    // second round, needs them all to age out; the others have been idle at least as long.
    g_EffectsManager.Step(nullptr);
    g_EffectsManager.Step(nullptr);
    EXPECT_EQ(g_EffectsManager.TempSurfaceCount(), 0);
    EXPECT_FALSE(GR_Surface_Exists(s));
}

TEST_F(TempSurfaces, ASecondReleaseWarnsAndAFailedSurfaceIsDroppedByTheSweep) {
    const int32_t s = g_EffectsManager.AcquireTempSurface(4, 4);
    g_EffectsManager.ReleaseTempSurface(s);
    // The surface is already free, so this call may only warn. The warning is recognised by the
    // surface number in its text.
    g_EffectsManager.ReleaseTempSurface(s);
    ASSERT_FALSE(Console().empty());
    EXPECT_NE(Console().back().find(std::to_string(s)), std::string::npos) << Console().back();
    EXPECT_EQ(g_EffectsManager.AcquireTempSurface(0, 4), -1) << "a 0-sized target gets no surface";
    // The failed request still left a record behind, so the pool counts two: the released `s` and
    // one without a surface.
    EXPECT_EQ(g_EffectsManager.TempSurfaceCount(), 2);
    g_EffectsManager.Step(nullptr);
    // One step is enough for the failed record, while `s`, released just before, stays in the pool
    // for reuse.
    EXPECT_EQ(g_EffectsManager.TempSurfaceCount(), 1) << "the failed record goes at the next sweep";
}

}  // namespace

}  // namespace Room_Effects_test
