// The two input files a game can be made to play, on the input bytes, with a kit-built game that
// has gesture events running (so positions reach the gesture recognisers): the first byte chooses.
// Even: the rest is a replay's decompressed contents, compressed into the save area and played by
// wvc_input_playback. Odd: the rest is a -playback file of frame records. Each frame runs the input
// update and the gesture pass alone (the whole frame's drawing would make the target crawl).
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/VM_Exec.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Replay.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Platform/MemoryManager.h"
#include "Vantle.h"
#include "fuzz/FuzzGames.h"
#include "fuzz/FuzzHost.h"
#include "kit/RuntimeState.h"

namespace {

constexpr int32_t kGesture = 13, kGlobal = 64, kLastGesture = 13;
constexpr int64_t kFrames = 48;
std::string s_playbackFile;

// Every gesture, local and global, with a handler that reads the event's map.
kit::Package GestureGame() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    kit::ObjectDef main{.name = "o_touch"};
    const std::string read =
        "push.s \"rawdiffX\"\nconv.s.v\npush.v builtin.event_data\ncall.i ds_map_find_value, 2\npopz.v\nexit.i";
    const int32_t code = p.AddCode("g_any", read);
    for (int32_t s = 0; s <= kLastGesture; ++s) {
        main.events.push_back({kGesture, s, code});
        main.events.push_back({kGesture, s + kGlobal, code});
    }
    p.objects = {main};
    kit::RoomDef room{.name = "r_touch", .speed = 60};
    room.instances = {{.x = 0, .y = 0, .object = 0, .id = 100001}};
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100001;
    return p;
}

void RunInputFrames() {
    for (int64_t f = 0; f < kFrames && !VM_StepBudgetSpent(); ++f) {
        IO_Update();
        Gesture_ProcessFrame();
    }
}

void PlayReplay(const uint8_t* data, size_t size) {
    const int32_t index = Buffer_Create(int32_t(size ? size : 1), buffer_grow, 1);
    if (size) Buffer_WriteBytes(index, data, int32_t(size));
    int32_t length = 0;
    uint8_t* packed = Buffer_Get(index)->Compress(0, int32_t(size), &length);
    Buffer_Free(index);
    if (!packed) return;
    LoadSave_WriteFile("fuzz.rep", packed, uint32_t(length));
    MM_Free(packed);
    fuzz::Call("wvc_input_playback", {"fuzz.rep"});
    RunInputFrames();
}

void PlayFile(const uint8_t* data, size_t size) {
    fuzz::WriteFile(s_playbackFile, data, size);
    g_CommandLine.playback = true;
    g_CommandLine.record = false;
    g_CommandLine.recordFile = s_playbackFile.data();
    IO_End();
    IO_Init();
    RunInputFrames();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietConsole();
    bool ok = false;
    fuzz::Guarded([&] { ok = fuzz::StartGame(GestureGame().Build(), fuzz::FreshDir("bundle"), fuzz::FreshDir("save")); });
    if (!ok) {
        fprintf(stderr, "fuzz_input_replay: the host game did not start\n");
        abort();
    }
    s_playbackFile = fuzz::FreshDir("playback") + "/input.bin";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return -1;
    kit::ResetErrorState();
    VM_SetStepBudget(20000);
    fuzz::Guarded([&] {
        if (data[0] % 2 == 0) PlayReplay(data + 1, size - 1);
        else PlayFile(data + 1, size - 1);
    });
    VM_SetStepBudget(-1);
    // The next input starts from live input with nothing held and no gesture under way.
    g_CommandLine.playback = false;
    g_CommandLine.recordFile = nullptr;
    for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) IO_SetRawButtons(d, 0);
    Gesture_Reset();
    IO_End();
    IO_Init();
    AsyncQueue_Clear();
    g_GameEndRequested = false;
    g_GameRunning = true;
    return 0;
}
