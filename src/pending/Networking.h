// Services of the debugger link that the frame, start-up, the error path, the breakpoints and the
// socket servers call. This run-time does not have the link yet: src/pending/Networking.cpp holds
// their stand-ins.
#pragma once
#include <cstdint>

class IBuffer;
class pzSocket;

// What the debugger's server hands the link with each debugger packet.
struct DebugLinkRecord {
    pzSocket* socket;
    bool flag;
};
// One packet (header included) from the debugger, with the client's rewound debugger buffer.
void ProcessDebugPacket(DebugLinkRecord* link, IBuffer* buffer, const uint8_t* packet, int32_t length);
// The debugger attached (its proof was accepted) or left.
void Debug_SetConnected(bool connected);
// Ends the waiting-for-debugger ping once a debugger is attached.
void DebuggerDestroyIPSocket();

// The debugger link.
bool DebugServer_Start(const char* address, int32_t port);  // false when it cannot
void DebugServer_Stop();
void Debug_Tick();
bool Debug_GameRestarted();  // a restart requested by the debugger is under way
void Debug_QueueMessage(int32_t category, const char* text);
bool Debug_IsConnected();
// Hands the error-box text to the debugger and waits while it keeps the game paused.
void Debug_ShowErrorBox(const char* text);
