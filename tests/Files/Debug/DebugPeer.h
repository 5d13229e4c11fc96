// The debugger's side of the link for tests: command packets, an answer writer and reader, and
// compiled expressions made with the kit's assembler.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../Networking/NetPeer.h"
#include "kit/Assembler.h"

namespace debugpeer {

using netpeer::Bytes;

// A debugger packet: magic, 44, total length, command, parameters.
Bytes Packet(uint32_t command, const Bytes& parameters = {}) {
    return netpeer::Concat({netpeer::Words({net::kDebugMagic, net::kDebugHeaderSize, uint32_t(16 + parameters.size()), command}),
                            parameters});
}

struct Out {
    Bytes b;
    Out& U32(uint32_t v) {
        Bytes w = netpeer::Words({v});
        b.insert(b.end(), w.begin(), w.end());
        return *this;
    }
    Out& U64(uint64_t v) { return U32(uint32_t(v)).U32(uint32_t(v >> 32)); }
    Out& Str(const std::string& t) {
        U32(uint32_t(t.size() + 1));
        b.insert(b.end(), t.begin(), t.end());
        b.push_back(0);
        return *this;
    }
    Out& Raw(const Bytes& r) {
        b.insert(b.end(), r.begin(), r.end());
        return *this;
    }
};

struct In {
    Bytes b;
    size_t at = 0;
    uint32_t U32() {
        if (at + 4 > b.size()) return ADD_FAILURE() << "answer ends early", at = b.size(), 0;
        const uint32_t v = net::GetU32(b.data() + at);
        at += 4;
        return v;
    }
    uint64_t U64() {
        const uint64_t lo = U32();
        return lo | uint64_t(U32()) << 32;
    }
    uint16_t U16() {
        if (at + 2 > b.size()) return ADD_FAILURE() << "answer ends early", 0;
        const uint16_t v = uint16_t(b[at] | b[at + 1] << 8);
        at += 2;
        return v;
    }
    double F64() {
        const uint64_t bits = U64();
        double d;
        memcpy(&d, &bits, sizeof d);
        return d;
    }
    std::string Str() {
        const uint32_t n = U32();
        if (n == 0 || at + n > b.size()) return ADD_FAILURE() << "bad string", "<bad>";
        std::string s(reinterpret_cast<const char*>(b.data() + at), n - 1);
        at += n;
        return s;
    }
};

// A compiled expression as the debugger sends it: the text, the code, its variable and function
// uses as the assembler found them, the local names and the return marks.
Bytes Expression(const std::string& source, bool watch, const std::vector<std::string>& locals = {},
                 const std::vector<uint32_t>& returnMarks = {}) {
    kit::Code code = kit::Assemble(source);
    Out o;
    o.Str(source).U32(uint32_t(code.bytes.size())).Raw(code.bytes);
    o.U32(uint32_t(code.vars.size()));
    // The debugger's scope kinds: 1 global, 0 an instance's own.
    for (const kit::VarRef& v : code.vars) o.Str(v.name).U32(1).U32(v.selector == -5 ? 1 : 0).U32(v.at);
    o.U32(uint32_t(code.funcs.size()));
    for (const kit::FuncRef& f : code.funcs) o.Str(f.name).U32(1).U32(watch ? f.at + 4 : f.at);
    o.U32(uint32_t(locals.size()));
    for (const std::string& l : locals) o.Str(l);
    o.U32(uint32_t(returnMarks.size()));
    for (uint32_t m : returnMarks) o.U32(m);
    return o.b;
}

}  // namespace debugpeer

namespace debugpeer {

// One answer packet from a peer (waiting at most timeoutMs for each part): the bytes after the
// magic and the length. Empty when none came.
inline Bytes ReadAnswer(netpeer::Peer& p, int timeoutMs = 5000) {
    const Bytes head = p.Receive(8, timeoutMs);
    if (head.size() < 8 || net::GetU32(head.data()) != net::kDebugMagic) return {};
    const uint32_t length = net::GetU32(head.data() + 4);
    if (length < 8 || length > 64u * 1024 * 1024) return {};
    return p.Receive(length - 8, timeoutMs);
}

}  // namespace debugpeer
