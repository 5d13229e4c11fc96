// Reliable UDP over the socket table: framing with CRC and sequence, duplicate detection per peer,
// batched acknowledgements and resends. The copies awaiting acknowledgement are kept here, not in the
// game's buffer table: a game freeing or reusing buffer indices must not reach them.
#include "Files/Networking/Reliable.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Networking/NetProtocol.h"
#include "Files/Networking/Sockets/pzSocketM.h"
#include "Files/Networking/pzServer.h"
#include "Files/Networking/pzSocket.h"
#include "Platform/Digest.h"
#include "Platform/OutputChannel.h"
#include "Platform/Timing.h"

namespace {

// Frames outgoing bytes with a checksum and a sequence number, sends them, and keeps a copy until
// the other side acknowledges that number. Incoming datagrams pass through the filter, which
// checks them, records their numbers per peer and hands back just the payload. Recorded numbers
// wait in the peer's ring until the update, or a full ring, sends them as one acknowledgement
// datagram. The update also resends overdue copies. The list of copies, its index by sequence and
// the per-socket counters describe the same data and must change together, which is why single
// copies are added by Keep and removed by Forget.
constexpr float kAckInterval = 1.0f;
constexpr float kResendInterval = 3.0f;

// One remote end, told apart by address, port and local socket together. The ring serves two
// purposes: entries from readIndex up to writeIndex still need acknowledging, and all entries,
// acknowledged or not, are searched for duplicates.
struct ReliablePeer {
    std::string address;
    int32_t port = 0;
    int32_t socketId = 0;
    uint32_t received[kReliableRing] = {};
    uint8_t readIndex = 0, writeIndex = 0;
    int64_t lastFlush = 0;
    int64_t lastHeard = 0;
};

// The datagram is stored fully framed, so a resend carries the same sequence number and a receiver
// that already has it can recognise the duplicate.
struct ReliablePending {
    uint32_t sequence = 0;
    int64_t sendTime = 0;
    std::vector<uint8_t> datagram;
    std::string address;
    int32_t port = 0;
    int32_t socketId = 0;
};

// One counter for all sockets, peers and kinds, since the number alone is the key of the index
// below. It starts at 1 because unused ring entries are 0, and a known peer's datagram numbered 0
// would match them as already received.
uint32_t s_Sequence = 1;
// Owned by the list, so the records go with it however the run ends (an uncaught error's exit too).
std::vector<std::unique_ptr<ReliablePeer>> s_Peers;
// Oldest send first; the index finds an acknowledged sequence without walking the list.
std::list<ReliablePending> s_Pending;
// Holding iterators works because list iterators stay valid when other elements are added or
// removed and when their own element is spliced.
std::unordered_map<uint32_t, std::list<ReliablePending>::iterator> s_PendingBySequence;
ReliableClockFn s_Clock = nullptr;

// What each socket holds, for the caps.
struct SocketUse {
    int32_t peers = 0;
    int32_t copies = 0;
    // Counts whole datagrams, headers included.
    size_t copyBytes = 0;
    bool peersWarned = false, copiesWarned = false;
};
SocketUse s_Use[kSocketSlots];

// Null for an index outside the table; callers then skip the counting or refuse the work.
SocketUse* UseOf(int32_t socketId) { return socketId >= 0 && socketId < kSocketSlots ? &s_Use[socketId] : nullptr; }

int64_t Now() { return s_Clock ? s_Clock() : Timing_GetMicroseconds(); }
float SecondsSince(int64_t then, int64_t now) { return float(now - then) / 1000000.0f; }

// The unframed send of a network_send_udp_raw: the slot's socket, or a server's listener.
int32_t SendRaw(int32_t socketId, const char* address, int32_t port, const uint8_t* data, int32_t size) {
    SocketMutexLock lock;
    if (socketId < 0 || socketId >= kSocketSlots || !g_SocketSlots[socketId].used) return -1;
    SocketSlot& slot = g_SocketSlots[socketId];
    pzSocket* s = slot.socket ? slot.socket : (slot.server ? slot.server->m_listener : nullptr);
    if (!s) return -1;
    // A socket that has not been used yet gets its system socket at its first send.
    if (s->m_descriptor < 0) s->m_descriptor = s->CreateOSSocket();
    return int32_t(s->SendToPacket(address, port, data, size, false));
}

std::vector<uint8_t> Datagram(uint8_t kind, uint32_t sequence, const uint8_t* payload, int32_t size) {
    std::vector<uint8_t> d(size_t(kReliableHeaderSize + size));
    // Written little-endian over four bytes, so the kind lands at offset 4, where the filter reads
    // it, and offsets 5 to 7 are zero.
    net::PutU32(d.data() + 4, kind);
    net::PutU32(d.data() + 8, sequence);
    if (size > 0) memcpy(d.data() + kReliableHeaderSize, payload, size_t(size));
    // Computed last, over everything after the checksum field itself: the kind, the sequence and
    // the payload must already be in place.
    net::PutU32(d.data(), CRC32_Calc(d.data() + 4, int32_t(d.size()) - 4));
    return d;
}

void Forget(std::list<ReliablePending>::iterator it) {
    if (SocketUse* use = UseOf(it->socketId)) {
        use->copies--;
        use->copyBytes -= it->datagram.size();
    }
    // The index entry goes first, because its key is read from the list element that the next line
    // destroys.
    s_PendingBySequence.erase(it->sequence);
    s_Pending.erase(it);
}

void Keep(uint32_t sequence, std::vector<uint8_t>&& datagram, const char* address, int32_t port, int32_t socketId) {
    SocketUse* use = UseOf(socketId);
    if (!use) return;
    // Over the socket's share: its oldest copies give way, and that copy is then never resent.
    while (use->copies > 0 && (use->copies >= kReliableCopiesPerSocket || use->copyBytes + datagram.size() > size_t(kReliableCopyBytesPerSocket))) {
        if (!use->copiesWarned) {
            ConsoleChannel.Printf("RELY: socket %d holds too many unacknowledged packets, dropping the oldest\n", socketId);
            use->copiesWarned = true;
        }
        // The list runs from oldest to newest send, so the first match is this socket's oldest
        // copy. Other sockets' copies are passed over.
        auto oldest = std::find_if(s_Pending.begin(), s_Pending.end(), [&](const ReliablePending& p) { return p.socketId == socketId; });
        if (oldest == s_Pending.end()) break;
        Forget(oldest);
    }
    use->copies++;
    use->copyBytes += datagram.size();
    ReliablePending p;
    p.sequence = sequence;
    p.sendTime = Now();
    p.datagram = std::move(datagram);
    p.address = address ? address : "";
    p.port = port;
    p.socketId = socketId;
    s_Pending.push_back(std::move(p));
    s_PendingBySequence[sequence] = std::prev(s_Pending.end());
}

void Acknowledged(uint32_t sequence) {
    auto it = s_PendingBySequence.find(sequence);
    // An unknown number is normal: the copy may have been acknowledged before or given up to the
    // limits.
    if (it == s_PendingBySequence.end()) return;
    Forget(it->second);
}

void DeletePeer(std::vector<std::unique_ptr<ReliablePeer>>::iterator it) {
    if (SocketUse* use = UseOf((*it)->socketId)) use->peers--;
    s_Peers.erase(it);
}

// Adding the ring size keeps the result from going negative after a wrap: readIndex 250 and
// writeIndex 3 give (3 - 250 + 255) % 255 = 8, the entries 250 to 254 and 0 to 2. Equal indices
// mean nothing is due, so the ring can hold at most 254 waiting numbers.
int32_t PendingAcks(const ReliablePeer& peer) { return (int32_t(peer.writeIndex) - peer.readIndex + kReliableRing) % kReliableRing; }

// The acknowledgement datagram for the peer's pending numbers; it is itself kept until acknowledged.
void FlushAcks(ReliablePeer& peer, int64_t now) {
    const int32_t count = PendingAcks(peer);
    if (count > 0) {
        std::vector<uint8_t> acks(size_t(count) * 4);
        for (int32_t i = 0, at = peer.readIndex; i < count; ++i, at = (at + 1) % kReliableRing)
            net::PutU32(acks.data() + 4 * i, peer.received[at]);
        // Acknowledgements take a number of their own, and the receiver records it like that of
        // data, so they are acknowledged in turn.
        const uint32_t sequence = s_Sequence++;
        std::vector<uint8_t> d = Datagram(kReliableAcks, sequence, acks.data(), int32_t(acks.size()));
        SendRaw(peer.socketId, peer.address.c_str(), peer.port, d.data(), int32_t(d.size()));
        Keep(sequence, std::move(d), peer.address.c_str(), peer.port, peer.socketId);
    }
    // Only the index moves. The numbers stay in the ring, so later duplicates of them are still
    // recognised until newer ones overwrite them.
    peer.readIndex = peer.writeIndex;
    peer.lastFlush = now;
}

void Malformed(const char* address, int32_t port, const char* why) {
    ConsoleChannel.Printf("RELY: malformed packet from %s:%d (%s).  discarding!\n", address, port, why);
}

}  // namespace

ReliableClockFn Reliable_SetClock(ReliableClockFn clock) {
    const ReliableClockFn previous = s_Clock;
    s_Clock = clock;
    return previous;
}

int32_t Reliable_Send(int32_t socketId, const char* host, int32_t port, int32_t bufferId, int32_t size) {
    IBuffer* buffer = Buffer_Get(bufferId);
    // Checked before a sequence number is taken, so a refused call uses none up.
    if (!buffer || size < 0 || size > buffer->m_size) return -4;
    const uint32_t sequence = s_Sequence++;
    std::vector<uint8_t> d = Datagram(kReliableData, sequence, buffer->m_data, size);
    const int32_t r = SendRaw(socketId, host, port, d.data(), int32_t(d.size()));
    // Kept whatever the send returned, so a datagram that failed now gets another try from the
    // update.
    Keep(sequence, std::move(d), host, port, socketId);
    // 13 is the header plus one payload byte: a return of 112 from the socket is reported as 100.
    return r >= 13 ? r - kReliableHeaderSize : -4;
}

bool Reliable_RecordReceived(int32_t socketId, const char* address, int32_t port, uint32_t sequence) {
    if (!address) address = "";
    ReliablePeer* peer = nullptr;
    for (const std::unique_ptr<ReliablePeer>& p : s_Peers)
        if (p->port == port && p->socketId == socketId && p->address == address) {
            peer = p.get();
            break;
        }
    const int64_t now = Now();
    if (peer) {
        // A duplicate returns without being queued again, since its first arrival already put the
        // number in the ring.
        for (uint32_t seen : peer->received)
            if (seen == sequence) {
                ConsoleChannel.Printf("Already received packet %d from %s:%d\n", int32_t(sequence), address, port);
                return false;
            }
    } else {
        SocketUse* use = UseOf(socketId);
        // A socket outside the table has no counters to charge, so its datagram is refused as if
        // it were a duplicate.
        if (!use) return false;
        if (use->peers >= kReliablePeersPerSocket) {
            // The peer heard from longest ago is forgotten; should it send again, it starts afresh.
            auto quietest = s_Peers.end();
            for (auto it = s_Peers.begin(); it != s_Peers.end(); ++it)
                if ((*it)->socketId == socketId && (quietest == s_Peers.end() || (*it)->lastHeard < (*quietest)->lastHeard))
                    quietest = it;
            if (!use->peersWarned) {
                ConsoleChannel.Printf("RELY: socket %d has too many peers, forgetting the quietest\n", socketId);
                use->peersWarned = true;
            }
            if (quietest != s_Peers.end()) DeletePeer(quietest);
        }
        use->peers++;
        auto made = std::make_unique<ReliablePeer>();
        // The pointer stays good after the move below and when the vector grows, because the
        // vector holds owners and the record itself does not move.
        peer = made.get();
        peer->address = address;
        peer->port = port;
        peer->socketId = socketId;
        // Starts the batching interval at the first datagram, so its acknowledgement can be joined
        // by later ones.
        peer->lastFlush = now;
        s_Peers.push_back(std::move(made));
    }
    peer->lastHeard = now;
    peer->received[peer->writeIndex] = sequence;
    peer->writeIndex = uint8_t((peer->writeIndex + 1) % kReliableRing);
    // One more would overwrite a number not acknowledged yet: they all go now.
    if (PendingAcks(*peer) == kReliableRing - 1) FlushAcks(*peer, now);
    return true;
}

// The returned pointer lies inside the caller's datagram and lives only as long as that does.
// headerSize is written only when a payload is returned.
const uint8_t* Reliable_Filter(int32_t socketId, const uint8_t* datagram, int32_t length, const char* address, int32_t port,
                               int32_t* headerSize) {
    if (!address) address = "";
    if (!datagram || length < kReliablePlainHeaderSize) {
        Malformed(address, port, "too short");
        return nullptr;
    }
    // The length test above must come first: with fewer than 4 bytes the length passed here would
    // be negative.
    if (net::GetU32(datagram) != CRC32_Calc(datagram + 4, length - 4)) {
        ConsoleChannel.Printf("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", address, port);
        return nullptr;
    }
    const uint8_t kind = datagram[4];
    // Data and acknowledgements carry a sequence at offset 8, so they need 12 bytes; the plain
    // kind has none and passes with 8.
    if ((kind == kReliableData || kind == kReliableAcks) && length < kReliableHeaderSize) {
        Malformed(address, port, "too short");
        return nullptr;
    }
    switch (kind) {
    case kReliableAcks: {
        if (!Reliable_RecordReceived(socketId, address, port, net::GetU32(datagram + 8))) return nullptr;
        // Whole words after the three header words: 32 bytes give 8 - 3 = 5 numbers. A trailing
        // part of a word is ignored, and a bare header gives 0.
        const int32_t count = length / 4 - 3;
        for (int32_t i = 0; i < count; ++i) Acknowledged(net::GetU32(datagram + kReliableHeaderSize + 4 * i));
        return nullptr;
    }
    case kReliableData:
        if (!Reliable_RecordReceived(socketId, address, port, net::GetU32(datagram + 8))) return nullptr;
        *headerSize = kReliableHeaderSize;
        return datagram + kReliableHeaderSize;
    // Plain datagrams are neither recorded nor acknowledged, so a repeated one is delivered again.
    case kReliablePlain:
        *headerSize = kReliablePlainHeaderSize;
        return datagram + kReliablePlainHeaderSize;
    default:
        ConsoleChannel.Printf("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", address, port);
        return nullptr;
    }
}

void Reliable_Update() {
    const int64_t now = Now();
    // A peer with nothing due keeps its old lastFlush, so after a quiet spell its next number goes
    // out at the next update and not a second later.
    for (const std::unique_ptr<ReliablePeer>& peer : s_Peers)
        if (SecondsSince(peer->lastFlush, now) > kAckInterval && PendingAcks(*peer) > 0) FlushAcks(*peer, now);
    while (!s_Pending.empty()) {
        auto oldest = s_Pending.begin();
        // The front was sent longest ago; if it is not overdue, the ones behind it need no look.
        if (!(SecondsSince(oldest->sendTime, now) > kResendInterval)) break;
        const int32_t r = SendRaw(oldest->socketId, oldest->address.c_str(), oldest->port, oldest->datagram.data(),
                                  int32_t(oldest->datagram.size()));
        // A copy whose send fails here is dropped, and the next one gets its turn in the same
        // call. A successful resend ends the loop, so ten overdue copies take ten updates.
        if (r < 0) {
            Forget(oldest);
            continue;
        }
        oldest->sendTime = now;
        // Moving the element to the back keeps the list in send order without copying the
        // datagram, and its index entry stays valid.
        s_Pending.splice(s_Pending.end(), s_Pending, oldest);
        break;
    }
}

void Reliable_ForgetSocket(int32_t socketId) {
    // The peer counter is not lowered here, because the whole entry is reset at the end.
    std::erase_if(s_Peers, [&](const std::unique_ptr<ReliablePeer>& p) { return p->socketId == socketId; });
    for (auto it = s_Pending.begin(); it != s_Pending.end();) {
        // Taken before Forget, which destroys the element that it points to.
        auto next = std::next(it);
        if (it->socketId == socketId) Forget(it);
        it = next;
    }
    // Clears the warning flags too, so the slot's next socket can print its own warnings.
    if (SocketUse* use = UseOf(socketId)) *use = SocketUse{};
}

// The index must be emptied with the list, or its iterators would point at destroyed elements. The
// sequence counter runs on, so a peer that still remembers earlier numbers does not take new
// datagrams for duplicates.
void Reliable_FreeAll() {
    s_Peers.clear();
    s_Pending.clear();
    s_PendingBySequence.clear();
    for (SocketUse& use : s_Use) use = SocketUse{};
}

int32_t Reliable_PendingCount() { return int32_t(s_Pending.size()); }
int32_t Reliable_PeerCount() { return int32_t(s_Peers.size()); }
uint32_t Reliable_NextSequence() { return s_Sequence; }
