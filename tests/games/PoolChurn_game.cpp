// Allocation churn across frames: every frame makes hundreds of structs, each holding an array, a
// string and a method value, and keeps only the last one in a ring of eight. Over the run some
// 170,000 blocks of several sizes are made and freed, more than a pool chunk holds in every class
// used, so freed blocks are handed out again while fresh ones keep coming, with the collector thread
// on and off. The kept structs are read back a frame later and eight frames later (every member
// intact), the live object count stays flat, and the memory figures a game can read stay sane and
// bounded.
#include <string>

#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace PoolChurn_game {

namespace {

using namespace gamecode;

std::string Store(const std::string& holder, const std::string& name, const std::string& value) {
    return value + holder + "pop.v.v stacktop." + name + "\n";
}
std::string Field(const std::string& holder, const std::string& name) { return holder + "push.v stacktop." + name + "\n"; }
std::string Mod(const std::string& a, double n) { return a + Num(n) + "mod.v.v\n"; }
// self.bad += 1 unless value == expected.
std::string Check(const std::string& label, const std::string& value, const std::string& expected) {
    return value + expected + "cmp.v.v eq\nbt " + label + "\n" + SetSelf("bad", Add(Self("bad"), Num(1))) + label + ":\n";
}
// The struct kept `back` frames ago holds that frame's number in every member.
std::string CheckKept(const std::string& tag, int back) {
    const std::string frame = Add(Self("frame"), Num(-back));
    const std::string kept = Call("array_get", {Self("kept"), Mod(frame, 8)});
    return Self("frame") + Num(back) + "cmp.v.v lt\nbt skip" + tag + "\n" + SetSelf("held", kept) +
           Check(tag + "v", Field(Self("held"), "v"), frame) +
           Check(tag + "a", Call("array_get", {Field(Self("held"), "a"), Num(2)}), frame) +
           Check(tag + "s", Field(Self("held"), "s"), Call("string", {frame})) +
           Check(tag + "n", Call("array_length", {Field(Self("held"), "a")}), Num(3)) + "skip" + tag + ":\n";
}

std::string LiveObjects() {
    std::string code = Num(0);
    for (int g = 0; g < 5; ++g)
        code += Call("array_get", {Call("variable_struct_get", {Call("gc_get_stats"), Str("num_objects_in_generation")}), Num(g)}) +
                "add.v.v\n";
    return code;
}

TEST(PoolChurnGame, BlocksMadeAndFreedAcrossFramesStayIntact) {
    // Each iteration makes a struct, its array, its string and its method value, which take about
    // two blocks of the 8-, 16- and 256-byte classes and one each of 32, 64, 128 and 512 bytes. A
    // chunk holds 16,384 elements of the 8- and 16-byte classes, 8,192 of 32 and 64 bytes and 4,096
    // from 128 to 512 bytes, so 400 x 40 = 16,000 iterations fill the 8- to 64-byte classes about
    // twice over and the larger ones four to eight times, freed slots handed out again between.
    const int kPerFrame = 400, kFrames = 40;
    for (const char* thread : {"MultithreadGCOn", "MultithreadGCOff"}) {
        SCOPED_TRACE(thread);
        const std::string create = Do("debug_event", {Str(thread)}) + SetSelf("frame", Num(0)) + SetSelf("bad", Num(0)) +
                                   SetSelf("kept", Call("array_create", {Num(8), Num(0)})) + "exit.i";
        std::string step = CheckKept("p", 1) + CheckKept("q", 8) + SetSelf("k", Num(0)) + "g:\n" +
                           SetSelf("tmp", Call("json_parse", {Str("{}")})) + Store(Self("tmp"), "v", Self("frame")) +
                           Store(Self("tmp"), "a", Call("array_create", {Num(3), Self("frame")})) +
                           Store(Self("tmp"), "s", Call("string", {Self("frame")})) +
                           // method(the instance, script 0)
                           Store(Self("tmp"), "m", "push.d 100000\nconv.d.v\npush.d 100001\nconv.d.v\ncall.i method, 2\n") +
                           SetSelf("k", Add(Self("k"), Num(1))) + Self("k") + Num(kPerFrame) + "cmp.v.v lt\nbt g\n" +
                           Do("array_set", {Self("kept"), Mod(Self("frame"), 8), Self("tmp")}) +
                           SetSelf("frame", Add(Self("frame"), Num(1))) +
                           SetSelf("mem", Call("debug_event", {Str("DumpMemory"), Num(1)})) +
                           games::Print("live") + LiveObjects() + games::PrintTop() + games::Print("used") +
                           Field(Self("mem"), "totalUsed") + games::PrintTop() + games::Print("free") +
                           Call("variable_struct_get", {Self("mem"), Str("free")}) + games::PrintTop() + games::Print("peak") +
                           Field(Self("mem"), "peakUsage") + games::PrintTop() + games::Print("bad") + Self("bad") +
                           games::PrintTop() + "exit.i";
        kit::Package game = games::SingleRoomGame(create, step);
        const int noop = game.AddCode("noop", "exit.i");
        game.scripts.push_back({"noop", noop});
        games::RunOptions options;
        options.frames = kFrames;
        options.timeoutSeconds = 300;
        const games::GameResult run = games::RunGame(game, options);
        ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output.substr(run.output.size() > 3000 ? run.output.size() - 3000 : 0);
        auto series = [&](const std::string& key) {
            std::vector<double> values;
            for (size_t i = 0; i + 1 < run.lines.size(); ++i)
                // A figure that is zero is left out of the report (no pools: nothing free).
                if (run.lines[i] == key) values.push_back(run.lines[i + 1] == "undefined" ? 0.0 : std::stod(run.lines[i + 1]));
            return values;
        };
        const std::vector<double> bad = series("bad"), live = series("live"), used = series("used"), free = series("free"),
                                  peak = series("peak");
        ASSERT_EQ(bad.size(), size_t(kFrames));
        EXPECT_EQ(bad.back(), 0) << "a kept struct lost a member";
        ASSERT_EQ(live.size(), size_t(kFrames));
        // Four objects an iteration: 64,000 if nothing were freed.
        EXPECT_LT(live.back(), 8.0 * kPerFrame * 4) << "objects made in earlier frames were freed";
        ASSERT_EQ(used.size(), size_t(kFrames));
        ASSERT_EQ(free.size(), size_t(kFrames));
        ASSERT_EQ(peak.size(), size_t(kFrames));
        for (size_t i = 0; i < used.size(); ++i) {
            EXPECT_GT(used[i], 0) << i;
            EXPECT_GE(free[i], 0) << i;
            EXPECT_GE(peak[i] + 1, used[i] + free[i]) << "the peak covers what is held now, frame " << i;
        }
        // The memory held settles: the last frame holds no more than a few times what frame 20 held.
        EXPECT_LT(used.back(), used[19] * 3 + 4e6) << run.output.substr(run.output.size() > 2000 ? run.output.size() - 2000 : 0);
    }
}

}  // namespace

}  // namespace PoolChurn_game
