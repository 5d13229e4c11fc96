// Assembly for the physics games: fixtures bound in create events, a driver counting its steps in
// global.f, rows of instances made in a loop, collision events folded into one hash, and the room.
#pragma once
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "kit/PackageWriter.h"

namespace games::physics {

constexpr int32_t kCreate = 0, kStep = 3, kCollision = 4;

// A built-in called for its effect.
inline std::string Do(const std::string& name, std::initializer_list<std::string> args) {
    return Drop(Invoke(name, args));
}
// show_debug_message(prefix + string(value)).
inline std::string Text(const std::string& prefix, const std::string& value) {
    return Show(Str(prefix) + Invoke("string", {value}) + "add.v.v\n");
}

// A fixture shaped by `shape` (on self.fx), of `density`, bound to the calling instance and deleted.
inline std::string Bind(const std::string& shape, double density) {
    return SetSelf("fx", Invoke("physics_fixture_create")) + shape +
           Do("physics_fixture_set_density", {Self("fx"), Num(density)}) +
           Do("physics_fixture_bind", {Self("fx"), Num(-1)}) + Do("physics_fixture_delete", {Self("fx")});
}
inline std::string BoxShape(double hw, double hh) {
    return Do("physics_fixture_set_box_shape", {Self("fx"), Num(hw), Num(hh)});
}
inline std::string CircleShape(double r) { return Do("physics_fixture_set_circle_shape", {Self("fx"), Num(r)}); }
inline std::string BindBox(double hw, double hh, double density) { return Bind(BoxShape(hw, hh), density); }

// The driver's step counter: global.f, one more each step (its create event sets it to 0).
const std::string kCountStep = "push.v global.f\npush.d 1\nadd.d.v\npop.v.v global.f\n";
// Runs `code` in step `frame` of global.f.
using gamecode::InFrame;

// A collision event: global.h = (global.h * 31 + (self.id - 100000) * 1024 + (other.id - 100000))
// mod 2147483647, and one more event counted in global.n: exact in doubles, and every event's place
// in the order counts.
const std::string kFoldEvent =
    "push.v global.h\npush.d 31\nmul.d.v\n"
    "push.v self.id\ncall.i real, 1\npush.d 100000\nsub.d.v\npush.d 1024\nmul.d.v\nadd.v.v\n"
    "push.v other.id\ncall.i real, 1\npush.d 100000\nsub.d.v\nadd.v.v\n"
    "push.d 2147483647\nmod.d.v\npop.v.v global.h\n"
    "push.v global.n\npush.d 1\nadd.d.v\npop.v.v global.n\nexit.i";

// for (global.k = 0; global.k < count; global.k++)
//     instance_create_depth(x0 + dx * (k mod perRow), y0 + dy * floor(k / perRow), 0, object)
// (labels next and made: once in a code entry).
inline std::string MakeRows(int32_t count, int32_t perRow, double x0, double dx, double y0, double dy, int32_t object) {
    const auto push = [](double d) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.17g", d);
        return std::string("push.d ") + buffer + "\n";
    };
    const std::string k = "push.v global.k\n" + push(perRow);
    return "push.d 0\npop.v.d global.k\nnext:\npush.v global.k\n" + push(count) + "cmp.d.v lt\nbf made\n" +
           Do("instance_create_depth", {k + "mod.d.v\n" + push(dx) + "mul.d.v\n" + push(x0) + "add.d.v\n",
                                        Invoke("floor", {k + "div.d.v\n"}) + push(dy) + "mul.d.v\n" + push(y0) + "add.d.v\n",
                                        Num(0), Num(object)}) +
           "push.v global.k\npush.d 1\nadd.d.v\npop.v.v global.k\nb next\nmade:\n";
}

// A room of 60 steps a second with a physics world of 10 pixels a metre and gravity (0, gravityY).
inline kit::RoomDef PhysicsRoom(const std::string& name, int32_t width, int32_t height, float gravityY) {
    kit::RoomDef room{.name = name, .width = width, .height = height, .speed = 60};
    room.physics = true;
    room.gravityX = 0, room.gravityY = gravityY, room.pixelsToMetres = 0.1f;
    return room;
}

}  // namespace games::physics
