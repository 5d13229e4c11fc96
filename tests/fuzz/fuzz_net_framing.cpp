// Bytes from a peer: the input is cut into reads that arrive on a connected stream (a game's socket,
// or a server's client in each state, framed, raw or a debugger link) or as datagrams, and every
// read goes through the receive paths that parse packets and post them to the game.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Networking/Sockets/pzSocketM.h"
#include "Files/Networking/pzServer.h"
#include "Files/Networking/pzSocket.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Platform/GC.h"
#include "fuzz/FuzzBuiltins.h"
#include "kit/RuntimeState.h"

namespace {

// The next read's length from the input (1 ... 4096), or all that is left.
size_t NextLength(const uint8_t*& data, size_t& size) {
    if (size < 2) return size;
    const size_t n = 1 + ((size_t(data[0]) | size_t(data[1]) << 8) & 4095);
    data += 2, size -= 2;
    return n < size ? n : size;
}

void Streams(const uint8_t* data, size_t size, uint8_t mode) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return;
    // mode: bits 0-2 the client state (5: a game's own socket), bit 3 raw server, bit 4 debugger link,
    // bit 5 a framed connection of the game's own.
    const int32_t state = mode & 7;
    pzServer* server = nullptr;
    pzSocket* client = new pzSocket(ends[0], 0, true);
    const int32_t slot = AllocSocketSlot();
    if (slot < 0) {
        Guard_Destroy(client);
        close(ends[1]);
        return;
    }
    g_SocketSlots[slot].socket = client;
    client->m_networkId = slot;
    if (state <= 4) {
        server = new pzServer((mode & 8) != 0);
        g_SocketSlots[slot].accepted = true;
        client->m_owner = server;
        client->m_state = state;
        client->m_debuggerLink = (mode & 16) != 0;
        if (client->m_debuggerLink) client->m_debuggerBuffer = new CBuffer(1024, buffer_grow, 1);
    } else {
        client->m_framed = (mode & 32) != 0;
    }
    while (size > 0) {
        const size_t n = NextLength(data, size);
        if (n == 0) break;
        if (send(ends[1], data, n, MSG_NOSIGNAL) != ssize_t(n)) break;
        data += n, size -= n;
        // A failed login or a dropped connection frees the client, as a server's poll does.
        if (g_SocketSlots[slot].socket != client) break;
        if (!client->ReadStream(server) && server) break;
    }
    if (g_SocketSlots[slot].socket == client) FreeSocket(slot);
    Guard_Destroy(server);
    close(ends[1]);
}

void Datagrams(const uint8_t* data, size_t size) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, ends) != 0) return;
    pzSocket* socket = new pzSocket(ends[0], 1, false);
    socket->AllocReceiveBuffer(65536);
    while (size > 0) {
        const size_t n = NextLength(data, size);
        if (send(ends[1], data, n, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) break;
        data += n, size -= n;
        socket->ReadDatagrams();
    }
    Guard_Destroy(socket);
    close(ends[1]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartHostGame("fuzz_net_framing");
    Network_SetFamilyOverride(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return -1;
    kit::ResetErrorState();
    const uint8_t mode = data[0];
    fuzz::Guarded([&] {
        if (mode & 64) Datagrams(data + 1, size - 1);
        else Streams(data + 1, size - 1, mode);
    });
    // The posted events and their buffers go as at the end of a game.
    AsyncQueue_Clear();
    kit::ResetContainers();
    return 0;
}
