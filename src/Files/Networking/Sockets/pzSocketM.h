// The socket table of 64 slots shared by sockets and servers, its "SocketMutex", the networking
// events (asynchronous event 68) and the per-frame network step.
#pragma once
#include <cstdint>

class pzSocket;
class pzServer;

constexpr int32_t kSocketSlots = 64;

struct SocketSlot {
    bool used = false;
    bool accepted = false;  // a client a server accepted
    pzSocket* socket = nullptr;
    pzServer* server = nullptr;
};
extern SocketSlot g_SocketSlots[kSocketSlots];

// Time budget of connects and handshake steps, in milliseconds.
extern int32_t g_network_connect_timeout;
// Connects start without waiting and report through the type 4 event.
extern bool g_network_async_connect;

// Holds the "SocketMutex" (recursive, made on first use) for its scope. Networking events raised
// while it is held are posted, in order, once the outermost holder on the thread lets it go.
class SocketMutexLock {
public:
    SocketMutexLock();
    ~SocketMutexLock();
    SocketMutexLock(const SocketMutexLock&) = delete;
    SocketMutexLock& operator=(const SocketMutexLock&) = delete;
};

// The table's one look-up: the used slot at the index, or null. The running built-in holds the slot's
// socket and server (Code_Guard.h), so script it runs cannot free them under it.
SocketSlot* Socket_UsedSlot(int32_t index);
int32_t AllocSocketSlot();
void FreeSocket(int32_t index);
int32_t FreeSocketByPointer(pzSocket* socket);
// Every slot freed: end of game.
void Network_FreeAll();
// Every slot cleared (start-up).
void Network_ClearSlots();

void Network_PostConnectEvent(int32_t serverId, int32_t clientId, int32_t port, int32_t otherPort, const char* ip,
                              bool connected);
void Network_PostDataEvent(int32_t socketId, int32_t buffer, int32_t size, int32_t messageType);
void Network_PostNonBlockingConnectEvent(int32_t socketId, bool succeeded);

// The per-frame network step.
void Network_Process();
void Network_PollServers();
