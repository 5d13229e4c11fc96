// The "3D" built-ins: which names exist in each package format, GPU states set, read back, stacked
// and carried through ds_maps, the matrix builders and the script matrix stack, the light table, and
// on a real GL device the matrices and flushes.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../Graphics_API/CommonOpenGL/GLTestContext.h"
#include "FunctionTestUtil.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Function/Function_3D.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/DefaultShadersM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_Registry.h"

namespace Function_3D_test {

namespace {

// The order counts as much as the names: the registrar test compares the table with this list
// index by index, so a name registered in another place fails it. These twelve are expected in
// both package formats, ahead of the rest.
const char* const kAlways[] = {
    "matrix_get", "matrix_set", "matrix_build_identity", "matrix_build", "matrix_build_lookat",
    "matrix_build_projection_ortho", "matrix_build_projection_perspective", "matrix_build_projection_perspective_fov",
    "matrix_multiply", "matrix_transform_vertex", "draw_texture_flush", "draw_flush",
};
// Appended after kAlways when the format flag is on, again in registration order. Both spellings
// of a name, such as colorwriteenable and colourwriteenable, or texfilter and tex_filter, are
// separate table entries and each needs its own line here.
const char* const kNewFormatOnly[] = {
    "matrix_stack_push", "matrix_stack_pop", "matrix_stack_set", "matrix_stack_clear", "matrix_stack_top",
    "matrix_stack_is_empty", "gpu_set_blendenable", "gpu_set_ztestenable", "gpu_set_zfunc", "gpu_set_zwriteenable",
    "gpu_set_fog", "gpu_set_cullmode", "gpu_set_blendmode", "gpu_set_blendmode_ext", "gpu_set_blendmode_ext_sepalpha",
    "gpu_set_colorwriteenable", "gpu_set_colourwriteenable", "gpu_set_alphatestenable", "gpu_set_alphatestref",
    "gpu_set_texfilter", "gpu_set_texfilter_ext", "gpu_set_texrepeat", "gpu_set_texrepeat_ext", "gpu_set_tex_filter",
    "gpu_set_tex_filter_ext", "gpu_set_tex_repeat", "gpu_set_tex_repeat_ext", "gpu_set_tex_mip_filter",
    "gpu_set_tex_mip_filter_ext", "gpu_set_tex_mip_bias", "gpu_set_tex_mip_bias_ext", "gpu_set_tex_min_mip",
    "gpu_set_tex_min_mip_ext", "gpu_set_tex_max_mip", "gpu_set_tex_max_mip_ext", "gpu_set_tex_max_aniso",
    "gpu_set_tex_max_aniso_ext", "gpu_set_tex_mip_enable", "gpu_set_tex_mip_enable_ext", "gpu_get_blendenable",
    "gpu_get_ztestenable", "gpu_get_zfunc", "gpu_get_zwriteenable", "gpu_get_fog", "gpu_get_cullmode",
    "gpu_get_blendmode", "gpu_get_blendmode_ext", "gpu_get_blendmode_ext_sepalpha", "gpu_get_blendmode_src",
    "gpu_get_blendmode_dest", "gpu_get_blendmode_srcalpha", "gpu_get_blendmode_destalpha", "gpu_get_colorwriteenable",
    "gpu_get_colourwriteenable", "gpu_get_alphatestenable", "gpu_get_alphatestref", "gpu_get_texfilter",
    "gpu_get_texfilter_ext", "gpu_get_texrepeat", "gpu_get_texrepeat_ext", "gpu_get_tex_filter",
    "gpu_get_tex_filter_ext", "gpu_get_tex_repeat", "gpu_get_tex_repeat_ext", "gpu_get_tex_mip_filter",
    "gpu_get_tex_mip_filter_ext", "gpu_get_tex_mip_bias", "gpu_get_tex_mip_bias_ext", "gpu_get_tex_min_mip",
    "gpu_get_tex_min_mip_ext", "gpu_get_tex_max_mip", "gpu_get_tex_max_mip_ext", "gpu_get_tex_max_aniso",
    "gpu_get_tex_max_aniso_ext", "gpu_get_tex_mip_enable", "gpu_get_tex_mip_enable_ext", "gpu_push_state",
    "gpu_pop_state", "gpu_get_state", "gpu_set_state", "draw_light_define_ambient", "draw_light_define_direction",
    "draw_light_define_point", "draw_light_enable", "draw_set_lighting", "draw_light_get_ambient", "draw_light_get",
    "draw_get_lighting",
};

// The message a call raised, "" when it raised nothing.
std::string Raised(const char* name, std::initializer_list<Val> args = {}) {
    // CallWith takes a vector by non-const reference because it writes the argument slots back, so
    // the list is copied into a named one first.
    std::vector<Val> copies(args);
    // The result is dropped and just the message kept. CallWith puts g_pCurrentBuiltin back
    // through a destructor, so the pointer is right again even when the built-in throws. An
    // exception of another type is not caught here and fails the test.
    try {
        BuiltinTest::CallWith(name, copies);
    } catch (const PZVSLException& e) {
        return vmtest::MessageOf(e);
    }
    return "";
}
Val R(double d) { return Val::Real(d); }
// Reads a bool as exactly 0 or 1, whatever nonzero number its payload holds, and a real as it is.
// This lets one comparison serve getters that answer with either kind.
double Number(const Val& v) { return v.Kind() == KIND_BOOL ? double(v.v.val != 0) : v.Real(); }
// Sixteen numbers row by row, so the translation sits in elements 12, 13 and 14, which the tests
// below rely on.
std::vector<double> Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Every render and sampler state, pending values.
struct StateSnapshot {
    // Render states come first, in index order, then the sampler states stage by stage. Two
    // snapshots therefore compare element by element, and float states compare by their stored
    // bits, with no rounding.
    std::vector<int32_t> values;
    static StateSnapshot Take() {
        StateSnapshot s;
        for (int32_t i = 0; i < RS_COUNT; ++i) s.values.push_back(g_RenderStateManager.GetRenderState(i));
        for (int32_t stage = 0; stage < RS_STAGES; ++stage)
            for (int32_t k = 0; k < RS_SAMPLER_STATES; ++k) s.values.push_back(g_RenderStateManager.GetSamplerState(stage, k));
        return s;
    }
};

// Runs each test under the new package format with a default render state manager, cleared lights
// and the 3D built-ins registered. These are globals shared by the whole test program, so both
// SetUp and TearDown reset them, and the format flag is saved and put back.
class ThreeD : public ObjectBuiltinTest {
protected:
    void SetUp() override {
        ObjectBuiltinTest::SetUp();
        m_newFormat = g_GameHeader.newFormat;
        // The flag has to be set before Function_3D_Init, which reads it to decide which names to
        // register. With the flag off, no gpu_ or light function would be found by name.
        g_GameHeader.newFormat = true;
        g_RenderStateManager = RenderStateManager();
        g_RenderStateManager.SetDefaults();
        ShaderLights_Reset();
        GR_Light_Reset();
        Function_3D_Init();
    }
    void TearDown() override {
        // Called by name, so it must run before the base TearDown frees the function table. The
        // script matrix stack outlives a test and would otherwise hand its entries to the next
        // one.
        Call("matrix_stack_clear");
        // Releases the ds_maps that tests create and never destroy themselves, while the object
        // world they may refer to still exists.
        DsAll_DestroyAll();
        g_RenderStateManager = RenderStateManager();
        ShaderLights_Reset();
        GR_Light_Reset();
        // The flag goes back before GR_Draw_Init, so the drawing state is set up again under the
        // format that was in force before the test. The new format leaves the drawing colour
        // opaque white, as the registrar test checks.
        g_GameHeader.newFormat = m_newFormat;
        GR_Draw_Init();
        ObjectBuiltinTest::TearDown();
    }
    static int32_t State(int32_t index) { return g_RenderStateManager.GetRenderState(index); }

private:
    bool m_newFormat = false;
};

// Uses no fixture because it registers the set itself, once per format, and so it saves and
// restores the format flag by hand.
TEST(ThreeDRegistrar, OldFormatHasTheTwelveMatrixAndFlushNamesAndNewFormatAllHundred) {
    const bool newFormat = g_GameHeader.newFormat;
    // The old format comes first on purpose: the table left after the loop is the new format's,
    // and the argument count checks below look up names that exist only there.
    for (bool format : {false, true}) {
        g_GameHeader.newFormat = format;
        GR_Draw_Init();
        // Empties the table so that the count and the indices start from zero in each round.
        Function_Free();
        Function_3D_Init();
        std::vector<std::string> expected(std::begin(kAlways), std::end(kAlways));
        if (format) expected.insert(expected.end(), std::begin(kNewFormatOnly), std::end(kNewFormatOnly));
        // Asserted rather than expected, because the loop below indexes expected by table position
        // and would run past its end if the table were longer.
        ASSERT_EQ(g_BuiltinCount, int32_t(expected.size())) << format;
        for (int32_t i = 0; i < g_BuiltinCount; ++i) EXPECT_EQ(g_pBuiltins[i].name, expected[i]) << i;
        // New-format games start drawing in opaque white; older ones keep the black start.
        EXPECT_EQ(GR_Draw_GetColour(), format ? 0xFFFFFFFFu : 0xFF000000u);
    }
    // A count of -1 marks a function that sorts out its own arguments: fog takes either four
    // values or one array of four.
    EXPECT_EQ(g_pBuiltins[Function_Find("gpu_set_fog")].argc, -1);
    EXPECT_EQ(g_pBuiltins[Function_Find("matrix_transform_vertex")].argc, 4);
    EXPECT_EQ(g_pBuiltins[Function_Find("draw_light_define_point")].argc, 6);
    // Registered with the counts they take: a call is padded up to its registered count.
    EXPECT_EQ(g_pBuiltins[Function_Find("gpu_get_tex_max_aniso")].argc, 0);
    EXPECT_EQ(g_pBuiltins[Function_Find("gpu_get_tex_max_aniso_ext")].argc, 1);
    g_GameHeader.newFormat = newFormat;
    GR_Draw_Init();
    Function_Free();
}

// Each case gives the four factors and the separate flag a call must leave, then the mode read
// back. The getter works the mode out from the factors: ext(5, 2) reads as mode 1, while (2, 3)
// matches none and gives -1. An unknown mode such as 9 gets the factors of mode 0, and an array's
// elements past the second are ignored by the ext form.
TEST_F(ThreeD, BlendModesRoundTripAndSeparateAlphaFactorsReadAsNoMode) {
    struct Case {
        const char* name;
        std::vector<Val> args;
        std::vector<int32_t> factors;  // src, dest, src alpha, dest alpha, separate
        double mode;
    } cases[] = {
        {"gpu_set_blendmode", {R(0)}, {5, 6, 5, 6, 0}, 0},
        {"gpu_set_blendmode", {R(1)}, {5, 2, 5, 2, 0}, 1},
        {"gpu_set_blendmode", {R(2)}, {5, 4, 5, 4, 0}, 2},
        {"gpu_set_blendmode", {R(3)}, {1, 4, 1, 4, 0}, 3},
        {"gpu_set_blendmode", {R(9)}, {5, 6, 5, 6, 0}, 0},
        {"gpu_set_blendmode_ext", {R(5), R(2)}, {5, 2, 5, 2, 0}, 1},
        {"gpu_set_blendmode_ext", {Reals({1, 4, 99})}, {1, 4, 1, 4, 0}, 3},
        {"gpu_set_blendmode_ext", {R(2), R(3)}, {2, 3, 2, 3, 0}, -1},
        {"gpu_set_blendmode_ext_sepalpha", {R(5), R(6), R(1), R(4)}, {5, 6, 1, 4, 1}, -1},
        {"gpu_set_blendmode_ext_sepalpha", {Reals({5, 2, 5, 2})}, {5, 2, 5, 2, 1}, 1},
    };
    // The manager is not reset between cases, so a factor that a setter forgot to write would show
    // the previous case's value.
    for (Case& c : cases) {
        BuiltinTest::CallWith(c.name, c.args);
        const std::vector<int32_t> factors = {State(RS_SRCBLEND), State(RS_DESTBLEND), State(RS_SRCBLENDALPHA),
                                              State(RS_DESTBLENDALPHA), State(RS_SEPARATEALPHABLENDENABLE)};
        EXPECT_EQ(factors, c.factors) << c.name << " " << c.factors[0];
        // The mode depends on the alpha factors, not on the separate flag: (5, 2, 5, 2) set
        // through sepalpha still reads as 1, while (5, 6, 1, 4) reads as -1 because its alpha pair
        // differs.
        EXPECT_EQ(Number(Call("gpu_get_blendmode")), c.mode) << c.name << " " << c.factors[0];
    }
    Call("gpu_set_blendmode_ext_sepalpha", {R(5), R(6), R(1), R(4)});
    // With different alpha factors in place, the two-value getter still gives just the colour
    // pair.
    EXPECT_EQ(RealsOf(Call("gpu_get_blendmode_ext")), (std::vector<double>{5, 6}));
    EXPECT_EQ(RealsOf(Call("gpu_get_blendmode_ext_sepalpha")), (std::vector<double>{5, 6, 1, 4}));
    EXPECT_EQ(Number(Call("gpu_get_blendmode_srcalpha")), 1);
    EXPECT_EQ(Number(Call("gpu_get_blendmode_destalpha")), 4);
}

TEST_F(ThreeD, FogOffKeepsItsColourAndRangeAndTheColourReadsBackOpaque) {
    Call("gpu_set_fog", {Val::Bool(true), R(255), R(10), R(20.5)});
    // Colour 255 comes back as 4278190335, which is 0xFF0000FF: the top byte is forced to 255 and
    // the result is read as unsigned.
    EXPECT_EQ(RealsOf(Call("gpu_get_fog")), (std::vector<double>{1, 4278190335.0, 10, 20.5}));
    // When the first value is false, the other three are ignored. The new colour and the range 1
    // to 2 are dropped, and the getter still shows the earlier colour with 10 and 20.5.
    Call("gpu_set_fog", {Val::Bool(false), R(0xFF0000), R(1), R(2)});
    EXPECT_EQ(RealsOf(Call("gpu_get_fog")), (std::vector<double>{0, 4278190335.0, 10, 20.5}));
    // The array form, with the top byte of the colour replaced.
    Call("gpu_set_fog", {Reals({1, double(0x12FF00), 5, 6})});
    EXPECT_EQ(RealsOf(Call("gpu_get_fog")), (std::vector<double>{1, double(0xFF12FF00u), 5, 6}));
}

// The four flags become one bit each, the first in the lowest bit: (1, 0, 1, 0) gives 1 + 4 = 5,
// and (0, 1, 0, 7) gives 2 + 8 = 10, since any nonzero number counts as set. Each spelling of the
// setter is checked through both spellings of the getter.
TEST_F(ThreeD, ColourWriteMaskFromFourFlagsOrAnArray) {
    for (const char* name : {"gpu_set_colorwriteenable", "gpu_set_colourwriteenable"}) {
        Call(name, {Val::Bool(true), Val::Bool(false), Val::Bool(true), Val::Bool(false)});
        EXPECT_EQ(State(RS_COLORWRITEENABLE), 5) << name;
        EXPECT_EQ(RealsOf(Call("gpu_get_colorwriteenable")), (std::vector<double>{1, 0, 1, 0}));
        Call(name, {Reals({0, 1, 0, 7})});
        EXPECT_EQ(State(RS_COLORWRITEENABLE), 10) << name;
        EXPECT_EQ(RealsOf(Call("gpu_get_colourwriteenable")), (std::vector<double>{0, 1, 0, 1}));
    }
}

TEST_F(ThreeD, OneStateSettersAndGettersMeetInTheManager) {
    // The stored number and the number read back are listed apart because they can differ. Depth
    // test 2 is stored as 2 but read as true, depth write 7 is already stored as 1, and depth
    // function -1 is stored as -1 but read as unsigned 4294967295.
    struct Case {
        const char* set;
        const char* get;
        int32_t state;
        Val value;
        int32_t stored;
        double read;
        uint32_t kind;
    } cases[] = {
        {"gpu_set_blendenable", "gpu_get_blendenable", RS_ALPHABLENDENABLE, R(0), 0, 0, KIND_BOOL},
        {"gpu_set_ztestenable", "gpu_get_ztestenable", RS_ZENABLE, R(2), 2, 1, KIND_BOOL},
        {"gpu_set_zfunc", "gpu_get_zfunc", RS_ZFUNC, R(-1), -1, 4294967295.0, KIND_REAL},
        {"gpu_set_zwriteenable", "gpu_get_zwriteenable", RS_ZWRITEENABLE, R(7), 1, 1, KIND_BOOL},
        {"gpu_set_cullmode", "gpu_get_cullmode", RS_CULLMODE, R(3), 3, 3, KIND_REAL},
        {"gpu_set_alphatestenable", "gpu_get_alphatestenable", RS_ALPHATESTENABLE, Val::Bool(true), 1, 1, KIND_BOOL},
        {"gpu_set_alphatestref", "gpu_get_alphatestref", RS_ALPHAREF, R(128), 128, 128, KIND_REAL},
    };
    for (const Case& c : cases) {
        // These setters answer -1, which the test pins down along with the state.
        EXPECT_EQ(Call(c.set, {c.value}).Real(), -1) << c.set;
        EXPECT_EQ(State(c.state), c.stored) << c.set;
        const Val got = Call(c.get);
        // The kind is checked as well as the number, because Number would hide a getter that gave
        // a real 1 in place of true.
        EXPECT_EQ(got.Kind(), c.kind) << c.get;
        EXPECT_EQ(Number(got), c.read) << c.get;
    }
}

// The expected texts are literal, and the function they name is not always the one called:
// gpu_set_colorwriteenable reports itself with the other spelling, and gpu_set_tex_repeat_ext as
// gpu_set_texrepeat_ext. A lone argument to gpu_set_fog is taken as the array form, so a plain
// number gets the invalid array message and not the parameter count one.
TEST_F(ThreeD, WrongCountsAndBadArraysRaiseTheirOwnTextsAndChangeNothing) {
    const StateSnapshot before = StateSnapshot::Take();
    // The messages contain a form feed character followed by "alse", not a slash or a backslash
    // between two words. Expecting a readable "false" here would not match.
    const std::string ff = "true\f" "alse";
    struct Case {
        const char* name;
        std::vector<Val> args;
        std::string message;
    } cases[] = {
        {"gpu_set_blendenable", {R(1), R(1)}, "gpu_set_blendenable() - wrong number of parameters (takes a single " + ff + " parameter)"},
        {"gpu_set_ztestenable", {R(1), R(1)}, "gpu_set_ztestenable() - wrong number of parameters (takes a single " + ff + " parameter)"},
        {"gpu_set_zwriteenable", {R(1), R(1)}, "gpu_set_zwriteenable() - wrong number of parameters (takes a single " + ff + " parameter)"},
        {"gpu_set_alphatestenable", {R(1), R(1)}, "gpu_set_alphatestenable() - wrong number of parameters (takes a single " + ff + " parameter)"},
        {"gpu_set_alphatestref", {R(1), R(1)}, "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)"},
        {"gpu_set_zfunc", {R(1), R(1)}, "gpu_set_zfunc() - should be passed a single parameter"},
        {"gpu_set_blendmode", {R(1), R(1)}, "gpu_set_blendmode() - should be passed a single parameter"},
        {"gpu_set_fog", {R(1), R(1)}, "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))"},
        {"gpu_set_fog", {Reals({1, 2, 3, 4, 5})}, "gpu_set_fog() - invalid array (must be 4 values)"},
        {"gpu_set_fog", {R(1)}, "gpu_set_fog() - invalid array (must be 4 values)"},
        {"gpu_set_blendmode_ext", {}, "gpu_set_blendmode_ext() - should be passed two parameters"},
        {"gpu_set_blendmode_ext", {Reals({1})}, "gpu_set_blendmode_ext() - invalid array (must be 2 values)"},
        {"gpu_set_blendmode_ext_sepalpha", {R(1), R(2)}, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters"},
        {"gpu_set_blendmode_ext_sepalpha", {Reals({1, 2, 3})}, "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)"},
        {"gpu_set_colorwriteenable", {R(1), R(1), R(1)}, "gpu_set_colourwriteenable() - should be passed four parameters"},
        {"gpu_set_colorwriteenable", {Reals({1, 1, 1, 1, 1})}, "gpu_set_colourwriteenable() - invalid array (must be 4 values)"},
        {"gpu_set_texfilter", {R(1), R(1)}, "gpu_set_texfilter() - should be passed a single parameter"},
        {"gpu_set_tex_repeat_ext", {R(1)}, "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)"},
        {"gpu_set_tex_max_aniso_ext", {R(1), R(2), R(3)}, "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"},
        {"gpu_get_blendmode", {R(1)}, "gpu_get_blendmode() - shouldn't take any arguments"},
        {"gpu_get_colourwriteenable", {R(1)}, "gpu_get_colorwriteenable_r() - shouldn't take any arguments"},
        {"gpu_get_tex_max_mip", {R(1)}, "gpu_get_texmaxmip() - shouldn't take any parameters"},
        {"gpu_get_tex_filter_ext", {}, "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
        {"gpu_get_tex_mip_enable_ext", {R(1), R(2)}, "gpu_get_texmipenable_ext() - should take stage index"},
        {"gpu_set_state", {R(1), R(2)}, "gpu_set_state() - wrong number of arguments - should take ds_map"},
        {"gpu_set_state", {R(77)}, "gpu_set_state() - ds_map index is invalid"},
    };
    for (const Case& c : cases) {
        // CallWith writes back into the vector it is given, and the table is const, so each case
        // works on its own copy. Raised takes an initializer list and cannot be handed this
        // vector, hence the try block here.
        std::vector<Val> args = c.args;
        // A starting text that no case expects, so a call that raises nothing fails with a clear
        // message.
        std::string message = "<no error>";
        try {
            BuiltinTest::CallWith(c.name, args);
        } catch (const PZVSLException& e) {
            message = vmtest::MessageOf(e);
        }
        EXPECT_EQ(message, c.message) << c.name;
    }
    // One comparison after all the cases is enough: if any refused call had written a state before
    // raising, its value would still differ here.
    EXPECT_EQ(StateSnapshot::Take().values, before.values);
}

TEST_F(ThreeD, SamplerStatesPerStageAndOnAllStages) {
    // Repeat is stored the other way round from its flag: true is address value 0 and false is 1,
    // on both axes.
    Call("gpu_set_texrepeat", {Val::Bool(true)});
    for (int32_t stage = 0; stage < RS_STAGES; ++stage) {
        EXPECT_EQ(g_RenderStateManager.GetSamplerState(stage, SS_ADDRESSU), 0) << stage;
        EXPECT_EQ(g_RenderStateManager.GetSamplerState(stage, SS_ADDRESSV), 0) << stage;
    }
    EXPECT_EQ(Number(Call("gpu_get_texrepeat")), 1);
    Call("gpu_set_tex_repeat_ext", {R(3), Val::Bool(false)});
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(3, SS_ADDRESSV), 1);
    EXPECT_EQ(Number(Call("gpu_get_texrepeat_ext", {R(3)})), 0);
    // The getter without a stage still says true after stage 3 was turned off, so it does not look
    // at that stage.
    EXPECT_EQ(Number(Call("gpu_get_texrepeat")), 1);

    Call("gpu_set_tex_filter", {Val::Bool(false)});
    // Stage 7 is the last one, so it shows that the form without a stage reaches the end of the
    // range.
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(7, SS_MINFILTER), 0);
    EXPECT_EQ(Number(Call("gpu_get_texfilter")), 0);
    Call("gpu_set_texfilter_ext", {R(7), Val::Bool(true)});
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(7, SS_MAGFILTER), 1);
    EXPECT_EQ(Number(Call("gpu_get_tex_filter_ext", {R(7)})), 1);

    // Float states keep their float value.
    Call("gpu_set_tex_mip_bias_ext", {R(2), R(-0.25)});
    EXPECT_EQ(Call("gpu_get_tex_mip_bias_ext", {R(2)}).Real(), -0.25);
    Call("gpu_set_tex_max_mip", {R(6.5)});
    EXPECT_EQ(Call("gpu_get_tex_max_mip_ext", {R(5)}).Real(), 6.5);
    // Mip enable is kept as a number, not reduced to a bool, so 2 has to come back as 2.
    Call("gpu_set_tex_mip_enable", {R(2)});
    EXPECT_EQ(Call("gpu_get_tex_mip_enable").Real(), 2);

    // A stage outside 0..7 does nothing and reads the getter's default.
    const StateSnapshot before = StateSnapshot::Take();
    Call("gpu_set_texfilter_ext", {R(8), Val::Bool(false)});
    Call("gpu_set_tex_mip_filter_ext", {R(-1), R(2)});
    EXPECT_EQ(StateSnapshot::Take().values, before.values);
    // The default differs by getter: the mip filter gives -1 for a stage that does not exist,
    // while the texture filter on the next line gives false.
    EXPECT_EQ(Call("gpu_get_tex_mip_filter_ext", {R(8)}).Real(), -1);
    EXPECT_EQ(Number(Call("gpu_get_texfilter_ext", {R(8)})), 0);
}

TEST_F(ThreeD, AnisotropyOutsideOneToSixteenIsOnlyAConsoleLine) {
    Call("gpu_set_tex_max_aniso", {R(4)});
    EXPECT_EQ(Call("gpu_get_tex_max_aniso").Real(), 4);
    // Captures console output from here on, after the valid call, so the comparison sees just the
    // lines of the two refused calls.
    gltest::ConsoleLines console;
    Call("gpu_set_tex_max_aniso", {R(17)});
    Call("gpu_set_tex_max_aniso_ext", {R(1), R(0)});
    EXPECT_EQ(console.Lines(), (std::vector<std::string>{"gpu_set_tex_max_aniso() - value must be between 1 and 16",
                                                          "gpu_set_tex_max_aniso() - value must be between 1 and 16"}));
    // Stage 1 covers both refusals: 17 would have been written to all stages and 0 to this one,
    // yet the earlier 4 is still there.
    EXPECT_EQ(Call("gpu_get_tex_max_aniso_ext", {R(1)}).Real(), 4);
}

TEST_F(ThreeD, AStateMapHoldsAllNinetyEightKeysAndRestoresThem) {
    Call("gpu_set_fog", {R(1), R(255), R(3.5), R(9)});
    Call("gpu_set_tex_mip_bias_ext", {R(6), R(1.5)});
    const StateSnapshot saved = StateSnapshot::Take();
    // The built-in creates a ds_map and gives its index. The test never destroys it; TearDown
    // does.
    const int32_t index = int32_t(Call("gpu_get_state").Real());
    // The map is looked up through the registry so that its keys and values can be read directly.
    // The null check below has to be an assertion, as the lines after it dereference the pointer.
    CDsMap* map = DsMap_GetByIndex(index);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->Size(), 98);
    for (const char* key : {"blendenable", "alphatestfunc", "fogcolor", "magfilter0", "mipenable7", "mipmip3"}) {
        const Val k = Val::Str(key);
        EXPECT_NE(map->Find(&k.v), nullptr) << key;
    }
    // Float states go into the map as their values, 3.5 and 1.5, not as the bits the manager
    // stores, and the colour goes in as an unsigned number with its top byte set.
    Val start = Val::Str("fogstart"), bias = Val::Str("mipbias6"), colour = Val::Str("fogcolor");
    EXPECT_EQ(map->Find(&start.v)->value.val, 3.5);
    EXPECT_EQ(map->Find(&bias.v)->value.val, 1.5);
    EXPECT_EQ(map->Find(&colour.v)->value.val, 4278190335.0);

    // Change states of every kind, then the map puts them all back.
    Call("gpu_set_blendmode", {R(3)});
    Call("gpu_set_fog", {R(0), R(0), R(0), R(0)});
    Call("gpu_set_texrepeat", {Val::Bool(false)});
    Call("gpu_set_tex_mip_bias", {R(-2)});
    Call("gpu_set_colourwriteenable", {R(0), R(0), R(0), R(0)});
    // Guards the check below: if the changes had no effect, finding the saved states again would
    // prove nothing.
    EXPECT_NE(StateSnapshot::Take().values, saved.values);
    EXPECT_EQ(Call("gpu_set_state", {R(index)}).Real(), -1);
    EXPECT_EQ(StateSnapshot::Take().values, saved.values);
}

TEST_F(ThreeD, AMapKeyNamesOneStateAndABareSamplerStemMeansStageZero) {
    // Builds a map holding just the given entries and applies it, so states whose keys are absent
    // must keep their values.
    auto setWith = [](std::initializer_list<std::pair<const char*, double>> entries) {
        const int32_t index = int32_t(Call("ds_map_create").Real());
        for (const auto& [key, value] : entries) DsMap_AddRealByIndex(index, key, value);
        Call("gpu_set_state", {R(index)});
    };
    // Adds the ds_map functions to the table. It has to come before the first use of setWith,
    // which calls ds_map_create by name.
    Function_Data_Structures_Init();
    setWith({{"magfilter", 0}});
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(0, SS_MAGFILTER), 0);
    // The other stages keep their default of 1, so a key without a digit does not spread to every
    // stage.
    for (int32_t stage = 1; stage < RS_STAGES; ++stage) EXPECT_EQ(g_RenderStateManager.GetSamplerState(stage, SS_MAGFILTER), 1);
    const StateSnapshot before = StateSnapshot::Take();
    // Unknown keys, a stage past 7 and a stage too long for any number change nothing.
    setWith({{"nosuchstate", 3}, {"addressu8", 1}, {"addressv99999999999999999999", 1}, {"blend", 0}});
    EXPECT_EQ(StateSnapshot::Take().values, before.values);
    setWith({{"maxmip5", 2.5}, {"zfunc", 7}, {"mipfilter3", 2}});
    // Sampler states are held as integers, and a float state as the bit pattern of its float. The
    // expected value is made by copying the bits of 2.5f; converting 2.5 to an integer would give
    // 2 and fail.
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(5, SS_MAXMIP), [] { float f = 2.5f; int32_t b; std::memcpy(&b, &f, 4); return b; }());
    EXPECT_EQ(State(RS_ZFUNC), 7);
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(3, SS_MIPFILTER), 2);
}

// A map whose values are of the wrong kinds or not finite, keys that are not strings, a map index
// that names nothing: each raises or is taken as a number, never read past or converted wildly.
TEST_F(ThreeD, AStateMapOfWrongKindsOrNoMapAtAll) {
    Function_Data_Structures_Init();
    const Val map = Call("ds_map_create");
    // An entry whose key is the number 5. It stays in the map for every call below, so each one
    // also has to step over a key that is not a string.
    Call("ds_map_add", {map, R(5), R(1)});
    // None of these numbers fits a 32-bit integer. They are tried on a whole-number state, a float
    // state and a sampler state, and no call may raise.
    for (double bad : {double(NAN), double(INFINITY), -1e300})
        for (const char* key : {"zfunc", "fogstart", "maxaniso2"}) {
            Call("ds_map_replace", {map, Val::Str(key), R(bad)});
            EXPECT_EQ(Raised("gpu_set_state", {map}), "") << key << " " << bad;
        }
    Call("ds_map_replace", {map, Val::Str("cullmode"), Val::Str("front")});
    EXPECT_NE(Raised("gpu_set_state", {map}), "");
    Call("ds_map_replace", {map, Val::Str("cullmode"), Reals({1, 2})});
    // Whether an array value raises is left open; the call just has to return or throw in the
    // normal way.
    Raised("gpu_set_state", {map});
    // The last index is the one just after the test's own map, the nearest number that names no
    // map.
    for (double index : {-1.0, 99999.0, map.Real() + 1})
        EXPECT_NE(Raised("gpu_set_state", {R(index)}).find("ds_map index is invalid"), std::string::npos) << index;
}

// Pushing past the stack's end and popping below its bottom only tell the console.
TEST_F(ThreeD, StatePushesAndPopsPastTheStacksEnds) {
    Call("gpu_set_blendmode", {R(1)});
    // Every entry pushed holds mode 1, so however many pushes the stack accepts, the pops bring
    // back mode 1 over the mode 2 set in between. The pops outnumber the pushes by a hundred, and
    // an exception from any of them would fail the test.
    for (int i = 0; i < 200; ++i) Call("gpu_push_state");
    Call("gpu_set_blendmode", {R(2)});
    for (int i = 0; i < 300; ++i) Call("gpu_pop_state");
    EXPECT_EQ(Call("gpu_get_blendmode").Real(), 1);
}

TEST_F(ThreeD, PushAndPopStateRestoreEveryState) {
    const StateSnapshot saved = StateSnapshot::Take();
    Call("gpu_push_state");
    // One render state and one sampler state are changed, so a push that saved just one of the two
    // groups would be caught.
    Call("gpu_set_blendmode", {R(1)});
    Call("gpu_set_tex_min_mip_ext", {R(4), R(3)});
    Call("gpu_pop_state");
    EXPECT_EQ(StateSnapshot::Take().values, saved.values);
}

TEST_F(ThreeD, MatrixBuildersGiveSixteenRealsRowByRow) {
    EXPECT_EQ(RealsOf(Call("matrix_build_identity")), Identity());
    std::vector<double> moved = Identity();
    moved[12] = 10;
    moved[13] = 20;
    // The arguments are position, rotation in degrees, then scale, three numbers each. With no
    // rotation and a scale of 1, just the translation elements differ from the identity.
    EXPECT_EQ(RealsOf(Call("matrix_build", {R(10), R(20), R(0), R(0), R(0), R(0), R(1), R(1), R(1)})), moved);
    const std::vector<double> turned =
        RealsOf(Call("matrix_build", {R(0), R(0), R(0), R(0), R(0), R(90), R(1), R(1), R(1)}));
    // RealsOf gives a single -999 for a value that is not an array, so the size must be known
    // before the elements are read.
    ASSERT_EQ(turned.size(), 16u);
    EXPECT_NEAR(turned[0], 0, 1e-6);
    // A turn of 90 about z takes the x axis to (0, -1), which is upwards where y grows downwards.
    // The tolerance absorbs the rounding of the sine and cosine.
    EXPECT_NEAR(turned[1], -1, 1e-6);
    EXPECT_NEAR(turned[4], 1, 1e-6);
    EXPECT_NEAR(turned[5], 0, 1e-6);
    // Scales multiply their rows' axes.
    const std::vector<double> scaled = RealsOf(Call("matrix_build", {R(0), R(0), R(0), R(0), R(0), R(0), R(2), R(3), R(4)}));
    EXPECT_EQ((std::vector<double>{scaled[0], scaled[5], scaled[10]}), (std::vector<double>{2, 3, 4}));

    const std::vector<double> ortho = RealsOf(Call("matrix_build_projection_ortho", {R(4), R(8), R(1), R(3)}));
    // For width 4, height 8, near 1 and far 3 the elements are 2/4 = 0.5, 2/8 = 0.25, 1/(3 - 1) =
    // 0.5 and -1/(3 - 1) = -0.5.
    EXPECT_EQ((std::vector<double>{ortho[0], ortho[5], ortho[10], ortho[14]}), (std::vector<double>{0.5, 0.25, 0.5, -0.5}));
    const std::vector<double> fov = RealsOf(Call("matrix_build_projection_perspective_fov", {R(90), R(2), R(1), R(100)}));
    // The vertical scale is 1/tan(90/2) = 1, and the horizontal one is that divided by the aspect
    // of 2, so 0.5.
    EXPECT_NEAR(fov[5], 1.0, 1e-5);
    EXPECT_NEAR(fov[0], 0.5, 1e-5);
    const std::vector<double> look = RealsOf(Call("matrix_build_lookat", {R(0), R(0), R(-5), R(0), R(0), R(0), R(0), R(1), R(0)}));
    // The eye is 5 behind the origin and looks along +z, so the origin ends up at depth 5 in view
    // space.
    EXPECT_EQ(look[14], 5);

    EXPECT_EQ(Raised("matrix_build_projection_perspective", {R(0), R(1), R(1), R(10)}),
              "matrix_build_projection_perspective() - can't have width or height of zero");
    EXPECT_EQ(Raised("matrix_build_projection_perspective_fov", {R(60), R(0), R(1), R(10)}),
              "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
    EXPECT_EQ(Raised("matrix_build", {R(0), R(0), R(0), R(0), R(0), R(0), R(1), R(1), R(1), R(1)}),
              "Illegal argument count or type");
}

TEST_F(ThreeD, MultiplyAndTransformCheckTheirMatrices) {
    const Val moved = Call("matrix_build", {R(1), R(2), R(3), R(0), R(0), R(0), R(2), R(2), R(2)});
    const Val identity = Call("matrix_build_identity");
    EXPECT_EQ(RealsOf(Call("matrix_multiply", {moved, identity})), RealsOf(moved));
    // Scale then translate: the translation of the right-hand matrix is not scaled.
    const Val shift = Call("matrix_build", {R(10), R(0), R(0), R(0), R(0), R(0), R(1), R(1), R(1)});
    // The left matrix acts first: (1, 1, 1) is scaled by 2 and moved by (1, 2, 3) to (3, 4, 5),
    // then shifted by 10 to (13, 4, 5). In the other order x would be (1 + 10) * 2 + 1 = 23.
    EXPECT_EQ(RealsOf(Call("matrix_transform_vertex", {Call("matrix_multiply", {moved, shift}), R(1), R(1), R(1)})),
              (std::vector<double>{13, 4, 5}));

    EXPECT_EQ(RealsOf(Call("matrix_transform_vertex", {identity, R(1), R(2), R(3)})), (std::vector<double>{1, 2, 3}));
    // An optional fifth argument is the w of the point and makes the result four numbers long.
    // With w = 0 the translation drops out and just the scale is left; with w = 1 it applies in
    // full.
    EXPECT_EQ(RealsOf(Call("matrix_transform_vertex", {moved, R(1), R(1), R(1), R(0)})), (std::vector<double>{2, 2, 2, 0}));
    EXPECT_EQ(RealsOf(Call("matrix_transform_vertex", {moved, R(1), R(1), R(1), R(1)})), (std::vector<double>{3, 4, 5, 1}));

    // The identity without its last element, one short of what a matrix needs.
    Val short15 = Reals({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0});
    EXPECT_EQ(Raised("matrix_multiply", {short15, identity}), "Illegal matrix expected array with 16 elements");
    EXPECT_EQ(Raised("matrix_multiply", {identity, R(3)}), "Illegal argument type expected array");
    EXPECT_EQ(Raised("matrix_multiply", {identity, identity, identity}), "Illegal argument count expected 2 got 3");
    EXPECT_EQ(Raised("matrix_transform_vertex", {R(1), R(1), R(2), R(3)}), "Illegal argument type");
    // A short array is refused rather than read past its end.
    EXPECT_EQ(Raised("matrix_transform_vertex", {short15, R(1), R(2), R(3)}), "Illegal matrix");
    EXPECT_EQ(Raised("matrix_transform_vertex", {Reals({}), R(1), R(2), R(3)}), "Illegal matrix");
}

TEST_F(ThreeD, TheScriptMatrixStackHoldsFiftyAndARefusedPushChangesNothing) {
    // An empty stack still has a bottom entry, the identity, which matrix_stack_top reads.
    EXPECT_EQ(Number(Call("matrix_stack_is_empty")), 1);
    EXPECT_EQ(RealsOf(Call("matrix_stack_top")), Identity());
    const Val shift = Call("matrix_build", {R(1), R(0), R(0), R(0), R(0), R(0), R(1), R(1), R(1)});

    // Refused pushes: neither the index nor the entry above the top moves.
    EXPECT_EQ(Raised("matrix_stack_push", {R(4)}), "matrix_stack_push() - argument must be matrix");
    EXPECT_EQ(Raised("matrix_stack_push", {Reals({1, 2, 3})}), "matrix_stack_push() - matrix not valid");
    EXPECT_EQ(Number(Call("matrix_stack_is_empty")), 1);
    EXPECT_EQ(RealsOf(Call("matrix_stack_top")), Identity());

    // Each push with a matrix multiplies it onto the top.
    Call("matrix_stack_push", {shift});
    Call("matrix_stack_push", {shift});
    EXPECT_EQ(Number(Call("matrix_stack_is_empty")), 0);
    // Two shifts of 1 add up to 2 in the x translation, and the pop below gives the single shift
    // back.
    EXPECT_EQ(RealsOf(Call("matrix_stack_top"))[12], 2);
    Call("matrix_stack_pop");
    EXPECT_EQ(RealsOf(Call("matrix_stack_top"))[12], 1);
    Call("matrix_stack_pop");
    EXPECT_EQ(Number(Call("matrix_stack_is_empty")), 1);

    // Pushing without an argument also takes a place, and fifty of them must succeed before the
    // stack reports that it is full.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(Raised("matrix_stack_push"), "") << i;
    EXPECT_EQ(Raised("matrix_stack_push"), "matrix_stack_push() - stack is full");
    EXPECT_EQ(Raised("matrix_stack_push", {shift}), "matrix_stack_push() - stack is full");
    for (int i = 0; i < 50; ++i) Call("matrix_stack_pop");
    // Fifty pops are exactly enough to empty it, so the two refused pushes did not move the index.
    EXPECT_EQ(Number(Call("matrix_stack_is_empty")), 1);

    // Set replaces the top; popping an empty stack gives the bottom back as the identity.
    Call("matrix_stack_set", {shift});
    EXPECT_EQ(RealsOf(Call("matrix_stack_top")), RealsOf(shift));
    Call("matrix_stack_pop");
    EXPECT_EQ(RealsOf(Call("matrix_stack_top")), Identity());
    EXPECT_EQ(Raised("matrix_stack_set", {R(1)}), "matrix_stack_set() - expects matrix");
    EXPECT_EQ(Raised("matrix_stack_set", {Reals({1})}), "matrix_stack_set() - Illegal matrix");
    Call("matrix_stack_push");
    Call("matrix_stack_set", {shift});
    Call("matrix_stack_clear");
    EXPECT_EQ(Number(Call("matrix_stack_is_empty")), 1);
    EXPECT_EQ(RealsOf(Call("matrix_stack_top")), Identity());
}

TEST_F(ThreeD, LightsReadBackAndReachTheDefaultShadersLightState) {
    // Ambient starts as opaque white, 0xFFFFFFFF, and is read as unsigned and not as -1.
    EXPECT_EQ(Call("draw_light_get_ambient").Real(), 4294967295.0);
    // The seven values are enabled, type, x, y, z, range and colour. A light that was never
    // defined reads as all zeros.
    EXPECT_EQ(RealsOf(Call("draw_light_get", {R(0)})), (std::vector<double>{0, 0, 0, 0, 0, 0, 0}));

    Call("draw_light_define_direction", {R(0), R(0), R(0), R(2), R(255)});
    // The direction (0, 0, 2) is normalised and read back negated as (0, 0, -1). A directional
    // light has type 0 and range 1, and its colour gains a full top byte.
    EXPECT_EQ(RealsOf(Call("draw_light_get", {R(0)})), (std::vector<double>{0, 0, 0, 0, -1, 1, 4278190335.0}));
    // The shader's copy keeps the direction as it was given, normalised to +1, with the opposite
    // sign to the script's reading.
    EXPECT_EQ(GR_LightState.lights[0].position[2], 1.0f);
    EXPECT_EQ(GR_LightState.lights[0].type, 0);

    Call("draw_light_define_point", {R(7), R(10), R(20), R(30), R(100), R(0x00FF00)});
    Call("draw_light_enable", {R(7), Val::Bool(true)});
    EXPECT_EQ(RealsOf(Call("draw_light_get", {R(7)})), (std::vector<double>{1, 1, 10, 20, 30, 100, 4278255360.0}));
    // One bit per light: light 7 is 1 << 7 = 0x80. Light 0 has been defined but not enabled, so
    // its bit is clear.
    EXPECT_EQ(GR_LightState.enabled, 0x80);
    EXPECT_EQ(GR_LightState.lights[7].type, 1);
    // Redefining a light keeps whether it is on.
    Call("draw_light_define_direction", {R(7), R(1), R(0), R(0), R(0xFF0000)});
    EXPECT_EQ(RealsOf(Call("draw_light_get", {R(7)})), (std::vector<double>{1, 0, -1, 0, 0, 1, 4294901760.0}));

    // A direction of no length gives no error, only a direction of non-numbers.
    Call("draw_light_define_direction", {R(2), R(0), R(0), R(0), R(0)});
    const std::vector<double> none = RealsOf(Call("draw_light_get", {R(2)}));
    // NaN compares unequal to itself, so these three elements need isnan and cannot be part of a
    // vector comparison like the others.
    EXPECT_TRUE(std::isnan(none[2]) && std::isnan(none[3]) && std::isnan(none[4])) << none[2];
    EXPECT_EQ(none[5], 1);

    Call("draw_light_define_ambient", {R(0x20408010)});
    EXPECT_EQ(Call("draw_light_get_ambient").Real(), double(0x20408010));
    // The lowest byte of the colour is red, so 0x10 becomes 16/255 in the first component.
    EXPECT_FLOAT_EQ(GR_LightState.ambient[0], float(0x10) / 255.0f);

    EXPECT_EQ(Number(Call("draw_get_lighting")), 0);
    Call("draw_set_lighting", {Val::Bool(true)});
    EXPECT_EQ(Call("draw_get_lighting").Kind(), uint32_t(KIND_BOOL));
    EXPECT_EQ(Number(Call("draw_get_lighting")), 1);
    EXPECT_EQ(State(RS_LIGHTING), 1);

    for (const char* name : {"draw_light_define_point", "draw_light_define_direction", "draw_light_enable"}) {
        // One list serves all three functions. It has the six values a point light needs, and the
        // other two still report the index even though they are given more than they use.
        std::vector<Val> args = {R(8), R(0), R(0), R(1), R(1), R(1)};
        std::string message;
        try {
            BuiltinTest::CallWith(name, args);
        } catch (const PZVSLException& e) {
            message = vmtest::MessageOf(e);
        }
        EXPECT_EQ(message, "Light index out of range - must be between 0 and 7 (inclusive)") << name;
    }
    // 8 and -1 are the first values outside each end of the range. The getter words its error
    // differently from the setters above.
    EXPECT_EQ(Raised("draw_light_get", {R(8)}), "draw_light_get() - light index out of range");
    EXPECT_EQ(Raised("draw_light_get", {R(-1)}), "draw_light_get() - light index out of range");
    EXPECT_EQ(Raised("draw_light_get", {R(0), R(1)}), "draw_light_get() - wrong number of arguments - should take light index");
}

// On a real device: the matrix store through the built-ins, and the two flushes.
class ThreeDDevice : public gltest::GLTest {
protected:
    int32_t Width() const override { return 16; }
    int32_t Height() const override { return 16; }
    void SetUp() override {
        gltest::GLTest::SetUp();
        m_newFormat = g_GameHeader.newFormat;
        g_GameHeader.newFormat = true;
        Function_Free();
        Function_3D_Init();
        Error_SetSilent(false);
        Error_SetVariableTablesReady(true);
    }
    void TearDown() override {
        // The batch is emptied while the GL device still exists; the base TearDown comes last for
        // that reason.
        GR_Batch_Reset();
        // Cleared before Function_Free because it can point into the table being released.
        g_pCurrentBuiltin = nullptr;
        Function_Free();
        Error_ClearFlag();
        g_GameHeader.newFormat = m_newFormat;
        GR_Draw_Init();
        gltest::GLTest::TearDown();
    }
    static Val Call(const char* name, std::initializer_list<Val> args = {}) {
        std::vector<Val> copies(args);
        return BuiltinTest::CallWith(name, copies);
    }

private:
    bool m_newFormat = false;
};

TEST_F(ThreeDDevice, MatricesSetAndGetThroughTheStore) {
    const Val look = Call("matrix_build_lookat", {R(1), R(2), R(-5), R(1), R(2), R(0), R(0), R(1), R(0)});
    const Val ortho = Call("matrix_build_projection_ortho", {R(16), R(16), R(1), R(100)});
    const Val world = Call("matrix_build", {R(3), R(0), R(0), R(0), R(0), R(0), R(1), R(1), R(1)});
    // Slot 0 is the view, 1 the projection and 2 the world matrix.
    Call("matrix_set", {R(0), look});
    Call("matrix_set", {R(1), ortho});
    Call("matrix_set", {R(2), world});
    EXPECT_EQ(RealsOf(Call("matrix_get", {R(0)})), RealsOf(look));
    EXPECT_EQ(RealsOf(Call("matrix_get", {R(1)})), RealsOf(ortho));
    EXPECT_EQ(RealsOf(Call("matrix_get", {R(2)})), RealsOf(world));
    // The derived world-view-projection follows.
    float wvp[16];
    GR_D3D_GetMatrix(GR_MATRIX_WORLD_VIEW_PROJECTION, wvp);
    float out[4];
    // The world matrix moves (-2, 2, 0) by 3 to (1, 2, 0), the very point the camera looks at, so
    // it must land in the centre with x and y zero. A product that missed the world or the view
    // matrix would put it elsewhere.
    Matrix_TransformPoint(wvp, -2.0f, 2.0f, 0.0f, out);
    EXPECT_NEAR(out[0], 0.0f, 1e-6f);
    EXPECT_NEAR(out[1], 0.0f, 1e-6f);

    EXPECT_EQ(Raised("matrix_get", {R(3)}), "Illegal matrix type");
    EXPECT_EQ(Raised("matrix_set", {R(-1), look}), "Illegal matrix type");
    EXPECT_EQ(Raised("matrix_set", {R(0), R(5)}), "Illegal argument type, expecting matrix");
    EXPECT_EQ(Raised("matrix_set", {R(0), Reals({1, 2})}), "Illegal matrix");
    // Two of the refused calls above aimed at the view slot; it must still hold the first matrix.
    EXPECT_EQ(RealsOf(Call("matrix_get", {R(0)})), RealsOf(look));
}

TEST_F(ThreeDDevice, FlushesDrawWhatIsBatchedAndGiveZero) {
    // The layout constant is also the size of one vertex in bytes, so this zeroes all three
    // vertices. They have to be filled because the flush hands them to the device.
    std::memset(GR_Batch_AllocVerts(4, nullptr, GR_LAYOUT_COLOUR, 3), 0, 3 * GR_LAYOUT_COLOUR);
    // Makes sure something is waiting, or an empty batch after the flush would show nothing.
    EXPECT_GT(GR_Batch.count, 0);
    EXPECT_EQ(Call("draw_flush").Real(), 0);
    EXPECT_EQ(GR_Batch.count, 0);
    // The first flush emptied the batch, so it is filled again for the second function to have
    // work of its own.
    std::memset(GR_Batch_AllocVerts(4, nullptr, GR_LAYOUT_COLOUR, 3), 0, 3 * GR_LAYOUT_COLOUR);
    EXPECT_EQ(Call("draw_texture_flush").Real(), 0);
    EXPECT_EQ(GR_Batch.count, 0);
}

}  // namespace

}  // namespace Function_3D_test
