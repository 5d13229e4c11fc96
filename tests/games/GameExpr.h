// Assembly text (namespace gamecode) for the small expressions the games are made of, so a game reads close to the script a
// user writes: Call("ds_list_add", {Global("l"), Num(10)}) pushes the arguments last first and calls.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

#include "games/GameRun.h"

namespace gamecode {

inline std::string Num(double value) {
    std::string text = std::to_string(value);
    return "push.d " + text + "\nconv.d.v\n";
}
inline std::string Str(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
inline std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
inline std::string SetGlobal(const std::string& name, const std::string& value) {
    return value + "pop.v.v global." + name + "\n";
}
// A local of the running event or script (its frame slot), and a store into one.
inline std::string Local(const std::string& name) { return "pushloc.v local." + name + "\n"; }
inline std::string SetLocal(const std::string& name, const std::string& value) {
    return value + "pop.v.v local." + name + "\n";
}
inline std::string Self(const std::string& name) { return "push.v self." + name + "\n"; }
inline std::string SetSelf(const std::string& name, const std::string& value) {
    return value + "pop.v.v self." + name + "\n";
}

// A call leaving its result on the stack; the arguments are pushed last first.
inline std::string Call(const std::string& function, const std::vector<std::string>& args = {}) {
    std::string code;
    for (auto it = args.rbegin(); it != args.rend(); ++it) code += *it;
    return code + "call.i " + function + ", " + std::to_string(args.size()) + "\n";
}
// A call whose result is dropped.
inline std::string Do(const std::string& function, const std::vector<std::string>& args = {}) {
    return Call(function, args) + "popz.v\n";
}
// show_debug_message(value) and show_debug_message(string(value)).
inline std::string Show(const std::string& value) { return value + games::PrintTop(); }
inline std::string ShowString(const std::string& value) { return Show(Call("string", {value})); }
// left + right (both values).
inline std::string Add(const std::string& left, const std::string& right) { return left + right + "add.v.v\n"; }

// variable_struct_set(object, name, value) as a statement, and variable_struct_get(object, name).
inline std::string SetMember(const std::string& object, const std::string& name, const std::string& value) {
    return Do("variable_struct_set", {object, Str(name), value});
}
inline std::string Member(const std::string& object, const std::string& name) {
    return Call("variable_struct_get", {object, Str(name)});
}
// Makes global.arr an array of the values.
inline std::string Array(std::initializer_list<std::string> values) {
    std::string code = SetGlobal("arr", Call("array_create", {Num(double(values.size())), Num(0)}));
    int i = 0;
    for (const std::string& v : values) code += Do("array_set", {Global("arr"), Num(i++), v});
    return code;
}

// async_load[? key], in an asynchronous event.
inline std::string AsyncLoad(const std::string& key) {
    return Call("ds_map_find_value", {"push.v builtin.async_load\n", Str(key)});
}

// Runs `body` when `left` equals `right` (both values).
inline std::string IfEq(const std::string& left, const std::string& right, const std::string& body) {
    static int s_label = 0;
    const std::string skip = "ifeq" + std::to_string(s_label++);
    return left + right + "cmp.v.v eq\nbf " + skip + "\n" + body + skip + ":\n";
}

// Runs `code` only in step number `frame` (global.f counts the steps).
inline std::string InFrame(int frame, const std::string& code) {
    static int s_label = 0;
    const std::string skip = "skip" + std::to_string(s_label++);
    return Global("f") + "push.d " + std::to_string(frame) + "\ncmp.d.v eq\nbf " + skip + "\n" + code + skip + ":\n";
}

}  // namespace gamecode
