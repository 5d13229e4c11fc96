// Surfaces on a real device: the table, the target slots and the stack, read-backs, copies and the
// clear of a surface whose texture is larger than the surface; the built-ins through the function
// table with their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Code/VM_TestSupport.h"
#include "../Function/FunctionTestUtil.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/ShapesM.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Runner/Runner_GameData.h"
#include "TexturePackage.h"

namespace Graphics_Surface_test {

namespace {

using Colour = std::vector<int>;
// Components are in r, g, b, a order, the order SurfacePixel returns, so one comparison checks a
// whole pixel.
const Colour kRed{255, 0, 0, 255}, kBlack{0, 0, 0, 255}, kGreen{0, 255, 0, 255};
// Packed colours hold red in the lowest byte and alpha in the highest: 0xFF0000FF is alpha 255,
// blue 0, green 0, red 255.
constexpr uint32_t kOpaqueRed = 0xFF0000FFu, kOpaqueGreen = 0xFF00FF00u;

Val R(double d) { return Val::Real(d); }

// Fixture for tests that mix script built-ins, called by name through the function table, with
// direct back-end calls. Both work on the same global surface table, target stack and error state,
// so each test has to start from an empty table and leave nothing bound.
class Surfaces : public texfix::TextureTest {
protected:
    int32_t Width() const override { return 256; }
    int32_t Height() const override { return 128; }
    void SetUp() override {
        texfix::TextureTest::SetUp();
        // Dropping the table restarts the ids, which is why tests can expect their first surface
        // to be 0.
        SurfaceTable_Destroy();
        Function_Free();
        Function_Graphics_Init();
        // With errors not silent a failing built-in throws, and ErrorOf depends on that. Tests
        // that want the plain false result open an ErrorSilentScope.
        Error_SetSilent(false);
        Error_SetVariableTablesReady(true);
    }
    void TearDown() override {
        {
            // A test stopped by a failed ASSERT can leave surfaces pushed. They are popped before
            // anything is freed, and silently, so that an error here does not throw out of the
            // teardown.
            ErrorSilentScope silent;
            while (GR_Surface_StackDepth() > 0) GR_Surface_PopTarget();
        }
        Error_ClearFlag();
        // The surfaces go before their table, and both go before the base fixture is torn down.
        GR_Surface_FreeAll();
        SurfaceTable_Destroy();
        g_pCurrentBuiltin = nullptr;
        Function_Free();
        texfix::TextureTest::TearDown();
    }

    static Val Call(const char* name, std::initializer_list<Val> args = {}) {
        // The elements of an initializer_list are const, so the arguments are copied into a vector
        // that can be handed to the built-in.
        std::vector<Val> copies(args);
        return BuiltinTest::CallWith(name, copies);
    }
    // The error message a call raises.
    static std::string ErrorOf(const char* name, std::initializer_list<Val> args = {}) {
        std::vector<Val> copies(args);
        try {
            // A call that raises nothing falls through to the empty string, so comparing the
            // result with "" asserts that the call succeeded.
            BuiltinTest::CallWith(name, copies);
        } catch (const PZVSLException& e) {
            return vmtest::MessageOf(e);
        }
        return "";
    }
    // Goes through the script built-in, so the result is the new id, or -1 when the surface is
    // refused.
    static int32_t Create(int32_t w, int32_t h) { return int32_t(Call("surface_create", {R(w), R(h)}).Real()); }
    // A pixel of a surface, top-left origin, as r, g, b, a.
    static Colour SurfacePixel(int32_t id, int32_t x, int32_t y) {
        // The pixel arrives as a double, which holds every 32-bit value exactly. Example:
        // 0x800000FF unpacks to 255, 0, 0, 128.
        const uint32_t v = uint32_t(Call("surface_getpixel_ext", {R(id), R(x), R(y)}).Real());
        return {int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)};
    }
    static void Fill(int32_t id, uint32_t colour) {
        // A failed ASSERT in this helper returns from the helper only and the calling test goes
        // on. The pop below balances this push, so the previous target is bound again afterwards.
        ASSERT_TRUE(GR_Surface_PushTarget(0, id));
        GR_Draw_Clear(colour);
        ASSERT_TRUE(GR_Surface_PopTarget());
    }
};

TEST_F(Surfaces, IdsCountUpFromZeroAndAreNeverReused) {
    EXPECT_EQ(Create(8, 8), 0);
    Call("surface_free", {R(0)});
    EXPECT_FALSE(GR_Surface_Exists(0));
    EXPECT_EQ(Create(8, 8), 1);
    EXPECT_EQ(Create(8, 8), 2);
    // Counts living surfaces, not ids handed out: three were created, 0 was freed, and 1 and 2
    // remain.
    EXPECT_EQ(Surface_GetCount(), 2);
    // A display reset frees every surface but the counter runs on.
    GR_Surface_FreeAll();
    EXPECT_EQ(Surface_GetCount(), 0);
    EXPECT_EQ(Create(8, 8), 3);
}

TEST_F(Surfaces, ASurfaceFreedUnderTheBuiltInThatFoundItKeepsItsRecordAndTextureUntilItReturns) {
    const int32_t id = GR_Surface_Create(8, 4, -1);
    ASSERT_GE(id, 0);
    {
        // The guard stands for a running built-in. While it lives, freed objects are queued
        // instead of released, and the closing brace below ends its scope and empties the queue.
        BuiltinGuard builtin;
        // Both pointers must be fetched before the free, because afterwards the id no longer leads
        // to the record or the texture.
        const Surface* s = GR_Surface_Get(id);
        ASSERT_NE(s, nullptr);
        TextureObject* texture = GR_Texture_GetTextureObject(GR_Surface_GetTexture(id));
        ASSERT_NE(texture, nullptr);
        // Script run by the built-in frees the surface: no look-up finds it any more.
        GR_Surface_Free(id, false);
        EXPECT_FALSE(GR_Surface_Exists(id));
        EXPECT_EQ(Guard_Pending(), 2);  // its texture and its record
        // These reads go through the pointers taken before the free. They are valid only because
        // the release is still pending.
        EXPECT_EQ(s->width, 8);
        EXPECT_EQ(texture->width, 8);
    }
    EXPECT_EQ(Guard_Pending(), 0);
}

TEST_F(Surfaces, WhatIsDrawnIntoASurfaceIsDrawnWhereTheSurfaceIs) {
    const int32_t s = Create(32, 32);
    ASSERT_EQ(Call("surface_set_target", {R(s)}).Kind(), uint32_t(KIND_BOOL));
    EXPECT_EQ(Call("surface_get_target").Real(), s);
    GR_Draw_Clear(0xFF000000u);
    // Both corners are drawn, so this covers x 2 to 11 and y 3 to 12. The position is off-centre
    // on purpose of the checks: a vertical flip in the 32-high surface would move the rows to 19
    // to 28 and miss the probed pixels.
    GR_Draw_RectangleColour(kOpaqueRed, kOpaqueRed, kOpaqueRed, kOpaqueRed, false, 2, 3, 11, 12);
    EXPECT_TRUE(Call("surface_reset_target").Real());
    EXPECT_EQ(Call("surface_get_target").Real(), -1);

    // The plain read leaves the alpha out and gives 255. The _ext read includes it: 255 * 16777216
    // + 255 = 4278190335.
    EXPECT_EQ(Call("surface_getpixel", {R(s), R(2), R(3)}).Real(), 255);
    EXPECT_EQ(Call("surface_getpixel_ext", {R(s), R(2), R(3)}).Real(), 4278190335.0);
    EXPECT_EQ(SurfacePixel(s, 11, 12), kRed);
    EXPECT_EQ(SurfacePixel(s, 1, 3), kBlack);
    EXPECT_EQ(SurfacePixel(s, 2, 2), kBlack);

    Call("draw_surface", {R(s), R(100), R(50)});
    // Drawing is batched, so the quad must be flushed before Pixel can see it. At (100, 50) the
    // red square lands on x 102 to 111 and y 53 to 62.
    GR_Batch_Flush();
    EXPECT_EQ(Pixel(102, 53), kRed);
    EXPECT_EQ(Pixel(111, 62), kRed);
    EXPECT_EQ(Pixel(101, 53), kBlack);
    EXPECT_EQ(Pixel(102, 52), kBlack);
}

TEST_F(Surfaces, APushOfTheBoundSurfaceIsBalancedAndTheLastPopRestoresTheScreen) {
    const int32_t s = Create(16, 8);
    // Values unlike any set later in the test, so that the check after the last pop can tell a
    // restored view from a leftover one.
    GR_D3D_SetView(10, 20, 256, 128, 0);
    int32_t viewport[4];
    GR_D3D_GetViewport(&viewport[0], &viewport[1], &viewport[2], &viewport[3]);

    EXPECT_TRUE(GR_Surface_PushTarget(0, s));
    // Read after the first push, so the level of the screen is one less; the last pop has to
    // return to level - 1.
    const int32_t level = RenderTarget_CurrentIndex();
    EXPECT_TRUE(GR_Surface_PushTarget(0, s));
    EXPECT_EQ(GR_Surface_StackDepth(), 2);
    EXPECT_EQ(RenderTarget_CurrentIndex(), level) << "the second push must not open another level";

    // The first pop leaves the surface bound and the surface's view in place.
    GR_D3D_SetView(1, 2, 3, 4, 0);
    EXPECT_TRUE(GR_Surface_PopTarget());
    float view[5];
    GR_D3D_GetCurrentView(view);
    // Still the view set just above. Had the first pop restored the saved one, this would read 10.
    EXPECT_EQ(view[0], 1);
    EXPECT_EQ(GR_Surface_GetTarget(), s);
    EXPECT_EQ(RenderTarget_CurrentIndex(), level);

    EXPECT_TRUE(GR_Surface_PopTarget());
    EXPECT_EQ(GR_Surface_GetTarget(), -1);
    EXPECT_EQ(RenderTarget_CurrentIndex(), level - 1);
    EXPECT_EQ(GR_TargetYSign, 1);
    GR_D3D_GetCurrentView(view);
    EXPECT_EQ(std::vector<float>(view, view + 5), (std::vector<float>{10, 20, 256, 128, 0}));
    int32_t after[4];
    GR_D3D_GetViewport(&after[0], &after[1], &after[2], &after[3]);
    EXPECT_EQ(std::vector<int32_t>(after, after + 4), std::vector<int32_t>(viewport, viewport + 4));
}

TEST_F(Surfaces, TheStackHoldsSeventeenAndAnEmptyPopIsUnbalanced) {
    const int32_t s = Create(4, 4);
    // Pushing the surface that is already bound opens no further render-target level, so this loop
    // meets the limit of the surface stack itself and not the limit on levels.
    for (int i = 0; i < 17; ++i) ASSERT_TRUE(Call("surface_set_target", {R(s)}).Real()) << i;
    EXPECT_EQ(ErrorOf("surface_set_target", {R(s)}),
              "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    EXPECT_EQ(GR_Surface_StackDepth(), 17);
    {
        ErrorSilentScope silent;
        // The same overflow with errors silenced: nothing is thrown and the push reports false.
        EXPECT_FALSE(GR_Surface_PushTarget(0, s));
    }
    for (int i = 0; i < 17; ++i) ASSERT_TRUE(Call("surface_reset_target").Real()) << i;
    EXPECT_EQ(ErrorOf("surface_reset_target"),
              "Unbalanced surface stack. you are trying to pop a surface that has not been set.");
    {
        ErrorSilentScope silent;
        EXPECT_FALSE(GR_Surface_PopTarget());
    }
    EXPECT_EQ(ErrorOf("surface_set_target", {R(99)}), "Trying to set a surface target that does not exist.");
    EXPECT_EQ(GR_Surface_StackDepth(), 0);
}

// The texture objects offer a limited number of render-target levels: when they are all taken the push is
// refused with its own message and leaves depth, slots and levels as they were.
TEST_F(Surfaces, ARefusedPushLeavesTheStackAsItWas) {
    const int32_t s = Create(4, 4);
    // Counts the levels taken directly, so that the loop at the end gives back exactly as many.
    int32_t pushed = 0;
    while (PushRenderTarget()) ++pushed;
    const int32_t level = RenderTarget_CurrentIndex();
    // This message starts with a small s, while the one for a full surface stack starts with a
    // capital. That is how the test knows which of the two limits refused the push.
    EXPECT_EQ(ErrorOf("surface_set_target", {R(s)}),
              "surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    EXPECT_EQ(GR_Surface_StackDepth(), 0);
    EXPECT_EQ(GR_Surface_GetTarget(), -1);
    EXPECT_EQ(RenderTarget_CurrentIndex(), level);
    // A half-made push would leave the surface marked as in use, and surface_free would then
    // refuse it.
    EXPECT_FALSE(GR_Surface_IsOnStack(s));
    // Nothing was left to pop: the surface can be freed.
    EXPECT_EQ(ErrorOf("surface_free", {R(s)}), "");
    while (pushed-- > 0) PopRenderTarget();
}

TEST_F(Surfaces, ASurfaceOnTheStackCanBeNeitherFreedNorResized) {
    const int32_t a = Create(4, 4), b = Create(4, 4);
    const std::string freeError =
        "Surface in use via surface_set_target(). It can not be freed until it has been removed from the surface "
        "stack.";
    const std::string resizeError =
        "Surface in use via surface_set_target(). It can not be resized until it has been removed from the surface "
        "stack.";
    ASSERT_TRUE(GR_Surface_PushTarget(0, a));
    ASSERT_TRUE(GR_Surface_PushTarget(0, b));
    // b is bound; a is only saved in b's stack entry.
    for (int32_t id : {a, b}) {
        EXPECT_EQ(ErrorOf("surface_free", {R(id)}), freeError) << id;
        EXPECT_EQ(ErrorOf("surface_resize", {R(id), R(8), R(8)}), resizeError) << id;
        EXPECT_TRUE(GR_Surface_Exists(id));
        // The refused resize to 8 x 8 must not have touched the size either.
        EXPECT_EQ(GR_Surface_GetWidth(id), 4);
    }
    // Both entries have to go before a is free to change: the first pop only makes a the bound
    // surface again.
    ASSERT_TRUE(GR_Surface_PopTarget());
    ASSERT_TRUE(GR_Surface_PopTarget());
    EXPECT_TRUE(Call("surface_resize", {R(a), R(8), R(6)}).Real());
    EXPECT_EQ(Call("surface_get_width", {R(a)}).Real(), 8);
    EXPECT_EQ(Call("surface_get_height", {R(a)}).Real(), 6);
    Call("surface_free", {R(a)});
    EXPECT_FALSE(Call("surface_exists", {R(a)}).Real());
    EXPECT_EQ(Call("surface_get_width", {R(a)}).Real(), -1);
}

TEST_F(Surfaces, ExtraSlotsAreRecordedThoughTheDeviceCannotAttachThem) {
    const int32_t s = Create(4, 4);
    // The call reports false because nothing is attached, yet the slot remembers the id, as the
    // next line reads back. Slot 1 opens no stack entry, so the depth stays 0.
    EXPECT_FALSE(Call("surface_set_target_ext", {R(1), R(s)}).Real());
    EXPECT_EQ(Call("surface_get_target_ext", {R(1)}).Real(), s);
    EXPECT_EQ(GR_Surface_StackDepth(), 0);
    // Slots 4 and -1 are out of range: reading them gives -1 and setting slot 4 is refused.
    for (double slot : {4.0, -1.0}) EXPECT_EQ(Call("surface_get_target_ext", {R(slot)}).Real(), -1) << slot;
    EXPECT_FALSE(Call("surface_set_target_ext", {R(4), R(s)}).Real());
    EXPECT_EQ(Call("surface_get_target").Real(), -1);
    // Freeing it by the back end clears the record without a stack to pop.
    GR_Surface_FreeAll();
    EXPECT_EQ(GR_Surface_GetTargetExt(1), -1);
}

TEST_F(Surfaces, ArgumentChecksRaiseTheirMessages) {
    struct Case {
        const char* name;
        std::vector<double> args;
        std::string message;
    } cases[] = {
        {"surface_create", {0, 10}, "Can't create a surface with either a width or height with a value less than or equal to zero"},
        {"surface_create", {10, -1}, "Can't create a surface with either a width or height with a value less than or equal to zero"},
        {"surface_create_ext", {1, 2, 3}, "surface_create_ext() not supported"},
        {"surface_resize", {0, 8193, 10}, "Invalid surface dimensions"},
        {"surface_resize", {0, 10, 0}, "Invalid surface dimensions"},
        {"surface_resize", {42, 10, 10}, "Surface does not exist"},
        {"draw_surface", {42, 0, 0}, "Trying to use non-existing surface."},
        {"draw_surface_ext", {42, 0, 0, 1, 1, 0, 0, 1}, "Trying to use non-existing surface."},
        {"draw_surface_stretched", {42, 0, 0, 4, 4}, "Trying to use non-existing surface."},
        {"draw_surface_part", {42, 0, 0, 1, 1, 0, 0}, "Trying to use non-existing surface."},
        {"draw_surface_general", {42, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1}, "Trying to use non-existing surface."},
        {"surface_getpixel", {42, 0, 0}, "Trying to use non-existing surface."},
        {"surface_save", {42, 0}, "Trying to use non-existing surface."},
        {"surface_copy", {42, 0, 0, 0}, "Trying to use non-existing surface."},
        {"surface_copy_part", {0, 0, 0, 42, 0, 0, 1, 1}, "Trying to use non-existing surface."},
    };
    // The cases name surface 0 as the one that exists and 42 as the missing one. So { 0, 8193, 10
    // } can fail only for its size, and { 42, 10, 10 } only for its id.
    ASSERT_EQ(Create(4, 4), 0);
    for (const Case& c : cases) {
        std::vector<Val> args;
        for (double a : c.args) args.push_back(R(a));
        std::string message;
        try {
            BuiltinTest::CallWith(c.name, args);
        } catch (const PZVSLException& e) {
            message = vmtest::MessageOf(e);
        }
        // If a call raises nothing the message stays empty and the comparison fails, naming the
        // built-in.
        EXPECT_EQ(message, c.message) << c.name;
    }
    EXPECT_TRUE(GR_Surface_Exists(0));
    EXPECT_EQ(GR_Surface_GetWidth(0), 4);
}

TEST_F(Surfaces, TheApplicationSurfaceResizesOnlyWhenTheRoomDrawerComes) {
    const int32_t s = Create(16, 16);
    g_ApplicationSurface = s;
    // For the application surface the call succeeds but only notes the wanted size; the width
    // reads -1 until the resize is carried out.
    EXPECT_EQ(Call("surface_resize", {R(s), R(40), R(30)}).Real(), 1);
    EXPECT_EQ(GR_Surface_GetWidth(s), -1) << "the cached size of the application surface is not set yet";
    int32_t w = 0, h = 0;
    // Taking the request hands over 40 x 30 and clears it, so a second take finds nothing.
    ASSERT_TRUE(GR_Surface_TakeAppResize(&w, &h));
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    EXPECT_FALSE(GR_Surface_TakeAppResize(&w, &h));
    // Plain freeing never frees it; a forced free does.
    Call("surface_free", {R(s)});
    EXPECT_TRUE(GR_Surface_Exists(s));
    GR_Surface_Free(s, true);
    EXPECT_FALSE(GR_Surface_Exists(s));
}

TEST_F(Surfaces, ADisplayResetLeavesNoSurfaceAndNoApplicationSurface) {
    const int32_t s = Create(16, 16);
    g_ApplicationSurface = Create(8, 8);
    ASSERT_TRUE(GR_D3D_Reset());
    EXPECT_FALSE(Call("surface_exists", {R(s)}).Real());
    // Compared as unsigned, because this value has its top bit set and would be negative as an
    // int32_t. The variable must not keep the id of a surface that the reset has freed.
    EXPECT_EQ(uint32_t(g_ApplicationSurface), 0xFEEEDEADu);
    EXPECT_EQ(Surface_GetCount(), 0);
}

TEST_F(Surfaces, ReadingOutsideTheSurfaceGivesZeroPixelsAndOddSizesGiveNothing) {
    const int32_t s = Create(4, 4);
    Fill(s, kOpaqueRed);
    gltest::ConsoleLines console;
    // Starts two pixels left of the surface: image columns 0 and 1 lie outside and stay zero,
    // columns 2 and 3 show surface columns 0 and 1.
    TBitmap* image = GR_Surface_GetImage(s, -2, 0, 4, 4);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(console.Has("Trying to grab data from outside surface bounds: x = -2, y = 0, w = 4, h = 4"));
    EXPECT_EQ(image->GetWidth(), 4);
    EXPECT_EQ(image->GetHeight(), 4);
    for (int32_t y = 0; y < 4; ++y) {
        uint8_t* row = nullptr;
        image->BeginAccess(y, &row, nullptr);
        ASSERT_NE(row, nullptr);
        for (int32_t x = 0; x < 4; ++x) {
            // Builds the value from byte 0, red, and byte 3, alpha, only. Green and blue are not
            // compared.
            const uint32_t px = uint32_t(row[x * 4]) | uint32_t(row[x * 4 + 3]) << 24;
            EXPECT_EQ(px, x < 2 ? 0u : 0xFF0000FFu) << x << "," << y;
        }
    }
    image->EndAccess();
    // The image belongs to the caller, who has to delete it.
    delete image;
    // Empty, negative and overflowing rectangles read nothing (no huge or negative block).
    for (auto [w, h] : {std::pair{0, 4}, {4, -1}, {-4, -4}, {65536, 65536}, {INT32_MAX, 2}})
        EXPECT_EQ(GR_Surface_GetImage(s, 0, 0, w, h), nullptr) << w << "x" << h;
    EXPECT_EQ(GR_Surface_GetImage(s + 1, 0, 0, 1, 1), nullptr);
    // A pixel probed outside reads 0 without a console line.
    const size_t lines = console.Lines().size();
    for (auto [x, y] : {std::pair{4, 0}, {0, -1}, {INT32_MAX, INT32_MAX}})
        EXPECT_EQ(Call("surface_getpixel_ext", {R(s), R(x), R(y)}).Real(), 0) << x << "," << y;
    EXPECT_EQ(console.Lines().size(), lines) << console.All();
}

TEST_F(Surfaces, ACopyReplacesThePixelsWithoutBlendingAndRestoresTheStates) {
    const int32_t source = Create(8, 8), destination = Create(16, 16);
    Fill(source, 0x800000FFu);  // half-transparent red
    Fill(destination, kOpaqueGreen);
    // Remembered because the copy must put the blend state back as it found it.
    const int32_t blend = g_RenderStateManager.GetRenderState(RS_ALPHABLENDENABLE);
    Call("surface_copy", {R(destination), R(4), R(2), R(source)});
    // Blending would have mixed some green into the half-transparent red. The exact source value,
    // alpha included, shows that the pixels were replaced.
    EXPECT_EQ(SurfacePixel(destination, 4, 2), (Colour{255, 0, 0, 128}));
    // An 8 x 8 copy to (4, 2) covers x 4 to 11 and y 2 to 9, so this is its last pixel. The three
    // green probes below sit just outside its left, right and bottom edges.
    EXPECT_EQ(SurfacePixel(destination, 11, 9), (Colour{255, 0, 0, 128}));
    EXPECT_EQ(SurfacePixel(destination, 3, 2), kGreen);
    EXPECT_EQ(SurfacePixel(destination, 12, 9), kGreen);
    EXPECT_EQ(SurfacePixel(destination, 4, 10), kGreen);

    // A part: a 2 x 3 piece of an opaque source at (0, 0).
    Fill(source, kOpaqueRed);
    // The arguments are destination, x, y, then source, x, y, width, height. The piece lands on x
    // 0 to 1 and y 0 to 2, clear of the earlier copy.
    Call("surface_copy_part", {R(destination), R(0), R(0), R(source), R(5), R(5), R(2), R(3)});
    EXPECT_EQ(SurfacePixel(destination, 1, 2), kRed);
    EXPECT_EQ(SurfacePixel(destination, 2, 0), kGreen);
    EXPECT_EQ(SurfacePixel(destination, 0, 3), kGreen);

    EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_ALPHABLENDENABLE), blend);
    EXPECT_EQ(GR_Surface_StackDepth(), 0);
    EXPECT_EQ(GR_TargetYSign, 1);
}

// A surface whose texture is larger than itself (a device that rounds render targets up to powers of
// two): a 100 x 60 surface on a 128 x 64 texture has its clear reach one texel past it on each side
// and no further; a surface that fills its texture is cleared exactly.
TEST_F(Surfaces, AClearOfASurfaceOnALargerTextureReachesOneTexelPastIt) {
    struct Case {
        int32_t w, h;
        int32_t clearedW, clearedH;
    } cases[] = {{100, 60, 101, 61}, {128, 64, 128, 64}, {128, 60, 128, 61}};
    for (const Case& c : cases) {
        const int32_t s = Create(c.w, c.h);
        Surface* surface = GR_Surface_Get(s);
        // The surface's own texture is swapped by hand for a 128 x 64 one. The old page is freed
        // first, since the record is the place that holds its number.
        GR_Texture_Free(surface->page);
        surface->page = GR_Texture_CreateEmpty(128, 64, true, 0);
        TextureObject* t = GR_Texture_GetTextureObject(surface->page);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->width, 128);
        ASSERT_TRUE(GR_Surface_PushTarget(0, s));
        // The viewport is opened to the whole texture so that the green reaches every texel, then
        // narrowed to the surface. Without the green border there would be nothing to measure the
        // red clear against.
        GR_D3D_SetViewport(0, 0, 128, 64);
        GR_D3D_Clear(kOpaqueGreen, 0, 7, 1.0f);
        GR_D3D_SetViewport(0, 0, c.w, c.h);
        GR_Draw_Clear(kOpaqueRed);
        int32_t vx, vy, vw, vh;
        GR_D3D_GetViewport(&vx, &vy, &vw, &vh);
        // The clear may reach past the surface, but the viewport must still have the surface's
        // size afterwards.
        EXPECT_EQ(vw, c.w);
        EXPECT_EQ(vh, c.h);
        ASSERT_TRUE(GR_Surface_PopTarget());
        uint8_t* px = GR_Surface_ReadPixels(t, 0, 0, 128, 64);
        ASSERT_NE(px, nullptr);
        int32_t redW = 0, redH = 0;
        // Counts from the corner along row 0, then down column 0, until the green byte is set. A
        // 100 x 60 surface gives 101 and 61; at 128 wide the texture's edge ends the count.
        for (int32_t x = 0; x < 128 && px[x * 4 + 1] == 0; ++x) ++redW;
        for (int32_t y = 0; y < 64 && px[y * 128 * 4 + 1] == 0; ++y) ++redH;
        EXPECT_EQ(redW, c.clearedW) << c.w << "x" << c.h;
        EXPECT_EQ(redH, c.clearedH) << c.w << "x" << c.h;
        // The pixel block belongs to the caller and is released with MM_Free.
        MM_Free(px);
        GR_Surface_Free(s, false);
    }
}

TEST_F(Surfaces, DrawersPlaceAndScaleTheSurface) {
    const int32_t s = Create(4, 4);
    Fill(s, kOpaqueRed);
    GR_D3D_Clear(0xFF000000u, 0, 3, 1.0f);
    Call("draw_surface_stretched", {R(s), R(10), R(10), R(0), R(8)});
    // Flushed and checked before the next call, which draws over the same pixel.
    GR_Batch_Flush();
    EXPECT_EQ(Pixel(10, 10), kBlack) << "a stretch to width 0 draws nothing";
    Call("draw_surface_stretched", {R(s), R(10), R(10), R(8), R(6)});
    // Scaling 4 x 4 by 2 and 3 gives 8 x 12 pixels, so the last one is (47, 51). In the same way
    // the 8 x 6 stretch ends at (17, 15) and the 2 x 2 part at (61, 11).
    Call("draw_surface_ext", {R(s), R(40), R(40), R(2), R(3), R(0), R(0xFFFFFF), R(1)});
    Call("draw_surface_part", {R(s), R(0), R(0), R(2), R(2), R(60), R(10)});
    GR_Batch_Flush();
    EXPECT_EQ(Pixel(17, 15), kRed);
    EXPECT_EQ(Pixel(18, 15), kBlack);
    EXPECT_EQ(Pixel(17, 16), kBlack);
    EXPECT_EQ(Pixel(47, 51), kRed);
    EXPECT_EQ(Pixel(48, 51), kBlack);
    EXPECT_EQ(Pixel(47, 52), kBlack);
    EXPECT_EQ(Pixel(61, 11), kRed);
    EXPECT_EQ(Pixel(62, 11), kBlack);
}

TEST_F(Surfaces, FailedCreationsAndBackEndFreesLeaveNothingBehind) {
    // Larger than the device's largest texture: no surface, and no id left in the table.
    EXPECT_EQ(Create(GR_Capabilities.maxTextureSize + 1, 4), -1);
    // Nor one of no pixels, which would have no framebuffer to draw into.
    EXPECT_EQ(GR_Surface_Create(0, 4, -1), -1);
    EXPECT_EQ(Surface_GetCount(), 0);
    const int32_t s = Create(8, 8);
    // The two refused creations above used up ids 0 and 1.
    EXPECT_EQ(s, 2) << "refused ids are not handed out again";
    const int32_t page = GR_Surface_GetTexture(s);
    // Only the height is too large. The surface must keep its size and also its texture page,
    // which is compared below.
    EXPECT_FALSE(GR_Surface_Resize(s, 4, GR_Capabilities.maxTextureSize + 1));
    EXPECT_TRUE(GR_Surface_Exists(s)) << "a resize that cannot be made leaves the surface as it was";
    EXPECT_EQ(GR_Surface_GetWidth(s), 8);
    EXPECT_EQ(GR_Surface_GetHeight(s), 8);
    EXPECT_EQ(GR_Surface_GetTexture(s), page);
    EXPECT_EQ(Surface_GetCount(), 1);
    GR_Surface_Free(s, false);

    // Freeing a bound surface through the back end pops it first.
    const int32_t bound = Create(8, 8);
    ASSERT_TRUE(GR_Surface_PushTarget(0, bound));
    // The built-in surface_free raises an error for a surface on the stack; this back-end call
    // unbinds it and goes ahead.
    GR_Surface_Free(bound, false);
    EXPECT_FALSE(GR_Surface_Exists(bound));
    EXPECT_EQ(GR_Surface_StackDepth(), 0);
    EXPECT_EQ(GR_Surface_GetTarget(), -1);
    EXPECT_EQ(GR_TargetYSign, 1);

    // With no room the tiled drawers do nothing, not even for a missing surface.
    EXPECT_EQ(ErrorOf("draw_surface_tiled", {R(42), R(0), R(0)}), "");
    EXPECT_EQ(ErrorOf("draw_surface_tiled_ext", {R(42), R(0), R(0), R(1), R(1), R(0), R(1)}), "");
    Call("shader_enable_corner_id", {Val::Bool(true)});
    EXPECT_TRUE(GR_CornerIdsEnabled);
    Call("shader_enable_corner_id", {Val::Bool(false)});
    EXPECT_FALSE(GR_CornerIdsEnabled);
}

TEST_F(Surfaces, DepthSwitchAndTextureQueries) {
    EXPECT_FALSE(Call("surface_get_depth_disable").Real());
    // The switch acts when a surface's texture is made: the one created next has no depth, and
    // switching back changes nothing until a new texture is made.
    Call("surface_depth_disable", {Val::Bool(true)});
    EXPECT_TRUE(Call("surface_get_depth_disable").Real());
    const int32_t s = Create(4, 4);
    TextureObject* t = GR_Texture_GetTextureObject(GR_Surface_GetTexture(s));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->flags & TEX_DEPTH, 0u);
    Call("surface_depth_disable", {Val::Bool(false)});
    // A resize to the same size still makes the texture anew, now with depth. The texture object
    // is looked up again because the earlier pointer belongs to the old texture.
    ASSERT_TRUE(GR_Surface_Resize(s, 4, 4));
    t = GR_Texture_GetTextureObject(GR_Surface_GetTexture(s));
    EXPECT_NE(t->flags & TEX_DEPTH, 0u);
    const Val texture = Call("surface_get_texture", {R(s)});
    EXPECT_EQ(texture.Kind(), uint32_t(KIND_PTR));
    // The pointer value carries the texture page number, not an address; a missing surface gives
    // -1.
    EXPECT_EQ(intptr_t(texture.v.ptr), GR_Surface_GetTexture(s));
    EXPECT_EQ(intptr_t(Call("surface_get_texture", {R(77)}).v.ptr), -1);
}

}  // namespace

}  // namespace Graphics_Surface_test
