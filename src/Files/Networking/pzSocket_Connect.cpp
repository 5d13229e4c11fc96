// The outgoing connection sequence: the TCP connect, the WebSocket opening (stream, TLS, upgrade) for
// types 6 and 7 and, for framed connections, the login handshake, either waited for in the connecting built-in or stepped every frame with the outcome
// reported as the non-blocking connect event. All phases share one time budget.
#include <poll.h>

#include <string>

#include "Files/Networking/Sockets/pzSocketM.h"
#include "Files/Networking/WebSocket.h"
#include "Files/Networking/pzSocket.h"
#include "Platform/OutputChannel.h"
#include "Platform/Timing.h"

namespace {

// Starts an outgoing connection and either completes it before ConnectWrap returns or, with
// g_network_async_connect set, leaves it for PollConnect to carry on. Both follow the same order:
// TCP, then the WebSocket opening where the type needs one, then ProcessVTSHandshake when framing
// is wanted. The phase in progress is held on the socket in m_connectPending, m_webSocketOpening
// and m_handshakeRunning, so PollConnect can return while a phase waits and resume there on its
// next call. m_connectStart times the phases before the handshake, whose steps keep their own
// start time.
bool ConnectTimedOut(const pzSocket* s, int64_t now) {
    // The clock counts microseconds and the limit milliseconds: a limit of 4000 expires once more
    // than 4,000,000 have passed.
    return now - s->m_connectStart > int64_t(g_network_connect_timeout) * 1000;
}

}  // namespace

// Returns 0 or a negative code. In async mode 0 means only that the connect has started;
// PollConnect reports how it ends.
int32_t ConnectWrap(pzSocket* s, const char* host, int32_t port, bool framed) {
    std::string connectHost = host ? host : "";
    int32_t connectPort = port;
    const bool webSocket = Socket_IsWebSocketKind(s->m_type);
    if (webSocket) {
        WebSocketURL url;
        try {
            url = WebSocketURL::Parse(connectHost.c_str(), s->m_type == eSocketType_wss);
        } catch (const WebSocketURLError&) {
            ConsoleChannel.Printf("Unable to parse WebSocket URL '%s'\n", connectHost.c_str());
            // Nothing on the socket has changed yet, so a bad URL leaves its earlier target and
            // client in place.
            return -1;
        }
        if (s->m_type == eSocketType_wss && !url.secure) {
            ConsoleChannel.Printf("Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n", connectHost.c_str());
            url.secure = 1;
            if (url.port == 80) url.port = 443;
        }
        // A nonzero port argument overrides the URL's port, even the 443 chosen above.
        if (port != 0) url.port = port;
        auto* target = new WebSocketURL(url);  // had before the old one goes (a refused one raises)
        delete s->m_wsURL;
        s->m_wsURL = target;
        // A client from an earlier connect belongs to the old target and must not be stepped for
        // the new one.
        s->DeleteWebSocketClient();
        s->m_webSocketOpening = false;
        connectHost = url.host;
        connectPort = url.port;
    }
    // Set before the async return because PollConnect reads it later; m_framed matters too, as
    // ProcessVTSHandshake reports success at once without it.
    s->m_handshakeWanted = framed;
    s->m_framed = framed;
    s->m_connectStart = Timing_GetMicroseconds();
    const int32_t r = s->Connect(connectHost.c_str(), connectPort);
    if (r != 0) {
        ConsoleChannel.Printf("Socket ConnectWrap failed error:%d\n", r < 0 ? r : -1);
        // Callers get a negative code for every failure: -3 stays -3, while a positive 5 becomes
        // -1.
        return r < 0 ? r : -1;
    }
    if (g_network_async_connect) {
        ConsoleChannel.Printf("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n", framed ? 1 : 0,
                              s->m_networkId);
        return 0;
    }
    if (webSocket) {
        s->CreateWebSocketClient();
        ConsoleChannel.Printf("Socket(%d): Waiting for synchronous connection to %s to complete...\n", s->m_networkId, connectHost.c_str());
        int32_t opened = 0;
        while (opened == 0) {
            const int64_t now = Timing_GetMicroseconds();
            if (ConnectTimedOut(s, now)) {
                ConsoleChannel.Printf("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", s->m_networkId,
                                      (long long)s->m_connectStart, (long long)now);
                break;
            }
            opened = s->m_wsClient->WaitForHandshake(50);
            // The game's own servers must answer the upgrade while we wait.
            Network_PollServers();
        }
        s->m_webSocketOpening = false;
        // A time-out leaves opened at 0, so it takes the same failure path as a refused upgrade.
        if (opened != 1) {
            s->DeleteWebSocketClient();
            s->Close();
            return -1;
        }
    }
    if (framed) {
        s->m_handshakeStep = 0;
        for (;;) {
            // 2 is done, 0 failed, 1 call again. Success takes at least three calls, since the
            // first only records the start time.
            const int32_t step = ProcessVTSHandshake(s);
            if (step == 2) break;
            if (step == 0) {
                s->DeleteWebSocketClient();
                s->m_webSocketOpening = false;
                s->Close();
                return -1;
            }
            // The game's own servers must greet us while we wait; then wait a little for the peer
            // instead of spinning.
            Network_PollServers();
            pollfd p{s->m_descriptor, POLLIN, 0};
            poll(&p, 1, 1);
        }
    }
    ConsoleChannel.Printf("Socket(%d): Synchronous connection completed\n", s->m_networkId);
    return 0;
}

void pzSocket::PollConnect() {
    if (m_connectPending) {
        const int32_t r = CheckConnected();
        const int64_t now = Timing_GetMicroseconds();
        // Only a connect still waiting can time out; one that completes late is accepted.
        if (r == 0 && ConnectTimedOut(this, now)) {
            ConsoleChannel.Printf("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", m_networkId,
                                  (long long)m_connectStart, (long long)now);
            m_connectPending = false;
            Close();
            Network_PostNonBlockingConnectEvent(m_networkId, false);
            return;
        }
        if (r < 0) {
            m_connectPending = false;
            Close();
            Network_PostNonBlockingConnectEvent(m_networkId, false);
            return;
        }
        if (r == 0) return;
        // No early return here: the next phase can begin in this same call.
        m_connectPending = false;
        if (Socket_IsWebSocketKind(m_type)) {
            CreateWebSocketClient();
        } else if (m_handshakeWanted) {
            m_handshakeStep = 0;
            m_handshakeRunning = true;
        } else {
            Network_PostNonBlockingConnectEvent(m_networkId, true);
        }
    }
    if (m_webSocketOpening) {
        // A missing client gives 2, neither waiting (0) nor open (1), and so ends as a failure.
        const int32_t r = m_wsClient ? m_wsClient->UpdateHandshake() : 2;
        const int64_t now = Timing_GetMicroseconds();
        if (r == 0 && ConnectTimedOut(this, now)) {
            ConsoleChannel.Printf("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", m_networkId,
                                  (long long)m_connectStart, (long long)now);
            DeleteWebSocketClient();
            m_webSocketOpening = false;
            Network_PostNonBlockingConnectEvent(m_networkId, false);
            return;
        }
        if (r == 0) return;
        m_webSocketOpening = false;
        if (r != 1) {
            DeleteWebSocketClient();
            Network_PostNonBlockingConnectEvent(m_networkId, false);
            return;
        }
        if (m_handshakeWanted) {
            m_handshakeStep = 0;
            m_handshakeRunning = true;
        } else {
            Network_PostNonBlockingConnectEvent(m_networkId, true);
        }
    }
    if (m_handshakeRunning) {
        const int32_t r = ProcessVTSHandshake(this);
        // No check against m_connectStart is made here, because ProcessVTSHandshake times out its
        // own steps and returns 0.
        if (r == 1) return;
        m_handshakeRunning = false;
        if (r == 2) {
            Network_PostNonBlockingConnectEvent(m_networkId, true);
        } else {
            DeleteWebSocketClient();
            m_webSocketOpening = false;
            Close();
            Network_PostNonBlockingConnectEvent(m_networkId, false);
        }
    }
}
