// The fixture the physics tests share: a kit-built game with a physics world (the current room's
// when entered), freed after each case with the bodies and fixtures bound to it; and the helpers
// that call a built-in and read a raised error.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "../Code/VM_TestSupport.h"
#include "../Motion/InstanceGameUtil.h"
#include "Files/Code/Code_Function.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Room/Room_Class.h"
#include "Platform/Instance.h"

namespace physicstest {

class WorldGame : public instgame::InstanceGame {
protected:
    void TearDown() override {
        for (CInstance* i : bodies_) Instance_DeletePhysicsBody(i);
        bodies_.clear();
        DropWorld();
        PhysicsFixture::DeleteAll();
        instgame::InstanceGame::TearDown();
    }

    // Makes the world the current room's, for the built-ins.
    void EnterRoom() {
        room_ = new CRoom();
        room_->physics = world;
        CurrentRoom = room_;
    }
    // Deletes the world and the room holding it (a case may then make another).
    void DropWorld() {
        if (room_) {
            room_->physics = nullptr;
            CurrentRoom = nullptr;
            delete room_;
            room_ = nullptr;
        }
        Guard_Destroy(world);
        world = nullptr;
    }

    static std::string Raised(const std::function<void()>& body) {
        try {
            body();
        } catch (const PZVSLException& e) {
            return vmtest::MessageOf(e);
        }
        return "";
    }

    // Calls a registered built-in with the instance as self and other; NaN when it gives no real.
    static double Builtin(const char* name, CInstance* self, std::initializer_list<double> args) {
        const int32_t index = Function_Find(name);
        BuiltinFunction* entry = nullptr;
        BuiltinRoutine routine = nullptr;
        EXPECT_TRUE(index >= 0 && Function_GetInfo(index, &entry, &routine, nullptr)) << name;
        if (!routine) return NAN;
        std::vector<RValue> slots;
        for (double a : args) {
            RValue v;
            v.kind = KIND_UNDEFINED;  // setting a value frees the old one: never stack garbage
            RValue_SetReal(&v, a);
            slots.push_back(v);
        }
        RValue result;
        result.kind = KIND_UNDEFINED;
        RValue_SetReal(&result, NAN);
        routine(&result, self, self, int32_t(slots.size()), slots.data());
        return result.kind == KIND_REAL ? result.val : NAN;
    }

    PhysicsWorld* world = nullptr;
    std::vector<CInstance*> bodies_;
    CRoom* room_ = nullptr;
};

}  // namespace physicstest
