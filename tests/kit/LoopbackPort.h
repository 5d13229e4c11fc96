// Loopback sockets for tests and benchmarks: the address 127.0.0.1:port, a socket bound there at a
// port the system picks (a test server listens on it), and a free port, bound and let go, so nothing
// listens on it right after (for servers a game opens, or a connect to one that is not there).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace kit {

inline sockaddr_in LoopbackAddress(int32_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    return a;
}

// A socket of the type (SOCK_STREAM or SOCK_DGRAM) bound on 127.0.0.1 at a port the system picks,
// written to *port; -1 when no socket could be had.
inline int BindLoopback(int type, int32_t* port) {
    const int fd = socket(AF_INET, type, 0);
    if (fd < 0) return -1;
    sockaddr_in a = LoopbackAddress(0);
    socklen_t length = sizeof a;
    if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || getsockname(fd, (sockaddr*)&a, &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// SOCK_STREAM or SOCK_DGRAM; 0 when no socket could be had.
inline int32_t FreePort(int type = SOCK_STREAM) {
    int32_t port = 0;
    const int fd = BindLoopback(type, &port);
    if (fd < 0) return 0;
    close(fd);
    return port;
}

}  // namespace kit
