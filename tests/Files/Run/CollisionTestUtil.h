// Fixture of the collision pass and query tests: a loaded kit game with a running room whose
// instances are placed as a room places them, and everything freed afterwards in the room's order.
#pragma once
#include <gtest/gtest.h>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/RunnerTestUtil.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Run/Run_CollisionTree.h"
#include "Platform/GC.h"
#include "Platform/Instance_Collision.h"
#include "Files/Sprite/SpriteFixture.h"

namespace runtest {

class RoomInstancesFixture : public RunnerFixture {
protected:
    static constexpr int32_t kMaxInstances = 400;
    CScriptObject* roots[kMaxInstances] = {};
    CInstance* made[kMaxInstances] = {};
    int32_t count = 0;
    CRoom room;  // the running room whose active list holds the instances

    void TearDown() override {
        // Instances go before their object types, as a room's teardown does.
        while (CInstance* i = room.active.first) room.UnlinkFromList(i);
        CurrentRoom = nullptr;
        for (int32_t k = 0; k < count; ++k) {
            GC_RemoveEngineRoot(&roots[k]);
            made[k]->Detach();
            delete made[k];
        }
        count = 0;
        Collision_Free();
        g_CollisionHoldsEveryInstance = false;
        g_Options.integerCollisions = false;
        spritefix::FreeAll();
        RunnerFixture::TearDown();
    }

    // Loads the game and builds the event lists and collision marks, as the first room does.
    void Start(kit::Package& p, void (*beforeChunks)() = nullptr) {
        ASSERT_TRUE(Load(p, beforeChunks)) << Code_LastLoadError();
        CurrentRoom = &room;
        ObjectLists_Rebuild();
        Collision_ResetTree();
    }

    // Places an instance as a room does: bound to its object type, in the active list and the tree.
    CInstance* Make(int32_t object, float x, float y, int32_t sprite = -1) {
        auto* i = new CInstance(100001 + count, object, true, x, y);
        roots[count] = i;
        made[count++] = i;
        GC_AddEngineRoot(&roots[count - 1]);
        Instance_Register(i);
        room.InsertActiveByDepth(i);
        if (sprite >= 0) i->SetSprite(sprite);
        Collision_RefreshInstance(i);
        return i;
    }
};

}  // namespace runtest
