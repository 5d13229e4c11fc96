// The bus graph on a memory device: buses summed into the main bus, buses without emitters left
// as mixed, bypass, the gain stage's glide, slot assignment restarting a processor, one effect in
// two buses, a freed bus handing its emitters and sources to the main bus, buses kept after the
// mixer is gone; and the effect structs' defaults, clamping, cutoff limit and NaN parameters.
#include <cmath>
#include <limits>

#include "Files/Sound/AudioTestUtil.h"
#include "Files/Sound/Audio_Effect.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Platform/GC.h"

namespace Audio_Buses_test {

namespace {

using audiotest::AudioContext;

// What the collector does with an object it frees: out of its table, then freed.
void Release(CScriptObject* object) {
    GC_UnregisterObject(object);
    object->Free(true);
}

struct BusSlot {
    AudioBus* bus;
    int32_t index;
};

class Buses : public AudioContext {
protected:
    void TearDown() override {
        for (CAudioEmitter* e : emitters) {
            if (g_pAudioBusMixer.load()) g_pAudioBusMixer.load()->AttachEmitter(e, nullptr);
            Guard_Destroy(e);
        }
        AudioContext::TearDown();
    }
    // An emitter filed on the bus (voices are routed by the test through the source itself).
    CAudioEmitter* Feed(AudioBus* bus) {
        emitters.push_back(new CAudioEmitter);
        mixer->AttachEmitter(emitters.back(), bus);
        return emitters.back();
    }
    // A source playing a constant level into the bus.
    int32_t Play(AudioBus* bus, float level, size_t frames = 48000) {
        const int32_t s = Source();
        alSourcei(s, AL_BUFFER, MonoFloat(std::vector<float>(frames, level)));
        alSourceBus(s, bus);
        alSourcePlay(s);
        return s;
    }
    int32_t PlaySamples(AudioBus* bus, const std::vector<float>& samples) {
        const int32_t s = Source();
        alSourcei(s, AL_BUFFER, MonoFloat(samples));
        alSourceBus(s, bus);
        alSourcePlay(s);
        return s;
    }
    AudioEffect* Delay(float time, float feedback, float mix) {
        AudioEffect* e = AudioEffect_Create(1, nullptr);
        e->SetParam(1, time);
        e->SetParam(2, feedback);
        e->SetParam(3, mix);
        return e;
    }
    std::vector<CAudioEmitter*> emitters;
};

TEST_F(Buses, BusesSumIntoTheMainBusAndABusWithoutEmittersRunsNothing) {
    AudioBus* a = mixer->CreateBus();
    AudioBus* b = mixer->CreateBus();
    Feed(a);
    Play(a, 0.25f);
    Play(b, 0.5f);
    // b has no emitter: its gain stage does not run, so its zero gain leaves it heard.
    b->gainStage.SetGain(0);
    b->gainStage.gain.current = 0;
    for (float v : RenderFloats(16)) ASSERT_EQ(v, 0.75f);
    Release(a);
    Release(b);
}

TEST_F(Buses, ABusWithoutEmittersRunsNoEffectsSoADelayTailStops) {
    AudioBus* bus = mixer->CreateBus();
    CAudioEmitter* em = Feed(bus);
    AudioEffect* delay = Delay(0, 0, 1);
    bus->PlaceEffect(0, delay);
    PlaySamples(bus, {1, 2, 3, 4, 0, 0, 0, 0});
    EXPECT_EQ(RenderFloats(4), (std::vector<float>{0, 1, 2, 3})) << "one frame late through the delay";
    mixer->AttachEmitter(em, mixer->GetMainBus());
    EXPECT_EQ(RenderFloats(4), (std::vector<float>{0, 0, 0, 0})) << "the delayed 4 never comes out";
    Release(delay);
    Release(bus);
}

TEST_F(Buses, BypassPassesTheMixedSamplesWithoutEffectsOrGainOnTheMainBusToo) {
    AudioBus* bus = mixer->CreateBus();
    Feed(bus);
    AudioEffect* delay = Delay(0, 0, 1);
    bus->PlaceEffect(0, delay);
    bus->gainStage.SetGain(0);
    bus->gainStage.gain.current = 0;
    bus->bypass = true;
    PlaySamples(bus, {1, 2, 3, 4});
    EXPECT_EQ(RenderFloats(4), (std::vector<float>{1, 2, 3, 4}));

    AudioBus* main = mixer->GetMainBus();
    main->gainStage.SetGain(0);
    main->gainStage.gain.current = 0;
    main->bypass = true;
    Play(main, 0.5f);
    for (float v : RenderFloats(4)) EXPECT_EQ(v, 0.5f);
    main->bypass = false;
    for (float v : RenderFloats(4)) EXPECT_EQ(v, 0.0f) << "the main bus's gain 0 applies again";
    Release(delay);
    Release(bus);
}

TEST_F(Buses, ANegativeGainStoresZeroAndGlidesThere) {
    AudioBus* main = mixer->GetMainBus();
    main->gainStage.SetGain(-1);
    EXPECT_EQ(main->gainStage.GetGain(), 0.0f);
    main->gainStage.SetGain(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(main->gainStage.GetGain(), 0.0f) << "a NaN gain is stored as 0";
    Play(main, 1.0f);
    const std::vector<float> out = RenderFloats(38);
    EXPECT_NEAR(1.0f - out[37], 0.63f, 0.01f) << "about 63 % of the way after 38 frames";
    EXPECT_GT(out[0], 0.9f);
}

TEST_F(Buses, AssigningAnEffectAgainRestartsItsState) {
    AudioBus* bus = mixer->CreateBus();
    Feed(bus);
    AudioEffect* delay = Delay(0, 0, 1);
    bus->PlaceEffect(0, delay);
    PlaySamples(bus, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(RenderFloats(3), (std::vector<float>{0, 1, 2}));
    AudioEffectDSP* old = bus->SlotDSP(0);
    bus->PlaceEffect(0, delay);
    EXPECT_EQ(delay->dsps.size(), 1u);
    EXPECT_NE(bus->SlotDSP(0), nullptr);
    (void)old;
    EXPECT_EQ(RenderFloats(3), (std::vector<float>{0, 4, 5})) << "a fresh line: the 3 held is gone";
    Release(delay);
    Release(bus);
}

TEST_F(Buses, OneEffectInTwoBusesDrivesBothAndClearingOneLeavesTheOther) {
    AudioBus* a = mixer->CreateBus();
    AudioBus* b = mixer->CreateBus();
    Feed(a);
    Feed(b);
    AudioEffect* delay = Delay(0, 0, 0);
    a->PlaceEffect(0, delay);
    b->PlaceEffect(3, delay);
    ASSERT_EQ(delay->dsps.size(), 2u);
    delay->SetParam(3, 1);  // mix 1 in both, over 720 frames
    const int32_t s = PlaySamples(a, std::vector<float>(2000, 0));
    const int32_t t = PlaySamples(b, std::vector<float>(2000, 0));
    RenderFloats(800);
    for (const BusSlot& slot : {BusSlot{a, 0}, BusSlot{b, 3}}) {
        auto* dsp = dynamic_cast<DelayDSP*>(slot.bus->SlotDSP(slot.index));
        ASSERT_NE(dsp, nullptr);
        EXPECT_EQ(dsp->mix.current, 1.0f);
    }
    a->ClearSlot(0);
    EXPECT_EQ(a->SlotEffect(0), nullptr);
    EXPECT_EQ(delay->dsps.size(), 1u);
    EXPECT_EQ(b->SlotEffect(3), delay);
    EXPECT_EQ(b->SlotDSP(3), delay->dsps[0]);
    (void)s;
    (void)t;
    Release(delay);
    EXPECT_EQ(b->SlotEffect(3), nullptr) << "a destroyed effect leaves every slot that held it";
    Release(a);
    Release(b);
}

TEST_F(Buses, AFreedBusHandsItsEmittersAndSourcesToTheMainBusAndItsEntryIsReused) {
    AudioBus* bus = mixer->CreateBus();
    CAudioEmitter* em = Feed(bus);
    const int32_t s = Play(bus, 0.5f);
    Release(bus);
    AudioBus* main = mixer->GetMainBus();
    EXPECT_EQ(em->GetBus(), main);
    EXPECT_EQ(Record(s)->bus, main) << "no source points at the freed bus";
    EXPECT_EQ(mixer->Buses()[0], nullptr);
    for (float v : RenderFloats(4)) EXPECT_EQ(v, 0.5f);
    AudioBus* again = mixer->CreateBus();
    EXPECT_EQ(mixer->Buses().size(), 1u);
    EXPECT_EQ(mixer->Buses()[0], again);
    Release(again);
}

TEST_F(Buses, ABusKeptAfterTheMixerIsGoneTakesWritesAndNothingRunsIt) {
    AudioBus* bus = mixer->CreateBus();
    g_pAudioBusMixer = nullptr;
    delete mixer;
    AudioEffect* delay = Delay(0.1f, 0.5f, 1);
    bus->PlaceEffect(0, delay);
    EXPECT_EQ(bus->SlotEffect(0), delay);
    bus->ClearSlot(0);
    bus->PlaceEffect(1, delay);
    mixer = new AudioBusMixer;
    g_pAudioBusMixer = mixer;
    // The next mixer does not take it: an emitter sent there stays on the main bus.
    CAudioEmitter* em = Feed(mixer->GetMainBus());
    mixer->AttachEmitter(em, bus);
    EXPECT_EQ(em->GetBus(), mixer->GetMainBus());
    Release(bus);
    Release(delay);
}

// A bus gain may be as large as the largest float, so a bus can hand the main bus samples past
// the float range (here 1.0 at a gain of 3.4e38, through a low-pass whose feedback terms overflow).
// The infinity lands in the main bus's filter history, which would turn it into a NaN and keep it:
// the whole output silent after the gain is back at 1.
TEST_F(Buses, AnOverflowingBusDoesNotSilenceTheMainBusForGood) {
    AudioBus* main = mixer->GetMainBus();
    AudioEffect* lpf = AudioEffect_Create(4, nullptr);
    main->PlaceEffect(0, lpf);
    AudioBus* bus = mixer->CreateBus();
    Feed(bus);
    Play(bus, 1.0f);
    bus->gainStage.SetGain(std::numeric_limits<float>::infinity());  // a "gain" past the float range: clamped to the largest float
    bus->gainStage.gain.current = bus->gainStage.GetGain();
    RenderFloats(64);
    bus->gainStage.SetGain(1);
    bus->gainStage.gain.current = 1;
    const std::vector<float> out = RenderFloats(4800);
    EXPECT_TRUE(std::isfinite(out.back())) << "the main bus is silent for good: " << out.back();
    EXPECT_NEAR(out.back(), 1.0f, 0.01f) << "a low-pass passes DC";
    Release(bus);
    Release(lpf);
}

// The same for every processor that keeps samples: a few samples past the float range reach the
// main bus's delay line, reverb or filter history; once the source is back at 1 the output is
// finite again (and holds the dry part at least).
TEST_F(Buses, ProcessorsDropSamplesPastTheFloatRangeFromTheirHistories) {
    struct Case {
        const char* name;
        int32_t type;
    };
    const Case cases[] = {{"delay", 1}, {"high-pass", 3}, {"low-pass", 4}, {"reverb", 5}};
    std::vector<float> samples(48000, 1.0f);
    for (size_t i = 100; i < 164; ++i) samples[i] = (i % 2 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
    for (const Case& c : cases) {
        AudioBus* main = mixer->GetMainBus();
        AudioEffect* effect = c.type == 1 ? Delay(0.01f, 0.9f, 0.5f) : AudioEffect_Create(c.type, nullptr);
        main->PlaceEffect(0, effect);
        AudioBus* bus = mixer->CreateBus();
        Feed(bus);
        const int32_t s = PlaySamples(bus, samples);
        const std::vector<float> out = RenderFloats(9600);
        // From a few hundred frames after the bad samples on (a delay round included), all finite.
        size_t bad = 0;
        for (size_t i = out.size() / 4; i < out.size(); ++i) bad += !std::isfinite(out[i]);
        EXPECT_EQ(bad, 0u) << c.name << " keeps a value past the float range";
        if (c.type != 3) {
            EXPECT_GT(out.back(), 0.4f) << c.name;
        }
        alSourceStop(s);
        main->ClearSlot(0);
        Release(bus);
        Release(effect);
    }
}

// ---- Effect structs --------------------------------------------------------------------------------

TEST_F(Buses, ABitcrusherStartsAtItsDefaultsAndClampsAndFloorsWrites) {
    AudioEffect* e = AudioEffect_Create(0, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->className, "BitcrusherEffect");
    EXPECT_EQ(e->kind, OBJECT_KIND_AUDIOEFFECT);
    EXPECT_EQ(e->params, (std::vector<float>{0, 1, 20, 8, 0.8f}));
    struct Case {
        uint64_t index;
        float written, stored;
    };
    for (const Case& c : {Case{2, 2.7f, 2}, Case{2, 150, 100}, Case{0, 0.5f, 0}, Case{0, 1, 1}, Case{3, 1, 2},
                          Case{4, -3, 0}}) {
        e->SetParam(c.index, c.written);
        EXPECT_EQ(e->params[c.index], c.stored) << c.index << " " << c.written;
    }
    EXPECT_EQ(AudioEffect_Create(7, nullptr), nullptr);
    EXPECT_EQ(AudioEffect_Create(-1, nullptr), nullptr);
    Release(e);
}

TEST_F(Buses, ANaNParameterIsStoredAsItsMinimum) {
    for (int32_t type = 0; type < AUDIO_EFFECT_TYPES; ++type) {
        AudioEffect* e = AudioEffect_Create(type, nullptr);
        int32_t count = 0;
        const AudioEffectParam* table = AudioEffect_ParamTable(type, &count);
        for (int32_t i = 0; i < count; ++i) {
            e->SetParam(uint64_t(i), std::numeric_limits<float>::quiet_NaN());
            EXPECT_EQ(e->params[size_t(i)], table[i].min) << e->className << "." << table[i].name;
        }
        Release(e);
    }
}

class Buses32k : public Buses {
protected:
    void SetUp() override {
        deviceRate = 32000;
        Buses::SetUp();
    }
};

TEST_F(Buses32k, AFilterCutoffIsLimitedToHalfTheOutputRate) {
    for (int32_t type : {3, 4}) {
        AudioEffect* e = AudioEffect_Create(type, nullptr);
        e->SetParam(1, 30000);
        EXPECT_EQ(e->params[1], 16000.0f);
        Release(e);
    }
}

}  // namespace

}  // namespace Audio_Buses_test
