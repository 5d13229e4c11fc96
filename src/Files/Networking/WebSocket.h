// WebSocket (RFC 6455, version 13) for sockets of types 6 and 7: the URL record, the frame format and
// its writer, the client object with its byte-stream interface (plain here, TLS in WebSocket_SSL), and
// the sizes a peer may never exceed. The server's side of the upgrade and its frame parser live with
// the server and the socket (pzServer::ProcessWebSocketUpgrade, pzSocket::UnpackWSFrames).
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

#include "Files/Networking/pzSocket.h"

// No frame or message may be larger: a peer announcing more has broken the protocol, and nothing is
// allocated for it.
constexpr uint64_t kWebSocketMessageLimit = 64ull * 1024 * 1024;
// An upgrade request (or answer) longer than this without its blank line is not a browser's.
constexpr int32_t kWebSocketUpgradeLimit = 8192;
// The client reads at most this much per read.
constexpr int32_t kWebSocketReadBlock = 65536;
// Reads of one receive step: a peer that keeps bytes coming without ending a message cannot hold the
// game in one step.
constexpr int32_t kWebSocketReadsPerStep = 16;
extern const char kWebSocketGUID[];

// Whether text may stand in a header line: no line ends or other control characters.
bool WebSocket_IsHeaderText(const char* text);

struct WebSocketURLError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct WebSocketURL {
    int32_t secure = 0;
    std::string host;
    int32_t port = 80;
    std::string path = "/";
    // Throws WebSocketURLError "Invalid WebSocket URL '<url>'".
    static WebSocketURL Parse(const char* url, bool defaultSecure);
};

// The frame's length for a payload: header (2, 4 or 10 bytes), masking key when masked, payload.
int64_t WebSocket_FrameSize(int64_t payloadLength, bool mask);
// Always sets *destSize to the frame's length; writes the frame (one final text or binary frame,
// masked with a random key when asked) only when the destination is large enough, and says whether
// it did.
bool WebSocket_EncodeFrame(uint8_t* dest, int64_t* destSize, const uint8_t* payload, int64_t length, bool mask, bool text);

// A parsed frame header.
struct WebSocketFrameHeader {
    uint8_t first = 0;
    int32_t opcode = 0;
    bool fin = false;
    bool masked = false;
    uint8_t key[4] = {};
    uint64_t length = 0;
    int32_t headerSize = 0;
};
// 1 a whole header (the payload may still be missing), 0 more bytes needed, -1 a length above the
// message limit.
int32_t WebSocket_ParseHeader(const uint8_t* bytes, int64_t available, WebSocketFrameHeader* header);
// What makes a parsed frame one the other side never sends, or null: a client's frames are masked
// and a server's are not, control frames are whole and at most 125 bytes, and no extension (reserved
// bit) was agreed.
const char* WebSocket_FrameFault(const WebSocketFrameHeader& header, bool fromClient);
void WebSocket_Unmask(uint8_t* payload, uint64_t length, const uint8_t key[4]);
// The Sec-WebSocket-Accept value (28 characters and a terminator) of a key.
void WebSocket_AcceptValue(const char* key, int32_t keyLength, char out[29]);
// Fills bytes from the system's cryptographic random source.
void WebSocket_Random(void* bytes, int32_t count);

// Whether a read of the socket would not wait: bytes, the end of the stream, or an error are there.
bool WebSocket_Readable(const pzSocket* socket);

// The byte stream under a client: 0 pending, 1 done, 2 failed for Connect. Read gives the bytes read,
// 0 when none are there now, negative at the end of the stream or on an error; HasData is true when
// Read has bytes or an end to report. Write gives the bytes taken, 0 when none can be taken now,
// negative when the stream is broken.
class RawWebSocketClientStream {
public:
    virtual ~RawWebSocketClientStream() = default;
    virtual int32_t Connect() = 0;
    virtual int64_t Read(void* buffer, int32_t size) = 0;
    virtual bool HasData() = 0;
    virtual int64_t Write(const void* data, int32_t length) = 0;
};

// The plain TCP stream: the socket itself (not owned).
class RawWebSocketClientPlainStream : public RawWebSocketClientStream {
public:
    explicit RawWebSocketClientPlainStream(pzSocket* socket) : m_socket(socket) {}
    int32_t Connect() override { return 1; }
    int64_t Read(void* buffer, int32_t size) override;
    bool HasData() override;
    int64_t Write(const void* data, int32_t length) override;

private:
    pzSocket* m_socket;
};

class RawWebSocketClient {
public:
    RawWebSocketClient(const WebSocketURL& url, RawWebSocketClientStream* stream, const char* protocol);
    virtual ~RawWebSocketClient();
    RawWebSocketClient(const RawWebSocketClient&) = delete;
    RawWebSocketClient& operator=(const RawWebSocketClient&) = delete;

    // 0 pending, 1 done, 2 failed.
    virtual int32_t UpdateHandshake();
    // The first non-zero UpdateHandshake result, or 0 when the time ran out (negative: no limit).
    virtual int32_t WaitForHandshake(int32_t milliseconds);
    virtual int32_t Send(const void* data, int32_t length, bool text);
    // The next complete message; the data stays valid until the next call.
    virtual bool ReceiveMessage(const uint8_t** data, int32_t* length, bool* text);
    virtual bool IsClosed() { return m_closed; }

    RawWebSocketClientStream* Stream() { return m_stream; }
    bool HandshakeComplete() const { return m_handshakeComplete; }
    bool Secure() const { return m_secure != 0; }

private:
    bool DecodeFrames(const uint8_t** data, int32_t* length, bool* text);
    void FlushPending();
    // Reads at most one block from the stream into the received bytes; false (and closed) at the end
    // of the stream or on an error.
    bool ReadBlock();
    void ProtocolError(const char* what);

    int32_t m_secure;
    std::string m_host;
    int32_t m_port;
    std::string m_path;
    RawWebSocketClientStream* m_stream;
    bool m_streamConnected = false;
    bool m_requestSent = false;
    bool m_handshakeComplete = false;
    bool m_closed = false;
    std::string m_protocol;
    char m_key[25] = {};
    NetBytes m_received;
    NetBytes m_message;
    bool m_text = false;
    bool m_delivered = false;
    NetBytes m_pending;
};

// The TLS stream for a secure client (WebSocket_SSL); the live TLS streams and whether their shared
// context exists.
RawWebSocketClientStream* WebSocket_MakeSSLStream(pzSocket* socket, const char* host);
int32_t WebSocket_SSLStreamCount();
bool WebSocket_SSLContextAlive();
