// Assembly for the games that count their frames in global.n and print what they hear in their
// asynchronous events: globals, tagged lines, async_load fields, code for one frame, and a run with
// the samples it rendered.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace games::steps {

inline std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
inline std::string SetGlobal(const std::string& name, const std::string& value) {
    return value + "pop.v.v global." + name + "\n";
}
// show_debug_message(tag + " " + string(value)).
inline std::string Shown(const std::string& tag, const std::string& value) {
    return Show(Str(tag + " ") + Invoke("string", {value}) + "add.v.v\n");
}
// string(async_load[? key]).
inline std::string Field(const std::string& key) {
    return Invoke("string", {Invoke("ds_map_find_value", {"push.v builtin.async_load\n", Str(key)})});
}
// Runs `body` on game frame `frame` (counted in global.n).
inline std::string OnFrame(int frame, const std::string& body) {
    const std::string skip = "skip" + std::to_string(frame);
    return "push.v global.n\npush.d " + std::to_string(frame) + "\ncmp.d.v eq\nbf " + skip + "\n" + body + skip + ":\n";
}

struct Played {
    GameResult run;
    std::vector<float> samples;
};

// Runs the game for `frames` frames with its sound rendered into a file of a fresh folder (`tag`
// names it), `prepare` adding files to the bundle first: what it printed and the samples it played.
inline Played PlayRendered(kit::Package& package, const std::string& tag, long frames,
                           std::function<void(const std::string& bundleDir)> prepare = {}) {
    const std::string wav = FreshDir(tag) + "/out.wav";
    RunOptions options;
    options.frames = frames;
    options.extraArgs = {"--audio", "wav:" + wav};
    options.prepare = std::move(prepare);
    Played played{RunGame(package, options), {}};
    played.samples = RenderedSamples(wav);
    return played;
}

}  // namespace games::steps
