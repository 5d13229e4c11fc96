// The input replay buffer: a header with the random generator's state, then one block of buffer
// values per frame. Its buffers are the replay's own, out of reach of the game's buffer indices.
#include "Files/IO/IO_Replay.h"

#include <memory>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/IO/IO_Limits.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Support/Support_Registry.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/Random.h"
#include "Platform/RValue.h"
#include "Platform/Saturate.h"

namespace {

constexpr int32_t kSystemEvent = 75;
// The bytes that may follow the last whole block and still count as the end of the replay.
constexpr int32_t kEndSlack = 16;
constexpr int32_t kMouseValues = 21, kKeyboardValues = 773;
// Version, seed, index, 16 state words, the reserved value, frame count and flags, then at least the
// name's terminator.
constexpr int32_t kHeaderBytes = 4 * 22 + 1;

struct InputReplay {
    char* name = nullptr;
    OwnedBuffer record;
    OwnedBuffer playback;
    int32_t frameCount = 0;
    int32_t countPosition = 0;
    int32_t playbackLength = 0;
    int32_t flags = 0;
    int32_t frame = 0;
    bool playing = false;
    bool recording = false;
};
InputReplay s_Replay;

void PutS32(IBuffer* b, int32_t v) {
    RValue value{};
    RValue_SetReal(&value, v);
    b->Write(buffer_s32, &value);
}
void PutU32(IBuffer* b, uint32_t v) {
    RValue value{};
    RValue_SetReal(&value, double(v));
    b->Write(buffer_u32, &value);
}
double Get(IBuffer* b, int32_t type) {
    RValue value{};
    RValue_SetReal(&value, 0);
    b->Read(type, &value);
    const double real = RValue_ToReal(&value);
    RValue_Free(&value);
    return real;
}
// A read outside the data gives the buffer's outside value: neither conversion takes it on trust.
int32_t GetS32(IBuffer* b) { return Saturate_Int32(Get(b, buffer_s32)); }
uint32_t GetU32(IBuffer* b) {
    const double v = Get(b, buffer_u32);
    return v >= 0 && v <= 4294967295.0 ? uint32_t(v) : 0u;
}
bool GetFlag(IBuffer* b) { return Get(b, buffer_s32) > 0.5; }

// Mouse devices a frame holds: all ten, device 0 alone, or none.
int32_t MouseDevices(int32_t flags) {
    return flags & INPUT_REPLAY_ALL_MICE ? IO_MOUSE_DEVICES : (flags & INPUT_REPLAY_MOUSE0 ? 1 : 0);
}
int32_t BlockBytes(int32_t flags) {
    return 4 * (MouseDevices(flags) * kMouseValues + (flags & INPUT_REPLAY_KEYBOARD ? kKeyboardValues : 0));
}

void WriteBlock(IBuffer* b, int32_t flags) {
    for (int32_t d = 0; d < MouseDevices(flags); ++d) {
        PutS32(b, IO_MouseRawX(d));
        PutS32(b, IO_MouseRawY(d));
        PutS32(b, IO_GetLastButton(d));
        PutS32(b, IO_GetMouseButton(d));
        for (int32_t button = 1; button <= IO_BUTTONS; ++button) {
            PutS32(b, IO_ButtonDown(button, d));
            PutS32(b, IO_ButtonReleased(button, d));
            PutS32(b, IO_ButtonPressed(button, d));
        }
        PutS32(b, IO_WheelUp(d));
        PutS32(b, IO_WheelDown(d));
    }
    if (!(flags & INPUT_REPLAY_KEYBOARD)) return;
    PutS32(b, IO_GetLastKey());
    PutS32(b, IO_GetCurrentKey());
    for (int32_t k = 0; k < IO_KEYS; ++k) {
        PutS32(b, IO_KeyDown(k));
        PutS32(b, IO_KeyReleased(k));
        PutS32(b, IO_KeyPressed(k));
    }
    PutS32(b, IO_AnyKeyExtraPressed());
    PutS32(b, IO_AnyKeyExtraReleased());
    PutS32(b, IO_AnyKeyExtraDown());
}

void ReadBlock(IBuffer* b, int32_t flags) {
    for (int32_t d = 0; d < MouseDevices(flags); ++d) {
        const int32_t x = GetS32(b), y = GetS32(b);
        IO_UpdateMousePos(d, x, y);
        IO_SetLastButtonValue(d, GetS32(b));
        IO_SetMouseButtonValue(d, GetS32(b));
        for (int32_t button = 1; button <= IO_BUTTONS; ++button) {
            const bool down = GetFlag(b), released = GetFlag(b), pressed = GetFlag(b);
            IO_SetButtonFlags(button, d, down, released, pressed);
        }
        const bool up = GetFlag(b), downWheel = GetFlag(b);
        IO_SetWheelFlags(d, up, downWheel);
    }
    if (!(flags & INPUT_REPLAY_KEYBOARD)) return;
    IO_SetLastKey(GetS32(b));
    // The current key is stored only for 0 ... 255.
    IO_SetCurrentKey(GetS32(b));
    for (int32_t k = 0; k < IO_KEYS; ++k) {
        const bool down = GetFlag(b), released = GetFlag(b), pressed = GetFlag(b);
        IO_SetKeyFlags(k, down, released, pressed);
    }
    const bool pressed = GetFlag(b), released = GetFlag(b), down = GetFlag(b);
    IO_SetAnyKeyExtras(pressed, released, down);
}

void EndPlayback() {
    ConsoleChannel.Printf("Ending playback as we have reached the end of the buffer %d\n", int(s_Replay.playbackLength));
    s_Replay.playing = false;
    const int32_t map = DsMap_Build(1, "type", 0.0, "ReplayPlaybackStopped");
    PostAsyncEvent(map, kSystemEvent);
}

void SetName(char* name) {
    MM_Free(s_Replay.name);
    s_Replay.name = name;
}

}  // namespace

void InputReplay_StartRecording(int32_t flags) {
    if (s_Replay.playing) {
        ConsoleChannel.Printf("Input already playing back, can't record\n");
        return;
    }
    if (s_Replay.recording) {
        ConsoleChannel.Printf("Input already recording, can't record\n");
        return;
    }
    if (s_Replay.record) {
        ConsoleChannel.Printf("Record buffer already set, can't record\n");
        return;
    }
    s_Replay.record = OwnedBuffer(new CBuffer(1024, buffer_grow, 1));
    s_Replay.recording = true;
    s_Replay.flags = flags;
    s_Replay.frameCount = 0;
    IBuffer* b = s_Replay.record.get();
    RandomState state;
    Random_SaveState(&state);
    PutS32(b, INPUT_REPLAY_VERSION);
    PutU32(b, state.seed);
    PutU32(b, state.index);
    for (uint32_t word : state.words) PutU32(b, word);
    PutS32(b, 0);
    s_Replay.countPosition = b->m_position;
    PutS32(b, 0);
    PutS32(b, flags);
    b->WriteCString(s_Replay.name);
    s_Replay.frame = 0;
}

void InputReplay_RecordFrame() {
    if (!s_Replay.recording) {
        ConsoleChannel.Printf("Not recording, can't record frame\n");
        return;
    }
    if (!s_Replay.record) {
        ConsoleChannel.Printf("Unable to find RecordBuffer, can't record frame\n");
        return;
    }
    ++s_Replay.frameCount;
    ++s_Replay.frame;
    WriteBlock(s_Replay.record.get(), s_Replay.flags);
}

void InputReplay_SaveRecording(const char* name) {
    s_Replay.recording = false;
    IBuffer* b = s_Replay.record.get();
    if (!b) {
        ConsoleChannel.Printf("Unable to find RecordBuffer, can't save recording\n");
        return;
    }
    const int32_t end = b->m_position;
    b->Seek(0, s_Replay.countPosition);
    PutS32(b, s_Replay.frameCount);
    b->Seek(0, end);
    int32_t length = 0;
    uint8_t* packed = b->Compress(0, end, &length);
    if (!packed || length <= 0) {
        MM_Free(packed);
        ConsoleChannel.Printf("Unable to Compress buffer\n");
        return;
    }
    LoadSave_WriteFile(name, packed, uint32_t(length));
    MM_Free(packed);
    s_Replay.record.reset();
}

void InputReplay_LoadPlayback(const char* name) {
    // The start that follows refuses with its message; the load must change nothing before it, nor
    // the random state, frame count and flags a recording or a playing replay is using.
    if (s_Replay.recording || s_Replay.playing) return;
    uint32_t size = 0;
    uint8_t* bytes = LoadSave_BundleFileExists(name) ? LoadSave_ReadBundleFile(name, &size) : nullptr;
    if (!bytes && LoadSave_SaveFileExists(name)) bytes = LoadSave_ReadSaveFile(name, &size);
    if (!bytes) {
        ConsoleChannel.Printf("Unable to load file unable to playback input %s\n", name);
        return;
    }
    int64_t inflatedLength = 0;
    uint8_t* inflated = Buffer_Inflate(bytes, size, IO_MAX_INFLATED_BYTES, &inflatedLength);
    MM_Free(bytes);
    const int32_t length = int32_t(inflatedLength);
    // A file refused here never plays with what an earlier replay left: nothing plays at all.
    s_Replay.playback.reset();
    s_Replay.flags = 0;
    s_Replay.playbackLength = 0;
    if (!inflated) {
        ConsoleChannel.Printf("Unable to decompress input playback %s\n", name);
        s_Replay.playback = OwnedBuffer(new CBuffer(0, buffer_fixed, 1));
        return;
    }
    s_Replay.playback = OwnedBuffer(new CBuffer(inflated, length, buffer_fixed, 1, true));
    IBuffer* b = s_Replay.playback.get();
    const int32_t version = GetS32(b);
    if (version != INPUT_REPLAY_VERSION) {
        ConsoleChannel.Printf("Version mismatch in input playback %d to %d \n", int(version), int(INPUT_REPLAY_VERSION));
        return;
    }
    // Refused like a file of another version: no random state or counts from beyond its end.
    if (length < kHeaderBytes) {
        ConsoleChannel.Printf("Input playback %s is cut short in its header\n", name);
        return;
    }
    RandomState state;
    state.seed = GetU32(b);
    state.index = GetU32(b) & 15u;
    for (uint32_t& word : state.words) word = GetU32(b);
    Random_RestoreState(&state);
    GetS32(b);
    s_Replay.frameCount = GetS32(b);
    const int32_t flags = GetS32(b);
    char* replayName = b->ReadCString();
    // The name byte 0x04 stands for no name.
    if (replayName && replayName[0] == 4 && replayName[1] == 0) {
        MM_Free(replayName);
        replayName = nullptr;
    }
    SetName(replayName);
    s_Replay.flags = flags;
    s_Replay.playbackLength = length;
    s_Replay.frame = 0;
    ConsoleChannel.Printf("Found input playback of %d frames \n", int(s_Replay.frameCount));
}

void InputReplay_StartPlayback() {
    if (s_Replay.playing) {
        ConsoleChannel.Printf("Input already playing back\n");
        return;
    }
    if (s_Replay.recording) {
        ConsoleChannel.Printf("Input already recording, can't playback\n");
        return;
    }
    s_Replay.playing = true;
}

void InputReplay_PlayFrame() {
    if (s_Replay.recording) {
        ConsoleChannel.Printf("Recording, can't playback frame\n");
        return;
    }
    IBuffer* b = s_Replay.playback.get();
    if (!b) {
        ConsoleChannel.Printf("Unable to find PlayBuffer, can't playback frame\n");
        return;
    }
    // A block that does not fit whole ends the replay as the buffer's end does; so does an empty
    // block (flags of no device and no keyboard), which would never reach the end.
    const int64_t position = b->m_position;
    if (BlockBytes(s_Replay.flags) == 0 || position >= int64_t(s_Replay.playbackLength) - kEndSlack ||
        position + BlockBytes(s_Replay.flags) > int64_t(s_Replay.playbackLength)) {
        EndPlayback();
        return;
    }
    ++s_Replay.frame;
    ReadBlock(b, s_Replay.flags);
}

bool InputReplay_IsRecording() { return s_Replay.recording; }
bool InputReplay_IsPlaying() { return s_Replay.playing; }
int32_t InputReplay_Frame() { return s_Replay.frame; }

void InputReplay_End() {
    s_Replay.recording = s_Replay.playing = false;
    s_Replay.record.reset();
    s_Replay.playback.reset();
    s_Replay.flags = s_Replay.playbackLength = s_Replay.frameCount = s_Replay.frame = 0;
    SetName(nullptr);
}
