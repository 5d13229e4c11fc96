// The test kit's package writer: container framing, chunk layouts and occurrence chains.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "kit/PackageWriter.h"

namespace PackageWriter_test {

namespace {

// Assembles small scripts into packages and parses the resulting bytes by hand, so that the writer
// is checked against the format and not against its own reader. Chunks finds where each chunk's
// data starts; from there the tests follow offsets, counted from the start of the package, with
// U32 and TextAt. The positions of the bytecode come from the package's layout, which is read
// after Build. Several tests run for versions 14 and 17, whose code, variable and function records
// differ in shape. The readers do no bounds check, so an offset must lie inside the bytes.
uint32_t U32(const std::vector<uint8_t>& b, uint32_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The chunks of a package by id: data offset and size.
std::map<std::string, std::pair<uint32_t, uint32_t>> Chunks(const std::vector<uint8_t>& b) {
    std::map<std::string, std::pair<uint32_t, uint32_t>> out;
    // The walk starts behind "FORM" and its size word. A chunk's size leaves out its own 8-byte
    // head, hence the step of 8 + size.
    for (uint32_t at = 8; at + 8 <= b.size();) {
        uint32_t size = U32(b, at + 4);
        out[std::string(reinterpret_cast<const char*>(b.data() + at), 4)] = {at + 8, size};
        at += 8 + size;
    }
    return out;
}

std::string TextAt(const std::vector<uint8_t>& b, uint32_t at) {
    return std::string(reinterpret_cast<const char*>(b.data() + at));
}

// Instructions with an operand take 8 bytes and the others 4, so the variable is used at 0 and 20,
// the call sits at 28 and the code is 40 bytes long. The chain test relies on these positions.
const char* kTwoUses = R"(
    push.v self.hp
    push.i 1
    add.v.i
    pop.v.v self.hp
    call.i show_debug_message, 1
    exit.i
)";

TEST(KitPackage, ContainerFramesEveryChunk) {
    for (uint8_t version : {14, 17}) {
        kit::Package p(version);
        p.AddCode("vsl_Script_a", kTwoUses);
        std::vector<uint8_t> b = p.Build();
        EXPECT_EQ(std::memcmp(b.data(), "FORM", 4), 0);
        // The container's size word does not count the 8 bytes of its own head.
        EXPECT_EQ(U32(b, 4), b.size() - 8);
        auto chunks = Chunks(b);
        for (const char* id : {"GEN8", "STRG", "VARI", "FUNC", "CODE"}) EXPECT_TRUE(chunks.count(id)) << id;
        uint32_t gen8 = chunks["GEN8"].first;
        EXPECT_EQ(b[gen8 + 1], version);
        EXPECT_EQ(chunks["CODE"].first, p.layout.chunk[kit::Package::kCODE]);
    }
}

TEST(KitPackage, StringsHoldLengthTextAndZero) {
    kit::Package p;
    p.AddString("first");
    p.AddCode("vsl_Script_s", "push.s \"second\"\npopz.s\nexit.i");
    std::vector<uint8_t> b = p.Build();
    uint32_t strg = Chunks(b)["STRG"].first;
    ASSERT_GE(U32(b, strg), 3u);  // first, second, the code name
    // The offset table follows the count, so string 1 is at strg + 4 + 4 * 1.
    uint32_t s1 = U32(b, strg + 8);
    EXPECT_EQ(U32(b, s1), 6u);
    EXPECT_EQ(TextAt(b, s1 + 4), "second");
    // The push operand was given the string's index.
    EXPECT_EQ(U32(b, p.layout.bytecode[0] + 4), 1u);
}

TEST(KitPackage, NewCodeEntriesPointAtTheirBytecode) {
    kit::Package p;
    p.AddCode("vsl_Script_a", "push.i 1\nhere: exit.i", 3, 2);
    // This entry reuses the bytecode of entry 0 and starts at the label, 8 bytes in, behind the
    // push and its operand.
    p.AddSharedCode("vsl_Script_b", 0, "here");
    p.code.push_back(kit::CodeEntry{});
    p.code.back().absent = true;
    std::vector<uint8_t> b = p.Build();
    uint32_t code = Chunks(b)["CODE"].first;
    EXPECT_EQ(U32(b, code), 3u);
    EXPECT_EQ(U32(b, code + 12), 0u);  // the absent entry
    for (int i = 0; i < 2; ++i) {
        uint32_t e = U32(b, code + 4 + 4 * i);
        EXPECT_EQ(TextAt(b, U32(b, e)), i == 0 ? "vsl_Script_a" : "vsl_Script_b");
        // Both entries give the length of the whole shared bytecode, 8 + 4 = 12, although the
        // second starts inside it.
        EXPECT_EQ(U32(b, e + 4), 12u);
        // The bytecode offset is signed and counted from the word that holds it, so that word's
        // own position is added.
        EXPECT_EQ(e + 12 + int32_t(U32(b, e + 12)), p.layout.bytecode[0]);
        EXPECT_EQ(U32(b, e + 16), i == 0 ? 0u : 8u);
    }
    uint32_t e0 = U32(b, code + 4);
    EXPECT_EQ(U32(b, e0 + 8), 3u | (2u << 16));
}

TEST(KitPackage, OldCodeEntriesCarryOldOpcodes) {
    kit::Package p(14);
    p.AddCode("vsl_Script_a", "push.i 1\ncmp.i.i ge\nexit.i");
    std::vector<uint8_t> b = p.Build();
    uint32_t e = U32(b, Chunks(b)["CODE"].first + 4);
    EXPECT_EQ(U32(b, e + 4), 16u);
    // An old entry has just a name and a length before its bytecode, which follows inline: the
    // push is at e + 8, the compare at e + 16 and the exit at e + 20.
    EXPECT_EQ(p.layout.bytecode[0], e + 8);
    EXPECT_EQ(U32(b, e + 16), 0x15220000u);  // compare "ge" is old opcode 16 + 5
    EXPECT_EQ(U32(b, e + 20) >> 24, 30u);    // exit
}

// Each chain starts at the first occurrence and each link holds the distance to the next.
TEST(KitPackage, ChainsLinkEveryOccurrence) {
    for (uint8_t version : {14, 17}) {
        SCOPED_TRACE(int(version));
        bool nl = version > 14;
        kit::Package p(version);
        p.AddCode("vsl_Script_a", kTwoUses);
        p.AddCode("vsl_Script_b", "call.i show_debug_message, 0\npush.v self.hp\npopz.v\nexit.i");
        std::vector<uint8_t> b = p.Build();
        auto chunks = Chunks(b);
        // The newer chunk begins with three count words; the old one starts directly with the
        // first record.
        uint32_t vari = chunks["VARI"].first + (nl ? 12 : 0);
        EXPECT_EQ(TextAt(b, U32(b, vari)), "hp");
        uint32_t count = U32(b, vari + (nl ? 12 : 4));
        uint32_t pos = U32(b, vari + (nl ? 16 : 8));
        ASSERT_EQ(count, 3u);
        std::vector<uint32_t> sites;
        for (uint32_t k = 0; k < count; ++k) {
            sites.push_back(pos);
            uint32_t link = U32(b, pos + 4);
            EXPECT_EQ(link & 0xE0000000u, 0xA0000000u);
            // The top bits of the link hold flags, so they are masked off before the distance is
            // added: 28 bits remain in the new layout and 29 in the old.
            pos += link & (nl ? 0x0FFFFFFFu : 0x1FFFFFFFu);
        }
        uint32_t a = p.layout.bytecode[0], c = p.layout.bytecode[1];
        // The chain runs across code entries: its last step goes from the pop in the first script
        // to the push behind the 8-byte call in the second.
        EXPECT_EQ(sites, (std::vector<uint32_t>{a, a + 20, c + 8}));

        uint32_t func = chunks["FUNC"].first + (nl ? 4 : 0);
        EXPECT_EQ(TextAt(b, U32(b, func)), "show_debug_message");
        EXPECT_EQ(U32(b, func + 4), 2u);
        uint32_t first = U32(b, func + 8);
        // The new layout addresses the operand of the call, 4 bytes into the instruction, and the
        // old one the instruction itself.
        EXPECT_EQ(first, a + 28 + (nl ? 4 : 0));
        uint32_t operand = first + (nl ? 0 : 4);
        // The distance joins two positions of the same kind, operand to operand or instruction to
        // instruction, while the link itself is stored in the operand in both layouts.
        EXPECT_EQ(first + int32_t(U32(b, operand)), c + (nl ? 4 : 0));
    }
}

TEST(KitPackage, VariHeaderCountsAndLocalLists) {
    kit::Package p;
    kit::CodeEntry e;
    e.name = "vsl_Script_f";
    e.code = kit::Assemble("push.v global.g\npop.v.v local.t\npush.v self.a\npopz.v\nexit.i");
    e.locals = 4;
    e.localNames = {"t", "u"};
    p.AddCode(std::move(e));
    std::vector<uint8_t> b = p.Build();
    auto chunks = Chunks(b);
    uint32_t vari = chunks["VARI"].first;
    EXPECT_EQ(U32(b, vari), 1u);      // globals
    EXPECT_EQ(U32(b, vari + 4), 1u);  // instance variables
    EXPECT_EQ(U32(b, vari + 8), 4u);  // most locals
    // A 12-byte header and 20 bytes each for g, t and a. The name u gets no record because no
    // instruction uses it.
    EXPECT_EQ(chunks["VARI"].second, 12u + 3 * 20);
    uint32_t func = chunks["FUNC"].first;
    EXPECT_EQ(U32(b, func), 0u);
    // With no functions the count of local lists follows at once. A list is its length, the code's
    // name, then an index and a name offset for each local, so index 1 is at 24 and its name at
    // 28.
    EXPECT_EQ(U32(b, func + 4), 1u);
    EXPECT_EQ(U32(b, func + 8), 2u);
    EXPECT_EQ(TextAt(b, U32(b, func + 12)), "vsl_Script_f");
    EXPECT_EQ(U32(b, func + 24), 1u);
    EXPECT_EQ(TextAt(b, U32(b, func + 28)), "u");
}

TEST(KitPackage, WritesTheSameBytesToAFile) {
    kit::Package p;
    p.AddCode("vsl_Script_a", kTwoUses);
    std::string path = ::testing::TempDir() + "kit_package_test.ios";
    p.WriteFile(path);
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> onDisk((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The package is built again here after the file was written, so this also needs a repeated
    // build to give equal bytes.
    EXPECT_EQ(onDisk, p.Build());
    std::remove(path.c_str());
}

}  // namespace

}  // namespace PackageWriter_test
