// The default programs on Mesa: all 28 build, the batch draws through them (pixels read back),
// fog, alpha test and lights change what lands on the screen, the program is chosen from the
// layout and the switches, and matrices reach a program only when they changed.
#include "Files/Graphics_API/CommonOpenGL/DefaultShadersM.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/ShapesM.h"
#include "GLTestContext.h"
#include "Platform/MemoryManager.h"

namespace DefaultShadersM_test {

namespace {

using Colour = std::vector<int>;
const Colour kBlack{0, 0, 0, 255}, kWhite{255, 255, 255, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255};

struct V16 {
    float x, y, z;
    uint32_t colour;
};
struct V36 {
    float x, y, z, nx, ny, nz;
    uint32_t colour;
    float u, v;
};

class Programs : public gltest::GLTest {
protected:
    int32_t Width() const override { return 32; }
    int32_t Height() const override { return 32; }
    void SetUp() override {
        gltest::GLTest::SetUp();
        GR_Draw_Init();
        GR_Light_Reset();
        GR_D3D_Clear(0xFF000000u, 0, 3, 1.0f);
    }
    void TearDown() override {
        GR_Batch_Reset();
        GR_Draw_Init();
        GR_Light_Reset();
        gltest::GLTest::TearDown();
    }
    static void State(int32_t index, int32_t value) { g_RenderStateManager.SetRenderState(index, value); }
    // A quad of layout 16 as a strip, in room pixels.
    static void Quad16(float x0, float y0, float x1, float y1, uint32_t colour) {
        auto* v = static_cast<V16*>(GR_Batch_AllocVerts(5, nullptr, GR_LAYOUT_COLOUR, 4));
        v[0] = {x0, y0, 0, colour};
        v[1] = {x1, y0, 0, colour};
        v[2] = {x0, y1, 0, colour};
        v[3] = {x1, y1, 0, colour};
        GR_Batch_Flush();
    }
    // The same in layout 36 with one normal for every corner.
    static void Quad36(float x0, float y0, float x1, float y1, uint32_t colour, float nz = 1.0f) {
        auto* v = static_cast<V36*>(GR_Batch_AllocVerts(5, nullptr, GR_LAYOUT_NORMAL, 4));
        v[0] = {x0, y0, 0, 0, 0, nz, colour, 0, 0};
        v[1] = {x1, y0, 0, 0, 0, nz, colour, 0, 0};
        v[2] = {x0, y1, 0, 0, 0, nz, colour, 0, 0};
        v[3] = {x1, y1, 0, 0, 0, nz, colour, 0, 0};
        GR_Batch_Flush();
    }
    // The GL name of default program i.
    static GLint GLProgram(int32_t i) { return ShaderProgram_Get(GR_DefaultPrograms[i])->program; }
    static std::vector<float> Uniform(GLint program, const char* name, int32_t floats) {
        std::vector<float> out(size_t(floats), -99.0f);
        const GLint location = glGetUniformLocation(GLuint(program), name);
        if (location >= 0) glGetUniformfv(GLuint(program), location, out.data());
        return out;
    }
};

// A program of the game's own that draws everything green, on the 32 x 32 target; its index.
int32_t AddGreenProgram() {
    const char* vs =
        "attribute vec3 in_Position;\n"
        "void main() { gl_Position = vec4(in_Position.x / 16.0 - 1.0, 1.0 - in_Position.y / 16.0, 0.0, 1.0); }\n";
    const char* fs = "precision mediump float;\nvoid main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n";
    return ShaderProgram_Add(vs, fs, nullptr, nullptr, 0, nullptr);
}

TEST_F(Programs, AllTwentyEightBuildOnMesaInTheirOrder) {
    // Built afresh under a console capture: no compiler or linker complaint.
    ShaderProgram_ReleaseAll();
    GR_ForgetDefaultPrograms();
    ShaderProgram_FreeAll();
    gltest::ConsoleLines console;
    GR_CreateDefaultPrograms();
    EXPECT_EQ(console.All(), "");
    ASSERT_EQ(ShaderProgram_Count(), 28);
    // Groups 0-3, 4-7, 12-27 and then 8-11 take the table's slots in that order.
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(GR_DefaultPrograms[i], i);
    for (int32_t i = 12; i < 28; ++i) EXPECT_EQ(GR_DefaultPrograms[i], i - 4);
    for (int32_t i = 8; i < 12; ++i) EXPECT_EQ(GR_DefaultPrograms[i], i + 16);
    // None is compiled before a draw needs it; each builds once, on its first use.
    for (int32_t i = 0; i < 28; ++i) {
        ShaderProgram* p = ShaderProgram_Get(GR_DefaultPrograms[i]);
        ASSERT_NE(p, nullptr) << i;
        EXPECT_TRUE(p->deferred) << i;
        EXPECT_EQ(p->program, -1) << i;
        ASSERT_TRUE(ShaderProgram_Ready(p)) << i;
        EXPECT_FALSE(p->deferred) << i;
        const int32_t program = p->program;
        EXPECT_TRUE(ShaderProgram_Ready(p)) << i;
        EXPECT_EQ(p->program, program) << i << ": built again";
    }
    EXPECT_EQ(console.All(), "");
    for (int32_t i = 0; i < 28; ++i) {
        const ShaderProgram* p = ShaderProgram_Get(GR_DefaultPrograms[i]);
        ASSERT_NE(p, nullptr) << i;
        EXPECT_GT(p->program, 0) << i;
        EXPECT_GE(p->inPosition, 0) << i;
        EXPECT_GE(p->inColour, 0) << i;
        EXPECT_EQ(p->inTextureCoord >= 0, i < 8 || i >= 12) << i;
        EXPECT_EQ(p->inNormal >= 0, i >= 12) << i << ": the textured main ignores the normal";
        EXPECT_EQ(p->uniforms[SU_FOG_START] >= 0, (i & 1) != 0) << i;
        EXPECT_EQ(p->uniforms[SU_ALPHA_REF_VALUE] >= 0, (i & 2) != 0) << i;
        EXPECT_EQ(p->uniforms[SU_LIGHT_POS_COLOUR] >= 0, i >= 12) << i;
    }
    // A second build leaves built groups alone.
    GR_CreateDefaultPrograms();
    EXPECT_EQ(ShaderProgram_Count(), 28);

    char* text = GR_BuildShaderSource(13, "P;", "C;", "M;", true);
    EXPECT_STREQ(text, "P;#define USE_FOG\n#define MAX_VS_LIGHTS 8\nC;M;");
    MM_Free(text);
    text = GR_BuildShaderSource(6, "P;", "C;", "M;", false);
    EXPECT_STREQ(text, "P;#define USE_ALPHATEST\nC;M;");
    MM_Free(text);
}

TEST_F(Programs, FilledAndOutlinedRectanglesCoverTheirPixels) {
    GR_Draw_SetColour(0x0000FF);
    GR_Draw_Rectangle(false, 0, 0, 10, 10);
    GR_Batch_Flush();
    EXPECT_EQ(Int(GL_CURRENT_PROGRAM), GLProgram(0)) << "layout 24, no fog, no alpha test";
    for (int32_t x : {0, 5, 10}) EXPECT_EQ(Pixel(x, 10), kRed) << x;
    EXPECT_EQ(Pixel(11, 5), kBlack);
    EXPECT_EQ(Pixel(5, 11), kBlack);

    GR_D3D_Clear(0xFF000000u, 0, 1, 1.0f);
    GR_Draw_Rectangle(true, 0, 0, 10, 10);
    GR_Batch_Flush();
    for (auto [x, y] : {std::pair{5, 0}, {0, 5}, {10, 5}, {5, 10}, {0, 0}, {10, 10}})
        EXPECT_EQ(Pixel(x, y), kRed) << x << "," << y;
    for (auto [x, y] : {std::pair{5, 5}, {11, 5}, {5, 11}, {11, 11}}) EXPECT_EQ(Pixel(x, y), kBlack) << x << "," << y;
}

TEST_F(Programs, AWideLineWithEqualEndsDrawsNothing) {
    GR_Draw_SetColour(0xFFFFFF);
    const int32_t calls = GR_Batch_DrawCalls;
    GR_Draw_LineWidth(16, 16, 16, 16, 8);
    GR_Batch_Flush();
    EXPECT_EQ(GR_Batch_DrawCalls, calls);
    for (int32_t x = 10; x < 22; ++x) EXPECT_EQ(Pixel(x, 16), kBlack) << x;
    // The same width with distinct ends does draw.
    GR_Draw_LineWidth(10, 16, 22, 16, 8);
    GR_Batch_Flush();
    EXPECT_EQ(Pixel(16, 16), kWhite);
}

TEST_F(Programs, FogPastItsEndShowsTheFogColour) {
    State(RS_FOGENABLE, 1);
    State(RS_FOGCOLOR, 0x00FF00);
    struct Case {
        float start, end;
        Colour expected;
        float reciprocal;
    } cases[] = {
        // A 2D vertex lies 16000 in front of the eye.
        {0, 100, kGreen, 0.01f},
        {20000, 30000, kWhite, 0.0001f},
        {50, 50, kGreen, 1.0f},
        {60, 40, kGreen, 1.0f},
    };
    for (const Case& c : cases) {
        State(RS_FOGSTART, std::bit_cast<int32_t>(c.start));
        State(RS_FOGEND, std::bit_cast<int32_t>(c.end));
        Quad16(0, 0, 32, 32, 0xFFFFFFFFu);
        EXPECT_EQ(Int(GL_CURRENT_PROGRAM), GLProgram(8 + 1));
        EXPECT_EQ(Pixel(16, 16), c.expected) << c.start << ".." << c.end;
        EXPECT_FLOAT_EQ(Uniform(GLProgram(9), "vt_RcpFogRange", 1)[0], c.reciprocal) << c.start << ".." << c.end;
    }
    EXPECT_EQ(Uniform(GLProgram(9), "vt_FogColour", 4), (std::vector<float>{0, 1, 0, 1}));
}

TEST_F(Programs, TheAlphaTestDropsWhatIsNotAboveTheReference) {
    State(RS_ALPHABLENDENABLE, 0);
    State(RS_ALPHATESTENABLE, 1);
    State(RS_ALPHAREF, 128);
    struct Case {
        uint32_t alpha;
        bool kept;
    } cases[] = {{100, false}, {128, false}, {129, true}, {160, true}};
    for (const Case& c : cases) {
        GR_D3D_Clear(0xFF000000u, 0, 1, 1.0f);
        Quad16(0, 0, 32, 32, c.alpha << 24 | 0xFFFFFFu);
        EXPECT_EQ(Int(GL_CURRENT_PROGRAM), GLProgram(8 + 2));
        EXPECT_EQ(Pixel(16, 16), c.kept ? (Colour{255, 255, 255, int(c.alpha)}) : kBlack) << c.alpha;
    }
    EXPECT_FLOAT_EQ(Uniform(GLProgram(10), "vt_AlphaRefValue", 1)[0], 128.0f / 255.0f);
}

TEST_F(Programs, LightsChooseTheProgramOfTheirCapacity) {
    State(RS_LIGHTING, 1);
    for (int32_t i = 0; i < 3; ++i) GR_Light_SetDirectional(i, 0x000040, 0, 0, -1);
    GR_Light_SetPoint(3, 0x400000, 16, 16, 10, 100);
    for (int32_t i = 0; i < 4; ++i) GR_Light_Enable(i, true);
    EXPECT_EQ(GR_LightState.count, 3);
    Quad36(0, 0, 32, 32, 0xFFFFFFFFu);
    const GLint lit = GLProgram(12 + (0 | 2 << 2));
    EXPECT_EQ(Int(GL_CURRENT_PROGRAM), lit);
    // Capacity 4: the fourth directional slot and three point slots are empty (zero colour).
    const float dirColour = float(0x40) / 255.0f;
    for (int32_t i = 0; i < 4; ++i) {
        const std::string d = "u_LightEnv.m_dirLights_diffusecol[" + std::to_string(i) + "]";
        const std::string p = "u_LightEnv.m_pointLights_diffusecol[" + std::to_string(i) + "]";
        EXPECT_EQ(Uniform(lit, d.c_str(), 4), i < 3 ? (std::vector<float>{dirColour, 0, 0, 1}) : std::vector<float>(4, 0.0f)) << i;
        EXPECT_EQ(Uniform(lit, p.c_str(), 4), i < 1 ? (std::vector<float>{0, 0, dirColour, 1}) : std::vector<float>(4, 0.0f)) << i;
    }
    EXPECT_EQ(Uniform(lit, "u_LightEnv.m_pointLights_posrange[0]", 4), (std::vector<float>{16, 16, 10, 100}));
    EXPECT_EQ(Uniform(lit, "u_LightEnv.m_dirLights_dir[3]", 4), (std::vector<float>{0, 1, 0, 1}));
    // Three directional lights of 0x40 each shine straight at the surface.
    EXPECT_NEAR(Pixel(16, 16)[0], 3 * 0x40, 2);

    // Fog changes the variant within the lit group; the textured layout ignores lighting.
    State(RS_FOGENABLE, 1);
    Quad36(0, 0, 32, 32, 0xFFFFFFFFu);
    EXPECT_EQ(Int(GL_CURRENT_PROGRAM), GLProgram(12 + (1 | 2 << 2)));
    State(RS_FOGENABLE, 0);
    GR_Draw_SetColour(0xFFFFFF);
    GR_Draw_Rectangle(false, 0, 0, 5, 5);
    GR_Batch_Flush();
    EXPECT_EQ(Int(GL_CURRENT_PROGRAM), GLProgram(0));
    // Lighting off: the normal layout draws unlit.
    State(RS_LIGHTING, 0);
    Quad36(0, 0, 32, 32, 0xFFFFFFFFu);
    EXPECT_EQ(Int(GL_CURRENT_PROGRAM), GLProgram(4));
    EXPECT_EQ(Pixel(16, 16), kWhite);
    // Eight lights of one kind need the largest capacity; none at all still has one slot.
    for (int32_t i = 0; i < 8; ++i) GR_Light_SetDirectional(i, 0, 0, 0, 1), GR_Light_Enable(i, true);
    State(RS_LIGHTING, 1);
    Quad36(0, 0, 4, 4, 0xFFFFFFFFu);
    EXPECT_EQ(Int(GL_CURRENT_PROGRAM), GLProgram(12 + (3 << 2)));
    for (int32_t i = 0; i < 8; ++i) GR_Light_Enable(i, false);
    Quad36(0, 0, 4, 4, 0xFFFFFFFFu);
    EXPECT_EQ(Int(GL_CURRENT_PROGRAM), GLProgram(12));
}

TEST_F(Programs, APointLightReachesOnlyInsideItsRange) {
    State(RS_LIGHTING, 1);
    GR_Light_SetPoint(0, 0xFFFFFF, 0, 0, 0, 0);
    EXPECT_FLOAT_EQ(GR_LightState.lights[0].range, 0.001f);
    // Every corner of the quad is exactly 51 from the light (10² + 10² + 49² = 51²).
    struct Case {
        float range;
        bool lit;
    } cases[] = {{51.0f, false}, {51.5f, true}, {0.0f, false}};
    for (const Case& c : cases) {
        GR_Light_SetPoint(0, 0xFFFFFF, 10, 10, 49, c.range);
        GR_Light_Enable(0, true);
        GR_D3D_Clear(0xFF000000u, 0, 1, 1.0f);
        Quad36(0, 0, 20, 20, 0xFFFFFFFFu);
        EXPECT_EQ(Int(GL_CURRENT_PROGRAM), GLProgram(12));
        const Colour p = Pixel(10, 10);
        if (c.lit) {
            EXPECT_NEAR(p[0], 255 * 49 / 51, 3) << c.range;
        } else {
            EXPECT_EQ(p, kBlack) << c.range;
        }
    }
}

// After the device objects are lost and restored, a program that had drawn is rebuilt at once and
// draws again; one never used still waits for its first draw.
TEST_F(Programs, ARestoreRebuildsTheUsedProgramsAndLeavesTheOthersWaiting) {
    Quad16(0, 0, 4, 4, 0xFFFFFFFFu);
    ShaderProgram* used = ShaderProgram_Get(GR_DefaultPrograms[8]);
    ShaderProgram* unused = ShaderProgram_Get(GR_DefaultPrograms[27]);
    ASSERT_TRUE(used && unused);
    ASSERT_GT(used->program, 0);
    ASSERT_TRUE(unused->deferred);
    ShaderProgram_ReleaseAll();
    EXPECT_EQ(used->program, -1);
    ShaderProgram_RestoreAll();
    EXPECT_GT(used->program, 0);
    EXPECT_FALSE(used->deferred);
    EXPECT_TRUE(unused->deferred);
    EXPECT_EQ(unused->program, -1);
    Quad16(0, 0, 4, 4, 0xFFFFFFFFu);
    EXPECT_EQ(Int(GL_CURRENT_PROGRAM), used->program);
    EXPECT_EQ(used->matrixVersion, int64_t(GR_MatrixVersion)) << "the rebuilt program got its matrices";
}

// A default program built on its first draw, between draws with other programs: the one drawn with is
// bound afterwards (in GL and in the table's record of the bound name), and the next draw with a
// selected program binds that one again.
TEST_F(Programs, AProgramBuiltBetweenDrawsLeavesTheRightOneBound) {
    const int32_t index = AddGreenProgram();
    ASSERT_GE(index, 0);
    const GLint selected = ShaderProgram_Get(index)->program;
    ShaderProgram* lit = ShaderProgram_Get(GR_DefaultPrograms[4]);
    ASSERT_TRUE(lit && lit->deferred) << "layout 36 without switches not drawn with yet";
    ShaderProgram_SetPending(index);
    Quad16(0, 0, 32, 32, 0xFFFFFFFFu);
    EXPECT_EQ(Int(GL_CURRENT_PROGRAM), selected);
    EXPECT_EQ(Pixel(16, 16), kGreen);
    ShaderProgram_SetPending(-1);
    Quad36(0, 0, 16, 32, 0xFFFFFFFFu);
    ASSERT_FALSE(lit->deferred);
    ASSERT_GT(lit->program, 0);
    EXPECT_EQ(Int(GL_CURRENT_PROGRAM), lit->program);
    EXPECT_EQ(ShaderProgram_Bound(), lit->program);
    EXPECT_EQ(lit->matrixVersion, int64_t(GR_MatrixVersion)) << "the new program got its matrices";
    EXPECT_EQ(Pixel(8, 16), kWhite);
    EXPECT_EQ(Pixel(24, 16), kGreen) << "the right half keeps the selected program's green";
    ShaderProgram_SetPending(index);
    Quad16(16, 0, 32, 32, 0xFFFFFFFFu);
    EXPECT_EQ(Int(GL_CURRENT_PROGRAM), selected);
    EXPECT_EQ(ShaderProgram_Bound(), selected);
    ShaderProgram_SetPending(-1);
    Quad16(0, 0, 32, 32, 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(16, 16), kWhite);
}

// A default program whose sources do not build: its draws draw nothing and do not crash, the compiler's
// complaint is printed once (at the first draw, not again at every one), and the other programs draw on.
TEST_F(Programs, ADefaultProgramThatDoesNotBuildDrawsNothingAndComplainsOnce) {
    const char* goodVs = "attribute vec3 in_Position;\nvoid main() { gl_Position = vec4(in_Position, 1.0); }\n";
    const int32_t broken = ShaderProgram_AddDeferred(goodVs, "void main() { nonsense; }\n");
    ASSERT_GE(broken, 0);
    const int32_t kept = GR_DefaultPrograms[8];
    GR_DefaultPrograms[8] = broken;
    const GLint bound = Int(GL_CURRENT_PROGRAM);
    size_t complaints = 0;
    {
        gltest::ConsoleLines console;
        for (int frame = 0; frame < 3; ++frame) Quad16(0, 0, 32, 32, 0xFFFFFFFFu);
        for (const std::string& line : console.Lines()) complaints += line.find("Error compiling shader:") != std::string::npos;
    }
    EXPECT_EQ(complaints, 1u);
    EXPECT_EQ(Pixel(16, 16), kBlack) << "nothing drawn";
    EXPECT_EQ(ShaderProgram_Get(broken)->program, -1);
    EXPECT_EQ(ShaderProgram_Get(broken)->vertexShader, -1) << "the stage that compiled is not kept";
    EXPECT_EQ(Int(GL_CURRENT_PROGRAM), bound);
    EXPECT_EQ(ShaderProgram_Bound(), Int(GL_CURRENT_PROGRAM));
    GR_DefaultPrograms[8] = kept;
    Quad16(0, 0, 32, 32, 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(16, 16), kWhite);
}

TEST_F(Programs, MatricesReachADefaultProgramOnlyWhenTheyChanged) {
    Quad16(0, 0, 4, 4, 0xFFFFFFFFu);
    ShaderProgram* p = ShaderProgram_Get(GR_DefaultPrograms[8]);
    EXPECT_EQ(p->matrixVersion, int64_t(GR_MatrixVersion));
    // Overwrite the uniform behind the program's back: an unchanged version uploads nothing.
    const float zero[16 * 5] = {};
    glUniformMatrix4fv(p->uniforms[SU_MATRICES], 5, GL_FALSE, zero);
    Quad16(0, 0, 4, 4, 0xFFFFFFFFu);
    EXPECT_EQ(Uniform(p->program, "vt_Matrices[4]", 16), std::vector<float>(16, 0.0f));
    GR_D3D_SetView(0, 0, 32, 32, 0);
    Quad16(0, 0, 4, 4, 0xFFFFFFFFu);
    const std::vector<float> wvp = Uniform(p->program, "vt_Matrices[4]", 16);
    EXPECT_EQ(0, std::memcmp(wvp.data(), GR_D3D_GetMatrices() + 16 * 4, 16 * sizeof(float)));
    EXPECT_EQ(p->matrixVersion, int64_t(GR_MatrixVersion));
}

TEST_F(Programs, ASelectedProgramDrawsEverythingAndTheDefaultsComeBack) {
    const int32_t index = AddGreenProgram();
    ASSERT_GE(index, 0);
    ShaderProgram_SetPending(index);
    EXPECT_TRUE(ShaderProgram_ChangePending());
    Quad16(0, 0, 32, 32, 0xFFFFFFFFu);
    EXPECT_EQ(ShaderProgram_CurrentIndex(), index);
    EXPECT_EQ(Pixel(16, 16), kGreen);
    ShaderProgram_SetPending(-1);
    Quad16(0, 0, 32, 32, 0xFFFFFFFFu);
    EXPECT_EQ(ShaderProgram_CurrentIndex(), -1);
    EXPECT_EQ(Pixel(16, 16), kWhite);
}

TEST_F(Programs, BrokenSourcesReportTheStageAndTheLog) {
    gltest::ConsoleLines console;
    char* error = nullptr;
    uint8_t fragmentFailed = 7;
    const char* goodVs = "attribute vec3 in_Position;\nvoid main() { gl_Position = vec4(in_Position, 1.0); }\n";
    const char* goodFs = "precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }\n";
    EXPECT_EQ(ShaderProgram_Add("void main() { nonsense; }\n", goodFs, &error, &fragmentFailed, 0, nullptr), -1);
    EXPECT_EQ(fragmentFailed, 0);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error), "");
    MM_Free(error);
    error = nullptr;
    EXPECT_EQ(ShaderProgram_Add(goodVs, "void main() { nonsense; }\n", &error, &fragmentFailed, 0, nullptr), -1);
    EXPECT_EQ(fragmentFailed, 1);
    MM_Free(error);
    EXPECT_EQ(ShaderProgram_Add("", goodFs, nullptr, nullptr, 0, nullptr), -1);
    EXPECT_EQ(ShaderProgram_Add(goodVs, nullptr, nullptr, nullptr, 0, nullptr), -1);
    EXPECT_NE(console.All().find("Error compiling shader:\n"), std::string::npos) << console.All();
    EXPECT_NE(console.All().find("Copying error "), std::string::npos);
    EXPECT_EQ(ShaderProgram_Count(), 28) << "nothing was added";
}

TEST_F(Programs, PackageAttributeNamesGetUsagesAndIndices) {
    const char* vs =
        "attribute vec3 in_Position;\nattribute vec4 in_Colour1;\nattribute vec4 in_Colour;\n"
        "attribute vec2 in_Other;\nvarying vec4 c;\n"
        "void main() { c = in_Colour1 + in_Colour + vec4(in_Other, 0.0, 0.0); gl_Position = vec4(in_Position, 1.0); }\n";
    const char* fs = "precision mediump float;\nvarying vec4 c;\nvoid main() { gl_FragColor = c; }\n";
    const char* names[] = {"in_Position", "in_Colour1", "in_Colour", "in_Other"};
    const int32_t index = ShaderProgram_Add(vs, fs, nullptr, nullptr, 4, names);
    ASSERT_GE(index, 0);
    const ShaderProgram* p = ShaderProgram_Get(index);
    ASSERT_EQ(p->attributeCount, 4);
    const int32_t usages[4] = {1, 2, 2, 4}, indices[4] = {0, 0, 1, 0};
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(p->attributes[i].usage, usages[i]) << names[i];
        EXPECT_EQ(p->attributes[i].usageIndex, indices[i]) << names[i];
        EXPECT_GE(p->attributes[i].location, 0) << names[i];
    }
}

}  // namespace

}  // namespace DefaultShadersM_test
