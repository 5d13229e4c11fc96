// Packet framing and the receive paths: the packet parser with its partial-packet accumulator, the
// stream and datagram reads, the posting of received data to the game, framed writes, the traffic
// dump, and the client side of the login handshake.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Networking/NetProtocol.h"
#include "Files/Networking/Reliable.h"
#include "Files/Networking/Sockets/pzSocketM.h"
#include "Files/Networking/pzServer.h"
#include "Files/Networking/pzSocket.h"
#include "Files/Networking/WebSocket.h"
#include "Files/Run/Run_Command.h"
#include "Platform/OutputChannel.h"
#include "Platform/Timing.h"

namespace {

// The 8 bytes that start a framed packet and a debugger packet.
constexpr uint8_t kFramedStart[8] = {0xDE, 0xC0, 0xAD, 0xDE, 12, 0, 0, 0};
constexpr uint8_t kDebugStart[8] = {0xDE, 0xC0, 0x11, 0xBE, 44, 0, 0, 0};

// Whether the bytes could be the beginning of a header (bytes past the first 8 are the size word,
// which any value may start).
bool StartsLikeHeader(const uint8_t* bytes, int64_t n) {
    const int64_t k = std::min<int64_t>(n, 8);
    return memcmp(bytes, kFramedStart, size_t(k)) == 0 || memcmp(bytes, kDebugStart, size_t(k)) == 0;
}

// A connection that carries packets by agreement: a header cut by the transport is waited for there.
bool IsFramedConnection(const pzSocket* s) { return s->m_framed || s->m_debuggerLink || (s->m_owner && !s->m_owner->m_raw); }

void DropConnection(pzSocket* s, uint64_t size) {
    ConsoleChannel.Printf("Socket(%d): a packet of %llu bytes is not acceptable, dropping the connection\n", s->m_networkId,
                          (unsigned long long)size);
    s->m_dropped = true;
    s->m_packets.length = 0;
}

// Once part of a packet is out, the peer would read whatever follows as the rest of it: the stream is
// out of step for good, so the connection is ended. A server's client is shut down and left to its
// server, which sees the end of stream and reports the client gone; the game's own socket is closed.
void EndConnection(pzSocket* s) {
    s->m_dropped = true;
    s->m_packets.length = 0;
    s->m_unsent.length = s->m_unsentStart = 0;
    if (s->m_owner) {
        shutdown(s->m_descriptor, SHUT_RDWR);
    } else {
        s->Close();
        s->m_state = eSocketState_disconnected;
    }
}

void BreakConnection(pzSocket* s, int64_t sent, int64_t length) {
    ConsoleChannel.Printf("Socket(%d): only %lld of a packet's %lld bytes could be sent, closing the connection\n", s->m_networkId,
                          (long long)sent, (long long)length);
    EndConnection(s);
}

// One send that never blocks: the count, 0 when the peer has no room now, -1 when the connection failed.
int64_t SendSome(pzSocket* s, const uint8_t* data, int64_t length) {
    const ssize_t r = send(s->m_descriptor, data, size_t(length), s->m_flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r >= 0) return r;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

// Whether the peer has taken nothing for the write time-out (never with no time-out).
bool Stalled(const pzSocket* s, int64_t lastProgress, int64_t now) {
    return s->m_writeTimeout > 0 && now - lastProgress >= int64_t(s->m_writeTimeout) * 1000;
}

// Keeps [sent, length) of a send for the next frames. A packet staged in the send buffer is not copied
// again: the two buffers trade places (a large packet's copy alone costs a frame).
bool KeepRest(pzSocket* s, const uint8_t* data, int64_t sent, int64_t length) {
    const bool staged = data >= s->m_send.data && data + length <= s->m_send.data + s->m_send.capacity;
    if (!staged || s->HasUnsent()) return s->KeepUnsent(data + sent, length - sent);
    std::swap(s->m_send.data, s->m_unsent.data);
    std::swap(s->m_send.capacity, s->m_unsent.capacity);
    s->m_send.length = 0;
    s->m_unsentStart = int32_t(data + sent - s->m_unsent.data);
    s->m_unsent.length = int32_t(data + length - s->m_unsent.data);
    return true;
}

// Sends every byte or fails: a framed packet sent in part would corrupt the stream for the peer. The
// same rule holds whether the descriptor blocks or not: the send waits for the peer while it takes
// bytes, at most kNetSendWaitMs; the rest then waits in the socket for the next frames. A peer that
// takes nothing for the write time-out fails the send.
int64_t WriteAll(pzSocket* s, const uint8_t* data, int32_t length) {
    if (s->m_descriptor < 0 || s->m_dropped) return -1;
    if (s->HasUnsent()) {
        s->FlushUnsent();
        if (s->m_descriptor < 0 || s->m_dropped) return -1;
        // Behind bytes that still wait: queued after them, never sent ahead of them.
        if (s->HasUnsent()) return s->KeepUnsent(data, length) ? length : -1;
    }
    int64_t sent = 0;
    const int64_t start = Timing_GetMicroseconds();
    int64_t progress = start;
    while (sent < length) {
        const int64_t r = SendSome(s, data + sent, length - sent);
        const int64_t now = Timing_GetMicroseconds();
        if (r < 0) break;
        if (r > 0) {
            sent += r;
            progress = now;
            continue;
        }
        if (Stalled(s, progress, now)) break;
        const int64_t heldLeft = start + int64_t(kNetSendWaitMs) * 1000 - now;
        if (heldLeft <= 0) {
            // The peer is still taking bytes (or the socket has no time-out): the rest follows in
            // the next frames, and the send counts as made.
            if (!KeepRest(s, data, sent, length)) break;
            s->m_unsentProgress = progress;
            return length;
        }
        int64_t waitUs = heldLeft;
        if (s->m_writeTimeout > 0) waitUs = std::min(waitUs, progress + int64_t(s->m_writeTimeout) * 1000 - now);
        pollfd p{s->m_descriptor, POLLOUT, 0};
        poll(&p, 1, int(std::max<int64_t>(1, (waitUs + 999) / 1000)));
    }
    if (sent == length) return sent;
    // Only a part written puts the stream out of step. A send that failed before its first byte leaves
    // the socket as it was: the socket may be no connection at all (a UDP socket, a server's
    // listener), and a connection that broke is seen gone by its reads.
    if (sent > 0) BreakConnection(s, sent, length);
    return -1;
}

// The bytes a held packet start still needs from the next read to be whole, once its header (held or
// completed by the read) is a valid one; 0 when that is not known yet or the header is not valid.
int64_t HeldPacketNeeds(const uint8_t* held, int64_t heldLength, const uint8_t* read, int64_t readLength) {
    uint8_t header[12];
    const int64_t fromHeld = std::min<int64_t>(heldLength, 12);
    if (fromHeld + readLength < 12) return 0;
    memcpy(header, held, size_t(fromHeld));
    if (fromHeld < 12) memcpy(header + fromHeld, read, size_t(12 - fromHeld));
    const uint32_t w0 = net::GetU32(header), w1 = net::GetU32(header + 4), w2 = net::GetU32(header + 8);
    uint64_t size = 0;
    if (w0 == net::kPacketMagic && w1 == net::kPacketHeaderSize) size = uint64_t(net::kPacketHeaderSize) + w2;
    else if (w0 == net::kDebugMagic && w1 == net::kDebugHeaderSize && w2 >= net::kDebugPacketMinimum) size = w2;
    else return 0;
    if (size > net::kPacketLimit || int64_t(size) <= heldLength) return 0;
    return int64_t(size) - heldLength;
}

// Takes the next bytes of a server's client's login proof out of [*cursor, end), never more than the
// proof: the transport may cut the proof anywhere, and what follows it belongs to the packet stream.
// True when the proof is whole, or when what came so far can no longer start one (it is refused at
// once then, not waited on); false while it is still coming.
bool TakeProof(pzSocket* s, const uint8_t** cursor, const uint8_t* end) {
    const int64_t take = std::min<int64_t>(end - *cursor, net::kClientProofSize - s->m_proofLength);
    if (take > 0) memcpy(s->m_proof + s->m_proofLength, *cursor, size_t(take));
    s->m_proofLength += int32_t(take);
    *cursor += take;
    if (s->m_proofLength >= net::kClientProofSize) return true;
    uint8_t start[12];
    net::PutU32(start, net::kClientProofWord1);
    net::PutU32(start + 4, net::kClientProofWord2);
    net::PutU32(start + 8, uint32_t(net::kClientProofSize));
    return memcmp(s->m_proof, start, size_t(std::min(s->m_proofLength, 12))) != 0;
}

// Keeps the bytes not parsed yet, [cursor, end), at the start of the receive buffer for the next frame.
// They lie in the receive buffer or, when a held packet start was completed by this read, in the
// packet accumulator, which is empty again by then.
void KeepUnread(pzSocket* s, const uint8_t* cursor, const uint8_t* end) {
    const int64_t rest = end - cursor;
    const bool inReceive = cursor >= s->m_receive.data && end <= s->m_receive.data + s->m_receive.capacity;
    if (!inReceive && !s->m_receive.Reserve(rest)) {
        DropConnection(s, uint64_t(rest));
        return;
    }
    memmove(s->m_receive.data, cursor, size_t(rest));
    s->m_unread = int32_t(rest);
}

}  // namespace

bool UnpackVTS(pzSocket* s, const uint8_t** cursor, const uint8_t** end, const uint8_t** packet, int32_t* length) {
    if (s->m_dropped) return false;
    int64_t n = *end - *cursor;
    if (s->m_packets.length > 0 && n >= 0) {
        // The held start of a packet takes only the bytes it still needs: a read that also brings the
        // next packets must not count against the one packet's limit.
        const int64_t held = s->m_packets.length;
        const int64_t need = HeldPacketNeeds(s->m_packets.data, held, *cursor, n);
        if (need > 0 && need <= n) {
            if (!s->m_packets.Reserve(held + need)) {
                DropConnection(s, uint64_t(held + need));
                *cursor = *end;
                return false;
            }
            memcpy(s->m_packets.data + held, *cursor, size_t(need));
            s->m_packets.length = 0;
            *packet = s->m_packets.data;
            *length = int32_t(held + need);
            *cursor += need;
            return true;
        }
        const int64_t total = held + n;
        if (!s->m_packets.Reserve(total)) {
            DropConnection(s, uint64_t(total));
            return false;
        }
        if (n > 0) memcpy(s->m_packets.data + s->m_packets.length, *cursor, size_t(n));
        s->m_packets.length = 0;
        *cursor = s->m_packets.data;
        *end = s->m_packets.data + total;
        n = total;
    }
    if (n < 1) return false;
    const uint8_t* at = *cursor;
    uint64_t size = 0;
    if (n < 12) {
        // A header the transport cut waits for its rest; anything else goes at once.
        if (IsFramedConnection(s) && StartsLikeHeader(at, n)) {
            if (!s->m_packets.Reserve(n)) return false;
            if (at != s->m_packets.data) memmove(s->m_packets.data, at, size_t(n));
            s->m_packets.length = int32_t(n);
            *cursor = *end;
            return false;
        }
        *packet = at;
        *length = int32_t(n);
        *cursor = *end;
        return true;
    }
    const uint32_t w0 = net::GetU32(at), w1 = net::GetU32(at + 4), w2 = net::GetU32(at + 8);
    if (w0 == net::kPacketMagic && w1 == net::kPacketHeaderSize) {
        size = uint64_t(net::kPacketHeaderSize) + w2;
    } else if (w0 == net::kDebugMagic && w1 == net::kDebugHeaderSize) {
        size = w2;
        if (size < net::kDebugPacketMinimum) {
            DropConnection(s, size);
            *cursor = *end;
            return false;
        }
    } else {
        *packet = at;
        *length = int32_t(n);
        *cursor = *end;
        return true;
    }
    if (size > net::kPacketLimit) {
        DropConnection(s, size);
        *cursor = *end;
        return false;
    }
    if (uint64_t(n) >= size) {
        *packet = at;
        *length = int32_t(size);
        *cursor = at + size;
        return true;
    }
    if (!s->m_packets.Reserve(n)) {
        DropConnection(s, uint64_t(n));
        *cursor = *end;
        return false;
    }
    // A large packet arriving in many reads is already in place: no copy of it per read.
    if (at != s->m_packets.data) memmove(s->m_packets.data, at, size_t(n));
    s->m_packets.length = int32_t(n);
    *cursor = *end;
    return false;
}

bool pzSocket::ReadStream(pzServer* server) {
    // Outgoing WebSocket clients read messages through their client. A message usually carries one
    // packet, but a peer may cut a packet across messages: its start waits in the packet accumulator
    // for the message that completes it, and what follows a completed packet is parsed as well.
    if (Socket_IsWebSocketKind(m_type) && !m_owner) {
        if (!m_wsClient || m_dropped) return false;
        bool any = false;
        const uint8_t* message = nullptr;
        int32_t messageLength = 0;
        bool text = false;
        for (int32_t count = 0; count < kNetPacketsPerFrame && m_wsClient->ReceiveMessage(&message, &messageLength, &text); ++count) {
            any = true;
            const uint8_t* cursor = message;
            const uint8_t* end = message + messageLength;
            const uint8_t* packet = nullptr;
            int32_t length = 0;
            int32_t packets = 0;
            while (UnpackVTS(this, &cursor, &end, &packet, &length)) {
                ++packets;
                if (server) {
                    if (!server->ProcessPacket(this, packet, length, text ? 2 : 1)) return true;
                } else {
                    PostReceivedData(length, packet, text ? 2 : 1);
                }
            }
            if (m_dropped) {
                ConsoleChannel.Printf("Got a WebSocket message, but UnpackVTS() didn't like it, dropping!\n");
                // The refused packet goes; the connection's messages stay in step.
                m_packets.length = 0;
                m_dropped = false;
            } else if (packets == 0 && m_packets.length == 0) {
                ConsoleChannel.Printf("Got a WebSocket message, but UnpackVTS() didn't like it, dropping!\n");
            }
        }
        return any;
    }
    if (m_dropped || m_descriptor < 0 || !m_receive.data) return false;
    int64_t got = 0;
    if (m_unread > 0) {
        // What an earlier frame left goes first; the descriptor is read once it is all taken, so the
        // peer cannot run ahead of the game by more than the transport holds.
        got = std::min<int64_t>(m_unread, m_receive.capacity);
        m_unread = 0;
    } else {
        const int32_t first = Available();
        if (first <= 0) return false;
        for (;;) {
            const int32_t waiting = Available();
            if (waiting <= 0) break;
            if (int64_t(waiting) > m_receive.capacity - got && !m_receive.Reserve(got + waiting + 16384)) break;
            const int32_t want = int32_t(std::min<int64_t>(m_receive.capacity - got, first));
            const int64_t r = Read(m_receive.data + got, want, MSG_DONTWAIT);
            if (r < 1) break;
            got += r;
            if (r == first) break;
        }
    }
    if (got == 0) return false;
    const uint8_t* cursor = m_receive.data;
    const uint8_t* end = m_receive.data + got;
    // A framed server's client sends its proof before any packet; WebSocket clients send it as a
    // message of its own.
    if (server && m_state == eSocketState_awaitingLogin && !Socket_IsWebSocketKind(m_type)) {
        if (!TakeProof(this, &cursor, end)) return true;
        const int32_t proofLength = m_proofLength;
        m_proofLength = 0;
        // A refused proof frees this client: nothing of it may be touched afterwards.
        if (!server->ProcessPacket(this, m_proof, proofLength, -1)) return true;
    }
    const uint8_t* packet = nullptr;
    int32_t length = 0;
    int32_t handed = 0;
    if (server && m_type == eSocketType_ws) {
        // A WebSocket server's client: frames first, then the packets inside each message (while the
        // upgrade is pending, the bytes pass through whole as the request).
        const uint8_t* message = nullptr;
        int32_t messageLength = 0;
        bool text = false;
        while (UnpackWSFrames(&cursor, &end, &message, &messageLength, &text)) {
            const uint8_t* at = message;
            const uint8_t* messageEnd = message + messageLength;
            const bool upgrading = m_state == eSocketState_upgradePending;
            if (upgrading) {
                if (!server->ProcessPacket(this, message, messageLength, -1)) return true;
                continue;
            }
            while (UnpackVTS(this, &at, &messageEnd, &packet, &length))
                if (!server->ProcessPacket(this, packet, length, text ? 2 : 1)) return true;
            m_packets.length = 0;
            if (m_dropped) break;
        }
        if (m_dropped) {
            m_unread = 0;
            return false;
        }
        return true;
    }
    while (UnpackVTS(this, &cursor, &end, &packet, &length)) {
        if (server) {
            // A failed login frees this client: nothing of it may be touched afterwards.
            if (!server->ProcessPacket(this, packet, length, -1)) return true;
        } else {
            PostReceivedData(length, packet, -1);
        }
        if (++handed >= kNetPacketsPerFrame && cursor < end) {
            KeepUnread(this, cursor, end);
            break;
        }
    }
    if (m_dropped) {
        m_unread = 0;
        if (!server) {
            Close();
            m_state = eSocketState_disconnected;
        }
        return false;
    }
    return true;
}

bool pzSocket::KeepUnsent(const uint8_t* data, int64_t length, int64_t limit) {
    if (length <= 0) return true;
    if (m_unsentStart > 0) {
        const int32_t waiting = m_unsent.length - m_unsentStart;
        if (waiting > 0) memmove(m_unsent.data, m_unsent.data + m_unsentStart, size_t(waiting));
        m_unsent.length = waiting;
        m_unsentStart = 0;
    }
    if (!m_unsent.Reserve(int64_t(m_unsent.length) + length, limit)) return false;
    memcpy(m_unsent.data + m_unsent.length, data, size_t(length));
    m_unsent.length += int32_t(length);
    return true;
}

namespace {

// Sends what waits until the peer has no room left; false when the connection failed (it is ended).
bool SendWaiting(pzSocket* s, int64_t now) {
    while (s->HasUnsent()) {
        const int64_t r = SendSome(s, s->m_unsent.data + s->m_unsentStart, s->m_unsent.length - s->m_unsentStart);
        if (r < 0) {
            ConsoleChannel.Printf("Socket(%d): the connection failed with %d bytes unsent, closing it\n", s->m_networkId,
                                  s->m_unsent.length - s->m_unsentStart);
            EndConnection(s);
            return false;
        }
        if (r == 0) break;
        s->m_unsentStart += int32_t(r);
        s->m_keptLeadLeft = std::max<int64_t>(0, s->m_keptLeadLeft - r);
        s->m_unsentProgress = now;
    }
    if (!s->HasUnsent()) s->m_unsent.length = s->m_unsentStart = 0;
    return true;
}

}  // namespace

void pzSocket::FlushUnsent() {
    if (!HasUnsent()) return;
    if (m_descriptor < 0 || m_dropped) {
        m_unsent.length = m_unsentStart = 0;
        return;
    }
    const int64_t now = Timing_GetMicroseconds();
    if (!SendWaiting(this, now) || !HasUnsent()) return;
    if (Stalled(this, m_unsentProgress, now)) {
        ConsoleChannel.Printf("Socket(%d): the peer took nothing for %d ms with %d bytes unsent, closing the connection\n",
                              m_networkId, m_writeTimeout, m_unsent.length - m_unsentStart);
        EndConnection(this);
    }
}

bool pzSocket::SendKept() {
    if (m_descriptor < 0 || m_dropped) {
        m_unsent.length = m_unsentStart = 0;
        return false;
    }
    return SendWaiting(this, Timing_GetMicroseconds());
}

bool pzSocket::WriteOrKeep(const void* data, int32_t length, int64_t keepLimit) {
    if (length < 0 || !SendKept()) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    int64_t sent = 0;
    if (!HasUnsent() && length > 0) {
        sent = SendSome(this, bytes, length);
        if (sent < 0) {
            ConsoleChannel.Printf("Socket(%d): the connection failed, closing it\n", m_networkId);
            EndConnection(this);
            return false;
        }
    }
    if (sent == length) return true;
    // A write that finds nothing waiting is kept whole, however large: the limit bounds only what
    // queues behind the write still in flight, so one large answer to a peer that reads is delivered.
    const int64_t waiting = UnsentBytes();
    const int64_t behind = waiting - std::min(m_keptLeadLeft, waiting);
    if (waiting == 0) m_keptLeadLeft = length - sent;
    else if (behind + (length - sent) > keepLimit) {
        EndConnection(this);
        return false;
    }
    // Bounded above by the write in flight and `keepLimit`, not by one packet's limit.
    if (!KeepUnsent(bytes + sent, length - sent, INT32_MAX)) {
        EndConnection(this);
        return false;
    }
    return true;
}

void pzSocket::ReadDatagrams() {
    if (m_descriptor < 0 || !m_receive.data) return;
    // Bounded per frame so that a flood cannot hold the frame.
    for (int32_t count = 0; count < kNetPacketsPerFrame; ++count) {
        const int32_t waiting = Available();
        if (waiting > m_receive.capacity) m_receive.Reserve(std::max<int64_t>(int64_t(m_receive.capacity) + 32768, waiting));
        const char* sender = nullptr;
        int32_t senderPort = 0;
        const int64_t r = ReadFrom(m_receive.data, m_receive.capacity, MSG_DONTWAIT, &sender, &senderPort);
        if (r < 0) break;
        if (r == 0) continue;  // an empty datagram: consumed, nothing to post
        snprintf(m_peerText, sizeof m_peerText, "%s", sender);
        m_port = senderPort;
        if (m_reliable) {
            int32_t header = 0;
            const uint8_t* payload = Reliable_Filter(m_networkId, m_receive.data, int32_t(r), m_peerText, m_port, &header);
            if (!payload) continue;
            PostReceivedData(int32_t(r) - header, payload, -1);
            continue;
        }
        PostReceivedData(int32_t(r), m_receive.data, -1);
    }
}

void pzSocket::PostReceivedData(int32_t length, const uint8_t* data, int32_t messageType) {
    if (!data) data = m_receive.data;
    if (length < 0 || (length > 0 && !data)) return;
    if (g_CommandLine.networkDebug) {
        ConsoleChannel.Printf("RCV : ");
        DumpHex(ConsoleChannel, data, length);
    }
    if (!m_copy.Reserve(length)) return;
    if (length > 0) memcpy(m_copy.data, data, size_t(length));
    const uint8_t* payload = m_copy.data;
    int32_t payloadLength = length;
    if (length >= 12 && net::GetU32(m_copy.data) == net::kPacketMagic && net::GetU32(m_copy.data + 4) == net::kPacketHeaderSize) {
        payload = m_copy.data + 12;
        // The header's word is the peer's claim; only the bytes that came may be copied.
        payloadLength = int32_t(std::min<uint64_t>(net::GetU32(m_copy.data + 8), uint64_t(length - 12)));
    }
    const int32_t index = Buffer_Create(payloadLength, 0, 1);
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) {
        ConsoleChannel.Printf("Socket(%d): no buffer for %d received bytes\n", m_networkId, payloadLength);
        return;
    }
    if (payloadLength > 0 && buffer->m_data && buffer->m_size >= payloadLength) {
        memcpy(buffer->m_data, payload, size_t(payloadLength));
        buffer->m_usedSize = payloadLength;
    }
    Network_PostDataEvent(m_networkId, index, payloadLength, messageType);
}

int64_t pzSocket::WritePacket(const void* data, int32_t length) {
    if (length < 0 || uint64_t(length) + 12 > net::kPacketLimit) return -1;
    if (g_CommandLine.networkDebug) {
        ConsoleChannel.Printf("WRI : ");
        DumpHex(ConsoleChannel, (const uint8_t*)data, length);
    }
    if (!m_send.Reserve(int64_t(length) + 12)) return -1;
    net::PutU32(m_send.data, net::kPacketMagic);
    net::PutU32(m_send.data + 4, net::kPacketHeaderSize);
    net::PutU32(m_send.data + 8, uint32_t(length));
    if (length > 0) memcpy(m_send.data + 12, data, size_t(length));
    return WriteAll(this, m_send.data, length + 12);
}

int64_t pzSocket::SendWebSocket(const void* data, int32_t length, bool framed, bool text) {
    if (!m_owner && !m_wsClient) return -1;
    const int32_t header = framed ? 12 : 0;
    if (length < 0 || uint64_t(length) + uint64_t(header) > kWebSocketMessageLimit) return -1;
    const uint8_t* payload = (const uint8_t*)data;
    if (framed) {
        // The copy buffer only holds a packet while it is being posted: free to stage one here.
        if (!m_copy.Reserve(int64_t(length) + header)) return -1;
        net::PutU32(m_copy.data, net::kPacketMagic);
        net::PutU32(m_copy.data + 4, net::kPacketHeaderSize);
        net::PutU32(m_copy.data + 8, uint32_t(length));
        if (length > 0) memcpy(m_copy.data + header, data, size_t(length));
        payload = m_copy.data;
    }
    if (g_CommandLine.networkDebug) {
        ConsoleChannel.Printf("WRI : ");
        DumpHex(ConsoleChannel, payload, length + header);
    }
    if (m_owner) {
        int64_t size = 0;
        WebSocket_EncodeFrame(nullptr, &size, nullptr, length + header, false, text);
        if (!m_send.Reserve(size)) return -1;
        WebSocket_EncodeFrame(m_send.data, &size, payload, length + header, false, text);
        return WriteAll(this, m_send.data, int32_t(size)) == size ? length : -1;
    }
    if (!m_wsClient->HandshakeComplete() || m_wsClient->IsClosed()) return -1;
    return m_wsClient->Send(payload, length + header, text) == 1 ? length : -1;
}

int64_t pzSocket::SendToPacket(const char* host, int32_t port, const void* data, int32_t length, bool framed) {
    if (length < 0 || length > 65507) return -1;
    const int32_t header = framed ? 12 : 0;
    if (!m_send.Reserve(int64_t(length) + header)) return -1;
    if (framed) {
        net::PutU32(m_send.data, net::kPacketMagic);
        net::PutU32(m_send.data + 4, net::kPacketHeaderSize);
        net::PutU32(m_send.data + 8, uint32_t(length));
    }
    if (length > 0) memcpy(m_send.data + header, data, size_t(length));
    const int32_t r = SendTo(host, port, m_send.data, length + header);
    // A host that does not resolve gives the lookup's positive code: nothing was sent.
    if (r != 0) return r < 0 ? r : -1;
    return length + header;
}

void DumpHex(OutputChannel& channel, const uint8_t* bytes, int32_t length) {
    for (int32_t row = 0; row < length; row += 16) {
        const int32_t n = std::min(16, length - row);
        char line[16 * 3 + 16 * 2 + 32];
        int at = snprintf(line, sizeof line, "%08x :: ", row);
        for (int32_t i = 0; i < n; ++i) at += snprintf(line + at, sizeof line - size_t(at), " %02x", bytes[row + i]);
        at += snprintf(line + at, sizeof line - size_t(at), "\t");
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t c = bytes[row + i];
            at += snprintf(line + at, sizeof line - size_t(at), " %c", isalnum(c) ? char(c) : '.');
        }
        channel.Printf("%s\n", line);
    }
}

// ---- The client side of the login handshake ----

namespace {

bool TimedOut(int64_t since) {
    return Timing_GetMicroseconds() - since > int64_t(g_network_connect_timeout) * 1000;
}

// Reads exactly `size` bytes once they are all there: 1 not yet, 0 short read or never, 2 read.
int32_t ReadExactly(pzSocket* s, uint8_t* out, int32_t size) {
    if (Socket_IsWebSocketKind(s->m_type)) {
        // On WebSocket connections each handshake message is one binary message of its own.
        if (!s->m_wsClient) return 0;
        const uint8_t* message = nullptr;
        int32_t length = 0;
        bool text = false;
        if (!s->m_wsClient->ReceiveMessage(&message, &length, &text)) return s->m_wsClient->IsClosed() ? 0 : 1;
        if (length != size) return 0;
        memcpy(out, message, size_t(size));
        return 2;
    }
    if (s->Available() >= size) return s->Read(out, size, MSG_DONTWAIT) == size ? 2 : 0;
    // A full server's refusal or a closed stream never becomes what is waited for: waiting out the
    // connect time-out would only hold the game.
    uint8_t start[net::kRefusalSize];
    const int64_t r = s->Read(start, sizeof start, MSG_PEEK | MSG_DONTWAIT);
    if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 1 : 0;
    if (r == 0) {
        ConsoleChannel.Printf("Socket(%d): the server closed the connection during the handshake\n", s->m_networkId);
        return 0;
    }
    if (r == net::kRefusalSize && memcmp(start, net::kRefusal, size_t(net::kRefusalSize)) == 0) {
        ConsoleChannel.Printf("Socket(%d): the server is full\n", s->m_networkId);
        return 0;
    }
    return 1;
}

}  // namespace

int32_t ProcessVTSHandshakeData1(pzSocket* s) {
    uint8_t greeting[net::kGreetingSize];
    const int32_t r = ReadExactly(s, greeting, net::kGreetingSize);
    if (r != 2) return r;
    if (memcmp(greeting, net::kGreeting, net::kGreetingSize) != 0) return 0;
    uint8_t proof[net::kClientProofSize];
    net::PutU32(proof, net::kClientProofWord1);
    net::PutU32(proof + 4, net::kClientProofWord2);
    net::PutU32(proof + 8, net::kClientProofSize);
    net::PutU32(proof + 12, net::kClientProofWord4);
    if (Socket_IsWebSocketKind(s->m_type)) s->SendWebSocket(proof, sizeof proof, false, false);
    else s->Write(proof, sizeof proof);
    return 2;
}

int32_t ProcessVTSHandshakeData2(pzSocket* s) {
    uint8_t proof[net::kServerProofSize];
    const int32_t r = ReadExactly(s, proof, net::kServerProofSize);
    if (r != 2) return r;
    const uint32_t w1 = net::GetU32(proof), w2 = net::GetU32(proof + 4), w3 = net::GetU32(proof + 8);
    if (w1 == net::kServerProofWord1 && w2 == net::kServerProofWord2 && w3 == uint32_t(net::kServerProofSize)) {
        ConsoleChannel.Printf("ProcessVTSHandshakeData2 returning true %d\n", s->m_networkId);
        return 2;
    }
    ConsoleChannel.Printf("ProcessVTSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", int32_t(w1), int32_t(w2), int32_t(w3));
    return 0;
}

int32_t ProcessVTSHandshake(pzSocket* s) {
    switch (s->m_handshakeStep) {
    case 0:
        s->m_handshakeStepStart = Timing_GetMicroseconds();
        if (!s->m_framed) {
            ConsoleChannel.Printf("ProcessVTSHandshake shouldn't happen %d\n", s->m_networkId);
            return 2;
        }
        ConsoleChannel.Printf("Starting VTS handshake for socket(%d) at t=%lld\n", s->m_networkId, (long long)s->m_handshakeStepStart);
        s->m_handshakeStep = 1;
        return 1;
    case 1: {
        const int32_t r = ProcessVTSHandshakeData1(s);
        if (r == 0) {
            ConsoleChannel.Printf("Socket(%d): Handshake step 1 failed (format mismatch).\n", s->m_networkId);
            return 0;
        }
        if (r == 2) {
            ConsoleChannel.Printf("Socket(%d): Handshake step 1 completed.\n", s->m_networkId);
            s->m_handshakeStepStart = Timing_GetMicroseconds();
            s->m_handshakeStep = 3;
            return 1;
        }
        if (TimedOut(s->m_handshakeStepStart)) {
            ConsoleChannel.Printf("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n", s->m_networkId,
                                  (long long)s->m_handshakeStepStart, (long long)Timing_GetMicroseconds());
            return 0;
        }
        return 1;
    }
    case 3: {
        const int32_t r = ProcessVTSHandshakeData2(s);
        if (r == 0) {
            ConsoleChannel.Printf("Socket(%d): Handshake step 2 failed (format mismatch).\n", s->m_networkId);
            return 0;
        }
        if (r == 2) {
            ConsoleChannel.Printf("Socket(%d): Handshake completed.\n", s->m_networkId);
            return 2;
        }
        if (TimedOut(s->m_handshakeStepStart)) {
            ConsoleChannel.Printf("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n", s->m_networkId,
                                  (long long)s->m_handshakeStepStart, (long long)Timing_GetMicroseconds());
            return 0;
        }
        return 1;
    }
    default:
        return 1;
    }
}
