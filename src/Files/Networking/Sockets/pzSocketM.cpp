// The socket table, its lock, the networking events (asynchronous event 68) and the per-frame
// network step that drives every socket and server.
#include "Files/Networking/Sockets/pzSocketM.h"

#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Code_Guard.h"
#include "Files/Networking/Reliable.h"
#include "Files/Networking/pzServer.h"
#include "Files/Networking/pzSocket.h"
#include "Files/Run/Run_AsyncEvents.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Support/Support_DsMutexLock.h"
#include "Files/Support/Support_Registry.h"
#include "Platform/Mutex.h"
#include "Platform/OutputChannel.h"

SocketSlot g_SocketSlots[kSocketSlots];
int32_t g_network_connect_timeout = 50000;
bool g_network_async_connect = false;

namespace {

Mutex* SocketMutex() {
    static Mutex* s_mutex = new Mutex("SocketMutex");
    return s_mutex;
}

constexpr const char* kNone = nullptr;

// A networking event as it was when it happened; its map is built once the socket lock is let go.
struct NetworkEvent {
    double type;  // 1 connect, 2 disconnect, 3 data, 4 non-blocking connect
    int32_t id;
    int32_t socket;       // connect, disconnect
    int32_t buffer;       // data
    int32_t size;         // data
    int32_t messageType;  // data: > 0 adds "message_type"
    int32_t port;
    int32_t otherPort;  // connect, disconnect
    bool succeeded;     // non-blocking connect
    std::string ip;     // copied: the socket may be gone when the event is posted
};

// Events raised while the socket lock was held, in order; under the socket lock.
std::vector<NetworkEvent>& PendingEvents() {
    static std::vector<NetworkEvent>* s_events = new std::vector<NetworkEvent>;
    return *s_events;
}

// How deep this thread holds the (recursive) socket lock: its release posts the queued events only when
// it is the outermost one. The mutex keeps its own count, but pthread gives no way to read it.
thread_local int32_t t_socketLockDepth = 0;

// The event's map. Each kind lists its keys in an order of its own, which a game walking the map sees:
// one list of every kind's keys in their orders, where a kind without the key passes it as null
// (DsMap_Build skips it).
int32_t NetworkEventMap(const NetworkEvent& e) {
    const bool connect = e.type != 3.0 && e.type != 4.0;
    const bool data = e.type == 3.0;
    const bool nonBlocking = e.type == 4.0;
    auto key = [](bool present, const char* name) { return present ? name : kNone; };
    return DsMap_Build(12, "type", e.type, kNone,
                       key(nonBlocking, "socket"), double(e.id), kNone,
                       "id", double(e.id), kNone,
                       key(connect, "socket"), double(e.socket), kNone,
                       key(nonBlocking, "succeeded"), e.succeeded ? 1.0 : 0.0, kNone,
                       key(data, "buffer"), double(e.buffer), kNone,
                       key(data, "size"), double(e.size), kNone,
                       key(!connect, "ip"), 0.0, e.ip.c_str(),
                       "port", double(e.port), kNone,
                       key(connect, "other_port"), double(e.otherPort), kNone,
                       key(connect, "ip"), 0.0, e.ip.c_str(),
                       key(data && e.messageType > 0, "message_type"), double(e.messageType), kNone);
}

void PostNetworkEvent(const NetworkEvent& e) {
    int32_t map;
    {
        DsMutexLock ds;
        map = NetworkEventMap(e);
    }
    if (e.type == 3.0) PostAsyncEventWithBuffer(map, e.buffer, ASYNC_EVENT_NETWORKING);
    else PostAsyncEvent(map, ASYNC_EVENT_NETWORKING);
}

// Queued for the outermost release of the socket lock. Posting takes the event queue's and the
// data-structures locks, which the event walk holds while the game's events run (and those call
// the network built-ins): taking them under the socket lock would be the reverse order.
void QueueNetworkEvent(NetworkEvent e) {
    SocketMutexLock lock;
    PendingEvents().push_back(std::move(e));
}

}  // namespace

SocketMutexLock::SocketMutexLock() {
    SocketMutex()->Lock();
    ++t_socketLockDepth;
}

SocketMutexLock::~SocketMutexLock() {
    std::vector<NetworkEvent> ready;
    if (--t_socketLockDepth == 0) ready.swap(PendingEvents());
    SocketMutex()->Unlock();
    for (const NetworkEvent& e : ready) PostNetworkEvent(e);
}

SocketSlot* Socket_UsedSlot(int32_t index) {
    if (index < 0 || index >= kSocketSlots || !g_SocketSlots[index].used) return nullptr;
    SocketSlot* slot = &g_SocketSlots[index];
    Guard_Resolved(slot->socket);
    Guard_Resolved(slot->server);
    return slot;
}

int32_t AllocSocketSlot() {
    SocketMutexLock lock;
    for (int32_t i = 0; i < kSocketSlots; ++i) {
        SocketSlot& slot = g_SocketSlots[i];
        if (slot.used) continue;
        slot = SocketSlot{};
        slot.used = true;
        return i;
    }
    return -1;
}

void FreeSocket(int32_t index) {
    if (index < 0 || index >= kSocketSlots) {
        ConsoleChannel.Printf("FreeSocket: Specified socket %d invalid\n", index);
        return;
    }
    SocketMutexLock lock;
    SocketSlot& slot = g_SocketSlots[index];
    if (!slot.used) return;
    Reliable_ForgetSocket(index);
    slot.used = slot.accepted = false;
    pzServer* server = slot.server;
    pzSocket* socket = slot.socket;
    slot.server = nullptr;
    slot.socket = nullptr;
    if (server) {
        for (SocketSlot& other : g_SocketSlots) {
            if (!other.accepted || !other.socket || !server->RemoveClient(other.socket)) continue;
            Reliable_ForgetSocket(int32_t(&other - g_SocketSlots));
            other.accepted = other.used = false;
            Guard_Destroy(other.socket);
            other.socket = nullptr;
        }
        Guard_Destroy(server);
    }
    if (socket) {
        for (SocketSlot& other : g_SocketSlots)
            if (other.used && other.server) other.server->RemoveClient(socket);
        socket->Close();
        socket->m_state = eSocketState_disconnected;
        Guard_Destroy(socket);
    }
}

int32_t FreeSocketByPointer(pzSocket* socket) {
    SocketMutexLock lock;
    for (int32_t i = 0; i < kSocketSlots; ++i)
        if (g_SocketSlots[i].used && g_SocketSlots[i].socket == socket) {
            FreeSocket(i);
            return i;
        }
    return -1;
}

void Network_FreeAll() {
    for (int32_t i = 0; i < kSocketSlots; ++i) FreeSocket(i);
    Reliable_FreeAll();
}

void Network_ClearSlots() {
    SocketMutexLock lock;
    for (SocketSlot& slot : g_SocketSlots) slot = SocketSlot{};
}

// ---- Events ----

void Network_PostConnectEvent(int32_t serverId, int32_t clientId, int32_t port, int32_t otherPort, const char* ip, bool connected) {
    QueueNetworkEvent({connected ? 1.0 : 2.0, serverId, clientId, -1, 0, 0, port, otherPort, false, ip ? ip : ""});
}

namespace {

// The peer text and port of the socket in the slot (a server's: its listener's).
void SlotPeer(int32_t id, const char** ip, int32_t* port) {
    *ip = "";
    *port = 0;
    if (id < 0 || id >= kSocketSlots || !g_SocketSlots[id].used) return;
    const pzSocket* s = g_SocketSlots[id].socket;
    if (!s && g_SocketSlots[id].server) s = g_SocketSlots[id].server->m_listener;
    if (!s) return;
    *ip = s->m_peerText;
    *port = s->m_port;
}

}  // namespace

void Network_PostDataEvent(int32_t socketId, int32_t buffer, int32_t size, int32_t messageType) {
    SocketMutexLock lock;
    const char* ip;
    int32_t port;
    SlotPeer(socketId, &ip, &port);
    QueueNetworkEvent({3.0, socketId, 0, buffer, size, messageType, port, 0, false, ip});
}

void Network_PostNonBlockingConnectEvent(int32_t socketId, bool succeeded) {
    SocketMutexLock lock;
    const char* ip;
    int32_t port;
    SlotPeer(socketId, &ip, &port);
    QueueNetworkEvent({4.0, socketId, 0, -1, 0, 0, port, 0, succeeded, ip});
}

// ---- The per-frame step ----

void Network_Process() {
    SocketMutexLock lock;
    for (int32_t i = 0; i < kSocketSlots; ++i) {
        // Looked up again for every phase: a server's poll frees and takes slots.
        if (!g_SocketSlots[i].used) continue;
        if (pzSocket* s = g_SocketSlots[i].socket) {
            // What earlier sends left goes first: the peer gets its packets while it keeps reading.
            s->FlushUnsent();
            s->PollConnect();
        }
        if (!g_SocketSlots[i].used) continue;
        if (pzServer* server = g_SocketSlots[i].server) {
            server->Poll();
            continue;
        }
        pzSocket* s = g_SocketSlots[i].socket;
        if (!s || g_SocketSlots[i].accepted || !s->m_receive.data) continue;
        if (s->m_connectPending || s->m_webSocketOpening || s->m_handshakeRunning) continue;
        if (Socket_IsStreamKind(s->m_type)) s->ReadStream(nullptr);
        else if (Socket_IsDatagramKind(s->m_type)) s->ReadDatagrams();
    }
    Reliable_Update();
}

void Network_PollServers() {
    SocketMutexLock lock;
    for (int32_t i = 0; i < kSocketSlots; ++i)
        if (g_SocketSlots[i].used && g_SocketSlots[i].server) g_SocketSlots[i].server->Poll();
}
