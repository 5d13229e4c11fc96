// The shader manager on Mesa: package shaders read from kit-written SHDR chunks, compiled and linked
// with their tables, selected and applied through the built-ins, their uniforms set and read back
// from GL, pixels drawn through them, and chunks that point outside the package refused.
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../../Function/FunctionTestUtil.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Function/Function_Shader.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/DefaultShadersM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "GLTestContext.h"
#include "kit/ShaderWriter.h"
#include "kit/WrittenChunks.h"

namespace ShaderManagerM_test {

namespace {

using Colour = std::vector<int>;
const Colour kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255};

struct V24 {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

// A fragment stage with one uniform of the given declaration, drawn black.
std::string WithUniform(const std::string& declaration, const std::string& use) {
    return "precision mediump float;\n" + declaration + "\nvarying vec4 v_colour;\nvarying vec2 v_uv;\nvoid main() {\n"
           "    gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0) + (" + use + ") * 0.000001;\n}\n";
}

class Shaders : public gltest::GLTest {
protected:
    int32_t Width() const override { return 32; }
    int32_t Height() const override { return 32; }
    void SetUp() override {
        gltest::GLTest::SetUp();
        GR_Draw_Init();
        ShaderLights_Reset();
        Function_Free();
        Function_Shader_Init();
        Error_SetSilent(false);
        Error_SetVariableTablesReady(true);
        Code_ClearLoadError();
        GR_D3D_Clear(0xFF000000u, 0, 3, 1.0f);
    }
    void TearDown() override {
        Shaders_Free();
        GR_Batch_Reset();
        Buffer_FreeAll();
        g_pCurrentBuiltin = nullptr;
        Function_Free();
        Error_ClearFlag();
        ShaderLights_Reset();
        gltest::GLTest::TearDown();
    }

    // Builds a package holding the shaders and hands its SHDR chunk to the reader.
    bool Load(std::vector<kit::ShaderDef> defs, kit::ShaderLayout* layout = nullptr,
              const std::function<void(std::vector<uint8_t>&)>& bend = nullptr) {
        kit::Package p;
        kit::AddShaders(p, std::move(defs), layout);
        m_bytes = p.Build();
        if (bend) bend(m_bytes);
        const kit::ChunkSpan chunk = kit::FindChunk(m_bytes, "SHDR");
        if (!chunk.found) {
            ADD_FAILURE() << "no SHDR chunk";
            return false;
        }
        return Shaders_Load(&m_bytes[chunk.data], chunk.size, PackageSpan{m_bytes.data(), uint32_t(m_bytes.size())});
    }

    static Val Call(const char* name, std::initializer_list<Val> args = {}) {
        std::vector<Val> copies(args);
        return BuiltinTest::CallWith(name, copies);
    }
    // The message a call raised, "" when it raised nothing.
    static std::string Raised(const char* name, std::initializer_list<Val> args = {}) {
        try {
            Call(name, args);
        } catch (const PZVSLException& e) {
            return vmtest::MessageOf(e);
        }
        return "";
    }
    static double Number(const Val& v) { return v.Kind() == KIND_BOOL ? double(v.v.val != 0) : v.Real(); }

    static GLuint GLProgramOf(int32_t shader) {
        return GLuint(ShaderProgram_Get(Shader_Get(shader)->program)->program);
    }
    static std::vector<float> Floats(int32_t shader, const char* name, int32_t n) {
        std::vector<float> out(16, -99.0f);
        const GLuint program = GLProgramOf(shader);
        glGetUniformfv(program, glGetUniformLocation(program, name), out.data());
        out.resize(size_t(n));
        return out;
    }
    // A quad of the textured layout over the whole 32 x 32 display.
    static void Quad(uint32_t colour = 0xFFFFFFFFu) {
        auto* v = static_cast<V24*>(GR_Batch_AllocVerts(5, nullptr, GR_LAYOUT_TEXTURED, 4));
        v[0] = {0, 0, 0, colour, 0, 0};
        v[1] = {32, 0, 0, colour, 1, 0};
        v[2] = {0, 32, 0, colour, 0, 1};
        v[3] = {32, 32, 0, colour, 1, 1};
        GR_Batch_Flush();
    }
    static void Put(std::vector<uint8_t>& bytes, uint32_t at, uint32_t value) {
        if (at + 4 <= bytes.size()) std::memcpy(&bytes[at], &value, 4);
    }
    static int32_t SolidPage(uint32_t abgr) {
        std::vector<uint32_t> px(4 * 4, abgr);
        return GR_Texture_CreateFromPixels(4, 4, reinterpret_cast<const uint8_t*>(px.data()), 4 * 4 * 4);
    }

    std::vector<uint8_t> m_bytes;
};

TEST_F(Shaders, RecordsTakeTheirPlacesAndFailuresStayWithTheirReasons) {
    gltest::ConsoleLines console;
    kit::ShaderDef empty;
    empty.name = "sh_empty";
    empty.vertex = "";
    empty.fragment = "";
    kit::ShaderDef missing;
    missing.name = "sh_missing";
    kit::ShaderDef gap;
    gap.absent = true;
    ASSERT_TRUE(Load({kit::Shader("sh_colour", kit::kShaderUniformColour), gap, empty,
                      kit::Shader("sh_bad", "precision mediump float;\nvoid main() { gl_FragColor = nope; }\n"),
                      missing, kit::Shader("sh_textured", kit::kShaderTextured)}));

    // The gap takes no index: the five records that follow it move down by one.
    ASSERT_EQ(Shader_Count(), 5);
    const char* names[] = {"sh_colour", "sh_empty", "sh_bad", "sh_missing", "sh_textured"};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(Shader_GetName(i), names[i]);
        EXPECT_EQ(Shader_Find(names[i]), i);
    }
    EXPECT_STREQ(Shader_GetName(5), "<undefined>");
    EXPECT_EQ(Shader_Find("sh_none"), -1);

    const int32_t programsBefore = ShaderProgram_Count();
    struct Expect {
        int32_t index;
        bool compiled;
        const char* error;  // null: any text
        uint8_t fragmentFailed;
    } table[] = {
        {0, true, "", 0},
        {1, false, "Invalid shader", 0},
        {2, false, nullptr, 1},
        {3, false, "Invalid shader", 0},
        {4, true, "", 0},
    };
    for (const Expect& e : table) {
        SCOPED_TRACE(names[e.index]);
        const Shader* s = Shader_Get(e.index);
        EXPECT_EQ(Number(Call("shader_is_compiled", {Val::Real(e.index)})), e.compiled ? 1.0 : 0.0);
        EXPECT_EQ(s->program >= 0, e.compiled);
        EXPECT_EQ(s->fragmentFailed, e.fragmentFailed);
        if (e.compiled) {
            EXPECT_EQ(s->error, nullptr);
        } else if (e.error) {
            EXPECT_STREQ(s->error, e.error);
        }
    }
    // The failed fragment stage keeps GL's log, which names the unknown identifier.
    ASSERT_NE(Shader_Get(2)->error, nullptr);
    EXPECT_NE(std::string(Shader_Get(2)->error).find("nope"), std::string::npos) << Shader_Get(2)->error;
    EXPECT_TRUE(console.Has("Invalid shader (is it marked as incompatible type for this target?) \"sh_empty\":"))
        << console.All();
    EXPECT_TRUE(console.Has("Invalid shader (is it marked as incompatible type for this target?) \"sh_missing\":"));
    EXPECT_NE(console.All().find("Error compiling shader:\n"), std::string::npos);
    // The package programs follow the 28 defaults.
    EXPECT_GE(Shader_Get(0)->program, GR_DEFAULT_PROGRAM_COUNT);
    EXPECT_EQ(ShaderProgram_Count(), programsBefore);

    EXPECT_EQ(Call("shader_get_name", {Val::Real(4)}).Text(), "sh_textured");
    EXPECT_EQ(Raised("shader_get_name", {Val::Real(5)}), "Illegal shader index 5");
    EXPECT_EQ(Raised("shader_is_compiled", {Val::Real(-1)}), "Illegal shader handle");
    EXPECT_EQ(Raised("shader_get_uniform", {Val::Real(9), Val::Str("u_colour")}), "Illegal shader handle");
}

TEST_F(Shaders, SamplersGetUnitsUniformsGetHandlesAttributesGetUsages) {
    kit::ShaderDef attributes = kit::Shader("sh_attributes", kit::kShaderUniformColour);
    attributes.attributes = {"in_Position", "in_Colour1", "in_Colour", "in_Whatever"};
    kit::ShaderDef array = kit::Shader("sh_array", WithUniform("uniform vec4 u_list[3];\nuniform float u_one;",
                                                                 "u_list[0] + u_list[2] + vec4(u_one)"));
    ASSERT_TRUE(Load({kit::Shader("sh_three", kit::kShaderThreeSamplers), kit::Shader("sh_two", kit::kShaderTwoSamplers),
                      attributes, array}));

    // vt_BaseTexture is unit 0 wherever GL lists it; the others count on from 1, or from 0 without it.
    auto unit = [](int32_t shader, const char* name) {
        return Number(Call("shader_get_sampler_index", {Val::Real(shader), Val::Str(name)}));
    };
    EXPECT_EQ(unit(0, "vt_BaseTexture"), 0);
    EXPECT_EQ(unit(0, "u_first") + unit(0, "u_second"), 3);
    EXPECT_NE(unit(0, "u_first"), unit(0, "u_second"));
    EXPECT_EQ(unit(1, "u_first") + unit(1, "u_second"), 1);
    EXPECT_EQ(unit(1, "vt_BaseTexture"), -1);
    EXPECT_EQ(unit(1, "u_none"), -1);
    EXPECT_EQ(Shader_Get(0)->baseTextureUnit, 0);
    EXPECT_EQ(Shader_Get(1)->baseTextureUnit, -1);
    // Each sampler's GL uniform holds its unit.
    for (const char* name : {"vt_BaseTexture", "u_first", "u_second"}) {
        GLint value = -1;
        glGetUniformiv(GLProgramOf(0), glGetUniformLocation(GLProgramOf(0), name), &value);
        EXPECT_EQ(value, unit(0, name)) << name;
    }

    // An array's name with and without [0] is one handle; an element past the first is none.
    auto handle = [](int32_t shader, const char* name) {
        return Number(Call("shader_get_uniform", {Val::Real(shader), Val::Str(name)}));
    };
    EXPECT_GE(handle(3, "u_list"), 0);
    EXPECT_EQ(handle(3, "u_list"), handle(3, "u_list[0]"));
    EXPECT_EQ(handle(3, "u_list[1]"), -1);
    EXPECT_GE(handle(3, "u_one"), 0);
    EXPECT_NE(handle(3, "u_one"), handle(3, "u_list"));
    EXPECT_EQ(handle(3, "u_none"), -1);
    // Samplers are in the sampler table only.
    EXPECT_EQ(handle(0, "u_first"), -1);
    const ShaderProgram* p = ShaderProgram_Get(Shader_Get(3)->program);
    ASSERT_GE(handle(3, "u_list"), 0);
    const UniformInfo& list = p->uniformTable[int32_t(handle(3, "u_list"))];
    EXPECT_EQ(list.arraySize, 3);
    EXPECT_EQ(list.components, 4);
    EXPECT_EQ(list.columns, 1);
    // The kit vertex stage's vt_Matrices is found for the uploads.
    EXPECT_EQ(Shader_Get(3)->matrices, handle(3, "vt_Matrices"));
    EXPECT_EQ(Shader_Get(3)->lightsColour, -1);

    const ShaderProgram* a = ShaderProgram_Get(Shader_Get(2)->program);
    ASSERT_EQ(a->attributeCount, 4);
    const int32_t usages[] = {1, 2, 2, 4}, indices[] = {0, 0, 1, 0};
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(a->attributes[i].usage, usages[i]) << i;
        EXPECT_EQ(a->attributes[i].usageIndex, indices[i]) << i;
    }
}

// A package may list any number of attribute names that fit in it; each takes the next index of its
// usage without walking the ones before it again (that walk made a large list take hours to load).
TEST_F(Shaders, ALongAttributeListLoadsWithItsUsageIndices) {
    constexpr int32_t kAttributes = 300000;
    kit::ShaderDef many = kit::Shader("sh_many", kit::kShaderUniformColour);
    const char* cycle[] = {"in_Colour", "in_Position", "in_Other"};
    many.attributes.clear();
    for (int32_t i = 0; i < kAttributes; ++i) many.attributes.push_back(cycle[i % 3]);
    ASSERT_TRUE(Load({many}));
    ASSERT_EQ(Shader_Get(0)->error, nullptr);
    const ShaderProgram* p = ShaderProgram_Get(Shader_Get(0)->program);
    ASSERT_EQ(p->attributeCount, kAttributes);
    const int32_t usages[] = {2, 1, 4};
    for (int32_t i : {0, 1, 2, 3, kAttributes - 3, kAttributes - 2, kAttributes - 1}) {
        EXPECT_EQ(p->attributes[i].usage, usages[i % 3]) << i;
        EXPECT_EQ(p->attributes[i].usageIndex, i / 3) << i;
    }
}

TEST_F(Shaders, SelectionAppliesOnlyWhatChanges) {
    ASSERT_TRUE(Load({kit::Shader("a", kit::kShaderUniformColour), kit::Shader("b", kit::kShaderUniformColour),
                      kit::Shader("c", kit::kShaderUniformColour), kit::Shader("d", kit::kShaderUniformColour)}));
    EXPECT_EQ(Number(Call("shader_current")), -1);
    Call("shader_set", {Val::Real(3)});
    EXPECT_EQ(Number(Call("shader_current")), 3);
    EXPECT_EQ(Shader_Current(), Shader_Get(3));
    EXPECT_EQ(Shader_BaseTextureStage, -1);
    GR_Batch_Flush();
    EXPECT_EQ(ShaderProgram_CurrentIndex(), Shader_Get(3)->program);
    EXPECT_EQ(ShaderProgram_Bound(), int32_t(GLProgramOf(3)));

    // Setting the current shader again runs no apply: a changed matrix is not uploaded by it.
    const int32_t matrices = Shader_Get(3)->matrices;
    ASSERT_GE(matrices, 0);
    glUniformMatrix4fv(glGetUniformLocation(GLProgramOf(3), "vt_Matrices"), 1, GL_FALSE,
                       std::vector<float>(16, 7.0f).data());
    Call("shader_set", {Val::Real(3)});
    EXPECT_EQ(Floats(3, "vt_Matrices", 1)[0], 7.0f);
    // A real change of shader uploads the five matrices to the one applied.
    Call("shader_set", {Val::Real(2)});
    Call("shader_set", {Val::Real(3)});
    float view[16];
    GR_D3D_GetMatrix(GR_MATRIX_VIEW, view);
    EXPECT_EQ(Floats(3, "vt_Matrices", 1)[0], view[0]);

    // set(-1) is reset: no shader, the default programs, stage 0.
    Call("shader_set", {Val::Real(-1)});
    EXPECT_EQ(Number(Call("shader_current")), -1);
    EXPECT_EQ(Shader_Current(), nullptr);
    EXPECT_EQ(Shader_BaseTextureStage, 0);
    GR_Batch_Flush();
    EXPECT_EQ(ShaderProgram_CurrentIndex(), -1);
    Call("shader_set", {Val::Real(1)});
    Call("shader_reset", {Val::Real(0)});
    EXPECT_EQ(Shader_Current(), nullptr);
    EXPECT_EQ(Raised("shader_set", {Val::Real(4)}), "Illegal shader handle");
    EXPECT_EQ(Raised("shader_set", {Val::Real(-2)}), "Illegal shader handle");
    EXPECT_EQ(Shader_Current(), nullptr);
}

TEST_F(Shaders, UniformSettersReachTheCurrentShadersProgram) {
    const std::string vectors =
        WithUniform("uniform vec4 u_vec;\nuniform float u_float;\nuniform vec4 u_pair[2];\nuniform vec4 u_single[1];\n"
                    "uniform ivec2 u_ints;\nuniform mat4 u_mat;\nuniform mat2 u_mat2[2];",
                    "u_vec + vec4(u_float) + u_pair[0] + u_pair[1] + u_single[0] + vec4(float(u_ints.x + u_ints.y)) + "
                    "u_mat[0] + vec4(u_mat2[0][0], u_mat2[1][1])");
    ASSERT_TRUE(Load({kit::Shader("sh_a", vectors), kit::Shader("sh_b", vectors)}));
    auto handle = [](int32_t shader, const char* name) {
        return Val::Real(Number(Call("shader_get_uniform", {Val::Real(shader), Val::Str(name)})));
    };
    // No current shader: every setter does nothing, silently.
    EXPECT_EQ(Raised("shader_set_uniform_f", {handle(0, "u_vec"), Val::Real(1)}), "");
    EXPECT_EQ(Floats(0, "u_vec", 4), (std::vector<float>{0, 0, 0, 0}));

    Call("shader_set", {Val::Real(1)});
    // A handle from shader a sets the uniform of that index in b, the current one.
    Call("shader_set_uniform_f", {handle(0, "u_vec"), Val::Real(1), Val::Real(2)});
    EXPECT_EQ(Floats(1, "u_vec", 4), (std::vector<float>{1, 2, 0, 0}));
    EXPECT_EQ(Floats(0, "u_vec", 4), (std::vector<float>{0, 0, 0, 0}));
    // Fewer numbers than components: the rest are 0 (GL refuses a call of the wrong size). A float
    // takes the first; values past the fourth are ignored.
    Call("shader_set_uniform_f", {handle(1, "u_vec"), Val::Real(3)});
    EXPECT_EQ(Floats(1, "u_vec", 4), (std::vector<float>{3, 0, 0, 0}));
    Call("shader_set_uniform_f", {handle(1, "u_float"), Val::Real(1), Val::Real(2)});
    EXPECT_EQ(Floats(1, "u_float", 1), (std::vector<float>{1}));
    Call("shader_set_uniform_f", {handle(1, "u_vec"), Val::Real(1), Val::Real(2), Val::Real(3), Val::Real(4), Val::Real(5)});
    EXPECT_EQ(Floats(1, "u_vec", 4), (std::vector<float>{1, 2, 3, 4}));
    // Integers are truncated toward zero.
    Call("shader_set_uniform_i", {handle(1, "u_ints"), Val::Real(-2.7), Val::Real(3.9)});
    GLint ints[2] = {};
    glGetUniformiv(GLProgramOf(1), glGetUniformLocation(GLProgramOf(1), "u_ints"), ints);
    EXPECT_EQ(ints[0], -2);
    EXPECT_EQ(ints[1], 3);
    // Out-of-range handles are ignored.
    for (double h : {-1.0, 1000.0}) EXPECT_EQ(Raised("shader_set_uniform_f", {Val::Real(h), Val::Real(1)}), "");

    // Five floats on a vec4[2]: two elements, the second padded with zeros; on a vec4[1] too many.
    Call("shader_set_uniform_f_array",
         {handle(1, "u_pair"), ArrayOf({Val::Real(1), Val::Real(2), Val::Real(3), Val::Real(4), Val::Real(5)})});
    EXPECT_EQ(Floats(1, "u_pair[0]", 4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(Floats(1, "u_pair[1]", 4), (std::vector<float>{5, 0, 0, 0}));
    EXPECT_EQ(Raised("shader_set_uniform_f_array",
                     {handle(1, "u_single"), ArrayOf({Val::Real(1), Val::Real(2), Val::Real(3), Val::Real(4), Val::Real(5)})}),
              "shader_set_uniform_f_array: Array too large for shader");
    EXPECT_EQ(Floats(1, "u_single[0]", 4), (std::vector<float>{0, 0, 0, 0}));
    // Integer arrays feed matrices as floats: eight values are two mat2s.
    Call("shader_set_uniform_i_array", {handle(1, "u_mat2"), ArrayOf({Val::Real(1), Val::Real(2), Val::Real(3),
                                                                      Val::Real(4), Val::Real(5), Val::Real(6),
                                                                      Val::Real(7), Val::Real(8)})});
    EXPECT_EQ(Floats(1, "u_mat2[1]", 4), (std::vector<float>{5, 6, 7, 8}));

    // Matrix arrays: 20 values are one matrix; 15 are too few.
    Val twenty;
    {
        CScriptArray* array = CScriptArray::New();
        array->Resize(20);
        for (int i = 0; i < 20; ++i) RValue_SetReal(&array->elements[i], i + 1);
        RValue_SetArrayAdopt(&twenty.v, array);
    }
    Call("shader_set_uniform_matrix_array", {handle(1, "u_mat"), twenty});
    const std::vector<float> m = Floats(1, "u_mat", 16);
    EXPECT_EQ(m[0], 1.0f);
    EXPECT_EQ(m[15], 16.0f);
    Val fifteen = ArrayOf({Val::Real(1), Val::Real(2), Val::Real(3), Val::Real(4), Val::Real(5), Val::Real(6),
                           Val::Real(7), Val::Real(8), Val::Real(9), Val::Real(10), Val::Real(11), Val::Real(12),
                           Val::Real(13), Val::Real(14), Val::Real(15)});
    EXPECT_EQ(Raised("shader_set_uniform_matrix_array", {handle(1, "u_mat"), fifteen}), "Illegal array count");
    // The world matrix.
    const float translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    GR_D3D_SetMatrix(GR_MATRIX_WORLD, translate);
    Call("shader_set_uniform_matrix", {handle(1, "u_mat")});
    EXPECT_EQ(Floats(1, "u_mat", 16)[12], 5.0f);

    // Arrays far larger than a thread's stack are converted off the stack: the too-large error for a
    // vector, and for a matrix (no capacity check) a call GL refuses, but never a crash.
    Val huge;
    {
        CScriptArray* array = CScriptArray::New();
        array->Resize(4000000);
        RValue_SetArrayAdopt(&huge.v, array);
    }
    EXPECT_EQ(Raised("shader_set_uniform_f_array", {handle(1, "u_pair"), huge}),
              "shader_set_uniform_f_array: Array too large for shader");
    EXPECT_EQ(Raised("shader_set_uniform_i_array", {handle(1, "u_pair"), huge}), "");
    EXPECT_EQ(Raised("shader_set_uniform_matrix_array", {handle(1, "u_mat"), huge}), "");
    while (glGetError() != GL_NO_ERROR) {
    }

    // The argument errors of the array setters.
    struct Bad {
        const char* name;
        Val value;
        const char* error;
    } bad[] = {
        {"shader_set_uniform_f_array", Val::Real(3), "Illegal argument type"},
        {"shader_set_uniform_i_array", Val::Str("x"), "Illegal argument type"},
        {"shader_set_uniform_f_array", ArrayOf({}), "Illegal array count"},
        {"shader_set_uniform_i_array", ArrayOf({}), "Illegal array count"},
        {"shader_set_uniform_matrix_array", Val::Real(3), "Illegal argument type"},
    };
    for (const Bad& b : bad) EXPECT_EQ(Raised(b.name, {handle(1, "u_vec"), b.value}), b.error) << b.name;
}

TEST_F(Shaders, BufferValuesAreCheckedAgainstTheBuffer) {
    ASSERT_TRUE(Load({kit::Shader("sh", WithUniform("uniform vec4 u_pair[2];", "u_pair[0] + u_pair[1]"))}));
    Call("shader_set", {Val::Real(0)});
    const int32_t buffer = Buffer_Create(32, 0, 1);
    ASSERT_GE(buffer, 0);
    const float values[8] = {9, 1, 2, 3, 4, 5, 6, 7};
    std::memcpy(Buffer_Get(buffer)->m_data, values, sizeof values);
    const Val h = Call("shader_get_uniform", {Val::Real(0), Val::Str("u_pair")});
    // Five floats from byte 4: the second element is 5 and three zeros.
    Call("shader_set_uniform_f_buffer", {h, Val::Real(buffer), Val::Real(4), Val::Real(5)});
    EXPECT_EQ(Floats(0, "u_pair[1]", 4), (std::vector<float>{5, 0, 0, 0}));
    EXPECT_EQ(Buffer_Get(buffer)->m_position, 0);
    struct Case {
        double buffer, offset, count;
        std::string error;
    } cases[] = {
        {double(buffer + 1), 0, 1, "Illegal Buffer Index " + std::to_string(buffer + 1)},
        {double(buffer), -1, 1, "Illegal Buffer Offset -1"},
        {double(buffer), 0, 0, "Illegal Buffer Count 0. Trying to read outside of the buffer."},
        {double(buffer), 4, 8, "Illegal Buffer Count 8. Trying to read outside of the buffer."},
        // Four bytes a value would wrap a 32-bit sum back inside the buffer.
        {double(buffer), 0, 1073741824.0, "Illegal Buffer Count 1073741824. Trying to read outside of the buffer."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Raised("shader_set_uniform_f_buffer", {h, Val::Real(c.buffer), Val::Real(c.offset), Val::Real(c.count)}),
                  c.error);
}

// Stages that compile but do not link (a varying of two types) leave the link log as the error, no
// program, and a selectable shader that draws with the default program and has no uniforms.
TEST_F(Shaders, AShaderThatDoesNotLinkKeepsItsLogAndDrawsWithTheDefault) {
    const int32_t programsBefore = ShaderProgram_Count();
    ASSERT_TRUE(Load({kit::Shader("sh_unlinked", "precision mediump float;\nvarying vec3 v_colour;\n"
                                                 "void main() { gl_FragColor = vec4(v_colour, 1.0); }\n")}));
    const Shader* s = Shader_Get(0);
    EXPECT_EQ(Number(Call("shader_is_compiled", {Val::Real(0)})), 0.0);
    EXPECT_EQ(s->program, -1);
    EXPECT_EQ(s->fragmentFailed, 0);
    ASSERT_NE(s->error, nullptr);
    EXPECT_NE(std::string(s->error).find("v_colour"), std::string::npos) << s->error;
    EXPECT_EQ(ShaderProgram_Count(), programsBefore);
    Call("shader_set", {Val::Real(0)});
    EXPECT_EQ(Number(Call("shader_current")), 0);
    EXPECT_EQ(Number(Call("shader_get_uniform", {Val::Real(0), Val::Str("u_colour")})), -1);
    Call("shader_set_uniform_f", {Val::Real(0), Val::Real(1)});
    Quad(0xFF0000FFu);
    EXPECT_EQ(Pixel(16, 16), kRed);
}

TEST_F(Shaders, AShaderColoursTheQuadAndResetGivesTheDefaultProgramBack) {
    ASSERT_TRUE(Load({kit::Shader("sh_colour", kit::kShaderUniformColour)}));
    Call("shader_set", {Val::Real(0)});
    const Val h = Call("shader_get_uniform", {Val::Real(0), Val::Str("u_colour")});
    Call("shader_set_uniform_f", {h, Val::Real(0), Val::Real(1), Val::Real(0), Val::Real(1)});
    Quad(0xFF0000FFu);
    EXPECT_EQ(Pixel(16, 16), kGreen);
    Call("shader_reset", {Val::Real(0)});
    Quad(0xFF0000FFu);
    EXPECT_EQ(Pixel(16, 16), kRed);
    EXPECT_EQ(ShaderProgram_CurrentIndex(), -1);

    // Released and restored with the device: the shader stays current and draws again once its
    // uniform (gone with the old GL program) is set anew.
    Call("shader_set", {Val::Real(0)});
    ShaderProgram_ReleaseAll();
    ShaderProgram_RestoreAll();
    EXPECT_EQ(ShaderProgram_CurrentIndex(), Shader_Get(0)->program);
    EXPECT_GT(ShaderProgram_Get(Shader_Get(0)->program)->program, 0);
    Call("shader_set_uniform_f", {h, Val::Real(0), Val::Real(1), Val::Real(0), Val::Real(1)});
    Quad(0xFF0000FFu);
    EXPECT_EQ(Pixel(16, 16), kGreen);
}

TEST_F(Shaders, TheSecondSamplerReadsItsStage) {
    ASSERT_TRUE(Load({kit::Shader("sh_two", kit::kShaderTwoSamplers)}));
    const int32_t red = SolidPage(0xFF0000FFu), green = SolidPage(0xFF00FF00u);
    ASSERT_GE(red, 0);
    const double second = Number(Call("shader_get_sampler_index", {Val::Real(0), Val::Str("u_second")}));
    const double first = Number(Call("shader_get_sampler_index", {Val::Real(0), Val::Str("u_first")}));
    Call("shader_set", {Val::Real(0)});
    Call("texture_set_stage", {Val::Real(second), Val::Real(red)});
    Call("texture_set_stage", {Val::Real(first), Val::Real(green)});
    Quad();
    EXPECT_EQ(Pixel(16, 16), kRed);
    // -1 stands the white texture in; a value that is neither a page nor a known entry binds nothing.
    Call("texture_set_stage", {Val::Real(second), Val::Real(-1)});
    Quad();
    EXPECT_EQ(Pixel(16, 16), (Colour{255, 255, 255, 255}));
    Call("texture_set_stage", {Val::Real(second), Val::Real(red)});
    Call("texture_set_stage", {Val::Real(second), Val::Real(123456789.0)});
    Quad();
    EXPECT_EQ(Pixel(16, 16), kRed);
    EXPECT_EQ(Number(Call("texture_get_texel_width", {Val::Real(red)})), 0.25);
    EXPECT_EQ(Number(Call("texture_get_texel_height", {Val::Real(123456789.0)})), 1.0);
    Call("shader_reset", {Val::Real(0)});
    GR_Texture_Free(red);
    GR_Texture_Free(green);
}

TEST_F(Shaders, LightsReachALightArrayShorterThanEight) {
    ASSERT_TRUE(Load({kit::Shader("sh_lights", kit::kShaderLightsColour)}));
    // Red and green lights on; blue defined but off; light 5 past what the uniform holds.
    const float colours[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
    for (int i = 0; i < 3; ++i) std::memcpy(ShaderLights.colour[i], colours[i], sizeof colours[i]);
    std::memcpy(ShaderLights.colour[5], colours[3], sizeof colours[3]);
    ShaderLights.enabled[0] = ShaderLights.enabled[1] = ShaderLights.enabled[5] = 1.0f;
    EXPECT_EQ(Raised("shader_set", {Val::Real(0)}), "");
    Quad();
    EXPECT_EQ(Pixel(16, 16), (Colour{255, 255, 0, 255}));
    EXPECT_EQ(Floats(0, "vt_Lights_Colour[2]", 4), (std::vector<float>{0, 0, 0, 0}));
}

TEST_F(Shaders, TheBuiltInUniformsFollowTheLightTable) {
    const std::string source = WithUniform(
        "uniform vec4 vt_AmbientColour;\nuniform vec4 vt_Lights_Direction[8];\nuniform vec4 vt_Lights_PosRange[8];\n"
        "uniform bool vt_LightingEnabled;",
        "vt_AmbientColour + vt_Lights_Direction[7] + vt_Lights_PosRange[1] + vec4(vt_LightingEnabled ? 1.0 : 0.0)");
    ASSERT_TRUE(Load({kit::Shader("sh", source)}));
    EXPECT_EQ(ShaderLights.ambient, 0xFFFFFFFFu);
    ShaderLights.ambient = 0x80FF0033u;
    ShaderLights.direction[7][2] = -1.0f;
    ShaderLights.posRange[1][3] = 50.0f;
    ShaderLights.lightingEnabled = 1;
    Call("shader_set", {Val::Real(0)});
    const std::vector<float> ambient = Floats(0, "vt_AmbientColour", 4);
    EXPECT_FLOAT_EQ(ambient[0], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(ambient[1], 0.0f);
    EXPECT_FLOAT_EQ(ambient[2], 1.0f);
    EXPECT_FLOAT_EQ(ambient[3], 0x80 / 255.0f);
    EXPECT_EQ(Floats(0, "vt_Lights_Direction[7]", 4)[2], -1.0f);
    EXPECT_EQ(Floats(0, "vt_Lights_PosRange[1]", 4)[3], 50.0f);
    GLint on = 0;
    glGetUniformiv(GLProgramOf(0), glGetUniformLocation(GLProgramOf(0), "vt_LightingEnabled"), &on);
    EXPECT_EQ(on, 1);
}

// Chunks whose records point outside the package fail the load, naming the chunk; nothing is kept.
TEST_F(Shaders, RecordsThatLeaveThePackageFailTheLoad) {
    kit::ShaderDef extra = kit::Shader("sh_extra", kit::kShaderUniformColour);
    extra.blockVersion = 2;
    const uint32_t kFar = 0x7FFFFFF0u;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&, const kit::ShaderLayout&)> bend;
    } cases[] = {
        {"count past the chunk", [&](auto& b, const auto& l) { Put(b, l.chunk, 0x10000000u); }},
        {"entry outside the package", [&](auto& b, const auto& l) { Put(b, l.chunk + 4, kFar); }},
        {"name outside the package", [&](auto& b, const auto& l) { Put(b, l.entry[0], kFar); }},
        {"fragment source outside the package", [&](auto& b, const auto& l) { Put(b, l.entry[0] + 12, kFar); }},
        {"other source outside the package", [&](auto& b, const auto& l) { Put(b, l.entry[0] + 20, kFar); }},
        {"attribute count past the package", [&](auto& b, const auto& l) { Put(b, l.entry[0] + 40, 0x40000000u); }},
        {"attribute name outside the package", [&](auto& b, const auto& l) { Put(b, l.entry[0] + 44, kFar); }},
        {"name without its end", [&](auto& b, const auto& l) {
             Put(b, l.entry[1], uint32_t(b.size() - 2));
             b.back() = 'x';
             b[b.size() - 2] = 'x';
         }},
    };
    // Every entry of the table naming one record: its attribute table would be copied once per entry.
    auto shareOneRecord = [&](std::vector<uint8_t>& b, const kit::ShaderLayout& l) {
        for (uint32_t i = 1; i < l.entry.size(); ++i) Put(b, l.chunk + 4 + 4 * i, l.entry[0]);
    };
    {
        SCOPED_TRACE("entries sharing a long attribute table");
        kit::ShaderDef many = kit::Shader("sh_many", kit::kShaderUniformColour);
        many.attributes.assign(4000, "");
        kit::ShaderDef gap;
        gap.absent = true;
        std::vector<kit::ShaderDef> defs(64, gap);
        defs[0] = many;
        kit::ShaderLayout layout;
        Code_ClearLoadError();
        EXPECT_FALSE(Load(defs, &layout, [&](std::vector<uint8_t>& b) { shareOneRecord(b, layout); }));
        EXPECT_EQ(std::string(Code_LastLoadError()).rfind("SHDR: shader attribute names", 0), 0u)
            << Code_LastLoadError();
        EXPECT_EQ(Shader_Count(), 0);
        // A few entries sharing a short one stay within what the package can hold.
        std::vector<kit::ShaderDef> few(3, gap);
        few[0] = kit::Shader("sh_few", kit::kShaderUniformColour);
        kit::ShaderLayout fewLayout;
        EXPECT_TRUE(Load(few, &fewLayout, [&](std::vector<uint8_t>& b) { shareOneRecord(b, fewLayout); }));
        EXPECT_EQ(Shader_Count(), 3);
        Shaders_Free();
    }
    // Built once to learn the layout, then again for each case with its bend applied.
    kit::ShaderLayout known;
    ASSERT_TRUE(Load({kit::Shader("sh_a", kit::kShaderUniformColour), extra}, &known));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shaders_Free();
        Code_ClearLoadError();
        kit::ShaderLayout layout;
        EXPECT_FALSE(Load({kit::Shader("sh_a", kit::kShaderUniformColour), extra}, &layout,
                          [&](std::vector<uint8_t>& b) { c.bend(b, known); }));
        EXPECT_EQ(std::string(Code_LastLoadError()).rfind("SHDR: ", 0), 0u) << Code_LastLoadError();
        EXPECT_EQ(Shader_Count(), 0);
    }
    // The same package unbent loads whole, the extra block read.
    Shaders_Free();
    ASSERT_TRUE(Load({kit::Shader("sh_a", kit::kShaderUniformColour), extra}));
    EXPECT_EQ(Shader_Count(), 2);
    EXPECT_EQ(Shader_Get(1)->error, nullptr);
}

}  // namespace

}  // namespace ShaderManagerM_test
