// The network built-ins: create sockets and servers, connect, send, resolve, destroy and configure.
// Each reads its arguments first (their conversions may run script that destroys sockets or
// buffers), then looks its socket and buffer up and makes one call into the network layer.
#include "Files/Function/Function_Network.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Networking/Reliable.h"
#include "Files/Networking/Sockets/pzSocketM.h"
#include "Files/Networking/WebSocket.h"
#include "Files/Networking/pzServer.h"
#include "Files/Networking/pzSocket.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"

namespace {

// The limit is inclusive: CreateServer accepts 1014 clients and refuses 1015.
constexpr int32_t kMaxServerClients = 1014;

// Arguments past the count the game passed read as 0 / "".
int32_t ArgInt(int32_t argc, const RValue* args, int32_t i) { return i < argc ? PZGI32(args, i) : 0; }
double ArgReal(int32_t argc, const RValue* args, int32_t i) { return i < argc ? PZGR(args, i) : 0.0; }
// Returns a copy the caller owns, so the text stays valid while later arguments are converted,
// which may run script. A missing argument and a null text both give an empty string, so callers
// can use c_str() without a null test.
std::string ArgText(int32_t argc, const RValue* args, int32_t i) {
    if (i >= argc) return {};
    const char* text = PZGS(args, i);
    return text ? text : "";
}

SocketSlot* UsedSlot(int32_t index) { return Socket_UsedSlot(index); }

// The socket a send or option acts on: the slot's socket, or a server's listener.
pzSocket* TargetSocket(int32_t index) {
    SocketSlot* slot = UsedSlot(index);
    if (!slot) return nullptr;
    // A slot with a socket of its own uses that one; the listener is tried only for a server. The
    // pointer is borrowed from the slot, so callers hold SocketMutexLock from before this call
    // until they are done with it.
    if (slot->socket) return slot->socket;
    return slot->server ? slot->server->m_listener : nullptr;
}

// The bytes a send may take from a buffer: never past its end.
int32_t SendableBytes(const IBuffer* buffer, int32_t size) { return std::clamp(size, 0, buffer->m_size); }

// Claims a slot, puts a new socket in it and gives script the slot's index. The result starts as
// -1, so a path that returns early without storing an index reports failure.
void CreateSocket(RValue* result, int32_t type, bool withPort, int32_t port, const char* builtin) {
    RValue_SetReal(result, -1.0);
    if (type == eSocketType_bluetooth) return Error_Report("Error: Bluetooth not yet implemented");
    SocketMutexLock lock;
    const int32_t index = AllocSocketSlot();
    if (index < 0) return Error_Report("Cannot allocate any more sockets");
    pzSocket* s = new pzSocket(type);
    g_SocketSlots[index].socket = s;
    // The socket keeps its own slot index, so the slot and the socket's m_networkId must agree.
    s->m_networkId = index;
    s->AllocReceiveBuffer(65536);
    // A datagram socket or one with a given port gets its descriptor now. Another kind made
    // without a port is left without one here; Network_SendUDP creates it at the first send if it
    // is still missing.
    if (withPort || Socket_IsDatagramKind(type)) s->m_descriptor = s->CreateOSSocket();
    if (withPort) {
        // Without IPv6, a type 3 socket is handed out here with its descriptor but before the
        // bind, so the port has no effect on it in this function.
        if (!s->m_ipv6 && type == 3) return RValue_SetReal(result, index);
        // A failed bind gives the slot and its socket back through FreeSocket, and the result
        // stays -1. Freeing the socket alone would leave the slot pointing at it.
        if (s->BindAnyAddress(port) != 0) return FreeSocket(index);
    }
    RValue_SetReal(result, index);
}

void F_NetworkCreateSocket(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CreateSocket(result, ArgInt(argc, args, 0), false, 0, "network_create_socket");
}

void F_NetworkCreateSocketExt(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The port counts as given even when it is 0, since withPort is passed as true; it is the
    // flag, not the number, that leads to the bind.
    const int32_t type = ArgInt(argc, args, 0), port = ArgInt(argc, args, 1);
    CreateSocket(result, type, true, port, "network_create_socket_ext");
}

// The argument checks come before a slot is claimed, so a refusal has nothing to undo. After that,
// a failure must give back both the server and the slot. The result is -1 until the server is
// running.
void CreateServer(RValue* result, int32_t argc, RValue* args, bool raw, const char* builtin) {
    RValue_SetReal(result, -1.0);
    const int32_t type = ArgInt(argc, args, 0), port = ArgInt(argc, args, 1), maxClients = ArgInt(argc, args, 2);
    // Taken only after the arguments are read, because their conversions may run script that uses
    // the socket table itself.
    SocketMutexLock lock;
    if (maxClients > kMaxServerClients)
        return Error_Report("Maximum number of clients for server must be less than %d on this platform", kMaxServerClients);
    if (maxClients < 1) return Error_Report("Maximum number of clients for server cannot be less than 1");
    if (type == eSocketType_wss) return Error_Report("Error: WSS not yet implemented");
    if (type == eSocketType_bluetooth) return Error_Report("Error: Bluetooth not yet implemented");
    const int32_t index = AllocSocketSlot();
    if (index < 0) return Error_Report("Cannot allocate anymore sockets");
    pzServer* server = new pzServer(raw);
    // Create returns 0 for success. The server is not yet in its slot at this point, so on failure
    // it is destroyed here directly and the claimed slot is reset to its empty state. Script sees
    // -1, with no error reported from this function.
    if (server->Create(type, port, maxClients, false) != 0) {
        Guard_Destroy(server);
        g_SocketSlots[index] = SocketSlot{};
        return;
    }
    g_SocketSlots[index].server = server;
    server->SetNetworkId(index);
    RValue_SetReal(result, index);
}

void F_NetworkCreateServer(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CreateServer(result, argc, args, false, "network_create_server");
}

// Raw differs from the plain form only in the flag handed to the pzServer constructor.
void F_NetworkCreateServerRaw(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CreateServer(result, argc, args, true, "network_create_server_raw");
}

// The socket of a connect built-in; raises "Illegal socket index" for anything else. A client a
// server accepted is the server's: connecting it would close the descriptor the server still serves.
pzSocket* ConnectTarget(int32_t index) {
    SocketSlot* slot = UsedSlot(index);
    // Three cases share one error: an index with no used slot, a slot without a socket of its own,
    // such as a server's, and a client that a server owns.
    if (!slot || !slot->socket || slot->socket->m_owner) {
        Error_Report("Illegal socket index");
        return nullptr;
    }
    return slot->socket;
}

// Restores the connect mode when the call ends, errors included.
struct AsyncForced {
    bool previous;
    // Can only switch the mode on. With on false the global stays as network_set_config parameter
    // 1 left it, so network_connect follows the configured mode, while the _async forms force it
    // for one call.
    explicit AsyncForced(bool on) : previous(g_network_async_connect) {
        if (on) g_network_async_connect = true;
    }
    ~AsyncForced() { g_network_async_connect = previous; }
};

void Connect(RValue* result, int32_t argc, RValue* args, bool framed, bool async, const char* builtin) {
    // The value left behind by a refused call depends on the form: 0 for network_connect, -1 for
    // the raw and async forms.
    RValue_SetReal(result, async ? -1.0 : (framed ? 0.0 : -1.0));
    if (argc != 3) return Error_Report("Illegal argument count");
    const int32_t index = ArgInt(argc, args, 0);
    const std::string host = ArgText(argc, args, 1);
    const int32_t port = ArgInt(argc, args, 2);
    if (index < 0) return Error_Report("Illegal socket index");
    SocketMutexLock lock;
    pzSocket* s = ConnectTarget(index);
    if (!s) return;
    // Declared after the lock, so it is destroyed first: the global mode is put back while the
    // mutex is still held.
    AsyncForced mode(async);
    int32_t r;
    // Only a raw, synchronous connect on a socket that is not a WebSocket goes straight to the
    // socket. The other combinations pass through ConnectWrap, which is also told whether the
    // connection is framed.
    if (!framed && !async && !Socket_IsWebSocketKind(s->m_type)) r = s->Connect(host.c_str(), port);
    else r = ConnectWrap(s, host.c_str(), port, framed);
    // The async forms answer with the socket's index instead of the connect code. For socket 5 and
    // a code of 0, network_connect_async gives 5 and network_connect gives 0; a negative code
    // becomes -1 in the async forms.
    if (async) RValue_SetReal(result, r >= 0 ? double(index) : -1.0);
    else RValue_SetReal(result, r);
}

// The four connect built-ins differ only in two flags: framed is false for the raw forms, and
// async is true for the _async forms.
void F_NetworkConnect(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Connect(result, argc, args, true, false, "network_connect");
}
void F_NetworkConnectAsync(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Connect(result, argc, args, true, true, "network_connect_async");
}
void F_NetworkConnectRaw(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Connect(result, argc, args, false, false, "network_connect_raw");
}
void F_NetworkConnectRawAsync(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Connect(result, argc, args, false, true, "network_connect_raw_async");
}

void F_NetworkSendPacket(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    const int32_t index = ArgInt(argc, args, 0), bufferIndex = ArgInt(argc, args, 1), size = ArgInt(argc, args, 2);
    SocketMutexLock lock;
    // The buffer is checked before the socket: a bad buffer raises an error, while an index
    // without a socket just leaves -1.
    IBuffer* buffer = Buffer_Get(bufferIndex);
    if (!buffer) return Error_Report("Illegal Buffer ID");
    pzSocket* s = TargetSocket(index);
    if (!s) return;
    // The size is clamped to the buffer: with 100 bytes in it, a size of 250 sends 100 and a size
    // of -5 sends 0.
    const int32_t bytes = SendableBytes(buffer, size);
    // The last two arguments ask for a framed packet that is not text; F_NetworkSendRaw passes
    // false for the first and lets the options choose the second.
    if (Socket_IsWebSocketKind(s->m_type)) return RValue_SetReal(result, double(s->SendWebSocket(buffer->m_data, bytes, true, false)));
    RValue_SetReal(result, double(s->WritePacket(buffer->m_data, bytes)));
}

void F_NetworkSendRaw(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    const int32_t index = ArgInt(argc, args, 0), bufferIndex = ArgInt(argc, args, 1), size = ArgInt(argc, args, 2);
    // An undefined fourth argument counts as absent, and both give options of 0.
    const bool hasOptions = argc > 3 && args[3].Kind() != KIND_UNDEFINED;
    const int32_t options = hasOptions ? ArgInt(argc, args, 3) : 0;
    SocketMutexLock lock;
    if (hasOptions) {
        // Bit 1 asks for binary and bit 2 for text. This test comes first so that 3 gets the
        // message about combining them; the next one then refuses other values outside 0 to 2,
        // such as 4.
        if ((options & 3) == 3) return Error_Report("network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
        if (options > 3 || options < 0) return Error_Report("network_send_raw() - Invalid 'options' parameter");
    }
    IBuffer* buffer = Buffer_Get(bufferIndex);
    if (!buffer) return Error_Report("Illegal Buffer ID");
    pzSocket* s = TargetSocket(index);
    if (!s) return;
    if (Socket_IsWebSocketKind(s->m_type))
        return RValue_SetReal(result, double(s->SendWebSocket(buffer->m_data, SendableBytes(buffer, size), false, (options & 2) != 0)));
    // Binary and text are WebSocket message kinds, so either option on another socket is an error.
    // Only options of 0 reach the plain Write below.
    if (options & 1) return Error_Report("network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
    if (options & 2) return Error_Report("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
    RValue_SetReal(result, double(s->Write(buffer->m_data, SendableBytes(buffer, size))));
}

void F_NetworkSendBroadcast(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    const int32_t index = ArgInt(argc, args, 0), port = ArgInt(argc, args, 1), bufferIndex = ArgInt(argc, args, 2),
                  size = ArgInt(argc, args, 3);
    SocketMutexLock lock;
    IBuffer* buffer = Buffer_Get(bufferIndex);
    if (!buffer) return Error_Report("Illegal Buffer ID");
    pzSocket* s = TargetSocket(index);
    if (!s) return;
    const int32_t bytes = SendableBytes(buffer, size);
    const int32_t r = s->Broadcast(port, buffer->m_data, bytes);
    // Broadcast returns 0 for success, which becomes the number of bytes sent: 40 bytes give 40.
    // Another code is passed to script unchanged.
    RValue_SetReal(result, r == 0 ? double(bytes) : double(r));
}

// Takes the lock itself and reports failure only through its return value: a missing slot, buffer
// or socket gives -1 without raising an error.
double Network_SendUDP(int32_t index, const char* host, int32_t port, int32_t bufferIndex, int32_t size, bool framed) {
    SocketMutexLock lock;
    SocketSlot* slot = UsedSlot(index);
    IBuffer* buffer = Buffer_Get(bufferIndex);
    if (!slot || !buffer) return -1;
    // The same choice as TargetSocket, written out because the slot is needed again below to tell
    // a socket from a server's listener.
    pzSocket* s = slot->socket ? slot->socket : (slot->server ? slot->server->m_listener : nullptr);
    if (!s) return -1;
    if (s->m_descriptor < 0) s->m_descriptor = s->CreateOSSocket();
    const int32_t bytes = SendableBytes(buffer, size);
    // Reliable delivery covers only framed sends from a slot's own socket with m_reliable set by
    // network_set_config. A server's listener and the raw form go to SendToPacket. Reliable_Send
    // takes the socket and buffer by index, not by pointer.
    if (framed && slot->socket && s->m_reliable) return double(Reliable_Send(index, host, port, bufferIndex, bytes));
    return double(s->SendToPacket(host, port, buffer->m_data, bytes, framed));
}

void SendUDP(RValue* result, int32_t argc, RValue* args, bool framed) {
    const int32_t index = ArgInt(argc, args, 0);
    // Kept as an owned string because three more arguments are converted before it is used.
    const std::string host = ArgText(argc, args, 1);
    const int32_t port = ArgInt(argc, args, 2), bufferIndex = ArgInt(argc, args, 3), size = ArgInt(argc, args, 4);
    RValue_SetReal(result, Network_SendUDP(index, host.c_str(), port, bufferIndex, size, framed));
}

void F_NetworkSendUdp(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) { SendUDP(result, argc, args, true); }
void F_NetworkSendUdpRaw(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) { SendUDP(result, argc, args, false); }

void F_NetworkResolve(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const std::string host = ArgText(argc, args, 0);
    // An empty name skips the lookup. A null text, whether from that or from Resolve, becomes an
    // empty string for script.
    const MMOwned<char> text(host.empty() ? nullptr : pzSocket::Resolve(host.c_str()));  // freed if the string's making raises
    RValue_SetString(result, text ? text.get() : "");
}

void F_NetworkDestroy(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) { FreeSocket(ArgInt(argc, args, 0)); }

void F_NetworkSetTimeout(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, 0.0);
    const int32_t index = ArgInt(argc, args, 0), readMs = ArgInt(argc, args, 1), writeMs = ArgInt(argc, args, 2);
    // An index outside the table leaves 0, and so does an index inside it that has no socket.
    if (index < 0 || index >= kSocketSlots) return;
    SocketMutexLock lock;
    if (pzSocket* s = TargetSocket(index)) RValue_SetReal(result, s->SetTimeouts(readMs, writeMs));
}

// The first argument selects the setting, and the meaning of the rest depends on it. The
// registration leaves the argument count open, so a missing value reads as 0 or an empty string:
// parameter 0 on its own sets the connect timeout to 0.
void F_NetworkSetConfig(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, 0.0);
    const int32_t parameter = ArgInt(argc, args, 0);
    SocketMutexLock lock;
    switch (parameter) {
    case 0:
        g_network_connect_timeout = ArgInt(argc, args, 1);
        return;
    case 1:
        // The number is compared with one half: 1 turns async connecting on, while 0, 0.5 and a
        // missing value turn it off.
        g_network_async_connect = ArgReal(argc, args, 1) > 0.5;
        return;
    case 2:
    case 3: {
        SocketSlot* slot = UsedSlot(ArgInt(argc, args, 1));
        if (!slot) return;
        if (slot->server)
            return Error_Report(parameter == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                                               : "unable to disable reliable UDP on a server it must be a socket");
        // Parameter 2 sets the flag and 3 clears it. Network_SendUDP reads it at each framed send,
        // so a change applies from the next one.
        if (slot->socket) slot->socket->m_reliable = parameter == 2;
        return;
    }
    case 4: {
        if (pzSocket* s = TargetSocket(ArgInt(argc, args, 1))) RValue_SetReal(result, s->DisableLinger());
        return;
    }
    case 5: {
        const int32_t index = ArgInt(argc, args, 1);
        const std::string protocol = ArgText(argc, args, 2);
        SocketSlot* slot = UsedSlot(index);
        if (!slot) return;
        if (slot->server) return Error_Report("unable to set WS Protocol on a server it must be a socket");
        if (!slot->socket) return;
        // The protocol name travels in the header lines of the WebSocket handshake, where a line
        // end would start a new header.
        if (!WebSocket_IsHeaderText(protocol.c_str()))
            return Error_Report("network_set_config : the WS Protocol text may not hold line ends or other control characters");
        // The new copy first: a refused one raises, and the socket keeps its old text.
        char* copy = (char*)MM_Alloc(protocol.size() + 1);
        // The extra byte carries the terminating zero, since the socket keeps the text as a C
        // string.
        if (copy) memcpy(copy, protocol.c_str(), protocol.size() + 1);
        // The socket owns this text, so the old one is released before the pointer is replaced. It
        // must come from MM_Alloc, to match MM_Free.
        MM_Free(slot->socket->m_wsProtocol);
        slot->socket->m_wsProtocol = copy;
        return;
    }
    default:
        // An unknown parameter gives -1, while the settings above leave 0 or store the result of
        // their own call.
        RValue_SetReal(result, -1.0);
        return Error_Report("network_set_config : unknown parameter");
    }
}

struct NetworkRegistration {
    const char* name;
    BuiltinRoutine entry;
    int32_t argc;
};

// The count is the number of arguments registered with each name. Only network_set_config leaves
// it open, since its settings take different numbers of values.
const NetworkRegistration kNetworkRegistrations[] = {
    {"network_create_socket", F_NetworkCreateSocket, 1},
    {"network_create_socket_ext", F_NetworkCreateSocketExt, 2},
    {"network_create_server", F_NetworkCreateServer, 3},
    {"network_create_server_raw", F_NetworkCreateServerRaw, 3},
    {"network_connect", F_NetworkConnect, 3},
    {"network_connect_async", F_NetworkConnectAsync, 3},
    {"network_connect_raw", F_NetworkConnectRaw, 3},
    {"network_connect_raw_async", F_NetworkConnectRawAsync, 3},
    {"network_send_packet", F_NetworkSendPacket, 3},
    {"network_send_raw", F_NetworkSendRaw, 3},
    {"network_send_broadcast", F_NetworkSendBroadcast, 3},
    {"network_send_udp", F_NetworkSendUdp, 5},
    {"network_send_udp_raw", F_NetworkSendUdpRaw, 5},
    {"network_resolve", F_NetworkResolve, 1},
    {"network_destroy", F_NetworkDestroy, 1},
    {"network_set_timeout", F_NetworkSetTimeout, 3},
    {"network_set_config", F_NetworkSetConfig, BUILTIN_ANY_ARGS},
};

}  // namespace

void Network_RegisterFunctions() {
    // The slot table is cleared before the names are registered, so it is ready by the time script
    // can call one of them.
    Network_ClearSlots();
    for (const NetworkRegistration& r : kNetworkRegistrations) Function_Register(r.name, r.entry, r.argc);
}
