// A peer of the game's sockets written with plain POSIX calls (loopback only, every wait bounded):
// it connects, listens, writes chunks and reads answers, so a test speaks the wire format itself.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Networking/NetProtocol.h"
#include "kit/LoopbackPort.h"

namespace netpeer {

using Bytes = std::vector<uint8_t>;

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
inline Bytes Words(std::initializer_list<uint32_t> words) {
    Bytes out(words.size() * 4);
    size_t at = 0;
    for (uint32_t w : words) net::PutU32(out.data() + 4 * at++, w);
    return out;
}
// A framed packet: header and payload.
inline Bytes Framed(const Bytes& payload) {
    return Concat({Words({net::kPacketMagic, net::kPacketHeaderSize, uint32_t(payload.size())}), payload});
}
inline Bytes Slice(const Bytes& b, size_t from, size_t count) {
    return Bytes(b.begin() + long(from), b.begin() + long(std::min(b.size(), from + count)));
}

using kit::FreePort;

inline int32_t LocalPort(int fd) {
    sockaddr_in6 a{};
    socklen_t length = sizeof a;
    getsockname(fd, (sockaddr*)&a, &length);
    return ntohs(a.sin6_port);
}

// One TCP or UDP endpoint on 127.0.0.1.
class Peer {
public:
    Peer() = default;
    explicit Peer(int fd) : m_fd(fd) {}
    ~Peer() { Close(); }
    Peer(Peer&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    Peer& operator=(Peer&& o) noexcept {
        if (this != &o) {
            Close();
            m_fd = o.m_fd;
            o.m_fd = -1;
        }
        return *this;
    }

    static Peer Connect(int32_t port) {
        Peer p(socket(AF_INET, SOCK_STREAM, 0));
        const int on = 1;
        setsockopt(p.m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in a = kit::LoopbackAddress(port);
        if (connect(p.m_fd, (sockaddr*)&a, sizeof a) != 0) p.Close();
        return p;
    }
    static Peer Listen(int32_t port, int backlog = 5) {
        Peer p(socket(AF_INET, SOCK_STREAM, 0));
        const int on = 1;
        setsockopt(p.m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = kit::LoopbackAddress(port);
        if (bind(p.m_fd, (sockaddr*)&a, sizeof a) != 0 || listen(p.m_fd, backlog) != 0) p.Close();
        return p;
    }
    static Peer Udp() {
        Peer p(socket(AF_INET, SOCK_DGRAM, 0));
        sockaddr_in a = kit::LoopbackAddress(0);
        bind(p.m_fd, (sockaddr*)&a, sizeof a);
        return p;
    }
    // Waits (bounded) for a connection on a listening peer.
    Peer Accept(int timeoutMs = 5000) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return Peer();
        return Peer(accept(m_fd, nullptr, nullptr));
    }

    bool Send(const Bytes& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t r = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (r <= 0) return false;
            sent += size_t(r);
        }
        return true;
    }
    bool SendTo(int32_t port, const Bytes& bytes) {
        sockaddr_in a = kit::LoopbackAddress(port);
        return sendto(m_fd, bytes.data(), bytes.size(), 0, (sockaddr*)&a, sizeof a) == ssize_t(bytes.size());
    }
    // Up to `count` bytes, waiting at most timeoutMs for them all; fewer at end of stream or time-out.
    Bytes Receive(size_t count, int timeoutMs = 5000) {
        Bytes out;
        uint8_t chunk[4096];
        while (out.size() < count) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) != 1) break;
            const ssize_t r = recv(m_fd, chunk, std::min(sizeof chunk, count - out.size()), 0);
            if (r <= 0) break;
            out.insert(out.end(), chunk, chunk + r);
        }
        return out;
    }
    // True when the other end closed (end of stream or reset) within the time.
    bool Closed(int timeoutMs = 5000) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return false;
        uint8_t byte;
        return recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }
    // The client half of the login handshake, answered correctly: true when the server proved itself.
    bool Login() {
        const Bytes greeting = Receive(net::kGreetingSize);
        if (greeting != Bytes(net::kGreeting, net::kGreeting + net::kGreetingSize)) return false;
        Send(Words({net::kClientProofWord1, net::kClientProofWord2, uint32_t(net::kClientProofSize), net::kClientProofWord4}));
        return Receive(net::kServerProofSize) ==
               Words({net::kServerProofWord1, net::kServerProofWord2, uint32_t(net::kServerProofSize)});
    }
    int Port() const { return LocalPort(m_fd); }
    int fd() const { return m_fd; }
    bool Ok() const { return m_fd >= 0; }
    void Close() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

}  // namespace netpeer
