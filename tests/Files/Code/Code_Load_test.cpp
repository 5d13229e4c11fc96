// Loading the code chunks (STRG, VARI, CODE, FUNC) of packages written by the test kit, in the old
// and new layouts, and refusing corrupt ones without touching memory outside the package.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_FuncChunk.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "kit/PackageWriter.h"
#include "kit/RuntimeState.h"
#include "kit/ScopedBuiltins.h"

namespace Code_Load_test {

namespace {

// Builds small packages with the test kit, loads them and checks both the loader's tables and the
// package bytes. A test assembles source into a kit::Package, copies the result of Build into a
// Loaded and calls Load, which patches variable and function operands in place; p.layout and the
// offsets noted by the assembler then say where to look. The corruption tests damage the built
// bytes first and expect a refusal with a fitting message. The loader's tables are global, so a
// package is unloaded before the next is loaded.
void NoOp(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}

// The package in a heap block of exactly its size, so that the sanitizer sees any access past it.
struct Loaded {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;
    explicit Loaded(const std::vector<uint8_t>& b) : bytes(new uint8_t[b.size()]), size(uint32_t(b.size())) {
        std::memcpy(bytes.get(), b.data(), b.size());
    }
    // Copies the bytes because an offset in the package need not be aligned. There is no range
    // check here, so the caller must keep at + 4 within the size.
    uint32_t U32(uint32_t at) const {
        uint32_t v;
        std::memcpy(&v, bytes.get() + at, 4);
        return v;
    }
    // These tests check how the chunks are read and patched, on code that is never run: the
    // verifier (tested in Code_Verify_test) is left out.
    bool Load() { return Code_LoadPackage(bytes.get(), size, false); }
};

// Registers the two functions that the sample code calls, since loading resolves references by
// name against the function table. A test's Loaded is local to its body and already gone when
// TearDown runs, so the unloading there cannot count on the package bytes.
class CodeLoad : public ::testing::Test {
protected:
    kit::ScopedBuiltins builtins;  // the stand-ins registered for the test go with it
    void SetUp() override {
        Function_Register("show_debug_message", &NoOp, 1);
        Function_Register("array_length", &NoOp, 1);
        // The index is looked up instead of assumed, so the tests hold whatever the table
        // contained before.
        showId = Function_Find("show_debug_message");
        lengthId = Function_Find("array_length");
    }
    void TearDown() override {
        Code_UnloadPackage();
        Function_Free();
        kit::ResetErrorState();
    }
    int32_t showId = -1, lengthId = -1;
};

// The tests refer to occurrences by position: vars 0 to 2 are hp (read, written, then global) and
// vars 3 is the array read of speed_up. Changing these lines shifts those indices and the site
// count in the function test.
const char* kMain = R"(
    push.v self.hp
    push.i 1
    add.v.i
    pop.v.v self.hp
    push.v global.hp
    call.i show_debug_message, 1
    popz.v
    push.v self.speed_up[]
    call.i array_length, 1
    exit.i
)";
// Holds vars 0 (speed_up) and 1 (hp), one call and the one string operand that the string test
// reads.
const char* kSecond = R"(
    call.i show_debug_message, 0
    push.v self.speed_up
    pop.v.v self.hp
    push.s "greeting"
    popz.s
    exit.i
)";

TEST_F(CodeLoad, VariablesOfBothLayoutsGetTheirIds) {
    // 14 stands for the old layout and 17 for the new one; the same source has to give the same
    // ids in both.
    for (uint8_t version : {14, 17}) {
        // The cast makes the trace print a number, as a uint8_t would be streamed as a character.
        SCOPED_TRACE(int(version));
        kit::Package p(version);
        p.AddCode("vsl_Script_main", kMain);
        p.AddCode("vsl_Script_second", kSecond);
        Loaded pkg(p.Build());
        ASSERT_TRUE(pkg.Load()) << Code_LastLoadError();
        int32_t hp = Variable_GetID("hp"), speed = Variable_GetID("speed_up");
        if (version > 14) {
            // One id per name, however many entries (instance and global) list it.
            EXPECT_EQ(hp, 100000);
            EXPECT_EQ(speed, 100001);
        } else {
            EXPECT_EQ(hp, -1);  // the old layout keeps no name map
            hp = Variable_FindOrAddLegacy("hp");
            speed = Variable_FindOrAddLegacy("speed_up");
            EXPECT_EQ(hp, 100000);
            EXPECT_EQ(speed, 100001);
        }
        EXPECT_STREQ(Variable_GetName(hp), "hp");
        EXPECT_STREQ(Variable_GetName(speed), "speed_up");
        // An id in range but without a name gives a placeholder text and not null.
        EXPECT_STREQ(Variable_GetName(100000 + 57), "<unknown variable>");

        // Every operand now holds the id under its own access bits.
        const kit::Code& main = p.code[0].code;
        // Start of each entry's bytecode within the package; the positions noted by the assembler
        // are relative to it.
        const uint32_t a = p.layout.bytecode[0], b = p.layout.bytecode[1];
        // The operand is the word after the instruction, hence the + 4. The top bits hold the kind
        // of access and the rest the id: hp is 100000, or 0x186A0, so a plain access reads
        // 0xA00186A0 and the array access to speed_up reads 0x200186A1.
        struct Expect { uint32_t at; uint32_t word; };
        const Expect expects[] = {
            {a + main.vars[0].at + 4, 0xA0000000u | uint32_t(hp)},
            {a + main.vars[1].at + 4, 0xA0000000u | uint32_t(hp)},
            {a + main.vars[2].at + 4, 0xA0000000u | uint32_t(hp)},
            {a + main.vars[3].at + 4, 0x20000000u | uint32_t(speed)},
            {b + p.code[1].code.vars[0].at + 4, 0xA0000000u | uint32_t(speed)},
            {b + p.code[1].code.vars[1].at + 4, 0xA0000000u | uint32_t(hp)},
        };
        for (const Expect& e : expects) EXPECT_EQ(pkg.U32(e.at), e.word) << e.at;
        // Clears the tables so that the second layout numbers its names from 100000 again.
        Code_UnloadPackage();
    }
}

TEST_F(CodeLoad, VariHeaderCountsSizeTheObjects) {
    kit::Package p;
    // The 3 is the entry's number of locals, which comes back below as the maximum.
    p.AddCode("vsl_Script_main", kMain, 3);
    // Has to be set before Build writes the header.
    p.instanceCount = 0;
    Loaded pkg(p.Build());
    ASSERT_TRUE(pkg.Load()) << Code_LastLoadError();
    EXPECT_EQ(Variable_GlobalCount(), 1);
    EXPECT_EQ(Variable_InstanceCount(), 2);  // 0 in the header means 2
    EXPECT_EQ(Variable_MaxLocals(), 3);
}

TEST_F(CodeLoad, NamesMadeAtRunTimeKeepTheirIds) {
    // No package is loaded here; the tables are set up empty by hand, so the first name gets id
    // 100000.
    Variable_InitTables(0, 0, 0);
    int32_t a = Variable_GetOrAddID("alpha");
    int32_t b = Variable_GetOrAddID("beta");
    EXPECT_EQ(a, 100000);
    EXPECT_EQ(b, 100001);
    EXPECT_EQ(Variable_GetOrAddID("alpha"), a);
    EXPECT_STREQ(Variable_GetName(b), "beta");
    // Adds a name under an id chosen by the caller, far from the next free one, and it must be
    // found in both directions.
    Variable_AddName("gamma", 100123);
    EXPECT_EQ(Variable_GetID("gamma"), 100123);
    EXPECT_STREQ(Variable_GetName(100123), "gamma");
    EXPECT_EQ(Variable_FindForScope("gamma", 0), 100123);
    // The same name under another scope is not found, although scope 0 has it.
    EXPECT_EQ(Variable_FindForScope("gamma", 3), -1);
    // A plain look-up reports a missing name with -1 and does not add it.
    EXPECT_EQ(Variable_GetID("delta"), -1);
}

TEST_F(CodeLoad, FunctionReferencesOfBothLayoutsGetTheirIds) {
    for (uint8_t version : {14, 17}) {
        SCOPED_TRACE(int(version));
        kit::Package p(version);
        p.AddCode("vsl_Script_main", kMain);
        p.AddCode("vsl_Script_second", kSecond);
        // Covers the second way to name a function: pushing it as a value leaves a reference to be
        // patched just as a call does.
        p.AddCode("vsl_Script_third", "call.i show_debug_message, 0\npush.i fn:array_length\nexit.i");
        Loaded pkg(p.Build());
        ASSERT_TRUE(pkg.Load()) << Code_LastLoadError();
        int sites = 0;
        for (size_t i = 0; i < p.code.size(); ++i)
            for (const kit::FuncRef& f : p.code[i].code.funcs) {
                int32_t want = f.name == "show_debug_message" ? showId : lengthId;
                // After loading, the word behind the instruction must be the function's table
                // index, whatever link the package stored there.
                EXPECT_EQ(int32_t(pkg.U32(p.layout.bytecode[i] + f.at + 4)), want) << f.name;
                ++sites;
            }
        // Also guards the loop itself: if the assembler noted no references, the comparisons above
        // would pass without running.
        EXPECT_EQ(sites, 5);  // three occurrences of one name, two of the other
        Code_UnloadPackage();
    }
}

TEST_F(CodeLoad, CodeEntriesOfBothLayouts) {
    for (uint8_t version : {14, 17}) {
        SCOPED_TRACE(int(version));
        const bool nl = version > 14;
        kit::Package p(version);
        // The last two numbers are the locals (4) and arguments (2) of the entry.
        p.AddCode("vsl_Script_main", kMain, 4, 2);
        // Keeps a slot in the table without any code behind it. The slot still counts, so the
        // entry after it has index 2.
        p.code.push_back(kit::CodeEntry{});
        p.code.back().absent = true;
        p.AddCode(kit::CodeEntry{"", kit::Assemble("exit.i")});
        // Added for the new layout alone, which is why the expected count is 4 there and 3 in the
        // old one.
        if (nl) p.AddSharedCode("vsl_Script_tail", 0, "", 1, 0);
        Loaded pkg(p.Build());
        ASSERT_TRUE(pkg.Load()) << Code_LastLoadError();
        EXPECT_TRUE(Code_IsPresent());
        EXPECT_EQ(Code_IsNewFormat(), nl);
        EXPECT_EQ(Code_EntryCount(), nl ? 4 : 3);

        CodeEntryInfo e;
        ASSERT_TRUE(Code_GetEntry(0, &e));
        EXPECT_STREQ(e.name, "vsl_Script_main");
        // The entry points into the loaded package and holds no copy, so it must not be used once
        // the Loaded is gone.
        EXPECT_EQ(e.words, pkg.bytes.get() + p.layout.bytecode[0]);
        EXPECT_EQ(e.length, int32_t(p.code[0].code.bytes.size()));
        // The old layout reports 0 for both counts, even though the entry was added with 4 and 2.
        EXPECT_EQ(e.locals, nl ? 4 : 0);
        EXPECT_EQ(e.args, nl ? 2 : 0);
        EXPECT_EQ(e.start, 0);
        EXPECT_FALSE(Code_GetEntry(1, &e));  // empty slot
        ASSERT_TRUE(Code_GetEntry(2, &e));
        // An entry with an empty name is valid and reports a null name, so callers must be ready
        // for null.
        EXPECT_EQ(e.name, nullptr);
        EXPECT_EQ(e.length, 4);
        EXPECT_FALSE(Code_GetEntry(7, &e));
        if (nl) {
            ASSERT_TRUE(Code_GetEntry(3, &e));
            EXPECT_EQ(e.words, pkg.bytes.get() + p.layout.bytecode[0]);
            EXPECT_EQ(e.start, 0);
        }
        Code_UnloadPackage();
    }
}

TEST_F(CodeLoad, SharedEntryStartsInsideAnotherEntrysBytecode) {
    kit::Package p;
    p.AddCode("vsl_Script_outer", "push.i 1\npopz.i\ninner: push.i 2\npopz.i\nexit.i");
    p.AddSharedCode("vsl_Script_inner", 0, "inner", 0, 1);
    Loaded pkg(p.Build());
    ASSERT_TRUE(pkg.Load()) << Code_LastLoadError();
    CodeEntryInfo e;
    ASSERT_TRUE(Code_GetEntry(1, &e));
    EXPECT_STREQ(e.name, "vsl_Script_inner");
    // The label comes after push.i (8 bytes) and popz.i (4 bytes), so the start is 12. The length
    // stays that of the whole shared block, 8 + 4 + 8 + 4 + 4 = 28, and is not reduced to the 16
    // bytes after the start.
    EXPECT_EQ(e.start, 12);
    EXPECT_EQ(e.length, 28);
    EXPECT_EQ(e.args, 1);
}

// Old bytecode is rewritten to the current numbering: it must read back as it was assembled.
TEST_F(CodeLoad, LegacyBytecodeIsRewritten) {
    // Mixes conversion, arithmetic, comparison, calls and jumps. The jumps go both back (top) and
    // forward (next), so distances of either sign pass through the rewriting.
    const char* src = R"(
        top: push.d 2.5
        conv.d.i
        dup.i 0
        mul.i.i
        cmp.i.i le
        cmp.v.v gt
        bf top
        b next
        next: call.i 12, 0
        pushenv top
        popenv top
        ret.v
        popz.i
        break.e -1
        exit.i
    )";
    kit::Package p(13);
    p.AddCode("vsl_Script_legacy", src);
    Loaded pkg(p.Build());
    ASSERT_TRUE(pkg.Load()) << Code_LastLoadError();
    const kit::Code& code = p.code[0].code;
    for (uint32_t at : code.instructions) {
        // The assembler's own word is the reference for the instruction found at this offset in
        // the package.
        uint32_t want = code.WordAt(at);
        // Looks at the low five bits of the top byte: 30 (binary 11110) becomes 31 (11111) and the
        // three bits above them stay as they are.
        if (((want >> 24) & 0x1F) == 30) want |= 0x1F000000u;  // the old set drops with 31
        EXPECT_EQ(pkg.U32(p.layout.bytecode[0] + at), want) << std::hex << want;
    }
}

TEST_F(CodeLoad, StringsAndLocalListsAreRead) {
    kit::Package p;
    // Added before any code, so that this text has index 0.
    p.AddString("zero");
    kit::CodeEntry e;
    e.name = "vsl_Script_f";
    e.code = kit::Assemble(kSecond);
    e.localNames = {"i", "total"};
    p.AddCode(std::move(e));
    Loaded pkg(p.Build());
    ASSERT_TRUE(pkg.Load()) << Code_LastLoadError();
    int32_t length = 0;
    EXPECT_STREQ(Code_GetString(0, &length), "zero");
    EXPECT_EQ(length, 4);
    // The assembler notes the position of the string operand itself, so no 4 is added here as it
    // is for variables and functions. The word read is an index into the string table.
    int32_t greeting = int32_t(pkg.U32(p.layout.bytecode[0] + p.code[0].code.strings[0].at));
    EXPECT_STREQ(Code_GetString(greeting), "greeting");
    // The count is the first invalid index; like -1 it gives null.
    EXPECT_EQ(Code_GetString(Code_StringCount()), nullptr);
    EXPECT_EQ(Code_GetString(-1), nullptr);
    ASSERT_EQ(Code_LocalsCount(), 1);
    const CodeLocals* locals = Code_GetLocals(0);
    EXPECT_STREQ(locals->codeName, "vsl_Script_f");
    ASSERT_EQ(locals->count, 2);
    EXPECT_STREQ(locals->names[1], "total");
}

TEST_F(CodeLoad, UnknownFunctionEndsTheProgram) {
    kit::Package p;
    p.AddCode("vsl_Script_main", "call.i no_such_function, 0\nexit.i");
    Loaded pkg(p.Build());
    Error_SetVariableTablesReady(false);  // during start-up: the error is shown, not thrown
    // The load runs in a child process, so the exit it causes does not end the test program.
    EXPECT_EXIT(pkg.Load(), ::testing::ExitedWithCode(1), "");
}

// ---- corrupt packages ------------------------------------------------------------------------

struct Corruption {
    const char* what;
    bool newLayout;
    std::function<void(std::vector<uint8_t>&, const kit::Package&)> damage;
    const char* message;  // a part of the refusal text
};

// Put and Get do not check their offset, so damage functions must keep their own accesses inside
// the bytes even where the value written points outside.
void Put(std::vector<uint8_t>& b, uint32_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
uint32_t Get(const std::vector<uint8_t>& b, uint32_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
// Offset of the chunk's contents; the chunk's length is the word just before it.
uint32_t Chunk(const kit::Package& p, int slot) { return p.layout.chunk[slot]; }
// VARI and FUNC entry fields: the first entry's occurrence count and first occurrence.
uint32_t VariEntry(const kit::Package& p) { return Chunk(p, kit::Package::kVARI) + (p.NewLayout() ? 12 : 0); }
// The count is followed by the first occurrence. New entries start after a 12-byte header and have
// the count at offset 12, old ones start at once and have it at offset 4.
uint32_t VariCount(const kit::Package& p) { return VariEntry(p) + (p.NewLayout() ? 12 : 4); }
// The new layout puts a function count in front of the entries. Within an entry the occurrence
// count is at 4 and the first occurrence at 8.
uint32_t FuncEntry(const kit::Package& p) { return Chunk(p, kit::Package::kFUNC) + (p.NewLayout() ? 4 : 0); }

std::vector<Corruption> Corruptions() {
    std::vector<Corruption> out;
    for (bool nl : {false, true}) {
        using P = kit::Package;
        // Claims 4 bytes more than the package has.
        out.push_back({"form size", nl, [](auto& b, auto&) { Put(b, 4, Get(b, 4) + 4); }, "form size"});
        out.push_back({"chunk runs past the end", nl,
                       [](auto& b, auto& p) { Put(b, Chunk(p, P::kCODE) - 4, uint32_t(b.size())); },
                       "past the end of the package"});
        out.push_back({"truncated package", nl,
                       [](auto& b, auto&) {
                           // Six bytes go and the form size is then corrected to match (the 8 is
                           // the header in front of the content). Without that correction the form
                           // size check would refuse the package first and the chunk check would
                           // go untested.
                           b.resize(b.size() - 6);
                           Put(b, 4, uint32_t(b.size() - 8));
                       },
                       "past the end of the package"});
        out.push_back({"VARI name past the end", nl, [](auto& b, auto& p) { Put(b, VariEntry(p), uint32_t(b.size()) + 16); },
                       "holds no text"});
        // The instruction word would just fit in the last 4 bytes, but the operand after it would
        // begin at the package's end.
        out.push_back({"VARI first occurrence past the end", nl,
                       [](auto& b, auto& p) { Put(b, VariCount(p) + 4, uint32_t(b.size()) - 4); },
                       "runs outside the package"});
        out.push_back({"VARI chain leaves the package", nl,
                       [](auto& b, auto& p) {
                           // The word after the first occurrence links to the next one. The top
                           // four bits are kept so that just the distance is spoilt, here to
                           // 0x00800000, or 8 MiB ahead.
                           uint32_t link = Get(b, VariCount(p) + 4) + 4;
                           Put(b, link, (Get(b, link) & 0xF0000000u) | 0x00800000u);  // far forward
                       },
                       "runs outside the package"});
        out.push_back({"VARI chain runs backwards out", nl,
                       [](auto& b, auto& p) {
                           uint32_t link = Get(b, VariCount(p) + 4) + 4;
                           // As a signed distance in the low 28 bits, 0x0F000000 is -16777216, far
                           // before the start of the package.
                           Put(b, link, (Get(b, link) & 0xF0000000u) | 0x0F000000u);  // large negative
                       },
                       "runs outside the package"});
        out.push_back({"VARI occurrence count", nl, [](auto& b, auto& p) { Put(b, VariCount(p), 0x7FFFFFFF); },
                       "cannot fit"});
        // A count chosen to wrap: 0x40000000 offsets of 4 bytes make 2^32, which is 0 in 32 bits,
        // so a size check done in 32 bits would let it through.
        out.push_back({"CODE count", nl, [](auto& b, auto& p) { Put(b, Chunk(p, P::kCODE), 0x40000000); },
                       "do not fit"});
        // The entry begins inside the package, but with 6 bytes left its fields run over the end.
        out.push_back({"CODE entry offset", nl,
                       [](auto& b, auto& p) { Put(b, Chunk(p, P::kCODE) + 4, uint32_t(b.size()) - 6); },
                       "runs past the end"});
        out.push_back({"CODE length", nl,
                       [](auto& b, auto& p) { Put(b, p.layout.codeEntry[0] + 4, 0x10000); },
                       "past the end of the package"});
        out.push_back({"CODE cut instruction", nl,
                       [](auto& b, auto& p) { Put(b, p.layout.codeEntry[0] + 4, Get(b, p.layout.codeEntry[0] + 4) - 8); },  // drops exit and the call's operand
                       "runs past the end of its bytecode"});
        out.push_back({"FUNC first occurrence past the end", nl,
                       [](auto& b, auto& p) { Put(b, FuncEntry(p) + 8, uint32_t(b.size()) - 2); },
                       "runs outside the package"});
        out.push_back({"FUNC chain leaves the package", nl,
                       [](auto& b, auto& p) {
                           // The new layout's first occurrence is the operand itself, the old
                           // one's is the instruction 4 bytes earlier.
                           uint32_t operand = Get(b, FuncEntry(p) + 8) + (p.NewLayout() ? 0 : 4);
                           // Outside the package either way: read as signed it is a jump 2 GiB
                           // back, read as unsigned 2 GiB ahead.
                           Put(b, operand, 0x80000000u);
                       },
                       "runs outside the package"});
        // Read as a signed number this count is -1, so a test for too large a value alone would
        // miss it.
        out.push_back({"FUNC occurrence count", nl, [](auto& b, auto& p) { Put(b, FuncEntry(p) + 4, 0xFFFFFFFF); },
                       "cannot fit"});
        // The first offset in the chunk leads to the string's length word. The new length is just
        // below the signed 32-bit maximum, so adding the string's position to it would overflow a
        // signed 32-bit sum.
        out.push_back({"STRG string length", nl,
                       [](auto& b, auto& p) { Put(b, Get(b, Chunk(p, P::kSTRG) + 4), 0x7FFFFFF0); },
                       "runs past the end"});
        // The fields damaged from here on are tested in the new layout only.
        if (nl) {
            // The word at 12 is the distance to the bytecode; with the top bit set it is negative
            // and leads to before the package.
            out.push_back({"CODE bytecode before the package", nl,
                           [](auto& b, auto& p) { Put(b, p.layout.codeEntry[0] + 12, 0x80000000u); },
                           "outside the package"});
            // The start offset, at 16, has to lie within the entry's bytecode, and 4096 is far
            // past the end of kMain.
            out.push_back({"CODE start offset", nl,
                           [](auto& b, auto& p) { Put(b, p.layout.codeEntry[0] + 16, 0x1000); },
                           "start offset"});
            // Another wrapping count: 0x15555556 entries of 12 bytes make 2^32 + 8, which 32-bit
            // arithmetic would take for 8 bytes.
            out.push_back({"FUNC function count", nl,
                           [](auto& b, auto& p) { Put(b, Chunk(p, P::kFUNC), 0x15555556); }, "do not fit"});
            out.push_back({"FUNC local lists", nl,
                           [](auto& b, auto& p) {
                               // Skips the function count and the 12-byte function entries to
                               // reach the local lists.
                               uint32_t lists = Chunk(p, P::kFUNC) + 4 + 12 * Get(b, Chunk(p, P::kFUNC));
                               Put(b, lists + 4, 0x10000000);  // first list's name count
                           },
                           "past the chunk end"});
            // A new entry is 20 bytes long, so this is the name of the second entry: a bad name
            // has to be caught beyond the first entry too.
            out.push_back({"VARI count beyond chunk is ignored but entry name 0 ends", nl,
                           [](auto& b, auto& p) { Put(b, VariEntry(p) + 20, 0xFFFFFFF0u); }, "holds no text"});
        }
    }
    return out;
}

TEST_F(CodeLoad, CorruptChunksAreRefusedClearly) {
    for (const Corruption& c : Corruptions()) {
        SCOPED_TRACE(std::string(c.what) + (c.newLayout ? " (new layout)" : " (old layout)"));
        kit::Package p(c.newLayout ? 17 : 14);
        kit::CodeEntry e;
        e.name = "vsl_Script_main";
        e.code = kit::Assemble(kMain);
        // Gives the package a local list, which the "FUNC local lists" case needs to have
        // something to damage.
        e.localNames = {"i"};
        p.AddCode(std::move(e));
        p.AddCode("vsl_Script_second", kSecond);
        std::vector<uint8_t> bytes = p.Build();
        // Runs on the built bytes, when the layout offsets are known, and before the copy into
        // Loaded, so that a truncated package also gets a block of its shortened size.
        c.damage(bytes, p);
        Loaded pkg(bytes);
        EXPECT_FALSE(pkg.Load());
        EXPECT_NE(std::string(Code_LastLoadError()).find(c.message), std::string::npos) << Code_LastLoadError();
        // Needed after a refusal as well, because chunks read before the bad one may have filled
        // their tables.
        Code_UnloadPackage();
    }
}

// The single readers refuse a chunk that does not lie inside the package they are given.
TEST_F(CodeLoad, ReadersCheckTheChunkAgainstThePackage) {
    kit::Package p;
    p.AddCode("vsl_Script_main", kMain);
    Loaded pkg(p.Build());
    uint8_t* base = pkg.bytes.get();
    uint8_t* vari = base + p.layout.chunk[kit::Package::kVARI];
    // The whole package size is given as the chunk's length although the chunk starts further in,
    // so its end falls outside.
    EXPECT_FALSE(VARI_Load(vari, pkg.size, base, pkg.size));
    EXPECT_FALSE(VARI_LoadLegacy(vari, pkg.size, base, pkg.size));
    EXPECT_FALSE(FUNC_Load(base + p.layout.chunk[kit::Package::kFUNC], pkg.size, base, pkg.size, true));
    EXPECT_FALSE(Code_Load(base + p.layout.chunk[kit::Package::kCODE], pkg.size, base, pkg.size, true));
    // Here even the start is outside, 4 bytes past the end.
    EXPECT_FALSE(STRG_Load(base + pkg.size + 4, 4, base, pkg.size));
    EXPECT_NE(std::string(Code_LastLoadError()).find("does not lie inside the package"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(CodeLoad, RecordsAreBuiltFromTheirEntries) {
    kit::Package p;
    kit::CodeEntry e;
    e.name = "vsl_Script_ctor";
    // push.i takes 8 bytes, popz.i and exit.i 4 each: the block is 16 bytes long and the label
    // stands at 8, which are the size and the offset checked below.
    e.code = kit::Assemble("push.i 1\nhere: popz.i\nexit.i");
    e.locals = 5;
    e.args = 3;
    e.flags = 5;  // uses arguments, needs no locals
    p.AddCode(std::move(e));
    p.AddSharedCode("vsl_Script_part", 0, "here");
    Loaded pkg(p.Build());
    ASSERT_TRUE(pkg.Load()) << Code_LastLoadError();

    CCode* a = CCode_Create(0);
    EXPECT_STREQ(a->i_pName, "vsl_Script_ctor");
    EXPECT_EQ(a->i_kind, 1);
    EXPECT_STREQ(a->i_pSource, "");
    EXPECT_EQ(a->i_CodeIndex, 0);
    EXPECT_EQ(a->i_locals, 5);
    EXPECT_EQ(a->i_args, 3);
    EXPECT_EQ(a->i_flags, CODE_FLAG_USES_ARGUMENTS | CODE_FLAG_NO_LOCALS);
    EXPECT_EQ(a->i_offset, 0);
    // The top bit marks a constructor and is no part of the index: the record reports entry 1 and
    // carries the flag instead.
    CCode* b = CCode_Create(1 | int32_t(0x80000000u));  // constructor code of entry 1
    EXPECT_STREQ(b->i_pName, "vsl_Script_part");
    EXPECT_EQ(b->i_CodeIndex, 1);
    EXPECT_EQ(b->i_offset, 8);
    EXPECT_TRUE(b->i_flags & CODE_FLAG_CONSTRUCTOR);
#if CODE_HAS_VMBUFFER
    ASSERT_NE(a->i_pVM, nullptr);
    EXPECT_EQ(a->i_pVM->m_pBuffer, b->i_pVM->m_pBuffer);  // one shared block
    EXPECT_EQ(a->i_pVM->m_size, 16);
    EXPECT_EQ(a->i_pVM->m_numLocals, 5);
#endif
    // There are two entries, so 9 is out of range. A record is still made, with no name and no
    // bytecode, and has to be destroyed like the others.
    CCode* missing = CCode_Create(9);
    EXPECT_EQ(missing->i_pName, nullptr);
    EXPECT_EQ(missing->i_pVM, nullptr);

    // Records with a non-negative index are listed, newest first.
    EXPECT_EQ(Code_FirstLive(), missing);
    EXPECT_EQ(missing->m_pNext, a);
    // Three records exist but two are listed: b was asked for with the top bit set, which makes
    // the number given to CCode_Create negative.
    EXPECT_EQ(Code_LiveCount(), 2);
    CCode_Destroy(a);
    // Destroying a record also unlinks it, so the one before it must not keep pointing there.
    EXPECT_EQ(missing->m_pNext, nullptr);
    CCode_Destroy(missing);
    // Destroying a record that is not in the list has to work too and leave the count right.
    CCode_Destroy(b);
    EXPECT_EQ(Code_LiveCount(), 0);
    // Running no code at all counts as success.
    EXPECT_TRUE(Code_Perform(nullptr, nullptr, nullptr, nullptr, 0));
}

TEST_F(CodeLoad, RoomCodeTableTakesNullsForMissingCode) {
    kit::Package p;
    p.AddCode("vsl_Object_a", "exit.i");
    Loaded pkg(p.Build());
    ASSERT_TRUE(pkg.Load()) << Code_LastLoadError();
    // Returns the slot used. A code index of -1 still takes slot 0, so that later slots keep their
    // numbers, and the slot reads as null.
    EXPECT_EQ(Code_Add(-1, 0), 0);
    EXPECT_EQ(Code_Get(0), nullptr);
    EXPECT_EQ(Code_Add(0, 0), 1);
    EXPECT_EQ(Code_Add(0, 0), 2);  // grows past the first capacity (the entry count)
    ASSERT_NE(Code_Get(1), nullptr);
    EXPECT_STREQ(Code_Get(2)->i_pName, "vsl_Object_a");
    // A slot past the end also gives null, so null alone does not tell an empty slot from a
    // missing one.
    EXPECT_EQ(Code_Get(3), nullptr);
    // Taken while the table still owns its two records; the null in slot 0 adds nothing to the
    // count.
    const int32_t live = Code_LiveCount();
    Code_Free();
    EXPECT_EQ(Code_Get(1), nullptr);
    EXPECT_EQ(Code_LiveCount(), live - 2) << "the table's records go with it";
}

}  // namespace

}  // namespace Code_Load_test
