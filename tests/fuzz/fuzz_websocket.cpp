// Hostile WebSocket bytes: URLs; a WebSocket server's client from its upgrade request on (raw or
// framed server), the input cut into reads; and the client, whose stream answers the upgrade
// correctly and then hands it the input as reads of frames.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Files/Code/Code_Guard.h"
#include "Files/Networking/Sockets/pzSocketM.h"
#include "Files/Networking/WebSocket.h"
#include "Files/Networking/pzServer.h"
#include "Files/Networking/pzSocket.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "fuzz/FuzzBuiltins.h"
#include "kit/RuntimeState.h"

namespace {

// Reads a two-byte little-endian header and returns a length from 1 to 4096, cut to what is left:
// bytes 05 10 give 0x1005, masked to 5, so 6. Only the header is skipped here; the caller must
// advance by the result. A lone last byte counts as data, and a header with nothing after it gives
// 0.
size_t NextLength(const uint8_t*& data, size_t& size) {
    if (size < 2) return size;
    const size_t n = 1 + ((size_t(data[0]) | size_t(data[1]) << 8) & 4095);
    data += 2, size -= 2;
    return n < size ? n : size;
}

// Parse must either throw WebSocketURLError or return a usable URL: a host, a path starting with a
// slash and a port from 0 to 65535. The text ends at its first NUL byte.
void Urls(const uint8_t* data, size_t size) {
    const std::string text((const char*)data, size);
    try {
        const WebSocketURL url = WebSocketURL::Parse(text.c_str(), size & 1);
        if (url.host.empty() || url.path.empty() || url.path[0] != '/' || url.port < 0 || url.port > 65535) abort();
    } catch (const WebSocketURLError&) {
    }
}

// Plays the remote peer on ends[1] while the client reads from ends[0], in the slot table as an
// accepted connection would be.
void ServerClient(const uint8_t* data, size_t size, bool raw) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return;
    pzServer* server = new pzServer(raw);
    server->m_type = eSocketType_ws;
    pzSocket* client = new pzSocket(ends[0], eSocketType_ws, true);
    const int32_t slot = AllocSocketSlot();
    if (slot < 0) {
        // Only ends[1] is closed by hand, since ends[0] was handed to the client.
        Guard_Destroy(client);
        Guard_Destroy(server);
        close(ends[1]);
        return;
    }
    g_SocketSlots[slot].socket = client;
    g_SocketSlots[slot].accepted = true;
    client->m_networkId = slot;
    client->m_owner = server;
    client->m_state = eSocketState_upgradePending;
    while (size > 0) {
        const size_t n = NextLength(data, size);
        if (n == 0) break;
        // MSG_NOSIGNAL turns a write to a closed client into an error; a SIGPIPE would end the
        // whole fuzzer.
        if (send(ends[1], data, n, MSG_NOSIGNAL) != ssize_t(n)) break;
        data += n, size -= n;
        // The slot is compared before the client is used, because handling earlier bytes may have
        // freed it and left this pointer dangling.
        if (g_SocketSlots[slot].socket != client) break;
        if (!client->ReadStream(server)) break;
        // Drain what the server wrote back so the pair never fills.
        char sink[65536];
        while (recv(ends[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
    // Frees the client only if the slot still holds it, and before the server, which its m_owner
    // points to.
    if (g_SocketSlots[slot].socket == client) FreeSocket(slot);
    Guard_Destroy(server);
    close(ends[1]);
}

// A stream that answers the upgrade as a server would, then gives the input out in reads.
class InputStream : public RawWebSocketClientStream {
public:
    InputStream(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    int32_t Connect() override { return 1; }
    // The upgrade answer goes out in full before any input, and is never mixed with it in one
    // read.
    int64_t Read(void* buffer, int32_t size) override {
        if (!m_answer.empty()) {
            const size_t n = std::min(m_answer.size(), size_t(size));
            memcpy(buffer, m_answer.data(), n);
            m_answer.erase(0, n);
            return int64_t(n);
        }
        size_t n = NextLength(m_data, m_size);
        // If the caller's buffer is shorter than the chunk, the rest is not remembered as such:
        // the next read takes its first two bytes as a new length.
        n = std::min(n, size_t(size));
        if (n == 0) return 0;
        memcpy(buffer, m_data, n);
        m_data += n, m_size -= n;
        return int64_t(n);
    }
    bool HasData() override { return !m_answer.empty() || m_size > 0; }
    int64_t Write(const void* data, int32_t length) override {
        const std::string text((const char*)data, size_t(length));
        const size_t at = text.find("Sec-WebSocket-Key: ");
        // The header name with its colon and space is 19 characters, and the key is 24, the Base64
        // form of 16 bytes. m_answered keeps later frames that contain the same text from
        // producing a second answer.
        if (at != std::string::npos && m_answer.empty() && !m_answered) {
            const std::string key = text.substr(at + 19, 24);
            // 28 Base64 characters for a SHA-1 digest, plus the NUL.
            char accept[29];
            WebSocket_AcceptValue(key.data(), int32_t(key.size()), accept);
            m_answer = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: ") + accept + "\r\n\r\n";
            m_answered = true;
        }
        return length;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    std::string m_answer;
    bool m_answered = false;
};

void Client(const uint8_t* data, size_t size) {
    WebSocketURL url;
    url.host = "fuzz.test";
    RawWebSocketClient client(url, new InputStream(data, size), "chat");
    if (client.UpdateHandshake() != 1) return;
    const uint8_t* message = nullptr;
    int32_t length = 0;
    bool text = false;
    for (int i = 0; i < 100000 && !client.IsClosed(); ++i) {
        if (!client.ReceiveMessage(&message, &length, &text)) {
            // No message may just mean that a frame is split between reads, so the loop ends only
            // when the stream is empty.
            if (!client.Stream()->HasData()) break;
            continue;
        }
        if (length < 0 || uint64_t(length) > kWebSocketMessageLimit) abort();
        // Sends back just some messages, chosen by content: first byte 0x41 and last byte 0x1B
        // match. A message of one byte gives 0 and is never echoed.
        if (length > 0 && (message[0] ^ message[length - 1]) == 0x5A) client.Send(message, length, text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartHostGame("fuzz_websocket");
    Network_SetFamilyOverride(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return -1;
    kit::ResetErrorState();
    // The first byte only selects the mode, so each target gets the input from the second byte on.
    const uint8_t mode = data[0] % 4;
    fuzz::Guarded([&] {
        if (mode == 0) Urls(data + 1, size - 1);
        else if (mode == 1) ServerClient(data + 1, size - 1, true);
        else if (mode == 2) ServerClient(data + 1, size - 1, false);
        else Client(data + 1, size - 1);
    });
    AsyncQueue_Clear();
    kit::ResetContainers();
    return 0;
}
