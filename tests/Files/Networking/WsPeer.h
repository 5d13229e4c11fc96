// The WebSocket side of a test peer: frames as a browser or a server writes them, the upgrade request
// and answer, and reading an HTTP head. Bytes only; the peer's socket is netpeer::Peer.
#pragma once
#include <string>
#include <vector>

#include "Files/Networking/WebSocket.h"
#include "NetPeer.h"

namespace wspeer {

using netpeer::Bytes;

// A frame with any first byte and an announced length (defaults to the payload's), masked when asked
// (key 1 2 3 4), as a browser sends it.
inline Bytes Frame(uint8_t first, const std::string& payload, bool mask, uint64_t announced = UINT64_MAX) {
    const uint64_t length = announced == UINT64_MAX ? payload.size() : announced;
    Bytes out{first};
    const uint8_t maskBit = mask ? 0x80 : 0;
    if (length < 126) {
        out.push_back(uint8_t(maskBit | length));
    } else if (length < 65536) {
        out.push_back(uint8_t(maskBit | 126));
        out.push_back(uint8_t(length >> 8));
        out.push_back(uint8_t(length));
    } else {
        out.push_back(uint8_t(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(uint8_t(length >> shift));
    }
    const uint8_t key[4] = {1, 2, 3, 4};
    if (mask) out.insert(out.end(), key, key + 4);
    for (size_t i = 0; i < payload.size(); ++i) out.push_back(uint8_t(payload[i]) ^ (mask ? key[i & 3] : 0));
    return out;
}

inline std::string Request(const std::string& key, const std::string& extra = "") {
    return "GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
           "\r\nSec-WebSocket-Version: 13\r\n" + extra + "\r\n";
}

inline std::string Answer(const std::string& accept) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept +
           "\r\n\r\n";
}

inline std::string AcceptFor(const std::string& key) {
    char out[29];
    WebSocket_AcceptValue(key.data(), int32_t(key.size()), out);
    return out;
}

// The head of an HTTP message (through its blank line), bounded in time.
inline std::string ReadHead(netpeer::Peer& peer, int timeoutMs = 5000) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
        const Bytes b = peer.Receive(1, timeoutMs);
        if (b.empty()) break;
        head.push_back(char(b[0]));
    }
    return head;
}

// The value of a header in a head (case as sent), or "".
inline std::string HeaderValue(const std::string& head, const std::string& name) {
    const size_t at = head.find(name + ": ");
    if (at == std::string::npos) return "";
    const size_t end = head.find("\r\n", at);
    return head.substr(at + name.size() + 2, end - at - name.size() - 2);
}

// One frame read from the peer: its first byte and (unmasked) payload; false when none came.
inline bool ReadFrame(netpeer::Peer& peer, uint8_t* first, std::string* payload, int timeoutMs = 5000) {
    const Bytes h = peer.Receive(2, timeoutMs);
    if (h.size() < 2) return false;
    *first = h[0];
    uint64_t length = h[1] & 0x7F;
    if (length == 126) {
        const Bytes e = peer.Receive(2, timeoutMs);
        length = uint64_t(e[0]) << 8 | e[1];
    } else if (length == 127) {
        const Bytes e = peer.Receive(8, timeoutMs);
        length = 0;
        for (uint8_t b : e) length = length << 8 | b;
    }
    Bytes key;
    if (h[1] & 0x80) key = peer.Receive(4, timeoutMs);
    const Bytes p = peer.Receive(size_t(length), timeoutMs);
    payload->assign(p.begin(), p.end());
    if (key.size() == 4)
        for (size_t i = 0; i < payload->size(); ++i) (*payload)[i] = char(uint8_t((*payload)[i]) ^ key[i & 3]);
    return p.size() == length;
}

}  // namespace wspeer
