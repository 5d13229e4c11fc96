// Maps made with a bucket count of the game's choosing (one bucket, odd and even counts that are no
// power of two, a large power of two) in a real run: the game fills each with keys of every kind,
// walks it both ways with the four walk built-ins, looks every key up, and moves its entries into maps
// of every other count by ds_map_copy and through ds_map_write / ds_map_read, walking each again.
// A walk visits the buckets in turn, each in the order its keys came in, and a count n uses only the
// buckets whose index lies within the bits of n - 1: so the places the keys went in at, taken in walk
// order, rise in at most that many runs (one bucket walks them in the order they came in), which the
// game checks without knowing any key's hash.
#include <bit>
#include <initializer_list>
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace DsMapBuckets_game {

namespace {

using games::Drop;
using games::Invoke;
using games::Num;
using games::Self;
using games::SetSelf;
using games::Show;
using games::Str;

constexpr int kKeys = 200;
// Far past kKeys: a walk that never reaches its end stops here and shows a count no map can have.
constexpr int kWalkBound = 1000;
const std::vector<double> kBucketCounts = {1, 3, 100, 1000, 1 << 20};

// Key j of the game's maps, as an assembly literal. Four kinds share out the keys: texts, small whole
// numbers (which a map may keep in an array beside its buckets), fractions both sides of zero, and
// whole numbers far past the small ones. No two read the same through string().
std::string KeyLiteral(int j) {
    switch (j % 4) {
        case 0: return Str("k" + std::to_string(j));
        case 1: return Num(j);
        case 2: return Num((j - 100) * 7.25);  // j - 100 is 2 mod 4, so never a whole number
        default: return Num(1e6 + 1000.0 * j);
    }
}

// The value stored under key j: 3j + 1.
std::string ValueOf(const std::string& index) { return index + Num(3) + "mul.v.v\n" + Num(1) + "add.v.v\n"; }

int g_label = 0;
std::string Fresh(const std::string& base) { return base + std::to_string(g_label++); }

std::string Concat(std::initializer_list<std::string> parts) {
    std::string code;
    bool first = true;
    for (const std::string& part : parts) {
        code += part;
        if (!first) code += "add.v.v\n";
        first = false;
    }
    return code;
}
std::string Text(const std::string& value) { return Invoke("string", {value}); }
std::string Increment(const std::string& name, const std::string& by = Num(1)) {
    return SetSelf(name, Self(name) + by + "add.v.v\n");
}

// for (self.var = 0; self.var < limit; ++self.var) body
std::string ForEachIndex(const std::string& var, const std::string& limit, const std::string& body) {
    const std::string top = Fresh("for"), test = Fresh("fortest");
    return SetSelf(var, Num(0)) + "b " + test + "\n" + top + ":\n" + body + Increment(var) + test + ":\n" + Self(var) +
           limit + "cmp.v.v lt\nbt " + top + "\n";
}

// Walks self.m from `first` by `step` until the walk gives undefined or passes kWalkBound keys, with
// self.k the key at each visit; `visit` runs once per key.
std::string Walk(const std::string& first, const std::string& step, const std::string& count, const std::string& visit) {
    const std::string top = Fresh("walk"), done = Fresh("walked");
    return SetSelf(count, Num(0)) + SetSelf("k", Invoke(first, {Self("m")})) + top + ":\n" +
           Invoke("is_undefined", {Self("k")}) + "conv.v.b\nbt " + done + "\n" + Self(count) + Num(kWalkBound) +
           "cmp.v.v ge\nbt " + done + "\n" + Increment(count) + visit + SetSelf("k", Invoke(step, {Self("m"), Self("k")})) +
           "b " + top + "\n" + done + ":\n";
}

// The buckets a map of `buckets` uses: those whose index has no bit outside buckets - 1.
double UsedBuckets(double buckets) { return double(1ull << std::popcount((unsigned long long)buckets - 1)); }

// Checks the map self.m, of `buckets` buckets, and prints one line for it, headed by the text `name`:
// its size; the keys and value sum of the forward walk; those of the backward walk; how many distinct
// keys the forward walk met; how many places the backward walk differs from the forward one read in
// reverse; how many of the game's keys it holds and how many of those give their own value; and "order
// ok" when the forward walk, read through self.rank (the place each key was put in at), rises in no
// more runs than the map has buckets in use (else the runs it took).
std::string CheckMap(const std::string& name, double buckets) {
    std::string code = Drop(Invoke("ds_list_clear", {Self("order")})) + Drop(Invoke("ds_map_clear", {Self("seen")}));
    code += SetSelf("fs", Num(0)) + SetSelf("bs", Num(0)) + SetSelf("mirror", Num(0));
    const std::string rising = Fresh("rising");
    code += SetSelf("runs", Num(1)) + SetSelf("last", Num(-1));
    code += Walk("ds_map_find_first", "ds_map_find_next", "fn",
                 Increment("fs", Invoke("ds_map_find_value", {Self("m"), Self("k")})) +
                     Drop(Invoke("ds_list_add", {Self("order"), Self("k")})) +
                     Drop(Invoke("ds_map_set", {Self("seen"), Self("k"), Num(1)})) +
                     SetSelf("place", Invoke("ds_map_find_value", {Self("rank"), Self("k")})) + Self("place") +
                     Self("last") + "cmp.v.v gt\nbt " + rising + "\n" + Increment("runs") + rising + ":\n" +
                     SetSelf("last", Self("place")));
    const std::string grouped = Fresh("grouped"), told = Fresh("told");
    code += Self("runs") + Num(UsedBuckets(buckets)) + "cmp.v.v le\nbt " + grouped + "\n" +
            SetSelf("orderText", Concat({Text(Self("runs")), Str(" runs")})) + "b " + told + "\n" + grouped + ":\n" +
            SetSelf("orderText", Str("ok")) + told + ":\n";
    // The backward walk meets the forward walk's keys last first: compared as text, since the keys are
    // of several kinds and a place past the forward walk's end reads as undefined.
    const std::string same = Fresh("same");
    code += SetSelf("j", Invoke("ds_list_size", {Self("order")}));
    code += Walk("ds_map_find_last", "ds_map_find_previous", "bn",
                 Increment("bs", Invoke("ds_map_find_value", {Self("m"), Self("k")})) +
                     SetSelf("j", Self("j") + Num(1) + "sub.v.v\n") +
                     Text(Invoke("ds_list_find_value", {Self("order"), Self("j")})) + Text(Self("k")) + "cmp.v.v eq\nbt " +
                     same + "\n" + Increment("mirror") + same + ":\n");
    const std::string wrong = Fresh("wrong");
    code += SetSelf("exists", Num(0)) + SetSelf("right", Num(0));
    code += ForEachIndex(
        "i", Invoke("ds_list_size", {Self("keys")}),
        SetSelf("key", Invoke("ds_list_find_value", {Self("keys"), Self("i")})) +
            Increment("exists", Invoke("ds_map_exists", {Self("m"), Self("key")})) +
            Invoke("ds_map_find_value", {Self("m"), Self("key")}) + ValueOf(Self("i")) + "cmp.v.v eq\nbf " + wrong + "\n" +
            Increment("right") + wrong + ":\n");
    return code + Show(Concat({Str(name), Str(": size "), Text(Invoke("ds_map_size", {Self("m")})), Str(" forward "),
                               Text(Self("fn")), Str(" "), Text(Self("fs")), Str(" backward "), Text(Self("bn")), Str(" "),
                               Text(Self("bs")), Str(" distinct "), Text(Invoke("ds_map_size", {Self("seen")})),
                               Str(" mirror "), Text(Self("mirror")), Str(" exists "), Text(Self("exists")), Str(" right "),
                               Text(Self("right")), Str(" order "), Self("orderText")}));
}

std::string CountName(double buckets) { return std::to_string((long long)buckets); }

std::string Game() {
    std::string code = SetSelf("keys", Invoke("ds_list_create")) + SetSelf("order", Invoke("ds_list_create")) +
                       SetSelf("seen", Invoke("ds_map_create")) + SetSelf("rank", Invoke("ds_map_create"));
    for (int j = 0; j < kKeys; ++j) code += Drop(Invoke("ds_list_add", {Self("keys"), KeyLiteral(j)}));
    // self.rank: each key of the list self.<list> to its place there.
    auto ranksFrom = [](const std::string& list) {
        return Drop(Invoke("ds_map_clear", {Self("rank")})) +
               ForEachIndex("i", Invoke("ds_list_size", {Self(list)}),
                            Drop(Invoke("ds_map_set", {Self("rank"), Invoke("ds_list_find_value", {Self(list), Self("i")}), Self("i")})));
    };
    for (double from : kBucketCounts) {
        code += SetSelf("source", Invoke("ds_map_create", {Num(from)}));
        code += ForEachIndex("i", Invoke("ds_list_size", {Self("keys")}),
                             Drop(Invoke("ds_map_add", {Self("source"), Invoke("ds_list_find_value", {Self("keys"), Self("i")}),
                                                        ValueOf(Self("i"))})));
        // A source map's keys go in in the list's order; a copy and a text both put them into the
        // maps filled from it in the order the source's walk (just made, in self.order) met them.
        code += ranksFrom("keys") + SetSelf("m", Self("source")) + CheckMap(CountName(from), from) + ranksFrom("order");
        code += SetSelf("text", Invoke("ds_map_write", {Self("source")}));
        for (double to : kBucketCounts) {
            if (to == from) continue;
            const std::string pair = CountName(from) + " to " + CountName(to);
            // Each destination holds a key of its own first: both ways of filling it start it afresh.
            code += SetSelf("m", Invoke("ds_map_create", {Num(to)})) +
                    Drop(Invoke("ds_map_add", {Self("m"), Str("stale"), Num(-1000)})) +
                    Drop(Invoke("ds_map_copy", {Self("m"), Self("source")})) + CheckMap(pair + " copied", to) +
                    Drop(Invoke("ds_map_destroy", {Self("m")}));
            code += SetSelf("m", Invoke("ds_map_create", {Num(to)})) +
                    Drop(Invoke("ds_map_add", {Self("m"), Str("stale"), Num(-1000)})) +
                    Drop(Invoke("ds_map_read", {Self("m"), Self("text")})) + CheckMap(pair + " read", to) +
                    Drop(Invoke("ds_map_destroy", {Self("m")}));
        }
        code += Drop(Invoke("ds_map_destroy", {Self("source")}));
    }
    return code + games::Print("done") + games::EndGame(0) + "exit.i";
}

TEST(DsMapBucketsGame, MapsOfEveryBucketCountWalkBothWaysAndKeepEveryKeyThroughCopiesAndTexts) {
    kit::Package game = games::SingleRoomGame(Game());
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.errors;

    long long sum = 0;
    for (int j = 0; j < kKeys; ++j) sum += 3 * j + 1;
    const std::string all = std::to_string(kKeys), total = std::to_string(sum);
    const std::string whole = ": size " + all + " forward " + all + " " + total + " backward " + all + " " + total +
                              " distinct " + all + " mirror 0 exists " + all + " right " + all + " order ok";
    std::vector<std::string> expected;
    for (double from : kBucketCounts) {
        expected.push_back(CountName(from) + whole);
        for (double to : kBucketCounts) {
            if (to == from) continue;
            expected.push_back(CountName(from) + " to " + CountName(to) + " copied" + whole);
            expected.push_back(CountName(from) + " to " + CountName(to) + " read" + whole);
        }
    }
    expected.push_back("done");
    EXPECT_TRUE(games::LinesInOrder(run, expected));
}

}  // namespace

}  // namespace DsMapBuckets_game
