// Effect structs: the script-visible objects that audio_effect_create makes (kind 25, seven
// classes by type), their parameter tables, and the processors they own, one per bus slot that
// holds them, each told of every parameter change.
#pragma once
#include <cstdint>
#include <vector>

#include "Platform/ScriptObject.h"

class AudioEffectDSP;

constexpr int32_t OBJECT_KIND_AUDIOEFFECT = 25;
constexpr int32_t AUDIO_EFFECT_TYPES = 7;

struct AudioEffectParam {
    const char* name;
    float min, max, def;
    bool integer;
};

class AudioEffect : public CScriptObject {
public:
    ~AudioEffect() override;
    void Free(bool flag) override;
    void FreeOnGCThread(bool flag, GCDeferredContext* context) override;

    // Clamps (a NaN becomes the minimum), floors an integer parameter, stores it and tells every
    // processor. The filters' cutoff is limited to half the output rate as well.
    virtual void SetParam(uint64_t index, float value);
    const AudioEffectParam* GetParamTable() const;
    int32_t ParamCount() const;

    // Under "Audio Mixer Mutex": a processor for a new slot, and removing one when its slot lets go.
    AudioEffectDSP* CreateDSP();
    void DestroyDSP(AudioEffectDSP* dsp);
    void PushParamToDSPs(uint64_t index, float value);

    int32_t type = 0;
    std::vector<float> params;
    std::vector<AudioEffectDSP*> dsps;

private:
    friend AudioEffect* AudioEffect_Create(int32_t type, CScriptObject* params);
    explicit AudioEffect(int32_t type);
};

// An effect of type 0-6 with the members of `params` (a struct, or null) over the defaults; null
// for another type. A member that cannot become a number raises the conversion's error.
AudioEffect* AudioEffect_Create(int32_t type, CScriptObject* params);
// The parameter table of a type (0-6) and its length.
const AudioEffectParam* AudioEffect_ParamTable(int32_t type, int32_t* count);
