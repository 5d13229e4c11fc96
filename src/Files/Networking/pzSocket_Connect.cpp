// The outgoing connection sequence: the TCP connect and, for framed connections, the login
// handshake, either waited for in the connecting built-in or stepped every frame with the outcome
// reported as the non-blocking connect event. All phases share one time budget.
#include <poll.h>

#include "Files/Function/Function_Pending.h"
#include "Files/Networking/Sockets/pzSocketM.h"
#include "Files/Networking/pzSocket.h"
#include "Platform/OutputChannel.h"
#include "Platform/Timing.h"

namespace {

bool ConnectTimedOut(const pzSocket* s, int64_t now) {
    return now - s->m_connectStart > int64_t(g_network_connect_timeout) * 1000;
}

}  // namespace

int32_t ConnectWrap(pzSocket* s, const char* host, int32_t port, bool framed) {
    // WebSocket connections need their protocol, which this run-time lacks; the built-ins refuse
    // those types before they get here.
    if (Socket_IsWebSocketKind(s->m_type)) {
        Pending_Notice("WebSocket connections");
        return -1;
    }
    s->m_handshakeWanted = framed;
    s->m_framed = framed;
    s->m_connectStart = Timing_GetMicroseconds();
    const int32_t r = s->Connect(host, port);
    if (r != 0) {
        ConsoleChannel.Printf("Socket ConnectWrap failed error:%d\n", r < 0 ? r : -1);
        return r < 0 ? r : -1;
    }
    if (g_network_async_connect) {
        ConsoleChannel.Printf("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n", framed ? 1 : 0,
                              s->m_networkId);
        return 0;
    }
    if (framed) {
        s->m_handshakeStep = 0;
        for (;;) {
            const int32_t step = ProcessVTSHandshake(s);
            if (step == 2) break;
            if (step == 0) {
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
    ConsoleChannel.Printf("Socket(%d): Synchronous connection completed\n", s->m_descriptor);
    return 0;
}

void pzSocket::PollConnect() {
    if (m_connectPending) {
        const int32_t r = CheckConnected();
        const int64_t now = Timing_GetMicroseconds();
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
        m_connectPending = false;
        if (m_handshakeWanted) {
            m_handshakeStep = 0;
            m_handshakeRunning = true;
        } else {
            Network_PostNonBlockingConnectEvent(m_networkId, true);
        }
    }
    if (m_handshakeRunning) {
        const int32_t r = ProcessVTSHandshake(this);
        if (r == 1) return;
        m_handshakeRunning = false;
        if (r == 2) {
            Network_PostNonBlockingConnectEvent(m_networkId, true);
        } else {
            Close();
            Network_PostNonBlockingConnectEvent(m_networkId, false);
        }
    }
}
