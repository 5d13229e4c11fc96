// The one holder of fixed GPU state: 36 render states and 8 stages x 10 sampler states, each with a
// pending and an applied copy and dirty bits, the GL translation of each state, the mirrors the
// programs and texture objects read, and the stack of saved state sets.
#pragma once
#include <cstdint>

class IBuffer;

constexpr int32_t RS_COUNT = 36;
constexpr int32_t RS_STAGES = 8;
constexpr int32_t RS_SAMPLER_STATES = 10;
constexpr int32_t RS_STACK_SIZE = 32;

// Render-state indices that the engine sets by number.
enum RenderState : int32_t {
    RS_ZENABLE = 1,
    RS_ZWRITEENABLE = 4,
    RS_ALPHATESTENABLE = 5,
    RS_SRCBLEND = 6,
    RS_DESTBLEND = 7,
    RS_CULLMODE = 8,
    RS_ZFUNC = 9,
    RS_ALPHAREF = 10,
    RS_ALPHAFUNC = 11,
    RS_ALPHABLENDENABLE = 12,
    RS_FOGENABLE = 13,
    RS_FOGCOLOR = 15,
    RS_FOGSTART = 17,
    RS_FOGEND = 18,
    RS_LIGHTING = 21,
    RS_COLORWRITEENABLE = 24,
    RS_STENCILENABLE = 25,
    RS_STENCILFAIL = 26,
    RS_STENCILZFAIL = 27,
    RS_STENCILPASS = 28,
    RS_STENCILFUNC = 29,
    RS_STENCILREF = 30,
    RS_STENCILMASK = 31,
    RS_STENCILWRITEMASK = 32,
    RS_SEPARATEALPHABLENDENABLE = 33,
    RS_SRCBLENDALPHA = 34,
    RS_DESTBLENDALPHA = 35,
};

enum SamplerState : int32_t {
    SS_MAGFILTER = 0,
    SS_MINFILTER = 1,
    SS_ADDRESSU = 2,
    SS_ADDRESSV = 3,
    SS_MIPFILTER = 4,
    SS_MINMIP = 5,
    SS_MAXMIP = 6,
    SS_MIPBIAS = 7,
    SS_MAXANISO = 8,
    SS_MIPENABLE = 9,
};

class RenderStateManager {
public:
    RenderStateManager();

    void SetDefaults();
    void SetRenderState(int32_t index, int32_t value);
    void SetSamplerState(int32_t stage, int32_t state, int32_t value);
    int32_t GetRenderState(int32_t index) const;
    int32_t GetSamplerState(int32_t stage, int32_t state) const;
    int32_t GetAppliedSamplerState(int32_t stage, int32_t state) const;
    void Flush();
    void ForceFlush();
    void SaveState();
    void RestoreState();
    int32_t PeekPrevState(int32_t index) const;
    int32_t WriteStates(IBuffer* buffer) const;

    // Non-zero while some pending state differs from its applied value; the batch flushes on it.
    uint64_t AnyDirty() const { return m_anyDirty; }
    uint64_t RenderDirtyMask() const { return m_renderDirty; }
    int32_t StackDepth() const { return m_depth; }

private:
    struct Entry {
        int32_t render[RS_COUNT];
        int32_t sampler[RS_STAGES][RS_SAMPLER_STATES];
    };
    void UpdateSummary();

    uint64_t m_renderDirty;
    uint64_t m_samplerDirty[2];
    int32_t m_appliedRender[RS_COUNT];
    int32_t m_appliedSampler[RS_STAGES][RS_SAMPLER_STATES];
    int32_t m_pendingRender[RS_COUNT];
    int32_t m_pendingSampler[RS_STAGES][RS_SAMPLER_STATES];
    uint64_t m_anyDirty;
    Entry m_stack[RS_STACK_SIZE];
    int32_t m_depth;
};

extern RenderStateManager g_RenderStateManager;

// What the applied states leave for the default programs, the texture objects and the companions of
// a state that GL sets together with others.
struct GR_StateMirrors {
    bool depthTest, alphaTest, fog, lighting;
    float alphaRef;  // 0..1
    float fogColour[4];
    float fogStart, fogEnd;
    uint32_t blendSrc, blendDest, blendSrcAlpha, blendDestAlpha;  // GL factors
    int32_t stencilFunc, stencilRef, stencilReadMask;              // codes / values
    int32_t stencilFail, stencilDepthFail, stencilPass;
    int32_t cullMode;
    int32_t colourMask;
    // Sampler states 0..8, one value per stage.
    int32_t sampler[RS_SAMPLER_STATES - 1][RS_STAGES];
    // Incremented by every applied sampler state; a texture object compares it with its own copy.
    int32_t samplerGeneration;
};
extern GR_StateMirrors GR_Mirrors;

// The three translation tables (codes outside a table give its stated fallback).
uint32_t GR_BlendFactorColour(int32_t code);
uint32_t GR_BlendFactorAlpha(int32_t code);
uint32_t GR_CompareFunc(int32_t code);
uint32_t GR_StencilOp(int32_t code);

void GR_ApplyRenderState(int32_t index, int32_t value);
void GR_ApplySamplerState(int32_t stage, int32_t state, int32_t value);
// Face culling for a cull-mode value under the current target's y direction.
void GR_ApplyCullMode(int32_t mode);

void GR_D3D_SetBlendFactors(int32_t src, int32_t dest);
void GR_D3D_SetBlendMode(int32_t mode);
void GR_D3D_SetLighting(bool on);
void GR_D3D_SetInterpolation(bool linear);
bool GR_D3D_GetInterpolation();
