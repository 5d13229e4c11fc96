// A loopback port for tests and benchmarks that open servers or connect to one that is not there:
// bound on 127.0.0.1 at port 0, read back and let go, so nothing listens on it right after.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace kit {

// SOCK_STREAM or SOCK_DGRAM; 0 when no socket could be had.
inline int32_t FreePort(int type = SOCK_STREAM) {
    const int fd = socket(AF_INET, type, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    const bool bound = bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &length) == 0;
    close(fd);
    return bound ? ntohs(a.sin_port) : 0;
}

}  // namespace kit
