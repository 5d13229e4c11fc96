// The instance and motion built-ins that make, copy, change, destroy and move instances, called from
// bytecode in a running room of a kit-built game: instance_create_depth/_layer, instance_copy,
// instance_change, instance_destroy, position_*, move_and_collide, move_random and move_contact,
// instance_nearest ties, deactivated instances skipped by queries and found again by activation, and
// the position walk that never holds an instance removed from the room.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/RoomTestUtil.h"
#include "Files/Room/Room_Command.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Placement.h"
#include "Platform/Instance_Collision.h"
#include "Platform/Random.h"
#include "Platform/ScriptArray.h"
#include "Files/Sprite/SpriteFixture.h"

namespace Function_Game_Instance_Commands_Bytecode_test {

namespace {

using roomtest::Lines;
using roomtest::RoomFixture;
using vmtest::Num;
using Strings = std::vector<std::string>;

// Objects: a mark that prints its events, a solid wall, a mover, another printing type, a child of
// the mark (inheriting its events), a precise half-filled shape, a type whose clean-up event destroys
// its own instance again, and one whose destroy event copies its instance.
enum : int32_t { kMark = 0, kWall = 1, kMover = 2, kOther = 3, kChild = 4, kHalf = 5, kAgain = 6, kPhoenix = 7, kFed = 8 };

// probe_struct() answers a new struct {hp: 9}; probe_seen(v) records what a create event saw.
std::vector<double> g_Seen;
void ProbeStruct(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_NewStruct(result);
    result->pObj->AddMemberReal("hp", 9, 7);
}
// Undefined is recorded as -1 and never converted to a number, so a create event that ran before
// its variables were set would show up in g_Seen as -1.
void ProbeSeen(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    g_Seen.push_back(args[0].Kind() == KIND_UNDEFINED ? -1 : RValue_ToReal(&args[0]));
    RValue_SetUndefined(result);
}
void RegisterProbes() {
    Function_Register("probe_struct", ProbeStruct, 0);
    Function_Register("probe_seen", ProbeSeen, 1);
}

// Code entries are part of the package, and Start() loads that package. A test therefore adds its
// entries with Code() first, calls Start(), and only then makes instances and runs the entries by
// index.
class InstanceCommands : public RoomFixture {
protected:
    kit::Package p{17};
    int32_t box = -1, tall = -1, half = -1, huge = -1;
    // The pixels are a member and not a local of SetUp, so the pointer given to the sprite stays
    // valid for the whole test.
    uint8_t halfPixels[32 * 32] = {};

    void SetUp() override {
        RoomFixture::SetUp();
        // With its origin at 16, 16 this box reaches from 16 left of the instance to 15 right of
        // it: at x = 100 it covers 84 to 115. The expected positions in the movement tests rest on
        // these numbers.
        box = spritefix::Add({.originX = 16, .originY = 16});
        tall = spritefix::Add({.width = 32, .height = 480, .bboxRight = 31, .bboxBottom = 479});
        // Only the left half of the 32 x 32 mask is solid.
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 16; ++x) halfPixels[y * 32 + x] = 1;
        half = spritefix::Add({.precise = true, .pixels = halfPixels});
        huge = spritefix::Add({.width = 640, .height = 480, .bboxRight = 639, .bboxBottom = 479});
    }
    // The base class finishes first, while the collision data and the sprites used by its
    // instances still exist.
    void TearDown() override {
        RoomFixture::TearDown();
        Collision_Free();
        spritefix::FreeAll();
    }

    // Adds a code entry (16 locals); its index.
    int Code(const std::string& source) { return p.AddCode("c" + std::to_string(p.code.size()), source, 16); }

    // The objects must stand in the order of the enum, because Make() and the bytecode name them
    // by index. Adding one in the middle would shift every index after it, including the parent of
    // the child object.
    void Start() {
        // Each call adds one more code entry that only prints its text, so the order of the
        // printed lines shows which events ran and in what sequence.
        auto say = [&](const std::string& text) { return On(p, 0, 0, text).codeIndex; };
        p.objects = {
            {.name = "mark",
             .sprite = box,
             .events = {{EVENT_PRECREATE, 0, say("pre")},
                        {EVENT_CREATE, 0, say("create")},
                        {EVENT_DESTROY, 0, say("destroy")},
                        {EVENT_CLEANUP, 0, say("cleanup")}}},
            {.name = "wall", .sprite = tall, .solid = true},
            {.name = "mover", .sprite = box},
            {.name = "other",
             .sprite = box,
             .events = {{EVENT_PRECREATE, 0, say("other pre")}, {EVENT_CREATE, 0, say("other create")}}},
            {.name = "child", .sprite = box, .parent = kMark},
            {.name = "half", .sprite = half},
            {.name = "again",
             .events = {{EVENT_DESTROY, 0, say("again destroy")},
                        {EVENT_CLEANUP, 0,
                         Code(roomtest::Say("again cleanup", Call("instance_destroy", {-1, 0}) + "popz.v\n" +
                                                                 Call("instance_destroy", {}) + "popz.v\n"))}}},
            {.name = "phoenix",
             .sprite = box,
             .events = {{EVENT_DESTROY, 0, Code(roomtest::Say("phoenix destroy", Call("instance_copy", {0}) + "popz.v\n"))}}},
            {.name = "fed", .events = {{EVENT_CREATE, 0, Code("push.v self.hp\ncall.i probe_seen, 1\npopz.v\nexit.i")}}},
        };
        p.rooms = {{.name = "r0"}};
        p.gen8.roomOrder = {0};
        // Instance ids count up from here, so the first instance a test makes gets 100001. Tests
        // that write ids into bytecode before the game runs depend on this number.
        p.gen8.lastInstanceId = 100000;
        g_Seen.clear();
        ASSERT_TRUE(Load(p, RegisterProbes)) << Code_LastLoadError();
        Run_Start();
        ASSERT_NE(CurrentRoom, nullptr);
        // Whatever starting the game printed is dropped, so a test sees only its own lines.
        Lines().clear();
    }

    // Lines are cleared after the creation events have run, so setup never shows in a test's
    // expected output. It also wipes anything printed earlier: check the lines of one step before
    // making the next instance.
    static CInstance* Make(int32_t object, float x, float y, float depth = 0) {
        CInstance* i = Command_InstanceCreateDepth(object, depth, nullptr, nullptr, x, y);
        Lines().clear();
        return i;
    }

    // Runs a code entry with self (and other); the value it returns, or the error's message.
    RValue Run(int code, CInstance* self, CInstance* other = nullptr, std::string* error = nullptr) {
        CCode* c = CCode_Create(code);
        // The result starts as undefined, so an entry whose built-in sets no result can be told
        // from one that returns 0. The caller owns the returned value and has to free it.
        RValue result = {{0}, 0, KIND_UNDEFINED};
        try {
            VM_Execute(c, self, other ? other : self, &result, nullptr, 0, nullptr);
        } catch (const PZVSLException& e) {
            // With an error pointer the message is handed back for the test to compare. Without
            // one an error counts as a test failure, but the run goes on, the code object is
            // destroyed and the result so far is returned.
            if (error) *error = vmtest::MessageOf(e);
            else ADD_FAILURE() << "unexpected error: " << vmtest::MessageOf(e);
        }
        CCode_Destroy(c);
        return result;
    }
    // The string stays empty when the entry raises nothing, so searching it for a message then
    // fails as it should.
    std::string ErrorOf(int code, CInstance* self) {
        std::string error;
        RValue r = Run(code, self, nullptr, &error);
        RValue_Free(&r);
        return error;
    }
    // The number a code entry returns (a built-in that sets no result gives undefined: -1 here).
    double Real(int code, CInstance* self, CInstance* other = nullptr) {
        RValue r = Run(code, self, other);
        const double d = r.Kind() == KIND_UNDEFINED ? -1 : RValue_ToReal(&r);
        RValue_Free(&r);
        return d;
    }
    // The id an instance result names (the reference's id, or the real).
    int32_t Id(int code, CInstance* self) {
        RValue r = Run(code, self);
        // A reference carries the instance id in its low 32 bits. Going through uint32_t and then
        // int32_t drops the rest and keeps negative ids whole, so a reference to noone comes out
        // as -4.
        const int32_t id = r.Kind() == KIND_REF ? int32_t(uint32_t(r.v64)) : RValue_ToInt32(&r);
        RValue_Free(&r);
        return id;
    }
    // The ids an array of instance references holds, or {-999} when the result is no array.
    std::vector<int32_t> Ids(int code, CInstance* self, CInstance* other = nullptr) {
        RValue r = Run(code, self, other);
        std::vector<int32_t> ids;
        // -999 marks a result that is no array and -998 an element that is no reference. Neither
        // can be taken for an instance id, and an empty list remains the sign of a genuine empty
        // array.
        if (r.Kind() != KIND_ARRAY) ids.push_back(-999);
        else
            for (int32_t k = 0; k < r.pArray->length; ++k) {
                const RValue& e = r.pArray->elements[k];
                ids.push_back(e.Kind() == KIND_REF ? int32_t(uint32_t(e.v64)) : -998);
            }
        RValue_Free(&r);
        return ids;
    }

    static std::string Call(const std::string& name, std::vector<double> args) {
        std::string source;
        // The arguments are pushed last first, so the first one ends on top of the stack: {100,
        // 50} pushes 50 and then 100. Bytecode written by hand in the tests has to keep the same
        // order.
        for (auto it = args.rbegin(); it != args.rend(); ++it) source += Num(*it);
        // The call leaves its result on the stack. The caller has to add popz.v to drop it or
        // ret.v to return it, which is what Ret() does.
        return source + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
    }
    static std::string Ret(const std::string& name, std::vector<double> args) { return Call(name, args) + "ret.v\n"; }

    static std::vector<CInstance*> Active() {
        std::vector<CInstance*> out;
        for (CInstance* i = CurrentRoom->active.first; i; i = i->nextInRoom) out.push_back(i);
        return out;
    }
    // Destroying an instance only marks it and counts it as pending; it stays in the active list
    // until this pass removes it. Tests call it by hand because no frame runs here.
    static void EndPass() { Room_ProcessPendingDestroys(CurrentRoom, false); }
};

TEST_F(InstanceCommands, CreateDepthRunsTheCreationEventsAndReturnsTheNewInstance) {
    const int create = Code(Ret("instance_create_depth", {100, 50, -5, kMark}));
    const int missing = Code(Ret("instance_create_depth", {0, 0, 0, 9999}));
    // The fifth argument should be a struct of variables; the 7 stands there to be refused.
    const int notStruct = Code(Ret("instance_create_depth", {0, 0, 0, kMark, 7}));
    Start();
    CInstance* caller = Make(kMover, 0, 0);

    const int32_t id = Id(create, caller);
    EXPECT_EQ(Lines(), (Strings{"pre", "create"}));
    CInstance* made = Instance_Find(id);
    ASSERT_NE(made, nullptr);
    // Ids are handed out one after another, and the caller was the last instance made before this
    // call.
    EXPECT_EQ(id, caller->id + 1);
    EXPECT_EQ(made->objectIndex, kMark);
    EXPECT_EQ(made->x, 100);
    EXPECT_EQ(made->y, 50);
    EXPECT_EQ(made->depth, -5);
    EXPECT_TRUE(made->instFlags & INSTFLAG_CREATED);
    EXPECT_EQ(CurrentRoom->active.first, made) << "depth -5 goes before depth 0";

    EXPECT_NE(ErrorOf(missing, caller).find("Creating instance for non-existing object: 9999"), std::string::npos);
    EXPECT_NE(ErrorOf(notStruct, caller).find("argument 5 needs to be a struct"), std::string::npos);

    // When errors are caught silently the failed creation answers a reference to id -1, and a fifth
    // argument that is no struct is passed over.
    Error_SetSilent(true);
    EXPECT_EQ(Id(missing, caller), -1);
    Lines().clear();
    EXPECT_NE(Instance_Find(Id(notStruct, caller)), nullptr);
    EXPECT_EQ(Lines(), (Strings{"pre", "create"}));
    Error_SetSilent(false);
    Error_ClearFlag();
}

TEST_F(InstanceCommands, CreateDepthWithAStructOfVariables) {
    // Call() can only push numbers, so the arguments are written out here. The struct is the fifth
    // argument and is pushed first, followed by the object, depth 0, y 20 and x 10.
    const int create = Code("call.i probe_struct, 0\n" + Num(kFed) + Num(0) + Num(20) + Num(10) +
                            "call.i instance_create_depth, 5\nret.v\n");
    Start();
    CInstance* caller = Make(kMover, 0, 0);
    CInstance* made = Instance_Find(Id(create, caller));
    ASSERT_NE(made, nullptr);
    // The create event of this object does nothing but read self.hp and pass it to probe_seen. A 9
    // here means the struct was applied before the event; a later copy would have recorded
    // something else.
    EXPECT_EQ(g_Seen, (std::vector<double>{9})) << "the create event already sees the struct's variables";
    EXPECT_EQ(roomtest::Member(made, "hp"), 9);
    EXPECT_EQ(made->x, 10);
    EXPECT_EQ(made->y, 20);
}

TEST_F(InstanceCommands, CreateLayerWithoutTheLayer) {
    // The fourth argument, the object, is pushed before the layer name from the local, then y and
    // x. The name and the id forms differ in how they fail: an unknown name raises an error, an
    // unknown id does not.
    const int byName = Code(vmtest::Str("Instances") + "pop.v.v local.n\n" + Num(kMark) + "pushloc.v local.n\n" +
                            Num(20) + Num(10) + "call.i instance_create_layer, 4\nret.v\n");
    const int byId = Code(Ret("instance_create_layer", {10, 20, 3, kMark}));
    Start();
    CInstance* caller = Make(kMover, 0, 0);
    const int32_t before = CurrentRoom->active.count;
    EXPECT_NE(ErrorOf(byName, caller).find("instance_create_layer :: specified layer \"Instances\" does not exist"),
              std::string::npos);
    // A layer id that names no layer is only a console line; the answer is a reference to noone.
    EXPECT_EQ(Id(byId, caller), -4);
    EXPECT_EQ(CurrentRoom->active.count, before);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(InstanceCommands, CopyWithAndWithoutItsEvents) {
    const int copyWith = Code(Ret("instance_copy", {1}));
    const int copyWithout = Code(Ret("instance_copy", {0}));
    Start();
    CInstance* self = Make(kMark, 40, 60, 3);
    RValue* hp = self->GetMemberByName("hp");
    ASSERT_NE(hp, nullptr);
    // No event of the mark sets hp, so a copy that shows 7 can only have taken it from this
    // instance. The speed set below serves the same purpose for a built-in variable.
    RValue_SetReal(hp, 7);
    self->SetHSpeed(2);

    struct Case {
        const char* what;
        int code;
        Strings lines;
    } const cases[] = {
        {"instance_copy(true) runs pre-create and create", copyWith, {"pre", "create"}},
        {"instance_copy(false) runs nothing", copyWithout, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lines().clear();
        // The count is taken anew for each case because the copy from the case before stays in the
        // room. After both cases the original and two copies make the three instances expected at
        // the end.
        const int32_t count = CurrentRoom->active.count;
        const int32_t id = Id(c.code, self);
        EXPECT_EQ(Lines(), c.lines);
        CInstance* copy = Instance_Find(id);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, self);
        EXPECT_GT(id, self->id) << "the copy has an id of its own";
        EXPECT_EQ(CurrentRoom->active.count, count + 1);
        EXPECT_EQ(copy->objectIndex, kMark);
        EXPECT_EQ(copy->x, 40);
        EXPECT_EQ(copy->y, 60);
        EXPECT_EQ(copy->depth, 3);
        EXPECT_FLOAT_EQ(copy->hspeed, 2);
        EXPECT_EQ(roomtest::Member(copy, "hp"), 7) << "variables are copied";
        EXPECT_FALSE(copy->instFlags & INSTFLAG_DESTROYED);
    }
    EXPECT_EQ(Object_Get(kMark)->m_Instances.count, 3);
}

TEST_F(InstanceCommands, ChangeWithAndWithoutEvents) {
    // The last argument decides whether events run. The old object's destroy and clean-up come
    // first and the new object's pre-create and create after them, all on the same instance, which
    // keeps its identity while objectIndex changes.
    const int withEvents = Code(Call("instance_change", {kOther, 1}) + "popz.v\n" + Num(0) + "ret.v\n");
    const int withoutEvents = Code(Ret("instance_change", {kOther, 0}));
    const int toItself = Code(Ret("instance_change", {kMark, 1}));
    Start();
    CInstance* a = Make(kMark, 0, 0);
    CInstance* b = Make(kMark, 0, 0);

    Real(toItself, a);
    EXPECT_TRUE(Lines().empty()) << "a change to its own object does nothing";
    Real(withEvents, a);
    EXPECT_EQ(Lines(), (Strings{"destroy", "cleanup", "other pre", "other create"}));
    EXPECT_EQ(a->objectIndex, kOther);
    Lines().clear();
    RValue r = Run(withoutEvents, b);
    EXPECT_EQ(r.Kind(), uint32_t(KIND_UNDEFINED)) << "instance_change sets no result";
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(b->objectIndex, kOther);
}

TEST_F(InstanceCommands, DestroyBySelfIdObjectAndWithoutTheEvent) {
    const int destroySelf = Code(Call("instance_destroy", {}) + "ret.v\n");
    const int destroyObject = Code(Ret("instance_destroy", {kMark}));
    const int destroySelfQuietly = Code(Ret("instance_destroy", {-1, 0}));
    // Both calls sit in one entry, so the second one meets an instance that is already marked but
    // not yet removed. Its events must not run again and it must not be counted as pending twice.
    const int destroyTwice = Code(Call("instance_destroy", {}) + "popz.v\n" + Ret("instance_destroy", {}));
    std::vector<int> byId;  // instance_destroy(id) for the ids the game will give
    // Bytecode has to exist before the game runs, while the id of the child is known only
    // afterwards, so one entry is prepared for each id that could come up. Five cases with three
    // instances each use 15 ids, well within the 39 prepared.
    for (int32_t id = 100001; id < 100040; ++id) byId.push_back(Code(Ret("instance_destroy", {double(id)})));
    Start();

    struct Case {
        const char* what;
        int code;               // -1: destroy by the id of the second instance
        Strings lines;
        std::vector<bool> destroyed;  // mark, child, mover
    } const cases[] = {
        {"instance_destroy() destroys self with its destroy event", destroySelf, {"destroy", "cleanup"}, {true, false, false}},
        {"an id", -1, {"destroy", "cleanup"}, {false, true, false}},
        {"an object with its descendants", destroyObject, {"destroy", "cleanup", "destroy", "cleanup"}, {true, true, false}},
        {"perform-event false runs only the clean-up", destroySelfQuietly, {"cleanup"}, {true, false, false}},
        {"a second destroy of the same instance does nothing", destroyTwice, {"destroy", "cleanup"}, {true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CInstance* mark = Make(kMark, 0, 0);
        // The child inherits the mark's events and prints the same words. When both are destroyed
        // by object the lines come as two complete pairs, since one instance finishes its clean-up
        // before the next begins.
        CInstance* child = Make(kChild, 0, 0);
        // The mover belongs to neither object and has to survive each case.
        CInstance* mover = Make(kMover, 0, 0);
        // The entry for id 100001 is at index 0. In the second case the instances are 100004 to
        // 100006, so the child is 100005 and index 4 is run.
        const int code = c.code >= 0 ? c.code : byId[size_t(child->id - 100001)];
        RValue r = Run(code, mark);
        EXPECT_EQ(r.Kind(), uint32_t(KIND_UNDEFINED)) << "instance_destroy sets no result";
        EXPECT_EQ(Lines(), c.lines);
        const bool destroyed[] = {(mark->instFlags & INSTFLAG_DESTROYED) != 0, (child->instFlags & INSTFLAG_DESTROYED) != 0,
                                  (mover->instFlags & INSTFLAG_DESTROYED) != 0};
        EXPECT_EQ(std::vector<bool>(destroyed, destroyed + 3), c.destroyed);
        // The batch after the pass removes what was destroyed; the rest goes for the next case.
        EXPECT_EQ(g_PendingRemovalCount, int32_t(std::count(c.destroyed.begin(), c.destroyed.end(), true)));
        // Whatever survived is destroyed here too, so the next case starts with an empty room and
        // its counts hold only its own instances.
        for (CInstance* i : {mark, child, mover})
            if (!(i->instFlags & INSTFLAG_DESTROYED)) Command_InstanceDestroy(i);
        EndPass();
        EXPECT_EQ(CurrentRoom->active.count, 0);
        Lines().clear();
    }
}

TEST_F(InstanceCommands, DestroyFromItsOwnEventsAndCopiesOfADestroyedInstance) {
    const int destroySelf = Code(Ret("instance_destroy", {}));
    const int count = Code(Ret("instance_number", {kPhoenix}));
    Start();
    CInstance* again = Make(kAgain, 0, 0);
    // The clean-up event calls instance_destroy twice, once without and once with the destroy
    // event. Both calls return without running an event, so there is no endless recursion and only
    // one removal is pending.
    Real(destroySelf, again);
    EXPECT_EQ(Lines(), (Strings{"again destroy", "again cleanup"})) << "destroying itself again in its clean-up does nothing";
    EXPECT_EQ(g_PendingRemovalCount, 1);
    EndPass();
    Lines().clear();

    // The copy made in the destroy event is a live instance of its own, not a second destroyed one.
    CInstance* phoenix = Make(kPhoenix, 10, 20);
    const int32_t firstId = phoenix->id;
    // The copy is made while the original is in the middle of being destroyed. If its state flags
    // were copied along, the new instance would be removed in the same pass as the old one,
    // leaving the room empty.
    Real(destroySelf, phoenix);
    EXPECT_EQ(Lines(), (Strings{"phoenix destroy"}));
    EndPass();
    EXPECT_EQ(Instance_Find(firstId), nullptr);
    ASSERT_EQ(CurrentRoom->active.count, 1);
    CInstance* copy = CurrentRoom->active.first;
    EXPECT_NE(copy->id, firstId);
    EXPECT_FALSE(copy->instFlags & (INSTFLAG_DESTROYED | INSTFLAG_CLEANED_UP));
    EXPECT_EQ(copy->x, 10);
    EXPECT_EQ(Real(count, copy), 1);
}

TEST_F(InstanceCommands, ManagedInstancesWaitForTheirRollbackFrame) {
    const int destroySelf = Code(Ret("instance_destroy", {}));
    const int destroyQuietly = Code(Ret("instance_destroy", {-1, 0}));
    Start();
    // The deferred mode, the frame and the counter are global. Resetting them in a destructor
    // covers an early return as well, so later tests never start in deferred mode.
    struct Restore {
        ~Restore() {
            Run_SetDeferredDestroy(false);
            Run_SetRollbackFrame(0);
            g_DeferredDestroyCount = 0;
        }
    } restore;
    // Both conditions are needed for waiting: the mode is on and the instance carries
    // INSTFLAG_MANAGED, which the loop sets on each one. The frame 5 is stored in the instance
    // when it is destroyed.
    Run_SetDeferredDestroy(true);
    Run_SetRollbackFrame(5);
    struct Case {
        const char* what;
        int code;
        Strings later;
    } const cases[] = {
        {"with its destroy event", destroySelf, {"destroy", "cleanup"}},
        {"without it", destroyQuietly, {"cleanup"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CInstance* managed = Make(kMark, 0, 0);
        managed->instFlags |= INSTFLAG_MANAGED;
        Real(c.code, managed);
        // The repeated call finds the instance already waiting. It must leave the counter at 1,
        // because that counter has to be back at 0 after a single pass.
        Real(c.code, managed);
        EXPECT_TRUE(Lines().empty()) << "nothing runs until the frame is confirmed";
        EXPECT_TRUE(managed->instFlags & INSTFLAG_DEFERRED_DESTROY);
        EXPECT_FALSE(managed->instFlags & INSTFLAG_DESTROYED);
        EXPECT_EQ(managed->deferredDestroyFrame, 5);
        EXPECT_EQ(g_DeferredDestroyCount, 1) << "a second call does not count it twice";
        // The current frame is still 5, the same as the stored one, and that is enough for this
        // pass to run the events that were held back. Whether the destroy event is among them was
        // settled by the call that asked for it.
        EndPass();
        EXPECT_EQ(Lines(), c.later);
        EXPECT_EQ(g_DeferredDestroyCount, 0);
        EndPass();
        EXPECT_EQ(CurrentRoom->active.count, 0);
        Lines().clear();
    }
}

TEST_F(InstanceCommands, PositionBuiltinsTestTheMaskAndSkipDeactivatedInstances) {
    const int meetingSolid = Code(Ret("position_meeting", {305, 310, kHalf}));
    const int meetingEmpty = Code(Ret("position_meeting", {325, 310, kHalf}));
    const int meetingAll = Code(Ret("position_meeting", {305, 310, -3}));
    const int meetingSelf = Code(Ret("position_meeting", {305, 310, -1}));
    const int meetingNoone = Code(Ret("position_meeting", {305, 310, -4}));
    const int emptySolid = Code(Ret("position_empty", {305, 310}));
    const int emptyHollow = Code(Ret("position_empty", {325, 310}));
    const int emptyFar = Code(Ret("position_empty", {600, 20}));
    const int change = Code(Ret("position_change", {305, 310, kOther, 1}));
    const int destroyHollow = Code(Ret("position_destroy", {325, 310}));
    const int destroySolid = Code(Ret("position_destroy", {305, 310}));
    Start();
    // The points used below lie 5 and 25 pixels right of this corner. The first is on a solid
    // column of the mask; the second is inside the box but beyond column 15, where the mask is
    // empty.
    CInstance* h = Make(kHalf, 300, 300);  // box 300..331, solid only over x 300..315
    // Its own box covers 484 to 515, far from the tested points, so the caller never counts as a
    // hit itself.
    CInstance* caller = Make(kMover, 500, 400);
    Make(kMover, 30, 30);  // more instances of other types keep the walk honest
    Make(kMark, 60, 30);

    RValue r = Run(meetingSolid, caller);
    EXPECT_EQ(r.Kind(), uint32_t(KIND_BOOL)) << "position_meeting answers a bool";
    RValue_Free(&r);
    struct Case {
        const char* what;
        int code;
        CInstance* self;
        double expected;
    } const cases[] = {
        {"over the solid half", meetingSolid, caller, 1},
        {"inside the box but off the mask", meetingEmpty, caller, 0},
        {"all instances, through the tree", meetingAll, caller, 1},
        {"self by -1", meetingSelf, h, 1},
        {"noone", meetingNoone, caller, 0},
        {"position_empty over the mask", emptySolid, caller, 0},
        {"position_empty off the mask", emptyHollow, caller, 1},
        {"position_empty where nothing is", emptyFar, caller, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Real(c.code, c.self), c.expected);
    }

    // From here to Activate() the instance still exists and keeps its place, but position tests
    // and position_destroy must pass it over.
    h->Deactivate();
    EXPECT_EQ(Real(meetingSolid, caller), 0) << "a deactivated instance is at no point";
    EXPECT_EQ(Real(meetingAll, caller), 0);
    EXPECT_EQ(Real(emptySolid, caller), 1);
    Real(destroySolid, caller);
    EXPECT_FALSE(h->instFlags & INSTFLAG_DESTROYED);
    h->Activate();

    // A mark over the solid half too: position_change changes both with their events, in list order
    // (the half-filled type has no destroy or clean-up event).
    CInstance* mark = Make(kMark, 310, 310);  // box 294..325
    Real(change, caller);
    EXPECT_EQ(Lines(), (Strings{"other pre", "other create", "destroy", "cleanup", "other pre", "other create"}));
    EXPECT_EQ(h->objectIndex, kOther);
    EXPECT_EQ(mark->objectIndex, kOther);
    Lines().clear();
    h->ApplyObjectChange();
    // The change altered objectIndex at once, but the move to the new object's lists is applied
    // separately. Both instances are moved by hand and the list of changed ones is then emptied,
    // so nothing is applied a second time.
    mark->ApplyObjectChange();
    InstanceArray_Clear(&g_InstanceObjectChanged);

    CInstance* h2 = Make(kHalf, 300, 300);
    // At x = 325 the half-filled shape is hollow, while the mark's box from 294 to 325 just
    // reaches that column. One call therefore shows both outcomes.
    Real(destroyHollow, caller);
    EXPECT_FALSE(h2->instFlags & INSTFLAG_DESTROYED) << "the box alone does not count";
    EXPECT_TRUE(mark->instFlags & INSTFLAG_DESTROYED) << "the mark's full box covers the point";
    Real(destroySolid, caller);
    EXPECT_TRUE(h2->instFlags & INSTFLAG_DESTROYED);
    EXPECT_TRUE(h->instFlags & INSTFLAG_DESTROYED);
    EXPECT_FALSE(caller->instFlags & INSTFLAG_DESTROYED);
}

// A wall whose left edge is x = 134, from the top of the room to its bottom; the mover's box is
// 32 x 32 around its position, so it touches the wall once x + 15 reaches 134.
TEST_F(InstanceCommands, MoveAndCollideSlidesAlongAWall) {
    // Four steps of (10, 10). The first reaches (110, 110); the second would put the right edge at
    // 135, inside the wall. Its detour is 10 × (u + u⊥) = (0, 14.142), straight down, and three of
    // these give y = 110 + 42.426 = 152.426.
    const int diagonal = Code(Ret("move_and_collide", {40, 40, kWall}));
    // The first step goes to 110 and the second is blocked. A detour of 7.071 each way leads to
    // (117.071, 92.929), with the right edge at 132.07. From there even a detour would reach x =
    // 124.14 and hit the wall, so the rest of the movement is lost.
    const int headOn = Code(Ret("move_and_collide", {40, 0, kWall}));
    // The fifth and sixth arguments give the slide direction, here (0, 1). The detour is as long
    // as in the head-on case but turns down instead of up, ending at y = 107.071.
    const int slideDown = Code(Ret("move_and_collide", {40, 0, kWall, 4, 0, 1}));
    const int fiveArgs = Code(Ret("move_and_collide", {40, 0, kWall, 4, 0}));
    // The seventh argument, -1, leaves x without a limit and the eighth lets y change by at most 5
    // over the whole call. So x still gains its 10 while y stops at 105.
    const int limited = Code(Ret("move_and_collide", {40, 40, kWall, 4, 0, 0, -1, 5}));
    // With one iteration the whole (40, 40) is a single step, which is blocked. Its detour is
    // 56.569 straight down, so x does not advance at all.
    const int oneIteration = Code(Ret("move_and_collide", {40, 40, kWall, 1}));
    const int noMove = Code(Ret("move_and_collide", {0, 0, kWall}));
    const int noone = Code(Ret("move_and_collide", {40, 40, -4}));
    const int byId = Code(Ret("move_and_collide", {40, 40, 100001}));  // the wall's id
    const int byOther = Code(Ret("move_and_collide", {40, 40, -2}));   // the wall as other
    const int free = Code(Ret("move_and_collide", {-30, 40, kWall}));
    // path_end is called only for the undefined value it leaves on the stack. Being pushed first,
    // it becomes the fourth argument, the number of iterations.
    const int undefinedIterations =
        Code("call.i path_end, 0\n" + Num(kWall) + Num(0) + Num(40) + "call.i move_and_collide, 4\nret.v\n");
    Start();
    CInstance* wall = Make(kWall, 134, 0);
    // One entry has the wall's id written into its bytecode, so the wall must be the first
    // instance made.
    ASSERT_EQ(wall->id, 100001);
    CInstance* self = Make(kMover, 100, 100);

    // Expected ends, worked through the stepping and detour rules by hand: four steps of
    // |(dx, dy)| / 4 each, detours of step × 0.70710677 × (u ± k·u⊥) or toward the slide direction.
    struct Case {
        const char* what;
        int code;
        float startX, startY;
        float endX, endY;
        std::vector<int32_t> hits;
    } const cases[] = {
        {"diagonal: slides down the wall", diagonal, 100, 100, 110, 152.426406f, {wall->id}},
        {"one iteration: one long step, its detour straight down", oneIteration, 100, 100, 100, 156.568542f, {wall->id}},
        {"head-on: 45-degree detours to both sides", headOn, 100, 100, 117.071068f, 92.928932f, {wall->id}},
        {"with a slide direction: toward it", slideDown, 100, 100, 117.071068f, 107.071068f, {wall->id}},
        {"five arguments: the offsets need six", fiveArgs, 100, 100, 117.071068f, 92.928932f, {wall->id}},
        {"max y move 5 caps the slide", limited, 100, 100, 110, 105, {wall->id}},
        {"nothing in the way", free, 100, 100, 70, 140, {}},
        {"undefined iterations keep four", undefinedIterations, 100, 100, 117.071068f, 92.928932f, {wall->id}},
        {"(0, 0) moves nothing", noMove, 100, 100, 100, 100, {}},
        {"noone ends the call", noone, 100, 100, 100, 100, {}},
        {"the wall by its id", byId, 100, 100, 110, 152.426406f, {wall->id}},
        {"the wall as other", byOther, 100, 100, 110, 152.426406f, {wall->id}},
        {"already overlapping: nothing", diagonal, 130, 100, 130, 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        self->SetPosition(c.startX, c.startY);
        // The wall is passed as other in each case, but only the entry that targets -2 makes use
        // of it.
        EXPECT_EQ(Ids(c.code, self, wall), c.hits);
        EXPECT_NEAR(self->x, c.endX, 1e-3);
        EXPECT_NEAR(self->y, c.endY, 1e-3);
        // The check applies only to cases that start clear of the wall. The overlapping case
        // begins with its right edge at 145 and has to stay there.
        EXPECT_FALSE(c.startX + 15 < 134 && self->x + 15 >= 134) << "never moves into the wall";
    }
}

TEST_F(InstanceCommands, CallsFromSomethingThatIsNoInstance) {
    const int collide = Code(Ret("move_and_collide", {1, 1, -1}));
    const int meetSelf = Code(Ret("place_meeting", {0, 0, -1}));
    const int copy = Code(Ret("instance_copy", {1}));
    const int destroySelf = Code(Ret("instance_destroy", {}));
    const int meetingSelf = Code(Ret("position_meeting", {0, 0, -1}));
    Start();
    CScriptObject* plain = new CScriptObject();
    // The object is no instance, so the test never reads an instance field through this pointer;
    // it only hands it to the built-ins as self. They have to notice the wrong kind before they
    // use it.
    CInstance* asSelf = reinterpret_cast<CInstance*>(plain);
    struct Case {
        const char* what;
        int code;
        const char* error;  // empty: none
    } const cases[] = {
        {"move_and_collide", collide, "Error:: move_and_collide::current self is not an instance"},
        {"place_meeting with self as its target", meetSelf, "current self is not an instance"},
        {"instance_copy", copy, "not an instance"},
        {"instance_destroy()", destroySelf, "not an instance"},
        {"position_meeting with self: noone, no error", meetingSelf, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        RValue r = Run(c.code, asSelf, nullptr, &error);
        RValue_Free(&r);
        if (*c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
        }
    }
    delete plain;
}

TEST_F(InstanceCommands, MoveRandomLandsOnAFreeSnappedPlace) {
    const int move = Code(Call("move_random", {32, 32}) + "ret.v\n");
    const int moveUnsnapped = Code(Ret("move_random", {0, 0}));
    Start();
    // Solid over x 320 .. 351 from top to bottom: half the snapped places on that column are taken.
    Make(kWall, 320, 0);
    CInstance* self = Make(kMover, 100, 100);
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        // A fixed seed makes each draw repeatable, and the trace names the seed when a check
        // fails.
        Random_SetSeed(seed);
        RValue r = Run(move, self);
        EXPECT_EQ(r.Kind(), uint32_t(KIND_UNDEFINED)) << "move_random sets no result";
        // Snapping applies to the position and not to the box. At x = 0 the box begins at -16, so
        // the snapped move is checked by position and the unsnapped one below by its box.
        EXPECT_EQ(std::fmod(self->x, 32.0f), 0);
        EXPECT_EQ(std::fmod(self->y, 32.0f), 0);
        // The wall covers x 320 to 351. A mover at 320 (box 304 to 335) or at 352 (336 to 367)
        // overlaps it, while 288 (272 to 303) is free.
        EXPECT_TRUE(Command_PlaceFree(self, self->x, self->y));
        EXPECT_GE(self->x, 0);
        EXPECT_LT(self->x, 640);
        EXPECT_GE(self->y, 0);
        EXPECT_LT(self->y, 480);
        Real(moveUnsnapped, self);
        // Unsnapped, the box stays inside the room.
        Instance_ComputeBoundingBox(self);
        EXPECT_GE(self->bboxLeft, 0);
        EXPECT_LE(self->bboxRight, 640);
        EXPECT_TRUE(Command_PlaceFree(self, self->x, self->y));
    }

    // A box as large as the room leaves no range to draw from: the only place is the corner.
    self->SetSprite(huge);
    self->SetPosition(0, 0);
    Real(moveUnsnapped, self);
    EXPECT_EQ(self->x, 0);
    EXPECT_EQ(self->y, 0);
    self->SetSprite(box);

    // A room covered by a solid: after 100 tries the instance stays where it was.
    CInstance* cover = Make(kWall, 0, 0);
    cover->SetSprite(huge);
    // Neither 123 nor 45 is a multiple of 32, so any snapped move would be noticed.
    self->SetPosition(123, 45);
    Real(move, self);
    EXPECT_EQ(self->x, 123);
    EXPECT_EQ(self->y, 45);
}

TEST_F(InstanceCommands, MoveContactSolidStopsAtTheWall) {
    // The box's right edge starts at 115 and may advance to 133, the last column before the wall,
    // which is a move of 18 to x = 118.
    const int contact = Code(Ret("move_contact_solid", {0, 100}));
    const int contactShort = Code(Ret("move_contact_solid", {0, 5}));
    // Direction 90 is up, towards smaller y. A maximum of -1 means no given limit, so from y =
    // 2000 the 1000 steps end at y = 1000. At x = 50 the box stays clear of the wall.
    const int contactUp = Code(Ret("move_contact_solid", {90, -1}));
    Start();
    Make(kWall, 134, 0);
    CInstance* self = Make(kMover, 100, 100);
    struct Case {
        const char* what;
        int code;
        float startX, startY, endX, endY;
    } const cases[] = {
        {"right until the box touches x = 134", contact, 100, 100, 118, 100},
        {"at contact it stays", contact, 118, 100, 118, 100},
        {"at most the distance given", contactShort, 100, 100, 105, 100},
        {"started inside the wall: no move", contact, 130, 100, 130, 100},
        {"no maximum: up to 1000 steps", contactUp, 50, 2000, 50, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        self->SetPosition(c.startX, c.startY);
        Real(c.code, self);
        EXPECT_NEAR(self->x, c.endX, 1e-3);
        EXPECT_NEAR(self->y, c.endY, 1e-2);
    }
}

TEST_F(InstanceCommands, NearestAndFurthestTiesGoToTheFirstInListOrder) {
    const int nearestAll = Code(Ret("instance_nearest", {0, 0, -3}));
    const int furthestAll = Code(Ret("instance_furthest", {0, 0, -3}));
    const int nearestMark = Code(Ret("instance_nearest", {0, 0, kMark}));
    Start();
    // Made in this order, but the second goes first in the active list (lower depth).
    CInstance* east = Make(kMark, 10, 0, 0);
    CInstance* west = Make(kMark, -10, 0, -1);
    ASSERT_EQ(CurrentRoom->active.first, west);
    // At about 70.7 from the origin the caller is the furthest, so the first furthest query has a
    // clear answer. Once moved to (0, 5) it is the nearest, and the furthest place becomes a tie
    // between the two marks.
    CInstance* caller = Make(kMover, 50, 50, 5);  // further than both
    (void)east;
    EXPECT_EQ(Id(nearestAll, caller), west->id);
    EXPECT_EQ(Id(furthestAll, caller), caller->id);
    // By object the candidates come in the object's own instance order.
    EXPECT_EQ(Id(nearestMark, caller), Object_Get(kMark)->m_AllInstances.first->instance->id);
    caller->SetPosition(0, 5);  // now nearest of all
    EXPECT_EQ(Id(furthestAll, caller), west->id) << "furthest ties go to the first in list order too";
    west->Deactivate();
    EXPECT_EQ(Id(nearestMark, caller), east->id) << "deactivated instances are skipped";
}

TEST_F(InstanceCommands, QueriesSkipDeactivatedInstancesAndActivationFindsThemInTheDeactivatedList) {
    const int position = Code(Ret("instance_position", {100, 100, kMark}));
    const int point = Code(Ret("collision_point", {100, 100, -3, 0, 1}));
    const int number = Code(Ret("instance_number", {kMark}));
    const int exists = Code(Ret("instance_exists", {kMark}));
    const int deactivate = Code(Ret("instance_deactivate_object", {kMark}));
    const int activateAll = Code(Ret("instance_activate_all", {}));
    const int activateMark = Code(Ret("instance_activate_object", {kMark}));
    Start();
    CInstance* mark = Make(kMark, 100, 100);
    CInstance* caller = Make(kMover, 400, 400);
    EXPECT_EQ(Id(position, caller), mark->id);
    EXPECT_EQ(Real(number, caller), 1);

    // The sequence runs once for each way of activating. Each round ends with the mark active
    // again, which is the state the next one starts from.
    for (int activate : {activateAll, activateMark}) {
        SCOPED_TRACE(activate == activateAll ? "activate all" : "activate by object");
        Real(deactivate, caller);
        // The queries already skip the mark although it has not yet left the active list: the flag
        // counts from the moment of deactivation.
        EXPECT_EQ(Id(position, caller), -4);
        EXPECT_EQ(Id(point, caller), -4);
        EXPECT_EQ(Real(number, caller), 0);
        EXPECT_EQ(Real(exists, caller), 0);
        // The step's list update moves it to the deactivated list, where activation finds it.
        CurrentRoom->ApplyActivation();
        // ApplyActivation works through the list of changed instances and no frame runs here to
        // empty it. If it were left filled, the next ApplyActivation would meet the same entry
        // again.
        InstanceArray_Clear(&g_InstanceActivationChanged);
        ASSERT_EQ(CurrentRoom->deactivated.first, mark);
        Real(activate, caller);
        // Activation clears the flag at once, but the instance returns to the active list only
        // with the ApplyActivation that follows.
        EXPECT_FALSE(mark->instFlags & INSTFLAG_DEACTIVATED);
        CurrentRoom->ApplyActivation();
        InstanceArray_Clear(&g_InstanceActivationChanged);
        EXPECT_EQ(CurrentRoom->deactivated.count, 0);
        EXPECT_EQ(Id(position, caller), mark->id);
    }
}

TEST_F(InstanceCommands, ThePositionWalkNeverHoldsARemovedInstance) {
    const int destroyMarks = Code(Ret("instance_destroy", {kMark}));
    Start();
    std::vector<CInstance*> made;
    // Movers stand at even positions and marks at odd ones. All share depth 0, so the list keeps
    // the order in which they were made, and removing the marks takes out every second entry.
    for (int k = 0; k < 6; ++k) made.push_back(Make(k % 2 ? kMark : kMover, float(k), 0));
    ASSERT_EQ(Active(), made);
    // A walk by position, forward and back, sees the list as it is.
    for (int32_t n = 0; n < 6; ++n) EXPECT_EQ(Instance_LiveAt(n), made[size_t(n)]);
    EXPECT_EQ(Instance_LiveAt(6), nullptr);
    EXPECT_EQ(Instance_LiveAt(1), made[1]);
    EXPECT_EQ(Instance_LiveAt(4), made[4]);

    // The walk stood on made[3]; the marks go and the batch removes them.
    EXPECT_EQ(Instance_LiveAt(3), made[3]);
    // The last position asked for was that of a mark, so a walk that remembered its place would
    // now be holding an instance that is about to be removed.
    Real(destroyMarks, made[0]);
    EndPass();
    ASSERT_EQ(Active(), (std::vector<CInstance*>{made[0], made[2], made[4]}));
    // The three movers close up to positions 0 to 2, so position n now names made[2n].
    for (int32_t n = 0; n < 3; ++n) EXPECT_EQ(Instance_LiveAt(n), made[size_t(2 * n)]);
    EXPECT_EQ(Instance_LiveAt(3), nullptr) << "no removed instance is reached at the old position";

    // An instance inserted ahead of the walk's position shifts what the positions name.
    EXPECT_EQ(Instance_LiveAt(2), made[4]);
    // Depth -100 puts the new instance at the head of the list, and made[4] moves from position 2
    // to 3. A remembered place that ignored the insertion would be off by one.
    CInstance* front = Make(kMover, 0, 0, -100);
    EXPECT_EQ(Instance_LiveAt(0), front);
    EXPECT_EQ(Instance_LiveAt(3), made[4]);

    // Leaving the room forgets the walk with everything else.
    Instance_LiveAt(2);
    CRoom* running = CurrentRoom;
    // Only the pointer is cleared; the room itself remains. Without a current room the lookup
    // falls back to the registered instances and must not answer from the walk remembered just
    // before.
    CurrentRoom = nullptr;
    EXPECT_EQ(Instance_LiveAt(0), Instance_RegisteredAt(0));
    // The room has to be back before the last check, and also before TearDown.
    CurrentRoom = running;
    EXPECT_EQ(Instance_LiveAt(0), front);
}

}  // namespace

}  // namespace Function_Game_Instance_Commands_Bytecode_test
