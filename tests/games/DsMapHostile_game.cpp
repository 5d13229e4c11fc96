// A game reads a hostile save: a map text of 20,000 real keys that all share one hash (the hash is a
// CRC, which is linear, so such keys are easy to make). ds_map_read adds them, and a walk with
// ds_map_find_first / ds_map_find_next finds each by its key and sums the values: without an index
// keyed by something an attacker cannot predict, each add and find would pass every key before it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Files/Support/CrcCollisions.h"
#include "games/GameCode.h"
#include "games/GameRun.h"

namespace DsMapHostile_game {

namespace {

using games::Invoke;
using games::Num;
using games::Self;
using games::SetSelf;
using games::Show;
using games::Str;

constexpr int kKeys = 20000;

// The map text: its layout mark (403), the count, then key and value, each a kind (0, a real) and
// the double, all little-endian, as hex.
std::string HostileMapText() {
    std::string bytes;
    auto put32 = [&bytes](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes += char(v >> (8 * i) & 0xFF);
    };
    auto putReal = [&](double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        put32(0);
        for (int i = 0; i < 8; ++i) bytes += char(bits >> (8 * i) & 0xFF);
    };
    put32(403);
    put32(kKeys);
    const std::vector<double> keys = crc_collisions::CollidingReals(1e12, kKeys);
    for (int i = 0; i < kKeys; ++i) {
        putReal(keys[i]);
        putReal(i);
    }
    std::string hex;
    for (unsigned char c : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", c);
        hex += pair;
    }
    return hex;
}

TEST(DsMapHostileGame, ASaveOfKeysOfOneHashIsReadAndEveryKeyFound) {
    const std::string create =
        SetSelf("f", Invoke("file_text_open_read", {Str("hostile.txt")})) +
        SetSelf("m", Invoke("ds_map_create")) +
        games::Drop(Invoke("ds_map_read", {Self("m"), Invoke("file_text_read_string", {Self("f")})})) +
        games::Drop(Invoke("file_text_close", {Self("f")})) + Show(Invoke("ds_map_size", {Self("m")})) +
        SetSelf("n", Num(0)) + SetSelf("sum", Num(0)) + SetSelf("k", Invoke("ds_map_find_first", {Self("m")})) +
        "walk:\n" + Invoke("is_undefined", {Self("k")}) + "conv.v.b\nbt walked\n" +
        SetSelf("sum", Self("sum") + Invoke("ds_map_find_value", {Self("m"), Self("k")}) + "add.v.v\n") +
        SetSelf("n", Self("n") + Num(1) + "add.v.v\n") +
        SetSelf("k", Invoke("ds_map_find_next", {Self("m"), Self("k")})) + "b walk\nwalked:\n" + Show(Self("n")) +
        Show(Self("sum")) + games::EndGame(0) + "exit.i";
    kit::Package game = games::SingleRoomGame(create, "exit.i");
    games::RunOptions options;
    options.saveDir = games::FreshDir("hostile-map");
    {
        std::ofstream out(options.saveDir + "/hostile.txt", std::ios::binary);
        out << HostileMapText();
    }
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output;
    // 0 + 1 + ... + 19,999
    EXPECT_TRUE(games::LinesInOrder(run, {"20000", "20000", "199990000", "###game_end###0"})) << run.output;
}

}  // namespace

}  // namespace DsMapHostile_game
