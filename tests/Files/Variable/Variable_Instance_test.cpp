// Instance built-in variables read and written by the bytecode of a kit-built game: position and the
// motion quartet kept consistent, alarms with their index rule, flags, image and path-record values,
// event data, the physics and layer messages, and setters refusing values that are not numbers.
#include <gtest/gtest.h>

#include <cmath>

#include "../Code/VM_TestSupport.h"
#include "../Motion/InstanceGameUtil.h"
#include "Files/Motion/Motion_Instance.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Variable/Variable_Instance.h"
#include "Platform/ScriptArray.h"
#include "Files/Sprite/SpriteFixture.h"

namespace Variable_Instance_test {

namespace {

using instgame::g_Probes;
using instgame::ProbeIndexed;
using instgame::ProbeVar;
using instgame::Set;
using instgame::SetIndexed;

// Checks instance built-ins from both sides: what bytecode reads back, and what the C++ instance
// then holds. A test strings together sources that write a variable (Set, SetIndexed) and read it
// (ProbeVar, ProbeIndexed), and the reads land in the shared g_Probes list in the order they ran.
// RunCode or ErrorOf turns that source into a create event: the object must be added before
// LoadGame, and the event is run explicitly after Make. Tests that load several games in a loop
// call EndGame between them.
class InstanceVariableTest : public instgame::InstanceGame {
protected:
    // One object whose create event is the given code; runs it on a new instance at (x, y).
    CInstance* RunCode(const std::string& source, float x = 0, float y = 0) {
        const int32_t object = AddObject("o_probe", {{EVENT_CREATE, 0, source}});
        LoadGame();
        CInstance* instance = Make(object, x, y);
        Run(instance, EVENT_CREATE);
        return instance;
    }

    // The message of the script error the code raises, "" when it raises none.
    std::string ErrorOf(const std::string& source) {
        // The object name is part of the expected result: the physics message in
        // ErrorsNameWhatIsMissing quotes o_fail.
        const int32_t object = AddObject("o_fail", {{EVENT_CREATE, 0, source}});
        LoadGame();
        CInstance* instance = Make(object);
        // Relies on script errors being thrown, so silent mode must be off here. Another exception
        // type is not caught and fails the test.
        try {
            Run(instance, EVENT_CREATE);
        } catch (const PZVSLException& e) {
            return vmtest::MessageOf(e);
        }
        return "";
    }
};

// The entries take indices 0 to 90, and the boundary equals the count because nothing is
// registered ahead of them. Inserting or moving an entry shifts the indices listed below, the last
// of which is 90.
TEST_F(InstanceVariableTest, RegistersTheNinetyOneEntriesFirstInTheirOrder) {
    EXPECT_EQ(BuiltinVariable_InstanceCount(), 91);
    EXPECT_EQ(g_BuiltinVariableBoundary, 91);
    const struct {
        const char* name;
        int32_t index;
        bool settable;
    } cases[] = {{"x", 0, true},           {"alarm", 16, true},          {"depth", 21, true},
                 {"bbox_left", 22, false},  {"sprite_index", 26, true},   {"mask_index", 40, true},
                 {"path_index", 41, false}, {"async_load", 53, false},    {"phy_rotation", 56, true},
                 {"phy_mass", 69, false},   {"display_aa", 84, false},    {"drawn_by_sequence", 90, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuiltinVariable_Find(c.name), c.index);
        EXPECT_EQ(g_BuiltinVariables[c.index].canSet, c.settable);
    }
}

// Writing one member of the quartet recomputes the others, with y growing downwards: speed 3 at
// direction 90 gives vspeed -3. For hspeed 3 and vspeed 4, atan2 gives about 53.13 degrees, so
// direction reads about 306.87 and speed reads 5.
TEST_F(InstanceVariableTest, MotionQuartetStaysConsistent) {
    // Each row: the writes, then what direction, speed, hspeed and vspeed read.
    struct Case {
        const char* label;
        std::string code;
        double direction, speed, hspeed, vspeed;
    } cases[] = {
        {"direction -90 wraps to 270", Set("direction", -90), 270, 0, 0, 0},
        {"direction 720 wraps to 0", Set("direction", 720), 0, 0, 0, 0},
        {"speed then direction 90 snaps hspeed", Set("speed", 3) + Set("direction", 90), 90, 3, 0, -3},
        {"hspeed 0 with vspeed 0", Set("hspeed", 0), 0, 0, 0, 0},
        {"hspeed 0 with vspeed -2 points up", Set("vspeed", -2) + Set("hspeed", 0), 90, 2, 0, -2},
        {"components give direction and speed", Set("hspeed", 3) + Set("vspeed", 4), 360 - std::atan2(4.0, 3.0) * 180 / M_PI, 5,
         3, 4},
        {"speed 2 at 180 degrees", Set("direction", 180) + Set("speed", 2), 180, 2, -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The probe list outlives each game, so it is emptied here; otherwise the count of four
        // would include the previous row's reads.
        g_Probes.clear();
        CInstance* i = RunCode(c.code + ProbeVar("direction") + ProbeVar("speed") + ProbeVar("hspeed") + ProbeVar("vspeed"));
        ASSERT_EQ(g_Probes.size(), 4u);
        EXPECT_NEAR(g_Probes[0].value, c.direction, 1e-3);
        EXPECT_NEAR(g_Probes[1].value, c.speed, 1e-5);
        // Components are compared exactly, unlike direction and speed. Plain trigonometry leaves a
        // tiny residue for the cosine of 90 or the sine of 180 degrees, so these rows pass only if
        // such a component is snapped to 0.
        EXPECT_EQ(g_Probes[2].value, c.hspeed);
        EXPECT_EQ(g_Probes[3].value, c.vspeed);
        EXPECT_TRUE(i->instFlags & INSTFLAG_BBOX_DIRTY);
        EndGame();
    }
}

TEST_F(InstanceVariableTest, PositionWritesMoveOnlyWhenTheValueChanges) {
    // Two events are used so that the dirty flag can be inspected between the write that changes
    // nothing and the writes that do.
    const int32_t object = AddObject("o_pos", {{EVENT_CREATE, 0, Set("x", 10)}, {EVENT_STEP, 0, Set("x", 12) + Set("y", 7)}});
    LoadGame();
    CInstance* i = Make(object, 10, 5);
    // Cleared by hand after Make, so that the flag seen next can only come from the create event's
    // write.
    i->instFlags &= ~INSTFLAG_BBOX_DIRTY;
    Run(i, EVENT_CREATE);
    EXPECT_FALSE(i->instFlags & INSTFLAG_BBOX_DIRTY) << "x := 10 at x 10 keeps the box";
    Run(i, EVENT_STEP);
    EXPECT_EQ(i->x, 12);
    EXPECT_EQ(i->y, 7);
    EXPECT_TRUE(i->instFlags & INSTFLAG_BBOX_DIRTY);
}

TEST_F(InstanceVariableTest, AlarmIndexOutsideTheTwelveUsesAlarmZero) {
    CInstance* i = RunCode(SetIndexed("alarm", 3, 2.7) + SetIndexed("alarm", 15, 9) + ProbeIndexed("alarm", 3) +
                           ProbeIndexed("alarm", 15) + ProbeIndexed("alarm", -1) + ProbeIndexed("alarm", 11) +
                           Set("alarm", 4) + ProbeIndexed("alarm", 0));
    // Slot 3 holds 2.7 cut to 2. The write to index 15 lands in slot 0, so reading index 15 or -1
    // gives 9. Index 11 is still inside the range and was not written, so it reads -1. The write
    // without an index then replaces the 9 in slot 0 with 4.
    EXPECT_EQ(Values(), (std::vector<double>{2, 9, 9, -1, 4}));
    EXPECT_EQ(i->alarm[3], 2);   // truncated
    EXPECT_EQ(i->alarm[0], 4);   // index 15, then no index
    // The fallback to slot 0 belongs to the built-in variable, not to the instance's own methods:
    // GetAlarm answers -1 for index 12 instead of reading slot 0.
    EXPECT_EQ(i->GetAlarm(12), -1);
    i->SetAlarm(12, 5);          // outside the twelve: ignored
    EXPECT_EQ(i->alarm[0], 4);
}

TEST_F(InstanceVariableTest, FlagsAndDepth) {
    CInstance* i = RunCode(Set("solid", -1) + ProbeVar("solid") + Set("visible", 0.4) + ProbeVar("visible") +
                           Set("persistent", 0.6) + ProbeVar("persistent") + Set("timeline_running", 1) +
                           ProbeVar("timeline_running") + Set("timeline_running", -1) + ProbeVar("timeline_running") +
                           Set("depth", -20) + Set("depth", -20) + ProbeVar("depth") + ProbeVar("managed") +
                           ProbeVar("in_collision_tree") + ProbeVar("object_index"));
    // Truth is not judged alike for all flags: -1 turns solid on but timeline_running off. For the
    // fractions, 0.4 leaves visible off and 0.6 turns persistent on. The closing 0 is
    // object_index, as the only object added gets index 0.
    EXPECT_EQ(Values(), (std::vector<double>{1, 0, 1, 1, 0, -20, 0, 0, 0}));
    EXPECT_TRUE(i->instFlags & INSTFLAG_SOLID);
    // Depth is written twice with the same value, yet the instance must be listed only once.
    EXPECT_EQ(g_InstanceDepthChanged.count, 1);
    EXPECT_EQ(g_InstanceDepthChanged.items[0], i);
    // The list is global and holds a pointer to this instance, so it is emptied before a later
    // test can meet the entry.
    InstanceArray_Clear(&g_InstanceDepthChanged);
}

TEST_F(InstanceVariableTest, IdIsAnInstanceReference) {
    CInstance* i = RunCode(ProbeVar("id"));
    ASSERT_EQ(g_Probes.size(), 1u);
    // The kind is checked apart from the value, since a plain number equal to the id would pass
    // the value check alone.
    EXPECT_EQ(g_Probes[0].kind, uint32_t(KIND_REF));
    EXPECT_EQ(g_Probes[0].value, i->id);
}

TEST_F(InstanceVariableTest, ImageValues) {
    CInstance* i = RunCode(Set("image_index", 2.5) + ProbeVar("image_index") + Set("image_speed", 0.25) +
                           ProbeVar("image_single") + Set("image_single", 3) + ProbeVar("image_single") +
                           ProbeVar("image_speed") + Set("image_single", -1) + ProbeVar("image_speed") +
                           Set("image_alpha", 0.5) + ProbeVar("image_alpha") + Set("image_blend", 255) +
                           ProbeVar("image_blend") + Set("image_xscale", 2) + ProbeVar("image_xscale") +
                           ProbeVar("image_number") + ProbeVar("sprite_width") + Set("mask_index", 2.5) +
                           ProbeVar("mask_index"));
    // image_single reads -1 while image_speed is 0.25. Writing 3 to it selects frame 3 and sets
    // the speed to 0; writing -1 sets the speed back to 1 but leaves the frame at 3, as the check
    // on imageIndex shows. With no sprite, image_number and sprite_width read 0, and mask_index
    // 2.5 becomes 2.
    EXPECT_EQ(Values(), (std::vector<double>{2.5, -1, 3, 0, 1, 0.5, 255, 2, 0, 0, 2}));
    EXPECT_EQ(i->imageIndex, 3);
    // Writing an image_xscale of 2 must drop this flag, because the instance is no longer drawn at
    // its plain size.
    EXPECT_FALSE(i->instFlags & INSTFLAG_UNTRANSFORMED);
}

TEST_F(InstanceVariableTest, SpriteMeasuresAndTheBoundingBoxFollowTheScale) {
    spritefix::SpriteDesc desc;
    desc.width = 32;
    desc.height = 16;
    desc.originX = 4;
    desc.originY = 2;
    // The box edges are inclusive pixels, so one is added on the far side. With x 100, origin 4
    // and scale 2, left is 100 - 4 * 2 = 92 and right is 100 + (31 + 1 - 4) * 2 = 156. Vertically,
    // at scale 1, top is 50 - 2 = 48 and bottom is 50 + (15 + 1 - 2) = 64.
    desc.bboxRight = 31;
    desc.bboxBottom = 15;
    desc.frames = 3;
    const int32_t sprite = spritefix::Add(desc);
    CInstance* i = RunCode(Set("sprite_index", sprite) + Set("image_xscale", 2) + ProbeVar("sprite_width") +
                               ProbeVar("sprite_height") + ProbeVar("sprite_xoffset") + ProbeVar("sprite_yoffset") +
                               ProbeVar("image_number") + ProbeVar("bbox_left") + ProbeVar("bbox_right") +
                               ProbeVar("bbox_top") + ProbeVar("bbox_bottom") + Set("x", 110) + ProbeVar("bbox_left"),
                           100, 50);
    EXPECT_EQ(Values(), (std::vector<double>{64, 16, 8, 2, 3, 92, 156, 48, 64, 102}));
    EXPECT_FALSE(i->instFlags & INSTFLAG_BBOX_DIRTY) << "reading the box brought it up to date";
    spritefix::FreeAll();
}

TEST_F(InstanceVariableTest, PathAndTimelineRecordIsMadeByTheFirstSetter) {
    CInstance* i = RunCode(ProbeVar("path_index") + ProbeVar("path_position") + ProbeVar("timeline_position") +
                           ProbeVar("timeline_speed") + Set("path_speed", 2) + ProbeVar("timeline_position") +
                           ProbeVar("timeline_speed") + ProbeVar("timeline_index") + Set("path_position", 1.5) +
                           ProbeVar("path_position") + Set("path_positionprevious", -3) + ProbeVar("path_positionprevious") +
                           Set("path_endaction", 2.5) + ProbeVar("path_endaction") + Set("path_scale", 1.5) +
                           ProbeVar("path_scale") + Set("timeline_index", 3.5) + ProbeVar("timeline_index"));
    // Before a record exists, timeline_position and timeline_speed read -1; once path_speed has
    // created it they read the record's defaults, 0 and 1. path_position is held within 0 to 1, so
    // 1.5 reads 1, and -3 for the previous position reads 0. The index-like values become whole:
    // 2.5 gives 2 and 3.5 gives 4, as rounding ties to even does.
    EXPECT_EQ(Values(), (std::vector<double>{-1, 0, -1, -1, 0, 1, -1, 1, 0, 2, 1.5, 4}));
    ASSERT_NE(i->pathRecord, nullptr);
    EXPECT_EQ(i->pathRecord->pathSpeed, 2);
}

TEST_F(InstanceVariableTest, EventDataOutsideTheirEventsAndDeltaTime) {
    g_DeltaTime = 16666;
    RunCode(ProbeVar("async_load") + ProbeVar("event_data") + ProbeVar("iap_data") + ProbeVar("delta_time") +
            ProbeVar("webgl_enabled") + ProbeVar("layer") + ProbeVar("in_sequence") + ProbeVar("sequence_instance") +
            Set("drawn_by_sequence", 0) + ProbeVar("drawn_by_sequence"));
    // Reset before the first ASSERT, which would leave the test early and let the global value
    // leak into later ones.
    g_DeltaTime = 0;
    ASSERT_EQ(g_Probes.size(), 9u);
    EXPECT_EQ(Values()[0], -1);
    EXPECT_EQ(Values()[1], -1);
    EXPECT_EQ(Values()[2], -1);
    EXPECT_EQ(Values()[3], 16666);
    EXPECT_EQ(Values()[4], 1);
    EXPECT_EQ(Values()[5], -1);
    EXPECT_EQ(Values()[6], 0);
    // Undefined has no number to compare, so this probe is judged by its kind.
    EXPECT_EQ(g_Probes[7].kind, uint32_t(KIND_UNDEFINED));
    EXPECT_EQ(Values()[8], 0);
}

TEST_F(InstanceVariableTest, PhysicsWithoutABodyReadsUndefinedAndRefusesWrites) {
    CInstance* i = RunCode(ProbeVar("phy_rotation") + ProbeVar("phy_mass") + ProbeVar("phy_speed"));
    (void)i;
    // Without the count, an empty list would pass the loop below unnoticed. Reading raises no
    // error here; the error for writing without a body is covered by ErrorsNameWhatIsMissing.
    ASSERT_EQ(g_Probes.size(), 3u);
    for (const auto& p : g_Probes) EXPECT_EQ(p.kind, uint32_t(KIND_UNDEFINED));
}

TEST_F(InstanceVariableTest, ErrorsNameWhatIsMissing) {
    const struct {
        const char* label;
        std::string code;
        const char* message;
    } cases[] = {
        {"a body property without a body", Set("phy_rotation", 10),
         "Can not set the physics property for object \"o_fail\", as physics have not been enabled for this object."},
        {"a contact index below 0", instgame::ProbeIndexed("phy_collision_x", -1), "Invalid index passed to phy_collision_x -1"},
        {"a normal index below 0", instgame::ProbeIndexed("phy_col_normal_y", -2), "Invalid index passed to phy_col_normal_y -2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Only a part of the text is matched, so the error may carry more around it.
        EXPECT_NE(ErrorOf(c.code).find(c.message), std::string::npos) << ErrorOf(c.code);
        EndGame();
    }
}

// Without a layer of that id (here: no layers at all) the id is kept and the instance is on none.
TEST_F(InstanceVariableTest, LayerKeepsAnIdThatNamesNoLayer) {
    CInstance* i = RunCode(Set("layer", 3.7) + ProbeVar("layer"));
    ASSERT_EQ(g_Probes.size(), 1u);
    // Script and instance differ on purpose: 3.7 is cut to 3 and stored in layerId, while the
    // variable reads -1 because no such layer exists.
    EXPECT_EQ(Values()[0], -1);
    EXPECT_EQ(i->layerId, 3);
    EXPECT_EQ(i->instFlags & 0x400u, 0u);
}

// A setter handed something that is not a number refuses it: the error names the variable, and
// nothing is written even when errors are only being recorded.
TEST_F(InstanceVariableTest, SettersRefuseValuesThatAreNoNumbers) {
    // Each push leaves a variable-typed value on the stack for the pop that stores it. The alarm
    // row uses the result of a probe call without arguments, which is undefined.
    const struct {
        const char* variable;
        std::string push;
        const char* message;
    } cases[] = {
        {"x", "push.s \"left\"\nconv.s.v\n", "x :: cannot be set to the string \"left\", a number is expected"},
        {"speed", "push.s \"fast\"\nconv.s.v\n", "speed :: cannot be set to the string \"fast\", a number is expected"},
        {"alarm", "call.i probe, 0\n", "alarm :: cannot be set to a value of type undefined"},
        {"image_blend", "push.s \"red\"\nconv.s.v\n", "image_blend :: cannot be set to the string \"red\""},
        {"path_speed", "push.s \"\"\nconv.s.v\n", "path_speed :: cannot be set to the string \"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        const std::string message = ErrorOf(c.push + "pop.v.v self." + c.variable + "\n");
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EndGame();
    }
    // Recorded errors: the write is still refused.
    const int32_t object = AddObject("o_quiet", {{EVENT_CREATE, 0, "push.s \"9\"\nconv.s.v\npop.v.v self.x\n"}});
    LoadGame();
    CInstance* i = Make(object, 4, 0);
    Run(i, EVENT_CREATE);
    EXPECT_EQ(i->x, 9) << "a numeric text converts";
    // Silent mode records an error instead of throwing it, so the setter is called directly and
    // the refusal shows in its false result and the error flag.
    Error_SetSilent(true);
    RValue text = {{0}, 0, KIND_UNSET};
    RValue_InitString(&text, "nine");
    const int32_t x = BuiltinVariable_Find("x");
    EXPECT_FALSE(g_BuiltinVariables[x].setter(i, ARRAY_NO_INDEX, &text));
    EXPECT_TRUE(Error_GetFlag());
    EXPECT_EQ(i->x, 9);
    RValue_Free(&text);
    // The mode is global, and ErrorOf depends on errors being thrown, so it must be switched back.
    Error_SetSilent(false);
}

}  // namespace

}  // namespace Variable_Instance_test
