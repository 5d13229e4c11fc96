// Render and sampler states: the dirty-bit rule, the flush in index order, the GL translation of
// every state and its mirrors, and the stack of saved state sets.
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"

#include <GLES2/gl2.h>

#include <bit>
#include <cstring>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Platform/OutputChannel.h"

// Setters only record wanted values in pending arrays and keep one dirty bit for a state whose
// pending and applied values differ. Flush walks those bits in rising order, render states first,
// and passes each value to an apply function that translates the code for GL. The apply functions
// also write GR_Mirrors, which keeps the values that GL takes in groups, such as four blend
// factors in one call, and those with no GL call here, such as fog and alpha test. Saving copies
// the pending arrays to a fixed stack, and restoring sends them back through the setters, so it
// too waits for the next flush.
GR_StateMirrors GR_Mirrors{};

namespace {

// Float states share the int32 arrays as raw bits: 1.0f is stored as 0x3F800000, and the fog cases
// cast it back when applied.
constexpr int32_t FloatBits(float f) { return std::bit_cast<int32_t>(f); }

// Indexed by RenderState. Entries 6 and 7 hold codes 5 and 6, so blending starts as GL_SRC_ALPHA
// with GL_ONE_MINUS_SRC_ALPHA, and entry 24 holds 15, which writes all four channels.
constexpr int32_t kRenderDefaults[RS_COUNT] = {
    0, 0, 3, 2, 1, 0, 5, 6, 0, 4, 0, 5, 1, 0, 0, 0, 1, FloatBits(0.0f), FloatBits(1.0f),
    0, 0, 0, 0, 3, 15, 0, 1, 1, 1, 8, 0, -1, -1, 0, 5, 6,
};

constexpr int32_t kSamplerDefaults[RS_SAMPLER_STATES] = {
    1, 1, 1, 1, 1, FloatBits(0.0f), FloatBits(16.0f), FloatBits(0.0f), 16, 2,
};

// Blend codes 1..11: the GL factor for a colour state and for an alpha state.
constexpr uint32_t kBlendColour[12] = {
    GL_ZERO,      GL_ZERO,           GL_ONE,       GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
    GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
    GL_SRC_ALPHA_SATURATE,
};
// Differs from the colour table at codes 3, 4, 9 and 10, where a colour factor gives way to the
// matching alpha factor.
constexpr uint32_t kBlendAlpha[12] = {
    GL_ZERO,      GL_ZERO,           GL_ONE,       GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA,
    GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA,
    GL_SRC_ALPHA_SATURATE,
};
constexpr uint32_t kCompare[9] = {
    GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS,
};
constexpr uint32_t kStencilOp[9] = {
    GL_KEEP, GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR, GL_DECR,
};

// GL takes the four factors together, so changing one sends the other three again from the
// mirrors. A flush that changes several passes through mixed sets, and the last call leaves the
// full new one.
void ApplyBlendFunc() {
    glBlendFuncSeparate(GR_Mirrors.blendSrc, GR_Mirrors.blendDest, GR_Mirrors.blendSrcAlpha, GR_Mirrors.blendDestAlpha);
}

// The stencil mirrors hold engine codes, unlike the blend mirrors, which hold GL factors, so
// translation happens here on each call.
void ApplyStencilOp() {
    glStencilOp(GR_StencilOp(GR_Mirrors.stencilFail), GR_StencilOp(GR_Mirrors.stencilDepthFail),
                GR_StencilOp(GR_Mirrors.stencilPass));
}

// The cast turns the default mask of -1 into all bits set.
void ApplyStencilFunc() {
    glStencilFunc(GR_CompareFunc(GR_Mirrors.stencilFunc), GR_Mirrors.stencilRef, GLuint(GR_Mirrors.stencilReadMask));
}

void Enable(GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); }

}  // namespace

RenderStateManager g_RenderStateManager;

// Code 0 and anything past the table fall back to GL_ZERO here, while comparisons fall back to
// GL_ALWAYS and stencil operations to GL_KEEP.
uint32_t GR_BlendFactorColour(int32_t code) { return code >= 1 && code <= 11 ? kBlendColour[code] : GL_ZERO; }
uint32_t GR_BlendFactorAlpha(int32_t code) { return code >= 1 && code <= 11 ? kBlendAlpha[code] : GL_ZERO; }
uint32_t GR_CompareFunc(int32_t code) { return code >= 1 && code <= 8 ? kCompare[code] : GL_ALWAYS; }
uint32_t GR_StencilOp(int32_t code) { return code >= 1 && code <= 8 ? kStencilOp[code] : GL_KEEP; }

// Zeroing the whole object works because it holds nothing but plain integers and has no virtual
// methods; a member with its own constructor would be overwritten. It also gives state 0 its
// value, which SetDefaults skips.
RenderStateManager::RenderStateManager() {
    std::memset(this, 0, sizeof *this);
    m_samplerDirty[0] = m_samplerDirty[1] = ~uint64_t(0);
    m_depth = 0;
    SetDefaults();
}

void RenderStateManager::SetDefaults() {
    for (int32_t i = 1; i < RS_COUNT; ++i) m_appliedRender[i] = m_pendingRender[i] = kRenderDefaults[i];
    for (int32_t s = 0; s < RS_STAGES; ++s)
        for (int32_t k = 0; k < RS_SAMPLER_STATES; ++k) m_appliedSampler[s][k] = m_pendingSampler[s][k] = kSamplerDefaults[k];
    // Everything is marked dirty although both copies agree, because equal copies say nothing
    // about what GL itself holds.
    m_renderDirty = m_samplerDirty[0] = m_samplerDirty[1] = m_anyDirty = ~uint64_t(0);
}

// Both sampler words fold into bit 0, so the summary is good only for a test against zero: bit 0
// does not tell a sampler change from render state 0.
void RenderStateManager::UpdateSummary() {
    m_anyDirty = m_renderDirty | ((m_samplerDirty[0] | m_samplerDirty[1]) ? 1 : 0);
}

// The dirty bit follows the difference between pending and applied, not the number of calls. With
// 1 applied, setting 0 raises the bit and setting 1 again clears it, so the pair costs no GL call.
void RenderStateManager::SetRenderState(int32_t index, int32_t value) {
    if (index < 0 || index >= RS_COUNT || value == m_pendingRender[index]) return;
    m_pendingRender[index] = value;
    // With 36 states the shift must be done in 64 bits.
    const uint64_t bit = uint64_t(1) << index;
    if (value == m_appliedRender[index]) m_renderDirty &= ~bit;
    else m_renderDirty |= bit;
    UpdateSummary();
}

void RenderStateManager::SetSamplerState(int32_t stage, int32_t state, int32_t value) {
    if (stage < 0 || stage >= RS_STAGES || state < 0 || state >= RS_SAMPLER_STATES) return;
    if (value == m_pendingSampler[stage][state]) return;
    m_pendingSampler[stage][state] = value;
    // The 80 sampler bits span two words: stage 6, state 5 is bit 65, which is bit 1 of the second
    // word.
    const int32_t b = stage * RS_SAMPLER_STATES + state;
    const uint64_t bit = uint64_t(1) << (b & 63);
    if (value == m_appliedSampler[stage][state]) m_samplerDirty[b >> 6] &= ~bit;
    else m_samplerDirty[b >> 6] |= bit;
    UpdateSummary();
}

// Reads the pending value, so a caller sees its own change before any flush.
int32_t RenderStateManager::GetRenderState(int32_t index) const {
    return index >= 0 && index < RS_COUNT ? m_pendingRender[index] : 0;
}

int32_t RenderStateManager::GetSamplerState(int32_t stage, int32_t state) const {
    if (stage < 0 || stage >= RS_STAGES || state < 0 || state >= RS_SAMPLER_STATES) return 0;
    return m_pendingSampler[stage][state];
}

int32_t RenderStateManager::GetAppliedSamplerState(int32_t stage, int32_t state) const {
    if (stage < 0 || stage >= RS_STAGES || state < 0 || state >= RS_SAMPLER_STATES) return 0;
    return m_appliedSampler[stage][state];
}

// The dirty words are cleared only after their walk, so the apply functions must not call the
// setters: a bit raised for a state already passed would be wiped unsent.
void RenderStateManager::Flush() {
    if (m_renderDirty) {
        for (int32_t i = 0; i < RS_COUNT; ++i) {
            if (!(m_renderDirty & (uint64_t(1) << i))) continue;
            GR_ApplyRenderState(i, m_pendingRender[i]);
            m_appliedRender[i] = m_pendingRender[i];
        }
        m_renderDirty = 0;
    }
    if (m_samplerDirty[0] | m_samplerDirty[1]) {
        // The walk stops at bit 79, so the spare high bits that a full marking sets in the second
        // word are ignored.
        for (int32_t b = 0; b < RS_STAGES * RS_SAMPLER_STATES; ++b) {
            if (!(m_samplerDirty[b >> 6] & (uint64_t(1) << (b & 63)))) continue;
            const int32_t stage = b / RS_SAMPLER_STATES, state = b % RS_SAMPLER_STATES;
            GR_ApplySamplerState(stage, state, m_pendingSampler[stage][state]);
            m_appliedSampler[stage][state] = m_pendingSampler[stage][state];
        }
        m_samplerDirty[0] = m_samplerDirty[1] = 0;
    }
    m_anyDirty = 0;
}

// For times when GL may no longer match the applied copies: every state is sent again, whatever
// the comparison says.
void RenderStateManager::ForceFlush() {
    m_renderDirty = m_samplerDirty[0] = m_samplerDirty[1] = m_anyDirty = ~uint64_t(0);
    Flush();
}

// Saves pending values, so changes not yet flushed are part of the saved set.
void RenderStateManager::SaveState() {
    Entry& e = m_stack[m_depth];
    std::memcpy(e.render, m_pendingRender, sizeof e.render);
    std::memcpy(e.sampler, m_pendingSampler, sizeof e.sampler);
    // The depth stays within 0 to 31, which keeps the write above inside the stack.
    if (m_depth <= RS_STACK_SIZE - 2) {
        ++m_depth;
    } else {
        ConsoleChannel.Printf("GPU state stack has run out of space\n");
        m_depth = RS_STACK_SIZE - 1;
    }
}

void RenderStateManager::RestoreState() {
    if (m_depth >= 1) --m_depth;
    else ConsoleChannel.Printf("Attempting to drop below bottom of GPU state stack\n");
    // A copy: setting a state never touches the stack, but the entry stays readable as it was.
    const Entry e = m_stack[m_depth];
    // Going through the setters marks only the states that really differ, and nothing is sent to
    // GL until the next Flush.
    for (int32_t i = 0; i < RS_COUNT; ++i) SetRenderState(i, e.render[i]);
    for (int32_t s = 0; s < RS_STAGES; ++s)
        for (int32_t k = 0; k < RS_SAMPLER_STATES; ++k) SetSamplerState(s, k, e.sampler[s][k]);
}

// Reads the newest saved set without popping it.
int32_t RenderStateManager::PeekPrevState(int32_t index) const {
    if (m_depth < 1) {
        ConsoleChannel.Printf("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
        return 0;
    }
    return index >= 0 && index < RS_COUNT ? m_stack[m_depth - 1].render[index] : 0;
}

// State i lands at byte (i - 1) * 4, low byte first on any host, so 0x01020304 is written as 04 03
// 02 01. The count returned is 35 even when there is no buffer.
int32_t RenderStateManager::WriteStates(IBuffer* buffer) const {
    uint8_t bytes[(RS_COUNT - 1) * 4];
    for (int32_t i = 1; i < RS_COUNT; ++i) {
        const uint32_t v = uint32_t(m_pendingRender[i]);
        uint8_t* p = bytes + (i - 1) * 4;
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
        p[3] = uint8_t(v >> 24);
    }
    if (buffer) buffer->WriteBlock(buffer_u8, bytes, int32_t(sizeof bytes));
    return RS_COUNT - 1;
}

// A flipped y direction reverses the winding seen by GL, so the front face depends on
// GR_TargetYSign as well as the mode. This must run again when the sign changes, because the
// setters see no change in the mode and raise no bit.
void GR_ApplyCullMode(int32_t mode) {
    GR_Mirrors.cullMode = mode;
    const bool screen = GR_TargetYSign == 1;
    if (mode == 2) {
        glEnable(GL_CULL_FACE);
        glFrontFace(screen ? GL_CW : GL_CCW);
    } else if (mode == 1) {
        glEnable(GL_CULL_FACE);
        glFrontFace(screen ? GL_CCW : GL_CW);
    } else {
        glDisable(GL_CULL_FACE);
    }
}

// Alpha test, fog and lighting have no fixed function in GLES 2, so those cases only fill mirrors.
// The manager's applied copies are not touched here; a direct call leaves them out of step.
void GR_ApplyRenderState(int32_t index, int32_t value) {
    switch (index) {
        case RS_ZENABLE:
            GR_Mirrors.depthTest = value != 0;
            Enable(GL_DEPTH_TEST, value != 0);
            break;
        case RS_ZWRITEENABLE: glDepthMask(value != 0); break;
        case RS_ALPHATESTENABLE: GR_Mirrors.alphaTest = value != 0; break;
        case RS_FOGENABLE: GR_Mirrors.fog = value != 0; break;
        case RS_LIGHTING: GR_Mirrors.lighting = value != 0; break;
        case RS_SRCBLEND:
            GR_Mirrors.blendSrc = GR_BlendFactorColour(value);
            ApplyBlendFunc();
            break;
        case RS_DESTBLEND:
            GR_Mirrors.blendDest = GR_BlendFactorColour(value);
            ApplyBlendFunc();
            break;
        case RS_SRCBLENDALPHA:
            GR_Mirrors.blendSrcAlpha = GR_BlendFactorAlpha(value);
            ApplyBlendFunc();
            break;
        case RS_DESTBLENDALPHA:
            GR_Mirrors.blendDestAlpha = GR_BlendFactorAlpha(value);
            ApplyBlendFunc();
            break;
        case RS_CULLMODE: GR_ApplyCullMode(value); break;
        case RS_ZFUNC: glDepthFunc(GR_CompareFunc(value)); break;
        // A reference of 0 to 255 becomes 0 to 1, so 128 gives about 0.502.
        case RS_ALPHAREF: GR_Mirrors.alphaRef = float(value) / 255.0f; break;
        case RS_ALPHABLENDENABLE: Enable(GL_BLEND, value != 0); break;
        case RS_FOGCOLOR:
            // Red is the low byte: 0x0000FF gives (1, 0, 0), with alpha fixed at 1.
            GR_Mirrors.fogColour[0] = float(value & 0xFF) * (1.0f / 255.0f);
            GR_Mirrors.fogColour[1] = float((value >> 8) & 0xFF) * (1.0f / 255.0f);
            GR_Mirrors.fogColour[2] = float((value >> 16) & 0xFF) * (1.0f / 255.0f);
            GR_Mirrors.fogColour[3] = 1.0f;
            break;
        case RS_FOGSTART: GR_Mirrors.fogStart = std::bit_cast<float>(value); break;
        case RS_FOGEND: GR_Mirrors.fogEnd = std::bit_cast<float>(value); break;
        case RS_COLORWRITEENABLE:
            GR_Mirrors.colourMask = value;
            // Bits 1, 2, 4 and 8 are red, green, blue and alpha, so 7 leaves alpha unwritten.
            glColorMask((value & 1) != 0, (value & 2) != 0, (value & 4) != 0, (value & 8) != 0);
            break;
        case RS_STENCILENABLE: Enable(GL_STENCIL_TEST, value != 0); break;
        case RS_STENCILFAIL:
            GR_Mirrors.stencilFail = value;
            ApplyStencilOp();
            break;
        case RS_STENCILZFAIL:
            GR_Mirrors.stencilDepthFail = value;
            ApplyStencilOp();
            break;
        case RS_STENCILPASS:
            GR_Mirrors.stencilPass = value;
            ApplyStencilOp();
            break;
        case RS_STENCILFUNC:
            GR_Mirrors.stencilFunc = value;
            ApplyStencilFunc();
            break;
        case RS_STENCILREF:
            GR_Mirrors.stencilRef = value;
            ApplyStencilFunc();
            break;
        case RS_STENCILMASK:
            GR_Mirrors.stencilReadMask = value;
            ApplyStencilFunc();
            break;
        case RS_STENCILWRITEMASK: glStencilMask(GLuint(value)); break;
        default: break;  // 0, 2, 3, 11, 14, 16, 19, 20, 22, 23, 33 and anything outside 1..35
    }
}

void GR_ApplySamplerState(int32_t stage, int32_t state, int32_t value) {
    if (stage < 0 || stage >= RS_STAGES || state < 0 || state >= RS_SAMPLER_STATES) return;
    // Mirrors are indexed by state and then stage, the reverse of the manager's arrays.
    // SS_MIPENABLE has no row, yet it still advances the generation below.
    if (state < RS_SAMPLER_STATES - 1) GR_Mirrors.sampler[state][stage] = value;
    // Every frame's forced flush adds 80, so a run of days reaches the end of the range: wrap rather
    // than overflow, and step over -1, which marks a texture object never given its parameters.
    GR_Mirrors.samplerGeneration = int32_t(uint32_t(GR_Mirrors.samplerGeneration) + 1u);
    if (GR_Mirrors.samplerGeneration == -1) GR_Mirrors.samplerGeneration = 0;
    SetActiveTextureStage(stage);
}

// Colour and alpha get the same code but go through different tables: source code 9 becomes
// GL_DST_COLOR for colour and GL_DST_ALPHA for alpha.
void GR_D3D_SetBlendFactors(int32_t src, int32_t dest) {
    g_RenderStateManager.SetRenderState(RS_SRCBLEND, src);
    g_RenderStateManager.SetRenderState(RS_SRCBLENDALPHA, src);
    g_RenderStateManager.SetRenderState(RS_DESTBLEND, dest);
    g_RenderStateManager.SetRenderState(RS_DESTBLENDALPHA, dest);
}

// In GL terms mode 1 adds (source alpha, one), mode 2 pairs source alpha with one minus source
// colour, mode 3 darkens (zero, one minus source colour), and any other mode is ordinary alpha
// blending.
void GR_D3D_SetBlendMode(int32_t mode) {
    switch (mode) {
        case 1: GR_D3D_SetBlendFactors(5, 2); break;
        case 2: GR_D3D_SetBlendFactors(5, 4); break;
        case 3: GR_D3D_SetBlendFactors(1, 4); break;
        default: GR_D3D_SetBlendFactors(5, 6); break;
    }
}

void GR_D3D_SetLighting(bool on) { g_RenderStateManager.SetRenderState(RS_LIGHTING, on ? 1 : 0); }

void GR_D3D_SetInterpolation(bool linear) {
    for (int32_t s = 0; s < RS_STAGES; ++s) {
        g_RenderStateManager.SetSamplerState(s, SS_MAGFILTER, linear ? 1 : 0);
        g_RenderStateManager.SetSamplerState(s, SS_MINFILTER, linear ? 1 : 0);
    }
}

// Only stage 0 is asked, which speaks for the other stages as long as they were set together by
// GR_D3D_SetInterpolation.
bool GR_D3D_GetInterpolation() { return g_RenderStateManager.GetSamplerState(0, SS_MAGFILTER) == 1; }
