// One game step: bookkeeping and image animation, layer animation, begin step, network, time
// lines and sources, alarms, input, normal step, movement, other events, asynchronous results,
// collisions and end step, each followed by the pending instance changes and a stop when a room
// change is pending; then the draw pass.
#include "Files/Run/Run_Step.h"

#include "Files/Code/Code_Debug.h"
#include "Files/Motion/Motion_Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Visit.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Animation.h"
#include "Files/Run/Run_AsyncEvents.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/IO/IO_Main.h"
#include "Files/Networking/Sockets/pzSocketM.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Room/Room_Effects.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Files/TimeLine/TimeSource_Main.h"
#include "Files/TimeLine/Sequence_Events.h"

// Each pass keeps the value from before the increment as its stamp. If a pass takes stamp 7, the
// counter already stands at 8, so an instance made while it runs records 8 and is skipped, because
// 8 > 7.
int64_t g_PassCounter = 0;
int32_t g_DrawCounter = 0;

namespace {

// Emptying it only sets count to 0. The block and capacity stay, so later passes can queue again
// without allocating.
struct IndexArray {
    int32_t* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
IndexArray s_ParticleRelayer;

constexpr uint32_t INSTFLAG_TIMELINE_RUNNING = 0x800, INSTFLAG_TIMELINE_LOOPS = 0x1000;

bool Pending() { return g_PendingRoom != ROOM_PENDING_NONE; }

// UpdateActiveLists, then whether the step must stop.
bool Check() {
    // The changes are applied before the test, so a step that is about to stop for a room change
    // still leaves no queued change behind.
    UpdateActiveLists();
    return Pending();
}

// An instance can own a record for its time line alone, so a record with a negative pathIndex does
// not count as following a path.
bool FollowsPath(const CInstance* instance) { return instance->pathRecord && instance->pathRecord->pathIndex >= 0; }

int32_t FrameRateForPhysics() {
    if (g_GameHeader.newFormat) return g_GameTimer.GetWholeFPS();
    CRoom* room = Room_GetCurrent();
    return room ? Room_GetSpeed(room) : 60;
}

}  // namespace

void Run_QueueParticleRelayer(int32_t particleSystem) {
    IndexArray& a = s_ParticleRelayer;
    // A system moved twice in one pass is placed once, at its last depth.
    for (int32_t i = 0; i < a.count; ++i)
        if (a.items[i] == particleSystem) return;
    if (a.count == a.capacity) {
        // Capacity goes 32, 64, 128 and so on.
        const int32_t capacity = a.capacity ? a.capacity * 2 : 32;
        auto* grown = static_cast<int32_t*>(MM_ReAlloc(a.items, sizeof(int32_t) * size_t(capacity)));
        if (!grown) return;  // memory ran out: the system keeps the place it has
        a.items = grown;
        a.capacity = capacity;
    }
    a.items[a.count++] = particleSystem;
}

void Run_ForgetParticleSystem(int32_t particleSystem) {
    IndexArray& a = s_ParticleRelayer;
    // Compacts in place and keeps the order. kept never runs ahead of i, so no entry is
    // overwritten before it has been read.
    int32_t kept = 0;
    for (int32_t i = 0; i < a.count; ++i)
        if (a.items[i] != particleSystem) a.items[kept++] = a.items[i];
    a.count = kept;
}

void Run_EventPass(int32_t type, int32_t subtype, void (*visit)(CInstance*, void*), void* user) {
    // The counter advances even when the range check below refuses the event.
    const int64_t stamp = g_PassCounter++;
    if (type < 0 || type >= EVENT_LIST_TYPES || subtype < 0 || subtype >= EVENT_LIST_SUBTYPES) return;
    Object_VisitListed(type, subtype, stamp, [visit, user](CInstance* instance) { visit(instance, user); });
}

void HandleStep(int32_t kind) {
    // kind travels by address through user and is read again for each instance, so it has to live
    // until the pass is over. As a parameter of this function it does.
    Run_EventPass(EVENT_STEP, kind, [](CInstance* instance, void* user) {
        PerformEvent_Instance(instance, instance, EVENT_STEP, *static_cast<int32_t*>(user));
    }, &kind);
}

void HandleAlarm() {
    // One pass for all twelve alarms: the counter advances once.
    const int64_t stamp = g_PassCounter++;
    for (int32_t alarm = 0; alarm < INSTANCE_ALARM_COUNT; ++alarm)
        Object_VisitListed(EVENT_ALARM, alarm, stamp, [alarm](CInstance* instance) {
            // An alarm at 1 drops to 0 and fires. On the next pass 0 drops to -1, where it rests
            // without firing again, so an alarm set to 3 fires on the third pass. Alarms run in
            // ascending order: if the event of alarm 2 sets alarm 5 to 1, alarm 5 still fires in
            // this same pass.
            if (instance->alarm[alarm] >= 0) --instance->alarm[alarm];
            if (instance->alarm[alarm] == 0) PerformEvent_Instance(instance, instance, EVENT_ALARM, alarm);
        });
}

bool HandleInstanceMovement(bool anyPath) {
    CRoom* room = Room_GetCurrent();
    // A physics world replaces the per-instance motion completely, and this branch does not
    // advance the pass counter. The result tells Run_Step to leave out HandleCollision.
    if (PhysicsWorld* world = room ? Room_GetPhysicsWorld(room) : nullptr) {
        PhysicsWorldUpdate(world, FrameRateForPhysics(), anyPath);
        return true;
    }
    const int64_t stamp = g_PassCounter++;
    for (CInstance *instance = room ? Room_FirstActive(room) : nullptr, *next; instance; instance = next) {
        // The link is read before the instance moves, so the walk does not depend on it
        // afterwards.
        next = instance->nextInRoom;
        Motion_StepInstance(instance, stamp);
    }
    return false;
}

void Run_Timelines() {
    CRoom* room = Room_GetCurrent();
    const int64_t stamp = g_PassCounter++;
    for (CInstance *instance = room ? Room_FirstActive(room) : nullptr, *next; instance; instance = next) {
        next = instance->nextInRoom;
        // A stamp above this pass's own marks an instance made by a moment that ran earlier in the
        // pass. Its time line waits for the next step.
        if (instance->Skipped() || instance->passStamp > stamp || !(instance->instFlags & INSTFLAG_TIMELINE_RUNNING))
            continue;
        const CPathAndTimeline* record = instance->pathRecord;
        if (!record || record->timelineIndex < 0) continue;
        const int32_t timeline = record->timelineIndex;
        const int32_t moments = TimeLine_MomentCount(timeline);
        if (moments <= 0) continue;
        // Position, previous position and speed are copied once, so all moments of this pass are
        // tested against the same window even if one of them changes the record.
        const float position = record->timelinePosition;
        const float previous = record->timelinePositionPrevious;
        const float speed = record->timelineSpeed;
        float next_position = position;
        // Each moment runs through the event dispatcher, which may change or free the record.
        if (speed == 0.0f) {
            // A standing time line runs only what a jump passed over. With previous 2 and position
            // 5, the moments at 2, 3 and 4 run. Previous then becomes 5, so the window is empty on
            // the next pass.
            for (int32_t m = 0; m < moments; ++m) {
                const float time = float(TimeLine_MomentTime(timeline, m));
                if (previous <= time && time < position) PerformEvent_Timeline(instance, timeline, m);
            }
        } else if (speed > 0.0f) {
            // The window includes its start and excludes its end, so no moment runs twice across
            // two passes. From position 4 at speed 2 the moments at 4 and 5 run, and 6 is left to
            // the next pass.
            for (int32_t m = 0; m < moments; ++m) {
                const float time = float(TimeLine_MomentTime(timeline, m));
                if (position <= time && time < position + speed) PerformEvent_Timeline(instance, timeline, m);
            }
            next_position = position + speed;
        } else {
            // Backwards, the window is mirrored and the moments run from the highest index down.
            // From position 4 at speed -2 the moments at 4 and 3 run, and 2 is left to the next
            // pass.
            for (int32_t m = moments - 1; m >= 0; --m) {
                const float time = float(TimeLine_MomentTime(timeline, m));
                if (position + speed < time && time <= position) PerformEvent_Timeline(instance, timeline, m);
            }
            next_position = position + speed;
        }
        // The record is fetched again because the pointer taken before the moments ran may no
        // longer be valid.
        CPathAndTimeline* now = PathRecord_Get(instance);
        if (!now) continue;
        now->timelinePositionPrevious = position;
        if (now->timelinePosition != position) continue;  // a moment moved it: keep the script's value
        if (instance->instFlags & INSTFLAG_TIMELINE_LOOPS) {
            // Wrapping needs a position beyond the last moment, not on it. With the last moment at
            // 10 and speed 1, position 10 is kept so that moment can run on the next pass, and 11
            // then becomes 0. The overshoot is dropped: 9 at speed 3 gives 12 and restarts at 0,
            // not 2. Without the loop flag the position simply runs on past either end.
            const float last = float(TimeLine_MomentTime(timeline, moments - 1));
            if (speed >= 0.0f && next_position > last) next_position = 0.0f;
            else if (speed < 0.0f && next_position < 0.0f) next_position = last;
        }
        now->timelinePosition = next_position;
    }
}

void Run_TimeSources() {
    // The time is added first, so this frame's share counts towards what expires in the dispatch
    // that follows.
    TimeSource_AddGameTime(g_DeltaTime);
    TimeSource_DispatchExpired();
}

void Run_Joystick() {}

// Applies the changes that events queued, between passes, so that the active list is not reordered
// while a pass walks it. The order is activation, object changes, depth changes, then particle
// systems. Without a room the queues are still emptied, but nothing is relinked.
void UpdateActiveLists() {
    CRoom* room = Room_GetCurrent();
    if (g_InstanceActivationChanged.count > 0) {
        if (room) Room_ApplyActivation(room);
        InstanceArray_Clear(&g_InstanceActivationChanged);
    }
    // Count and items are read again on each turn, so an entry appended while a change is being
    // applied is handled as well.
    for (int32_t i = 0; i < g_InstanceObjectChanged.count; ++i) {
        CInstance* instance = g_InstanceObjectChanged.items[i];
        instance->ApplyObjectChange();
        if (room && !(instance->instFlags & INSTFLAG_DEACTIVATED)) {
            // Taking the instance out and inserting it again gives it the place that fits its
            // depth after the change. Deactivated instances are left out of the active list.
            Room_UnlinkActive(room, instance);
            Room_InsertActiveByDepth(room, instance);
        }
        instance->instFlags &= ~INSTFLAG_OBJECT_CHANGE;
    }
    InstanceArray_Clear(&g_InstanceObjectChanged);
    if (g_InstanceDepthChanged.count > 0) {
        const int32_t n = g_InstanceDepthChanged.count;
        CInstance** items = g_InstanceDepthChanged.items;
        if (room && g_GameHeader.newFormat) {
            for (int32_t i = 0; i < n; ++i) Layer_InstanceDepthChanged(room, items[i]);
        } else if (room) {
            // All changed instances are unlinked before the first is inserted. Inserting them one
            // by one would compare depths with neighbours that still stand where their old depth
            // put them.
            for (int32_t i = 0; i < n; ++i)
                if (!(items[i]->instFlags & INSTFLAG_DEACTIVATED)) Room_UnlinkActive(room, items[i]);
            for (int32_t i = 0; i < n; ++i)
                if (!(items[i]->instFlags & INSTFLAG_DEACTIVATED)) Room_InsertActiveByDepth(room, items[i]);
        }
        InstanceArray_Clear(&g_InstanceDepthChanged);
    }
    for (int32_t i = 0; i < s_ParticleRelayer.count; ++i) ParticleSystem_ApplyDepth(s_ParticleRelayer.items[i]);
    s_ParticleRelayer.count = 0;
    Audio_PollStreams();
}

void Run_Step() {
    CRoom* room = Room_GetCurrent();
    if (!room) return;

    // Both flags are gathered before any event runs. If no time line was running at this point,
    // one started in the begin step first advances in the next step.
    bool anyPath = false, anyTimeline = false;
    for (CInstance *instance = Room_FirstActive(room), *next; instance; instance = next) {
        next = instance->nextInRoom;
        // The previous position is saved before anything in this step can move the instance, so it
        // holds the place from the start of the step.
        instance->xprevious = instance->x;
        instance->yprevious = instance->y;
        if (instance->pathRecord) instance->pathRecord->positionPrevious = instance->pathRecord->position;
        anyPath = anyPath || FollowsPath(instance);
        anyTimeline = anyTimeline || (instance->instFlags & INSTFLAG_TIMELINE_RUNNING);
        Run_AdvanceAnimation(instance);
    }
    Room_AnimateLayers(room);

    SequenceManager_PerformEvent(EVENT_STEP, STEP_BEGIN);
    HandleStep(STEP_BEGIN);
    if (Check()) return;
    Network_Process();
    if (Check()) return;
    if (anyTimeline) Run_Timelines();
    if (Check()) return;
    Run_TimeSources();
    if (Check()) return;
    HandleAlarm();
    if (Check()) return;
    Run_Keyboard();
    if (Check()) return;
    Run_Joystick();
    if (Check()) return;
    HandleMouse();
    if (Check()) return;
    EffectsManager_Step(room);
    SequenceManager_StepRoom(Room_GetCurrent());
    // The sequences' broadcasts and moments run scripts: one that changed the room ends the step
    // here, before the sequences and instances get their step. An ended game runs the rest of its
    // frame, as it does when any other event ends it.
    if (Check()) return;
    SequenceManager_PerformEvent(EVENT_STEP, STEP_NORMAL);
    HandleStep(STEP_NORMAL);
    if (Check()) return;
    // No check follows the broadcasts directly. Changes their scripts queue are applied only after
    // the movement pass, and a room change they ask for also stops the step there.
    Sequence_DispatchBroadcasts();
    const bool physics = HandleInstanceMovement(anyPath);
    if (Check()) return;
    HandleOther();
    if (Check()) return;
    Run_AsyncHTTP();
    if (Check()) return;
    if (!physics) {
        HandleCollision();
        if (Check()) return;
    }
    SequenceManager_PerformEvent(EVENT_STEP, STEP_END);
    HandleStep(STEP_END);
    if (Check()) return;
    // Reached only when no check stopped the step, so particles do not advance in a step cut short
    // by a room change.
    ParticleSystem_UpdateAll();
}

void Run_Draw() {
    // With a room change pending nothing is drawn, and the backgrounds and the draw counter stay
    // as they are.
    if (Pending()) return;
    CRoom* room = Room_GetCurrent();
    g_TextureLoadManager.Tick();
    if (room) Room_ProcessPendingDestroys(room, false);
    if (g_DrawEventsEnabled) {
        DrawRoom();
        UpdateActiveLists();
    }
    // Scrolling comes after drawing, so the new offsets show in the next frame. It also happens
    // while draw events are switched off.
    if (room) Room_ScrollBackgrounds(room);
    UpdateActiveLists();
    ++g_DrawCounter;
}

// Must run before the instance's memory goes: UpdateActiveLists follows the pointers in these
// queues, and one left behind would lead to a freed instance.
void Run_ForgetInstance(CInstance* instance) {
    if (g_InstanceActivationChanged.count > 0) {
        InstanceArray_Remove(&g_InstanceActivationChanged, instance);
        if (CRoom* room = Room_GetCurrent()) Room_UnlinkInstance(room, instance);
    }
    InstanceArray_Remove(&g_InstanceDepthChanged, instance);
    InstanceArray_Remove(&g_InstanceObjectChanged, instance);
}

// What the debugger shows of an instance's time line: the two flags the time-line pass reads.
void TimeLine_GetInstanceFlags(CInstance* instance, bool* running, bool* loop) {
    *running = (instance->instFlags & INSTFLAG_TIMELINE_RUNNING) != 0;
    *loop = (instance->instFlags & INSTFLAG_TIMELINE_LOOPS) != 0;
}
