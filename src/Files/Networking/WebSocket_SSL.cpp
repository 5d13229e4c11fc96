// The TLS stream under secure WebSocket clients: an SSL object over a 64 KB memory BIO pair whose far
// end this stream pumps to and from the non-blocking socket, so the handshake and all traffic advance
// in small steps from the frame's poll and nothing blocks inside the library. One client context is
// shared by every stream. The peer's chain is checked against the system's trusted certificates
// (OpenSSL's default verify paths: SSL_CERT_FILE and SSL_CERT_DIR are honoured), then its identity.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Files/Networking/Sockets/pzSocketM.h"
#include "Files/Networking/WebSocket.h"
#include "Files/Networking/pzSocket.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/Timing.h"
#include "host/Host_Log.h"

namespace {

constexpr int32_t kBioSize = 65536;

SSL_CTX* s_Context = nullptr;
int32_t s_Streams = 0;
// The trusted certificates, read once for the shared context and dropped with it (a trust file
// changed in the meantime is read again with the next context).
X509_STORE* s_Trust = nullptr;

int PrintLine(const char* text, size_t length, void*) {
    ConsoleChannel.Printf("%.*s\n", int(length), text);
    return 1;
}

void PrintSSLError() { ERR_print_errors_cb(PrintLine, nullptr); }

void TrustLog(const char* text) {
    std::string line = std::string("verifySSLCertificateChainApple: ") + text;
    Platform_Log(line.c_str());
}

}  // namespace

int verifySSLCertificateChainApple(X509_STORE_CTX* context, void*);

namespace {

// The host a stream expects, reached from the verify context through its SSL object.
const char* ExpectedHost(X509_STORE_CTX* context) {
    SSL* ssl = (SSL*)X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx());
    return ssl ? (const char*)SSL_get_app_data(ssl) : nullptr;
}

}  // namespace

// The chain as the peer sent it, checked against the trusted certificates for a TLS server without a
// host name; then the identity: the certificate must name the expected host, wildcards only whole.
int verifySSLCertificateChainApple(X509_STORE_CTX* context, void*) {
    X509* leaf = X509_STORE_CTX_get0_cert(context);
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_untrusted(context);
    if (!leaf) {
        TrustLog("Unable to convert certificate to DER format");
        return 0;
    }
    if (!s_Trust) {
        s_Trust = X509_STORE_new();
        if (s_Trust && X509_STORE_set_default_paths(s_Trust) != 1) {
            X509_STORE_free(s_Trust);
            s_Trust = nullptr;
        }
    }
    X509_STORE_CTX* check = X509_STORE_CTX_new();
    bool trusted = false;
    if (!s_Trust || !check || X509_STORE_CTX_init(check, s_Trust, leaf, chain) != 1) {
        TrustLog("Unable to create SecPolicy object");
    } else {
        X509_STORE_CTX_set_purpose(check, X509_PURPOSE_SSL_SERVER);
        if (X509_verify_cert(check) == 1) trusted = true;
        else TrustLog("Certificate not trusted");
    }
    X509_STORE_CTX_free(check);
    if (!trusted) {
        X509_STORE_CTX_set_error(context, X509_V_ERR_CERT_UNTRUSTED);
        return 0;
    }
    const char* host = ExpectedHost(context);
    if (host && X509_check_host(leaf, host, 0, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1) return 1;
    TrustLog("Certificate trusted, but ID check failed");
    X509_STORE_CTX_set_error(context, X509_V_ERR_HOSTNAME_MISMATCH);
    return 0;
}

SSL_CTX* pzSocket_CreateSSLContext() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) {
        ConsoleChannel.Printf("Unable to create SSL_CTX.\n");
        PrintSSLError();
        return nullptr;
    }
    SSL_CTX_set_cert_verify_callback(context, verifySSLCertificateChainApple, nullptr);
    return context;
}

int32_t WebSocket_SSLStreamCount() { return s_Streams; }
bool WebSocket_SSLContextAlive() { return s_Context != nullptr; }

class RawWebSocketClientSSLStream : public RawWebSocketClientStream {
public:
    RawWebSocketClientSSLStream(pzSocket* socket, const char* host) : m_socket(socket), m_host(host ? host : "") {
        if (!s_Context) s_Context = pzSocket_CreateSSLContext();
        ++s_Streams;
    }
    ~RawWebSocketClientSSLStream() override {
        MM_Free(m_out);
        MM_Free(m_in);
        if (m_networkEnd) BIO_free(m_networkEnd);
        if (m_ssl) SSL_free(m_ssl);
        if (--s_Streams == 0 && s_Context) {
            SSL_CTX_free(s_Context);
            s_Context = nullptr;
            if (s_Trust) X509_STORE_free(s_Trust);
            s_Trust = nullptr;
        }
    }

    int32_t Connect() override {
        if (!m_ssl) {
            if (m_failed) return 2;
            m_handshakeStart = Timing_GetMicroseconds();
            return Setup() ? 0 : 2;
        }
        const int64_t now = Timing_GetMicroseconds();
        if (now - m_handshakeStart >= int64_t(g_network_connect_timeout) * 1000) {
            ConsoleChannel.Printf("Socket(%d): SSL handshake expired (start=%lld, now=%lld).\n", m_socket->m_networkId,
                                  (long long)m_handshakeStart, (long long)now);
            return 2;
        }
        FeedIn();
        ERR_clear_error();
        const int r = SSL_connect(m_ssl);
        if (r == 1) return 1;
        const int error = SSL_get_error(m_ssl, r);
        if (r <= 0 && (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)) {
            DrainOut();
            return 0;
        }
        ConsoleChannel.Printf("Socket(%d): SSL handshake failed.\n", m_socket->m_networkId);
        PrintSSLError();
        return 2;
    }

    int64_t Read(void* buffer, int32_t size) override {
        if (!m_ssl) {
            ConsoleChannel.Printf("RawWebSocketClientSSLStream::Read() called with null m_ssl - connection not ready?\n");
            return -1;
        }
        FeedIn();
        ERR_clear_error();
        const int r = SSL_read(m_ssl, buffer, size);
        if (r > 0) return r;
        const int error = SSL_get_error(m_ssl, r);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return m_ended ? -1 : 0;
        return -1;  // the peer's close, the stream's end without one, or a broken record
    }

    bool HasData() override {
        if (!m_ssl) return false;
        FeedIn();
        if (m_ended || m_broken || SSL_pending(m_ssl) > 0) return true;
        char peek[4];
        ERR_clear_error();
        const int r = SSL_peek(m_ssl, peek, sizeof peek);
        if (r <= 0) {
            const int error = SSL_get_error(m_ssl, r);
            // An end or an error is news the reader must get.
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return true;
        }
        return SSL_pending(m_ssl) > 0;
    }

    int64_t Write(const void* data, int32_t length) override {
        if (!m_ssl || m_broken) return -1;
        DrainOut();
        ERR_clear_error();
        const int r = SSL_write(m_ssl, data, length);
        if (r > 0) DrainOut();
        if (m_broken) return -1;
        if (r <= 0) {
            const int error = SSL_get_error(m_ssl, r);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return 0;
            return -1;
        }
        return r;
    }

private:
    bool Fail(const char* message) {
        ConsoleChannel.Printf(message, m_socket->m_networkId);
        if (m_ssl) SSL_free(m_ssl);
        m_ssl = nullptr;
        m_failed = true;
        return false;
    }

    bool Setup() {
        if (!s_Context) return Fail("Socket(%d): Unable to create SSL instance.\n");
        m_ssl = SSL_new(s_Context);
        if (!m_ssl) return Fail("Socket(%d): Unable to create SSL instance.\n");
        // A write the pair could not take whole is retried from the client's pending output, which a
        // later send may have grown (and so moved): the library must accept the moved buffer.
        SSL_set_mode(m_ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_set_app_data(m_ssl, m_host.c_str());
        if (SSL_set_tlsext_host_name(m_ssl, m_host.c_str()) != 1) return Fail("Socket(%d): Unable to set SSL connection hostname.\n");
        SSL_set_verify(m_ssl, SSL_VERIFY_PEER, nullptr);
        X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (X509_VERIFY_PARAM_set1_host(param, m_host.c_str(), 0) != 1)
            return Fail("Socket(%d): Unable to set X509 host for cerificate verification.\n");
        BIO* sslEnd = nullptr;
        if (BIO_new_bio_pair(&sslEnd, kBioSize, &m_networkEnd, kBioSize) != 1)
            return Fail("Socket(%d): Unable to create BIO pair for SSL connection.\n");
        SSL_set_bio(m_ssl, sslEnd, sslEnd);
        m_in = (uint8_t*)MM_Alloc(kBioSize);
        m_out = (uint8_t*)MM_Alloc(kBioSize);
        if (!m_in || !m_out) return Fail("Socket(%d): Unable to create BIO pair for SSL connection.\n");
        m_inUsed = m_outUsed = 0;
        return true;
    }

    // Socket bytes into the pair, while anything moves.
    void FeedIn() {
        for (bool moved = true; moved;) {
            moved = false;
            if (m_inUsed > 0) {
                const int taken = BIO_write(m_networkEnd, m_in, m_inUsed);
                if (taken > 0) {
                    memmove(m_in, m_in + taken, size_t(m_inUsed - taken));
                    m_inUsed -= taken;
                    moved = true;
                }
            }
            if (!m_ended && m_inUsed < kBioSize && WebSocket_Readable(m_socket)) {
                const int64_t r = m_socket->m_descriptor >= 0 ? m_socket->Read(m_in + m_inUsed, kBioSize - m_inUsed, MSG_DONTWAIT) : 0;
                if (r > 0) {
                    m_inUsed += int32_t(r);
                    moved = true;
                } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    m_ended = true;
                }
            }
        }
        // Once every byte the socket gave is in the pair, the library is told the stream has ended.
        if (m_ended && m_inUsed == 0 && !m_endSignalled) {
            BIO_shutdown_wr(m_networkEnd);
            m_endSignalled = true;
        }
    }

    // Pair bytes out to the socket, while anything moves.
    void DrainOut() {
        for (bool moved = true; moved;) {
            moved = false;
            if (m_outUsed > 0 && m_socket->m_descriptor < 0) {
                m_broken = true;
                return;
            }
            if (m_outUsed > 0) {
                const int64_t sent = m_socket->Write(m_out, m_outUsed);
                if (sent > 0) {
                    memmove(m_out, m_out + sent, size_t(m_outUsed - sent));
                    m_outUsed -= int32_t(sent);
                    moved = true;
                } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    m_broken = true;
                    return;
                }
            }
            if (m_outUsed < kBioSize) {
                const int got = BIO_read(m_networkEnd, m_out + m_outUsed, kBioSize - m_outUsed);
                if (got > 0) {
                    m_outUsed += got;
                    moved = true;
                }
            }
        }
    }

    pzSocket* m_socket;
    std::string m_host;
    SSL* m_ssl = nullptr;
    BIO* m_networkEnd = nullptr;
    uint8_t* m_in = nullptr;
    int32_t m_inUsed = 0;
    uint8_t* m_out = nullptr;
    int32_t m_outUsed = 0;
    int64_t m_handshakeStart = 0;
    bool m_failed = false;
    // The socket's end was read (or reading it failed) / the library has been told.
    bool m_ended = false, m_endSignalled = false;
    // Writing to the socket failed: nothing more can be sent.
    bool m_broken = false;
};

RawWebSocketClientStream* WebSocket_MakeSSLStream(pzSocket* socket, const char* host) {
    return new RawWebSocketClientSSLStream(socket, host);
}
