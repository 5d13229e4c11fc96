// Reliable UDP: datagrams of a reliable socket carry a CRC-32 and a sequence number; the sender keeps
// a copy until the peer acknowledges it and resends it every 3 seconds, and the receiver drops
// duplicates and acknowledges in batches once a second. Driven from the per-frame network step.
#pragma once
#include <cstdint>

// Datagram kinds (the byte at offset 4).
constexpr uint8_t kReliablePlain = 0;
constexpr uint8_t kReliableData = 1;
constexpr uint8_t kReliableAcks = 2;
constexpr int32_t kReliableHeaderSize = 12;
constexpr int32_t kReliablePlainHeaderSize = 8;
// Sequence numbers a peer's ring holds (and remembers for duplicates).
constexpr int32_t kReliableRing = 255;
// What one socket may hold for its peers: a sender cycling source ports, or a peer that never
// acknowledges, must not grow the game's memory without end. Past these the quietest peer and the
// oldest copy give way, with a console line.
constexpr int32_t kReliablePeersPerSocket = 1024;
constexpr int32_t kReliableCopiesPerSocket = 4096;
constexpr int64_t kReliableCopyBytesPerSocket = int64_t(8) << 20;

// Sends the game's bytes as one reliable datagram: the payload bytes sent, or -4.
int32_t Reliable_Send(int32_t socketId, const char* host, int32_t port, int32_t bufferId, int32_t size);
// The payload of a received datagram (and the header's size), or null when it was consumed (an
// acknowledgement), a duplicate, or malformed.
const uint8_t* Reliable_Filter(int32_t socketId, const uint8_t* datagram, int32_t length, const char* address, int32_t port,
                               int32_t* headerSize);
// Acknowledgements due, then at most one resend: once per frame, after every socket and server.
void Reliable_Update();
// True for a sequence number not seen from that peer before.
bool Reliable_RecordReceived(int32_t socketId, const char* address, int32_t port, uint32_t sequence);
// The socket in the slot is going: its peer records and kept copies go with it, so that nothing of
// it is ever sent through the slot's next socket.
void Reliable_ForgetSocket(int32_t socketId);
// End of game: every peer record and every kept copy.
void Reliable_FreeAll();

// The clock the intervals are measured on (microseconds); tests install their own. Returns the
// previous one; null restores the system clock.
using ReliableClockFn = int64_t (*)();
ReliableClockFn Reliable_SetClock(ReliableClockFn clock);

// What tests and the benchmark look at.
int32_t Reliable_PendingCount();
int32_t Reliable_PeerCount();
// The sequence number the next reliable or acknowledgement datagram takes.
uint32_t Reliable_NextSequence();
