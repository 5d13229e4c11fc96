// The one object behind every network endpoint (a game's TCP or UDP socket, a client a server
// accepted, a server's listener), the thin layer over POSIX sockets beneath it, the packet framing
// and receive paths, the client side of the login handshake and the outgoing connection sequence.
// Main thread only; callers that touch the socket table hold the "SocketMutex".
#pragma once
#include "Files/Code/Code_Guard.h"
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "Files/Networking/NetProtocol.h"

class pzServer;
class IBuffer;
struct WebSocketURL;
class RawWebSocketClient;
class OutputChannel;

enum eSocketType : int32_t {
    eSocketType_tcp = 0,
    eSocketType_udp = 1,
    eSocketType_bluetooth = 2,
    eSocketType_ws = 6,
    eSocketType_wss = 7,
};

// Kind sets of the socket type codes: 3 reads like TCP, 4 and 5 like UDP.
inline bool Socket_IsStreamKind(int32_t type) { return type == 0 || type == 3 || type == 6 || type == 7; }
inline bool Socket_IsDatagramKind(int32_t type) { return type == 1 || type == 4 || type == 5; }
inline bool Socket_IsWebSocketKind(int32_t type) { return type == 6 || type == 7; }

enum eSocketState : int32_t {
    eSocketState_none = 0,
    eSocketState_awaitingLogin = 1,
    eSocketState_connected = 2,
    eSocketState_disconnected = 3,
    eSocketState_upgradePending = 4,
};

// A growable block of bytes owned by a socket: grows, is reused, never shrinks while the socket lives.
struct NetBytes {
    uint8_t* data = nullptr;
    int32_t capacity = 0;
    int32_t length = 0;
    NetBytes() = default;
    NetBytes(const NetBytes&) = delete;
    NetBytes& operator=(const NetBytes&) = delete;
    ~NetBytes() { Free(); }
    // Makes room for at least `size` bytes, keeping the contents; false (nothing changed) when the
    // size is negative or above `limit` (by default what a packet may ever need).
    static constexpr int64_t kDefaultLimit = int64_t(net::kPacketLimit) + 65536;
    bool Reserve(int64_t size, int64_t limit = kDefaultLimit);
    void Free();
};

// The most packets one socket turns into events in a frame: every event holds a buffer and a map
// until the frame dispatches it, so a flood of small packets is spread over frames (the bytes behind
// wait, and the peer is slowed by the transport) instead of holding one frame.
constexpr int32_t kNetPacketsPerFrame = 4096;

// The longest one send holds the game's frame waiting for the peer to take bytes. What has not gone
// by then waits in the socket and goes out in the next frames, while the peer keeps taking bytes; a
// peer that takes nothing for the write time-out loses the connection. The system's own send time-out
// of a blocking descriptor is held to it too.
constexpr int32_t kNetSendWaitMs = 250;

// Last error of a lookup or connect (0 when none).
extern int32_t g_SocketLastError;

// A guarded record (Code_Guard.h): the socket table's look-up holds it for the running built-in and
// Guard_Destroy is the one way to free it.
class pzSocket : public GuardedRecord {
public:
    explicit pzSocket(int32_t type);
    // An accepted client's socket: the descriptor, and a 4,096-byte receive buffer when asked.
    pzSocket(int descriptor, int32_t type, bool withReceiveBuffer);
    pzSocket(const pzSocket&) = delete;
    pzSocket& operator=(const pzSocket&) = delete;

    void AllocReceiveBuffer(int32_t size);
    void FreeBuffers();

    // ---- Descriptors and options ----
    int CreateOSSocket();
    // The listener of a server: descriptor and options. 0 or negative; the descriptor tells success.
    int32_t Create();
    int32_t Bind(const sockaddr* address, socklen_t length);
    // Binds to the port on every address of the socket's family (IPv6 when m_ipv6).
    int32_t BindAnyAddress(int32_t port);
    // Binds to the port on the loopback address of the socket's family.
    int32_t BindLoopback(int32_t port);
    int32_t Listen(int32_t backlog);
    int Accept();
    // Read and write time-outs in milliseconds; stored even when the option calls fail. A write
    // time-out of 0 or less is none: a peer that stops reading is never dropped for it, though no send
    // waits for it longer than kNetSendWaitMs.
    int32_t SetTimeouts(int32_t readMs, int32_t writeMs);
    int32_t DisableLinger();

    // ---- Data ----
    int64_t Read(void* buffer, int32_t size, int32_t flags);
    // The sender's numeric address text (shared storage, valid until the next call) and port.
    int64_t ReadFrom(void* buffer, int32_t size, int32_t flags, const char** address, int32_t* port);
    int32_t Available();
    int64_t Write(const void* data, int32_t length);
    // Bytes accepted by a send that the peer has not taken yet go out before anything else.
    bool HasUnsent() const { return m_unsent.length > m_unsentStart; }
    // Queues bytes behind those waiting; false (nothing queued) when that would pass `limit`.
    bool KeepUnsent(const uint8_t* data, int64_t length, int64_t limit = NetBytes::kDefaultLimit);
    // Sends what waits without blocking; ends the connection when the peer took nothing for the
    // write time-out or the connection failed. Called every frame.
    void FlushUnsent();
    // Bytes accepted by sends that still wait for the peer.
    int64_t UnsentBytes() const { return int64_t(m_unsent.length) - m_unsentStart; }
    // A link whose peer may stop reading for a while (a debugger halted on its side): sends what the
    // peer takes now and keeps the rest behind the bytes already waiting, in order, without framing,
    // waiting or a write time-out. A write that finds nothing waiting is always kept whole; only
    // what waits behind it is bounded: false when the connection failed or more than `keepLimit`
    // bytes would wait behind the write in flight, and the connection is then ended.
    bool WriteOrKeep(const void* data, int32_t length, int64_t keepLimit);
    // Sends what waits without blocking and with no time-out; false when the connection failed (it
    // is then ended).
    bool SendKept();
    void Close();

    // ---- Addresses (no socket needed) ----
    static bool IsIPv6Network();
    // A new socket address (free with MM_Free) for the host at port 0, or null.
    static sockaddr* LookupAddress(const char* host, socklen_t* length);
    // The host's numeric address as new text (MM_Free), or null.
    static char* Resolve(const char* host);
    void FillPeerAddress();

    // ---- Connections and datagrams ----
    int32_t Connect(const char* host, int32_t port);
    int32_t CheckConnected();  // 0 pending, 1 connected, -1 failed
    int32_t SendTo(const char* host, int32_t port, const void* data, int32_t length);
    int32_t Broadcast(int32_t port, const void* data, int32_t length);

    // ---- Framing and receive paths ----
    // False when nothing could be read (for a server's client: the peer has gone, or was dropped).
    bool ReadStream(pzServer* server);
    void ReadDatagrams();
    void PostReceivedData(int32_t length, const uint8_t* data, int32_t messageType);
    int64_t WritePacket(const void* data, int32_t length);
    int64_t SendToPacket(const char* host, int32_t port, const void* data, int32_t length, bool framed);

    // ---- Outgoing connections ----
    void PollConnect();

    // ---- WebSocket ----
    // Makes the client (TLS stream when the URL is secure) from the URL record; sets the opening flag.
    void CreateWebSocketClient();
    void DeleteWebSocketClient();
    // One message: length (without the packet header) or -1.
    int64_t SendWebSocket(const void* data, int32_t length, bool framed, bool text);
    // The server-side frame parser: the next complete message out of [*cursor, *end). False: nothing
    // more (an incomplete frame waits in the frame accumulator; a protocol error marks the socket
    // dropped).
    bool UnpackWSFrames(const uint8_t** cursor, const uint8_t** end, const uint8_t** message, int32_t* length, bool* text);

    int m_descriptor = -1;
    int32_t m_type = 0;
    int32_t m_flags = 0;
    socklen_t m_addressLength = 0;
    sockaddr_in6 m_peerAddress{};
    int32_t m_state = eSocketState_none;
    bool m_debuggerLink = false;
    bool m_connectPending = false;
    bool m_webSocketOpening = false;
    bool m_handshakeWanted = false;
    bool m_framed = false;
    bool m_handshakeRunning = false;
    bool m_reliable = false;
    int32_t m_handshakeStep = 0;
    // The current handshake step's start (µs); for a server's client, its accept: the whole login
    // must be done within the handshake time-out from there.
    int64_t m_handshakeStepStart = 0;
    // The bytes of a client's login proof that have come so far: the transport may cut it anywhere,
    // and what follows it in the same read is already the packet stream.
    uint8_t m_proof[net::kClientProofSize] = {};
    int32_t m_proofLength = 0;
    int64_t m_connectStart = 0;
    IBuffer* m_debuggerBuffer = nullptr;
    NetBytes m_receive, m_send, m_copy, m_packets, m_frames;
    // Bytes read in an earlier frame and not parsed yet (the frame's packet limit was reached): they
    // wait at the start of the receive buffer and are taken before the descriptor is read again.
    int32_t m_unread = 0;
    // Bytes of sends the peer has not taken yet, [m_unsentStart, length) of m_unsent, and when the
    // peer last took some (µs).
    NetBytes m_unsent;
    int32_t m_unsentStart = 0;
    // Of the bytes waiting, those still unsent of the kept write that began the backlog.
    int64_t m_keptLeadLeft = 0;
    int64_t m_unsentProgress = 0;
    int32_t m_networkId = 0;
    char m_peerText[64] = {};
    int32_t m_port = 0;
    int32_t m_otherPort = 0;
    int32_t m_readTimeout = 120, m_writeTimeout = 120;
    bool m_ipv6 = false;
    pzServer* m_owner = nullptr;
    // Set when a peer broke the framing limits: the connection is dropped, not read further.
    bool m_dropped = false;
    // WebSocket: the sub-protocol text (owned), the URL of an outgoing connect and its client; for a
    // server's client, the fragments of the message being reassembled and whether it is text.
    char* m_wsProtocol = nullptr;
    WebSocketURL* m_wsURL = nullptr;
    RawWebSocketClient* m_wsClient = nullptr;
    NetBytes m_reassembly;
    bool m_wsText = false;

protected:
    ~pzSocket() override;
};

// Takes the next packet (or raw chunk) out of [*cursor, end), advancing *cursor. False: nothing
// more; the bytes of an incomplete packet wait in the socket's packet accumulator, or, when the
// peer announced a packet no run-time may send, the socket is marked dropped.
bool UnpackVTS(pzSocket* socket, const uint8_t** cursor, const uint8_t** end, const uint8_t** packet, int32_t* length);

// Client side of the login handshake: 0 failed, 1 continue later, 2 done.
int32_t ProcessVTSHandshake(pzSocket* socket);
int32_t ProcessVTSHandshakeData1(pzSocket* socket);
int32_t ProcessVTSHandshakeData2(pzSocket* socket);

// Runs the connection phases of a game's connect; 0 success (or started), negative failure.
int32_t ConnectWrap(pzSocket* socket, const char* host, int32_t port, bool framed);

// Rows of 16 bytes: offset, hex bytes, then letters and digits as themselves and the rest as ".".
void DumpHex(OutputChannel& channel, const uint8_t* bytes, int32_t length);

// Which network the layer assumes: -1 asks the resolver (the default), 0 IPv4, 1 IPv6.
void Network_SetFamilyOverride(int32_t family);
// The index of the interface that serves IPv6 scope ids and multicast: the first up, non-loopback
// interface with an IPv6 address; 0 when there is none.
uint32_t Network_ScopeInterface();
