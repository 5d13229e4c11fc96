// Asynchronous event dispatch: once per step the queued results (HTTP downloads and their progress,
// dialogs, loads and saves, networking, system notices) reach the game as asynchronous "Other"
// events, in posting order, with their result map visible to scripts as async_load.
#pragma once
#include <cstdint>

// The asynchronous subtypes of the Other event.
constexpr int32_t ASYNC_EVENT_FIRST = 60, ASYNC_EVENT_LAST = 75;
constexpr int32_t ASYNC_EVENT_IMAGE_LOADED = 60, ASYNC_EVENT_SOUND_LOADED = 61, ASYNC_EVENT_HTTP_KIND = 62,
                  ASYNC_EVENT_DIALOG = 63, ASYNC_EVENT_NEVER = 65, ASYNC_EVENT_IAP = 66, ASYNC_EVENT_CLOUD = 67,
                  ASYNC_EVENT_NETWORKING = 68, ASYNC_EVENT_STEAM = 69, ASYNC_EVENT_SOCIAL = 70, ASYNC_EVENT_PUSH = 71,
                  ASYNC_EVENT_SAVE_LOAD = 72, ASYNC_EVENT_AUDIO_RECORDING = 73, ASYNC_EVENT_AUDIO_PLAYBACK = 74,
                  ASYNC_EVENT_SYSTEM = 75;

// The step's dispatcher (main thread, after the other events and before collisions): walks the
// request list under "HttpMutex" and "DsMutex", runs the event of every finished entry with its map
// as async_load (destroyed afterwards), a progress event (62) for every download still receiving,
// and frees what it dispatched.
void Run_AsyncHTTP();

// Runs one asynchronous Other event (60 to 75 except 65; any other subtype does nothing) for every
// instance whose object type has it and that is neither destroyed, deactivated nor waiting for
// destruction, and was created before this pass. The room's sequences receive it first.
void HandleAsyncEvent(int32_t subtype);

// The name of an asynchronous subtype (60 + index), "<unknown>" for one without a name.
const char* AsyncEvent_Name(int32_t subtype);

// The sequences of the current room receive an event (the sequence module replaces this stand-in;
// without that module no sequence exists to receive it).
void SequenceManager_PerformEvent(int32_t type, int32_t subtype);
