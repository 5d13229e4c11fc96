// General built-ins as script code meets them: UTF-8 widths, rounding, the inverse sine's domain,
// seeded random sequences and the seed lock, and the array members that grow, overlap and clamp.
// Each row is a code entry assembled with the test kit and run by the interpreter.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../Code/VM_TestSupport.h"
#include "FunctionTestUtil.h"
#include "Platform/Random.h"

namespace Function_Math_Bytecode_test {

namespace mathbytecode {

// The general built-ins with the object model, run row by row.
class MathBytecode : public ObjectBuiltinTest {
protected:
    // The base fixture is set up first and torn down last, so the saved generator state is taken
    // and put back while the object model is in place.
    void SetUp() override {
        ObjectBuiltinTest::SetUp();
        Random_SaveState(&saved);
    }
    void TearDown() override {
        // Tests here reseed the process-wide generator, both through scripts and directly. Putting
        // the state back keeps the draws of later tests independent of which tests ran before
        // them.
        Random_RestoreState(&saved);
        // The lock is a flag of its own, and one test leaves it set. GoogleTest runs TearDown even
        // after a failed assertion, so clearing it here covers that path too.
        Random_SeedLocked = false;
        ObjectBuiltinTest::TearDown();
    }
    RandomState saved;
};

// "a = array_create(n, 0)" filled with 0, 1, ..., n-1 by array_set calls.
inline std::string Counting(int n) {
    // The array gets its full length at creation, so the array_set calls below stay within range.
    // Rows that test growth therefore start from an array that never had to grow.
    std::string source = vmtest::Store("a", vmtest::Invoke("array_create", {vmtest::Num(n), vmtest::Num(0)}));
    for (int i = 0; i < n; ++i) source += vmtest::Drop(vmtest::Invoke("array_set", {vmtest::Loc("a"), vmtest::Num(i), vmtest::Num(i)}));
    // The result is program text, not an array. Rows put it in front of their own code, which then
    // finds the array in the variable a. Counting(3) yields source that leaves 0, 1, 2 there.
    return source;
}

}  // namespace mathbytecode

namespace {

using mathbytecode::Counting;
using mathbytecode::MathBytecode;
using vmtest::Drop;
using vmtest::Error;
using vmtest::Int;
using vmtest::Invoke;
using vmtest::Loc;
using vmtest::Num;
using vmtest::Real;
using vmtest::Return;
using vmtest::Store;
using vmtest::Str;
using vmtest::Text;
using vmtest::Undefined;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The argument passes through Num as a double, so a row that needs another kind, such as the int32
// one below, has to spell out its own Invoke.
std::string Of(const char* name, double x) { return Return(Invoke(name, {Num(x)})); }

TEST_F(MathBytecode, Utf8WidthsAtTheirBoundaries) {
    // The character is built by chr inside the script, so each row checks the encoder and the byte
    // count together.
    auto bytes = [](uint32_t cp) { return Return(Invoke("string_byte_length", {Invoke("chr", {Num(cp)})})); };
    // Repeating the character three times separates characters from bytes. U+0080 gives 6 bytes
    // and U+10000 gives 12, yet both have to count 3.
    auto chars = [](uint32_t cp) {
        return Return(Invoke("string_length", {Invoke("string_repeat", {Invoke("chr", {Num(cp)}), Num(3)})}));
    };
    // The code points sit on both sides of each width change: 0x7F and 0x80, 0x7FF and 0x800,
    // 0xFFFF and 0x10000, with 0x10FFFF as the last valid one. The mixed text holds characters of
    // 1, 2, 3 and 4 bytes, so 10 bytes have to count as 4 characters.
    vmtest::RunRows({
        {"U+007F is one byte", bytes(0x7F), Real(1)},
        {"U+0080 is two", bytes(0x80), Real(2)},
        {"U+07FF is two", bytes(0x7FF), Real(2)},
        {"U+0800 is three", bytes(0x800), Real(3)},
        {"U+FFFF is three", bytes(0xFFFF), Real(3)},
        {"U+10000 is four", bytes(0x10000), Real(4)},
        {"U+10FFFF is four", bytes(0x10FFFF), Real(4)},
        {"three two-byte characters count three", chars(0x80), Real(3)},
        {"three four-byte characters count three", chars(0x10000), Real(3)},
        {"a four-byte character decodes back", Return(Invoke("ord", {Invoke("chr", {Num(0x1F600)})})), Real(0x1F600)},
        {"mixed widths in one text", Return(Invoke("string_length", {Str("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")})), Real(4)},
    });
}

TEST_F(MathBytecode, RoundingNaNAndTheInverseSineDomain) {
    // Ties go to the even neighbour, so 1.5 and 2.5 both give 2. Results are limited to the int64
    // range, which 1e20 exceeds, and the expected literal becomes 2^63 as a double. NaN is handled
    // by each member in its own way: round turns it into 0, sqr hands it on, and sqrt and arcsin
    // report an error.
    vmtest::RunRows({
        {"0.5 rounds to even 0", Of("round", 0.5), Real(0)},
        {"1.5 rounds to even 2", Of("round", 1.5), Real(2)},
        {"2.5 rounds to even 2", Of("round", 2.5), Real(2)},
        {"-2.5 rounds to even -2", Of("round", -2.5), Real(-2)},
        {"2.6 rounds up", Of("round", 2.6), Real(3)},
        {"NaN rounds to 0", Of("round", kNaN), Real(0)},
        {"huge values saturate", Of("round", 1e20), Real(9223372036854775807.0)},
        {"an int32 argument", Return(Invoke("round", {Int(-7)})), Real(-7)},
        {"is_nan of NaN", Return(Invoke("is_nan", {Num(kNaN)})), Real(1)},
        {"NaN passes through sqr", Of("sqr", kNaN), Real(kNaN)},
        {"sqrt of NaN is refused", Of("sqrt", kNaN), Error("Cannot apply sqrt to NaN")},
        {"sqrt of a negative", Of("sqrt", -1), Error("Cannot apply sqrt to negative number.")},
        {"arcsin at the edge", Of("arcsin", 1), Real(std::asin(1.0))},
        {"arcsin of 0", Of("arcsin", 0), Real(0)},
        {"arcsin above 1", Of("arcsin", 1.5), Error("Error in function arcsin().")},
        {"arcsin below -1", Of("arcsin", -2), Error("Error in function arcsin().")},
        {"arcsin of NaN", Of("arcsin", kNaN), Error("Error in function arcsin().")},
        {"darcsin shares the message", Of("darcsin", 3), Error("Error in function arcsin().")},
        {"arccos has its own", Of("arccos", 2), Error("Error in function arccos().")},
    });
}

// A seed set by script code gives the same draws on every run; the draws are not all alike.
TEST_F(MathBytecode, RandomSequenceIsReproducibleForASeed) {
    // The seed call is part of the script itself, so each run of this entry starts its sequence
    // afresh whatever state the generator is in.
    std::string draws = Drop(Invoke("random_set_seed", {Num(12345)}));
    draws += Store("x", Invoke("irandom", {Num(1000000)}));
    // Each pass computes x = x * 1000001 + draw, which folds all four draws into the single value
    // the entry can return. The multiplier is one more than the largest draw, 1000000.
    for (int i = 0; i < 3; ++i)
        draws += Store("x", Loc("x") + Num(1000001) + "mul.v.v\n" + Invoke("irandom", {Num(1000000)}) + "add.v.v\n");
    vmtest::Program program;
    program.Add("draws", draws + Return(Loc("x")), 0, 4);
    // A second entry sets the same seed and reads it back without drawing. Run takes the position
    // in which entries were added, so this one is Run(1).
    program.Add("seed", Drop(Invoke("random_set_seed", {Num(12345)})) + Return(Invoke("random_get_seed")), 0, 0);
    program.Load();
    RValue first = program.Run(0);
    Random_SetSeed(99);  // a different state in between
    Random_Next();
    RValue second = program.Run(0);
    // Exact equality is right here, because both runs carry out the same operations on the same
    // draws.
    EXPECT_EQ(first.val, second.val);
    // Four draws of 0..1000000 packed in base 1000001: not all the same draw.
    double packed = first.val;
    std::vector<double> parts;
    for (int i = 0; i < 4; ++i) parts.push_back(std::fmod(packed, 1000001.0)), packed = std::floor(packed / 1000001.0);
    EXPECT_FALSE(parts[0] == parts[1] && parts[1] == parts[2] && parts[2] == parts[3]);
    RValue seed = program.Run(1);
    EXPECT_EQ(seed.val, 12345);
}

TEST_F(MathBytecode, TheSeedLockRefusesScriptsThatReseed) {
    // The flag is set from the host side, after the fixture has saved the state. TearDown clears
    // it.
    Random_SeedLocked = true;
    // irandom includes its upper bound, so an argument of 0 can only give 0. That row shows a draw
    // working under the lock without depending on the generator's state.
    vmtest::RunRows({
        {"random_set_seed", Return(Invoke("random_set_seed", {Num(3)})), Error("The random number seed is set to be read-only")},
        {"randomize", Return(Invoke("randomize")), Error("The random number seed is set to be read-only")},
        {"drawing is still allowed", Return(Invoke("irandom", {Num(0)})), Real(0)},
    });
}

TEST_F(MathBytecode, ArraysGrowOverlapAndClamp) {
    // Turning the whole array into text lets one comparison check its length, order and contents
    // together.
    auto show = [](const std::string& source) { return source + Return(Invoke("string", {Loc("a")})); };
    // This is source text that loads the variable, not a value, so it can be pasted in wherever a
    // call needs the array, twice in the array_copy rows.
    std::string a = Loc("a");
    // Overlapping copies have to act as if the source were read before anything is written.
    // Copying 3 elements of 0,1,2,3 from index 0 to index 1 gives 0,0,1,2, whereas a plain
    // ascending loop would smear the first 0 over the rest. Copying 4 elements to index 2 needs
    // length 2 + 4 = 6, so the array grows while it is also the source. For array_delete, an index
    // equal to the length is accepted and removes nothing, and one past that is an error.
    vmtest::RunRows({
        {"array_set past the end grows with zeros",
         Counting(2) + Drop(Invoke("array_set", {a, Num(5), Str("x")})) + Return(Invoke("array_length", {a})), Real(6)},
        {"the grown slots are real 0", show(Counting(2) + Drop(Invoke("array_set", {a, Num(4), Num(9)}))), Text("[ 0,1,0,0,9 ]")},
        {"array_set below 0", Counting(2) + Return(Invoke("array_set", {a, Num(-2), Num(0)})),
         Error("array_set :: variable Index [-2] out of range [2]")},
        {"array_get past the end", Counting(2) + Return(Invoke("array_get", {a, Num(2)})), Error("array_get :: Index [2] out of range [2]")},
        {"copy onto itself towards higher indices",
         show(Counting(4) + Drop(Invoke("array_copy", {a, Num(1), a, Num(0), Num(3)}))), Text("[ 0,0,1,2 ]")},
        {"copy onto itself towards lower indices",
         show(Counting(4) + Drop(Invoke("array_copy", {a, Num(0), a, Num(1), Num(3)}))), Text("[ 1,2,3,3 ]")},
        {"copy that grows the array it reads",
         show(Counting(4) + Drop(Invoke("array_copy", {a, Num(2), a, Num(0), Num(4)}))), Text("[ 0,1,0,1,2,3 ]")},
        {"insert past the end pads with zeros", show(Counting(1) + Drop(Invoke("array_insert", {a, Num(3), Num(9)}))),
         Text("[ 0,0,0,9 ]")},
        {"insert in the middle", show(Counting(3) + Drop(Invoke("array_insert", {a, Num(1), Num(8), Num(9)}))),
         Text("[ 0,8,9,1,2 ]")},
        {"insert at a negative index", Counting(3) + Return(Invoke("array_insert", {a, Num(-1), Num(0)})),
         Error("array_insert :: base index cannot be negative")},
        {"delete clamps its count to the end", show(Counting(5) + Drop(Invoke("array_delete", {a, Num(2), Num(100)}))),
         Text("[ 0,1 ]")},
        {"delete at the length removes nothing", show(Counting(5) + Drop(Invoke("array_delete", {a, Num(5), Num(1)}))),
         Text("[ 0,1,2,3,4 ]")},
        {"delete of none", show(Counting(5) + Drop(Invoke("array_delete", {a, Num(4), Num(0)}))), Text("[ 0,1,2,3,4 ]")},
        {"delete past the length", Counting(5) + Return(Invoke("array_delete", {a, Num(6), Num(1)})),
         Error("array_delete :: index is not within the array bounds")},
        {"delete a negative count", Counting(5) + Return(Invoke("array_delete", {a, Num(1), Num(-1)})),
         Error("array_delete :: count delete cannot be negative")},
    });
}

}  // namespace

}  // namespace Function_Math_Bytecode_test
