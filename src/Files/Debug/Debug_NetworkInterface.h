// The debugger link: the server a debugger (the IDE) connects to, its command packets and answers,
// pause, resume and step, the per-frame tick, the waiting-for-debugger ping, breakpoint conditions
// and watches, and the collectors behind the status update (messages, console text, error text).
#pragma once
#include <cstdint>

class IBuffer;
class pzSocket;

// What the debugger's server hands the link with each debugger packet.
struct DebugLinkRecord {
    pzSocket* socket;
    bool flag;
};

// The server is started only when asked for (`vantle --debugger`): whoever reaches its port runs
// code in the game, so a game never listens for a debugger on its own.
void Debug_RequestServer(bool requested);
bool Debug_ServerRequested();

// One packet (header included) from the debugger, with the client's rewound answer buffer (null:
// the link keeps one of its own).
void ProcessDebugPacket(DebugLinkRecord* link, IBuffer* buffer, const uint8_t* packet, int32_t length);
// The debugger attached (its proof was accepted) or left.
void Debug_SetConnected(bool connected);
// The waiting-for-debugger ping.
void DebuggerCreateIPSocket();
void DebuggerDestroyIPSocket();
void PingIP();

// The debugger server, bound to 127.0.0.1 at the port or one of the four after it.
bool DebugServer_Start(int32_t port);
void DebugServer_Stop();
bool DebugServer_Exists();
int32_t DebugServer_Port();  // the port listened on, 0 without a server
void Debug_Tick();
// Script preparation: with a server waiting, ticks until a debugger has connected and sent its
// breakpoints (or the server went).
void Debug_WaitForDebugger();
// The main loop starts: still waiting means the game starts paused.
void Debug_MainLoopStarting();
bool Debug_GameRestarted();  // a restart requested by the debugger is under way
// After the restart was applied: breakpoints are patched again.
void Debug_ReinstallBreakpoints();
bool Debug_IsConnected();
bool Debug_IsPaused();
// Hands the error-box text to the debugger and waits while it keeps the game paused.
void Debug_ShowErrorBox(const char* text);
// Empties the breakpoint table and forgets the conditions the link keeps for it.
void Debug_ClearBreakpoints();

// ---- Status collectors ----
// Queues a message (category, text of at most 511 characters) for the next status update; at most
// 4096 wait.
void Debug_QueueMessage(int32_t category, const char* text);
int32_t Debug_QueuedMessageCount();
// Appends console text while the capture is on (whole texts only, 32,766 bytes at most).
void Debug_CaptureOutput(const char* text);
void Debug_SetCaptureEnabled(bool on);
void Debug_GetMemoryInfo(int64_t* used, int64_t* free, int64_t* peak);

// Evaluates a compiled expression (the debugger's watch format) as a watch; for tests and the
// fuzz target. The answer's value is written with the value record.
void Debug_EvaluateWatchBytes(IBuffer* answer, const uint8_t* bytes, int32_t length);

// Forgets every piece of link state, answer bound included; for the tests and the fuzz target.
void Debug_ResetLink();
// The debug information file loaded beside the package (null when there is none).
void Debug_SetInfoFile(const uint8_t* bytes, int32_t size);
const uint8_t* Debug_InfoFile(int32_t* size);
