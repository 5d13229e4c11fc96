// Socket servers: the listener and its polled set, accepting and refusing clients, the server side
// of the login handshake, client data, and the connect and disconnect events.
#include "Files/Networking/pzServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Networking/NetProtocol.h"
#include "Files/Networking/Sockets/pzSocketM.h"
#include "Files/Networking/pzSocket.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/Timing.h"
#include "Files/Debug/Debug_NetworkInterface.h"

namespace {

// A client with a table slot goes with its slot; one without (a debugger link) directly.
void DestroyClient(pzSocket* client) {
    if (FreeSocketByPointer(client) < 0) Guard_Destroy(client);
}

// A client still in the login (its proof, or a WebSocket upgrade, awaited).
bool StillLoggingIn(const pzSocket* client) {
    return client->m_state == eSocketState_awaitingLogin || client->m_state == eSocketState_upgradePending;
}

}  // namespace

bool ServerSocketSet::Add(pzSocket* socket) {
    for (pzSocket*& e : entries)
        if (!e) {
            e = socket;
            return true;
        }
    return false;
}

bool ServerSocketSet::Remove(pzSocket* socket) {
    for (pzSocket*& e : entries)
        if (e == socket) {
            e = nullptr;
            return true;
        }
    return false;
}

pzServer::pzServer(bool raw) : m_raw(raw) { m_receive = (uint8_t*)MM_Alloc(size_t(m_receiveCapacity)); }

pzServer::~pzServer() {
    // Clients with table slots are freed with those slots; a debugger link's clients have none and
    // would outlive the server, descriptor and buffers included.
    if (m_clients) {
        for (pzSocket*& client : m_clients->entries) {
            if (!client || client == m_listener) continue;
            for (SocketSlot& slot : g_SocketSlots)
                if (slot.used && slot.socket == client) slot = SocketSlot{};
            if (client->m_debuggerLink) Debug_SetConnected(false);
            client->Close();
            Guard_Destroy(client);
            client = nullptr;
        }
        m_clientCount = 0;
    }
    Guard_Destroy(m_listener);
    delete m_clients;
    delete m_working;
    MM_Free(m_receive);
}

int32_t pzServer::Create(int32_t type, int32_t port, int32_t maxClients, bool debuggerLink) {
    m_type = type;
    m_maxClients = maxClients;
    if (type == eSocketType_bluetooth || type > 7 || type < 0) return -1;
    Guard_Destroy(m_listener);
    m_listener = nullptr;
    pzSocket* listener = new pzSocket(type);
    listener->m_debuggerLink = debuggerLink;
    listener->Create();
    if (listener->m_descriptor < 0) {
        ConsoleChannel.Printf("Error: Can't open main server socket\n");
        Guard_Destroy(listener);
        return -1;
    }
    int32_t r = m_loopbackOnly ? listener->BindLoopback(port) : listener->BindAnyAddress(port);
    if (r != 0) {
        ConsoleChannel.Printf("cannot bind port ");
        Guard_Destroy(listener);
        return r;
    }
    if (Socket_IsStreamKind(type)) {
        r = listener->Listen(5);
        if (r != 0) {
            ConsoleChannel.Printf("cannot listen on selected port");
            Guard_Destroy(listener);
            return r;
        }
    } else {
        listener->m_debuggerBuffer = new CBuffer(m_debuggerBufferSize, buffer_grow, 1);
    }
    m_listener = listener;
    m_listener->m_port = port;
    // The new sets are had before the old ones go: a refused one raises, leaving no freed set.
    auto* clients = new ServerSocketSet();
    ServerSocketSet* working = nullptr;
    try {
        working = new ServerSocketSet();
    } catch (...) {
        delete clients;
        throw;
    }
    delete m_clients;
    delete m_working;
    m_clients = clients;
    m_working = working;
    m_clients->Add(m_listener);
    return 0;
}

void pzServer::SetNetworkId(int32_t id) {
    m_networkId = id;
    if (m_listener) m_listener->m_networkId = id;
}

void pzServer::Poll() {
    if (!m_listener || !m_clients) return;
    if (Socket_IsStreamKind(m_type)) PollTCP();
    else if (Socket_IsDatagramKind(m_type)) PollUDP();
}

bool pzServer::RemoveClient(pzSocket* socket) {
    if (!m_clients || !socket || socket == m_listener || !m_clients->Remove(socket)) return false;
    --m_clientCount;
    return true;
}

void pzServer::PollTCP() {
    SocketMutexLock lock;
    if (!m_listener || !m_clients) return;
    int32_t where[ServerSocketSet::kCapacity];
    nfds_t count = 0;
    int64_t now = -1;  // read once, and only when a client is still logging in
    for (int32_t i = 0; i < ServerSocketSet::kCapacity; ++i) {
        pzSocket* s = m_clients->entries[i];
        m_working->entries[i] = s;
        if (!s) continue;
        // Connections that never finish the login would otherwise hold the server's places for good.
        if (s != m_listener && StillLoggingIn(s)) {
            if (now < 0) now = Timing_GetMicroseconds();
            if (now - s->m_handshakeStepStart > int64_t(g_network_connect_timeout) * 1000) {
                LoginTimedOut(s);
                m_working->entries[i] = nullptr;
                continue;
            }
        }
        m_pollSet[count] = {s->m_descriptor, POLLIN, 0};
        where[count++] = i;
    }
    // A failed poll says nothing about any client: nobody is served this frame.
    if (poll(m_pollSet, count, 0) < 0) return;
    for (nfds_t k = 0; k < count; ++k) {
        const int32_t i = where[k];
        pzSocket* s = m_working->entries[i];
        // Taken out (or freed) by an earlier client's packets in this walk.
        if (m_clients->entries[i] != s || !s) continue;
        // A client holding bytes an earlier frame left unparsed is served though nothing new came.
        const bool unread = s != m_listener && s->m_unread > 0;
        if (!unread && !(m_pollSet[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (s == m_listener) {
            Accept();
            continue;
        }
        if (!s->ReadStream(this)) ClientGone(s);
    }
}

void pzServer::Refuse(pzSocket* client) {
    client->FillPeerAddress();
    ConsoleChannel.Printf("Client Refused: %s\n", client->m_peerText);
    if (client->Write(net::kRefusal, net::kRefusalSize) < net::kRefusalSize) ConsoleChannel.Printf("send error");
    client->Close();
    Guard_Destroy(client);
}

void pzServer::Accept() {
    const int descriptor = m_listener->Accept();
    // Without a descriptor there is no client: nothing is counted and no slot is taken.
    if (descriptor < 0) return;
    pzSocket* client = new pzSocket(descriptor, m_type, true);
    client->m_owner = this;
    if (m_clientCount >= m_maxClients) return Refuse(client);
    int32_t slot = -1;
    if (m_listener->m_debuggerLink) {
        client->m_debuggerLink = true;
    } else {
        slot = AllocSocketSlot();
        if (slot < 0) return Refuse(client);
        g_SocketSlots[slot].accepted = true;
        g_SocketSlots[slot].socket = client;
    }
    ++m_clientCount;
    m_clients->Add(client);
    client->FillPeerAddress();
    ConsoleChannel.Printf("Client(%d) Connected: %s\n", slot, client->m_peerText);
    client->m_port = m_listener->m_port;
    client->m_networkId = slot >= 0 ? slot : 0;
    client->m_handshakeStepStart = Timing_GetMicroseconds();
    // Writes to a client wait at most its write time-out, never for ever.
    client->SetTimeouts(client->m_readTimeout, client->m_writeTimeout);
    if (!m_raw && m_type != eSocketType_ws) {
        client->m_state = eSocketState_awaitingLogin;
        if (client->Write(net::kGreeting, net::kGreetingSize) < net::kGreetingSize) {
            // A client that cannot be greeted is let go at once, its slot and count given back.
            ConsoleChannel.Printf("send error");
            RemoveClient(client);
            DestroyClient(client);
            return;
        }
    }
    if (client->m_debuggerLink) client->m_debuggerBuffer = new CBuffer(m_debuggerBufferSize, buffer_grow, 1);
    if (m_type == eSocketType_ws) {
        client->m_state = eSocketState_upgradePending;
    } else if (m_raw) {
        client->m_state = eSocketState_connected;
        Network_PostConnectEvent(m_networkId, client->m_networkId, client->m_port, client->m_otherPort, client->m_peerText, true);
    }
}

void pzServer::ClientGone(pzSocket* client) {
    ConsoleChannel.Printf("Client(%d) Disconnected: %s\n", client->m_networkId, client->m_peerText);
    const int32_t port = client->m_port, otherPort = client->m_otherPort, state = client->m_state;
    char peer[sizeof client->m_peerText];
    memcpy(peer, client->m_peerText, sizeof peer);
    const bool debugger = client->m_debuggerLink;
    if (debugger) Debug_SetConnected(false);
    RemoveClient(client);
    client->Close();
    client->m_state = eSocketState_disconnected;
    const int32_t slot = FreeSocketByPointer(client);
    if (slot < 0) {
        Guard_Destroy(client);
        return;
    }
    if (!debugger && state >= eSocketState_connected) Network_PostConnectEvent(m_networkId, slot, port, otherPort, peer, false);
}

void pzServer::LoginTimedOut(pzSocket* client) {
    ConsoleChannel.Printf("Client(%d) Dropped: no login within %d ms: %s\n", client->m_networkId, g_network_connect_timeout,
                          client->m_peerText);
    // It never got in: no disconnect event, and the debugger was never told of it.
    RemoveClient(client);
    client->Close();
    client->m_state = eSocketState_disconnected;
    DestroyClient(client);
}

void pzServer::PollUDP() {
    if (!m_listener || m_listener->m_descriptor < 0) return;
    pollfd p{m_listener->m_descriptor, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    // Bounded per frame so that a flood cannot hold the frame.
    for (int32_t count = 0; count < kNetPacketsPerFrame; ++count) {
        const int32_t waiting = m_listener->Available();
        if (waiting > m_receiveCapacity) {
            const int32_t grown = std::max(m_receiveCapacity + 32768, waiting);
            uint8_t* bigger = (uint8_t*)MM_ReAllocNoFill(m_receive, size_t(grown));
            if (bigger) m_receive = bigger, m_receiveCapacity = grown;
        }
        const char* sender = nullptr;
        int32_t senderPort = 0;
        const int64_t r = m_listener->ReadFrom(m_receive, m_receiveCapacity, MSG_DONTWAIT, &sender, &senderPort);
        if (r < 0) break;
        if (r == 0) continue;  // an empty datagram: consumed, nothing to post
        snprintf(m_listener->m_peerText, sizeof m_listener->m_peerText, "%s", sender);
        m_listener->m_port = m_listener->m_otherPort = senderPort;
        ProcessPacket(m_listener, m_receive, int32_t(r), -1);
    }
}

bool pzServer::ProcessPacket(pzSocket* client, const uint8_t* packet, int32_t length, int32_t messageType) {
    switch (client->m_state) {
    case eSocketState_awaitingLogin: {
        const bool proven = length >= 12 && net::GetU32(packet) == net::kClientProofWord1 &&
                            net::GetU32(packet + 4) == net::kClientProofWord2 &&
                            net::GetU32(packet + 8) == uint32_t(net::kClientProofSize);
        if (!proven) {
            ConsoleChannel.Printf("ERROR: login failed\n");
            RemoveClient(client);
            DestroyClient(client);
            return false;
        }
        uint8_t proof[net::kServerProofSize];
        net::PutU32(proof, net::kServerProofWord1);
        net::PutU32(proof + 4, net::kServerProofWord2);
        net::PutU32(proof + 8, uint32_t(net::kServerProofSize));
        if (m_type == eSocketType_ws) client->SendWebSocket(proof, sizeof proof, false, false);
        else client->Write(proof, sizeof proof);
        if (client->m_debuggerLink) {
            DebuggerDestroyIPSocket();
            Debug_SetConnected(true);
        } else {
            Network_PostConnectEvent(m_networkId, client->m_networkId, client->m_port, client->m_otherPort, client->m_peerText, true);
        }
        client->m_state = eSocketState_connected;
        return true;
    }
    case eSocketState_upgradePending:
        return ProcessWebSocketUpgrade(client, packet, length);
    case eSocketState_connected:
    case eSocketState_none:
        if (client->m_state == eSocketState_none && !Socket_IsDatagramKind(m_type)) return true;
        if (client->m_debuggerLink && length >= 8 && net::GetU32(packet) == net::kDebugMagic &&
            net::GetU32(packet + 4) == net::kDebugHeaderSize) {
            DebugLinkRecord link{client, false};
            if (client->m_debuggerBuffer) client->m_debuggerBuffer->Seek(0, 0);
            ProcessDebugPacket(&link, client->m_debuggerBuffer, packet, length);
            return true;
        }
        client->PostReceivedData(length, packet, messageType);
        return true;
    default:
        return true;
    }
}
