// Test kit: the bytecode assembler (text to instruction words) and the word field helpers.
#include "kit/Assembler.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace kit {

// Turns assembly text into little-endian 32-bit words, where a name's position in this table is
// its opcode. Run feeds the text line by line to Line, which strips comments, records labels and
// hands the rest to Instruction; that builds the instruction word and any operand after it. Label
// uses are filled in once the whole text is read, so a label may be used before it is defined.
// Names of variables, functions and strings stay as zero placeholders with their offsets listed in
// Code, until Resolve writes the caller's ids over them. The remaining helpers take finished words
// apart or rewrite them.
const char* const kOpcodeNames[32] = {
    "push", "pushloc", "pushglb", "pushbltn", "pushi", "pop", "dup", "conv",
    "mul", "div", "rem", "mod", "add", "sub", "and", "or",
    "xor", "neg", "not", "shl", "shr", "cmp", "b", "bt",
    "bf", "call", "pushenv", "popenv", "ret", "exit", "popz", "popz2",
};

namespace {

// Bit 30 of an instruction word says that an operand follows it; Decode needs it to find the next
// instruction.
constexpr uint32_t kExtra = 0x40000000u;
// Bytes of operand by type number. Zero, for types 8 to 15, means that the instruction word stands
// alone.
constexpr uint8_t kOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};

struct Alias {
    const char* name;
    int opcode;  // 0-31, or 0xFF for break
};
// Spelling variants beside kOpcodeNames.
const Alias kAliases[] = {
    {"pushbuiltin", 3}, {"set", 21}, {"popnull", 30}, {"break", 0xFF},
};

struct NamedValue {
    const char* name;
    int32_t value;
};
// Numbers without a letter here, such as 8, can still be written as a numeric suffix, which TypeOf
// accepts from 0 to 15.
const NamedValue kTypes[] = {
    {"d", 0}, {"f", 1}, {"i", 2}, {"l", 3}, {"b", 4}, {"v", 5},
    {"s", 6}, {"c", 7}, {"u", 9}, {"e", 15},
};
// These go into a 16-bit field as two's complement, so self (-1) is stored as 0xFFFF.
const NamedValue kScopes[] = {
    {"self", -1}, {"other", -2}, {"all", -3}, {"noone", -4}, {"global", -5},
    {"builtin", -6}, {"local", -7}, {"selflocal", -8}, {"stacktop", -9}, {"keyed", -10},
    {"arg", -13}, {"none", -14}, {"arguments", -15}, {"static", -16},
};
const NamedValue kCompareKinds[] = {
    {"lt", 1}, {"le", 2}, {"eq", 3}, {"ne", 4}, {"ge", 5}, {"gt", 6},
};

// An optional is returned because the tables hold negative values and zero, which leaves no number
// free to mean "not found".
template <size_t N>
std::optional<int32_t> Find(const NamedValue (&table)[N], std::string_view name) {
    for (const NamedValue& v : table)
        if (name == v.name) return v.value;
    return std::nullopt;
}

// The result points into the caller's text and is valid only as long as that text is. The casts to
// unsigned char matter because isspace is undefined for negative values other than EOF.
std::string_view TrimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace((unsigned char)s[b])) ++b;
    while (e > b && std::isspace((unsigned char)s[e - 1])) --e;
    return s.substr(b, e - b);
}
std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

bool IsIdentStart(char c) { return std::isalpha((unsigned char)c) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum((unsigned char)c) || c == '_'; }
bool IsIdent(std::string_view s) {
    if (s.empty() || !IsIdentStart(s[0])) return false;
    for (char c : s)
        if (!IsIdentChar(c)) return false;
    return true;
}
// Function names also take the internal built-ins' '@' and '$' ("@@try_hook@@", "$PRINT").
bool IsFunctionName(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!IsIdentChar(c) && c != '@' && c != '$') return false;
    // A leading digit or minus sign is refused, which is how a call tells a function's name from
    // its numeric id.
    return IsIdentStart(s[0]) || s[0] == '@' || s[0] == '$';
}

// Splits an operand list on commas outside quotes into `out`, whose strings are reused (every
// instruction splits its operands: a large game has tens of thousands).
void SplitOperands(std::string_view s, std::vector<std::string>& out) {
    size_t n = 0;
    auto add = [&](std::string_view piece) {
        if (n < out.size()) out[n].assign(piece);
        else out.emplace_back(piece);
        ++n;
    };
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Inside quotes a backslash takes the next character with it, so an escaped quote does not
        // end the string and expose its commas.
        if (quoted && c == '\\' && i + 1 < s.size()) {
            ++i;
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            add(TrimView(s.substr(start, i - start)));
            start = i + 1;
        }
    }
    std::string_view last = TrimView(s.substr(std::min(start, s.size())));
    // Blank text gives no operands, but a trailing comma gives an empty last one: "1," becomes "1"
    // and "", and the empty one then fails as a missing number.
    if (!last.empty() || n > 0) add(last);
    // Drops strings left over from an earlier line that had more operands.
    out.resize(n);
}

class Assembler {
public:
    Code Run(std::string_view text);

private:
    // One place to fill in when all labels are known. The offset is that of the branch word
    // itself, or of the operand when a type is given; the line is kept so that an unknown label is
    // reported where it was used.
    struct LabelUse {
        uint32_t at;
        std::string label;
        int line;
        int operandType = -1;  // a branch's distance (-1), or an operand of this type given the offset
    };

    // Marked noreturn so that functions with a result can end in a call to it.
    [[noreturn]] void Fail(const std::string& what) const {
        throw AsmError("line " + std::to_string(line_) + ": " + what);
    }
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
    void Put32(uint32_t v) {
        for (int i = 0; i < 4; ++i) code_.bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void Put64(uint64_t v) {
        Put32(uint32_t(v));
        Put32(uint32_t(v >> 32));
    }
    uint32_t Here() const { return uint32_t(code_.bytes.size()); }

    int64_t Integer(const std::string& s, int64_t lo, int64_t hi);
    double Real(const std::string& s);
    std::string QuotedText(const std::string& s);
    uint32_t TypeOf(std::string_view s);
    void Line(std::string_view line);
    void Instruction(std::string_view text);
    void Operand(uint32_t type, const std::string& op, uint32_t instructionAt);
    uint32_t Variable(const std::string& op, uint32_t instructionAt, uint32_t& word);

    Code code_;
    std::vector<LabelUse> labelUses_;
    int line_ = 0;
    std::vector<std::string> ops_, wordOps_;  // operands of the current line, their storage reused
};

// Reads a whole number between lo and hi, both included. Base 0 means that 0x starts a hexadecimal
// number and a leading 0 an octal one, so "010" is 8.
int64_t Assembler::Integer(const std::string& s, int64_t lo, int64_t hi) {
    if (s == "true") return 1;
    if (s == "false") return 0;
    if (s.empty()) Fail("missing number");
    // strtoll and strtoull set errno on overflow but do not clear it on success, so an old error
    // would otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    bool negative = s[0] == '-';
    int64_t v;
    if (negative) {
        v = std::strtoll(s.c_str(), &end, 0);
    } else {
        // Positive text is read unsigned so that 64-bit patterns fit. With hi at INT64_MAX,
        // 0xFFFFFFFFFFFFFFFF is taken as -1; with a smaller hi it is out of range.
        uint64_t u = std::strtoull(s.c_str(), &end, 0);
        if (u > uint64_t(INT64_MAX) && hi == INT64_MAX) v = int64_t(u);  // full 64-bit patterns
        else if (u > uint64_t(INT64_MAX)) Fail("number out of range: " + s);
        else v = int64_t(u);
    }
    // Text left after the number is an error, and so is a lone "-", where nothing was read at all.
    if (errno || *end != '\0') Fail("bad number: " + s);
    if (v < lo || v > hi) Fail("number out of range: " + s);
    return v;
}

double Assembler::Real(const std::string& s) {
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // Empty text needs its own test, since strtod then stops at the terminator just as it does
    // after a full number.
    if (s.empty() || *end != '\0') Fail("bad real number: " + s);
    return v;
}

std::string Assembler::QuotedText(const std::string& s) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') Fail("bad string literal: " + s);
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        char c = s[i];
        // The bound keeps the closing quote from being taken as the escaped character. Letters
        // other than n, t and 0 stand for themselves, which covers the escaped quote and
        // backslash.
        if (c == '\\' && i + 2 < s.size()) {
            char n = s[++i];
            out += n == 'n' ? '\n' : n == 't' ? '\t' : n == '0' ? '\0' : n;
        } else {
            out += c;
        }
    }
    return out;
}

uint32_t Assembler::TypeOf(std::string_view s) {
    if (auto t = Find(kTypes, s)) return uint32_t(*t);
    if (!s.empty() && std::isdigit((unsigned char)s[0])) {
        int64_t v = Integer(std::string(s), 0, 15);
        return uint32_t(v);
    }
    Fail("unknown slot type ." + std::string(s));
}

// Reads a variable reference; fills the access bits and the raw id (if any) into word and
// records a named reference. Returns the selector for the instruction's immediate.
uint32_t Assembler::Variable(const std::string& op, uint32_t instructionAt, uint32_t& word) {
    std::string text = op;
    std::optional<uint32_t> access;
    size_t at = text.find('@');
    if (at != std::string::npos) {
        // An explicit access value keeps just its top five bits, because the low 27 bits of the
        // word hold the variable id.
        access = uint32_t(Integer(Trim(text.substr(at + 1)), 0, 0xFFFFFFFFll)) & 0xF8000000u;
        text = Trim(text.substr(0, at));
    }
    bool indexed = false;
    if (text.size() > 2 && text.compare(text.size() - 2, 2, "[]") == 0) {
        indexed = true;
        text.resize(text.size() - 2);
    }
    size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0) Fail("variable reference needs SCOPE.NAME: " + op);
    // The scope is a name from kScopes or a plain number, as in "global.x" or "100005.x".
    std::string scope = text.substr(0, dot), name = text.substr(dot + 1);
    int32_t selector;
    if (auto s = Find(kScopes, scope)) selector = *s;
    else selector = int32_t(Integer(scope, INT32_MIN, INT32_MAX));
    word = access ? *access : (indexed ? 0x20000000u : 0xA0000000u);
    // An instance id does not fit the 16-bit selector: bit 30 adds 100000 to it.
    if (!access && selector >= 100000) {
        // For 100005.x the selector becomes 5 and the word 0xA0000000 | 0x40000000 = 0xE0000000.
        // With an explicit access value this step is skipped and the selector is cut to 16 bits as
        // it is.
        selector -= 100000;
        word |= 0x40000000u;
    }
    // "#12" writes id 12 straight into the word. A name leaves those bits zero and is listed for
    // Resolve.
    if (!name.empty() && name[0] == '#') {
        word |= uint32_t(Integer(name.substr(1), 0, 0x7FFFFFF));
    } else {
        if (!IsIdent(name)) Fail("bad variable name: " + name);
        code_.vars.push_back({instructionAt, name, selector});
    }
    return uint32_t(selector) & 0xFFFF;
}

// Writes the extra operand of the given type (the instruction word is already out).
void Assembler::Operand(uint32_t type, const std::string& op, uint32_t instructionAt) {
    if (op.empty()) Fail("missing operand");
    if (op.size() > 1 && op[0] == '%' && type != 6 && IsIdent(std::string_view(op).substr(1))) {
        // A label's byte offset, as a number of the operand's type: known once the whole text is read.
        labelUses_.push_back({Here(), op.substr(1), line_, int(type)});
        // The placeholder has the operand's full width, so the offsets of later labels are already
        // right.
        Put32(0);
        if (kOperandSize[type] == 8) Put32(0);
        return;
    }
    switch (type) {
    case 0: {
        double d = Real(op);
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        Put64(bits);
        break;
    }
    case 1: {
        float f = float(Real(op));
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        Put32(bits);
        break;
    }
    case 3:
        Put64(uint64_t(Integer(op, INT64_MIN, INT64_MAX)));
        break;
    case 6:
        if (!op.empty() && op[0] == '"') {
            // A string is recorded at its operand's own offset, whereas variables and functions
            // are recorded at their instruction, one word earlier. Resolve depends on this
            // difference.
            code_.strings.push_back({Here(), QuotedText(op)});
            Put32(0);
        } else {
            // The range covers signed and unsigned spellings, so -1 and 0xFFFFFFFF give the same
            // word.
            Put32(uint32_t(Integer(op, INT32_MIN, 0xFFFFFFFFll)));
        }
        break;
    default:  // 2, 4, 5 (raw), 7: one 32-bit word
        if (op.rfind("fn:", 0) == 0) {
            std::string name = op.substr(3);
            if (!IsFunctionName(name)) Fail("bad function name: " + name);
            code_.funcs.push_back({instructionAt, name});
            Put32(0);
        } else {
            Put32(uint32_t(Integer(op, INT32_MIN, 0xFFFFFFFFll)));
        }
        break;
    }
}

void Assembler::Instruction(std::string_view text) {
    // Mnemonic with suffixes, then operands, then key=value modifiers at the end.
    size_t sp = 0;
    while (sp < text.size() && !std::isspace((unsigned char)text[sp])) ++sp;
    const std::string_view head = text.substr(0, sp);
    std::vector<std::string>& ops = ops_;
    SplitOperands(text.substr(sp), ops);

    std::optional<uint32_t> mode;
    if (!ops.empty()) {
        // "mode=N" may trail the last operand after white space.
        std::string& last = ops.back();
        // It must start the operand or follow white space. "0 mode=2" splits into operand "0" and
        // mode 2; a lone "mode=2" leaves an empty operand, which is removed so that the operand
        // count stays right.
        size_t m = last.rfind("mode=");
        if (m != std::string::npos && (m == 0 || std::isspace((unsigned char)last[m - 1]))) {
            mode = uint32_t(Integer(Trim(last.substr(m + 5)), 0, 15));
            last = Trim(last.substr(0, m));
            if (last.empty()) ops.pop_back();
        }
    }

    // Holds the mnemonic and up to two types. The count is tested before each store, so a fourth
    // part fails instead of running past the array.
    std::string_view parts[3];
    size_t partCount = 0;
    for (size_t b = 0;;) {
        size_t d = head.find('.', b);
        if (partCount == 3) Fail("too many type suffixes on " + std::string(head));
        parts[partCount++] = head.substr(b, d == std::string_view::npos ? std::string_view::npos : d - b);
        if (d == std::string_view::npos) break;
        b = d + 1;
    }
    const std::string mnemonic(parts[0]);
    int opcode = -1;
    for (int i = 0; i < 31; ++i)
        if (mnemonic == kOpcodeNames[i]) opcode = i;
    for (const Alias& a : kAliases)
        if (mnemonic == a.name) opcode = a.opcode;
    if (opcode < 0) Fail("unknown mnemonic " + mnemonic);

    bool isBreak = opcode == 0xFF;
    // Without a suffix, pushi and break get type 15, which has no operand word; the others get
    // type 0, so a plain "push 1.5" carries an 8-byte double.
    uint32_t defType = (isBreak || opcode == 4) ? 15u : 0u;
    uint32_t typeA = partCount > 1 ? TypeOf(parts[1]) : defType;
    uint32_t typeB = partCount > 2 ? TypeOf(parts[2]) : (isBreak ? 15u : 0u);

    auto want = [&](size_t lo, size_t hi) {
        if (ops.size() >= lo && ops.size() <= hi) return;
        // Appended piece by piece: GCC 12 misreads the sizes of a chain of temporaries here.
        std::string text = mnemonic;
        text.append(" takes ").append(std::to_string(lo));
        if (hi > lo) text.append("-").append(std::to_string(hi));
        Fail(text.append(" operand(s)"));
    };

    // Taken before anything is written, so it is the offset of the instruction word that labels
    // and name references rely on.
    uint32_t at = Here();
    // Opcode in bits 24 to 28, type B in 20 to 23, type A in 16 to 19. For add.i.d that is 12, 0
    // and 2, giving 0x0C020000.
    uint32_t word = (uint32_t(opcode) << 24) | (typeB << 20) | (typeA << 16);
    std::string extraOperand;  // written after the word, by type A
    bool hasExtra = false;
    std::optional<uint32_t> varWord;

    switch (opcode) {
    case 0: case 1: case 2: case 3:  // pushes
        // Type 15 keeps its value in the low 16 bits of the word itself, and -1 and 0xFFFF are the
        // same there.
        if (typeA == 15) {
            want(1, 1);
            word |= uint32_t(Integer(ops[0], INT16_MIN, 0xFFFF)) & 0xFFFF;
        } else if (typeA == 5) {
            // The selector goes into the low 16 bits and the access bits with the id into the word
            // that follows.
            want(1, 1);
            uint32_t w;
            word |= Variable(ops[0], at, w);
            varWord = w;
        } else if (kOperandSize[typeA]) {
            want(1, 1);
            extraOperand = ops[0];
            hasExtra = true;
        } else {
            want(0, 0);
        }
        break;
    case 4:  // pushi
        want(1, 1);
        word |= uint32_t(Integer(ops[0], INT16_MIN, 0xFFFF)) & 0xFFFF;
        break;
    case 5:  // pop
        want(1, 1);
        if (kOperandSize[typeA]) {
            uint32_t w;
            word |= Variable(ops[0], at, w);
            varWord = w;
        } else {
            word |= uint32_t(Integer(ops[0], INT16_MIN, 0xFFFF)) & 0xFFFF;
        }
        break;
    case 6:  // dup
        want(1, 2);
        if (ops.size() == 1) {
            word |= uint32_t(Integer(ops[0], 0, 0xFFFF));
        } else {
            // Bit 15 marks the two-operand form, with the first number in bits 0 to 10 and the
            // second in 11 to 14. "dup 2, 3" gives 0x8000 | 2 | 0x1800 = 0x9802.
            word |= 0x8000u | uint32_t(Integer(ops[0], 0, 0x7FF)) | (uint32_t(Integer(ops[1], 0, 15)) << 11);
        }
        break;
    case 21: {  // compare
        want(1, 1);
        auto k = Find(kCompareKinds, ops[0]);
        // The kind sits in bits 8 to 15, so "ge" adds 0x500.
        word |= uint32_t(k ? *k : Integer(ops[0], 0, 255)) << 8;
        break;
    }
    case 22: case 23: case 24: case 26: case 27:  // branches
        want(1, 1);
        // The distance fills bits 0 to 22, which includes the place of both types, so a suffix
        // would corrupt it.
        if (partCount > 1) Fail("branches take no type suffix");
        if (IsIdent(ops[0])) {
            labelUses_.push_back({at, ops[0], line_});
        } else {
            // A numeric distance counts 4-byte words, not bytes; -1 is stored as 0x7FFFFF.
            word |= uint32_t(Integer(ops[0], -(1 << 22), (1 << 22) - 1)) & 0x7FFFFF;
        }
        break;
    case 25:  // call
        if (typeA == 2) {
            want(2, 2);
            word |= uint32_t(Integer(ops[1], 0, 0xFFFF));
            if (IsFunctionName(ops[0])) {
                code_.funcs.push_back({at, ops[0]});
                // Any non-empty text makes Operand write a word; this zero is the slot that
                // Resolve later fills with the function's id.
                extraOperand.assign(1, '0');
            } else {
                extraOperand = ops[0];
            }
            hasExtra = true;
        } else {
            want(1, 1);
            word |= uint32_t(Integer(ops[0], 0, 0xFFFF));
        }
        break;
    case 0xFF:  // break: the opcode byte carries bit 30, so type A decides the operand
        want(1, 2);
        word = 0xFF000000u | (typeB << 20) | (typeA << 16) |
               (uint32_t(Integer(ops[0], INT16_MIN, 0xFFFF)) & 0xFFFF);
        // The extra flag need not be set here, because the 0xFF byte already contains bit 30.
        if (kOperandSize[typeA]) {
            if (ops.size() != 2) Fail("break with type A below 8 needs an operand");
            extraOperand = ops[1];
        } else if (ops.size() != 1) {
            Fail("break with this type takes no operand");
        }
        break;
    default:  // conv, arithmetic, ret, exit, popz: no operands
        want(0, 0);
        break;
    }
    // Replaces bits 8 to 11 after everything else is in place, so on a compare it overrides the
    // low half of the kind.
    if (mode) word = (word & ~0xF00u) | (*mode << 8);
    if (varWord || hasExtra) word |= kExtra;

    code_.instructions.push_back(at);
    Put32(word);
    if (varWord) Put32(*varWord);
    else if (!extraOperand.empty()) Operand(typeA, extraOperand, at);
}

void Assembler::Line(std::string_view line) {
    // Strip comments outside string literals.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        // Skips the escaped character, so a quote after a backslash does not end the string and
        // let a ";" inside it start a comment.
        if (line[i] == '\\' && quoted) { ++i; continue; }
        if (line[i] == '"') quoted = !quoted;
        if (!quoted && (line[i] == ';' || (line[i] == '/' && i + 1 < line.size() && line[i + 1] == '/'))) {
            line = line.substr(0, i);
            break;
        }
    }
    std::string_view text = TrimView(line);
    // Labels.
    for (;;) {
        // Loops because several labels may stand before one instruction. The colon in "push.i
        // fn:name" is not taken for a label, since "push.i fn" is no identifier.
        size_t colon = text.find(':');
        if (colon == std::string_view::npos || !IsIdent(TrimView(text.substr(0, colon)))) break;
        std::string label(TrimView(text.substr(0, colon)));
        if (!code_.labels.emplace(label, Here()).second) Fail("label defined twice: " + label);
        text = TrimView(text.substr(colon + 1));
    }
    if (text.empty()) return;
    // Raw words come after the label step, so data can be labelled. They are not listed among the
    // instructions.
    if (text.rfind(".word", 0) == 0) {
        std::vector<std::string>& ops = wordOps_;
        SplitOperands(text.substr(5), ops);
        if (ops.empty()) Fail(".word needs values");
        for (const std::string& v : ops) Put32(uint32_t(Integer(v, INT32_MIN, 0xFFFFFFFFll)));
        return;
    }
    Instruction(text);
}

// Good for one call per object, because the finished code is moved out at the end.
Code Assembler::Run(std::string_view text) {
    size_t b = 0;
    // Going up to and including the size handles a last line without a newline; the step to e + 1
    // then ends the loop.
    while (b <= text.size()) {
        size_t e = text.find('\n', b);
        if (e == std::string_view::npos) e = text.size();
        ++line_;
        Line(text.substr(b, e - b));
        b = e + 1;
    }
    for (const LabelUse& use : labelUses_) {
        auto it = code_.labels.find(use.label);
        // Points error messages back at the line of the use, not the last line of the text.
        line_ = use.line;
        if (it == code_.labels.end()) Fail("unknown label " + use.label);
        if (use.operandType >= 0) {
            // Integer types take the offset as it is. Types 0 and 1 need the bit pattern of the
            // floating-point number, so offset 8 is stored as 8.0.
            uint64_t bits = it->second;
            if (use.operandType == 0) {
                const double d = it->second;
                std::memcpy(&bits, &d, 8);
            } else if (use.operandType == 1) {
                const float f = float(it->second);
                uint32_t b32;
                std::memcpy(&b32, &f, 4);
                bits = b32;
            }
            for (uint32_t i = 0; i < kOperandSize[use.operandType]; ++i) code_.bytes[use.at + i] = uint8_t(bits >> (8 * i));
            continue;
        }
        // Counted in words from the branch itself, not from the instruction after it: a branch at
        // byte 8 to a label at 0 gives -2, stored as 0x7FFFFE.
        int32_t delta = (int32_t(it->second) - int32_t(use.at)) / 4;
        uint32_t w = code_.WordAt(use.at) | (uint32_t(delta) & 0x7FFFFF);
        for (int i = 0; i < 4; ++i) code_.bytes[use.at + i] = uint8_t(w >> (8 * i));
    }
    return std::move(code_);
}

// Overwrites a word in place without moving anything; at() throws if the offset lies past the end.
void Patch32(Code& code, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) code.bytes.at(at + i) = uint8_t(v >> (8 * i));
}

}  // namespace

std::vector<uint32_t> Code::Words() const {
    std::vector<uint32_t> out(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) out[i] = WordAt(uint32_t(i * 4));
    return out;
}

uint32_t Code::WordAt(uint32_t at) const {
    return uint32_t(bytes.at(at)) | uint32_t(bytes.at(at + 1)) << 8 | uint32_t(bytes.at(at + 2)) << 16 |
           uint32_t(bytes.at(at + 3)) << 24;
}

uint32_t Code::Label(const std::string& name) const {
    auto it = labels.find(name);
    if (it == labels.end()) throw AsmError("no label " + name);
    return it->second;
}

Code Assemble(std::string_view text) { return Assembler().Run(text); }

// Call this on freshly assembled code. funcId and stringIndex may be empty, which leaves their
// slots at zero, but varId must be set if the code names a variable.
void Resolve(Code& code, const std::function<int32_t(const VarRef&)>& varId,
             const std::function<int32_t(const std::string&)>& funcId,
             const std::function<int32_t(const std::string&)>& stringIndex) {
    for (const VarRef& v : code.vars) {
        uint32_t w = code.WordAt(v.at + 4);
        // The variable word follows its instruction, hence the + 4. The top five access bits are
        // kept and the id is cut to 27 bits.
        Patch32(code, v.at + 4, (w & 0xF8000000u) | (uint32_t(varId(v)) & 0x7FFFFFFu));
    }
    if (funcId)
        for (const FuncRef& f : code.funcs) Patch32(code, f.at + 4, uint32_t(funcId(f.name)));
    if (stringIndex)
        for (const StringRef& s : code.strings) Patch32(code, s.at, uint32_t(stringIndex(s.text)));
}

uint32_t OperandSize(uint32_t type) { return kOperandSize[type & 15]; }

// Fills every field whatever the opcode is, so the caller picks those that apply: mode, immediate
// and branch overlap. Break and popz2 share opcode 31 and differ only in opByte.
Fields Decode(uint32_t w) {
    Fields f;
    f.opcode = (w >> 24) & 0x1F;
    f.opByte = w >> 24;
    f.typeA = (w >> 16) & 0xF;
    f.typeB = (w >> 20) & 0xF;
    f.mode = (w >> 8) & 0xF;
    f.immediate = int16_t(w & 0xFFFF);
    // Moving bit 22 up to the sign bit and shifting back extends the sign: 0x7FFFFE becomes -2.
    f.branch = int32_t(w << 9) >> 9;
    f.extra = (w & kExtra) != 0;
    // A word with bit 30 set may still have no operand: break with type 15 is 4 bytes long.
    f.length = 4 + (f.extra ? kOperandSize[f.typeA] : 0);
    return f;
}

// Renumbers the opcode and keeps the top three bits and the types. Opcode 0 stays, 5 to 20 move
// down by 4, 22 to 29 move up by 1, and 1 to 4 are refused.
uint32_t ToLegacyWord(uint32_t w) {
    uint32_t op = (w >> 24) & 0x1F;
    uint32_t old;
    if (op == 0) old = 0;
    else if (op >= 5 && op <= 20) old = op - 4;
    else if (op == 21) {
        uint32_t kind = (w >> 8) & 0xFF;
        if (kind < 1 || kind > 6) throw AsmError("compare kind " + std::to_string(kind) + " has no old form");
        // The old set has one opcode per compare kind: ge, kind 5, becomes 21. The kind bits are
        // then cleared, since the opcode now carries them.
        old = 16 + kind;
        w &= ~0xFF00u;
    } else if (op >= 22 && op <= 29) old = op + 1;
    else if (op == 30 || op == 31) old = 31;  // both drop the top slot; the old set has only 31
    else throw AsmError(std::string("opcode ") + kOpcodeNames[op] + " has no old form");
    if ((w & kExtra) && ((w >> 16) & 0xF) == 7)
        throw AsmError("operand type 7 has no old form");
    return (w & ~0x1F000000u) | (old << 24);
}

// Works in two rounds: the text is assembled with 0 for each marked label to learn the offsets,
// then rewritten with the real ones. This holds because an operand's width comes from its type,
// not its value, so longer numbers shift nothing.
std::string WithOffsets(const std::string& source, char mark) {
    // The text with each label operand replaced by what `value` gives for the label's name, in one
    // pass: a large unit has tens of thousands of such operands, and replacing them one at a time in
    // place would move the rest of the text each time.
    const auto replaced = [&source, mark](const std::function<std::string(const std::string&)>& value) {
        std::string out;
        out.reserve(source.size());
        size_t from = 0;
        for (size_t at = source.find(mark); at != std::string::npos; at = source.find(mark, at)) {
            if (at + 1 < source.size() && source[at + 1] == mark) {
                at += 2;  // a doubled mark belongs to a built-in's name ("@@throw@@")
                continue;
            }
            // A label runs to the next space or newline, so a comma right after it would count as
            // part of its name.
            const size_t end = std::min(source.find_first_of(" \n", at), source.size());
            out.append(source, from, at - from);
            out += value(source.substr(at + 1, end - at - 1));
            from = at = end;
        }
        out.append(source, from, std::string::npos);
        return out;
    };
    const Code code = Assemble(replaced([](const std::string&) { return std::string("0"); }));
    // Label throws for a name that the text does not define.
    return replaced([&code](const std::string& label) { return std::to_string(code.Label(label)); });
}

}  // namespace kit
