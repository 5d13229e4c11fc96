// The "3D" built-ins. GPU-state built-ins write pending values into the render-state manager (nothing
// reaches GL before the next flush); matrix built-ins read and set the matrix store and build matrices
// as arrays of 16 reals; the script matrix stack is only a store for scripts; light built-ins keep the
// table user shaders receive and hand the same lights to the default shaders.
#include "Files/Function/Function_3D.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/Graphics_CopiedValues.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/DefaultShadersM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_DsMutexLock.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptArray_Results.h"

// Routines that use all three of result, argc and args take this signature; the two instance
// pointers stay unnamed, so a body written with it cannot reach them. Routines that ignore argc or
// args mostly spell the parameters out instead, and the macro is undefined again at the end of the
// file.
#define BUILTIN_ARGS RValue *result, CInstance *, CInstance *, int32_t argc, RValue *args

namespace {

RenderStateManager& States() { return g_RenderStateManager; }

// The render-state manager keeps each state as an int32, so float states such as the fog range
// travel as their bit pattern: 1.0f becomes 0x3F800000. memcpy is the defined way to reinterpret
// the bits; a pointer cast would break the aliasing rules.
int32_t FloatBits(float f) {
    int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}
// The inverse of FloatBits. Use it just for states that were written as float bits, since an
// integer state read this way gives a meaningless number.
float BitsFloat(int32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
// Scripts see integer states as unsigned: a stored -1 reads as 4294967295. This matters for fog
// colours, whose top byte is forced to 0xFF and which are therefore negative as int32.
double Unsigned(int32_t state) { return double(uint32_t(state)); }

// The array of a value, or null.
CScriptArray* ArrayOf(const RValue* value) {
    // Callers need a single null test, because a value of array kind whose pointer is null counts
    // as no array too.
    return value->Kind() == KIND_ARRAY && value->pArray ? value->pArray : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Render-state setters

// Setters of one state from one argument. The "\f" in four of the messages is a form feed: the texts
// are the ones games have always been shown.
struct OneStateSetter {
    // One row drives one instance of F_SetOneState: which state it writes, how its argument is
    // read, and what is reported when the argument count is wrong.
    int32_t state;
    bool boolArg;  // read with the bool getter, else the int32 getter
    const char* message;
};
constexpr OneStateSetter kOneStateSetters[] = {
    {RS_ALPHABLENDENABLE, false,
     "gpu_set_blendenable() - wrong number of parameters (takes a single true\false parameter)"},
    {RS_ZENABLE, false, "gpu_set_ztestenable() - wrong number of parameters (takes a single true\false parameter)"},
    {RS_ZFUNC, false, "gpu_set_zfunc() - should be passed a single parameter"},
    {RS_ZWRITEENABLE, true,
     "gpu_set_zwriteenable() - wrong number of parameters (takes a single true\false parameter)"},
    {RS_CULLMODE, false, "gpu_set_cullmode() - should be passed a single parameter"},
    {RS_ALPHATESTENABLE, true,
     "gpu_set_alphatestenable() - wrong number of parameters (takes a single true\false parameter)"},
    {RS_ALPHAREF, false,
     "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)"},
};
// Indices into kOneStateSetters, used as template arguments in the registration table. The order
// must match the rows; inserting a row without its name here makes the later built-ins write the
// wrong state.
enum { SET_BLENDENABLE, SET_ZTESTENABLE, SET_ZFUNC, SET_ZWRITEENABLE, SET_CULLMODE, SET_ALPHATESTENABLE, SET_ALPHATESTREF };

// Gives every row of kOneStateSetters its own routine address, which registration needs because a
// built-in is told nothing about the name it was called by. The result is -1 whether or not the
// state was set.
template <int I>
void F_SetOneState(BUILTIN_ARGS) {
    const OneStateSetter& s = kOneStateSetters[I];
    RValue_SetReal(result, -1.0);
    if (argc != 1) {
        Error_ReportText(s.message);
        return;
    }
    // The bool getter narrows the value to 0 or 1. The int path stores the number as given, so
    // gpu_set_blendenable(2) stores 2, which gpu_get_blendenable still reports as true because it
    // tests for non-zero.
    States().SetRenderState(s.state, s.boolArg ? int32_t(PZGB(args, 0)) : PZGI32(args, 0));
}

// The values of a setter that takes `count` values or one array of them, from the argument block or
// the array's elements, copied before any is converted (an element's valueOf may resize the array).
// An array of fewer than `count` values is refused; so is a longer one unless `longerOk`. False after
// raising `wrongCount` or `badArray`.
class SetterValues {
public:
    // The refusal, if any, is raised while the source is chosen. After that the copy count is 0,
    // so no element is asked for through a null source.
    SetterValues(int32_t argc, RValue* args, int32_t count, bool longerOk, const char* wrongCount, const char* badArray)
        : m_source(Source(argc, args, count, longerOk, wrongCount, badArray)), m_copies(m_source, m_source ? count : 0) {}
    // Must be tested before Data() is used: false means the error was already reported and there
    // are no values.
    explicit operator bool() const { return m_source != nullptr; }
    const RValue* Data() const { return m_copies.Data(); }

private:
    // Picks where the values lie without converting any of them. Null means that one of the two
    // messages was raised.
    static const RValue* Source(int32_t argc, RValue* args, int32_t count, bool longerOk, const char* wrongCount,
                                const char* badArray) {
        // The count is compared first. No row of kValuesSetters has a count of 1, so a single
        // argument can only mean the array form.
        if (argc == count) return args;
        if (argc != 1) {
            Error_ReportText(wrongCount);
            return nullptr;
        }
        CScriptArray* array = ArrayOf(&args[0]);
        // With a count of 2 and longerOk, an array of 4 passes and its first two elements are
        // used; with a count of 4 and no longerOk, arrays of 3 and of 5 are both refused.
        if (!array || array->length < count || (!longerOk && array->length != count)) {
            Error_ReportText(badArray);
            return nullptr;
        }
        return array->elements;
    }
    // Must stay declared above m_copies: members are initialised in declaration order, and the
    // copies are made from this pointer.
    const RValue* m_source;
    CopiedValues m_copies;
};

// What each setter of several values sets from them, once all are converted.
void ApplyFog(const RValue* v) {
    // All four values are converted before the first state is written, so script code run by a
    // conversion does not see fog half changed. The colour and range are converted even when fog
    // is being switched off.
    const int32_t enable = PZGI32(v, 0);
    const uint32_t colour = uint32_t(PZGI32(v, 1));
    const float start = PZGF(v, 2), end = PZGF(v, 3);
    States().SetRenderState(RS_FOGENABLE, enable);
    // Switching fog off keeps the colour and range for when it comes back on.
    if (enable == 0) return;
    // The colour's top byte is replaced by 0xFF: 0x00FF8040 is stored as 0xFFFF8040, and
    // gpu_get_fog then returns 4294934592.
    States().SetRenderState(RS_FOGCOLOR, int32_t((colour & 0xFFFFFFu) | 0xFF000000u));
    States().SetRenderState(RS_FOGSTART, FloatBits(start));
    States().SetRenderState(RS_FOGEND, FloatBits(end));
}

// The one place that writes the five blend states, so they change together. The alpha factors are
// written even when separate is 0: F_GpuGetBlendMode compares them with the colour factors and
// would otherwise meet values left by an earlier separate-alpha mode.
void SetBlendFactors(int32_t src, int32_t dest, int32_t srcAlpha, int32_t destAlpha, int32_t separate) {
    States().SetRenderState(RS_SRCBLEND, src);
    States().SetRenderState(RS_DESTBLEND, dest);
    States().SetRenderState(RS_SRCBLENDALPHA, srcAlpha);
    States().SetRenderState(RS_DESTBLENDALPHA, destAlpha);
    States().SetRenderState(RS_SEPARATEALPHABLENDENABLE, separate);
}

// The colour pair is used for alpha as well and the separate flag is cleared, which undoes an
// earlier gpu_set_blendmode_ext_sepalpha.
void ApplyBlendModeExt(const RValue* v) {
    const int32_t src = PZGI32(v, 0), dest = PZGI32(v, 1);
    SetBlendFactors(src, dest, src, dest, 0);
}

// Takes the colour pair first, then the alpha pair, and turns the separate flag on even when the
// two pairs are equal.
void ApplyBlendModeSepAlpha(const RValue* v) {
    const int32_t src = PZGI32(v, 0), dest = PZGI32(v, 1), srcAlpha = PZGI32(v, 2), destAlpha = PZGI32(v, 3);
    SetBlendFactors(src, dest, srcAlpha, destAlpha, 1);
}

// Packs four flags into one mask, the first value in bit 0 and the fourth in bit 3. Any non-zero
// value counts as on: (1, 1, 1, 0) gives 7, and so does (5, 1, 1, 0).
void ApplyColourWriteEnable(const RValue* v) {
    int32_t mask = 0;
    for (int32_t i = 0; i < 4; ++i) mask |= (PZGI32(v, i) != 0) << i;
    States().SetRenderState(RS_COLORWRITEENABLE, mask);
}

// Setters of several values, given as arguments or as one array (see SetterValues).
struct ValuesSetter {
    // How many values apply may read. It must agree with the highest index the apply function
    // uses, because SetterValues copies exactly this many.
    int32_t count;
    bool longerOk;
    const char* wrongCount;
    const char* badArray;
    // Called once the values are in hand, with a pointer to count of them; it converts and stores
    // them.
    void (*apply)(const RValue* values);
};
constexpr ValuesSetter kValuesSetters[] = {
    {4, false, "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))",
     "gpu_set_fog() - invalid array (must be 4 values)", ApplyFog},
    {2, true, "gpu_set_blendmode_ext() - should be passed two parameters",
     "gpu_set_blendmode_ext() - invalid array (must be 2 values)", ApplyBlendModeExt},
    {4, false, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
     "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)", ApplyBlendModeSepAlpha},
    {4, false, "gpu_set_colourwriteenable() - should be passed four parameters",
     "gpu_set_colourwriteenable() - invalid array (must be 4 values)", ApplyColourWriteEnable},
};
// Indices into kValuesSetters, in the order of its rows.
enum { VALUES_FOG, VALUES_BLENDMODE_EXT, VALUES_BLENDMODE_SEPALPHA, VALUES_COLOURWRITEENABLE };

// The values object lives until the end of the call, so the copies that apply reads stay valid
// even if converting one of them runs script code that changes the caller's array. The result is
// -1 on success as well.
template <int I>
void F_SetValues(BUILTIN_ARGS) {
    const ValuesSetter& s = kValuesSetters[I];
    RValue_SetReal(result, -1.0);
    const SetterValues values(argc, args, s.count, s.longerOk, s.wrongCount, s.badArray);
    if (values) s.apply(values.Data());
}

// Blend modes as (source, destination) factor pairs: normal, add, max, subtract.
constexpr int32_t kBlendModes[4][2] = {{5, 6}, {5, 2}, {5, 4}, {1, 4}};

// Turns a mode number into a factor pair and applies it to colour and alpha alike. Mode 2 writes
// (5, 4) to both, and F_GpuGetBlendMode finds the same pair again and answers 2.
void F_GpuSetBlendMode(BUILTIN_ARGS) {
    RValue_SetReal(result, -1.0);
    if (argc != 1) {
        Error_ReportText("gpu_set_blendmode() - should be passed a single parameter");
        return;
    }
    const int32_t mode = PZGI32(args, 0);
    // A mode outside 1 to 3 falls back to row 0, so -1 or 7 selects the normal mode rather than
    // indexing past the table.
    const int32_t* pair = kBlendModes[mode >= 1 && mode <= 3 ? mode : 0];
    SetBlendFactors(pair[0], pair[1], pair[0], pair[1], 0);
}

// ---------------------------------------------------------------------------------------------
// Sampler-state setters: the plain form sets all eight stages, the _ext form one stage.

enum SamplerArg { ARG_BOOL, ARG_INT, ARG_FLOAT };
// One row serves both the plain and the _ext built-in of a sampler setting; the Ext template
// argument of F_SetSampler chooses between the two messages and argument layouts.
struct SamplerSetter {
    // Decides the getter used for the argument and how the result is encoded: a bool as 0 or 1, an
    // int as it is, a float as its bits.
    SamplerArg arg;
    int32_t first, second;  // the states set (second -1: one state)
    bool inverted;          // a bool argument sets 0 when true (repeat), else 1 when true
    const char* plainMessage;
    const char* extMessage;
};
constexpr SamplerSetter kSamplerSetters[] = {
    {ARG_BOOL, SS_MAGFILTER, SS_MINFILTER, false, "gpu_set_texfilter() - should be passed a single parameter",
     "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"},
    {ARG_BOOL, SS_ADDRESSU, SS_ADDRESSV, true, "gpu_set_texrepeat() - should be passed a single parameter",
     "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)"},
    {ARG_INT, SS_MIPFILTER, -1, false, "gpu_set_texmipfilter() - should be passed a single parameter",
     "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)"},
    {ARG_FLOAT, SS_MIPBIAS, -1, false, "gpu_set_texmipbias() - should be passed a single parameter",
     "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)"},
    {ARG_FLOAT, SS_MINMIP, -1, false, "gpu_set_texminmip() - should be passed a single parameter",
     "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)"},
    {ARG_FLOAT, SS_MAXMIP, -1, false, "gpu_set_texmaxmip() - should be passed a single parameter",
     "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)"},
    {ARG_INT, SS_MAXANISO, -1, false, "gpu_set_texmaxaniso() - should be passed a single parameter",
     "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"},
    {ARG_INT, SS_MIPENABLE, -1, false, "gpu_set_texmipenable() - should be passed a single parameter",
     "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)"},
};
// Indices into both kSamplerSetters and kSamplerGetters, so the rows of the two tables must stay
// in this same order.
enum { SAMP_FILTER, SAMP_REPEAT, SAMP_MIPFILTER, SAMP_MIPBIAS, SAMP_MINMIP, SAMP_MAXMIP, SAMP_MAXANISO, SAMP_MIPENABLE };

// Reduces the argument to one int32 state and writes it to a range of stages: all of them for the
// plain form, a single one for the _ext form, where the stage comes first and the value second.
template <int I, bool Ext>
void F_SetSampler(BUILTIN_ARGS) {
    const SamplerSetter& s = kSamplerSetters[I];
    RValue_SetReal(result, -1.0);
    if (argc != (Ext ? 2 : 1)) {
        Error_ReportText(Ext ? s.extMessage : s.plainMessage);
        return;
    }
    int32_t first = 0, last = RS_STAGES - 1;
    if (Ext) {
        first = last = PZGI32(args, 0);
        // An unknown stage is ignored without a message, and this happens before the value
        // argument is read.
        if (first < 0 || first >= RS_STAGES) return;
    }
    const RValue* value = &args[Ext ? 1 : 0];
    int32_t state = 0;
    switch (s.arg) {
        // Comparing with the inverted flag flips the bool where needed: texfilter true stores 1,
        // while texrepeat true gives true != true, which is false, and stores 0. The
        // SAMPLER_IS_ZERO getter turns that 0 back into true.
        case ARG_BOOL: state = PZGB(value, 0) != s.inverted ? 1 : 0; break;
        case ARG_INT: state = PZGI32(value, 0); break;
        case ARG_FLOAT: state = FloatBits(PZGF(value, 0)); break;
    }
    // Checked before the loop, so a refused value leaves every stage as it was: 0 and 17 are
    // refused, 1 and 16 pass. The comparison is on the plain integer, which holds because the
    // SS_MAXANISO row uses ARG_INT.
    if (s.first == SS_MAXANISO && (state < 1 || state > 16)) {
        ConsoleChannel.Printf("gpu_set_tex_max_aniso() - value must be between 1 and 16");
        return;
    }
    for (int32_t stage = first; stage <= last; ++stage) {
        States().SetSamplerState(stage, s.first, state);
        // Filter and repeat settings cover two sampler states each, which are kept equal here.
        // gpu_set_state can set them apart, and the getters then report just the first of the two.
        if (s.second >= 0) States().SetSamplerState(stage, s.second, state);
    }
}

// ---------------------------------------------------------------------------------------------
// Getters

enum GetterResult { RESULT_BOOL, RESULT_UNSIGNED };
// One row per F_GetOneState instance: the state to read, how to present it to the script, and what
// is returned when arguments were passed.
struct OneStateGetter {
    int32_t state;
    GetterResult kind;
    double fallback;
    const char* message;
};
constexpr OneStateGetter kOneStateGetters[] = {
    {RS_ALPHABLENDENABLE, RESULT_BOOL, 0, "gpu_get_blendenable() - shouldn't take any arguments"},
    {RS_ZENABLE, RESULT_BOOL, 0, "gpu_get_ztestenable() - shouldn't take any arguments"},
    {RS_ZFUNC, RESULT_UNSIGNED, 0, "gpu_get_zfunc() - shouldn't take any arguments"},
    {RS_ZWRITEENABLE, RESULT_BOOL, 0, "gpu_get_zwriteenable() - shouldn't take any arguments"},
    {RS_CULLMODE, RESULT_UNSIGNED, 0, "gpu_get_cullmode() - shouldn't take any arguments"},
    {RS_SRCBLEND, RESULT_UNSIGNED, 0, "gpu_get_blendmode_src() - shouldn't take any arguments"},
    {RS_DESTBLEND, RESULT_UNSIGNED, 0, "gpu_get_blendmode_dest() - shouldn't take any arguments"},
    {RS_SRCBLENDALPHA, RESULT_UNSIGNED, 0, "gpu_get_blendmode_srcalpha() - shouldn't take any arguments"},
    {RS_DESTBLENDALPHA, RESULT_UNSIGNED, 0, "gpu_get_blendmode_destalpha() - shouldn't take any arguments"},
    {RS_ALPHATESTENABLE, RESULT_BOOL, 0, "gpu_get_alphatestenable() - shouldn't take any arguments"},
    {RS_ALPHAREF, RESULT_UNSIGNED, 0, "gpu_get_alphatestref() - shouldn't take any arguments"},
};
// Indices into kOneStateGetters; a new row needs its name at the same position.
enum {
    GET_BLENDENABLE, GET_ZTESTENABLE, GET_ZFUNC, GET_ZWRITEENABLE, GET_CULLMODE, GET_SRC, GET_DEST, GET_SRCALPHA,
    GET_DESTALPHA, GET_ALPHATESTENABLE, GET_ALPHATESTREF
};

// The fallback is stored first so that the refused call still returns a number. On success it is
// replaced by a bool for on/off states, or by the unsigned value of the state.
template <int I>
void F_GetOneState(BUILTIN_ARGS) {
    const OneStateGetter& g = kOneStateGetters[I];
    RValue_SetReal(result, g.fallback);
    if (argc != 0) {
        Error_ReportText(g.message);
        return;
    }
    // Reads the manager rather than GL, so a value set earlier in the same script is returned even
    // if it has not been flushed yet.
    const int32_t state = States().GetRenderState(g.state);
    if (g.kind == RESULT_BOOL) RValue_SetBool(result, state != 0);
    else RValue_SetReal(result, Unsigned(state));
}

// Returns the values in the order gpu_set_fog takes them: enable, colour, start, end. Colour and
// range are reported even while fog is off. The two floats are turned back from their bits before
// widening to double.
void F_GpuGetFog(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    CreateRealArray(result, {States().GetRenderState(RS_FOGENABLE) != 0 ? 1.0 : 0.0,
                             Unsigned(States().GetRenderState(RS_FOGCOLOR)),
                             double(BitsFloat(States().GetRenderState(RS_FOGSTART))),
                             double(BitsFloat(States().GetRenderState(RS_FOGEND)))});
}

// Clears the -1 the array getters start with before an array takes the result.
bool NoArguments(RValue* result, int32_t argc, double fallback, const char* message) {
    // This stays as the result when arguments were passed. It also stays for F_GpuGetBlendMode
    // when the current factors match none of the known modes.
    RValue_SetReal(result, fallback);
    if (argc == 0) return true;
    Error_ReportText(message);
    return false;
}

// Works backwards from the factors to a mode number. The answer is -1 when alpha uses other
// factors than colour, or when the pair is not in kBlendModes.
void F_GpuGetBlendMode(BUILTIN_ARGS) {
    if (!NoArguments(result, argc, -1, "gpu_get_blendmode() - shouldn't take any arguments")) return;
    (void)args;
    const int32_t src = States().GetRenderState(RS_SRCBLEND), dest = States().GetRenderState(RS_DESTBLEND);
    if (src != States().GetRenderState(RS_SRCBLENDALPHA) || dest != States().GetRenderState(RS_DESTBLENDALPHA)) return;
    // The four pairs all differ, so at most one row matches. The test is on factors alone: after
    // gpu_set_blendmode_ext(1, 4) the answer is mode 3, although no mode was ever set.
    for (int32_t mode = 0; mode < 4; ++mode)
        if (kBlendModes[mode][0] == src && kBlendModes[mode][1] == dest) RValue_SetReal(result, mode);
}

// Returns the colour factors only, in the order gpu_set_blendmode_ext takes them; alpha factors
// set separately do not show here.
void F_GpuGetBlendModeExt(BUILTIN_ARGS) {
    if (!NoArguments(result, argc, -1, "gpu_get_blendmode_ext() - shouldn't take any arguments")) return;
    (void)args;
    CreateRealArray(result, {Unsigned(States().GetRenderState(RS_SRCBLEND)), Unsigned(States().GetRenderState(RS_DESTBLEND))});
}

void F_GpuGetBlendModeExtSepAlpha(BUILTIN_ARGS) {
    if (!NoArguments(result, argc, -1, "gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments")) return;
    (void)args;
    CreateRealArray(result, {Unsigned(States().GetRenderState(RS_SRCBLEND)), Unsigned(States().GetRenderState(RS_DESTBLEND)),
                             Unsigned(States().GetRenderState(RS_SRCBLENDALPHA)),
                             Unsigned(States().GetRenderState(RS_DESTBLENDALPHA))});
}

void F_GpuGetColourWriteEnable(BUILTIN_ARGS) {
    if (!NoArguments(result, argc, 0, "gpu_get_colorwriteenable_r() - shouldn't take any arguments")) return;
    (void)args;
    // Unpacks the mask that ApplyColourWriteEnable builds, lowest bit first: 7 gives (1, 1, 1, 0),
    // which can be passed straight back to the setter as an array.
    const int32_t mask = States().GetRenderState(RS_COLORWRITEENABLE);
    CreateRealArray(result, {double(mask & 1), double((mask >> 1) & 1), double((mask >> 2) & 1), double((mask >> 3) & 1)});
}

// Sampler getters: the plain form reads stage 0, the _ext form the stage it is given.
enum SamplerResult { SAMPLER_IS_ONE, SAMPLER_IS_ZERO, SAMPLER_UNSIGNED, SAMPLER_FLOAT };
// Mirrors SamplerSetter for reading. The result kind must undo the encoding of the setter row with
// the same index, for instance SAMPLER_FLOAT where the setter used ARG_FLOAT.
struct SamplerGetter {
    int32_t state;
    SamplerResult kind;
    double fallback;
    const char* plainMessage;
    const char* extMessage;
};
constexpr SamplerGetter kSamplerGetters[] = {
    {SS_MAGFILTER, SAMPLER_IS_ONE, 0, "gpu_get_texfilter() - shouldn't take any arguments",
     "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
    {SS_ADDRESSU, SAMPLER_IS_ZERO, 0, "gpu_get_texrepeat() - shouldn't take any arguments",
     "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
    {SS_MIPFILTER, SAMPLER_UNSIGNED, -1, "gpu_get_texmipfilter() - shouldn't take any arguments",
     "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index"},
    {SS_MIPBIAS, SAMPLER_FLOAT, -1, "gpu_get_texmipbias() - shouldn't take any parameters",
     "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index"},
    {SS_MINMIP, SAMPLER_FLOAT, -1, "gpu_get_texminmip() - shouldn't take any parameters",
     "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index"},
    {SS_MAXMIP, SAMPLER_FLOAT, -1, "gpu_get_texmaxmip() - shouldn't take any parameters",
     "gpu_get_texmaxmip_ext() - should take stage index"},
    {SS_MAXANISO, SAMPLER_UNSIGNED, -1, "gpu_get_texmaxaniso() - shouldn't take any parameters",
     "gpu_get_texmaxaniso_ext() - should take stage index"},
    {SS_MIPENABLE, SAMPLER_UNSIGNED, -1, "gpu_get_texmipenable() - shouldn't take any parameters",
     "gpu_get_texmipenable_ext() - should take stage index"},
};

// The plain setter writes all stages but the plain getter looks at stage 0 only, so a stage
// changed on its own by an _ext setter is visible only through the _ext getter.
template <int I, bool Ext>
void F_GetSampler(BUILTIN_ARGS) {
    const SamplerGetter& g = kSamplerGetters[I];
    RValue_SetReal(result, g.fallback);
    if (argc != (Ext ? 1 : 0)) {
        Error_ReportText(Ext ? g.extMessage : g.plainMessage);
        return;
    }
    const int32_t stage = Ext ? PZGI32(args, 0) : 0;
    // Like the setters, an unknown stage raises nothing; the script receives the fallback, 0 for
    // filter and repeat and -1 for the others.
    if (stage < 0 || stage >= RS_STAGES) return;
    const int32_t state = States().GetSamplerState(stage, g.state);
    switch (g.kind) {
        // An exact test for 1, so a filter state of any other value, which gpu_set_state can
        // store, reads as false.
        case SAMPLER_IS_ONE: RValue_SetBool(result, state == 1); break;
        case SAMPLER_IS_ZERO: RValue_SetBool(result, state == 0); break;
        case SAMPLER_UNSIGNED: RValue_SetReal(result, Unsigned(state)); break;
        case SAMPLER_FLOAT: RValue_SetReal(result, double(BitsFloat(state))); break;
    }
}

// ---------------------------------------------------------------------------------------------
// The state stack and the state maps

struct GpuStateKey {
    // For a render state this is the whole map key. For a sampler state it is the stem, followed
    // by the stage number, as in "magfilter0". Both directions use the same tables, so a key
    // written by F_GpuGetState is recognised by SetStateFromEntry.
    const char* name;
    int32_t state;
    // Non-zero when the state holds float bits. It must match the way the individual setters store
    // that state, or a saved and restored map would change its value.
    uint8_t isFloat;
};
constexpr GpuStateKey g_GpuRenderStateKeys[] = {
    {"blendenable", RS_ALPHABLENDENABLE, 0},  {"ztestenable", RS_ZENABLE, 0},
    {"zfunc", RS_ZFUNC, 0},                   {"zwriteenable", RS_ZWRITEENABLE, 0},
    {"fogenable", RS_FOGENABLE, 0},           {"fogcolor", RS_FOGCOLOR, 0},
    {"fogstart", RS_FOGSTART, 1},             {"fogend", RS_FOGEND, 1},
    {"cullmode", RS_CULLMODE, 0},             {"srcblend", RS_SRCBLEND, 0},
    {"destblend", RS_DESTBLEND, 0},           {"srcblendalpha", RS_SRCBLENDALPHA, 0},
    {"destblendalpha", RS_DESTBLENDALPHA, 0}, {"sepalphaenable", RS_SEPARATEALPHABLENDENABLE, 0},
    {"colorwriteenable", RS_COLORWRITEENABLE, 0}, {"alphatestenable", RS_ALPHATESTENABLE, 0},
    {"alphatestref", RS_ALPHAREF, 0},         {"alphatestfunc", RS_ALPHAFUNC, 0},
};
// Stems are matched by prefix and the first hit wins, so no stem may be the beginning of another
// one in this table.
constexpr GpuStateKey g_GpuSamplerStateKeys[] = {
    {"magfilter", SS_MAGFILTER, 0}, {"minfilter", SS_MINFILTER, 0}, {"mipfilter", SS_MIPFILTER, 0},
    {"addressu", SS_ADDRESSU, 0},   {"addressv", SS_ADDRESSV, 0},   {"mipmip", SS_MINMIP, 1},
    {"maxmip", SS_MAXMIP, 1},       {"mipbias", SS_MIPBIAS, 1},     {"maxaniso", SS_MAXANISO, 0},
    {"mipenable", SS_MIPENABLE, 0},
};

// The number a state map holds for a state: the bits 0x3F800000 become 1.0 for a float state, but
// 1065353216 for an integer one.
double StateValue(int32_t state, bool isFloat) { return isFloat ? double(BitsFloat(state)) : Unsigned(state); }

// Uses the render-state manager's own save stack, which has nothing to do with the script matrix
// stack further down. Neither this nor the pop writes a result.
void F_GpuPushState(RValue*, CInstance*, CInstance*, int32_t, RValue*) { States().SaveState(); }
void F_GpuPopState(RValue*, CInstance*, CInstance*, int32_t, RValue*) { States().RestoreState(); }

// Builds a new ds_map holding every state in the two key tables: 18 render states plus 10 sampler
// states for each of the 8 stages, 98 entries in all. The script gets its index, or -1 when the
// map could not be published.
void F_GpuGetState(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, -1.0);
    // Held from before the map is made until it has been published or discarded, so the whole
    // exchange with the ds_map table happens under one lock.
    DsMutexLock lock;
    CDsMap* map = new CDsMap();
    int32_t index = -1;
    try {
        for (const GpuStateKey& k : g_GpuRenderStateKeys)
            map->AddStringOrReal(k.name, nullptr, StateValue(States().GetRenderState(k.state), k.isFloat));
        for (const GpuStateKey& k : g_GpuSamplerStateKeys)
            for (int32_t stage = 0; stage < RS_STAGES; ++stage) {
                char key[32];
                // The stage is appended in decimal with no separator, the form StageAfter reads
                // back. The longest stem has 9 characters, well within the buffer.
                std::snprintf(key, sizeof key, "%s%d", k.name, int(stage));
                map->AddStringOrReal(key, nullptr, StateValue(States().GetSamplerState(stage, k.state), k.isFloat));
            }
        index = DsMap_Publish(map);
    } catch (...) {
        DsMap_Discard(map);  // a refused allocation raises: the map, in no slot, goes
        throw;
    }
    // A map that got no slot has no index a script could destroy it by, so it is discarded here
    // and the -1 already in the result stands.
    if (index < 0) {
        DsMap_Discard(map);
        return;
    }
    RValue_SetReal(result, index);
}

// The stage after a sampler key's stem: its leading decimal digits, 0 when there are none. A number
// too long for any stage is kept out of range rather than left to overflow.
int32_t StageAfter(const char* text) {
    // "magfilter" gives 0 and "magfilter3" gives 3. Once the number reaches 1000 further digits
    // are skipped, so "magfilter99999" ends as 9999: still out of range, and never near the int32
    // limit.
    int32_t stage = 0;
    for (; *text >= '0' && *text <= '9'; ++text) stage = stage < 1000 ? stage * 10 + (*text - '0') : stage;
    return stage;
}

// Applies one map entry. Render-state keys must match in full and are tried first; sampler keys
// match by stem. A key found in neither table is ignored, so a script may keep entries of its own
// in the map.
void SetStateFromEntry(const char* key, const RValue* value) {
    for (const GpuStateKey& k : g_GpuRenderStateKeys) {
        if (std::strcmp(key, k.name) != 0) continue;
        // The float path stores the bits and the int path the number, the reverse of StateValue.
        States().SetRenderState(k.state, k.isFloat ? FloatBits(PZGF(value, 0)) : PZGI32(value, 0));
        return;
    }
    for (const GpuStateKey& k : g_GpuSamplerStateKeys) {
        const size_t n = std::strlen(k.name);
        if (std::strncmp(key, k.name, n) != 0) continue;
        // The manager ignores stages outside 0..7.
        States().SetSamplerState(StageAfter(key + n), k.state, k.isFloat ? FloatBits(PZGF(value, 0)) : PZGI32(value, 0));
        return;
    }
}

// The counterpart of F_GpuGetState. It works in three steps: find the map and copy its entries
// under the lock, let the lock go, then convert and set. States that have no entry in the map keep
// their value.
void F_GpuSetState(BUILTIN_ARGS) {
    RValue_SetReal(result, -1.0);
    if (argc != 1) {
        Error_ReportText("gpu_set_state() - wrong number of arguments - should take ds_map");
        return;
    }
    const int32_t index = PZGI32(args, 0);
    // The entries are copied out before any value is converted: a value's valueOf may change or
    // destroy the map. Keys that are not strings name no state.
    std::vector<std::pair<std::string, RValue>> entries;
    {
        // The inner block ends the lock before any value is converted, since a conversion may run
        // script code that uses ds_maps itself. The early return for a bad index releases it too.
        DsMutexLock lock;
        CDsMap* map = DsMap_GetByIndex(index);
        if (!map) {
            Error_ReportText("gpu_set_state() - ds_map index is invalid");
            return;
        }
        map->ForEach([&entries](DsMapEntry* e) {
            const char* key = RValue_GetText(&e->key);
            if (!key) return;
            RValue value{};
            // Makes the destination a value that owns nothing before the copy is written over it.
            value.kind = KIND_UNDEFINED;
            RValue_Copy(&value, &e->value);
            entries.emplace_back(key, value);
        });
    }
    // Frees the copied values on every way out from here on, including when converting one of them
    // raises half way through the loop.
    struct Release {
        std::vector<std::pair<std::string, RValue>>& entries;
        ~Release() {
            for (auto& e : entries) RValue_Free(&e.second);
        }
    } release{entries};
    // Entries are applied in the order the map hands them out. Each key names a different state or
    // stage in a map made by F_GpuGetState, so for such a map the order makes no difference.
    for (auto& e : entries) SetStateFromEntry(e.first.c_str(), &e.second);
}

// ---------------------------------------------------------------------------------------------
// Matrices

constexpr float kDegreesToRadians = 0.017453292f;

// Matrices are handed to scripts as a new array of 16 reals. Widening float to double is exact, so
// a matrix read and set again unchanged keeps its values.
void ResultMatrix(RValue* result, const float* m) {
    double values[16];
    for (int32_t i = 0; i < 16; ++i) values[i] = m[i];
    CreateRealArray(result, 16, values);
}

// The first 16 elements of an array as floats, false when it has fewer.
bool ReadMatrix(CScriptArray* array, float out[16]) { return CopiedValues::Floats(array, 16, out); }

// Reads the first argument as a matrix type, raising an error when it lies outside GR_MATRIX_VIEW
// to GR_MATRIX_WORLD. Callers take any negative return as refused.
int32_t MatrixType(const RValue* args) {
    const int32_t type = PZGI32(args, 0);
    if (type < GR_MATRIX_VIEW || type > GR_MATRIX_WORLD) {
        Error_ReportText("Illegal matrix type");
        return -1;
    }
    return type;
}

// Copies the matrix out of the store, so changing the returned array does not affect drawing until
// it is passed to matrix_set. After an illegal type the result is left untouched.
void F_MatrixGet(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t type = MatrixType(args);
    if (type < 0) return;
    float m[16];
    GR_D3D_GetMatrix(type, m);
    ResultMatrix(result, m);
}

void F_MatrixSet(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t type = MatrixType(args);
    if (type < 0) return;
    // Checked whatever the argument count: the registered count makes the matrix always present.
    CScriptArray* array = ArrayOf(&args[1]);
    if (!array) {
        Error_ReportText("Illegal argument type, expecting matrix");
        return;
    }
    float m[16];
    // The length must be exactly 16. ReadMatrix by itself would accept a longer array and use its
    // first 16 elements, as matrix_transform_vertex does.
    if (array->length != 16 || !ReadMatrix(array, m)) {
        Error_ReportText("Illegal matrix");
        return;
    }
    if (type == GR_MATRIX_WORLD) GR_D3D_SetMatricesChanged();
    GR_D3D_SetMatrix(type, m);
}

void F_MatrixBuildIdentity(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    float m[16];
    Matrix_BuildIdentity(m);
    ResultMatrix(result, m);
}

// Arguments are the position (0 to 2), the angles in degrees (3 to 5) and the scales (6 to 8). For
// a point taken as a row vector, the matrix rotates about y, then x, then z, scales the outcome,
// and finally moves it.
void F_MatrixBuild(BUILTIN_ARGS) {
    if (argc != 9) {
        Error_ReportText("Illegal argument count or type");
        return;
    }
    float a[9];
    for (int32_t i = 0; i < 9; ++i) a[i] = PZGF(args, i);
    // Negative, so positive angles turn the other way from the plain sine and cosine formula. With
    // a z angle of 90, sz is -1 and cz is 0.
    const float k = -kDegreesToRadians;
    const float sx = std::sin(k * a[3]), cx = std::cos(k * a[3]);
    const float sy = std::sin(k * a[4]), cy = std::cos(k * a[4]);
    const float sz = std::sin(k * a[5]), cz = std::cos(k * a[5]);
    const float xs = a[6], ys = a[7], zs = a[8];
    // Each column carries one scale, so scaling acts on the already rotated axes. With a z angle
    // of 90 and scales (2, 3, 1), the point (1, 0, 0) goes to (0, -3, 0): it is turned onto y
    // first and then stretched by the y scale. The translation sits in elements 12 to 14 and is
    // not scaled.
    const float m[16] = {xs * (cy * cz - sy * sx * sz), ys * (cy * sz + sy * sx * cz), -zs * cx * sy, 0.0f,
                         -xs * cx * sz, ys * cx * cz, zs * sx, 0.0f,
                         xs * (sy * cz + cy * sx * sz), ys * (sy * sz - cy * sx * cz), zs * cx * cy, 0.0f,
                         a[0], a[1], a[2], 1.0f};
    ResultMatrix(result, m);
}

// Converts all nine arguments and passes them on as three consecutive triples: arguments 0 to 2, 3
// to 5 and 6 to 8.
void F_MatrixBuildLookAt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    float a[9];
    for (int32_t i = 0; i < 9; ++i) a[i] = PZGF(args, i);
    float m[16];
    Matrix_BuildLookAt(m, a, a + 3, a + 6);
    ResultMatrix(result, m);
}

void F_MatrixBuildOrtho(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    float m[16];
    Matrix_BuildOrtho(m, PZGF(args, 0), PZGF(args, 1), PZGF(args, 2), PZGF(args, 3));
    ResultMatrix(result, m);
}

void F_MatrixBuildPerspective(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const float w = PZGF(args, 0), h = PZGF(args, 1), n = PZGF(args, 2), f = PZGF(args, 3);
    // Refused before the matrix is built, so no array is returned and the result stays as the
    // caller left it.
    if (w == 0.0f || h == 0.0f) {
        Error_ReportText("matrix_build_projection_perspective() - can't have width or height of zero");
        return;
    }
    float m[16];
    Matrix_BuildPerspective(m, w, h, n, f);
    ResultMatrix(result, m);
}

void F_MatrixBuildPerspectiveFov(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const float fov = PZGF(args, 0), aspect = PZGF(args, 1), n = PZGF(args, 2), f = PZGF(args, 3);
    // The test is made on the angle in degrees, before it is converted for the builder: a field of
    // view of 60 is passed on as about 1.0472 radians.
    if (fov == 0.0f || aspect == 0.0f) {
        Error_ReportText("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
        return;
    }
    float m[16];
    Matrix_BuildPerspectiveFov(m, fov * kDegreesToRadians, aspect, n, f);
    ResultMatrix(result, m);
}

// Both operands are copied to local floats before the product is formed, so the same array may be
// given twice, and neither input array is changed.
void F_MatrixMultiply(BUILTIN_ARGS) {
    if (argc != 2) {
        Error_Report("Illegal argument count expected 2 got %d", int(argc));
        return;
    }
    CScriptArray* a = ArrayOf(&args[0]);
    CScriptArray* b = ArrayOf(&args[1]);
    if (!a || !b) {
        Error_ReportText("Illegal argument type expected array");
        return;
    }
    float ma[16], mb[16];
    if (a->length != 16 || b->length != 16 || !ReadMatrix(a, ma) || !ReadMatrix(b, mb)) {
        Error_ReportText("Illegal matrix expected array with 16 elements");
        return;
    }
    float m[16];
    Matrix_MultiplyInto(m, ma, mb);
    ResultMatrix(result, m);
}

// Multiplies the point as a row vector by the matrix. Registered with 4 arguments, so x, y and z
// are always there, while a fifth, w, is seen in argc only when the script passed one.
void F_MatrixTransformVertex(BUILTIN_ARGS) {
    CScriptArray* array = ArrayOf(&args[0]);
    if (!array) {
        Error_ReportText("Illegal argument type");
        return;
    }
    // Sixteen values are read whatever the array holds: a shorter one is refused, not read past.
    float m[16];
    if (!ReadMatrix(array, m)) {
        Error_ReportText("Illegal matrix");
        return;
    }
    const float x = PZGF(args, 1), y = PZGF(args, 2), z = PZGF(args, 3);
    const float tx = x * m[0] + y * m[4] + z * m[8], ty = x * m[1] + y * m[5] + z * m[9],
                tz = x * m[2] + y * m[6] + z * m[10];
    // Without w the point counts as having w = 1 and three values are returned. With a matrix that
    // just moves by 10 along x, (1, 2, 3) gives (11, 2, 3).
    if (argc < 5) {
        CreateRealArray(result, {double(tx + m[12]), double(ty + m[13]), double(tz + m[14])});
        return;
    }
    // With w the translation is scaled by it and a fourth component is returned. For the same
    // matrix, w = 0 gives (1, 2, 3, 0): a direction, which is not moved. No division by the fourth
    // component takes place.
    const float w = PZGF(args, 4);
    CreateRealArray(result, {double(tx + w * m[12]), double(ty + w * m[13]), double(tz + w * m[14]),
                             double(x * m[3] + y * m[7] + z * m[11] + w * m[15])});
}

// The scripts' own matrix stack: entry 0 is the bottom (the identity once registered), the entry at
// the top index the current top. Pushing and popping change no matrix of the device.
constexpr int32_t kMatrixStackTop = 50;
// There is one entry more than the highest top index: 51 entries for 50 pushes above the bottom.
// The rule is 0 <= top <= kMatrixStackTop, so entries[top] can be read at any time.
struct MatrixStackRecord {
    int32_t top;
    float entries[kMatrixStackTop + 1][16];
};
// Starts as all zeros, which is no usable matrix. Function_3D_Init must put the identity in entry
// 0 before scripts push, or every product built on it would be zero too.
MatrixStackRecord MatrixStack{};

// With no argument the current top is duplicated; with a matrix, that matrix is combined with the
// current top. Registered with 0 arguments, so that argc shows whether the script really passed
// one.
void F_MatrixStackPush(BUILTIN_ARGS) {
    (void)result;
    // Tested first because both forms write to entry top + 1. At top = 50 that would be entry 51,
    // one past the end.
    if (MatrixStack.top >= kMatrixStackTop) {
        Error_ReportText("matrix_stack_push() - stack is full");
        return;
    }
    const float* previous = MatrixStack.entries[MatrixStack.top];
    if (argc == 0) {
        std::memcpy(MatrixStack.entries[MatrixStack.top + 1], previous, sizeof MatrixStack.entries[0]);
        ++MatrixStack.top;
        return;
    }
    // The argument is checked before the stack moves: a refused push leaves the stack as it was.
    CScriptArray* array = ArrayOf(&args[0]);
    if (!array) {
        Error_ReportText("matrix_stack_push() - argument must be matrix");
        return;
    }
    float m[16];
    if (array->length != 16 || !ReadMatrix(array, m)) {
        Error_ReportText("matrix_stack_push() - matrix not valid");
        return;
    }
    // The new matrix is the left operand and the old top the right one. The product goes straight
    // into the next entry, which never overlaps previous, and top moves last.
    Matrix_MultiplyInto(MatrixStack.entries[MatrixStack.top + 1], m, previous);
    ++MatrixStack.top;
}

// Popping at the bottom is not an error. It resets entry 0 to the identity, discarding whatever
// matrix_stack_set may have put there.
void F_MatrixStackPop(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    if (MatrixStack.top > 0) --MatrixStack.top;
    else Matrix_BuildIdentity(MatrixStack.entries[0]);
}

// Replaces the top entry without combining it with those below, and leaves the depth alone. The
// array is read into a local first, so a refused matrix does not leave the entry half written.
void F_MatrixStackSet(BUILTIN_ARGS) {
    (void)result;
    CScriptArray* array = argc == 1 ? ArrayOf(&args[0]) : nullptr;
    if (!array) {
        Error_ReportText("matrix_stack_set() - expects matrix");
        return;
    }
    float m[16];
    if (array->length != 16 || !ReadMatrix(array, m)) {
        Error_ReportText("matrix_stack_set() - Illegal matrix");
        return;
    }
    std::memcpy(MatrixStack.entries[MatrixStack.top], m, sizeof m);
}

// Entries above the bottom keep their old contents; that is harmless to later pushes, which
// overwrite an entry before top reaches it.
void F_MatrixStackClear(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    MatrixStack.top = 0;
    Matrix_BuildIdentity(MatrixStack.entries[0]);
}

void F_MatrixStackTop(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    ResultMatrix(result, MatrixStack.entries[MatrixStack.top]);
}

// Tells whether anything was pushed, not whether the matrix is the identity: after
// matrix_stack_set on an empty stack the answer is still true.
void F_MatrixStackIsEmpty(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetBool(result, MatrixStack.top == 0);
}

// ---------------------------------------------------------------------------------------------
// Lights

// A light index argument, or -1 after raising the range error.
int32_t LightIndex(const RValue* args) {
    const int32_t index = PZGI32(args, 0);
    if (index < 0 || index > 7) {
        Error_ReportText("Light index out of range - must be between 0 and 7 (inclusive)");
        return -1;
    }
    return index;
}

// Splits the colour into floats from 0 to 1, lowest byte first, and ignores its top byte: 0x0000FF
// gives (1, 0, 0, 1). F_DrawLightGet puts the bytes back in the same order.
void StoreLightColour(int32_t index, uint32_t colour) {
    float* c = ShaderLights.colour[index];
    c[0] = float(colour & 0xFF) / 255.0f;
    c[1] = float((colour >> 8) & 0xFF) / 255.0f;
    c[2] = float((colour >> 16) & 0xFF) / 255.0f;
    c[3] = 1.0f;
}

void F_DrawLightDefineAmbient(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // The table keeps the number as given, top byte included, and draw_light_get_ambient returns
    // it as an unsigned value.
    const uint32_t colour = uint32_t(PZGI32(args, 0));
    ShaderLights.ambient = colour;
    GR_Light_SetAmbient(colour);
}

// Stores the light twice: in ShaderLights for user shaders and through GR_Light_SetDirectional for
// the default ones. Both must be updated together or the two kinds of shader would light a scene
// differently. Defining a light does not enable it.
void F_DrawLightDefineDirection(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t i = LightIndex(args);
    if (i < 0) return;
    const float dx = PZGF(args, 1), dy = PZGF(args, 2), dz = PZGF(args, 3);
    const uint32_t colour = uint32_t(PZGI32(args, 4));
    const float scale = 1.0f / std::sqrt(dx * dx + dy * dy + dz * dz);
    const float nx = dx * scale, ny = dy * scale, nz = dz * scale;
    // Subtracting from zero negates without making a negative zero of an axis the light has none of.
    const float direction[4] = {0.0f - nx, 0.0f - ny, 0.0f - nz, 1.0f};
    // The table holds the reversed unit direction, whereas the default shaders are handed the
    // unreversed one below. A light along (0, 0, 2) is stored as (0, 0, -1, 1) and passed on as
    // (0, 0, 1).
    std::memcpy(ShaderLights.direction[i], direction, sizeof direction);
    StoreLightColour(i, colour);
    // A slot describes one kind of light at a time, so whatever a former point light left here is
    // wiped.
    std::memset(ShaderLights.posRange[i], 0, sizeof ShaderLights.posRange[i]);
    ShaderLights.kind[i] = 0;
    GR_Light_SetDirectional(i, colour | 0xFF000000u, nx, ny, nz);
}

// The point-light counterpart: position and range share one group of four floats, and the
// direction of a former directional light in this slot is cleared. The kind recorded here later
// tells F_DrawLightGet which group to return.
void F_DrawLightDefinePoint(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t i = LightIndex(args);
    if (i < 0) return;
    const float x = PZGF(args, 1), y = PZGF(args, 2), z = PZGF(args, 3), range = PZGF(args, 4);
    const uint32_t colour = uint32_t(PZGI32(args, 5));
    const float posRange[4] = {x, y, z, range};
    std::memcpy(ShaderLights.posRange[i], posRange, sizeof posRange);
    StoreLightColour(i, colour);
    std::memset(ShaderLights.direction[i], 0, sizeof ShaderLights.direction[i]);
    ShaderLights.kind[i] = 1;
    GR_Light_SetPoint(i, colour | 0xFF000000u, x, y, z, range);
}

void F_DrawLightEnable(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t i = LightIndex(args);
    if (i < 0) return;
    const bool on = PZGB(args, 1);
    // Kept as a float, unlike the lighting switch below, and independent of the light's
    // definition: disabling a light keeps its position and colour for when it is enabled again.
    ShaderLights.enabled[i] = on ? 1.0f : 0.0f;
    GR_Light_Enable(i, on);
}

// The overall switch. It is kept apart from the per-light flags, so turning lighting off and on
// again does not change which lights are enabled.
void F_DrawSetLighting(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const bool on = PZGB(args, 0);
    ShaderLights.lightingEnabled = on ? 1 : 0;
    GR_D3D_SetLighting(on);
}

void F_DrawGetLighting(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetBool(result, ShaderLights.lightingEnabled != 0);
}

void F_DrawLightGetAmbient(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, double(ShaderLights.ambient));
}

// Returns seven values: enabled, kind, four numbers of position or direction, and the colour. For
// a directional light the direction comes back as stored, normalised and reversed, so it is not
// what was passed in.
void F_DrawLightGet(BUILTIN_ARGS) {
    if (argc != 1) {
        Error_ReportText("draw_light_get() - wrong number of arguments - should take light index");
        return;
    }
    // The unsigned cast lets one comparison catch negative indices as well: -1 becomes 4294967295.
    const uint32_t i = uint32_t(PZGI32(args, 0));
    if (i >= 8) {
        Error_ReportText("draw_light_get() - light index out of range");
        return;
    }
    const float* where = ShaderLights.kind[i] == 0 ? ShaderLights.direction[i] : ShaderLights.posRange[i];
    double colour = 0;
    // Each channel is scaled back to a byte and weighted by its place. The fourth channel is
    // stored as 1, so a light defined with 0x0000FF returns 0xFF0000FF, or 4278190335. Summing in
    // double holds that value, which an int32 could not.
    for (int32_t c = 0; c < 4; ++c) colour += double(uint32_t(ShaderLights.colour[i][c] * 255.0f)) * double(1u << (8 * c));
    CreateRealArray(result, {double(ShaderLights.enabled[i]), double(ShaderLights.kind[i]), double(where[0]),
                             double(where[1]), double(where[2]), double(where[3]), colour});
}

// ---------------------------------------------------------------------------------------------
// Flushes

void F_DrawFlush(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, 0.0);
    GR_Batch_Flush();
}

void F_DrawTextureFlush(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, 0.0);
    // Comes before the release so that queued drawing goes out while the textures it may use still
    // exist in GL.
    GR_Batch_Flush();
    // Each texture is made again in GL the next time it is bound, from its source or CPU pixels;
    // surfaces have neither and keep theirs.
    GR_Texture_ReleaseAllGL(true);
    if (g_GameHeader.newFormat && Debug_MessagesEnabled()) Debug_AddMessage(4, "Flushed all textures");
}

// ---------------------------------------------------------------------------------------------
// Registration

struct Registration {
    // The name scripts call. Several names may share one routine, as the color and colour
    // spellings do.
    const char* name;
    BuiltinRoutine entry;
    // The registered count, or BUILTIN_ANY_ARGS. Routines that read args without looking at argc
    // rely on this number to guarantee those arguments, so lowering it means adding a check to the
    // routine.
    int32_t argc;
};

// Registered for every game, whatever its format.
constexpr Registration kAlways[] = {
    {"matrix_get", F_MatrixGet, 1},
    {"matrix_set", F_MatrixSet, 2},
    {"matrix_build_identity", F_MatrixBuildIdentity, 0},
    {"matrix_build", F_MatrixBuild, 9},
    {"matrix_build_lookat", F_MatrixBuildLookAt, 9},
    {"matrix_build_projection_ortho", F_MatrixBuildOrtho, 4},
    {"matrix_build_projection_perspective", F_MatrixBuildPerspective, 4},
    {"matrix_build_projection_perspective_fov", F_MatrixBuildPerspectiveFov, 4},
    {"matrix_multiply", F_MatrixMultiply, 2},
    {"matrix_transform_vertex", F_MatrixTransformVertex, 4},
    {"draw_texture_flush", F_DrawTextureFlush, 0},
    {"draw_flush", F_DrawFlush, 0},
};

// Registered for new-format games only. The setters that accept either separate values or one
// array use BUILTIN_ANY_ARGS: a fixed count of 4 would pad a one-array call and hide the fact that
// a single argument was passed.
constexpr Registration kNewFormat[] = {
    {"matrix_stack_push", F_MatrixStackPush, 0},
    {"matrix_stack_pop", F_MatrixStackPop, 0},
    {"matrix_stack_set", F_MatrixStackSet, 1},
    {"matrix_stack_clear", F_MatrixStackClear, 0},
    {"matrix_stack_top", F_MatrixStackTop, 0},
    {"matrix_stack_is_empty", F_MatrixStackIsEmpty, 0},

    {"gpu_set_blendenable", F_SetOneState<SET_BLENDENABLE>, 1},
    {"gpu_set_ztestenable", F_SetOneState<SET_ZTESTENABLE>, 1},
    {"gpu_set_zfunc", F_SetOneState<SET_ZFUNC>, 1},
    {"gpu_set_zwriteenable", F_SetOneState<SET_ZWRITEENABLE>, 1},
    {"gpu_set_fog", F_SetValues<VALUES_FOG>, BUILTIN_ANY_ARGS},
    {"gpu_set_cullmode", F_SetOneState<SET_CULLMODE>, 1},
    {"gpu_set_blendmode", F_GpuSetBlendMode, 1},
    {"gpu_set_blendmode_ext", F_SetValues<VALUES_BLENDMODE_EXT>, BUILTIN_ANY_ARGS},
    {"gpu_set_blendmode_ext_sepalpha", F_SetValues<VALUES_BLENDMODE_SEPALPHA>, BUILTIN_ANY_ARGS},
    {"gpu_set_colorwriteenable", F_SetValues<VALUES_COLOURWRITEENABLE>, BUILTIN_ANY_ARGS},
    {"gpu_set_colourwriteenable", F_SetValues<VALUES_COLOURWRITEENABLE>, BUILTIN_ANY_ARGS},
    {"gpu_set_alphatestenable", F_SetOneState<SET_ALPHATESTENABLE>, 1},
    {"gpu_set_alphatestref", F_SetOneState<SET_ALPHATESTREF>, 1},

    {"gpu_set_texfilter", F_SetSampler<SAMP_FILTER, false>, 1},
    {"gpu_set_texfilter_ext", F_SetSampler<SAMP_FILTER, true>, 2},
    {"gpu_set_texrepeat", F_SetSampler<SAMP_REPEAT, false>, 1},
    {"gpu_set_texrepeat_ext", F_SetSampler<SAMP_REPEAT, true>, 2},
    {"gpu_set_tex_filter", F_SetSampler<SAMP_FILTER, false>, 1},
    {"gpu_set_tex_filter_ext", F_SetSampler<SAMP_FILTER, true>, 2},
    {"gpu_set_tex_repeat", F_SetSampler<SAMP_REPEAT, false>, 1},
    {"gpu_set_tex_repeat_ext", F_SetSampler<SAMP_REPEAT, true>, 2},
    {"gpu_set_tex_mip_filter", F_SetSampler<SAMP_MIPFILTER, false>, 1},
    {"gpu_set_tex_mip_filter_ext", F_SetSampler<SAMP_MIPFILTER, true>, 2},
    {"gpu_set_tex_mip_bias", F_SetSampler<SAMP_MIPBIAS, false>, 1},
    {"gpu_set_tex_mip_bias_ext", F_SetSampler<SAMP_MIPBIAS, true>, 2},
    {"gpu_set_tex_min_mip", F_SetSampler<SAMP_MINMIP, false>, 1},
    {"gpu_set_tex_min_mip_ext", F_SetSampler<SAMP_MINMIP, true>, 2},
    {"gpu_set_tex_max_mip", F_SetSampler<SAMP_MAXMIP, false>, 1},
    {"gpu_set_tex_max_mip_ext", F_SetSampler<SAMP_MAXMIP, true>, 2},
    {"gpu_set_tex_max_aniso", F_SetSampler<SAMP_MAXANISO, false>, 1},
    {"gpu_set_tex_max_aniso_ext", F_SetSampler<SAMP_MAXANISO, true>, 2},
    {"gpu_set_tex_mip_enable", F_SetSampler<SAMP_MIPENABLE, false>, 1},
    {"gpu_set_tex_mip_enable_ext", F_SetSampler<SAMP_MIPENABLE, true>, 2},

    {"gpu_get_blendenable", F_GetOneState<GET_BLENDENABLE>, 0},
    {"gpu_get_ztestenable", F_GetOneState<GET_ZTESTENABLE>, 0},
    {"gpu_get_zfunc", F_GetOneState<GET_ZFUNC>, 0},
    {"gpu_get_zwriteenable", F_GetOneState<GET_ZWRITEENABLE>, 0},
    {"gpu_get_fog", F_GpuGetFog, 0},
    {"gpu_get_cullmode", F_GetOneState<GET_CULLMODE>, 0},
    {"gpu_get_blendmode", F_GpuGetBlendMode, 0},
    {"gpu_get_blendmode_ext", F_GpuGetBlendModeExt, 0},
    {"gpu_get_blendmode_ext_sepalpha", F_GpuGetBlendModeExtSepAlpha, 0},
    {"gpu_get_blendmode_src", F_GetOneState<GET_SRC>, 0},
    {"gpu_get_blendmode_dest", F_GetOneState<GET_DEST>, 0},
    {"gpu_get_blendmode_srcalpha", F_GetOneState<GET_SRCALPHA>, 0},
    {"gpu_get_blendmode_destalpha", F_GetOneState<GET_DESTALPHA>, 0},
    {"gpu_get_colorwriteenable", F_GpuGetColourWriteEnable, 0},
    {"gpu_get_colourwriteenable", F_GpuGetColourWriteEnable, 0},
    {"gpu_get_alphatestenable", F_GetOneState<GET_ALPHATESTENABLE>, 0},
    {"gpu_get_alphatestref", F_GetOneState<GET_ALPHATESTREF>, 0},
    {"gpu_get_texfilter", F_GetSampler<SAMP_FILTER, false>, 0},
    {"gpu_get_texfilter_ext", F_GetSampler<SAMP_FILTER, true>, 1},
    {"gpu_get_texrepeat", F_GetSampler<SAMP_REPEAT, false>, 0},
    {"gpu_get_texrepeat_ext", F_GetSampler<SAMP_REPEAT, true>, 1},
    {"gpu_get_tex_filter", F_GetSampler<SAMP_FILTER, false>, 0},
    {"gpu_get_tex_filter_ext", F_GetSampler<SAMP_FILTER, true>, 1},
    {"gpu_get_tex_repeat", F_GetSampler<SAMP_REPEAT, false>, 0},
    {"gpu_get_tex_repeat_ext", F_GetSampler<SAMP_REPEAT, true>, 1},
    {"gpu_get_tex_mip_filter", F_GetSampler<SAMP_MIPFILTER, false>, 0},
    {"gpu_get_tex_mip_filter_ext", F_GetSampler<SAMP_MIPFILTER, true>, 1},
    {"gpu_get_tex_mip_bias", F_GetSampler<SAMP_MIPBIAS, false>, 0},
    {"gpu_get_tex_mip_bias_ext", F_GetSampler<SAMP_MIPBIAS, true>, 1},
    {"gpu_get_tex_min_mip", F_GetSampler<SAMP_MINMIP, false>, 0},
    {"gpu_get_tex_min_mip_ext", F_GetSampler<SAMP_MINMIP, true>, 1},
    {"gpu_get_tex_max_mip", F_GetSampler<SAMP_MAXMIP, false>, 0},
    {"gpu_get_tex_max_mip_ext", F_GetSampler<SAMP_MAXMIP, true>, 1},
    // Registered with the counts they take: the interpreter pads a call up to the registered count,
    // and a padded argument would make every call of these two an argument-count error.
    {"gpu_get_tex_max_aniso", F_GetSampler<SAMP_MAXANISO, false>, 0},
    {"gpu_get_tex_max_aniso_ext", F_GetSampler<SAMP_MAXANISO, true>, 1},
    {"gpu_get_tex_mip_enable", F_GetSampler<SAMP_MIPENABLE, false>, 0},
    {"gpu_get_tex_mip_enable_ext", F_GetSampler<SAMP_MIPENABLE, true>, 1},

    {"gpu_push_state", F_GpuPushState, 0},
    {"gpu_pop_state", F_GpuPopState, 0},
    {"gpu_get_state", F_GpuGetState, 0},
    {"gpu_set_state", F_GpuSetState, 1},

    {"draw_light_define_ambient", F_DrawLightDefineAmbient, 1},
    {"draw_light_define_direction", F_DrawLightDefineDirection, 5},
    {"draw_light_define_point", F_DrawLightDefinePoint, 6},
    {"draw_light_enable", F_DrawLightEnable, 2},
    {"draw_set_lighting", F_DrawSetLighting, 1},
    {"draw_light_get_ambient", F_DrawLightGetAmbient, 0},
    {"draw_light_get", F_DrawLightGet, 1},
    {"draw_get_lighting", F_DrawGetLighting, 0},
};

}  // namespace

// Reads g_GameHeader, so the header has to be loaded before this runs. A game without the new
// format gets just the kAlways set, and neither its draw colour nor the script matrix stack is
// touched.
void Function_3D_Init() {
    for (const Registration& r : kAlways) Function_Register(r.name, r.entry, r.argc);
    if (!g_GameHeader.newFormat) return;
    // New-format games draw in opaque white until they set a colour.
    GR_Draw_SetAlpha(1.0f);
    GR_Draw_SetColour(0xFFFFFFu);
    for (const Registration& r : kNewFormat) Function_Register(r.name, r.entry, r.argc);
    // Gives the stack the bottom entry that pushes build on; matrix_stack_top returns the identity
    // until a script changes the stack.
    Matrix_BuildIdentity(MatrixStack.entries[0]);
}

#undef BUILTIN_ARGS
