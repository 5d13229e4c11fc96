// WebSocket: URLs, frames, the client over a byte stream, the server's side of the upgrade and its
// frame parser. Frame lengths are the peer's claims: nothing is allocated for one above the message
// limit, and the upgrade texts are compared the way HTTP wants (names and tokens without case).
#include "Files/Networking/WebSocket.h"

#include <netinet/tcp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Function/Function_Encoding.h"
#include "Files/Networking/Sockets/pzSocketM.h"
#include "Files/Networking/pzServer.h"
#include "Platform/Digest.h"
#include "Platform/OutputChannel.h"
#include "Platform/Timing.h"

// Both ends hash this text right behind the client's key. The WebSocket standard fixes it, so a
// changed character would make the accept value differ from the one a standard peer computes.
const char kWebSocketGUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

namespace {

// Marked noreturn, so in Parse the code after a call relies on the checked condition: past the
// scheme tests, for example, the name was "ws" or "wss".
[[noreturn]] void BadURL(const char* url) { throw WebSocketURLError(std::string("Invalid WebSocket URL '") + url + "'"); }

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// One header line of an HTTP head: name and value (spaces around the value dropped).
struct HeaderLine {
    std::string name, value;
};

// Splits a head (up to its blank line) into lines ending at "\r\n", "\r" or "\n"; lines with a ':'
// become name and value.
std::vector<HeaderLine> HeaderLines(const char* text, size_t length) {
    // The request or status line normally has no ':' and drops out here, as does the blank line,
    // whose length is 0. If a path does hold a ':', the line yields a name such as "GET /a", which
    // matches none of the headers looked for.
    std::vector<HeaderLine> lines;
    size_t at = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
        const char* line = text + at;
        const size_t n = end - at;
        if (const void* colon = memchr(line, ':', n)) {
            const size_t c = size_t((const char*)colon - line);
            // Only the value is trimmed. The name is kept exactly up to the ':', so "Upgrade :
            // websocket" gives the name "Upgrade " with its space, and SameName will not match it
            // to "Upgrade".
            size_t v = c + 1, e = n;
            while (v < e && IsSpace(line[v])) ++v;
            while (e > v && IsSpace(line[e - 1])) --e;
            lines.push_back({std::string(line, c), std::string(line + v, e - v)});
        }
        // For "\r\n" this steps onto the '\n', so the pair counts as one line end and the next
        // line starts behind both bytes.
        if (end < length && text[end] == '\r' && end + 1 < length && text[end + 1] == '\n') ++end;
        at = end + 1;
    }
    return lines;
}

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Whether a comma-separated header value holds the token (without case).
bool HasToken(const std::string& value, const char* token) {
    // Example: "keep-alive, Upgrade" with the token "upgrade". The first piece is 10 long and
    // fails the length test; the second is trimmed to 7 characters and matches. Comparing the
    // whole trimmed piece keeps "upgrade-x" from counting as a match.
    size_t at = 0;
    const size_t n = strlen(token);
    // The "<=" lets an empty last piece through once, as after a trailing comma. When no comma is
    // left, end is the value's size and the next start lies one past it, which ends the loop.
    while (at <= value.size()) {
        size_t end = value.find(',', at);
        if (end == std::string::npos) end = value.size();
        size_t b = at, e = end;
        while (b < e && IsSpace(value[b])) ++b;
        while (e > b && IsSpace(value[e - 1])) --e;
        if (e - b == n && strncasecmp(value.c_str() + b, token, n) == 0) return true;
        at = end + 1;
    }
    return false;
}

// Compares only the length of the prefix, so a value such as "websocket, other" is accepted too.
bool BeginsWithNoCase(const std::string& value, const char* prefix) {
    return strncasecmp(value.c_str(), prefix, strlen(prefix)) == 0;
}

// Where the blank line that ends a head is, counting its four bytes; 0 when not there yet.
size_t HeadEnd(const uint8_t* bytes, size_t length) {
    // Written as i + 4 <= length because length is unsigned: length - 4 would wrap to a huge
    // number for fewer than four bytes. For "GET / HTTP/1.1" and its blank line the result is 14 +
    // 4 = 18, the index of the first byte behind the head.
    for (size_t i = 0; i + 4 <= length; ++i)
        if (memcmp(bytes + i, "\r\n\r\n", 4) == 0) return i + 4;
    return 0;
}

}  // namespace

// ---- URLs ----

bool WebSocket_IsHeaderText(const char* text) {
    // Read as unsigned char so that bytes from 0x80 up, such as UTF-8 text, pass; as signed values
    // they would be negative and fall below 0x20. Tab is the one control character let through.
    for (const unsigned char* c = (const unsigned char*)text; *c; ++c)
        if ((*c < 0x20 && *c != '\t') || *c == 0x7F) return false;
    return true;
}

// Cuts the URL from left to right into scheme, host, port and path, and throws WebSocketURLError
// through BadURL at the first part that does not fit. "host:8080/a" gives the host "host", port
// 8080 and path "/a", with security taken from defaultSecure. A null URL is read as empty and
// refused for its missing host.
WebSocketURL WebSocketURL::Parse(const char* url, bool defaultSecure) {
    if (!url) url = "";
    const size_t n = strlen(url);
    // Every part goes into the upgrade request's lines: a line end or other control byte there would
    // write header lines of the caller's choosing, and a space would split the request line.
    if (!WebSocket_IsHeaderText(url) || strchr(url, ' ')) BadURL(url);
    WebSocketURL out;
    size_t at = 0;
    size_t scheme = std::string::npos;
    for (size_t i = 0; i + 2 < n; ++i)
        if (url[i] == ':' && url[i + 1] == '/' && url[i + 2] == '/') {
            scheme = i;
            break;
        }
    if (scheme != std::string::npos) {
        // The comparison minds case: "WSS" is refused just like an unknown scheme.
        const std::string name(url, scheme);
        if (name == "ws") out.secure = 0;
        else if (name == "wss") out.secure = 1;
        else BadURL(url);
        at = scheme + 1;
        while (at < n && url[at] == '/') ++at;
    } else {
        out.secure = defaultSecure ? 1 : 0;
    }
    const size_t hostStart = at;
    while (at < n && url[at] != ':' && url[at] != '/') ++at;
    if (at == hostStart) BadURL(url);
    out.host.assign(url + hostStart, at - hostStart);
    // Depends on out.secure being settled above. An explicit port replaces this default below.
    out.port = out.secure ? 443 : 80;
    if (at < n && url[at] == ':') {
        ++at;
        const size_t digits = at;
        int64_t port = 0;
        while (at < n && url[at] >= '0' && url[at] <= '9') {
            port = port * 10 + (url[at] - '0');
            // Tested after each digit, so a long run of digits is refused as soon as it passes
            // 65535 and the sum cannot overflow.
            if (port > 65535) BadURL(url);
            ++at;
        }
        // A ':' with no digit behind it is refused instead of falling back to the default port.
        if (at == digits) BadURL(url);
        out.port = int32_t(port);
    }
    // What follows the host or port must be the end or a '/'. "host:80a" stops at the 'a' and is
    // refused.
    if (at == n) out.path = "/";
    else if (url[at] == '/') out.path.assign(url + at);
    else BadURL(url);
    return out;
}

// ---- Frames ----

void WebSocket_Random(void* bytes, int32_t count) {
    if (count <= 0) return;
    if (RAND_bytes((unsigned char*)bytes, count) != 1) {
        // The random source failing is a broken system; a key is still never left predictable from
        // the clock alone.
        ConsoleChannel.Printf("WebSocket: the random source failed\n");
        uint8_t* b = (uint8_t*)bytes;
        for (int32_t i = 0; i < count; ++i) b[i] = uint8_t(MurmurHash3_32(&i, 4, uint32_t(Timing_GetMicroseconds())));
    }
}

// The payload length picks the header's size: 125 bytes take 2 + 125 = 127, 126 take 4 + 126 =
// 130, and 65536 take 10 + 65536 = 65546. A mask key adds 4 more.
int64_t WebSocket_FrameSize(int64_t payloadLength, bool mask) {
    const int64_t header = payloadLength < 126 ? 2 : (payloadLength < 65536 ? 4 : 10);
    return header + (mask ? 4 : 0) + payloadLength;
}

// Serves both to measure and to write. destSize holds the room on entry and the size needed on
// return, even when the result is false; a null dest therefore just asks for the size, as
// RawWebSocketClient::Send does first.
bool WebSocket_EncodeFrame(uint8_t* dest, int64_t* destSize, const uint8_t* payload, int64_t length, bool mask, bool text) {
    const int64_t size = WebSocket_FrameSize(length, mask);
    // Read before the line below overwrites it with the size needed.
    const int64_t room = *destSize;
    *destSize = size;
    if (!dest || room < size || length < 0) return false;
    uint8_t* at = dest;
    *at++ = text ? 0x81 : 0x82;
    const uint8_t maskBit = mask ? 0x80 : 0;
    // The three branches must use the same bounds as WebSocket_FrameSize, or the bytes written
    // would not agree with the size checked above. A length of 300 is 0x012C and is written as
    // 126, 0x01, 0x2C.
    if (length < 126) {
        *at++ = uint8_t(maskBit | length);
    } else if (length < 65536) {
        *at++ = uint8_t(maskBit | 126);
        *at++ = uint8_t(length >> 8);
        *at++ = uint8_t(length);
    } else {
        *at++ = uint8_t(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) *at++ = uint8_t(uint64_t(length) >> shift);
    }
    if (mask) {
        uint8_t key[4];
        // A fresh key for each frame, sent in clear just ahead of the payload so that the receiver
        // can undo the XOR.
        WebSocket_Random(key, 4);
        memcpy(at, key, 4);
        at += 4;
        for (int64_t i = 0; i < length; ++i) at[i] = payload[i] ^ key[i & 3];
    } else if (length > 0) {
        memcpy(at, payload, size_t(length));
    }
    return true;
}

// Returns 1 for a whole header, 0 when more bytes are needed and -1 when the claimed length is
// above the message limit. Only after 1 are all the fields usable; after -1 the length is set, but
// key and headerSize are not. A 1 says nothing about the payload, so callers compare its length
// with what they hold.
int32_t WebSocket_ParseHeader(const uint8_t* bytes, int64_t available, WebSocketFrameHeader* h) {
    if (available < 2) return 0;
    h->first = bytes[0];
    h->fin = (bytes[0] & 0x80) != 0;
    h->opcode = bytes[0] & 0x0F;
    h->masked = (bytes[1] & 0x80) != 0;
    const uint8_t short_length = bytes[1] & 0x7F;
    int32_t at = 2;
    if (short_length == 126) {
        if (available < 4) return 0;
        // Lengths travel with the high byte first: 0x01, 0x2C gives 1 * 256 + 44 = 300.
        h->length = uint64_t(bytes[2]) << 8 | bytes[3];
        at = 4;
    } else if (short_length == 127) {
        if (available < 10) return 0;
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | bytes[2 + i];
        h->length = v;
        at = 10;
    } else {
        h->length = short_length;
    }
    // Checked while the length is still unsigned 64-bit, so a claim with its top bit set counts as
    // huge and not as negative. Callers narrow the length to int32_t only after passing this.
    if (h->length > kWebSocketMessageLimit) return -1;
    if (h->masked) {
        if (available < at + 4) return 0;
        memcpy(h->key, bytes + at, 4);
        at += 4;
    }
    h->headerSize = at;
    return 1;
}

// Returns the text of the first rule broken, or null. Both parsers call it as soon as the header
// is whole, so a bad frame ends the connection without its payload being waited for.
const char* WebSocket_FrameFault(const WebSocketFrameHeader& h, bool fromClient) {
    if (h.masked != fromClient) return fromClient ? "an unmasked frame from the client" : "a masked frame from the server";
    // 0x70 covers the three bits beside the final-frame bit. They carry meaning only for agreed
    // extensions, and the upgrade request and answer built here name none.
    if (h.first & 0x70) return "reserved bits set";
    // Opcodes 8 to 15 all have this bit set. Control frames may arrive between the fragments of a
    // message, which is why they must be whole and short themselves.
    if ((h.opcode & 8) && (!h.fin || h.length > 125)) return "a control frame in fragments or over 125 bytes";
    return nullptr;
}

// XOR is its own inverse, so this undoes the loop in WebSocket_EncodeFrame. Running it twice over
// the same payload would mask it again; a frame must be unmasked just once, after it has arrived
// whole.
void WebSocket_Unmask(uint8_t* payload, uint64_t length, const uint8_t key[4]) {
    for (uint64_t i = 0; i < length; ++i) payload[i] ^= key[i & 3];
}

// The accept value is the base64 form of the SHA-1 over key and GUID. The 20 digest bytes become
// 28 characters, and the closing zero makes the 29 of out. The client computes it to check the
// answer, the server to write it.
void WebSocket_AcceptValue(const char* key, int32_t keyLength, char out[29]) {
    SHA1Context sha;
    SHA1Context_Reset(&sha);
    SHA1Context_Input(&sha, key, uint32_t(std::max(keyLength, 0)));
    SHA1Context_Input(&sha, kWebSocketGUID, uint32_t(strlen(kWebSocketGUID)));
    uint8_t digest[20] = {};
    if (SHA1Context_Result(&sha)) SHA1Context_Bytes(&sha, digest);
    base64_encode(digest, 20, out, 29);
}

// ---- The plain stream ----

bool WebSocket_Readable(const pzSocket* socket) {
    if (socket->m_descriptor < 0) return true;  // a closed socket reads as an end
    pollfd p{socket->m_descriptor, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Turns the socket's results into the stream's: a positive count is data, 0 is nothing at the
// moment, and -1 is the end. A socket read of 0 means the peer closed, so it must come out as -1
// and not as 0.
int64_t RawWebSocketClientPlainStream::Read(void* buffer, int32_t size) {
    if (m_socket->m_descriptor < 0) return -1;
    const int64_t r = m_socket->Read(buffer, size, MSG_DONTWAIT);
    if (r > 0) return r;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return -1;  // the peer closed the stream, or it failed
}
bool RawWebSocketClientPlainStream::HasData() { return WebSocket_Readable(m_socket); }
int64_t RawWebSocketClientPlainStream::Write(const void* data, int32_t length) {
    // May take just part of the data. FlushPending keeps the remainder for later, while the
    // upgrade request counts a partial write as failure.
    const int64_t r = m_socket->Write(data, length);
    // A full transport is "nothing taken now", not a failure.
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && m_socket->m_descriptor >= 0) return 0;
    return r < 0 ? -1 : r;
}

// ---- The client ----

RawWebSocketClient::RawWebSocketClient(const WebSocketURL& url, RawWebSocketClientStream* stream, const char* protocol)
    : m_secure(url.secure), m_host(url.host), m_port(url.port), m_path(url.path), m_stream(stream) {
    // A copy: the game may set another protocol text while this client lives. Text that could break
    // the request's lines never reaches it.
    if (protocol && WebSocket_IsHeaderText(protocol)) m_protocol = protocol;
}

// The client owns the stream it was given; the caller must not delete it as well.
RawWebSocketClient::~RawWebSocketClient() { delete m_stream; }

// Sets the lengths to 0 but leaves the buffers in place. Callers have to return at once, since
// offsets they computed from the old lengths no longer hold.
void RawWebSocketClient::ProtocolError(const char* what) {
    ConsoleChannel.Printf("WebSocket protocol error (%s), closing the connection.\n", what);
    m_closed = true;
    m_received.length = 0;
    m_message.length = 0;
}

// Takes the handshake as far as it can go now and returns 0 for "call again", 1 for done and 2 for
// failed. The member flags remember the finished steps, so each call resumes where the last one
// stopped: stream connect, request, then the answer gathered in m_received.
int32_t RawWebSocketClient::UpdateHandshake() {
    if (m_handshakeComplete) return 1;
    if (!m_streamConnected) {
        const int32_t r = m_stream->Connect();
        if (r != 1) return r;
        m_streamConnected = true;
    }
    if (!m_requestSent) {
        // 16 random bytes make 24 base64 characters. The key stays in m_key because the answer is
        // checked against it, possibly several calls later.
        uint8_t nonce[16];
        WebSocket_Random(nonce, sizeof nonce);
        base64_encode(nonce, sizeof nonce, m_key, sizeof m_key);
        std::string request = "GET " + m_path + " HTTP/1.1\r\n";
        if (m_port == 80) request += "Host: " + m_host + "\r\n";
        else request += "Host: " + m_host + ":" + std::to_string(m_port) + "\r\n";
        request += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
        request += m_key;
        request += "\r\nSec-WebSocket-Version: 13\r\n";
        if (!m_protocol.empty()) request += "Sec-WebSocket-Protocol: " + m_protocol + "\r\n";
        request += "\r\n";
        if (m_stream->Write(request.data(), int32_t(request.size())) != int64_t(request.size())) {
            ConsoleChannel.Printf("WebSocket handshake failed (the upgrade request could not be sent).\n");
            return 2;
        }
        m_requestSent = true;
    }
    // Without data this returns before ReadBlock, so waiting for the answer costs no read.
    if (!m_stream->HasData()) return 0;
    if (!ReadBlock()) {
        ConsoleChannel.Printf("WebSocket handshake failed (the connection ended before the answer).\n");
        return 2;
    }
    // "HTTP/1.1 101" is 8 + 1 + 3 = 12 characters. With fewer there is nothing to judge yet; with
    // 12 a refusal is seen without waiting for the rest of the head.
    if (m_received.length < 12) return 0;
    if (memcmp(m_received.data, "HTTP/1.1 101", 12) != 0) {
        ConsoleChannel.Printf("WebSocket handshake failed (the server did not switch protocols).\n");
        return 2;
    }
    const size_t end = HeadEnd(m_received.data, size_t(m_received.length));
    if (end == 0) {
        // Tested only while the blank line is missing. Frames sent right behind a complete head
        // may therefore take the buffer past this limit.
        if (m_received.length > kWebSocketUpgradeLimit) {
            ConsoleChannel.Printf("WebSocket handshake failed (answer too long).\n");
            return 2;
        }
        return 0;
    }
    char expected[29];
    WebSocket_AcceptValue(m_key, int32_t(strlen(m_key)), expected);
    bool accepted = false, upgraded = false;
    for (const HeaderLine& line : HeaderLines((const char*)m_received.data, end)) {
        // The header's name is compared without case, but its value exactly, since upper and lower
        // case stand for different values in base64.
        if (SameName(line.name, "Sec-WebSocket-Accept")) accepted = line.value == expected;
        else if (SameName(line.name, "Upgrade")) upgraded = BeginsWithNoCase(line.value, "websocket");
    }
    if (!accepted || !upgraded) {
        ConsoleChannel.Printf("WebSocket handshake failed (%s).\n",
                              !accepted ? "'Sec-WebSocket-Accept' does not match the key" : "'Upgrade' is not 'websocket'");
        return 2;
    }
    m_handshakeComplete = true;
    // The server may send frames straight behind its answer. Those bytes move to the front of
    // m_received, where DecodeFrames expects a frame to start; clearing the buffer here would lose
    // them.
    const int32_t rest = m_received.length - int32_t(end);
    memmove(m_received.data, m_received.data + end, size_t(rest));
    m_received.length = rest;
    return 1;
}

// Blocks the thread, trying about every 50 ms. A negative time waits without limit. Time is
// checked after the sleep, so 120 ms means tries near 0, 50 and 100 and a return near 150. The 0
// on timeout leaves the handshake as it is, and it can be continued.
int32_t RawWebSocketClient::WaitForHandshake(int32_t milliseconds) {
    const int64_t start = Timing_GetMicroseconds();
    for (;;) {
        const int32_t r = UpdateHandshake();
        if (r != 0) return r;
        Timing_SleepMicroseconds(50000);
        if (milliseconds >= 0 && Timing_GetMicroseconds() - start >= int64_t(milliseconds) * 1000) return 0;
    }
}

// True also when the stream had nothing to give, so callers cannot take it as proof of new bytes.
// False means that the client is closed, either by the stream's end or by ProtocolError.
bool RawWebSocketClient::ReadBlock() {
    if (!m_received.Reserve(int64_t(m_received.length) + kWebSocketReadBlock)) {
        ProtocolError("too much unread data");
        return false;
    }
    const int64_t r = m_stream->Read(m_received.data + m_received.length, kWebSocketReadBlock);
    if (r < 0) {
        m_closed = true;
        return false;
    }
    m_received.length += int32_t(r);
    return true;
}

// Sends what the transport will take and keeps the rest. With 100 bytes waiting and 60 taken, the
// last 40 move to the front. New frames are appended behind them, so a half-sent frame is finished
// before the next one begins.
void RawWebSocketClient::FlushPending() {
    if (m_pending.length <= 0 || m_closed) return;
    const int64_t r = m_stream->Write(m_pending.data, m_pending.length);
    if (r < 0) {
        // The peer has gone: what waits can never be sent, and later sends must say so.
        ConsoleChannel.Printf("WebSocket connection lost (%d bytes unsent), closing it.\n", m_pending.length);
        m_closed = true;
        m_pending.length = 0;
        return;
    }
    if (r == 0) return;
    const int32_t rest = m_pending.length - int32_t(r);
    memmove(m_pending.data, m_pending.data + r, size_t(rest));
    m_pending.length = rest;
}

// A result of 1 means that the frame is queued whole and the connection still stands, not that the
// bytes have left. Whatever remains goes out on a later Send or ReceiveMessage.
int32_t RawWebSocketClient::Send(const void* data, int32_t length, bool text) {
    if (length < 0 || m_closed) return 0;
    int64_t size = 0;
    // Measures only: with a null dest nothing is written, and size comes back as the room that the
    // second call needs.
    WebSocket_EncodeFrame(nullptr, &size, nullptr, length, true, text);
    if (!m_pending.Reserve(int64_t(m_pending.length) + size)) return 0;
    WebSocket_EncodeFrame(m_pending.data + m_pending.length, &size, (const uint8_t*)data, length, true, text);
    m_pending.length += int32_t(size);
    FlushPending();
    return m_closed ? 0 : 1;
}

// Hands out at most one message per call. The data pointer leads into m_message and holds only
// until the next call, which reuses that buffer. Calling regularly matters even when no message is
// expected, because this also sends pending bytes and answers pings.
bool RawWebSocketClient::ReceiveMessage(const uint8_t** data, int32_t* length, bool* text) {
    if (!m_handshakeComplete) {
        ConsoleChannel.Printf("WARNING: RawWebSocketClient::ReceiveMessage() called before handshake completed\n");
        return false;
    }
    // Emptied here and not at delivery, as the caller was still reading the buffer. An unfinished
    // message has m_delivered false, so its fragments survive from call to call.
    if (m_delivered) {
        m_message.length = 0;
        m_delivered = false;
    }
    FlushPending();
    for (int32_t reads = 0; !m_closed; ++reads) {
        // Decoding comes before reading, so messages already buffered are delivered without
        // touching the stream. The cap on reads keeps a peer that sends without pause from holding
        // the caller in this loop.
        if (DecodeFrames(data, length, text)) return true;
        if (m_closed || reads == kWebSocketReadsPerStep || !m_stream->HasData()) return false;
        ReadBlock();
    }
    return false;
}

// Walks the frames in m_received, with at counting the bytes used up, and stops at the first
// complete message. Later frames stay buffered for the next call. False means no whole message yet
// or a closed connection; m_closed tells which.
bool RawWebSocketClient::DecodeFrames(const uint8_t** data, int32_t* length, bool* text) {
    int64_t at = 0;
    bool complete = false;
    while (!complete && m_received.length - at >= 2) {
        uint8_t* frame = m_received.data + at;
        const int64_t available = m_received.length - at;
        WebSocketFrameHeader h;
        const int32_t parsed = WebSocket_ParseHeader(frame, available, &h);
        if (parsed < 0) {
            ProtocolError("frame above the message limit");
            return false;
        }
        // Refuses a continuation as soon as its header shows that the total would pass the limit,
        // before buffering its payload.
        if (parsed == 1 && h.opcode == 0 && uint64_t(m_message.length) + h.length > kWebSocketMessageLimit) {
            ProtocolError("message above the message limit");
            return false;
        }
        if (parsed == 1) {
            if (const char* fault = WebSocket_FrameFault(h, false)) {
                ProtocolError(fault);
                return false;
            }
        }
        // Nothing of this frame has been changed or counted in at, so it is parsed again from its
        // first byte when more has arrived.
        if (parsed == 0 || uint64_t(available - h.headerSize) < h.length) break;
        uint8_t* payload = frame + h.headerSize;
        if (h.masked) WebSocket_Unmask(payload, h.length, h.key);
        switch (h.opcode) {
        case 1:
        case 2:
        case 0:
            // A first frame sets the type and starts the message afresh. Continuations have opcode
            // 0 and keep both: a text frame of 3 bytes without the final bit, then a final
            // continuation of 4, give one text message of 7.
            if (h.opcode != 0) {
                m_text = h.opcode == 1;
                m_message.length = 0;
            }
            if (uint64_t(m_message.length) + h.length > kWebSocketMessageLimit ||
                !m_message.Reserve(int64_t(m_message.length) + int64_t(h.length))) {
                ProtocolError("message above the message limit");
                return false;
            }
            if (h.length > 0) memcpy(m_message.data + m_message.length, payload, size_t(h.length));
            m_message.length += int32_t(h.length);
            complete = h.fin;
            break;
        case 8:
            // The code is two bytes, high byte first: 0x03, 0xE8 is 3 * 256 + 232 = 1000.
            if (h.length >= 2) ConsoleChannel.Printf("WebSocket connection closed, error code %d.\n", int32_t(payload[0]) << 8 | payload[1]);
            else ConsoleChannel.Printf("WebSocket connection closed, no error.\n");
            m_closed = true;
            if (at > 0) {
                memmove(m_received.data, m_received.data + at, size_t(m_received.length - at));
                m_received.length -= int32_t(at);
            }
            return false;
        case 9: {
            // Opcode 10 with the ping's upper bits: 0x89 becomes 0x8A. The second byte says masked
            // with length 0, so four key bytes follow and the frame is 6 bytes long.
            uint8_t pong[6] = {uint8_t((h.first & 0xF0) | 10), 0x80};
            WebSocket_Random(pong + 2, 4);
            // Goes through m_pending like any other frame. Written straight to the stream, it
            // could land in the middle of a frame that was only partly sent.
            if (m_pending.Reserve(int64_t(m_pending.length) + 6)) {
                memcpy(m_pending.data + m_pending.length, pong, 6);
                m_pending.length += 6;
                FlushPending();
            }
            break;
        }
        case 10:
            break;
        default:
            ConsoleChannel.Printf("Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", h.opcode, h.first, int32_t(h.length));
            break;
        }
        at += h.headerSize + int64_t(h.length);
    }
    if (at > 0) {
        // Used bytes are removed once for the whole walk and not per frame. The ranges can
        // overlap, hence memmove.
        memmove(m_received.data, m_received.data + at, size_t(m_received.length - at));
        m_received.length -= int32_t(at);
    }
    if (!complete) return false;
    // Tells the next ReceiveMessage that m_message has been handed out and may be emptied.
    m_delivered = true;
    *data = m_message.data;
    *length = m_message.length;
    *text = m_text;
    return true;
}

// ---- The socket's WebSocket parts ----

void pzSocket::CreateWebSocketClient() {
    // The old client goes first, and its stream with it, even when no URL is set and no new client
    // follows.
    DeleteWebSocketClient();
    if (!m_wsURL) return;
    RawWebSocketClientStream* stream = m_wsURL->secure ? WebSocket_MakeSSLStream(this, m_wsURL->host.c_str())
                                                       : new RawWebSocketClientPlainStream(this);
    // The client takes over the stream and copies the URL's parts, so it does not depend on
    // m_wsURL afterwards.
    m_wsClient = new RawWebSocketClient(*m_wsURL, stream, m_wsProtocol);
    m_webSocketOpening = true;
    // Frames and TLS records go out whole: holding their last segment for the peer's delayed
    // acknowledgement would add tens of milliseconds to every message.
    const int on = 1;
    if (m_descriptor >= 0) setsockopt(m_descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void pzSocket::DeleteWebSocketClient() {
    delete m_wsClient;
    // Set to null so that a second call deletes nothing.
    m_wsClient = nullptr;
}

// Meant to be called repeatedly with the same cursor and end until it returns false; each true
// gives one message. The message pointer leads into the receive buffer, m_frames or m_reassembly,
// so it must be used before the next call or read. After a fault m_dropped is set and later calls
// return false at once.
bool pzSocket::UnpackWSFrames(const uint8_t** cursor, const uint8_t** end, const uint8_t** message, int32_t* length, bool* text) {
    if (m_dropped) return false;
    // These bytes are not frames: they belong to another socket type or to an upgrade request
    // still being gathered. Everything on hand is passed on as one message.
    if (m_type != eSocketType_ws || m_state == eSocketState_upgradePending) {
        if (*cursor >= *end) return false;
        *message = *cursor;
        *length = int32_t(*end - *cursor);
        *text = false;
        *cursor = *end;
        return true;
    }
    // Joins the start of a frame kept from an earlier read with the new bytes: 5 kept and 20 new
    // make 25 in m_frames. Cursor and end then point there. Setting the length to 0 keeps the next
    // call of the same round from joining again, while the bytes stay readable.
    if (m_frames.length > 0) {
        const int64_t n = *end - *cursor;
        const int64_t total = int64_t(m_frames.length) + n;
        if (!m_frames.Reserve(total)) {
            ConsoleChannel.Printf("Socket(%d): a WebSocket frame of %lld bytes is not acceptable, dropping the connection\n", m_networkId,
                                  (long long)total);
            m_dropped = true;
            return false;
        }
        if (n > 0) memcpy(m_frames.data + m_frames.length, *cursor, size_t(n));
        m_frames.length = 0;
        *cursor = m_frames.data;
        *end = m_frames.data + total;
    }
    while (*cursor < *end) {
        // The bytes are the socket's own (its receive buffer or frame accumulator): unmasked in place.
        uint8_t* frame = const_cast<uint8_t*>(*cursor);
        const int64_t available = *end - *cursor;
        WebSocketFrameHeader h;
        const int32_t parsed = WebSocket_ParseHeader(frame, available, &h);
        if (parsed < 0) {
            ConsoleChannel.Printf("Socket(%d): a WebSocket frame of %llu bytes is not acceptable, dropping the connection\n", m_networkId,
                                  (unsigned long long)h.length);
            m_dropped = true;
            *cursor = *end;
            return false;
        }
        // A continuation that would carry the message past the limit is refused before its payload
        // is waited for.
        if (parsed == 1 && h.opcode == 0 && uint64_t(m_reassembly.length) + h.length > kWebSocketMessageLimit) {
            ConsoleChannel.Printf("Socket(%d): a WebSocket message of %llu bytes is not acceptable, dropping the connection\n",
                                  m_networkId, (unsigned long long)(uint64_t(m_reassembly.length) + h.length));
            m_dropped = true;
            *cursor = *end;
            return false;
        }
        if (parsed == 1) {
            if (const char* fault = WebSocket_FrameFault(h, true)) {
                ConsoleChannel.Printf("Socket(%d): WebSocket protocol error (%s), dropping the connection\n", m_networkId, fault);
                m_dropped = true;
                *cursor = *end;
                return false;
            }
        }
        // Leaves the loop with the cursor on this frame's first byte, so the end of the method
        // stores it whole, header included.
        if (parsed == 0 || uint64_t(available - h.headerSize) < h.length) break;
        uint8_t* payload = frame + h.headerSize;
        const int32_t payloadLength = int32_t(h.length);
        if (h.masked) WebSocket_Unmask(payload, h.length, h.key);
        const uint8_t* next = payload + payloadLength;
        switch (h.opcode) {
        case 0:
        case 1:
        case 2: {
            // Only a first frame sets the type; a continuation keeps that of the message it
            // belongs to.
            if (h.opcode == 1) m_wsText = true;
            else if (h.opcode == 2) m_wsText = false;
            // A message in a single frame is lent straight from the buffer, with no copy. The
            // cursor moves past it first, so the next call goes on with the following frame.
            if (h.opcode != 0 && h.fin) {
                *message = payload;
                *length = payloadLength;
                *text = m_wsText;
                m_reassembly.length = 0;
                *cursor = next;
                return true;
            }
            // A first fragment is written from 0 and so replaces anything left in m_reassembly; a
            // continuation goes behind what is there.
            const int64_t start = h.opcode == 0 ? m_reassembly.length : 0;
            if (uint64_t(start) + h.length > kWebSocketMessageLimit || !m_reassembly.Reserve(start + payloadLength)) {
                ConsoleChannel.Printf("Socket(%d): a WebSocket message of %llu bytes is not acceptable, dropping the connection\n",
                                      m_networkId, (unsigned long long)(uint64_t(start) + h.length));
                m_dropped = true;
                *cursor = *end;
                return false;
            }
            if (payloadLength > 0) memcpy(m_reassembly.data + start, payload, size_t(payloadLength));
            m_reassembly.length = int32_t(start + payloadLength);
            *cursor = next;
            if (h.opcode == 0 && h.fin) {
                *message = m_reassembly.data;
                *length = m_reassembly.length;
                *text = m_wsText;
                // The bytes just handed out stay in place; only the length is cleared, so the next
                // fragmented message starts at the front.
                m_reassembly.length = 0;
                return true;
            }
            continue;
        }
        case 8:
            if (payloadLength >= 2)
                ConsoleChannel.Printf("Socket(%d): Connection closed, error code %d.\n", m_networkId, int32_t(payload[0]) << 8 | payload[1]);
            else ConsoleChannel.Printf("Socket(%d): Connection closed, no error.\n", m_networkId);
            *cursor = *end;
            // Bytes behind the close frame are discarded with it, as the cursor is already at the
            // end.
            return false;
        case 9: {
            // Unlike the client's pong this one has no mask and so is just two bytes: a ping
            // starting with 0x89 is answered with 0x8A, 0x00.
            const uint8_t pong[2] = {uint8_t((h.first & 0xF0) | 10), 0};
            Write(pong, 2);
            *cursor = next;
            continue;
        }
        case 10:
            *cursor = next;
            continue;
        // The frame's bytes and all that follow in this buffer are thrown away, but the connection
        // is not marked as dropped. The client's DecodeFrames skips just the one frame.
        default:
            ConsoleChannel.Printf("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", m_networkId, h.opcode,
                                  h.first, int32_t(available));
            *cursor = *end;
            return false;
        }
    }
    // An incomplete frame waits for the next read.
    const int64_t rest = *end - *cursor;
    if (rest > 0) {
        if (!m_frames.Reserve(rest)) {
            m_dropped = true;
            *cursor = *end;
            return false;
        }
        // The rest may already lie inside m_frames, when this round began by joining. The ranges
        // can then overlap, hence memmove, and a rest at the very front needs no move.
        if (*cursor != m_frames.data) memmove(m_frames.data, *cursor, size_t(rest));
        m_frames.length = int32_t(rest);
    }
    *cursor = *end;
    return false;
}

// ---- The server's side of the upgrade ----

namespace {

// A refused request is shown on one line, and only its start: a peer may send kilobytes that are
// no request at all.
constexpr int32_t kRequestBytesShown = 256;

// Bytes from 0x20 to 0x7F are shown as characters and others as two hex digits, so "GE" and a line
// feed appear as " G E 0a". A negative length is shown as no bytes.
void LogRequestBytes(const uint8_t* bytes, int32_t length) {
    std::string line = "Request data:";
    const int32_t shown = std::min(std::max(length, 0), kRequestBytesShown);
    // A byte takes at most 3 characters, a space and two hex digits; the 64 covers the label and
    // the closing byte count.
    line.reserve(size_t(shown) * 3 + 64);
    char text[8];
    for (int32_t i = 0; i < shown; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] <= 0x7F) snprintf(text, sizeof text, " %c", bytes[i]);
        else snprintf(text, sizeof text, " %02x", bytes[i]);
        line += text;
    }
    if (shown < length) line += " ... (" + std::to_string(length) + " bytes)";
    ConsoleChannel.Printf("%s\n", line.c_str());
}

}  // namespace

// Called with each piece of the request until its head is complete. True means that the client
// lives on, either still waiting for more or upgraded. False means that it was refused and freed,
// so the caller must not touch the pointer again.
bool pzServer::ProcessWebSocketUpgrade(pzSocket* client, const uint8_t* bytes, int32_t length) {
    const char* reason = nullptr;
    NetBytes& request = client->m_frames;  // unused by the frame parser until the upgrade is done
    const int64_t held = request.length;
    const int64_t total = held + std::max(length, 0);
    bool gathered = false;
    // One read block above the limit is allowed here because frames may follow the head in the
    // same read. The head itself is held to the plain limit further down.
    if (total > kWebSocketUpgradeLimit + int64_t(kWebSocketReadBlock) || !request.Reserve(total)) {
        reason = "request too long";
    } else {
        if (length > 0) memcpy(request.data + held, bytes, size_t(length));
        request.length = int32_t(total);
        // Checks as much of "GET " as has arrived: with 2 bytes only "GE" is compared. A peer
        // speaking something else is turned away on its first bytes instead of being waited for.
        const int64_t checked = std::min<int64_t>(total, 4);
        if (memcmp(request.data, "GET ", size_t(checked)) != 0) {
            reason = "first packet isn't a HTTP request";
            ConsoleChannel.Printf("Socket(%d): WS handshake failed (%s).\n", client->m_networkId, reason);
            LogRequestBytes(request.data, request.length);
            // An empty reason still refuses the request below but skips the second log line, as
            // this case has already been logged with its bytes.
            reason = "";
        } else {
            const size_t end = HeadEnd(request.data, size_t(request.length));
            if (end == 0 && request.length > kWebSocketUpgradeLimit) reason = "request too long";
            else if (end == 0) return true;
            else gathered = true;
            if (gathered && end > size_t(kWebSocketUpgradeLimit)) reason = "request too long", gathered = false;
        }
    }
    std::string key;
    if (gathered) {
        bool haveKey = false, haveConnection = false, haveUpgrade = false;
        // A list header may come in several lines, which together mean one comma-joined value.
        std::string connection, upgrade;
        const size_t end = HeadEnd(request.data, size_t(request.length));
        for (const HeaderLine& line : HeaderLines((const char*)request.data, end)) {
            if (SameName(line.name, "Sec-WebSocket-Key")) {
                key = line.value;
                haveKey = true;
            } else if (SameName(line.name, "Connection")) {
                // "keep-alive" in one line and "Upgrade" in another become "keep-alive,Upgrade",
                // which HasToken splits again.
                connection += (haveConnection ? "," : "") + line.value;
                haveConnection = true;
            } else if (SameName(line.name, "Upgrade")) {
                upgrade += (haveUpgrade ? "," : "") + line.value;
                haveUpgrade = true;
            }
        }
        // Wrong values are looked for before missing headers, and the first reason found is the
        // one logged.
        if (haveConnection && !HasToken(connection, "upgrade")) reason = "'Connection' does not contain 'Upgrade'";
        else if (haveUpgrade && !BeginsWithNoCase(upgrade, "websocket")) reason = "'Upgrade' is not 'websocket'";
        if (!reason && !haveKey) reason = "'Sec-WebSocket-Key' was not sent";
        if (!reason && !haveConnection) reason = "'Connection' was not sent";
        if (!reason && !haveUpgrade) reason = "'Upgrade' was not sent";
    }
    if (reason) {
        // request refers to the client's own m_frames, so it and the network id are used before
        // the client is freed.
        request.length = 0;
        if (*reason) ConsoleChannel.Printf("Socket(%d): WS handshake failed (%s).\n", client->m_networkId, reason);
        RemoveClient(client);
        // A negative result means that the table did not free the socket, so it is destroyed
        // directly. RemoveClient has to come before either, while the pointer still leads to a
        // live object.
        if (FreeSocketByPointer(client) < 0) Guard_Destroy(client);
        return false;
    }
    // Frames a client sent right behind its request (without waiting for the answer) stay in the
    // frame accumulator, where the parser takes them up once the upgrade is done.
    const size_t headEnd = HeadEnd(request.data, size_t(request.length));
    const int32_t behind = request.length - int32_t(headEnd);
    if (behind > 0) memmove(request.data, request.data + headEnd, size_t(behind));
    request.length = behind;
    char accept[29];
    WebSocket_AcceptValue(key.data(), int32_t(key.size()), accept);
    const std::string answer = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ") +
                               accept + "\r\n\r\n";
    // Sent while m_state has not yet changed, and ahead of the greeting below: the peer must see
    // the HTTP answer before the first frame.
    client->Write(answer.data(), int32_t(answer.size()));
    ConsoleChannel.Printf("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", client->m_networkId);
    // Either new state ends upgradePending, and from then on UnpackWSFrames reads this client's
    // bytes as frames. A raw server reports the connection at once; otherwise the client gets the
    // greeting and waits for login, and no connect event is posted here.
    if (m_raw) {
        client->m_state = eSocketState_connected;
        Network_PostConnectEvent(m_networkId, client->m_networkId, client->m_port, client->m_otherPort, client->m_peerText, true);
    } else {
        client->m_state = eSocketState_awaitingLogin;
        client->SendWebSocket(net::kGreeting, net::kGreetingSize, false, false);
    }
    return true;
}
