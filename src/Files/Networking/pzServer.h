// The listening side of the network layer: a TCP or UDP server that a game (or the debugger link)
// runs, with its listener and up to 1024 polled sockets. It accepts and refuses clients, greets
// framed ones and checks their proof, receives their data and reports connects, disconnects and data.
#pragma once
#include "Files/Code/Code_Guard.h"
#include <poll.h>

#include <cstdint>

class pzSocket;

// The listener (first entry) and the clients of a server. Descriptors are polled with poll(), so
// any descriptor number is served, not only those below 1024.
struct ServerSocketSet {
    static constexpr int32_t kCapacity = 1024;
    int32_t capacity = kCapacity;
    pzSocket* entries[kCapacity] = {};
    // First empty entry for the socket; false when full.
    bool Add(pzSocket* socket);
    // Clears the entry holding the socket; false when absent.
    bool Remove(pzSocket* socket);
};

// A guarded record, as its sockets are: freed only through Guard_Destroy.
class pzServer : public GuardedRecord {
public:
    explicit pzServer(bool raw);
    pzServer(const pzServer&) = delete;
    pzServer& operator=(const pzServer&) = delete;

    int32_t Create(int32_t type, int32_t port, int32_t maxClients, bool debuggerLink);
    void SetNetworkId(int32_t id);
    void Poll();
    void PollTCP();
    void PollUDP();
    // Routes one packet by the client's state. False when the client was freed on the way (a failed
    // login): the caller must not touch it again.
    bool ProcessPacket(pzSocket* client, const uint8_t* packet, int32_t length, int32_t messageType);
    bool RemoveClient(pzSocket* socket);
    // The server's side of the WebSocket upgrade for a client in state 4; the request may come in
    // any number of reads. False when the client was dropped (freed).
    bool ProcessWebSocketUpgrade(pzSocket* client, const uint8_t* bytes, int32_t length);

    pzSocket* m_listener = nullptr;
    ServerSocketSet* m_clients = nullptr;
    ServerSocketSet* m_working = nullptr;
    uint8_t* m_receive = nullptr;
    int32_t m_receiveCapacity = 65536;
    int32_t m_debuggerBufferSize = 131072;
    int32_t m_networkId = 0;
    bool m_raw = false;
    // Listens on the loopback address only (the debugger link: whoever reaches it runs code).
    bool m_loopbackOnly = false;
    int32_t m_type = 0;
    int32_t m_maxClients = 1014;
    int32_t m_clientCount = 0;

private:
    void Accept();
    void Refuse(pzSocket* client);
    void ClientGone(pzSocket* client);
    // Drops a client that has not finished the login within the handshake time-out.
    void LoginTimedOut(pzSocket* client);
    pollfd m_pollSet[ServerSocketSet::kCapacity] = {};

protected:
    ~pzServer() override;
};
