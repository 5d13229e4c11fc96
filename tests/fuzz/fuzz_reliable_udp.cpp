// Hostile reliable datagrams: the input is cut into datagrams (some with their checksum made right,
// so the kinds are reached) from a few senders, filtered as a reliable socket does, with the clock
// moved on and the per-frame update run in between.
#include <cstring>
#include <vector>

#include "Files/Networking/NetProtocol.h"
#include "Files/Networking/Reliable.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Platform/Digest.h"
#include "fuzz/FuzzBuiltins.h"
#include "kit/RuntimeState.h"

namespace {

int64_t s_now = 0;
int64_t Clock() { return s_now; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartHostGame("fuzz_reliable_udp");
    Reliable_SetClock(Clock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return -1;
    kit::ResetErrorState();
    s_now = 1000000;
    fuzz::Guarded([&] {
        while (size >= 3) {
            // Control byte: bit 0 fix the checksum, bits 1-2 the sender, bits 3-7 seconds to move on
            // (in quarters); then a length byte and that many bytes.
            const uint8_t control = data[0];
            size_t n = data[1];
            data += 2, size -= 2;
            if (n > size) n = size;
            std::vector<uint8_t> datagram(data, data + n);
            data += n, size -= n;
            if ((control & 1) && datagram.size() >= 4)
                net::PutU32(datagram.data(), CRC32_Calc(datagram.data() + 4, int32_t(datagram.size()) - 4));
            const char* senders[] = {"127.0.0.1", "10.0.0.2", "::1", ""};
            int32_t header = -1;
            const uint8_t* payload = Reliable_Filter(0, datagram.data(), int32_t(datagram.size()), senders[(control >> 1) & 3],
                                                     4000 + ((control >> 1) & 3), &header);
            if (payload && (header < 8 || header > int32_t(datagram.size()) || payload != datagram.data() + header)) abort();
            s_now += int64_t(control >> 3) * 250000;
            Reliable_Update();
        }
    });
    Reliable_FreeAll();
    AsyncQueue_Clear();
    kit::ResetContainers();
    return 0;
}
