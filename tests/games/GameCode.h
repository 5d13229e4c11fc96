// Assembly fragments for game-level tests that call built-ins, make structs and methods and catch
// errors: each value fragment leaves one variable on the stack, so fragments nest like expressions.
#pragma once
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "games/GameRun.h"
#include "kit/Assembler.h"
#include "kit/SequenceWriter.h"
#include "kit/SpriteWriter.h"

namespace games {

inline std::string Num(double d) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", d);
    return std::string("push.d ") + buffer + "\nconv.d.v\n";
}
inline std::string Str(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
// Variables of the instance running the event; a method called from its code sees it as other.
inline std::string Self(const std::string& name) { return "push.v self." + name + "\n"; }
inline std::string SetSelf(const std::string& name, const std::string& value) {
    return value + "pop.v.v self." + name + "\n";
}
inline std::string Other(const std::string& name) { return "push.v other." + name + "\n"; }
// A built-in or script call by name; arguments first to last (pushed last first).
inline std::string Invoke(const std::string& name, std::initializer_list<std::string> args = {}) {
    std::string source;
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) source += *it;
    return source + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
inline std::string Drop(const std::string& value) { return value + "popz.v\n"; }
inline std::string Show(const std::string& value) { return Drop(Invoke("show_debug_message", {value})); }
// The function index of a built-in (by name) or of script n of the package's SCPT list (script
// names are not known when the code's function references are resolved).
inline std::string BuiltinIndex(const std::string& name) { return "push.i fn:" + name + "\nconv.i.v\n"; }
inline std::string ScriptIndex(int n) { return "push.i " + std::to_string(100000 + n) + "\nconv.i.v\n"; }
// A direct call of script n.
inline std::string CallScript(int n, int argc = 0) {
    return "call.i " + std::to_string(100000 + n) + ", " + std::to_string(argc) + "\n";
}
// An unbound method value of a function index.
inline std::string Method(const std::string& index) { return Invoke("method", {"push.i -16\nconv.i.v\n", index}); }
// A struct literal from (name, value fragment) pairs.
inline std::string Struct(std::initializer_list<std::pair<std::string, std::string>> members) {
    std::string source;
    for (auto it = std::rbegin(members); it != std::rend(members); ++it) source += it->second + Str(it->first);
    return source + "call.i @@NewObject@@, " + std::to_string(2 * members.size()) + "\n";
}
// An array literal.
inline std::string Array(std::initializer_list<std::string> elements) {
    std::string source;
    for (auto it = std::rbegin(elements); it != std::rend(elements); ++it) source += *it;
    return source + "call.i @@NewVSLArray@@, " + std::to_string(elements.size()) + "\n";
}

// try { body } catch (e) { show_debug_message("caught " + tag); show_debug_message(e) }. `tag` also
// keeps the labels of several blocks in one code entry apart. The code entry needs one local, "e".
// The catch and finally blocks start with the exception pushed below the try hook's two argument
// slots; both entries here drop those slots, so that what lies below the try block (a repeat
// counter, a with record) is on top again after it.
inline std::string TryShowMessage(const std::string& tag, const std::string& body) {
    return "push.i %finally_" + tag + "\nconv.i.v\npush.i %catch_" + tag + "\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" + body +
           "call.i @@try_unhook@@, 0\npopz.v\nb fin_" + tag + "\n" + "catch_" + tag + ":\npop.v.v local.e\npopz.v\npopz.v\n" +
           Show(Str("caught " + tag)) + Show("pushloc.v local.e\n") + "call.i @@finish_catch@@, 0\npopz.v\nb fin_" + tag + "\n" +
           "finally_" + tag + ":\npopz.v\npopz.v\npopz.v\nfin_" + tag + ":\ncall.i @@finish_finally@@, 0\npopz.v\n";
}

// try { body } catch (e) { self.e = e; show_debug_message(e.message) }, with "@LABEL" operands for
// kit::WithOffsets; `n` keeps the labels of several blocks in one code entry apart.
inline std::string TryShowCaughtMessage(const std::string& body, int n) {
    const std::string fin = "fin" + std::to_string(n), handler = "catch" + std::to_string(n);
    return "push.d @" + fin + "\nconv.d.v\npush.d @" + handler + "\nconv.d.v\ncall.i @@try_hook@@, 2\npopz.v\n" + body +
           "call.i @@try_unhook@@, 0\npopz.v\nb " + fin + "\n" + handler + ":\npop.v.v self.e\n" +
           Show("push.v self.e\npush.v stacktop.message\n") + "call.i @@finish_catch@@, 0\npopz.v\n" + fin +
           ":\ncall.i @@finish_finally@@, 0\npopz.v\n";
}

// Replaces each "%LABEL" operand by the byte offset of LABEL in the assembled code.
inline std::string WithLabelOffsets(const std::string& source) { return kit::WithOffsets(source, '%'); }

// An empty new-format package (version 17) that starts in room 0, with debugging off and default
// options; the game adds its code, objects and rooms, whose instances take ids up to lastInstanceId.
inline kit::Package RoomZeroPackage(int32_t lastInstanceId) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.lastInstanceId = lastInstanceId;
    p.gen8.roomOrder = {0};
    p.options = kit::OptionsDef{};
    return p;
}

// Makes `object` the game's only object, with one instance (id 100001, at x, y) in its only room, `room`.
inline void OneInstanceRoom(kit::Package& p, const kit::ObjectDef& object, const std::string& roomName = "r_first",
                            int32_t x = 0, int32_t y = 0) {
    p.objects = {object};
    kit::RoomDef room{.name = roomName};
    room.instances = {{.x = x, .y = y, .object = 0, .id = 100001}};
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100001;
}

// A one-room game whose create event runs `create` (with one local, "e", for TryShowMessage) and ends
// the game with 0, with these scripts (SCPT order, two arguments each) beside it.
inline kit::Package GameWithScripts(const std::string& create,
                                    std::initializer_list<std::pair<std::string, std::string>> scripts) {
    kit::Package game = kit::SingleRoomGame(WithLabelOffsets(create + EndGame(0) + "exit.i"));
    game.code[0].locals = 1;
    for (const auto& [name, source] : scripts) game.scripts.push_back({name, game.AddCode(name, source, 0, 2)});
    return game;
}

// global.steps counts the steps (the create event sets it to 0); each step adds one, runs `body`,
// and the step that brought it to `steps` ends the game with 0.
inline std::string CountStepsToEnd(int steps, const std::string& body = "") {
    return "push.v global.steps\npush.i 1\nadd.i.v\npop.v.v global.steps\n" + body + "push.v global.steps\npush.i " +
           std::to_string(steps) + "\ncmp.i.v lt\nbt going\n" + EndGame(0) + "going:\n";
}

// A looping three-frame sequence "spr_cycle", one frame a step, whose first track (a frames track)
// shows image `images[k]` at frame k.
inline kit::SequenceDef CycleSequence(const std::vector<int32_t>& images) {
    kit::SequenceDef seq{.name = "spr_cycle", .loopMode = 1, .speed = 1, .speedType = 1, .length = 3};
    kit::TrackDef track{.model = "SpriteFramesTrack", .name = "frames"};
    for (size_t k = 0; k < images.size(); ++k) track.keys.push_back(kit::FrameKey(float(k), 1, images[k]));
    seq.tracks = {track};
    return seq;
}

// Adds the sprite "spr_cycle": three 4 x 4 frames, red, green and blue, that `seq` animates one
// frame a step.
inline void AddCyclingSprite(kit::Package& p, const kit::SequenceDef& seq) {
    const auto frames = kit::AddSpriteFrames(p, 4, 4, 3, {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u});
    kit::SpriteDef sprite{.name = "spr_cycle", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3,
                          .frames = frames, .extended = true};
    sprite.speed = 1;
    sprite.speedType = 1;
    sprite.sequenceRecord = seq;
    kit::AddSprites(p, {sprite});
}

// A global variable and a store into one; string(value); a + b of two values. In a namespace of their
// own: a game names them with `using namespace games::expr;`, beside kind tables of its own.
namespace expr {
inline std::string G(const std::string& name) { return "push.v global." + name + "\n"; }
inline std::string SetG(const std::string& name, const std::string& value) {
    return value + "pop.v.v global." + name + "\n";
}
inline std::string Text(const std::string& value) { return Invoke("string", {value}); }
inline std::string Concat(const std::string& a, const std::string& b) { return a + b + "add.v.v\n"; }
}  // namespace expr

// Assembles a unit whose calls may name the compiler's internal built-ins (TRYHOOK, THROW) and
// whose "%label" operands become the label's byte offset.
inline kit::Code HandMadeUnit(const std::string& source) {
    kit::Code code = kit::Assemble(WithLabelOffsets(source));
    for (kit::FuncRef& f : code.funcs) {
        if (f.name == "TRYHOOK") f.name = "@@try_hook@@";
        if (f.name == "THROW") f.name = "@@throw@@";
        if (f.name == "NEWOBJ") f.name = "@@NewObject@@";
        if (f.name == "UNHOOK") f.name = "@@try_unhook@@";
        if (f.name == "ENDCATCH") f.name = "@@finish_catch@@";
    }
    return code;
}

}  // namespace games
