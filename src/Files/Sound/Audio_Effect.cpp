// Effect structs: parameter tables, construction from a params struct, clamping, the native
// properties, and the processors each struct owns.
#include "Files/Sound/Audio_Effect.h"

#include <algorithm>
#include <cmath>

#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Effects/AudioEffectDSP.h"
#include "Platform/MethodObject.h"
#include "Platform/ScriptSemantics.h"

namespace {

// A row's position is the parameter's index, used alike in params, kGetters, kSetters and the
// processors' SetParam, so reordering rows means changing all of them. Row 0 is "bypass" in each
// of these tables. The columns are name, min, max, default and integer: a "factor" of 250 is
// stored as 100, and 7.9 as 7.
constexpr AudioEffectParam kBitcrusher[] = {{"bypass", 0, 1, 0, true},
                                            {"gain", 0, AUDIO_FLOAT_MAX, 1, false},
                                            {"factor", 1, 100, 20, true},
                                            {"resolution", 2, 16, 8, true},
                                            {"mix", 0, 1, 0.8f, false}};
constexpr AudioEffectParam kDelay[] = {{"bypass", 0, 1, 0, true},
                                       {"time", 0, 5, 0.2f, false},
                                       {"feedback", 0, 1, 0.5f, false},
                                       {"mix", 0, 1, 0.35f, false}};
constexpr AudioEffectParam kGain[] = {{"bypass", 0, 1, 0, true}, {"gain", 0, AUDIO_FLOAT_MAX, 0.5f, false}};
// SetParam does not read the cutoff's min and max from this row, because it sends that index
// through AudioFilter_LimitCutoff. The default of 1500 still applies when the struct has no such
// member.
constexpr AudioEffectParam kHPF2[] = {{"bypass", 0, 1, 0, true}, {"cutoff", 10, 20000, 1500, false}, {"q", 1, 100, 1.5f, false}};
constexpr AudioEffectParam kLPF2[] = {{"bypass", 0, 1, 0, true}, {"cutoff", 10, 20000, 500, false}, {"q", 1, 100, 1.5f, false}};
constexpr AudioEffectParam kReverb1[] = {{"bypass", 0, 1, 0, true},
                                         {"size", 0, 1, 0.7f, false},
                                         {"damp", 0, 1, 0.1f, false},
                                         {"mix", 0, 1, 0.35f, false}};
constexpr AudioEffectParam kTremolo[] = {{"bypass", 0, 1, 0, true},
                                         {"rate", 0, 20, 5, false},
                                         {"intensity", 0, 1, 1, false},
                                         {"offset", 0, 1, 0, false},
                                         {"shape", 0, 4, 0, true}};

struct EffectClass {
    const char* name;
    const AudioEffectParam* table;
    int32_t count;
};
// Indexed by the effect type, so the order is fixed: SetParam relies on 3 and 4 being the two
// filters. Each count must equal its table's length. The largest, 5, also sizes the values array
// in AudioEffect_Create and the accessor arrays.
constexpr EffectClass kClasses[AUDIO_EFFECT_TYPES] = {
    {"BitcrusherEffect", kBitcrusher, 5}, {"DelayEffect", kDelay, 4},     {"GainEffect", kGain, 2},
    {"HPF2Effect", kHPF2, 3},             {"LPF2Effect", kLPF2, 3},       {"Reverb1Effect", kReverb1, 4},
    {"TremoloEffect", kTremolo, 5},
};

// A plain reinterpretation with no type check, so self has to be the AudioEffect the property was
// added to.
AudioEffect* EffectSelf(CInstance* self) { return reinterpret_cast<AudioEffect*>(self); }

void GetType(CInstance* self, CInstance*, RValue* result, int32_t, RValue**) {
    RValue_SetInt32(result, EffectSelf(self)->type);
}

void EffectGetBypass(CInstance* self, CInstance*, RValue* result, int32_t, RValue**) {
    RValue_SetBool(result, EffectSelf(self)->params[0] != 0.0f);
}

void EffectSetBypass(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    EffectSelf(self)->SetParam(0, RValue_ToBool(args[0]) ? 1.0f : 0.0f);
}

// A real is taken directly; another kind goes through the script conversion, which can raise an
// error.
float AsFloat(const RValue* v) { return float(v->Kind() == KIND_REAL ? v->val : RValue_ToReal(v)); }

// The index is a template argument because the accessor signature has no place to pass one; each
// parameter needs its own instance.
template <uint64_t I>
void GetParamAt(CInstance* self, CInstance*, RValue* result, int32_t, RValue**) {
    const AudioEffect* e = EffectSelf(self);
    RValue_SetReal(result, I < e->params.size() ? double(e->params[I]) : 0.0);
}

template <uint64_t I>
void SetParamAt(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    // Converted first, so a value that cannot become a number raises before the effect is touched.
    const float value = AsFloat(args[0]);
    AudioEffect* e = EffectSelf(self);
    if (I < uint64_t(e->ParamCount())) e->SetParam(I, value);
}

// Entry 0 is null because "bypass" has its own boolean pair, and the constructor's loop starts at
// 1. A sixth parameter would need another entry in both arrays.
constexpr TRoutineByRef kGetters[] = {nullptr, GetParamAt<1>, GetParamAt<2>, GetParamAt<3>, GetParamAt<4>};
constexpr TRoutineByRef kSetters[] = {nullptr, SetParamAt<1>, SetParamAt<2>, SetParamAt<3>, SetParamAt<4>};

}  // namespace

const AudioEffectParam* AudioEffect_ParamTable(int32_t type, int32_t* count) {
    // The unsigned compare rejects negative types too: -1 becomes 4294967295, which is above 7.
    if (uint32_t(type) >= uint32_t(AUDIO_EFFECT_TYPES)) {
        if (count) *count = 0;
        return nullptr;
    }
    if (count) *count = kClasses[type].count;
    return kClasses[type].table;
}

// The type is not checked here and indexes kClasses directly; AudioEffect_Create rejects a bad one
// before calling.
AudioEffect::AudioEffect(int32_t t) : CScriptObject(0, KIND_UNSET), type(t) {
    Register(OBJECT_KIND_AUDIOEFFECT);
    RValue self;
    self.kind = KIND_OBJECT;
    self.flags = 0;
    self.pObj = this;
    Object_InitStruct(&self);
    const EffectClass& c = kClasses[t];
    className = c.name;
    AddMemberProperty("type", false, GetType, nullptr, 0);
    AddMemberProperty("bypass", false, EffectGetBypass, EffectSetBypass, 0);
    for (int32_t i = 1; i < c.count; ++i) AddMemberProperty(c.table[i].name, false, kGetters[i], kSetters[i], 0);
    // The zeros only give params its length. AudioEffect_Create then stores each real value
    // through SetParam, which ignores indices beyond that length.
    params.assign(size_t(c.count), 0.0f);
}

AudioEffect* AudioEffect_Create(int32_t type, CScriptObject* source) {
    if (uint32_t(type) >= uint32_t(AUDIO_EFFECT_TYPES)) return nullptr;
    const EffectClass& c = kClasses[type];
    // Read every member before the struct exists: a getter may run script (and a collection).
    float values[5];
    for (int32_t i = 0; i < c.count; ++i) {
        values[i] = c.table[i].def;
        if (!source || !JS_HasPropertyByName(source, c.table[i].name)) continue;
        RValue member;
        member.kind = KIND_UNDEFINED;
        member.flags = 0;
        member.v64 = 0;
        // The value read is the member's own cell, not a counted copy: nothing to release.
        JS_GetPropertyByName(source, &member, c.table[i].name);
        values[i] = AsFloat(&member);
    }
    auto* effect = new AudioEffect(type);
    // Going through SetParam clamps what the script supplied: a "mix" of 3 becomes 1. No processor
    // exists yet, so nothing is pushed.
    for (int32_t i = 0; i < c.count; ++i) effect->SetParam(uint64_t(i), values[i]);
    return effect;
}

const AudioEffectParam* AudioEffect::GetParamTable() const { return kClasses[type].table; }
int32_t AudioEffect::ParamCount() const { return kClasses[type].count; }

void AudioEffect::SetParam(uint64_t index, float value) {
    if (index >= params.size()) return;
    const AudioEffectParam& entry = GetParamTable()[index];
    // The cutoff's upper limit depends on the output rate, which a constant table cannot hold.
    if ((type == 3 || type == 4) && index == 1) {
        value = AudioFilter_LimitCutoff(value, Audio_GetOutputSampleRate());
    } else {
        value = AudioParam_Clamp(value, entry.min, entry.max);
        // Floored after the clamp, which has already replaced a NaN. The integer rows have whole
        // bounds, so flooring cannot leave the range: a "resolution" of 16.7 clamps to 16, and 2.9
        // floors to 2.
        if (entry.integer) value = std::floor(value);
    }
    params[index] = value;
    // Processors get the limited value, the same one that params now holds.
    PushParamToDSPs(index, value);
}

AudioEffectDSP* AudioEffect::CreateDSP() {
    // The processor is built from the current params, so it needs no push to catch up; later
    // changes reach it through dsps.
    AudioEffectDSP* dsp = AudioEffectDSP_Create(type, params.data());
    if (dsp) dsps.push_back(dsp);
    return dsp;
}

void AudioEffect::DestroyDSP(AudioEffectDSP* dsp) {
    auto at = std::find(dsps.begin(), dsps.end(), dsp);
    // A processor this effect does not own is left alone rather than deleted.
    if (at == dsps.end()) return;
    dsps.erase(at);
    delete dsp;
}

void AudioEffect::PushParamToDSPs(uint64_t index, float value) {
    for (AudioEffectDSP* dsp : dsps) dsp->SetParam(index, value);
}

AudioEffect::~AudioEffect() {
    // Bus slots can still point at these processors, so the mixer empties those slots before the
    // loop below deletes them. An effect without processors skips the lock.
    if (!dsps.empty()) {
        // The mixer is read under its lock: Audio_Quit on the game thread cannot delete it meanwhile.
        AudioMixerHold hold;
        if (AudioBusMixer* mixer = g_pAudioBusMixer.load()) mixer->RemoveEffect(this);
    }
    for (AudioEffectDSP* dsp : dsps) delete dsp;
    dsps.clear();
}

void AudioEffect::Free(bool flag) {
    PrepareFree();
    FreeMembers(this, flag, nullptr);
    delete this;
}

void AudioEffect::FreeOnGCThread(bool flag, GCDeferredContext* context) {
    // Members go before the object, as in Free, but here the context is passed on and PrepareFree
    // is not called.
    FreeMembers(this, flag, context);
    delete this;
}
