// Services of networking and the debugger link that the frame, start-up, the error path and the
// breakpoints call. This run-time has neither yet: src/pending/Networking.cpp holds their stand-ins.
#pragma once
#include <cstdint>

// Networking: polls the sockets once a frame.
void Network_Poll();

// The debugger link.
bool DebugServer_Start(const char* address, int32_t port);  // false when it cannot
void DebugServer_Stop();
void Debug_Tick();
bool Debug_GameRestarted();  // a restart requested by the debugger is under way
void Debug_QueueMessage(int32_t category, const char* text);
bool Debug_IsConnected();
// Hands the error-box text to the debugger and waits while it keeps the game paused.
void Debug_ShowErrorBox(const char* text);

// The profiler's timed sections of engine passes (kind 6; pass 12 the draw pass, 13 one view).
class CProfiler {
public:
    bool IsProfiling() const;
    void Push(int32_t kind, int32_t pass);
    void Pop();
};
extern CProfiler g_Profiler;
