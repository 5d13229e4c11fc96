// Packets from a debugger: the input is cut into command packets that go through ProcessDebugPacket
// in a running kit game (requests and batches, breakpoints with conditions, watches run by the
// interpreter, status, inspection, pause, step, restart, quit). Breakpoint addresses of format-0
// packets are moved into a live code record, so that the table and its patching are reached. The
// input may begin with a debug information file's INST chunk, which the game-data answer reads.
#include <cstring>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Break.h"
#include "Files/Debug/DebugLinkTesting.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Networking/NetProtocol.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner_GameData.h"
#include "fuzz/FuzzBuiltins.h"
#include "kit/PackageWriter.h"
#include "kit/RuntimeState.h"

namespace {

// The next packet's length from the input (0 ... 4095), or all that is left.
size_t NextLength(const uint8_t*& data, size_t& size) {
    if (size < 2) return size;
    const size_t n = (size_t(data[0]) | size_t(data[1]) << 8) & 4095;
    data += 2, size -= 2;
    return n < size ? n : size;
}

// Entries of a breakpoint packet without conditions: u64 address, u32 action; each address becomes
// an offset into the first live code record.
void MoveAddresses(std::vector<uint8_t>& packet) {
    const CCode* code = Code_FirstLive();
    if (!code || !code->i_pVM || code->i_pVM->m_size <= 0) return;
    const uint64_t base = debuglink::CodeAddress(code);
    for (size_t at = 20; at + 12 <= packet.size(); at += 12) {
        uint64_t address;
        memcpy(&address, packet.data() + at, 8);
        address = base + address % uint64_t(code->i_pVM->m_size);
        memcpy(packet.data() + at, &address, 8);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartHostGame("fuzz_debug_packets");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return -1;
    const GameHeader saved = g_GameHeader;
    g_GameHeader.newFormat = (data[0] & 1) != 0;
    g_GameHeader.debugDisabled = false;
    const bool withInfoFile = (data[0] & 2) != 0;
    ++data, --size;
    if (withInfoFile) {
        // The first piece is the INST chunk of a debug information file, read by the game data.
        const size_t n = NextLength(data, size);
        kit::Out file;
        kit::WriteForm(file, [&](kit::Out& form) {
            kit::WriteChunk(form, "INST", [&](kit::Out& chunk) { chunk.Raw(std::vector<uint8_t>(data, data + n)); });
        });
        data += n, size -= n;
        Debug_SetInfoFile(file.bytes.data(), int32_t(file.bytes.size()));
    }
    kit::ResetErrorState();
    fuzz::Guarded([&] {
        while (size > 0) {
            const size_t n = NextLength(data, size);
            if (n == 0) break;
            // Header: magic, 44, length, then the input's bytes from the command word on.
            std::vector<uint8_t> packet(12 + n);
            net::PutU32(packet.data(), net::kDebugMagic);
            net::PutU32(packet.data() + 4, net::kDebugHeaderSize);
            net::PutU32(packet.data() + 8, uint32_t(packet.size()));
            memcpy(packet.data() + 12, data, n);
            data += n, size -= n;
            if (packet.size() >= 16) {
                // Commands 0 to 23 mostly: the top bits of the command word pick nothing new.
                packet[12] %= 24;
                packet[13] = packet[14] = packet[15] = 0;
                if (packet[12] == 9 && !g_GameHeader.newFormat) MoveAddresses(packet);
            }
            VM_UnpatchBreakpoints();
            ProcessDebugPacket(nullptr, nullptr, packet.data(), int32_t(packet.size()));
            VM_PatchBreakpoints();
        }
    });
    // Whatever the packets left (breakpoints, a pause, a step, a restart) goes.
    Debug_ResetLink();
    g_DebuggerHold = false;
    g_PendingRoom = ROOM_PENDING_NONE;
    g_GameHeader = saved;
    kit::ResetErrorState();
    return 0;
}
