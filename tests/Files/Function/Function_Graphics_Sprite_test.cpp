// The sprite drawing built-ins on a real device, called through the registrar's table: the tiled
// draws outside a room, refusals when errors are being caught silently, the drawing instance around
// a call, and the page-index texture queries; the mixed-array builder and the append step.
#include <gtest/gtest.h>

#include <cmath>

#include "../Code/VM_TestSupport.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/TexturePackage.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Room/Room_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptArray_Results.h"
#include "Platform/ScriptObject.h"
#include "kit/SpriteWriter.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Sprite/Sprite_Class.h"

namespace Function_Graphics_Sprite_test {

namespace {

class SpriteBuiltins : public texfix::TextureTest {
protected:
    void SetUp() override {
        texfix::TextureTest::SetUp();
        Sprite_Init();
        Function_Free();
        Function_Graphics_Init();
        Error_SetSilent(false);
        Error_SetVariableTablesReady(true);
        kit::Package p;
        const auto frames = kit::AddSpriteFrames(p, 8, 8, 4, {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu});
        auto chunk = kit::AddSprites(p, {{.name = "spr_four", .width = 8, .height = 8, .bboxRight = 7,
                                          .bboxBottom = 7, .frames = frames}});
        ASSERT_TRUE(Load(p)) << Code_LastLoadError();
        const PackageSpan span{g_GamePackage.base, g_GamePackage.size};
        ASSERT_TRUE(Sprite_Load(g_GamePackage.base + chunk->chunk, chunk->chunkSize, span, chunk->wroteNewFormat));
        GR_SpriteNoCull = true;
    }
    void TearDown() override {
        CurrentRoom = nullptr;
        g_pDrawnInstance = nullptr;
        GR_SpriteNoCull = false;
        Error_SetSilent(false);
        Error_ClearFlag();
        g_pCurrentBuiltin = nullptr;
        Function_Free();
        Sprite_Free();
        texfix::TextureTest::TearDown();
    }

    // Calls a built-in by name with reals; the message it raised, empty when none.
    static std::string Call(const char* name, std::initializer_list<double> values, CInstance* self = nullptr,
                            RValue* out = nullptr) {
        const int32_t index = Function_Find(name);
        EXPECT_GE(index, 0) << name;
        if (index < 0) return "no such built-in";
        std::vector<RValue> args;
        for (double v : values) {
            RValue a{};
            RValue_SetReal(&a, v);
            args.push_back(a);
        }
        // A built-in reads at least its registered count.
        while (int32_t(args.size()) < g_pBuiltins[index].argc) args.push_back(RValue{});
        RValue result{};
        result.kind = KIND_UNDEFINED;
        g_pCurrentBuiltin = &g_pBuiltins[index];
        std::string message;
        try {
            g_pBuiltins[index].entry(&result, self, self, int32_t(args.size()), args.data());
        } catch (const PZVSLException& e) {
            message = vmtest::MessageOf(e);
        }
        g_pCurrentBuiltin = nullptr;
        if (out) *out = result;
        else RValue_Free(&result);
        return message;
    }
    static int32_t Vertices() { return GR_Batch.count; }
};

TEST_F(SpriteBuiltins, TiledDrawsOutsideARoomDoNothingAndSayNothing) {
    CurrentRoom = nullptr;
    for (double sprite : {0.0, 99.0}) {
        EXPECT_EQ(Call("draw_sprite_tiled", {sprite, 0, 0, 0}), "") << sprite;
        EXPECT_EQ(Call("draw_sprite_tiled_ext", {sprite, 0, 0, 0, 1, 1, 16777215, 1}), "") << sprite;
    }
    EXPECT_EQ(Vertices(), 0);
    // In a room the same calls draw the room full of tiles, and a missing sprite is refused.
    CRoom room;
    room.width = 16;
    room.height = 16;
    CurrentRoom = &room;
    EXPECT_EQ(Call("draw_sprite_tiled", {0, 0, 0, 0}), "");
    EXPECT_GT(Vertices(), 0);
    EXPECT_EQ(Call("draw_sprite_tiled", {99, 0, 0, 0}), "Trying to draw non-existing sprite.");
    CurrentRoom = nullptr;
}

// Each call refuses the kinds of sprite it cannot draw with its own text. When errors are caught
// silently a refused call goes on, yet no drawer draws a skeletal sprite, nor a vector one where
// vector sprites are refused.
TEST_F(SpriteBuiltins, RefusedKindsAreNamedAndDrawNothingWhenRefusalsAreSilent) {
    CSprite* s = Sprite_Get(0);
    struct Case {
        const char* name;
        std::initializer_list<double> args;
        bool refusesVector;
    } cases[] = {
        {"draw_sprite_pos", {0, 0, 0, 0, 8, 0, 8, 8, 0, 8, 1}, true},
        {"draw_sprite_stretched", {0, 0, 0, 0, 8, 8}, false},
        {"draw_sprite_stretched_ext", {0, 0, 0, 0, 8, 8, 16777215, 1}, false},
        {"draw_sprite_part", {0, 0, 0, 0, 8, 8, 0, 0}, true},
        {"draw_sprite_part_ext", {0, 0, 0, 0, 8, 8, 0, 0, 1, 1, 16777215, 1}, true},
        {"draw_sprite_general", {0, 0, 0, 0, 8, 8, 0, 0, 1, 1, 0, 16777215, 16777215, 16777215, 16777215, 1}, true},
        {"draw_sprite_tiled", {0, 0, 0, 0}, false},
        {"draw_sprite_tiled_ext", {0, 0, 0, 0, 1, 1, 16777215, 1}, false},
    };
    CRoom room;
    CurrentRoom = &room;
    for (const Case& c : cases) {
        s->m_Type = SPRITE_TYPE_SKELETAL;
        EXPECT_EQ(Call(c.name, c.args), std::string(c.name) + ": not supported for skeleton based sprites");
        Error_SetSilent(true);
        EXPECT_EQ(Call(c.name, c.args), "") << c.name;
        Error_SetSilent(false);
        EXPECT_EQ(Vertices(), 0) << c.name;
        s->m_Type = SPRITE_TYPE_VECTOR;
        if (c.refusesVector) {
            EXPECT_EQ(Call(c.name, c.args), std::string(c.name) + ": not supported for vector sprites");
            Error_SetSilent(true);
            EXPECT_EQ(Call(c.name, c.args), "") << c.name;
            Error_SetSilent(false);
            EXPECT_EQ(Vertices(), 0) << c.name;
        }
    }
    s->m_Type = SPRITE_TYPE_VECTOR;
    EXPECT_EQ(Call("sprite_get_texture", {0, 0}), "sprite_get_texture: not supported for vector sprites");
    EXPECT_EQ(Call("sprite_get_uvs", {0, 0}), "sprite_get_uvs: not supported for vector sprites");
    RValue texture{};
    Error_SetSilent(true);
    Call("sprite_get_texture", {0, 0}, nullptr, &texture);
    EXPECT_EQ(texture.Kind(), KIND_REAL);
    EXPECT_EQ(texture.val, -1);
    s->m_Type = SPRITE_TYPE_BITMAP;
    CurrentRoom = nullptr;
}

// Frames a script cannot mean (no number, or past any range) draw a frame of the sprite instead of
// indexing outside it.
TEST_F(SpriteBuiltins, FramesThatAreNoNumberOrOutOfRangeStillPickAFrame) {
    GC_Init();
    CScriptObject* globals = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
    GC_SetGlobalObject(globals);
    auto* a = new CInstance(100001, -1, false, 20, 20);
    globals->AddMemberObject("a", a, 7);
    a->spriteIndex = 0;
    a->imageBlend = 0xFFFFFF;
    a->imageAlpha = 1;
    a->imageXScale = a->imageYScale = 1;
    for (float index : {std::nanf(""), 1e30f, -1e30f, INFINITY, -INFINITY}) {
        a->imageIndex = index;
        GR_Batch_Flush();
        EXPECT_EQ(Call("draw_self", {}, a), "") << index;
        EXPECT_GT(Vertices(), 0) << "draw_self " << index;
        for (const char* name : {"draw_sprite", "draw_sprite_part", "draw_sprite_stretched"}) {
            std::initializer_list<double> args = {0, -1, 0, 0, 8, 8, 0, 0};
            EXPECT_EQ(Call(name, args, a), "") << name << " " << index;
        }
        RValue uvs{};
        Call("sprite_get_uvs", {0, -1}, a, &uvs);
        EXPECT_EQ(uvs.Kind(), KIND_ARRAY);
        RValue_Free(&uvs);
    }
    EXPECT_EQ(Call("draw_sprite", {0, std::nan(""), 0, 0}), "");
    EXPECT_EQ(Call("draw_sprite", {0, 1e300, 0, 0}), "");
    EXPECT_GT(Vertices(), 0);
    GC_SetGlobalObject(nullptr);
    GC_Collect(4);
    GC_Collect(4);
    GC_Reset();
}

// draw_sprite_ext puts back the drawing instance it found; draw_self leaves none.
TEST_F(SpriteBuiltins, TheDrawingInstanceIsSetForTheCallAndThenRestoredOrCleared) {
    GC_Init();
    CScriptObject* globals = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
    GC_SetGlobalObject(globals);
    auto* a = new CInstance(100001, -1, false, 20, 20);
    auto* b = new CInstance(100002, -1, false, 20, 20);
    globals->AddMemberObject("a", a, 7);
    globals->AddMemberObject("b", b, 7);
    a->spriteIndex = 0;
    a->imageBlend = 0xFFFFFF;
    a->imageAlpha = 1;
    a->imageXScale = a->imageYScale = 1;
    g_pDrawnInstance = b;
    EXPECT_EQ(Call("draw_sprite_ext", {0, 1, 0, 0, 1, 1, 0, 16777215, 1}, a), "");
    EXPECT_EQ(g_pDrawnInstance, b);
    EXPECT_EQ(Call("draw_sprite_ext", {99, 1, 0, 0, 1, 1, 0, 16777215, 1}, a), "Trying to draw non-existing sprite.");
    EXPECT_EQ(g_pDrawnInstance, b);
    EXPECT_EQ(Call("draw_self", {}, a), "");
    EXPECT_EQ(g_pDrawnInstance, nullptr);
    EXPECT_GT(Vertices(), 0);
    // Without a calling instance there is no sprite of its own to draw.
    EXPECT_EQ(Call("draw_self", {}), "Trying to draw non-existing sprite.");
    GC_SetGlobalObject(nullptr);
    GC_Collect(4);
    GC_Collect(4);
    GC_Reset();
}

// The page-index queries answer 1 and do nothing for a value that names no page, including the
// huge values of page-entry handles cut to 32 bits.
TEST_F(SpriteBuiltins, PageQueriesOfValuesThatNameNoPageAnswerOne) {
    for (double handle : {-1.0, 5000.0, 4294967296.0 + 7000.0}) {
        RValue w{}, h{};
        Call("texture_get_width", {handle}, nullptr, &w);
        Call("texture_get_height", {handle}, nullptr, &h);
        EXPECT_EQ(w.val, 1) << handle;
        EXPECT_EQ(h.val, 1) << handle;
        EXPECT_EQ(Call("texture_preload", {handle}), "");
        EXPECT_EQ(Call("texture_set_priority", {handle, 3}), "");
    }
}

TEST(ArrayBuilders, MixedArraysHoldTheirStringsAndRealsAndAppendsMayCopyTheirOwnElements) {
    GC_Init();
    RValue a{};
    a.kind = KIND_UNDEFINED;
    const MixedArrayItem items[] = {{1.5, nullptr}, {0, "slot"}, {-2, nullptr}};
    CreateMixedArray(&a, 3, items);
    ASSERT_EQ(a.Kind(), KIND_ARRAY);
    CScriptArray* array = a.pArray;
    ASSERT_EQ(array->length, 3);
    EXPECT_EQ(array->elements[0].val, 1.5);
    ASSERT_EQ(array->elements[1].Kind(), KIND_STRING);
    EXPECT_STREQ(RValue_GetText(&array->elements[1]), "slot");
    EXPECT_EQ(array->elements[2].val, -2);
    // Appending an element of the same array many times: each copy is taken before the vector moves.
    for (int32_t i = 0; i < 64; ++i) ASSERT_TRUE(array->PushBack(&array->elements[1]));
    EXPECT_EQ(array->length, 67);
    EXPECT_STREQ(RValue_GetText(&array->elements[66]), "slot");
    RValue empty{};
    empty.kind = KIND_UNDEFINED;
    CreateMixedArray(&empty, 0, nullptr);
    EXPECT_EQ(empty.pArray->length, 0);
    RValue_Free(&empty);
    RValue_Free(&a);
    GC_Collect(4);
    GC_Reset();
}

}  // namespace

}  // namespace Function_Graphics_Sprite_test
