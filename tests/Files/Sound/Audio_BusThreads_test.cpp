// The bus graph processed on a mixer thread while the game thread writes what a script writes:
// bus bypass and gain, every effect parameter, slot assignments and a bus freed mid-run. Run under
// ThreadSanitizer; the samples stay finite and the last settings are the ones in force.
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_Effect.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Voice.h"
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
    CAudioEmitter ea, eb;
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
            if (!AudioBusMixer::Lock()) continue;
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
    CAudioEmitter emitter;
    std::vector<CAudioVoice> voices(4096);
    for (CAudioVoice& v : voices) v.inUse = 1;  // each play keeps its voice: the list grows
    for (int round = 0; round < 20; ++round) {
        AudioBus* bus = mixer->CreateBus();
        mixer->AttachEmitter(&emitter, bus);
        emitter.voiceList.clear();
        emitter.voiceList.shrink_to_fit();
        for (size_t i = 0; i < voices.size() / 2; ++i) emitter.AddVoice(&voices[i]);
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
        for (size_t i = voices.size() / 2; i < voices.size(); ++i) emitter.AddVoice(&voices[i]);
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
