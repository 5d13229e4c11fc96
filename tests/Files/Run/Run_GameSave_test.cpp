// Saving and loading a kit-built game mid-play: instances with their variables, alarms and paths,
// the current and a persistent room, and the legacy variables come back as saved, compared field by
// field; saves that are damaged in many ways are refused with the game left exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Function.h"
#include "Files/IO/FileRoots.h"
#include "Files/Object/Object_Class.h"
#include "Files/Motion/Motion_Instance.h"
#include "Files/Room/RoomTestUtil.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameSave.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Variable/Variable_Access.h"
#include "Platform/GC.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptObject.h"
#include "Platform/PlatformPaths.h"

namespace Run_GameSave_test {

namespace {

// Raised by the probe that each create event calls. The round-trip test sets it to zero just
// before loading, so a value above zero afterwards means that an event ran during the load.
int s_Events = 0;
void ProbeCount(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    ++s_Events;
    RValue_SetUndefined(result);
}
void RegisterProbes() { Function_Register("probe_count", ProbeCount, 0); }

// Event code: sets self.name and counts itself.
std::string SetAndCount(const std::string& name, double value) {
    // std::to_string writes a double with six decimals, so 7 becomes "push.d 7.000000". The popz.v
    // drops the result that the call leaves, so that nothing stays on the stack at the exit.
    return "push.d " + std::to_string(value) + "\nconv.d.v\npop.v.v self." + name +
           "\ncall.i probe_count, 0\npopz.v\nexit.i";
}

// The text grows until someone clears it, so a check for a warning has to clear it before the
// action it watches.
std::string& Console() {
    static std::string text;
    return text;
}
// The text is also handed on to roomtest::Capture, because this sink is installed after the base
// fixture's SetUp and would otherwise keep that capture from seeing the output.
void KeepConsole(const char* text) {
    Console() += text;
    roomtest::Capture(text);
}

// Everything a save restores, one line per field, so that a difference names its field.
std::string Dump() {
    // The state is returned as text so that two states compare with one EXPECT_EQ. The order of
    // slots, and of instances within a list, is part of the text, so a load that reorders them
    // fails as well.
    std::string out;
    char line[256];
    auto add = [&](const char* name, double v) {
        // Nine significant digits are enough to tell any two different float values apart, so the
        // text hides no change in the float fields.
        snprintf(line, sizeof line, "%s=%.9g\n", name, v);
        out += line;
    };
    add("current", CurrentRoomIndex);
    add("pending", g_PendingRoom);
    add("score", g_Score);
    add("lives", g_Lives);
    add("health", g_Health);
    add("slots", RunningRooms.count);
    for (int32_t s = 0; s < RunningRooms.count; ++s) {
        CRoom* room = RunningRooms.items[s];
        // An empty slot still gets its line, so a room that vanishes or appears shows up instead
        // of being skipped.
        snprintf(line, sizeof line, "slot %d: %s\n", s, room ? "room" : "none");
        out += line;
        if (!room) continue;
        out += std::string("caption=") + (room->caption ? room->caption : "<none>") + "\n";
        add("width", room->width);
        add("height", room->height);
        add("speed", room->speed);
        add("persistent", room->persistent);
        add("colour", room->colour);
        add("views", room->enableViews);
        // A save keeps only the whole part of the view position. Truncating here makes the value
        // before saving (100.75) and the one after loading (100) both print as 100.
        add("view0.x", std::trunc(room->views[0]->xview));
        add("tiles", room->tileCount);
        for (const RoomInstanceList* list : {&room->active, &room->deactivated}) {
            add("count", list->count);
            for (CInstance* i = list->first; i; i = i->nextInRoom) {
                add("  id", i->id);
                // Only these four flags are compared. Other bits, such as
                // INSTFLAG_IN_DEACTIVATED_LIST, are left out here, and the round-trip test checks
                // that one by itself.
                add("  flags", i->instFlags & (INSTFLAG_DEACTIVATED | INSTFLAG_VISIBLE | INSTFLAG_SOLID | INSTFLAG_PERSISTENT));
                add("  object", i->objectIndex);
                add("  sprite", i->spriteIndex);
                add("  mask", i->maskIndex);
                add("  blend", i->imageBlend);
                // The lines are named by position in this array, counted from 0: "field7" is x,
                // "field13" is direction and "field19" is vspeed. Inserting an entry shifts the
                // names after it.
                const float fields[] = {i->imageIndex, i->imageSpeed, i->imageXScale, i->imageYScale, i->imageAngle,
                                        i->imageAlpha, i->depth, i->x, i->y, i->xstart, i->ystart, i->xprevious,
                                        i->yprevious, i->direction, i->speed, i->friction, i->gravityDirection,
                                        i->gravity, i->hspeed, i->vspeed};
                for (size_t f = 0; f < sizeof fields / sizeof fields[0]; ++f)
                    add(("  field" + std::to_string(f)).c_str(), fields[f]);
                for (int a = 0; a < INSTANCE_ALARM_COUNT; ++a) add(("  alarm" + std::to_string(a)).c_str(), i->alarm[a]);
                // An instance without a record prints no path lines, so gaining or losing the
                // record in a load counts as a difference.
                if (const CPathAndTimeline* p = i->pathRecord) {
                    add("  path", p->pathIndex);
                    add("  path.position", p->position);
                    add("  path.speed", p->pathSpeed);
                    add("  path.end", p->endAction);
                    add("  timeline", p->timelineIndex);
                    add("  timeline.position", p->timelinePosition);
                }
                add("  layer", i->layerId);
                // The lines are collected and sorted before they are added, since the order in
                // which the member map is walked need not be the same after a load.
                std::vector<std::string> members;
                if (i->members)
                    for (auto& e : *i->members) {
                        const char* name = Variable_GetName(e.key);
                        const char* text = RValue_GetText(e.value);
                        // The kind is printed along with the value, so a member that comes back as
                        // another kind is noticed even if its number matches. Kinds other than
                        // real print 0 and, where there is one, their text.
                        snprintf(line, sizeof line, "  .%s=%u:%.9g:%s\n", name ? name : "?", e.value->Kind(),
                                 e.value->Kind() == KIND_REAL ? e.value->val : 0.0, text ? text : "");
                        members.push_back(line);
                    }
                std::sort(members.begin(), members.end());
                for (auto& m : members) out += m;
            }
        }
    }
    return out;
}

// Objects 0 "a" (depth 10, create sets hp = 7) and 1 "b"; room 0 holds two a and one b, room 1 is
// persistent and holds one b.
class GameSaveTest : public roomtest::RoomFixture {
protected:
    kit::Package p{17};
    void SetUp() override {
        roomtest::RoomFixture::SetUp();
        OutputChannel_SetCaptureSink(KeepConsole);
        Console().clear();
        kit::ObjectDef a{.name = "a", .depth = 10};
        a.events = {{EVENT_CREATE, 0, p.AddCode("create_a", SetAndCount("hp", 7))}};
        kit::ObjectDef b{.name = "b"};
        b.events = {{EVENT_CREATE, 0, p.AddCode("create_b", SetAndCount("hp", 3))}};
        p.objects = {a, b};
        kit::RoomDef r0{.name = "r_play", .caption = "Play", .speed = 40};
        r0.instances = {{.x = 10, .y = 20, .object = 0, .id = 100001},
                        {.x = 30, .y = 40, .object = 0, .id = 100002},
                        {.x = 50, .y = 60, .object = 1, .id = 100003}};
        kit::RoomDef r1{.name = "r_kept", .caption = "Kept", .persistent = true};
        r1.instances = {{.x = 5, .y = 6, .object = 1, .id = 100004}};
        p.rooms = {r0, r1};
        // GlobalVariablesRoundTripUnderTheirIds relies on these two being the only global
        // variables: it requires Variable_GlobalCount() to be 2.
        p.DeclareVariable("g_gold", -5);
        p.DeclareVariable("g_name", -5);
        p.gen8.roomOrder = {0, 1};
        p.gen8.lastInstanceId = 100004;
        // The create events call probe_count, so the loader is given the function that registers
        // that name.
        ASSERT_TRUE(Load(p, RegisterProbes)) << Code_LastLoadError();
        Run_Start();
        // Visiting room 1 and going back leaves it in its slot because it is persistent. Every
        // test therefore starts with two live rooms, the current one and a kept one, and the
        // assertions below make sure of it.
        SwitchRoom(1);
        SwitchRoom(0);
        ASSERT_EQ(CurrentRoomIndex, 0);
        ASSERT_NE(RunningRooms.items[1], nullptr);
        Play();
    }
    void TearDown() override {
        // Save() frees its buffer only when it returns normally. When the save throws, as in the
        // physics test, the buffer stays behind until this call.
        Buffer_FreeAll();
        roomtest::RoomFixture::TearDown();
    }
    // Changes of the kind a game makes while it plays.
    static void Play() {
        CInstance* a = Instance_Find(100001);
        ASSERT_NE(a, nullptr);
        // The fractions used here (123.5, 0.5, -2.5, 75.5) have exact binary forms, so later
        // comparisons can ask for equality without a tolerance.
        a->x = 123.5f;
        a->SetAlarm(3, 17);
        a->imageAngle = 33;
        RValue hp = MakeRealValue(99);
        *a->GetMemberByKnownName("hp") = hp;
        RValue text = {};
        text.kind = KIND_UNDEFINED;
        RValue_SetString(&text, "sword");
        // No event creates "item", so the member has to be made here, while "hp" exists since the
        // create event. The local string is freed right after the copy, so the member must keep
        // the text alive by itself.
        RValue_Copy(a->FindOrAllocMember(Variable_GetOrAddID("item")), &text);
        RValue_Free(&text);
        CPathAndTimeline* path = PathRecord_Get(a);
        path->pathIndex = 2;
        path->position = 0.5f;
        path->pathSpeed = 4;
        path->endAction = 1;
        CInstance* b = Instance_Find(100003);
        b->SetAlarm(0, 5);
        b->vspeed = -2.5f;
        g_Score = 250;
        g_Lives = 2;
        g_Health = 75.5;
        CurrentRoom->speed = 45;
        // The fraction is there on purpose: the round-trip test expects exactly 100 after the
        // load.
        CurrentRoom->views[0]->xview = 100.75f;
        // The instance reaches the deactivated list through ApplyActivation(). The list of pending
        // changes is then emptied, so that the change is not left waiting for a later pass.
        Instance_Find(100002)->Deactivate();
        CurrentRoom->ApplyActivation();
        InstanceArray_Clear(&g_InstanceActivationChanged);
    }
    static RValue MakeRealValue(double d) {
        RValue v = {};
        v.kind = KIND_REAL;
        v.val = d;
        return v;
    }
    // The save as bytes, through game_save_buffer.
    std::vector<uint8_t> Save() {
        // The buffer can grow, so 1024 is only a starting size and the save may be longer.
        const int32_t index = Buffer_Create(1024, buffer_grow, 1);
        EXPECT_TRUE(Game_SaveToBuffer(index));
        IBuffer* b = Buffer_Get(index);
        // Only the bytes up to the write position belong to the save. What lies after it is spare
        // room in the buffer and would change the lengths that the cut tests work from.
        std::vector<uint8_t> bytes(b->m_data, b->m_data + b->m_position);
        Buffer_Free(index);
        return bytes;
    }
    // Queues the bytes as game_load_buffer does and runs the frame start's load.
    bool LoadBytes(const std::vector<uint8_t>& bytes) {
        // Queuing only accepts the buffer, and the content is judged when Game_LoadQueued() runs.
        // The buffer must therefore live until that call has returned, and it is freed here
        // because the caller keeps ownership of a buffer it queued.
        const int32_t index = Buffer_Create(int32_t(bytes.size()), buffer_grow, 1);
        Buffer_WriteBytes(index, bytes.data(), int32_t(bytes.size()));
        Console().clear();
        const bool queued = Game_QueueLoadBuffer(index);
        Game_LoadQueued();
        Buffer_Free(index);
        // Game_LoadQueued() gives no result that is used here, so a refusal is recognised by its
        // console text. Any warning counts as a failure, even if the state was loaded.
        return queued && Console().find("WARNING") == std::string::npos;
    }
};

TEST_F(GameSaveTest, SavedMidPlayAndLoadedRestoresEveryRecordField) {
    const std::string saved = Dump();
    const std::vector<uint8_t> bytes = Save();
    ASSERT_GE(bytes.size(), 4u);
    // The low byte comes first: 0x54 + 0x03 * 256 = 84 + 768 = 852.
    EXPECT_EQ(bytes[0], 0x54);  // the int32 852
    EXPECT_EQ(bytes[1], 0x03);

    // The game goes on: instances change and die, a new one is made, the room changes.
    Instance_Find(100001)->x = -1;
    *Instance_Find(100001)->GetMemberByKnownName("hp") = MakeRealValue(1);
    // Object 1 has a create event, so this call raises s_Events. That is why the counter is set to
    // zero only after these changes.
    CurrentRoom->CreateInstance(1, 0, 0);
    g_Score = 0;
    CurrentRoom->speed = 10;
    // The room owns its caption, so the old text is freed before an allocated copy takes its
    // place. A string literal here would later be freed as if it had been allocated.
    MM_Free(RunningRooms.items[1]->caption);
    RunningRooms.items[1]->caption = String_Duplicate("Changed");
    // Without a visible difference at this point, the equality after the load would prove nothing.
    ASSERT_NE(Dump(), saved);

    s_Events = 0;
    ASSERT_TRUE(LoadBytes(bytes)) << Console();
    EXPECT_EQ(Dump(), saved);
    EXPECT_EQ(s_Events, 0) << "no create events run after a load";
    // The current room's instances are found by id again; the persistent room's are not.
    ASSERT_NE(Instance_Find(100001), nullptr);
    // The instance is looked up again after each load. A pointer taken before a load that
    // succeeded must not be used, since the load may have replaced the instance.
    EXPECT_EQ(Instance_Find(100001)->x, 123.5f);
    EXPECT_STREQ(RValue_GetText(Instance_Find(100001)->GetMemberByKnownName("item")), "sword");
    EXPECT_EQ(Instance_Find(100004), nullptr);
    // Instance 100004 is thus present in its room's own list, although the lookup by id above does
    // not return it.
    EXPECT_EQ(RunningRooms.items[1]->active.count, 1);
    EXPECT_EQ(CurrentRoom, RunningRooms.items[0]);
    EXPECT_EQ(CurrentRoom->views[0]->xview, 100.0f);  // saved truncated
    EXPECT_EQ(CurrentRoom->tiles, nullptr);           // no tiles: no tile array
    // The deactivated instance is back in its list, found by id, and not in its object's list.
    ASSERT_EQ(CurrentRoom->deactivated.count, 1);
    EXPECT_EQ(CurrentRoom->deactivated.first, Instance_Find(100002));
    EXPECT_TRUE(Instance_Find(100002)->instFlags & INSTFLAG_IN_DEACTIVATED_LIST);
    // Object 0 has the instances 100001 and 100002. Only the first is active, so its list holds
    // one.
    EXPECT_EQ(Object_Get(0)->m_Instances.count, 1);
}

TEST_F(GameSaveTest, CorruptSavesAreRefusedAndTheGameStaysAsItWas) {
    const std::vector<uint8_t> good = Save();
    // Saves that lie, made by saving while a field holds an impossible value.
    auto lying = [&](auto&& spoil, auto&& restore) {
        // The field is put back before the bytes are returned, so each row starts from a sound
        // game and carries exactly one lie.
        spoil();
        std::vector<uint8_t> bytes = Save();
        restore();
        return bytes;
    };
    // This pointer is used only while the rows are built, before the first load.
    CInstance* a = Instance_Find(100001);
    struct Row {
        std::string what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Row> rows;
    rows.push_back({"current room outside the slots", lying([] { CurrentRoomIndex = 7; }, [] { CurrentRoomIndex = 0; })});
    // The package has only rooms 0 and 1, so 55 names none. The value put back, -1, stands for no
    // pending room.
    rows.push_back({"pending room that does not exist", lying([] { g_PendingRoom = 55; }, [] { g_PendingRoom = -1; })});
    rows.push_back({"instance of an unknown object", lying([a] { a->objectIndex = 4242; }, [a] { a->objectIndex = 0; })});
    // After Play() the active list holds two instances, so this save announces 1002.
    rows.push_back({"instance count beyond the data",
                    lying([] { CurrentRoom->active.count += 1000; }, [] { CurrentRoom->active.count -= 1000; })});
    const int32_t deactivated = CurrentRoom->deactivated.count;
    rows.push_back({"negative instance count", lying([] { CurrentRoom->deactivated.count = -3; },
                                                     [=] { CurrentRoom->deactivated.count = deactivated; })});
    // Only the kind is changed and the number stays in place, so setting the kind back is enough
    // to bring back the value 99.
    rows.push_back({"member of an unknown kind", lying([a] { a->GetMemberByKnownName("hp")->kind = 77; },
                                                       [a] { a->GetMemberByKnownName("hp")->kind = KIND_REAL; })});
    std::vector<uint8_t> mark = good;
    mark[0] = 0x55;
    rows.push_back({"wrong format mark", mark});
    rows.push_back({"empty", {}});
    // Every cut of the room part and a spread of cuts before it.
    const size_t tail = std::min<size_t>(good.size(), 900);
    for (size_t cut = good.size() - tail; cut < good.size(); cut += 3)
        rows.push_back({"cut at " + std::to_string(cut), std::vector<uint8_t>(good.begin(), good.begin() + long(cut))});
    // The step keeps this to about 40 cuts at most, and the + 1 keeps it above zero for short
    // saves. A save of 4000 bytes gives a step of 101 and cuts at 1, 102, 203 and so on, below
    // 3100.
    for (size_t cut = 1; cut < good.size() - tail; cut += good.size() / 40 + 1)
        rows.push_back({"cut at " + std::to_string(cut), std::vector<uint8_t>(good.begin(), good.begin() + long(cut))});

    const std::string before = Dump();
    for (const Row& r : rows) {
        EXPECT_FALSE(LoadBytes(r.bytes)) << r.what;
        EXPECT_NE(Console().find("WARNING: Game load failed"), std::string::npos) << r.what;
        // A load that replaced part of the game before it found the damage would be caught here.
        // The checks have to be finished before the first change to the game.
        EXPECT_EQ(Dump(), before) << r.what;
    }
    // The good save still loads afterwards.
    EXPECT_TRUE(LoadBytes(good)) << Console();
    // The good save was made before any field was spoiled, so this equality also shows that the
    // restore steps put back the fields that Dump() prints.
    EXPECT_EQ(Dump(), before);
}

// Global variables live in the global object's member map under their variable ids (from 100000):
// a save keeps them and a load puts them back, and a global never set stays unset.
TEST_F(GameSaveTest, GlobalVariablesRoundTripUnderTheirIds) {
    // The object in place before the test is kept so that it can be installed again at the end.
    CScriptObject* previous = GC_GetGlobalObject();
    CScriptObject* globals = CScriptObject::NewPooled(2, KIND_UNSET, OBJECT_KIND_STRUCT, true);
    GC_SetGlobalObject(globals);
    ASSERT_EQ(Variable_GlobalCount(), 2);
    const int32_t gold = Variable_GetID("g_gold"), name = Variable_GetID("g_name");
    ASSERT_GE(gold, 100000);
    ASSERT_GE(name, 100000);
    RValue v = MakeRealValue(250);
    Variable_GlobalWrite(gold, int32_t(0x80000000), &v);
    const std::vector<uint8_t> bytes = Save();

    // The value is changed after saving, so the 250 found below can only come from the save.
    v = MakeRealValue(1);
    Variable_GlobalWrite(gold, int32_t(0x80000000), &v);
    ASSERT_TRUE(LoadBytes(bytes)) << Console();
    // The lookup goes through the object installed above, so a load has to fill the existing
    // global object and not put another in its place.
    RValue* cell = globals->FindMember(gold);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->Kind(), KIND_REAL);
    EXPECT_EQ(cell->val, 250);
    EXPECT_EQ(globals->FindMember(name), nullptr);  // never set, so no member is made
    GC_SetGlobalObject(previous);
}

// Ids in a save are checked before it is used: each instance's id is an instance id (100000 and up)
// and unique, and the saved counter lies at or above every saved id, so a later instance never
// repeats one. A pointer kind in a member never becomes an address.
TEST_F(GameSaveTest, InstanceIdsAndPointersFromASaveAreChecked) {
    // Both pointers stay usable through all the cases, because a refused load leaves the instances
    // where they are.
    CInstance* a = Instance_Find(100001);
    CInstance* b = Instance_Find(100003);
    // The lambdas capture nothing, so that they convert to plain function pointers, and they
    // receive the instances as arguments. In the counter case the ids reach 100004: with the
    // counter at 100002 the next instance would get 100003, which is taken.
    const struct {
        const char* what;
        void (*spoil)(CInstance* a, CInstance* b);
        void (*restore)(CInstance* a, CInstance* b);
    } cases[] = {
        {"an id below 100000", [](CInstance* a, CInstance*) { a->id = 99999; }, [](CInstance* a, CInstance*) { a->id = 100001; }},
        {"a negative id", [](CInstance* a, CInstance*) { a->id = -5; }, [](CInstance* a, CInstance*) { a->id = 100001; }},
        {"two instances with one id", [](CInstance* a, CInstance* b) { b->id = a->id; },
         [](CInstance*, CInstance* b) { b->id = 100003; }},
        {"the counter below a saved id", [](CInstance*, CInstance*) { g_RoomLastInstanceId = 100002; },
         [](CInstance*, CInstance*) { g_RoomLastInstanceId = 100004; }},
    };
    const std::string before = Dump();
    for (const auto& c : cases) {
        c.spoil(a, b);
        const std::vector<uint8_t> bytes = Save();
        c.restore(a, b);
        EXPECT_FALSE(LoadBytes(bytes)) << c.what;
        EXPECT_NE(Console().find("WARNING: Game load failed"), std::string::npos) << c.what;
        EXPECT_EQ(Dump(), before) << c.what;
    }

    RValue* hp = a->GetMemberByKnownName("hp");
    // Unlike the unknown kind 77, which makes the whole save fail, a pointer kind is accepted and
    // the member comes back as undefined.
    hp->kind = KIND_PTR;
    hp->v64 = 0x414141414140;
    const std::vector<uint8_t> bytes = Save();
    *hp = MakeRealValue(99);
    ASSERT_TRUE(LoadBytes(bytes)) << Console();
    EXPECT_EQ(Instance_Find(100001)->GetMemberByKnownName("hp")->Kind(), KIND_UNDEFINED);
}

TEST_F(GameSaveTest, PhysicsRoomsCannotBeSaved) {
    CurrentRoom->physicsWorld = true;
    std::string error;
    try {
        Save();
    } catch (const PZVSLException& e) {
        error = "raised";
    }
    // This runs whether or not the save threw, so teardown does not meet a room that claims to
    // have a physics world. If nothing was thrown, the text stays empty and the comparison fails.
    CurrentRoom->physicsWorld = false;
    EXPECT_EQ(error, "raised");
}

TEST_F(GameSaveTest, FileRoundTripThroughTheBuiltIns) {
    // mkdtemp writes the name it chose over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/vantle_save_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Platform_SetSavePath(pattern);
    const std::string saved = Dump();
    RValue name = {};
    name.kind = KIND_UNDEFINED;
    RValue_SetString(&name, "slot1.sav");
    RValue result = {};
    result.kind = KIND_UNDEFINED;
    F_GameSave(&result, nullptr, nullptr, 1, &name);
    EXPECT_EQ(result.Kind(), uint32_t(KIND_UNDEFINED));
    std::ifstream in(std::string(pattern) + "/slot1.sav", std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    // The length is given because the expected bytes include zeros. Without it the string would
    // end after two bytes.
    EXPECT_EQ(std::string(head, 4), std::string("\x54\x03\x00\x00", 4));

    // The change makes the two stages visible: x is still 0 after F_GameLoad, which only queues,
    // and the saved state returns with Game_LoadQueued().
    Instance_Find(100001)->x = 0;
    F_GameLoad(&result, nullptr, nullptr, 1, &name);
    EXPECT_EQ(Instance_Find(100001)->x, 0.0f);  // nothing changes before the next frame
    Game_LoadQueued();
    EXPECT_EQ(Dump(), saved);
    RValue_Free(&name);
    // The save path is reset before its directory is deleted, so nothing is left pointing at a
    // removed place. The error_code form keeps a failed removal from throwing.
    Platform_SetSavePath(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
}

// The queue warnings need files but no running game, so this suite builds on FileRoots and not on
// GameSaveTest.
class GameSaveFiles : public FileRoots {};

TEST_F(GameSaveFiles, QueueWarnings) {
    Console().clear();
    OutputChannel_SetCaptureSink(KeepConsole);
    Game_LoadFile(nullptr);
    EXPECT_NE(Console().find("WARNING: Game load failed, null filename passed\n"), std::string::npos);
    Console().clear();
    Game_LoadFile("missing.sav");
    EXPECT_NE(Console().find("WARNING: Game load failed,  not found\n"), std::string::npos);
    Console().clear();
    EXPECT_FALSE(Game_QueueLoadBuffer(12345));
    EXPECT_NE(Console().find("WARNING: No buffer available for 12345\n"), std::string::npos);
    // Two file loads in one step: the second is refused and its buffer freed.
    Put(save + "one.sav", "x");
    Put(save + "two.sav", "y");
    // The number of buffers in use shows who owns what: one more after the first file is queued,
    // no change when the second is refused, and back to this value once the queued load has run.
    int32_t used = Buffer_GetUsage(nullptr, nullptr);
    Game_LoadFile("one.sav");
    EXPECT_EQ(Buffer_GetUsage(nullptr, nullptr), used + 1);
    Console().clear();
    Game_LoadFile("two.sav");
    EXPECT_NE(Console().find("WARNING: Load game being ignored due to load game already queued\n"), std::string::npos);
    EXPECT_EQ(Buffer_GetUsage(nullptr, nullptr), used + 1);
    Game_LoadQueued();  // "x" is no saved game: refused, and the file's buffer is freed
    EXPECT_EQ(Buffer_GetUsage(nullptr, nullptr), used);
    OutputChannel_SetCaptureSink(nullptr);
}

}  // namespace

}  // namespace Run_GameSave_test
