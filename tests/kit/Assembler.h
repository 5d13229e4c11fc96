// Test kit: a bytecode assembler that turns readable instruction text into the run-time's
// instruction words, plus the field helpers tests use to read words back.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// ---------------------------------------------------------------------------------------------
// Source syntax (one instruction per line; ';' or '//' start a comment):
//
//   label:                      a label (an instruction may follow on the same line)
//   .word 0x..., -5, ...        raw 32-bit words, written exactly as given (malformed code)
//   MNEMONIC[.A[.B]] operands [mode=N]
//
// Slot-type suffixes: d double(0) f float(1) i int32(2) l int64(3) b bool(4) v variable(5)
// s string(6) c condition string(7) u undefined(9) e immediate(15), or a number 0-15.
// The first suffix is type A (bits 16-19), the second type B (bits 20-23).
//
// Mnemonics and operands:
//   push.T X      push (0); pushloc (1), pushglb (2), pushbltn (3) take the same operands.
//                 d/f/l/i/b: a number (i also "fn:NAME", a function reference) or "%LABEL", the
//                 label's byte offset in this text (as try hooks push); s: a string index
//                 or "text" (interned into the package's strings); c: an index; e: a 16-bit
//                 immediate; v: a variable reference VAR (below); other types: nothing.
//   pushi[.e] N   16-bit immediate (4).
//   pop.A.B VAR   store (5); with type A 15 (pop.e.B N) the operand is the raw low 16 bits.
//   dup.T N       duplicate N+1 slots; dup.T K, C swaps (bit 15 | K | C << 11).
//   conv.A.B, mul add sub div rem mod and or xor shl shr .A.B, neg.T, not.T
//   cmp.A.B KIND  compare (21): lt le eq ne ge gt (1-6) or a number (bits 8-15).
//   b/bt/bf/pushenv/popenv LABEL   branch: signed word offset from this word (or a number).
//   call.i NAME, ARGC  call a function by name (reference resolved by the package writer; the name
//                 may hold "@" and "$", as the internal built-ins do);
//   call.i ID, ARGC    by number; call.v ARGC: call through a function value (no operand).
//   ret.T, exit.T, popz.T (30)
//   break[.A[.B]] SUB [, X]   break word 0xFF; types default to 15; a type A below 8 takes X.
//   Any instruction accepts mode=N (bits 8-11).
//
// Variable reference VAR: SCOPE.NAME, SCOPE.NAME[] (an array index is popped), SCOPE.#ID (a raw id,
// no name to resolve), optionally followed by @0xBITS to give the access bits 27-31 outright.
// SCOPE is self other all noone global builtin local selflocal stacktop keyed arg none arguments
// static (-1 ... -16) or a number (object index or instance id). Without @ the access bits are
// 0xA0000000 (selector in the word, no index) and 0x20000000 with []; an instance id (100000 and
// up) is written as id - 100000 with bit 30 set.
// ---------------------------------------------------------------------------------------------

struct AsmError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A place in the bytecode that refers to a variable by name: the instruction's byte offset.
struct VarRef {
    uint32_t at;
    std::string name;
    int32_t selector;
};
// A place that refers to a function by name: the instruction's byte offset (operand at + 4).
struct FuncRef {
    uint32_t at;
    std::string name;
};
// A string operand given as text: the operand's byte offset.
struct StringRef {
    uint32_t at;
    std::string text;
};

// Output of the assembler: the bytes of one code entry and the references still to resolve.
struct Code {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> instructions;  // byte offsets of words written from mnemonics
    std::vector<VarRef> vars;
    std::vector<FuncRef> funcs;
    std::vector<StringRef> strings;
    std::map<std::string, uint32_t> labels;  // byte offsets

    std::vector<uint32_t> Words() const;  // the bytes as little-endian words
    uint32_t WordAt(uint32_t byteOffset) const;
    uint32_t Label(const std::string& name) const;  // throws AsmError when absent
};

// Assembles the text; throws AsmError("line N: ...") on any mistake.
Code Assemble(std::string_view text);

// Replaces each "@label" operand (the mark, then the label's name up to a space or the line's end)
// by the label's byte offset in the assembled text, for code that pushes its own labels (try
// hooks); a doubled mark is part of a built-in's name ("@@throw@@") and stays. The operands must
// not change the code's layout (a push.d's operand has one width whatever its value). `mark`
// names another character for texts that use one ("%label").
std::string WithOffsets(const std::string& source, char mark = '@');

// Writes ids straight into the code, for tests that run code without a package: variable
// operands get the id in bits 0-26 (access bits kept), function and string operands the value.
void Resolve(Code& code, const std::function<int32_t(const VarRef&)>& varId,
             const std::function<int32_t(const std::string&)>& funcId = {},
             const std::function<int32_t(const std::string&)>& stringIndex = {});

// ---- reading words back ---------------------------------------------------------------------
struct Fields {
    uint32_t opcode;     // bits 24-28
    uint32_t opByte;     // bits 24-31
    uint32_t typeA;      // bits 16-19
    uint32_t typeB;      // bits 20-23
    uint32_t mode;       // bits 8-11
    int32_t immediate;   // bits 0-15, sign-extended
    int32_t branch;      // bits 0-22, sign-extended
    bool extra;          // bit 30
    uint32_t length;     // bytes, including the extra operand
};
Fields Decode(uint32_t word);
uint32_t OperandSize(uint32_t type);  // size of the extra operand of a slot type

// Opcode numbers and names, indexed by opcode (0-31).
extern const char* const kOpcodeNames[32];

// Old (bytecode version 14 and below) opcode numbering: new word -> old word, for writing
// legacy packages (popz 30 becomes 31, which loads back as 31: the same handler). Throws
// AsmError for opcodes the old set does not have (pushloc, pushglb, pushbltn, pushi).
uint32_t ToLegacyWord(uint32_t word);

}  // namespace kit
