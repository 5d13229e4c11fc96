// The bytes every Vantle run-time agrees on when two games talk: the packet header, the debugger's
// packet start, the login greeting and proofs, and the sizes a peer may never exceed. The tests and
// any peer written for them use these same constants.
#pragma once
#include <cstdint>

namespace net {

// Framed packets: u32 magic, u32 header size, u32 payload length, then the payload (little-endian).
constexpr uint32_t kPacketMagic = 0xDEADC0DEu;
constexpr uint32_t kPacketHeaderSize = 12;
// Debugger packets: u32 magic, u32 44, u32 total size (header included), u32 command, ...
constexpr uint32_t kDebugMagic = 0xBE11C0DEu;
constexpr uint32_t kDebugHeaderSize = 44;
// A debugger packet smaller than its magic, header size, total size and command cannot be one.
constexpr uint64_t kDebugPacketMinimum = 16;
// No packet (header included) may be larger: a peer announcing more is dropped, not waited for.
constexpr uint64_t kPacketLimit = 64ull * 1024 * 1024;

// Login handshake on framed connections: the server greets, the client proves, the server proves.
constexpr int32_t kGreetingSize = 18;  // 17 characters and the terminating NUL
constexpr char kGreeting[kGreetingSize] = "Vantle:NetLink/v1";
constexpr int32_t kClientProofSize = 16;
constexpr uint32_t kClientProofWord1 = 0x56414E54u;  // "TNAV" in memory order
constexpr uint32_t kClientProofWord2 = 0x1E7C0DE5u;
constexpr uint32_t kClientProofWord4 = 0x00000001u;  // not read by servers
constexpr int32_t kServerProofSize = 12;
constexpr uint32_t kServerProofWord1 = 0x4C4E4B53u;  // "SKNL" in memory order
constexpr uint32_t kServerProofWord2 = 0x0D15EA5Eu;

// A full server's refusal, written without a terminator.
constexpr char kRefusal[] = "VT:BYE";
constexpr int32_t kRefusalSize = 6;

inline void PutU32(uint8_t* at, uint32_t v) {
    at[0] = uint8_t(v), at[1] = uint8_t(v >> 8), at[2] = uint8_t(v >> 16), at[3] = uint8_t(v >> 24);
}
inline uint32_t GetU32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}  // namespace net
