// The socket object and the OS socket layer: descriptors and options, bind, listen, accept, receive
// and send, address lookup on IPv4 and IPv6 networks, TCP connect with a time-out or a non-blocking
// start, datagrams and broadcast.
#include "Files/Networking/pzSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <resolv.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Networking/NetProtocol.h"
#include "Files/Networking/Sockets/pzSocketM.h"
#include "Files/Networking/WebSocket.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/Timing.h"

// Carries one OS descriptor per socket object from creation through bind and listen, or connect,
// to sending and receiving. LookupAddress turns a host text into an allocated address, which
// Connect, SendTo and Resolve use and then free. m_ipv6, fixed in the constructor, picks the
// family for created descriptors, binds and broadcasts, while Connect opens a missing descriptor
// in the family of the looked-up address. Lookups and connects share their outcome through
// g_SocketLastError: positive for a failed lookup, negative for a failed connect. A descriptor
// must exist before Bind, Listen and Accept, in that order.
int32_t g_SocketLastError = 0;

namespace {

// Minus one asks the resolver; 1 means IPv6 and every other non-negative value means IPv4.
int32_t s_FamilyOverride = -1;

// Every send carries it: a peer that has gone must give an error, never a SIGPIPE that ends the game.
constexpr int kSendFlags = MSG_NOSIGNAL;

// Splits the time so that tv_usec stays below one million, as the system requires: 1500 ms becomes
// 1 s and 500000 µs. A negative time becomes zero, which the socket time-out options take as no
// time-out.
timeval MillisecondsToTime(int32_t ms) {
    if (ms < 0) ms = 0;
    timeval t{};
    t.tv_sec = ms / 1000;
    t.tv_usec = (ms % 1000) * 1000;
    return t;
}

// Waits for the descriptor to become writable; poll() has no limit on descriptor numbers.
int WaitWritable(int descriptor, int timeoutMs) {
    // The result is 1 when the descriptor is writable or has failed, 0 on time-out and -1 when
    // poll itself fails. A refused connect also gives 1, so callers must ask SocketError before
    // they take it as success.
    pollfd p{descriptor, POLLOUT, 0};
    return poll(&p, 1, timeoutMs);
}

// Returns the error pending on the descriptor, 0 when there is none. When the query itself fails,
// its errno stands in, or -1 if errno is zero, so that case is never mistaken for success.
int32_t SocketError(int descriptor) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno ? errno : -1;
    return error;
}

// A failed lookup is told apart from the negative connect and send codes by a positive code; this
// system's resolver numbers its failures below zero.
int LookupCode(int code) { return code < 0 ? -code : code; }

// Takes a pointer so that the owner's copy becomes -1: closing twice then does nothing, and cannot
// close a descriptor number the system has since given to something else.
void CloseDescriptor(int* descriptor) {
    if (*descriptor >= 0) {
        shutdown(*descriptor, SHUT_RDWR);
        close(*descriptor);
    }
    *descriptor = -1;
}

}  // namespace

// ---- Bytes ----

bool NetBytes::Reserve(int64_t size, int64_t limit) {
    // capacity is 32-bit, so the limit is held to that range and the casts below cannot cut the
    // size.
    limit = std::min<int64_t>(limit, INT32_MAX);
    if (size < 0 || size > limit) return false;
    if (size <= capacity) return true;
    // Doubling: a packet arriving in many reads is not copied once per read.
    const int64_t grownSize = std::max(size, std::min(int64_t(capacity) * 2, limit));
    // With capacity 4096, a request for 5000 grows to 8192, one for 20000 grows to exactly 20000,
    // and a limit of 6000 would stop the first at 6000. The result goes to a separate pointer so
    // that a failed call still leaves data and capacity describing the old block.
    uint8_t* grown = (uint8_t*)MM_ReAllocNoFill(data, size_t(grownSize));
    if (!grown) return false;
    data = grown;
    capacity = int32_t(grownSize);
    return true;
}

// Leaves the same state as a new object, so the block can be reserved again and a second Free
// finds nothing to release.
void NetBytes::Free() {
    MM_Free(data);
    data = nullptr;
    capacity = length = 0;
}

// ---- Families and interfaces ----

void Network_SetFamilyOverride(int32_t family) { s_FamilyOverride = family; }

// Judges the network by its configured name servers: the first one with a recognised family
// decides. With no name server, or when the resolver state cannot be read, the answer is IPv4.
bool pzSocket::IsIPv6Network() {
    if (s_FamilyOverride >= 0) return s_FamilyOverride == 1;
    bool ipv6 = false;
    struct __res_state state;
    memset(&state, 0, sizeof state);
    if (res_ninit(&state) == 0) {
        const int count = std::min(state.nscount, 3);
        for (int i = 0; i < count; ++i) {
            // IPv6 servers are held through pointers in the extension part of the resolver state,
            // since the plain list has room only for IPv4 addresses. Both are checked per index,
            // to keep the configured order.
            const sockaddr_in6* six = state._u._ext.nsaddrs[i];
            if (six && six->sin6_family == AF_INET6) {
                ipv6 = true;
                break;
            }
            // An IPv4 server found first settles the answer, even if an IPv6 one follows.
            if (state.nsaddr_list[i].sin_family == AF_INET) break;
        }
        res_nclose(&state);
    }
    DebugChannel.Printf(ipv6 ? "Network is IPv6" : "Network is IPv4");
    return ipv6;
}

uint32_t Network_ScopeInterface() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    uint32_t index = 0;
    for (ifaddrs* a = list; a && !index; a = a->ifa_next) {
        // An interface without an address has a null ifa_addr, so the pointer is tested before the
        // family.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET6) continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        // A failed name look-up gives 0, and the loop then goes on to the next interface.
        index = if_nametoindex(a->ifa_name);
    }
    freeifaddrs(list);
    return index;
}

// ---- Construction ----

pzSocket::pzSocket(int32_t type) : m_type(type) {
    g_SocketLastError = 0;
    // The family is settled here once per socket, so an override must be set before the socket is
    // made to affect its m_ipv6.
    m_ipv6 = IsIPv6Network();
}

// The object takes ownership of the descriptor: the destructor closes it.
pzSocket::pzSocket(int descriptor, int32_t type, bool withReceiveBuffer) : pzSocket(type) {
    m_descriptor = descriptor;
    if (withReceiveBuffer) AllocReceiveBuffer(4096);
}

// FreeBuffers releases only part of what the socket owns; the packet, frame and send blocks, the
// URL and the debugger buffer go here. m_unsent is released by its own destructor.
pzSocket::~pzSocket() {
    FreeBuffers();
    CloseDescriptor(&m_descriptor);
    m_packets.Free();
    m_frames.Free();
    m_send.Free();
    delete m_wsURL;
    m_wsURL = nullptr;
    Guard_Destroy(m_debuggerBuffer);
    m_debuggerBuffer = nullptr;
}

void pzSocket::AllocReceiveBuffer(int32_t size) { m_receive.Reserve(size); }

// Can run more than once, since the blocks and the protocol pointer are reset as they are freed;
// the destructor runs it again. The descriptor and the bytes waiting to be sent are left alone.
void pzSocket::FreeBuffers() {
    DeleteWebSocketClient();
    m_receive.Free();
    m_copy.Free();
    m_reassembly.Free();
    MM_Free(m_wsProtocol);
    m_wsProtocol = nullptr;
}

// ---- Descriptors and options ----

int pzSocket::CreateOSSocket() {
    // The new descriptor is returned without being stored in m_descriptor, so the caller must keep
    // and close it. Every type other than UDP gets a stream socket.
    const int family = m_ipv6 ? AF_INET6 : AF_INET;
    if (m_type == eSocketType_udp) return socket(family, SOCK_DGRAM, IPPROTO_UDP);
    return socket(family, SOCK_STREAM, IPPROTO_TCP);
}

// Sets the options in order and returns at the first one that fails, leaving the descriptor open
// for Close or the destructor. Types other than TCP, UDP and plain WebSocket are refused before
// anything is opened.
int32_t pzSocket::Create() {
    const int family = m_ipv6 ? AF_INET6 : AF_INET;
    int kind, protocol;
    if (m_type == eSocketType_tcp || m_type == eSocketType_ws) kind = SOCK_STREAM, protocol = 0;
    else if (m_type == eSocketType_udp) kind = SOCK_DGRAM, protocol = IPPROTO_UDP;
    else return -1;
    // A descriptor that already exists is kept and only has the options applied to it.
    if (m_descriptor < 0) {
        m_descriptor = socket(family, kind, protocol);
        if (m_descriptor < 0) {
            ConsoleChannel.Printf("Error: Can't create socket\n");
            return -1;
        }
    }
    int r;
    if (m_type != eSocketType_udp) {
        const int on = 1;
        // Turns off the delay that gathers small writes, so that a short packet leaves at once
        // instead of waiting for earlier data to be acknowledged.
        if ((r = setsockopt(m_descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on)) != 0) return r;
        // No SO_NOSIGPIPE here: every send passes MSG_NOSIGNAL instead.
        linger l{m_debuggerLink ? 1 : 0, 0};
        // For the debugger link, linger is on with a time of zero: close then resets the
        // connection and discards unsent data. For other sockets it is off, so close returns at
        // once and the system still tries to deliver what it holds.
        if ((r = setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &l, sizeof l)) != 0) return r;
    }
    if (m_ipv6) {
        const int off = 0;
        // With the IPv6-only option off, an IPv6 socket can also serve IPv4 peers, which then
        // appear as IPv4-mapped addresses.
        if ((r = setsockopt(m_descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off)) != 0) return r;
        if (m_type == eSocketType_udp) {
            ipv6_mreq group{};
            // IPv6 has no broadcast. The socket joins the link-local group of all nodes instead,
            // the same group that Broadcast sends to; interface 0 leaves the choice to the system.
            inet_pton(AF_INET6, "FF02::1", &group.ipv6mr_multiaddr);
            group.ipv6mr_interface = 0;
            if ((r = setsockopt(m_descriptor, IPPROTO_IPV6, IPV6_JOIN_GROUP, &group, sizeof group)) != 0) {
                ConsoleChannel.Printf("Error: Could not set socket option f\n");
                return r;
            }
        }
    }
    int nonBlocking = 1;
    // A failure here is only reported, and the socket goes on in blocking mode, where the
    // time-outs set next bound its reads and sends.
    if (ioctl(m_descriptor, FIONBIO, &nonBlocking) != 0) ConsoleChannel.Printf("Error: Can't put socket into ASYNC mode\n");
    return SetTimeouts(m_readTimeout, m_writeTimeout);
}

int32_t pzSocket::Bind(const sockaddr* address, socklen_t length) {
    const int r = bind(m_descriptor, address, length);
    if (r != 0) ConsoleChannel.Printf("Error: Socket %d Can't bind port %d -- %d\n", m_descriptor, r, errno);
    return r;
}

namespace {
// Binds to the port on every address of the socket's family, or on its loopback address only.
int32_t BindPort(pzSocket& s, int32_t port, bool loopback) {
    if (s.m_ipv6) {
        sockaddr_in6 at{};
        at.sin6_family = AF_INET6;
        // When the IPv6-only option is off, as Create leaves it, the any address takes IPv4
        // clients on the same port too.
        at.sin6_addr = loopback ? in6addr_loopback : in6addr_any;
        at.sin6_port = htons(uint16_t(port));
        return s.Bind((sockaddr*)&at, sizeof at);
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
    at.sin_port = htons(uint16_t(port));
    return s.Bind((sockaddr*)&at, sizeof at);
}
}  // namespace

int32_t pzSocket::BindAnyAddress(int32_t port) { return BindPort(*this, port, false); }

int32_t pzSocket::BindLoopback(int32_t port) { return BindPort(*this, port, true); }

int32_t pzSocket::Listen(int32_t backlog) {
    const int r = listen(m_descriptor, backlog);
    if (r != 0) ConsoleChannel.Printf("Error: Can't listen to socket\n");
    return r;
}

int pzSocket::Accept() {
    // 28 and 16 are the sizes of the IPv6 and IPv4 socket addresses. accept overwrites the length
    // with what it stored, so it must be set again before every call. On a non-blocking listener
    // with no client waiting, the result is -1.
    m_addressLength = m_ipv6 ? 28 : 16;
    return accept(m_descriptor, (sockaddr*)&m_peerAddress, &m_addressLength);
}

int32_t pzSocket::SetTimeouts(int32_t readMs, int32_t writeMs) {
    m_readTimeout = readMs;
    m_writeTimeout = writeMs;
    // A zero send time-out is none to the system: a blocking send to a peer that stops reading would
    // wait for ever. No send may hold the frame longer than kNetSendWaitMs.
    const int32_t sendWaitMs = writeMs > 0 ? std::min(writeMs, kNetSendWaitMs) : kNetSendWaitMs;
    // A writeMs of 120 is used as it is, while 5000 and 0 both give the system 250; m_writeTimeout
    // still keeps the caller's value. The read time is not capped, so 0 lets a blocking read wait
    // without limit.
    const timeval readTime = MillisecondsToTime(readMs), writeTime = MillisecondsToTime(sendWaitMs);
    int r = setsockopt(m_descriptor, SOL_SOCKET, SO_RCVTIMEO, &readTime, sizeof readTime);
    if (r == 0) r = setsockopt(m_descriptor, SOL_SOCKET, SO_SNDTIMEO, &writeTime, sizeof writeTime);
    return r == 0 ? 0 : -1;
}

int32_t pzSocket::DisableLinger() {
    linger l{0, 0};
    return setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// ---- Data ----

int64_t pzSocket::Read(void* buffer, int32_t size, int32_t flags) {
    // An empty request never reaches the descriptor. On a stream, recv itself gives 0 when the
    // peer has closed, so a caller that passes no room cannot tell the two apart.
    if (size <= 0) return 0;
    return recv(m_descriptor, buffer, size_t(size), flags | m_flags);
}

int64_t pzSocket::ReadFrom(void* buffer, int32_t size, int32_t flags, const char** address, int32_t* port) {
    // One text shared by all sockets: the next ReadFrom on any of them overwrites it, so a caller
    // that needs it longer must copy it.
    static char s_senderText[256];
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    // If the call fails, the zeroed address has no known family, and the caller gets an empty text
    // and port 0. A datagram larger than the buffer is cut, and its remainder is lost.
    const ssize_t n = recvfrom(m_descriptor, buffer, size_t(std::max(size, 0)), flags | m_flags, (sockaddr*)&from, &length);
    s_senderText[0] = 0;
    *port = 0;
    if (from.ss_family == AF_INET6) {
        const sockaddr_in6* six = (const sockaddr_in6*)&from;
        // An IPv6 socket reports a mapped IPv4 sender in IPv6 form; otherwise the last four of the
        // sixteen bytes are printed as a dotted IPv4 address.
        if (m_ipv6) inet_ntop(AF_INET6, &six->sin6_addr, s_senderText, sizeof s_senderText);
        else if (IN6_IS_ADDR_V4MAPPED(&six->sin6_addr)) inet_ntop(AF_INET, &six->sin6_addr.s6_addr[12], s_senderText, sizeof s_senderText);
        else inet_ntop(AF_INET6, &six->sin6_addr, s_senderText, sizeof s_senderText);
        *port = ntohs(six->sin6_port);
    } else if (from.ss_family == AF_INET) {
        const sockaddr_in* four = (const sockaddr_in*)&from;
        inet_ntop(AF_INET, &four->sin_addr, s_senderText, sizeof s_senderText);
        *port = ntohs(four->sin_port);
    }
    *address = s_senderText;
    return n;
}

// Zero covers a closed descriptor and a failed query as well as an empty queue, so it says nothing
// about whether the peer is still there.
int32_t pzSocket::Available() {
    int count = 0;
    if (m_descriptor < 0 || ioctl(m_descriptor, FIONREAD, &count) != 0) return 0;
    return count;
}

int64_t pzSocket::Write(const void* data, int32_t length) {
    if (m_descriptor < 0) return -1;
    if (length <= 0) return 0;
    // FlushUnsent may end the connection, so the descriptor and m_dropped are tested again after
    // it. If bytes still wait, the new ones are queued and reported as fully written, or -1 is
    // returned when they do not fit.
    if (HasUnsent()) {
        FlushUnsent();
        if (m_descriptor < 0 || m_dropped) return -1;
        // Bytes of earlier sends still wait: these go behind them, never ahead.
        if (HasUnsent()) return KeepUnsent((const uint8_t*)data, length) ? length : -1;
    }
    // The system may take fewer bytes than asked, or none when its buffer is full. The remainder
    // is not queued here; the caller must handle the returned count.
    return send(m_descriptor, data, size_t(length), m_flags | kSendFlags);
}

// Only the descriptor goes. Received and unsent bytes stay counted until the next Connect resets
// them.
void pzSocket::Close() { CloseDescriptor(&m_descriptor); }

// ---- Addresses ----

sockaddr* pzSocket::LookupAddress(const char* host, socklen_t* length) {
    // A null pointer must not reach strcmp or the resolver.
    if (!host) host = "";
    if (strcmp(host, "localhost") == 0) host = "127.0.0.1";
    // Being static, this asks for the network's family again and does not know any socket's
    // m_ipv6. The two can differ if the network changed after a socket was made, which is why
    // Connect compares families.
    if (IsIPv6Network()) {
        addrinfo hints{};
        hints.ai_flags = AI_ALL;
        hints.ai_family = AF_UNSPEC;
        addrinfo* list = nullptr;
        const int r = LookupCode(getaddrinfo(host, nullptr, &hints, &list));
        g_SocketLastError = r;
        if (r != 0) {
            ConsoleChannel.Printf("getaddrinfo (ipv6) - failed with error %d\n", r);
            return nullptr;
        }
        const addrinfo *six = nullptr, *four = nullptr;
        for (const addrinfo* a = list; a; a = a->ai_next) {
            // The loop does not stop at a match, so the last usable entry of each family is kept.
            // An IPv6 entry is then preferred over an IPv4 one, whatever their order in the list.
            if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) six = a;
            else if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) four = a;
        }
        // The result is a separate block because the resolver's list is freed before returning;
        // the caller releases it with MM_Free.
        sockaddr_in6* result = (sockaddr_in6*)MM_AllocZero(sizeof(sockaddr_in6));
        result->sin6_family = AF_INET6;
        *length = sizeof(sockaddr_in6);
        if (six) {
            memcpy(result, six->ai_addr, sizeof(sockaddr_in6));
        } else if (four) {
            const uint8_t* v4 = (const uint8_t*)&((const sockaddr_in*)four->ai_addr)->sin_addr;
            char mapped[64];
            // Writes the four IPv4 bytes as two hexadecimal groups behind the mapped prefix: 192,
            // 168, 1, 20 become c0a8:0114. An IPv6 socket can then reach a host that has only an
            // IPv4 address.
            snprintf(mapped, sizeof mapped, "0000:0000:0000:0000:0000:FFFF:%04x:%04x", (v4[0] << 8) | v4[1], (v4[2] << 8) | v4[3]);
            addrinfo hints6{};
            hints6.ai_family = AF_INET6;
            addrinfo* again = nullptr;
            if (getaddrinfo(mapped, nullptr, &hints6, &again) != 0 || !again) {
                freeaddrinfo(list);
                MM_Free(result);
                return nullptr;
            }
            // The copy is held to the size of the result block, whatever length the resolver
            // reports.
            memcpy(result, again->ai_addr, std::min<size_t>(again->ai_addrlen, sizeof(sockaddr_in6)));
            freeaddrinfo(again);
        }
        freeaddrinfo(list);
        return (sockaddr*)result;
    }
    sockaddr_in* result = (sockaddr_in*)MM_AllocZero(sizeof(sockaddr_in));
    result->sin_family = AF_INET;
    *length = sizeof(sockaddr_in);
    // A numeric address is parsed directly, without the resolver and the wait a name query can
    // cost.
    if (inet_pton(AF_INET, host, &result->sin_addr) == 1) {
        g_SocketLastError = 0;
        return (sockaddr*)result;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    const int r = LookupCode(getaddrinfo(host, nullptr, &hints, &list));
    g_SocketLastError = r;
    if (r != 0 || !list) {
        ConsoleChannel.Printf("getaddrinfo(%s) (ipv4) - failed with error %d\n", host, r);
        if (list) freeaddrinfo(list);
        MM_Free(result);
        return nullptr;
    }
    // Here the first entry is taken, unlike the IPv6 branch. The hint restricts the list to IPv4,
    // so the entry has the size being copied.
    memcpy(result, list->ai_addr, sizeof(sockaddr_in));
    freeaddrinfo(list);
    return (sockaddr*)result;
}

char* pzSocket::Resolve(const char* host) {
    socklen_t length = 0;
    const MMOwned<sockaddr> address(LookupAddress(host, &length));  // freed if the text's block raises
    if (!address) return nullptr;
    // inet_ntop is told of 64 bytes, more than the longest numeric IPv6 text needs, and the zeroed
    // block ends the text in any case. The caller frees it with MM_Free.
    char* text = (char*)MM_AllocZero(65);
    if (address->sa_family == AF_INET6) inet_ntop(AF_INET6, &((sockaddr_in6*)address.get())->sin6_addr, text, 64);
    else inet_ntop(AF_INET, &((sockaddr_in*)address.get())->sin_addr, text, 64);
    return text;
}

void pzSocket::FillPeerAddress() {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // Cleared first, so a peer that cannot be queried leaves an empty text and not an earlier
    // peer's address. m_otherPort keeps its former value then.
    m_peerText[0] = 0;
    if (getpeername(m_descriptor, (sockaddr*)&peer, &length) != 0) return;
    if (peer.ss_family == AF_INET) {
        const sockaddr_in* four = (const sockaddr_in*)&peer;
        // The address is stored in network order, so its bytes are already in the order of the
        // dotted text on any machine.
        const uint8_t* b = (const uint8_t*)&four->sin_addr;
        snprintf(m_peerText, sizeof m_peerText, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        m_otherPort = ntohs(four->sin_port);
    } else if (peer.ss_family == AF_INET6) {
        // The numeric flag keeps this from starting a reverse name query, which could block.
        getnameinfo((sockaddr*)&peer, length, m_peerText, sizeof m_peerText, nullptr, 0, NI_NUMERICHOST);
        m_otherPort = ntohs(((const sockaddr_in6*)&peer)->sin6_port);
    }
}

// ---- Connections ----

int32_t pzSocket::Connect(const char* host, int32_t port) {
    // Returns 0 for connected or, in asynchronous mode, merely started; a positive code for a
    // failed lookup; and a negative one for a failed connection.
    m_port = port;
    // A new connection starts with none of the old one's bytes.
    m_dropped = false;
    m_packets.length = 0;
    m_unread = 0;
    m_unsent.length = m_unsentStart = 0;
    socklen_t length = 0;
    sockaddr* address = LookupAddress(host, &length);
    if (!address) return g_SocketLastError;
    const bool six = address->sa_family == AF_INET6;
    if (six) {
        sockaddr_in6* a = (sockaddr_in6*)address;
        a->sin6_port = htons(uint16_t(port));
        // A link-local IPv6 address is ambiguous without an interface, so the scope names the one
        // to use.
        a->sin6_scope_id = Network_ScopeInterface();
        inet_ntop(AF_INET6, &a->sin6_addr, m_peerText, sizeof m_peerText);
        ConsoleChannel.Printf("Client address is %s\n", m_peerText);
    } else {
        sockaddr_in* a = (sockaddr_in*)address;
        a->sin_port = htons(uint16_t(port));
        inet_ntop(AF_INET, &a->sin_addr, m_peerText, sizeof m_peerText);
    }
    // A socket made for one family cannot connect to the other's address.
    if (m_descriptor >= 0) {
        sockaddr_storage own{};
        socklen_t ownLength = sizeof own;
        // On a mismatch the descriptor stays open, unlike the connect failures further down, which
        // close it.
        if (getsockname(m_descriptor, (sockaddr*)&own, &ownLength) == 0 && own.ss_family != address->sa_family) {
            MM_Free(address);
            ConsoleChannel.Printf("socket error connecting %d\n", EAFNOSUPPORT);
            return g_SocketLastError = -1;
        }
    }
    if (m_descriptor < 0) m_descriptor = socket(six ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_descriptor < 0) {
        MM_Free(address);
        ConsoleChannel.Printf("socket error connecting %d\n", errno);
        return g_SocketLastError = -1;
    }
    // The earlier flags are kept so that a completed synchronous connect can return the descriptor
    // to the mode it had.
    const int savedFlags = fcntl(m_descriptor, F_GETFL, 0);
    fcntl(m_descriptor, F_SETFL, savedFlags | O_NONBLOCK);
    const int r = connect(m_descriptor, address, length);
    MM_Free(address);
    // EINPROGRESS is the normal answer of a non-blocking connect that has started, so it is not a
    // failure.
    if (r != 0 && errno != EINPROGRESS) {
        ConsoleChannel.Printf("socket error connecting %d\n", errno);
        Close();
        return g_SocketLastError = -1;
    }
    // Zero here means started, not connected. The descriptor stays non-blocking, and
    // CheckConnected tells the outcome later.
    if (g_network_async_connect) {
        m_connectPending = true;
        m_connectStart = Timing_GetMicroseconds();
        return 0;
    }
    // poll takes a negative time as waiting for ever, so a negative setting is raised to 0, which
    // checks once.
    const int ready = WaitWritable(m_descriptor, std::max(g_network_connect_timeout, 0));
    int32_t result;
    if (ready == 0) {
        ConsoleChannel.Printf("Socket timeout connecting\n");
        result = -5;
    } else if (ready > 0) {
        // Writable only means that the attempt has ended; a refused connection gets here too, and
        // the pending error tells them apart.
        const int32_t error = SocketError(m_descriptor);
        if (error == 0) {
            // Back in blocking mode a send to a peer that stops reading would wait for ever and
            // freeze the game: the descriptor gets its time-outs whichever way it was made.
            fcntl(m_descriptor, F_SETFL, savedFlags);
            SetTimeouts(m_readTimeout, m_writeTimeout);
            return g_SocketLastError = 0;
        }
        ConsoleChannel.Printf("Socket error connecting %d\n", error);
        result = -1;
    } else {
        ConsoleChannel.Printf("Socket error selecting %d\n", errno);
        result = -6;
    }
    // Reached only by failures: -5 for a time-out, -1 for a connection error and -6 when waiting
    // failed. The descriptor is closed, so a later Connect opens a new one.
    Close();
    return g_SocketLastError = result;
}

// Polls without waiting, so it can be called repeatedly while a connect runs. Reading the pending
// error also clears it, so a caller must act on the first -1 and not ask again.
int32_t pzSocket::CheckConnected() {
    if (m_descriptor < 0) return -1;
    if (WaitWritable(m_descriptor, 0) != 1) return 0;
    return SocketError(m_descriptor) == 0 ? 1 : -1;
}

// Returns 0 when the whole datagram was taken, -2 when sending failed, -3 when the count differs
// from length, and the lookup's error when there is no address. The host is looked up on every
// call, so sending to a name may wait for the resolver.
int32_t pzSocket::SendTo(const char* host, int32_t port, const void* data, int32_t length) {
    socklen_t addressLength = 0;
    sockaddr* address = LookupAddress(host, &addressLength);
    if (!address) return g_SocketLastError;
    // LookupAddress leaves the port at 0, so it is filled in here, at the place the returned
    // family requires.
    if (address->sa_family == AF_INET6) ((sockaddr_in6*)address)->sin6_port = htons(uint16_t(port));
    else ((sockaddr_in*)address)->sin_port = htons(uint16_t(port));
    const ssize_t sent = sendto(m_descriptor, data, size_t(std::max(length, 0)), m_flags | kSendFlags, address, addressLength);
    MM_Free(address);
    if (sent < 0) return -2;
    return sent == length ? 0 : -3;
}

int32_t pzSocket::Broadcast(int32_t port, const void* data, int32_t length) {
    const int on = 1;
    if (!m_ipv6) {
        // A descriptor made here is kept in the socket and serves later broadcasts.
        if (m_descriptor < 0) {
            m_descriptor = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
            if (m_descriptor < 0) return -1;
        }
        // Also on a socket's own descriptor: without it the system refuses the broadcast address.
        if (setsockopt(m_descriptor, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) ConsoleChannel.Printf("Error setting SO_BROADCAST\n");
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        // This address reaches the local network only; routers do not forward it.
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        const ssize_t sent = sendto(m_descriptor, data, size_t(std::max(length, 0)), m_flags | kSendFlags, (sockaddr*)&to, sizeof to);
        if (sent < 0) return -2;
        return sent == length ? 0 : -3;
    }
    const uint32_t scope = Network_ScopeInterface();
    // These options are for a descriptor made here. One from Create has already joined the group,
    // and its sends are directed by the scope in the destination address. Option failures are
    // printed, and the send is still tried.
    if (m_descriptor < 0) {
        m_descriptor = socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
        if (m_descriptor < 0) return -1;
        const int off = 0;
        if (setsockopt(m_descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
            ConsoleChannel.Printf("Error setting IPV6_V6ONLY - %d\n", errno);
        ipv6_mreq group{};
        inet_pton(AF_INET6, "FF02::1", &group.ipv6mr_multiaddr);
        if (setsockopt(m_descriptor, IPPROTO_IPV6, IPV6_JOIN_GROUP, &group, sizeof group) != 0)
            ConsoleChannel.Printf("Error setting IPV6_JOIN_GROUP - %d\n", errno);
        if (setsockopt(m_descriptor, IPPROTO_IPV6, IPV6_MULTICAST_IF, &scope, sizeof scope) != 0)
            ConsoleChannel.Printf("Error setting IPV6_MULTICAST_IF - %d\n", errno);
    }
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(uint16_t(port));
    // The group exists on every link, so the scope selects the interface the datagram leaves by; 0
    // leaves that to the system.
    to.sin6_scope_id = scope;
    inet_pton(AF_INET6, "FF02::1", &to.sin6_addr);
    const ssize_t sent = sendto(m_descriptor, data, size_t(std::max(length, 0)), m_flags | kSendFlags, (sockaddr*)&to, sizeof to);
    if (sent < 0) return -2;
    return sent == length ? 0 : -3;
}
