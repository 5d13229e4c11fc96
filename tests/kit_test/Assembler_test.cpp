// The test kit's assembler: instruction text to words, read back field by field.
#include <gtest/gtest.h>

#include <cstring>

#include "kit/Assembler.h"

namespace Assembler_test {

namespace {

// One instruction and what it must decode to. In 0x40020000 the low five bits of the top byte are
// the opcode (0), the next byte holds typeB (0) and typeA (2), and the low 16 bits are the
// immediate. The length counts bytes with the operand, so "push.i 7" takes 8 and "push.d 1.5"
// takes 12.
struct Case {
    const char* text;
    uint32_t word;
    uint32_t opcode, typeA, typeB;
    // The low half of the word, sign-extended, which is why rows with the top bit set are written
    // through int16_t. A comparison keeps its kind in the upper byte of this half: "lt" gives
    // 0x100.
    int32_t immediate;
    uint32_t length;
};

// Each line assembles to one instruction; the word and its fields must read back as written.
const Case kCases[] = {
    {"push.i 7", 0x40020000, 0, 2, 0, 0, 8},
    {"push.d 1.5", 0x40000000, 0, 0, 0, 0, 12},
    {"push.l -1", 0x40030000, 0, 3, 0, 0, 12},
    {"push.f 2", 0x40010000, 0, 1, 0, 0, 8},
    {"push.b true", 0x40040000, 0, 4, 0, 0, 8},
    {"push.s 3", 0x40060000, 0, 6, 0, 0, 8},
    {"push.c 1", 0x40070000, 0, 7, 0, 0, 8},
    {"push.e -3", 0x000FFFFD, 0, 15, 0, -3, 4},
    {"push.v self.x", 0x4005FFFF, 0, 5, 0, -1, 8},
    {"push.v global.x", 0x4005FFFB, 0, 5, 0, -5, 8},
    {"push.v 100001.x", 0x40050001, 0, 5, 0, 1, 8},
    {"push.v 3.x", 0x40050003, 0, 5, 0, 3, 8},
    {"pushloc.v local.i", 0x4105FFF9, 1, 5, 0, -7, 8},
    {"pushglb.v global.g", 0x4205FFFB, 2, 5, 0, -5, 8},
    {"pushbltn.v builtin.x", 0x4305FFFA, 3, 5, 0, -6, 8},
    {"pushi.e 300", 0x040F012C, 4, 15, 0, 300, 4},
    {"pushi -1", 0x040FFFFF, 4, 15, 0, -1, 4},
    {"pop.v.v local.t", 0x4555FFF9, 5, 5, 5, -7, 8},
    {"pop.i.v self.t", 0x4552FFFF, 5, 2, 5, -1, 8},
    {"pop.e.v 4", 0x055F0004, 5, 15, 5, 4, 4},
    {"dup.i 0", 0x06020000, 6, 2, 0, 0, 4},
    {"dup.v 1, 1", 0x06058801, 6, 5, 0, int16_t(0x8801), 4},
    {"conv.i.v", 0x07520000, 7, 2, 5, 0, 4},
    {"mul.d.d", 0x08000000, 8, 0, 0, 0, 4},
    {"add.v.v mode=1", 0x0C550100, 12, 5, 5, 0x100, 4},
    {"sub.i.i", 0x0D220000, 13, 2, 2, 0, 4},
    {"neg.d", 0x11000000, 17, 0, 0, 0, 4},
    {"shr.i.i mode=2", 0x14220200, 20, 2, 2, 0x200, 4},
    {"cmp.i.i lt", 0x15220100, 21, 2, 2, 0x100, 4},
    {"cmp.v.v 14", 0x15550E00, 21, 5, 5, 0xE00, 4},
    {"b 2", 0x16000002, 22, 0, 0, 2, 4},
    {"bf -3", 0x187FFFFD, 24, 15, 7, -3, 4},
    {"call.i 5, 2", 0x59020002, 25, 2, 0, 2, 8},
    {"call.v 1", 0x19050001, 25, 5, 0, 1, 4},
    {"ret.v", 0x1C050000, 28, 5, 0, 0, 4},
    {"exit.i", 0x1D020000, 29, 2, 0, 0, 4},
    {"popz.v", 0x1E050000, 30, 5, 0, 0, 4},
    {"break -1", 0xFFFFFFFF, 31, 15, 15, -1, 4},
    {"break.i.e -11, 42", 0xFFF2FFF5, 31, 2, 15, -11, 8},
    {".word 0x4008ABCD", 0x4008ABCD, 0, 8, 0, int16_t(0xABCD), 4},
};

TEST(KitAssembler, InstructionTableReadsBack) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        kit::Code code = kit::Assemble(c.text);
        // Stops this test before WordAt reads a word that was never assembled.
        ASSERT_GE(code.bytes.size(), 4u);
        uint32_t w = code.WordAt(0);
        EXPECT_EQ(w, c.word) << std::hex << w;
        kit::Fields f = kit::Decode(w);
        EXPECT_EQ(f.opcode, c.opcode);
        // For a branch the type fields are merely bits of the offset: "bf -3" stores 0x7FFFFD, so
        // its row expects types 15 and 7.
        EXPECT_EQ(f.typeA, c.typeA);
        EXPECT_EQ(f.typeB, c.typeB);
        EXPECT_EQ(f.immediate, c.immediate);
        EXPECT_EQ(f.length, c.length);
        // Decode works out the length from the word alone; this holds the bytes the assembler
        // really wrote to the same number.
        EXPECT_EQ(code.bytes.size(), c.length);
    }
}

// The instructions start at 0, 12, 20 and 32, and each operand begins 4 bytes later. The 64-bit
// operand at 24 has its low word first, so 0x123456789 reads as 0x23456789, then 1.
TEST(KitAssembler, OperandsAreLittleEndianAfterTheWord) {
    kit::Code code = kit::Assemble("push.d 1.5\npush.i -2\npush.l 0x123456789\ncall.i 100004, 0");
    double d;
    std::memcpy(&d, code.bytes.data() + 4, 8);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(code.WordAt(16), 0xFFFFFFFEu);
    EXPECT_EQ(code.WordAt(24), 0x23456789u);
    EXPECT_EQ(code.WordAt(28), 0x1u);
    EXPECT_EQ(code.WordAt(36), 100004u);
    EXPECT_EQ(code.instructions, (std::vector<uint32_t>{0, 12, 20, 32}));
}

// Offsets count words from the branch itself, not from the instruction after it: "bt" at byte 8
// reaches byte 16 with 2, and "b" at byte 12 returns to 0 with -3. Label() gives bytes instead.
TEST(KitAssembler, LabelsBecomeWordOffsetsFromTheBranch) {
    kit::Code code = kit::Assemble(R"(
        top:  push.i 1        ; 8 bytes
              bt done
              b top           // backwards
        done: exit.i
    )");
    EXPECT_EQ(kit::Decode(code.WordAt(8)).branch, 2);
    EXPECT_EQ(kit::Decode(code.WordAt(12)).branch, -3);
    EXPECT_EQ(code.Label("done"), 16u);
}

// A "%LABEL" operand is the label's byte offset in the operand's type: the same bytes as the number
// written out, whether the label comes before or after it.
TEST(KitAssembler, LabelOperandsAreTheLabelsByteOffsets) {
    // The pushes differ in operand size (4 bytes, or 8 for d and l), which puts "back" at 12 and
    // "end" at 52. Both directions occur: %end is used before its label, %back after.
    const char* body = "push.i %end\nconv.i.v\nback: push.d %back\npush.f %end\npush.l %end\npush.b %back\nend: exit.i";
    const kit::Code code = kit::Assemble(body);
    // These offsets are pasted into the text below, so a wrong one ends the test here.
    ASSERT_EQ(code.Label("back"), 12u);
    ASSERT_EQ(code.Label("end"), 52u);
    std::string written = body;
    // Replaces every use by its decimal offset; name + 1 skips the percent sign. Definitions such
    // as "end:" have no such sign and stay, so the second text assembles to the same layout.
    for (const char* name : {"%end", "%back"})
        for (size_t at; (at = written.find(name)) != std::string::npos;)
            written.replace(at, std::strlen(name), std::to_string(code.Label(name + 1)));
    EXPECT_EQ(code.bytes, kit::Assemble(written).bytes) << written;
    EXPECT_EQ(code.WordAt(4), 52u);
    try {
        kit::Assemble("push.i 1\npush.i %nowhere\nexit.i");
        // Reached only when Assemble didn't throw.
        ADD_FAILURE() << "accepted";
    } catch (const kit::AsmError& e) {
        EXPECT_EQ(std::string(e.what()), "line 2: unknown label nowhere");
    }
}

// Names can't be resolved while assembling, so the code lists where each is used and the operand
// holds only access bits until Resolve adds the number. Instructions start at 0, 8, 16, 24, 32 and
// 40.
TEST(KitAssembler, ReferencesAreRecordedForThePackageWriter) {
    kit::Code code = kit::Assemble(R"(
        push.v self.x
        pop.v.v global.y[]
        push.v self.#7 @0x80000000
        push.s "hi; there"
        call.i show_debug_message, 1
        push.i fn:my_func
    )");
    // Four operands could look like variables, but "#7" is already a number and leaves no
    // reference, so only x and y are listed.
    ASSERT_EQ(code.vars.size(), 2u);
    EXPECT_EQ(code.vars[0].name, "x");
    EXPECT_EQ(code.vars[0].selector, -1);
    EXPECT_EQ(code.vars[1].at, 8u);
    EXPECT_EQ(code.WordAt(4), 0xA0000000u);
    EXPECT_EQ(code.WordAt(12), 0x20000000u);  // index popped
    EXPECT_EQ(code.WordAt(20), 0x80000007u);  // raw id, explicit access bits
    // The instance number goes into the instruction word less 100000, and bit 0x40000000 in the
    // operand records that: 0xA0000000 becomes 0xE0000000.
    EXPECT_EQ(kit::Assemble("push.v 100001.y").WordAt(4), 0xE0000000u);  // instance id: +100000 bit
    ASSERT_EQ(code.strings.size(), 1u);
    EXPECT_EQ(code.strings[0].text, "hi; there");
    // A string's position is that of its operand, 4 past the instruction at 24, whereas variables
    // and functions record the instruction's own start.
    EXPECT_EQ(code.strings[0].at, 28u);
    ASSERT_EQ(code.funcs.size(), 2u);
    EXPECT_EQ(code.funcs[0].name, "show_debug_message");
    EXPECT_EQ(code.funcs[0].at, 32u);
    EXPECT_EQ(code.funcs[1].at, 40u);

    // The callbacks number variables, functions and strings, in that order. The last two take the
    // same argument type, so swapping them would still compile; the different results 42 and 3
    // expose it.
    kit::Resolve(code, [](const kit::VarRef& v) { return v.name == "x" ? 100000 : 100001; },
                 [](const std::string&) { return 42; }, [](const std::string&) { return 3; });
    EXPECT_EQ(code.WordAt(4), 0xA0000000u | 100000);
    EXPECT_EQ(code.WordAt(12), 0x20000000u | 100001);
    EXPECT_EQ(code.WordAt(28), 3u);
    EXPECT_EQ(code.WordAt(36), 42u);
}

TEST(KitAssembler, MistakesNameTheLine) {
    // Each text breaks one rule, among them a missing operand, an undefined label, a value too big
    // for 16 bits (70000) and a label defined twice.
    const char* bad[] = {"frob.i", "push.q 1", "push.i", "b nowhere", "push.v x", "dup.i 1, 2, 3",
                         "pushi.e 70000", "x: x: exit.i", "break.i -1"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        try {
            kit::Assemble(std::string("exit.i\n") + text);
            ADD_FAILURE() << "accepted";
        } catch (const kit::AsmError& e) {
            // rfind with position 0 can match only at the start, which makes this a prefix test;
            // the rest of the message is free to change.
            EXPECT_EQ(std::string(e.what()).rfind("line 2:", 0), 0u) << e.what();
        }
    }
}

TEST(KitAssembler, LegacyWordsUseTheOldNumbering) {
    // The shift drops everything but the top byte: 0x45 becomes 0x41, opcode 1 with the operand
    // bit 0x40 still set.
    EXPECT_EQ(kit::ToLegacyWord(0x4552FFFF) >> 24, 0x41u);  // pop 5 -> 1, bit 30 kept
    // The old form has an opcode for each comparison, so the kind 3 in the upper immediate byte
    // moves into the opcode and must not remain there.
    EXPECT_EQ(kit::ToLegacyWord(0x15220300), 0x13220000u);  // cmp eq -> old 19, kind cleared
    EXPECT_EQ(kit::ToLegacyWord(0x16000002) >> 24, 23u);    // b 22 -> 23
    EXPECT_EQ(kit::ToLegacyWord(0x1D020000) >> 24, 30u);    // exit 29 -> 30
    EXPECT_EQ(kit::ToLegacyWord(0xFFFFFFFF), 0xFFFFFFFFu);  // break stays
    EXPECT_THROW(kit::ToLegacyWord(0x040F0001), kit::AsmError);  // pushi has no old form
    EXPECT_EQ(kit::ToLegacyWord(0x1E050000), 0x1F050000u);  // popz 30 -> 31, the same handler
}

}  // namespace

}  // namespace Assembler_test
