// The bus graph processed on a mixer thread while the game thread writes what a script writes:
// bus bypass and gain, every effect parameter, slot assignments and a bus freed mid-run. Run under
// ThreadSanitizer; the samples stay finite and the last settings are the ones in force.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_Effect.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/TestRecords.h"
#include "Platform/GC.h"

namespace Audio_BusThreads_test {

namespace {

void Release(CScriptObject* object) {
    GC_UnregisterObject(object);
    object->Free(true);
}

TEST(BusThreads, TheMixerThreadRunsTheGraphWhileTheGameThreadWritesIt) {
    auto* mixer = new AudioBusMixer;
    g_pAudioBusMixer = mixer;
    AudioBus* a = mixer->CreateBus();
    AudioBus* b = mixer->CreateBus();
    const audiotest::Record<CAudioEmitter> ra = audiotest::MakeRecord<CAudioEmitter>(),
                                           rb = audiotest::MakeRecord<CAudioEmitter>();
    CAudioEmitter &ea = *ra, &eb = *rb;
    mixer->AttachEmitter(&ea, a);
    mixer->AttachEmitter(&eb, b);
    std::vector<AudioEffect*> effects;
    for (int32_t type = 0; type < AUDIO_EFFECT_TYPES; ++type) effects.push_back(AudioEffect_Create(type, nullptr));

    std::atomic<bool> stop{false};
    std::atomic<bool> finite{true};
    std::atomic<int> blocks{0};
    std::thread mixing([&] {
        std::vector<float> out(2 * 256);
        while (!stop.load()) {
            if (!AudioBusMixer::LockForBlock()) continue;
            mixer->PrepareBuffers(2, 2, 256);
            // Something in every bus, as the voices would mix it.
            for (AudioBus* bus : mixer->Buses())
                if (bus)
                    for (uint64_t i = 0; i < 512; ++i) bus->GetBuffer().Data()[i] = (i % 7) * 0.1f - 0.3f;
            std::fill(out.begin(), out.end(), 0.0f);
            mixer->ProcessGraph(out.data(), 2, 256);
            AudioBusMixer::Unlock();
            for (float v : out)
                if (!std::isfinite(v)) finite = false;
            ++blocks;
        }
    });

    for (int round = 0; round < 300; ++round) {
        AudioEffect* e = effects[size_t(round % AUDIO_EFFECT_TYPES)];
        a->PlaceEffect(round % AUDIO_BUS_SLOTS, e);
        b->PlaceEffect((round + 3) % AUDIO_BUS_SLOTS, e);
        for (uint64_t i = 0; i < uint64_t(e->ParamCount()); ++i) e->SetParam(i, float(round % 5) * 0.3f);
        a->gainStage.SetGain(float(round % 3));
        b->bypass = (round % 4) == 0;
        mixer->GetMainBus()->gainStage.SetGain(1);
        if (round % 9 == 0) a->ClearSlot(round % AUDIO_BUS_SLOTS);
        if (round == 150) {
            mixer->AttachEmitter(&eb, mixer->GetMainBus());
            Release(b);  // the collector frees a bus while the mixer runs
            b = mixer->CreateBus();
            mixer->AttachEmitter(&eb, b);
        }
        std::this_thread::yield();
    }
    while (blocks.load() < 50) std::this_thread::yield();
    stop = true;
    mixing.join();
    EXPECT_TRUE(finite.load());
    EXPECT_EQ(a->gainStage.GetGain(), float(299 % 3));

    mixer->AttachEmitter(&ea, nullptr);
    mixer->AttachEmitter(&eb, nullptr);
    for (AudioEffect* e : effects) Release(e);
    Release(a);
    Release(b);
    g_pAudioBusMixer = nullptr;
    delete mixer;
}

// The mixer holds its lock for a whole block and takes it again at once, as when it is behind. A
// thread seen waiting for the lock has it before the mixer starts a second block (the one it may
// already be taking goes first), on a loaded machine too: with the system's mutex alone the mixer got
// it back block after block, and a write of the game thread waited for minutes.
TEST(BusThreads, AThreadWaitingForTheMixerLockGoesBeforeTheMixersNextBlockButOne) {
    auto* mixer = new AudioBusMixer;
    g_pAudioBusMixer = mixer;
    // Ends a mixer that never lets the waiter in, so that the test fails rather than hangs.
    constexpr int64_t kMostBlocks = 20000;
    std::atomic<int64_t> blocks{0};  // counted by the mixer as it starts each, under the lock
    std::atomic<bool> stop{false};
    std::thread mixing([&] {
        while (!stop.load() && blocks.load() < kMostBlocks) {
            if (!AudioBusMixer::LockForBlock()) continue;
            ++blocks;
            mixer->PrepareBuffers(2, 2, 256);
            mixer->ProcessGraph(nullptr, 2, 256);
            // Rendering takes the mixer a while; the gap between its blocks is short.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            AudioBusMixer::Unlock();
        }
    });

    // The game thread takes the lock at each turn and notes the blocks started by the time it has it.
    constexpr int kTurns = 100;
    std::atomic<int> turn{-1}, held{-1};
    std::atomic<int64_t> startedByThen{0};
    std::thread game([&] {
        for (int t = 0; t < kTurns; ++t) {
            while (turn.load() != t) std::this_thread::yield();
            AudioMixerHold hold;
            startedByThen = blocks.load();
            held = t;
        }
    });
    while (blocks.load() < 1) std::this_thread::yield();
    int waits = 0;
    int64_t most = 0;
    for (int t = 0; t < kTurns; ++t) {
        turn = t;
        // A turn that found the lock free (or got it before it was seen waiting) shows nothing.
        while (AudioBusMixer::LockWaiters() == 0 && held.load() != t) std::this_thread::yield();
        if (held.load() == t) continue;
        const int64_t seen = blocks.load();
        while (held.load() != t) std::this_thread::yield();
        ++waits;
        most = std::max(most, startedByThen.load() - seen);
    }
    game.join();
    stop = true;
    mixing.join();
    EXPECT_GT(waits, 0);
    // One block the mixer was already taking, and one more should a collector thread marking this
    // mixer's bus have been the waiter first seen.
    EXPECT_LE(most, 2);

    g_pAudioBusMixer = nullptr;
    delete mixer;
}

}  // namespace

}  // namespace Audio_BusThreads_test

namespace Audio_BusThreads_test {

namespace {

// A bus the game dropped is deleted by the collector's thread (FreeOnGCThread) while the game
// thread plays sounds on the bus's emitters (CAudioVoice::Start appends to an emitter's voice
// list, AudioEmitters_Tick empties entries of it) without any lock. Handing the emitters to the
// main bus walks those lists, so it must be done at the sweep, on the game thread: the collector's
// thread may not touch them (a data race, and a read of freed memory when the list grows).
TEST(BusThreads, AFreedBusHandsItsEmittersOverWhileTheGameThreadPlaysOnThem) {
    auto* mixer = new AudioBusMixer;
    g_pAudioBusMixer = mixer;
    const audiotest::Record<CAudioEmitter> record = audiotest::MakeRecord<CAudioEmitter>();
    CAudioEmitter& emitter = *record;
    std::vector<audiotest::Record<CAudioVoice>> voices(4096);
    for (auto& v : voices) {
        v = audiotest::MakeRecord<CAudioVoice>();
        v->inUse = 1;  // each play keeps its voice: the list grows
    }
    for (int round = 0; round < 20; ++round) {
        AudioBus* bus = mixer->CreateBus();
        mixer->AttachEmitter(&emitter, bus);
        emitter.voiceList.clear();
        emitter.voiceList.shrink_to_fit();
        for (size_t i = 0; i < voices.size() / 2; ++i) emitter.AddVoice(voices[i].get());
        // What the collector does before it hands an object to its thread.
        GC_UnregisterObject(bus);
        bus->PrepareFree();
        std::atomic<bool> go{false};
        std::thread collector([&] {
            while (!go.load(std::memory_order_relaxed)) std::this_thread::yield();
            GCDeferredContext context{};
            bus->FreeOnGCThread(false, &context);
        });
        go.store(true, std::memory_order_relaxed);
        // audio_play_sound_on, again and again, on the game thread.
        for (size_t i = voices.size() / 2; i < voices.size(); ++i) emitter.AddVoice(voices[i].get());
        collector.join();
        EXPECT_EQ(emitter.GetBus(), mixer->GetMainBus());
    }
    mixer->AttachEmitter(&emitter, nullptr);
    emitter.voiceList.clear();
    g_pAudioBusMixer = nullptr;
    delete mixer;
}

}  // namespace

}  // namespace Audio_BusThreads_test
