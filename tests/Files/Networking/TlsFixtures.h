// Certificates made at test time with OpenSSL (never committed): a CA, server certificates for given
// names signed by it or by an unknown CA, written as PEM files; and a TLS peer on loopback that
// accepts one connection and runs a WebSocket echo (or stays mute). Every wait is bounded.
#pragma once
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "NetPeer.h"
#include "WsPeer.h"

namespace tlsfix {

struct KeyCert {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    KeyCert() = default;
    KeyCert(const KeyCert&) = delete;
    KeyCert& operator=(const KeyCert&) = delete;
    KeyCert(KeyCert&& o) noexcept : key(o.key), cert(o.cert) { o.key = nullptr, o.cert = nullptr; }
    ~KeyCert() {
        EVP_PKEY_free(key);
        X509_free(cert);
    }
};

inline void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext) X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A CA (issuer null) or a server certificate for the DNS names, signed by the issuer.
inline KeyCert Make(const std::string& commonName, const std::vector<std::string>& dnsNames, const KeyCert* issuer) {
    static long s_serial = 1;
    KeyCert kc;
    kc.key = EVP_EC_gen("P-256");
    kc.cert = X509_new();
    X509_set_version(kc.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(kc.cert), s_serial++);
    X509_gmtime_adj(X509_getm_notBefore(kc.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(kc.cert), 3600L * 24);
    X509_set_pubkey(kc.cert, kc.key);
    X509_NAME* name = X509_get_subject_name(kc.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char*)commonName.c_str(), -1, -1, 0);
    X509_set_issuer_name(kc.cert, issuer ? X509_get_subject_name(issuer->cert) : name);
    X509* issuerCert = issuer ? issuer->cert : kc.cert;
    if (!issuer) {
        AddExtension(kc.cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(kc.cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(kc.cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(kc.cert, issuerCert, NID_ext_key_usage, "serverAuth");
        std::string san;
        for (const std::string& d : dnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + d;
        if (!san.empty()) AddExtension(kc.cert, issuerCert, NID_subject_alt_name, san.c_str());
    }
    X509_sign(kc.cert, issuer ? issuer->key : kc.key, EVP_sha256());
    return kc;
}

inline bool WritePem(const std::string& path, X509* cert) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    const bool ok = PEM_write_X509(f, cert) == 1;
    fclose(f);
    return ok;
}

// Names SSL_CERT_FILE for the scope (and no SSL_CERT_DIR), restoring the old values after.
struct TrustFile {
    explicit TrustFile(const std::string& path) {
        if (const char* f = getenv("SSL_CERT_FILE")) oldFile = f, hadFile = true;
        if (const char* d = getenv("SSL_CERT_DIR")) oldDir = d, hadDir = true;
        setenv("SSL_CERT_FILE", path.c_str(), 1);
        setenv("SSL_CERT_DIR", "/nonexistent", 1);
    }
    ~TrustFile() {
        if (hadFile) setenv("SSL_CERT_FILE", oldFile.c_str(), 1);
        else unsetenv("SSL_CERT_FILE");
        if (hadDir) setenv("SSL_CERT_DIR", oldDir.c_str(), 1);
        else unsetenv("SSL_CERT_DIR");
    }
    std::string oldFile, oldDir;
    bool hadFile = false, hadDir = false;
};

// A TLS peer on 127.0.0.1 for one connection. Echo mode: after the WebSocket upgrade it answers each
// message with "echo:" + the message (same type) until the client goes or `rounds` messages passed.
// Mute mode: accepts and never answers.
class TlsPeer {
public:
    TlsPeer(const KeyCert& server, bool mute, int rounds = 1)
        : m_listener(netpeer::Peer::Listen(0)), m_port(m_listener.Port()) {
        m_ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(m_ctx, server.cert);
        SSL_CTX_use_PrivateKey(m_ctx, server.key);
        m_thread = std::thread([this, mute, rounds] { Run(mute, rounds); });
    }
    ~TlsPeer() {
        m_stop = true;
        m_thread.join();
        SSL_CTX_free(m_ctx);
    }
    int32_t Port() const { return m_port; }
    std::atomic<bool> handshakeDone{false};
    std::atomic<int> echoed{0};

private:
    void Run(bool mute, int rounds) {
        // A game under the sanitizers may take a while to get here: wait until told to stop (bounded).
        netpeer::Peer p;
        for (int i = 0; i < 600 && !p.Ok() && !m_stop; ++i) p = m_listener.Accept(100);
        if (!p.Ok()) return;
        if (mute) {
            for (int i = 0; i < 300 && !m_stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
        }
        // A bounded blocking descriptor: reads time out rather than hang.
        timeval tv{5, 0};
        setsockopt(p.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const int on = 1;
        setsockopt(p.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        SSL* ssl = SSL_new(m_ctx);
        SSL_set_fd(ssl, p.fd());
        if (SSL_accept(ssl) == 1) {
            handshakeDone = true;
            std::string head;
            char c;
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384 && SSL_read(ssl, &c, 1) == 1) head.push_back(c);
            const std::string key = wspeer::HeaderValue(head, "Sec-WebSocket-Key");
            const std::string answer = wspeer::Answer(wspeer::AcceptFor(key));
            SSL_write(ssl, answer.data(), int(answer.size()));
            for (int i = 0; i < rounds; ++i) {
                uint8_t h[2];
                if (!ReadAll(ssl, h, 2)) break;
                uint64_t length = h[1] & 0x7F;
                if (length == 126 || length == 127) {
                    uint8_t e[8];
                    const int n = length == 126 ? 2 : 8;
                    if (!ReadAll(ssl, e, n)) break;
                    length = 0;
                    for (int k = 0; k < n; ++k) length = length << 8 | e[k];
                }
                uint8_t key4[4] = {};
                if ((h[1] & 0x80) && !ReadAll(ssl, key4, 4)) break;
                std::string payload(size_t(length), '\0');
                if (length && !ReadAll(ssl, (uint8_t*)payload.data(), int(length))) break;
                for (size_t k = 0; k < payload.size(); ++k) payload[k] = char(uint8_t(payload[k]) ^ key4[k & 3]);
                const netpeer::Bytes out = wspeer::Frame(uint8_t(0x80 | (h[0] & 0x0F)), "echo:" + payload, false);
                SSL_write(ssl, out.data(), int(out.size()));
                ++echoed;
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
    }
    static bool ReadAll(SSL* ssl, uint8_t* out, int n) {
        int got = 0;
        while (got < n) {
            const int r = SSL_read(ssl, out + got, n - got);
            if (r <= 0) return false;
            got += r;
        }
        return true;
    }

    netpeer::Peer m_listener;
    int32_t m_port;
    SSL_CTX* m_ctx = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace tlsfix
