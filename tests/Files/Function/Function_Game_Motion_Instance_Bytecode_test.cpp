// The motion and instance built-ins of the game group in a kit-built game, called from bytecode run
// with an instance as self: snap tests, distances from bounding boxes, motion vectors, wrapping,
// instance_find and instance_exists with deactivated instances skipped, and activation by all,
// object and region, including an instance removed from the room between two activation calls.
#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Run/RunnerTestUtil.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Collision.h"
#include "Platform/GC.h"
#include "Platform/Instance_Collision.h"
#include "Files/Sprite/SpriteFixture.h"

namespace Function_Game_Motion_Instance_Bytecode_test {

namespace {

using vmtest::Invoke;
using vmtest::Num;
using vmtest::Return;

// Runs small bytecode programs against a loaded test game and checks what the built-ins answer and
// what they do to the instances. A test first assembles its programs with Code, then calls Start,
// which loads the package holding them, and only then places instances with Make. Run executes one
// program with a chosen instance as self, while Real and Found turn its result into a number or an
// id. The fixture owns the instances, the sprite and the package, so TearDown can undo whatever a
// test left behind.
constexpr int32_t kMaxInstances = 16;
// Object indexes, which must match the order of package.objects in Start: A is 0, B is 1, and
// A_child is 2 with A as its parent.
constexpr int32_t kA = 0, kB = 1, kAChild = 2;

class GameFamilies : public runtest::RunnerFixture {
protected:
    // Parallel arrays, one slot per Make call. roots holds the pointers whose addresses are
    // registered with the collector, so the slots must not move while registered; made shows which
    // instances are still to be deleted.
    CScriptObject* roots[kMaxInstances] = {};
    CInstance* made[kMaxInstances] = {};
    int32_t count = 0;
    int32_t box = -1;
    kit::Package package{17};

    // The sprite has to exist before Start, which writes its index into the objects. With the
    // origin at 16, 16 the collision box reaches left of and above the instance position as well
    // as right and below.
    void SetUp() override { box = spritefix::Add({.originX = 16, .originY = 16}); }

    // Instances go first, while the collision data and sprites they use still exist. Slots a test
    // has already emptied are passed over by Remove.
    void TearDown() override {
        for (int32_t k = 0; k < count; ++k) Remove(k);
        count = 0;
        Collision_Free();
        spritefix::FreeAll();
        RunnerFixture::TearDown();
    }

    // Adds a code entry (16 locals) to the game; its index.
    int Code(const std::string& source) { return package.AddCode("c" + std::to_string(package.code.size()), source, 16); }

    // Loads the game with the code entries gathered so far, so Code calls come before it. Sprites
    // are given by index, and P gets none, which leaves its instances without a shape.
    void Start() {
        package.objects = {
            {.name = "A", .sprite = box},
            {.name = "B", .sprite = box},
            {.name = "A_child", .sprite = box, .parent = kA},
            {.name = "P"},  // no shape
        };
        ASSERT_TRUE(Load(package)) << Code_LastLoadError();
        // The object lists and the collision tree are renewed for the newly loaded objects before
        // Make registers the first instance.
        ObjectLists_Rebuild();
        Collision_ResetTree();
    }

    // Creates an instance and keeps it in the next free slot. Ids run from 100001 in order of
    // creation, and that slot number is what Remove takes. There is room for kMaxInstances slots;
    // the tests here use four at most.
    CInstance* Make(int32_t object, float x, float y) {
        auto* i = new CInstance(100001 + count, object, true, x, y);
        roots[count] = i;
        made[count++] = i;
        // count has already been raised, so the slot just filled is count - 1. The collector is
        // given the address of the slot, not the instance pointer itself.
        GC_AddEngineRoot(&roots[count - 1]);
        Instance_Register(i);
        Collision_RefreshInstance(i);
        return i;
    }

    // Takes the instance in slot k out of the game and deletes it. Clearing made[k] makes a second
    // call harmless, which TearDown relies on after a test has removed an instance itself.
    void Remove(int32_t k) {
        if (!made[k]) return;
        GC_RemoveEngineRoot(&roots[k]);
        made[k]->Detach();
        delete made[k];
        made[k] = nullptr;
    }

    // Runs a code entry with self (and other) as given; the value it returns.
    RValue Run(int code, CInstance* self, CInstance* other = nullptr) {
        // The result starts as undefined, so a program that throws gives back undefined along with
        // a recorded test failure. The code object is destroyed after the catch and is therefore
        // released on both paths.
        CCode* c = CCode_Create(code);
        RValue result = {{0}, 0, KIND_UNDEFINED};
        try {
            VM_Execute(c, self, other ? other : self, &result, nullptr, 0, nullptr);
        } catch (const PZVSLException& e) {
            ADD_FAILURE() << "unexpected error: " << vmtest::MessageOf(e);
        }
        CCode_Destroy(c);
        return result;
    }
    double Real(int code, CInstance* self) {
        RValue r = Run(code, self);
        const double d = RValue_ToReal(&r);
        RValue_Free(&r);
        return d;
    }
    // The id an instance result names, or -4 for noone.
    int32_t Found(int code, CInstance* self) {
        RValue r = Run(code, self);
        // A reference carries the id in the low 32 bits of v64; other kinds, such as a plain -4,
        // are converted as numbers.
        const int32_t id = r.Kind() == KIND_REF ? int32_t(uint32_t(r.v64)) : RValue_ToInt32(&r);
        RValue_Free(&r);
        return id;
    }
    static std::string Call(const char* name, std::vector<double> args) {
        std::string source;
        // Arguments are pushed last to first, leaving the first on top of the stack. For
        // motion_set with {90, 4} the source pushes 4, then 90, then calls with a count of 2.
        for (auto it = args.rbegin(); it != args.rend(); ++it) source += Num(*it);
        return source + "call.i " + std::string(name) + ", " + std::to_string(args.size()) + "\n";
    }
    // Do drops the result of the call, so several can be chained in one program; Ret ends the
    // program with that result.
    static std::string Do(const char* name, std::vector<double> args) { return Call(name, args) + "popz.v\n"; }
    static std::string Ret(const char* name, std::vector<double> args) { return Call(name, args) + "ret.v\n"; }
    static bool Deactivated(const CInstance* i) { return (i->instFlags & INSTFLAG_DEACTIVATED) != 0; }
};

TEST_F(GameFamilies, SnapTestsDistancesAndMotionVectors) {
    const int snap00 = Code(Ret("place_snapped", {0, 0}));
    const int snap32 = Code(Ret("place_snapped", {32, 32}));
    const int snap32x = Code(Ret("place_snapped", {32, 0}));
    const int snapY = Code(Ret("place_snapped", {0, 32}));
    const int toPoint = Code(Ret("distance_to_point", {200, 64}));
    const int toInsidePoint = Code(Ret("distance_to_point", {100, 64}));
    const int toCorner = Code(Ret("distance_to_point", {0, 0}));
    const int toB = Code(Ret("distance_to_object", {kB}));
    const int toA = Code(Ret("distance_to_object", {kA}));
    // The two calls leave nothing on the stack, so a 0 is pushed and converted for the return,
    // giving Real a number to read.
    const int set = Code(Do("motion_set", {90, 4}) + Do("motion_add", {0, 3}) + "push.i 0\nconv.i.v\nret.v\n");
    const int undefinedResult = Code(Ret("motion_set", {0, 1}));
    Start();
    CInstance* self = Make(kA, 100, 64);
    // The expected distances below are taken from the box fields, so the box must be computed
    // before they are read.
    Instance_ComputeBoundingBox(self);
    const double right = self->bboxRight, left = self->bboxLeft, top = self->bboxTop;

    // The corner case needs both axes: (0, 0) lies left of and above the box, so the gaps are left
    // and top and the distance is their hypotenuse. A million stands for no target found, and self
    // is not counted as a target.
    struct Case {
        const char* what;
        int code;
        double expected;
    } const cases[] = {
        {"place_snapped(0, 0) is always true", snap00, 1},
        {"x = 100 is off a 32 grid", snap32, 0},
        {"y = 64 alone on a 32 grid", snapY, 1},
        {"x alone off the grid", snap32x, 0},
        {"a point right of the box", toPoint, 200 - right},
        {"a point inside the box", toInsidePoint, 0},
        {"a point up and left", toCorner, std::sqrt(left * left + top * top)},
        {"no instance of the target: a million", toB, 1000000},
        {"only self of its own object: a million", toA, 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(Real(c.code, self), c.expected);
    }

    // Another instance beyond a 20-pixel gap, and a nearer child of A.
    CInstance* b = Make(kB, 100 + 32 + 20, 64);
    Instance_ComputeBoundingBox(b);
    EXPECT_DOUBLE_EQ(Real(toB, self), b->bboxLeft - right);
    // The child shares self's x, so only the vertical gap counts: 37 pixels between origins less
    // the 32 of the sprite leaves about 5, and the tolerance of 1 allows for how edges are
    // counted.
    Make(kAChild, 100, 64 + 32 + 5);
    EXPECT_NEAR(Real(toA, self), 5, 1.0) << "a descendant of the target counts";
    b->SetDeactivated(true);
    EXPECT_DOUBLE_EQ(Real(toB, self), 1000000) << "deactivated instances are skipped";

    // motion_set(90, 4) then motion_add(0, 3): straight up at 4 plus right at 3.
    Real(set, self);
    // Direction 90 at speed 4 gives (0, -4), as y grows downwards. Adding 3 in direction 0 gives
    // (3, -4), whose length is 5.
    EXPECT_NEAR(self->hspeed, 3, 1e-4);
    EXPECT_NEAR(self->vspeed, -4, 1e-4);
    EXPECT_NEAR(self->speed, 5, 1e-4);
    RValue r = Run(undefinedResult, self);
    EXPECT_EQ(r.Kind(), uint32_t(KIND_UNDEFINED)) << "motion_set sets no result";
}

TEST_F(GameFamilies, MoveWrapAtTheRoomEdges) {
    // The arguments are horizontal, vertical and margin: wrap0 wraps on both axes at the edge
    // itself, wrap10 only horizontally and 10 pixels beyond it.
    const int wrap0 = Code(Do("move_wrap", {1, 1, 0}) + "push.i 0\nconv.i.v\nret.v\n");
    const int wrap10 = Code(Do("move_wrap", {1, 0, 10}) + "push.i 0\nconv.i.v\nret.v\n");
    Start();
    CInstance* self = Make(kA, -1, 10);
    ASSERT_EQ(Room_GetCurrent(), nullptr);
    Real(wrap0, self);
    EXPECT_EQ(self->x, -1) << "without a room nothing moves";
    CRoom running;  // an empty 640 x 480 room made current for the wrap
    running.width = 640;
    running.height = 480;
    CurrentRoom = &running;
    // Clears the global room pointer on leaving the test. Being declared after running, it is
    // destroyed first, so CurrentRoom does not outlive the room it points to.
    struct Leave {
        ~Leave() { CurrentRoom = nullptr; }
    } leave;
    CRoom* room = Room_GetCurrent();
    const float w = float(Room_GetWidth(room)), h = float(Room_GetHeight(room));
    // A wrap shifts by the room size plus two margins. With width 640 and margin 10, x = -11
    // becomes -11 + 660 = 649, which is w + 9, while x = -10 lies exactly on the limit and stays.
    struct Case {
        const char* what;
        int code;
        float x, y, wantX, wantY;
    } const cases[] = {
        {"x = -1 comes in at the right", wrap0, -1, 10, w - 1, 10},
        {"x = width + 1 comes in at the left", wrap0, w + 1, 10, 1, 10},
        {"y below the room", wrap0, 10, h + 1, 10, 1},
        {"inside stays", wrap0, 10, 10, 10, 10},
        {"within the margin stays", wrap10, -10, 10, -10, 10},
        {"beyond the margin wraps by width + 2 margins", wrap10, -11, 10, w + 9, 10},
        {"vertical off: y is left alone", wrap10, 10, -50, 10, -50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        self->SetPosition(c.x, c.y);
        Real(c.code, self);
        EXPECT_FLOAT_EQ(self->x, c.wantX);
        EXPECT_FLOAT_EQ(self->y, c.wantY);
    }
}

TEST_F(GameFamilies, FindAndExistsSkipDeactivatedInstances) {
    const int find0 = Code(Ret("instance_find", {kA, 0}));
    const int find1 = Code(Ret("instance_find", {kA, 1}));
    const int findNeg = Code(Ret("instance_find", {kA, -1}));
    // Here -3 selects instances of any object, so index 2 is the third one made.
    const int findAll2 = Code(Ret("instance_find", {-3, 2}));
    const int existsA = Code(Ret("instance_exists", {kA}));
    const int existsB = Code(Ret("instance_exists", {kB}));
    // The undefined left by path_end is not popped, and so becomes the single argument of
    // instance_exists.
    const int existsUndefined = Code("call.i path_end, 0\ncall.i instance_exists, 1\nret.v\n");  // path_end leaves undefined
    Start();
    CInstance* a1 = Make(kA, 0, 0);
    CInstance* a2 = Make(kAChild, 0, 0);
    CInstance* b = Make(kB, 0, 0);

    EXPECT_EQ(Found(find0, a1), a1->id);
    EXPECT_EQ(Found(find1, a1), a2->id) << "a child is an instance of its parent";
    EXPECT_EQ(Found(findAll2, a1), b->id);
    EXPECT_EQ(Found(findNeg, a1), -4);
    EXPECT_EQ(Real(existsA, a1), 1);
    EXPECT_EQ(Real(existsUndefined, a1), 0);

    a1->SetDeactivated(true);
    EXPECT_EQ(Found(find0, b), a2->id) << "the deactivated first instance is skipped";
    // With a1 skipped, only a2 remains under A, at index 0, so index 1 is already past the end.
    EXPECT_EQ(Found(find1, b), -4) << "n at the count";
    a2->SetDeactivated(true);
    EXPECT_EQ(Real(existsA, b), 0);
    EXPECT_EQ(Real(existsB, b), 1);
    // Only the pending-destruction flag is set; the instance is still registered and active, yet
    // no longer counts as existing.
    b->instFlags |= INSTFLAG_DEFERRED_DESTROY;
    EXPECT_EQ(Real(existsB, b), 0) << "an instance waiting for destruction";
    b->instFlags &= ~INSTFLAG_DEFERRED_DESTROY;
}

TEST_F(GameFamilies, ActivationByAllObjectAndRegion) {
    const int deactivateAllNotMe = Code(Do("instance_deactivate_all", {1}) + "push.i 0\nconv.i.v\nret.v\n");
    const int activateAll = Code(Ret("instance_activate_all", {}));
    const int deactivateB = Code(Do("instance_deactivate_object", {kB}) + "push.i 0\nconv.i.v\nret.v\n");
    const int activateA = Code(Do("instance_activate_object", {kA}) + "push.i 0\nconv.i.v\nret.v\n");
    // Region (0, 0)-(100, 100).
    const int deactivateTouching = Code(Do("instance_deactivate_region", {0, 0, 100, 100, 1, 1}) + "push.i 0\nconv.i.v\nret.v\n");
    // The last two arguments are inside and notme. With both 0 the call targets instances outside
    // the region and does not spare the caller.
    const int deactivateOutside = Code(Do("instance_deactivate_region", {0, 0, 100, 100, 0, 0}) + "push.i 0\nconv.i.v\nret.v\n");
    const int activateInside = Code(Do("instance_activate_region", {0, 0, 100, 100, 1}) + "push.i 0\nconv.i.v\nret.v\n");
    Start();
    CInstance* inside = Make(kA, 50, 50);
    CInstance* touching = Make(kAChild, 110, 50);  // box 94..125: over the right edge
    CInstance* outside = Make(kB, 300, 300);
    CInstance* shapeless = Make(3, 60, 60);        // P: its position stands for its box
    CInstance* all[] = {inside, touching, outside, shapeless};
    // Deactivation flags in the order of all: inside, touching, outside, shapeless; true means
    // deactivated.
    auto states = [&] {
        std::vector<bool> s;
        for (CInstance* i : all) s.push_back(Deactivated(i));
        return s;
    };
    using V = std::vector<bool>;

    RValue r = Run(activateAll, outside);
    EXPECT_EQ(r.Kind(), uint32_t(KIND_UNDEFINED)) << "activation sets no result";
    Run(deactivateAllNotMe, outside);
    EXPECT_EQ(states(), (V{true, true, false, true})) << "notme keeps the caller";
    Run(activateA, outside);
    EXPECT_EQ(states(), (V{false, false, false, true})) << "by object, with its children";
    Run(activateAll, outside);
    EXPECT_EQ(states(), (V{false, false, false, false}));
    Run(deactivateB, inside);
    EXPECT_EQ(states(), (V{false, false, true, false}));
    Run(activateAll, inside);

    // The touching box starts at 94, left of the region's edge at 100, and is caught. The
    // shapeless instance is caught by its point (60, 60).
    Run(deactivateTouching, inside);
    EXPECT_EQ(states(), (V{false, true, false, true})) << "inside: touching counts; notme keeps the caller";
    Run(activateAll, inside);
    Run(deactivateOutside, inside);
    EXPECT_EQ(states(), (V{false, false, true, false})) << "outside: only those wholly beyond";
    Run(activateAll, inside);

    // The caller is deactivated too, but Run executes the code directly with it as self, so it can
    // bring itself back.
    for (CInstance* i : all) i->SetDeactivated(true);
    Run(activateInside, inside);
    EXPECT_EQ(states(), (V{false, false, true, false}));

    // An instance removed from the room while deactivated is never reached again.
    Run(deactivateAllNotMe, inside);
    // The id is copied first because Remove(2) deletes outside, the third instance made. From here
    // all[2] no longer points to an instance, so states() must not be called and the last checks
    // read the remaining instances directly.
    const int32_t removedId = outside->id;
    Remove(2);
    Run(activateAll, inside);
    EXPECT_EQ(Instance_Find(removedId), nullptr);
    EXPECT_FALSE(Deactivated(touching));
    EXPECT_FALSE(Deactivated(shapeless));
}

}  // namespace

}  // namespace Function_Game_Motion_Instance_Bytecode_test
