// Pre-decoding of bytecode into handler arrays, the shared decode cache, and the debug line tables.
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/MemoryManager.h"
#include "kit/Assembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace VM_Decode_test {

namespace {

// A buffer over assembled words (the words stay owned by the test).
struct Decoded {
    std::vector<uint32_t> words;
    VMBuffer buffer;
    explicit Decoded(std::vector<uint32_t> w) : words(std::move(w)) {
        buffer.m_pBuffer = reinterpret_cast<uint8_t*>(words.data());
        buffer.m_size = int32_t(words.size() * 4);
        VMBuffer::Decode(&buffer);
    }
};

std::vector<uint32_t> Words(const char* text) {
    kit::Code c = kit::Assemble(text);
    return c.Words();
}

}  // namespace

TEST(VM_Decode, InstructionLengthFollowsTheOperandType) {
    struct Case {
        uint32_t word;
        uint32_t length;
    } cases[] = {
        {0x00000000u, 4},                          // no extra operand
        {0x40000000u, 12},                         // double operand
        {0x40010000u, 8},                          // float
        {0x40030000u, 12},                         // int64
        {0x40050000u, 8},                          // variable reference
        {0x40080000u, 4},                          // type 8 and above carry nothing
        {0x400F0000u, 4},
    };
    for (const Case& c : cases) EXPECT_EQ(VM_InstrLength(c.word), c.length) << std::hex << c.word;
}

TEST(VM_Decode, HandlersAndOffsetMap) {
    Decoded d(Words(R"(
        push.d 1.5
        push.i 7
        conv.i.v
        add.v.d
        pop.v.v local.#100001
        call.i 99999, 0
        call.i 100000, 0
        call.i 499999, 1
        call.i 500000, 0
        call.i 500001, 0
        ret.v
    )"));
    VMOpHandler* h = d.buffer.m_pConvertedBuffer;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h[0], DoPush);
    EXPECT_EQ(h[1], DoPush);
    EXPECT_EQ(h[2], DoConvIntToVarFast);
    EXPECT_EQ(h[3], DoAdd);
    EXPECT_EQ(h[4], DoPopLocalFast);
    EXPECT_EQ(h[5], DoCallBuiltin);
    EXPECT_EQ(h[6], DoCallScript);
    EXPECT_EQ(h[7], DoCall);        // the script named by its first argument
    EXPECT_EQ(h[8], DoCallScript);  // 500000 is still a script id
    EXPECT_EQ(h[9], DoCall);        // extension functions
    EXPECT_EQ(h[10], DoRet);
    EXPECT_EQ(h[11], nullptr);

    // push.d is 12 bytes: the two words of its operand map to no instruction.
    const int32_t* map = d.buffer.m_pJumpBuffer;
    EXPECT_EQ(map[0], 0);
    EXPECT_EQ(map[1], -1);
    EXPECT_EQ(map[2], -1);
    EXPECT_EQ(map[3], 1);
    EXPECT_EQ(map[4], -1);
    EXPECT_EQ(map[5], 2);
}

// The threaded loop runs a record inline only when decoding gave it its kind: each variable access a
// loop runs inline must get the kind, and the shapes it does not handle must stay generic.
TEST(VM_Decode, VariableAccessesGetTheKindsTheThreadedLoopRunsInline) {
    struct Case {
        const char* source;
        uint8_t kind;
    } cases[] = {
        {"push.v self.#100001", eVMI_PUSHMEMBER},
        {"push.v stacktop.#100001", eVMI_PUSHMEMBER},
        {"pop.v.v self.#100001", eVMI_POPMEMBER},
        {"push.v local.#100001[]", eVMI_PUSHELEM},
        {"pop.v.v local.#100001[]", eVMI_POPELEM},
        {"push.v arg.#0", eVMI_PUSHARG},
        {"pushloc.v local.#100001", eVMI_PUSHLOC},
        {"pop.v.v local.#100001", eVMI_POPLOC},
        {"pop.v.v stacktop.#100001", eVMI_POPMEMBER},
        {"push.v self.#5", eVMI_GENERIC},            // built-in variables have readers of their own
        {"push.v global.#100001", eVMI_GENERIC},
        {"push.v self.#100001[]", eVMI_GENERIC},
        {"push.i 7", eVMI_PUSH4},
        {"dup.v 0", eVMI_DUPV},
        {"dup.v 1", eVMI_GENERIC},     // two variables
        {"dup.i 0", eVMI_GENERIC},     // an int32 slot
        {"dup.v 1, 1", eVMI_GENERIC},  // a swap
    };
    for (const Case& c : cases) {
        Decoded d(Words(c.source));
        ASSERT_NE(d.buffer.m_pInstrs, nullptr) << c.source;
        EXPECT_EQ(int(d.buffer.m_pInstrs[0].base), int(c.kind)) << c.source;
    }
}

// A frame's cell table is wiped only as far as its code's records number locals: each local once,
// in the order met, none for code that reads no local inline.
TEST(VM_Decode, RecordsCountTheFrameCellsTheyUse) {
    struct Case {
        const char* source;
        int32_t cells;
    } cases[] = {
        {"pushi 1\nconv.i.v\nret.v", 0},
        {"pushloc.v local.#100001\npushloc.v local.#100002\npushloc.v local.#100001\nadd.v.v\npop.v.v local.#100003", 3},
        {"pushloc.v local.#100001\npop.v.v local.#100001", 1},
    };
    for (const Case& c : cases) {
        Decoded d(Words(c.source));
        ASSERT_NE(d.buffer.m_pInstrs, nullptr) << c.source;
        EXPECT_EQ(d.buffer.m_frameCells, c.cells) << c.source;
    }
}

// An expression run is evaluated without the stack: its decoding must take only what that evaluation
// knows (values, a constant right before the operator that takes it, at most eight values deep, the
// whole value stored into a local) and must count its records up to the store.
TEST(VM_Decode, ExpressionsStoredIntoLocalsBecomeOneRun) {
    std::string eight, nine;
    for (int i = 0; i < 8; ++i) eight += "pushloc.v local.#100001\n";
    for (int i = 0; i < 7; ++i) eight += "add.v.v\n";
    for (int i = 0; i < 9; ++i) nine += "pushloc.v local.#100001\n";
    for (int i = 0; i < 8; ++i) nine += "add.v.v\n";
    struct Case {
        std::string source;
        int32_t records;  // 0: no expression run at the first record
    } cases[] = {
        {"pushloc.v local.#100001\npushloc.v local.#100002\npushloc.v local.#100002\nmul.v.v\npushi 7\nmod.i.v\nadd.v.v\n"
         "pop.v.v local.#100001",
         8},
        {"push.v arg.#0\npush.v arg.#1\nsub.v.v\npushi 2\ndiv.i.v\npop.v.v local.#100001\nret.v", 6},
        {eight + "pop.v.v local.#100003", 16},
        {nine + "pop.v.v local.#100003", 0},                                   // nine values deep
        {"pushloc.v local.#100001\npushi 1\nadd.i.v\npop.v.v local.#100001", 0},  // one operator: a shorter run
        {"pushi 2\npushloc.v local.#100001\nmul.v.i\npushi 1\nadd.i.v\npop.v.v local.#100001", 0},  // a constant on the left
        {"pushloc.v local.#100001\npushi 2\npushi 3\nadd.i.i\nmul.i.v\npop.v.v local.#100001", 0},  // int32 arithmetic
        {"pushloc.v local.#100001\npushloc.v local.#100001\nmul.v.v\npushi 1\nadd.i.v\npop.v.v self.#100001", 0},
        {"pushloc.v local.#100001\npushloc.v local.#100001\nmul.v.v\npushi 1\nadd.i.v\nret.v", 0},  // not stored
        {"pushloc.v local.#100001\npushloc.v local.#100001\npushloc.v local.#100001\npushloc.v local.#100001\n"
         "mul.v.v\nadd.v.v\npop.v.v local.#100001\npopz.v",
         0},  // the store leaves a value below
        {"pushloc.v local.#100001\npushloc.v local.#100001\nmul.v.v\npushi 1\nadd.i.v", 0},  // the code ends first
        {"pushloc.v local.#100001\npushloc.v local.#100001\nmul.v.v\npushloc.v local.#100001\nadd.v.v\n"
         "pop.v.v local.#100001[]",
         0},  // an element store
    };
    for (const Case& c : cases) {
        Decoded d(Words(c.source.c_str()));
        ASSERT_NE(d.buffer.m_pInstrs, nullptr) << c.source;
        const VMInstr& first = d.buffer.m_pInstrs[0];
        if (c.records) {
            EXPECT_EQ(int(first.kind), int(eVMI_RUN_EXPR)) << c.source;
            EXPECT_EQ(first.entry, c.records) << c.source;
            EXPECT_EQ(int(d.buffer.m_pInstrs[c.records - 1].base), int(eVMI_POPLOC)) << c.source;
        } else {
            EXPECT_NE(int(first.kind), int(eVMI_RUN_EXPR)) << c.source;
        }
    }
}

// Elements of local arrays at indices converted from values join expression runs: read (of one
// dimension, or of two through the row read) as values, the first one pushed too, and stored into in
// place of a local (the whole expression, or one value). A remainder by a value beside an element
// read, an index that is no value and an element of what is not a local stay apart.
TEST(VM_Decode, ElementsReadAndStoredJoinExpressionRuns) {
    const std::string s = "pushloc.v local.#100001\n";
    const std::string elem = "pushloc.v local.#100002\nconv.v.i\npush.v local.#100003[]\n";
    const std::string row = "pushloc.v local.#100002\nconv.v.i\npush.v local.#100003[]\npush.v arg.#0\nconv.v.i\nbreak.e -2\n";
    const std::string storeAt = "pushloc.v local.#100002\nconv.v.i\npop.v.v local.#100003[]\n";
    const std::string storeRow = "pushloc.v local.#100002\nconv.v.i\npush.v local.#100003[]@0xB0000000\npushloc.v local.#100004\n"
                                 "conv.v.i\nbreak.e -3\n";
    struct Case {
        std::string source;
        int32_t records;  // 0: no expression run at the first record
        uint8_t last;     // the kind of the run's last record
    } cases[] = {
        {s + elem + "add.v.v\npop.v.v local.#100001", 6, eVMI_POPLOC},
        {s + row + "mul.v.v\npop.v.v local.#100001", 9, eVMI_POPLOC},
        {s + elem + row + "add.v.v\nsub.v.v\npop.v.v local.#100005", 13, eVMI_POPLOC},
        {s + "pushi 2\nmul.i.v\n" + storeAt, 6, eVMI_POPELEM},
        {s + storeAt, 4, eVMI_POPELEM},
        {s + elem + "add.v.v\n" + storeRow, 11, eVMI_ELEMSTORE},
        {s + "push.v arg.#0\nadd.v.v\n" + storeRow, 9, eVMI_ELEMSTORE},
        {"top:\n" + s + elem + "add.v.v\npushi 4\ncmp.i.v lt\nbt top", 8, eVMI_BT},
        {s + s + "mod.v.v\n" + elem + "add.v.v\npop.v.v local.#100001", 0, 0},  // a remainder by a value
        {s + "pushi 3\nmod.i.v\n" + elem + "add.v.v\npop.v.v local.#100001", 8, eVMI_POPLOC},
        {elem + s + "add.v.v\npop.v.v local.#100001", 6, eVMI_POPLOC},
        {row + s + "add.v.v\npop.v.v local.#100002", 9, eVMI_POPLOC},
        {elem + storeAt, 6, eVMI_POPELEM},
        {elem + "pushi 1\nadd.i.v\n" + storeRow, 11, eVMI_ELEMSTORE},
        {s + "pushi 2\nconv.i.v\nconv.v.i\npush.v local.#100003[]\nadd.v.v\npop.v.v local.#100001", 0, 0},
        {s + "pushloc.v local.#100002\nconv.v.i\npush.v self.#100003[]\nadd.v.v\npop.v.v local.#100001", 0, 0},
        {s + "pushloc.v local.#100002\nconv.v.i\npop.v.v self.#100003[]", 0, 0},
        {s + "pushloc.v local.#100002\nconv.v.i\npush.v local.#100003[]@0xB0000000\npushi 1\nbreak.e -3\n", 0, 0},
    };
    for (const Case& c : cases) {
        Decoded d(Words(c.source.c_str()));
        ASSERT_NE(d.buffer.m_pInstrs, nullptr) << c.source;
        const VMInstr& first = d.buffer.m_pInstrs[0];
        if (c.records) {
            EXPECT_EQ(int(first.kind), int(eVMI_RUN_EXPR)) << c.source;
            EXPECT_EQ(first.entry, c.records) << c.source;
            EXPECT_EQ(int(d.buffer.m_pInstrs[c.records - 1].base), int(c.last)) << c.source;
        } else {
            EXPECT_NE(int(first.kind), int(eVMI_RUN_EXPR)) << c.source;
        }
    }
}

// The step and test of a counted loop become one record only when the test reads the local the
// step has just stored; otherwise each stays the run it was.
TEST(VM_Decode, AStepFollowedByTheTestOfItsLocalBecomesOneRun) {
    const std::string test = "pushloc.v local.#100001\npush.i 9\ncmp.i.v lt\nbt top\n";
    struct Case {
        std::string source;
        uint8_t first, fifth;
    } cases[] = {
        {"pushloc.v local.#100001\npushi 1\nadd.i.v\npop.v.v local.#100001\n" + test, eVMI_RUN_STEP, eVMI_RUN_VCSB},
        {"push.v arg.#0\npushi 1\nadd.i.v\npop.v.v local.#100001\n" + test, eVMI_RUN_STEP, eVMI_RUN_VCSB},
        {"pushloc.v local.#100002\npushi 1\nadd.i.v\npop.v.v local.#100002\n" + test, eVMI_RUN_VCAP, eVMI_RUN_VCSB},
        {"pushloc.v local.#100001\npushi 1\nadd.i.v\npop.v.v local.#100001\npushloc.v local.#100001\npush.i 9\n"
         "cmp.i.v lt\npopz.v\n",
         eVMI_RUN_VCAP, eVMI_PUSHLOC},
    };
    for (const Case& c : cases) {
        Decoded d(Words(("top:\n" + c.source).c_str()));
        ASSERT_NE(d.buffer.m_pInstrs, nullptr) << c.source;
        EXPECT_EQ(int(d.buffer.m_pInstrs[0].kind), int(c.first)) << c.source;
        EXPECT_EQ(int(d.buffer.m_pInstrs[4].kind), int(c.fifth)) << c.source;
    }
}

// An operator with an int32 constant whose result is compared with an int32 constant and branched on
// becomes one record when the value is a local, an argument or a member of self, the operator takes
// a variable and an int32, and the comparison is one the inline test decides; a remainder by 0 or -1
// (the handler's cases) stays an operator run of its own, and a test against a double or after a
// second operator is an expression run's.
TEST(VM_Decode, AnOperatorWithAConstantTestedAgainstAConstantBecomesOneRun) {
    const std::string branch = "bt top\n";
    struct Case {
        std::string source;
        uint8_t kind;
    } cases[] = {
        {"pushloc.v local.#100001\npushi 3\nmod.i.v\npushi 0\ncmp.i.v eq\n" + branch, eVMI_RUN_VCACSB},
        {"push.v arg.#0\npushi 2\nadd.i.v\npushi 5\ncmp.i.v lt\nbf top\n", eVMI_RUN_VCACSB},
        {"push.v self.#100001\npushi -2\nmul.i.v\npushi 5\ncmp.i.v ge\n" + branch, eVMI_RUN_VCACSB},
        {"pushloc.v local.#100001\npushi 0\nmod.i.v\npushi 0\ncmp.i.v eq\n" + branch, eVMI_RUN_VCA},
        {"pushloc.v local.#100001\npushi -1\nmod.i.v\npushi 0\ncmp.i.v eq\n" + branch, eVMI_RUN_VCA},
        {"pushloc.v local.#100001\npushi 3\nmod.i.v\npush.d 0.5\ncmp.d.v eq\n" + branch, eVMI_RUN_EXPR},
        {"pushloc.v local.#100001\npushi 3\nmod.i.v\npushi 0\ncmp.i.v eq\npopz.v\n", eVMI_RUN_VCA},
        {"pushloc.v local.#100001\npushi 3\nmod.i.v\npushi 1\nadd.i.v\npushi 0\ncmp.i.v eq\n" + branch, eVMI_RUN_EXPR},
        {"push.v stacktop.#100001\npushi 3\nmod.i.v\npushi 0\ncmp.i.v eq\n" + branch, eVMI_PUSHMEMBER},
        {"pushloc.v local.#100001\npushi 3\nmod.i.i\npushi 0\ncmp.i.v eq\n" + branch, eVMI_PUSHLOC},
        {"pushloc.v local.#100001\npushi 3\nmod.i.v mode=1\npushi 0\ncmp.i.v eq\n" + branch, eVMI_PUSHLOC},
        {"pushloc.v local.#100001\npushi 3\nmod.i.v\npushi 1\ncmp.i.v 7\n" + branch, eVMI_RUN_VCA},
    };
    for (const Case& c : cases) {
        Decoded d(Words(("top:\n" + c.source).c_str()));
        ASSERT_NE(d.buffer.m_pInstrs, nullptr) << c.source;
        EXPECT_EQ(int(d.buffer.m_pInstrs[0].kind), int(c.kind)) << c.source;
    }
}

// self.x updated from a value or an int32 constant becomes one record only when the store is into
// the member read, of self, with the operator's shape matching what it takes; a method read from the
// struct a local holds becomes one record with its call only when self is that same local.
TEST(VM_Decode, MemberUpdatesAndMethodCallsOnALocalBecomeOneRun) {
    struct Case {
        const char* source;
        uint8_t kind;
    } cases[] = {
        {"push.v self.#100001\npush.v arg.#0\nadd.v.v\npop.v.v self.#100001", eVMI_RUN_MEMBER},
        {"push.v self.#100001\npushloc.v local.#100002\nmod.v.v\npop.v.v self.#100001", eVMI_RUN_MEMBER},
        {"push.v self.#100001\npushi 3\nmul.i.v\npop.v.v self.#100001", eVMI_RUN_MEMBER},
        {"push.v self.#100001\npush.v arg.#0\nadd.v.v\npop.v.v self.#100002", eVMI_PUSHMEMBER},      // another member
        {"push.v stacktop.#100001\npush.v arg.#0\nadd.v.v\npop.v.v self.#100001", eVMI_PUSHMEMBER},  // not self's
        {"push.v self.#100001\npush.v arg.#0\nadd.v.v\npop.v.v stacktop.#100001", eVMI_PUSHMEMBER},  // nor the store
        {"push.v self.#100001\npush.v self.#100002\nadd.v.v\npop.v.v self.#100001", eVMI_PUSHMEMBER},  // a member operand
        {"push.v self.#100001\npushi 3\nadd.v.v\npop.v.v self.#100001", eVMI_PUSHMEMBER},  // the shape does not fit
        {"push.v self.#100001\npush.v arg.#0\ncmp.v.v lt\npop.v.v self.#100001", eVMI_PUSHMEMBER},
        {"push.v self.#100001\npush.v arg.#0\nadd.v.v", eVMI_PUSHMEMBER},  // the code ends first
        {"pushloc.v local.#100001\npushloc.v local.#100001\npush.v stacktop.#100002\ncall.v 1", eVMI_RUN_METHOD},
        {"pushloc.v local.#100001\npushloc.v local.#100003\npush.v stacktop.#100002\ncall.v 1", eVMI_PUSHLOC},
        {"pushloc.v local.#100001\npushloc.v local.#100001\npush.v self.#100002\ncall.v 1", eVMI_PUSHLOC},
        {"pushloc.v local.#100001\npushloc.v local.#100001\npush.v stacktop.#100002\npopz.v", eVMI_PUSHLOC},
    };
    for (const Case& c : cases) {
        Decoded d(Words(c.source));
        ASSERT_NE(d.buffer.m_pInstrs, nullptr) << c.source;
        EXPECT_EQ(int(d.buffer.m_pInstrs[0].kind), int(c.kind)) << c.source;
    }
}

TEST(VM_Decode, OperandRunningPastTheEndIsMalformed) {
    std::vector<uint32_t> w = {0x0F000000u, 0x40000000u};  // push.d whose operand is missing
    Decoded d(w);
    EXPECT_EQ(d.buffer.m_pConvertedBuffer[1], DoMalformed);
}

TEST(VM_Decode, SameWordsDecodeOnceAndFreeingTheBorrowerKeepsTheOwners) {
    std::vector<uint32_t> words = Words("pushi 3\nconv.i.v\nret.v");
    int32_t before = VMBuffer_CacheCount();
    auto owner = std::make_unique<VMBuffer>();
    VMBuffer borrower;
    for (VMBuffer* b : {owner.get(), &borrower}) {
        b->m_pBuffer = reinterpret_cast<uint8_t*>(words.data());
        b->m_size = int32_t(words.size() * 4);
        VMBuffer::Decode(b);
    }
    EXPECT_EQ(owner->m_pConvertedBuffer, borrower.m_pConvertedBuffer);
    EXPECT_EQ(VMBuffer_CacheCount(), before + 1);

    VMBuffer::FreeDecoded(&borrower);  // borrowed arrays are not freed
    EXPECT_EQ(borrower.m_pConvertedBuffer, nullptr);
    EXPECT_NE(owner->m_pConvertedBuffer, nullptr);
    EXPECT_EQ(owner->m_pConvertedBuffer[0], DoPushI);

    owner.reset();  // the owner's destruction leaves the cache: a new buffer decodes afresh
    EXPECT_EQ(VMBuffer_CacheCount(), before);
    VMBuffer again;
    again.m_pBuffer = reinterpret_cast<uint8_t*>(words.data());
    again.m_size = int32_t(words.size() * 4);
    VMBuffer::Decode(&again);
    ASSERT_NE(again.m_pConvertedBuffer, nullptr);
    EXPECT_EQ(again.m_pConvertedBuffer[1], DoConvIntToVarFast);
}

TEST(VM_Decode, SharedDecodingOutlivesTheBufferThatMadeIt) {
    // Two entries over one stretch of code; the one decoded first goes first (code freed at run
    // time, or a package naming one offset twice). The other keeps working arrays.
    std::vector<uint32_t> words = Words("pushi 3\nconv.i.v\nret.v");
    int32_t before = VMBuffer_CacheCount();
    auto first = std::make_unique<VMBuffer>();
    VMBuffer second;
    for (VMBuffer* b : {first.get(), &second}) {
        b->m_pBuffer = reinterpret_cast<uint8_t*>(words.data());
        b->m_size = int32_t(words.size() * 4);
        VMBuffer::Decode(b);
    }
    ASSERT_EQ(first->m_pConvertedBuffer, second.m_pConvertedBuffer);

    first.reset();
    EXPECT_EQ(VMBuffer_CacheCount(), before + 1);  // still held
    ASSERT_NE(second.m_pConvertedBuffer, nullptr);
    EXPECT_EQ(second.m_pConvertedBuffer[0], DoPushI);
    EXPECT_EQ(second.m_pConvertedBuffer[1], DoConvIntToVarFast);
    EXPECT_EQ(second.m_pJumpBuffer[0], 0);
    EXPECT_EQ(second.m_pInstrs[0].offset, 0);

    VMBuffer third;  // a newcomer shares what is left
    third.m_pBuffer = reinterpret_cast<uint8_t*>(words.data());
    third.m_size = second.m_size;
    VMBuffer::Decode(&third);
    EXPECT_EQ(third.m_pConvertedBuffer, second.m_pConvertedBuffer);
    VMBuffer::FreeDecoded(&second);
    EXPECT_EQ(third.m_pConvertedBuffer[0], DoPushI);
    VMBuffer::FreeDecoded(&third);
    EXPECT_EQ(VMBuffer_CacheCount(), before);
}

TEST(VM_Decode, SameWordsWithAnotherSizeDecodeApart) {
    // The jump map and records are as long as the size they were decoded for: a longer entry over
    // the same words must not index a shorter entry's map.
    std::vector<uint32_t> words = Words("pushi 3\nconv.i.v\nret.v");
    int32_t full = int32_t(words.size() * 4);
    VMBuffer shorter;
    shorter.m_pBuffer = reinterpret_cast<uint8_t*>(words.data());
    shorter.m_size = 4;
    VMBuffer::Decode(&shorter);
    VMBuffer longer;
    longer.m_pBuffer = shorter.m_pBuffer;
    longer.m_size = full;
    VMBuffer::Decode(&longer);
    ASSERT_NE(longer.m_pConvertedBuffer, shorter.m_pConvertedBuffer);
    EXPECT_EQ(longer.m_pJumpBuffer[(full - 4) / 4], 2);  // ret.v is the third instruction
    EXPECT_EQ(longer.m_pConvertedBuffer[0], DoPushI);
    VMBuffer::FreeDecoded(&shorter);  // either order frees each once
    EXPECT_EQ(longer.m_pConvertedBuffer[1], DoConvIntToVarFast);
    VMBuffer::FreeDecoded(&longer);
}

TEST(VM_Decode, DebugInfoFindsTheLastEntryAtOrBelow) {
    VMDebugInfoEntry entries[] = {{8, 10}, {16, 20}, {40, 30}};
    VMBuffer info;
    info.m_pBuffer = reinterpret_cast<uint8_t*>(entries);
    info.m_size = sizeof entries;
    EXPECT_EQ(DebugInfo_Find(&info, 4), nullptr);
    EXPECT_EQ(DebugInfo_Find(&info, 8), &entries[0]);
    EXPECT_EQ(DebugInfo_Find(&info, 39), &entries[1]);
    EXPECT_EQ(DebugInfo_Find(&info, 1000), &entries[2]);
    VMBuffer empty;
    EXPECT_EQ(DebugInfo_Find(&empty, 0), nullptr);
    EXPECT_EQ(DebugInfo_Find(nullptr, 0), nullptr);
    info.m_pBuffer = nullptr;  // not ours to free
}

TEST(VM_Decode, LineTablesFollowLineDirectives) {
    static const char source[] =
        "a = 1;\n"          // line 1, positions 0-6
        "b = 2;\n"          // line 2
        "#line lib.vsl 40\n"
        "c = 3;\n"          // line 41 of lib.vsl
        "d = 4;";           // line 42
    struct Case {
        int32_t position;
        int32_t line;
        const char* file;
        const char* text;
    } cases[] = {
        {0, 1, nullptr, "a = 1;"},
        {9, 2, nullptr, "b = 2;"},
        {32, 41, "lib.vsl", "c = 3;"},  // the directive line itself is line 40
        {39, 42, "lib.vsl", "d = 4;"},
    };
    for (const Case& c : cases) {
        VMDebugInfoEntry e = {0, c.position};
        char* file = nullptr;
        EXPECT_EQ(LineInfo_Get(&e, source, &file), c.line) << c.position;
        if (c.file) {
            ASSERT_NE(file, nullptr);
            EXPECT_STREQ(file, c.file);
        } else {
            EXPECT_EQ(file, nullptr);
        }
        MM_Free(file);
        EXPECT_STREQ(SourceLine_Get(&e, source), c.text);
    }
    EXPECT_EQ(LineInfo_Get(nullptr, source, nullptr), -1);
    EXPECT_STREQ(SourceLine_Get(nullptr, source), "<unknown source line>");
    // The run-time drops its cached line tables with the code; this test asked for one directly.
    LineInfo_FreeAll();
}

TEST(VM_Decode, SourceLineIsCutAt255Bytes) {
    std::string longLine(400, 'x');
    VMDebugInfoEntry e = {0, 3};
    EXPECT_EQ(strlen(SourceLine_Get(&e, longLine.c_str())), 255u);
}

}  // namespace VM_Decode_test
