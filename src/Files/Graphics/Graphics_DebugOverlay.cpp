// The debug overlay: timing markers from a fixed pool, the fps they measure, the frame counter, and
// the drawing over the finished frame (timing bars, fps line, about panel, audio and texture-group
// panels) with the debug font's printers.
#include "Files/Graphics/Graphics_DebugOverlay.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Data.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Pointer.h"
#include "Files/Particle/BuiltinImages.h"
#include "Files/Object/Object_Class.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Sound/DIZezaDU/AL.h"
#include "Platform/RunnerVersion.h"
#include "Platform/Timing.h"
#include "Files/Sound/Audio_SyncGroup.h"

// Times nested stretches of each frame, turns the length of the frame's first marker into a frame
// rate, and draws the panels asked for over the finished picture. Starting a frame empties the
// marker pool and opens "Total" as marker 0; begin and end calls then nest through a stack of
// pointers into that pool. Ending the frame measures marker 0, lets a tap change the flags, and
// draws between GR_Overlay_Begin and GR_Overlay_End, which swap the game's render state out and
// back. A begin call or frame end with no frame open starts one itself.
int32_t GR_DebugOverlayFlags = 0;

// Seven steps open the panel, eight unlock its toggles: corners of the 10 x 10 grid and its middle.
const GR_TapStep GR_OpenSequence[7] = {{0, 0, 1}, {9, 0, 1}, {9, 9, 1}, {0, 9, 1}, {0, 0, 1}, {5, 5, 2}, {9, 9, 1}};
const GR_TapStep GR_UnlockSequence[8] = {{5, 5, 2}, {0, 0, 1}, {5, 5, 2}, {9, 0, 1},
                                         {5, 5, 2}, {9, 9, 1}, {5, 5, 2}, {0, 9, 1}};

namespace {

constexpr int32_t kMarkers = 1024;
// "Total" takes the first level, which leaves 19 for markers nested inside it.
constexpr int32_t kDepth = 20;
constexpr float kTimingScale = 66666.664f;  // µs across the client width: 1/15 s

struct TimingMarker {
    // Microseconds. An open marker has end = start - 1, so end < start means it has not been
    // closed.
    int64_t start, end;
    uint32_t colour;
    // The caller's pointer is kept, not a copy, so the text must outlive the marker.
    const char* name;
};

TimingMarker s_Markers[kMarkers];
int32_t s_MarkerCount = 0;
// Points into s_Markers, which never moves; pool and stack are emptied together at frame start, so
// no entry outlives its marker.
TimingMarker* s_Stack[kDepth];
int32_t s_Depth = 0;
bool s_FrameOpen = false;
int64_t s_FrameStart = 0;
float s_Fps = 0.0f;
int32_t s_FrameCount = 0;
int32_t s_BindsAtStart = 0;
int32_t s_DrawCallsAtStart = 0;
int64_t s_PresentTime = 0;
// Shared by the open and the unlock sequence, as only one of them can be tapped at a time.
int32_t s_SequenceStep = 0;
TextureObject* s_FontTexture = nullptr;

// There is a single save slot, so overlay brackets must not nest: a second begin would overwrite
// the game's state with the overlay's.
struct OverlaySave {
    bool zTest, lighting, fog;
    int32_t cull;
    float view[16], projection[16];
} s_Save;

float ClientWidth() { return float(GR_D3D_GetDisplayWidth()); }
float ClientHeight() { return float(GR_D3D_GetDisplayHeight()); }

const DebugGlyphRect* Glyph(uint8_t c) {
    return c >= DEBUG_FONT_FIRST && c <= DEBUG_FONT_LAST ? &g_DebugFontGlyphs[c - DEBUG_FONT_FIRST] : nullptr;
}

// Two triangles sharing a diagonal. The caller's pointer is moved on by six vertices, so
// successive calls fill one allocation.
void Quad(GR_Vertex16*& v, float x0, float y0, float x1, float y1, float z, uint32_t c) {
    const float pts[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x1, y1}, {x0, y1}, {x0, y0}};
    for (const auto& p : pts) *v++ = GR_Vertex16{p[0], p[1], z, c};
}

void DrawTimingBars() {
    // Pixels per microsecond. On a 1280-pixel client a 16,667 µs marker is about 320 pixels long,
    // a quarter of the width.
    const float s = ClientWidth() / kTimingScale;
    // Closed markers are counted first because the vertices are allocated in one piece; this test
    // must match the skip in the drawing loop, or the block would be over- or underfilled.
    int32_t used = 0;
    for (int32_t i = 0; i < s_MarkerCount; ++i)
        if (s_Markers[i].end >= s_Markers[i].start) ++used;
    auto* v = static_cast<GR_Vertex16*>(GR_Batch_AllocVerts(4, nullptr, GR_LAYOUT_COLOUR, (used + 1) * 6));
    // The extra quad in the allocation. Depth testing is off inside the bracket, so drawing it
    // first puts it behind the markers, and nested markers, begun later, cover their parents.
    Quad(v, 0, 10, s * float(s_PresentTime), 20, 0.5f, 0xFFFFFFFFu);
    for (int32_t i = 0; i < s_MarkerCount; ++i) {
        const TimingMarker& m = s_Markers[i];
        if (m.end < m.start) continue;  // still open: it has no span to show
        Quad(v, s * float(m.start - s_FrameStart), 10, s * float(m.end - s_FrameStart), 20, 0.5f, m.colour);
    }
    auto* t = static_cast<GR_Vertex16*>(GR_Batch_AllocVerts(2, nullptr, GR_LAYOUT_COLOUR, 10));
    // The full width stands for 1/15 s, so the five ticks, two vertices each, are 1/60 s apart.
    const int32_t q = int32_t(ClientWidth()) / 4;
    for (int32_t k = 0; k < 5; ++k) {
        *t++ = GR_Vertex16{float(q * k), 8, 0.4f, 0xFFFFFFFFu};
        *t++ = GR_Vertex16{float(q * k), 20, 0.4f, 0xFFFFFFFFu};
    }
}

void DrawAbout() {
    const float w = ClientWidth();
    auto* v = static_cast<GR_Vertex16*>(GR_Batch_AllocVerts(5, nullptr, GR_LAYOUT_COLOUR, 4));
    v[0] = {0, 100, 0, 0xC0000000u};
    v[1] = {0, 0, 0, 0xC0000000u};
    v[2] = {w, 100, 0, 0xC0000000u};
    v[3] = {w, 0, 0, 0xC0000000u};
    GR_DebugText_PrintfCentred(0xFFFFFFFFu, 40, w, "Pazu Games Runner v%d.%d(%d)[%s]%c", kRunnerVersionMajor,
                               kRunnerVersionMinor, kRunnerVersionBuild, kRunnerRevision,
                               Object_SawSpriteMarker() ? '*' : ' ');
    // A null display name is replaced by an empty string, since "%s" must not be given a null
    // pointer.
    if (g_GameHeader.header)
        GR_DebugText_PrintfCentred(0xFFFFFFFFu, 54, w, "Game : %s v%d.%d",
                                   g_GameHeader.displayName ? g_GameHeader.displayName : "", g_Options.versionMajor,
                                   g_Options.versionMinor);
    // The position of this label and of the two toggles below is repeated as fixed hit boxes in
    // GR_DebugOverlay_HandleRelease; move both together.
    GR_DebugText_PrintfAt(0xFFFFFFFFu, w - 80, 80, "CLOSE");
    if (GR_DebugOverlayFlags & GR_OVERLAY_UNLOCKED) {
        GR_DebugText_PrintfAt(0xFFFFFFFFu, 10, 10, (GR_DebugOverlayFlags & GR_OVERLAY_BARS) ? "FPS : ON" : "FPS : OFF");
        GR_DebugText_PrintfAt(0xFFFFFFFFu, 10, 30,
                              (GR_DebugOverlayFlags & GR_OVERLAY_AUDIO) ? "AUDIO : ON" : "AUDIO : OFF");
    }
}

// The audio overlay draws through the debug font and rectangles.
struct OverlayCanvas : AudioDebugCanvas {
    float TextWidth(const char* text) override { return float(GR_DebugText_Width(text, 0x7FFFFFFF)); }
    float LineHeight() override { return float(GR_DebugText_LineHeight()); }
    void Text(uint32_t outline, uint32_t colour, float x, float y, const char* text) override {
        // Passed through "%s" so that a percent sign in the text is printed rather than read as a
        // format.
        GR_DebugText_Printf(outline, colour, x, y, "%s", text);
    }
    void Rect(uint32_t colour, float x, float y, float width, float height) override {
        GR_Draw_DebugRect(colour, x, y, width, height);
    }
};

// The game area the touch position is scaled to: view 0's port when the room shows it, else the
// room, else the display.
void GameArea(int32_t* a, int32_t* b) {
    *a = GR_D3D_GetDisplayWidth();
    *b = GR_D3D_GetDisplayHeight();
    CRoom* room = CurrentRoom;
    if (!room) return;
    if (room->enableViews && room->views[0] && room->views[0]->visible) {
        *a = room->views[0]->wport;
        *b = room->views[0]->hport;
    } else {
        *a = room->width;
        *b = room->height;
    }
}

void HandleTouch() {
    if (!Mouse_CheckButtonReleased(1, 0)) return;
    const int32_t dw = GR_D3D_GetDisplayWidth(), dh = GR_D3D_GetDisplayHeight();
    if (dw <= 0 || dh <= 0) return;
    int32_t a = 0, b = 0;
    GameArea(&a, &b);
    // Widened to 64 bits before multiplying so the product cannot overflow; multiplying before
    // dividing keeps the precision.
    const int32_t px = int32_t(int64_t(a) * IO_MouseRawX(0) / dw);
    const int32_t py = int32_t(int64_t(b) * IO_MouseRawY(0) / dh);
    GR_DebugOverlay_HandleRelease(px, py, dw, dh);
}

void Match(const GR_TapStep* steps, int32_t count, int32_t cx, int32_t cy, int32_t flag) {
    // The step can be left over from the longer sequence: closing the panel after seven correct
    // unlock taps leaves 7, which is past the end of the seven-step open sequence.
    if (s_SequenceStep >= count) s_SequenceStep = 0;
    const GR_TapStep& s = steps[s_SequenceStep];
    // Tolerance is in grid cells on each axis: {5, 5, 2} accepts cells 3 to 7, and {9, 0, 1}
    // accepts columns 8 and 9 with rows 0 and 1. A miss starts over, and the missed tap is not
    // tried as a first step.
    if (std::abs(cx - s.x) > s.tolerance || std::abs(cy - s.y) > s.tolerance) {
        s_SequenceStep = 0;
        return;
    }
    if (++s_SequenceStep == count) {
        GR_DebugOverlayFlags |= flag;
        s_SequenceStep = 0;
    }
}

}  // namespace

// ---- timing ----------------------------------------------------------------------------------------

// The debug-font texture is made on first use (the overlay's first draw, or the default font of an
// older package), not here: most games never show either.
void GR_DebugOverlay_Init() {
    s_Depth = 0;
    s_FrameOpen = false;
}

void GR_TimingBar_StartFrame() {
    // Set before the begin call below, which would otherwise find no open frame and call this
    // function again without end.
    s_FrameOpen = true;
    s_FrameStart = Timing_GetMicroseconds();
    s_BindsAtStart = Texture_BindCount();
    s_DrawCallsAtStart = GR_Batch_DrawCalls;
    // Emptying the pool here makes "Total" marker 0, the one GR_DebugOverlay_EndFrame measures.
    s_MarkerCount = 0;
    s_Depth = 0;
    GR_TimingBar_Begin(0xFF000080u, "Total");
}

void GR_TimingBar_Begin(uint32_t colour, const char* name) {
    if (!s_FrameOpen) GR_TimingBar_StartFrame();
    // A full pool or a full stack ignores the call; its End still closes the innermost marker.
    if (s_MarkerCount >= kMarkers || s_Depth >= kDepth) return;
    TimingMarker& m = s_Markers[s_MarkerCount++];
    m.start = Timing_GetMicroseconds();
    m.end = m.start - 1;
    m.colour = colour;
    m.name = name;
    s_Stack[s_Depth++] = &m;
}

void GR_TimingBar_End() {
    // A surplus call is ignored once the stack is empty, but one made while only "Total" is open
    // closes it early and shortens the measured frame.
    if (s_Depth <= 0) return;
    s_Stack[--s_Depth]->end = Timing_GetMicroseconds();
}

void GR_DebugOverlay_EndFrame() {
    if (!s_FrameOpen) GR_TimingBar_StartFrame();
    // Closes the innermost open marker only, so every nested begin needs its end before this point
    // for that marker to be "Total".
    if (s_Depth > 0) s_Stack[s_Depth - 1]->end = Timing_GetMicroseconds();
    s_Depth = 0;
    // Added as unsigned because signed overflow is undefined; after 2147483647 the count goes on
    // from -2147483648.
    s_FrameCount = int32_t(uint32_t(s_FrameCount) + 1u);
    // Runs before the flags are read below, so a tap that opens or closes a panel takes effect in
    // this same frame.
    HandleTouch();
    const float previous = s_Fps;
    const int64_t span = s_Markers[0].end - s_Markers[0].start;
    // A span of 4000 µs gives 250 fps. A zero span, or a marker still open, gives 0 instead of
    // dividing by it.
    s_Fps = span > 0 ? 1000000.0f / float(span) : 0.0f;
    const int32_t flags = GR_DebugOverlayFlags;
    // Nothing asked for: the overlay's drawing bracket is skipped.
    if (flags & (GR_OVERLAY_ABOUT | GR_OVERLAY_BARS | GR_OVERLAY_AUDIO | GR_OVERLAY_SYNC_GROUPS |
                 GR_OVERLAY_TEXTURE_GROUPS)) {
        GR_Overlay_Begin();
        if (flags & GR_OVERLAY_BARS) {
            DrawTimingBars();
            // Shows the rate of the frame before, while GR_DebugOverlay_GetFPS already returns the
            // new one.
            GR_DebugText_Printf(0xFF000000u, 0xFFFFFFFFu, 0, 0, "%dfps\t\t(%d)(%d)", int32_t(previous),
                                GR_DebugOverlay_TextureChanges(), GR_DebugOverlay_BatchSubmissions());
        }
        if (flags & GR_OVERLAY_ABOUT) DrawAbout();
        OverlayCanvas canvas;
        if (flags & GR_OVERLAY_AUDIO) alDebugDrawSources(canvas);
        if (flags & GR_OVERLAY_SYNC_GROUPS) Audio_DrawSyncGroupDebug(canvas);
        if (GR_DebugOverlayFlags & GR_OVERLAY_TEXTURE_GROUPS) TextureGroup_DrawInfo();
        GR_Overlay_End();
    }
    // Cleared last, so a marker begun while the panels draw joins this frame instead of starting
    // another.
    s_FrameOpen = false;
}

int32_t GR_DebugOverlay_FrameCount() { return s_FrameCount; }
float GR_DebugOverlay_GetFPS() { return s_Fps; }
void GR_DebugOverlay_SetPresentTime(int64_t microseconds) { s_PresentTime = microseconds; }
int32_t GR_DebugOverlay_TextureChanges() { return Texture_BindCount() - s_BindsAtStart; }
int32_t GR_DebugOverlay_BatchSubmissions() { return GR_Batch_DrawCalls - s_DrawCallsAtStart; }

TextureObject* GR_DebugOverlay_GetFontTexture() {
    // A failed creation leaves null here, so the next request tries again.
    if (!s_FontTexture) s_FontTexture = BuiltinImages_CreateTexture(BUILTIN_IMAGE_DEBUG_FONT);
    return s_FontTexture;
}
// Once forgotten, GR_DebugOverlay_FreeFontTexture finds nothing to free, which prevents a double
// free; a later request makes a new texture.
void GR_DebugOverlay_ForgetFontTexture() { s_FontTexture = nullptr; }
void GR_DebugOverlay_FreeFontTexture() {
    if (s_FontTexture) FreeTexture(s_FontTexture);
    s_FontTexture = nullptr;
}

// ---- the drawing bracket -------------------------------------------------------------------------------

void GR_Overlay_Begin() {
    // Geometry still queued belongs to the game's state and matrices, so it is submitted before
    // either changes.
    GR_Batch_Flush();
    RenderStateManager& rs = g_RenderStateManager;
    rs.SaveState();
    s_Save.zTest = rs.GetRenderState(RS_ZENABLE) != 0;
    s_Save.lighting = rs.GetRenderState(RS_LIGHTING) != 0;
    s_Save.fog = rs.GetRenderState(RS_FOGENABLE) != 0;
    s_Save.cull = rs.GetRenderState(RS_CULLMODE);
    GR_D3D_GetMatrix(GR_MATRIX_VIEW, s_Save.view);
    GR_D3D_GetMatrix(GR_MATRIX_PROJECTION, s_Save.projection);
    const float w = ClientWidth(), h = ClientHeight();
    float world[16], view[16], projection[16];
    Matrix_BuildIdentity(world);
    Matrix_BuildIdentity(view);
    // Guards the divisions below. The shift moves the top-left origin to the corner of a
    // projection centred on zero: a width of 1280 gives -640 - 1/1280.
    if (w > 0 && h > 0) {
        view[12] = std::trunc(-w / 2) - 1.0f / w;
        view[13] = std::trunc(-h / 2) + 1.0f / h;
    }
    // Puts the small z values used by the overlay, 0 to 0.7, well inside the 1 to 32000 depth
    // range.
    view[14] = 16000.0f;
    Matrix_BuildOrtho(projection, w, -h * float(GR_TargetYSign), 1.0f, 32000.0f);
    GR_D3D_SetMatrices(world, view, projection);
    rs.SetRenderState(RS_CULLMODE, 0);
    rs.SetRenderState(RS_ZENABLE, 0);
    rs.SetRenderState(RS_LIGHTING, 0);
    rs.SetRenderState(RS_FOGENABLE, 0);
    rs.SetRenderState(RS_ALPHABLENDENABLE, 1);
    SetTexture(Shader_BaseTextureStage, GR_DebugOverlay_GetFontTexture());
}

void GR_Overlay_End() {
    // The overlay's own geometry may still be queued and must be drawn before its texture, state
    // and matrices go.
    GR_Batch_Flush();
    SetTexture(Shader_BaseTextureStage, nullptr);
    RenderStateManager& rs = g_RenderStateManager;
    rs.SetRenderState(RS_CULLMODE, s_Save.cull);
    rs.SetRenderState(RS_ZENABLE, s_Save.zTest);
    rs.SetRenderState(RS_LIGHTING, s_Save.lighting);
    rs.SetRenderState(RS_FOGENABLE, s_Save.fog);
    rs.SetRenderState(RS_ALPHABLENDENABLE, 1);
    GR_D3D_SetMatrices(nullptr, s_Save.view, s_Save.projection);
    rs.RestoreState();
}

// ---- debug-font text ------------------------------------------------------------------------------------

int32_t GR_DebugText_LineHeight() { return g_DebugFontGlyphs['@' - DEBUG_FONT_FIRST].height + 2; }

int32_t GR_DebugText_Draw(uint32_t colour, const char* text, int32_t maxChars, float x, float y, float xscale,
                          float yscale) {
    if (!text || maxChars <= 0) return 0;
    // Stops at maxChars or the terminator, so a buffer without a terminator is fine if it holds
    // maxChars bytes.
    const int32_t length = int32_t(strnlen(text, size_t(maxChars)));
    TextureObject* texture = GR_DebugOverlay_GetFontTexture();
    auto* v = length > 0 ? static_cast<GR_Vertex24*>(GR_Batch_AllocVerts(4, texture, GR_LAYOUT_TEXTURED, length * 6))
                         : nullptr;
    // Six vertices are reserved for each byte; tabs, spaces and bytes outside the glyph table use
    // none, and what remains is handed back at the end.
    int32_t unused = length * 6;
    float pen = std::trunc(x);
    const float top = std::trunc(y);
    constexpr float kU = 1.0f / DEBUG_FONT_IMAGE_WIDTH, kV = 1.0f / DEBUG_FONT_IMAGE_HEIGHT;
    for (int32_t i = 0; i < length; ++i) {
        const uint8_t c = uint8_t(text[i]);
        if (c == '\t') {
            // Moves to the next multiple of 64 pixels: 100 becomes 128, while a pen already at 128
            // stays there.
            pen = std::trunc((pen + 63.0f) / 64.0f) * 64.0f;
            continue;
        }
        const DebugGlyphRect* g = Glyph(c);
        if (!g) continue;  // no advance outside the table
        const float advance = float(g->width) * xscale;
        if (c != ' ') {
            const float right = pen + advance, bottom = top + float(g->height) * yscale;
            const float u0 = float(g->x) * kU, v0 = float(g->y) * kV;
            const float u1 = float(g->x + g->width) * kU, v1 = float(g->y + g->height) * kV;
            const GR_Vertex24 q[6] = {{pen, top, 0.7f, colour, u0, v0},       {right, top, 0.7f, colour, u1, v0},
                                      {right, bottom, 0.7f, colour, u1, v1}, {right, bottom, 0.7f, colour, u1, v1},
                                      {pen, bottom, 0.7f, colour, u0, v1},   {pen, top, 0.7f, colour, u0, v0}};
            std::memcpy(v, q, sizeof q);
            v += 6;
            unused -= 6;
        }
        pen += advance;
    }
    // The write pointer moves only for drawn glyphs, so the unused vertices lie together at the
    // end of the allocation.
    if (unused > 0) GR_Batch_UnallocVerts(unused);
    return int32_t(pen - x);
}

int32_t GR_DebugText_Width(const char* text, int32_t maxChars) {
    if (!text) return 0;
    int32_t width = 0;
    // Takes no account of scale or tab stops, so it agrees with the advance of GR_DebugText_Draw
    // only at scale 1 and without tabs.
    for (int32_t i = 0; i < maxChars && text[i]; ++i)
        if (const DebugGlyphRect* g = Glyph(uint8_t(text[i]))) width += g->width;
    return width;
}

namespace {
// Longer text is cut at 2047 bytes.
int32_t Format(char (&buffer)[2048], const char* format, va_list args) {
    std::vsnprintf(buffer, sizeof buffer, format, args);
    // Measured from the buffer because vsnprintf returns the length of the uncut text, which may
    // exceed what was stored.
    return int32_t(std::strlen(buffer));
}
}  // namespace

int32_t GR_DebugText_Printf(uint32_t outline, uint32_t colour, float x, float y, const char* format, ...) {
    if (!format) return 0;
    char text[2048];
    va_list args;
    va_start(args, format);
    const int32_t n = Format(text, format, args);
    va_end(args);
    const float off[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    // The outline copies go first so that the text itself lands on top of them.
    for (const auto& o : off) GR_DebugText_Draw(outline, text, n, x + o[0], y + o[1], 1, 1);
    return GR_DebugText_Draw(colour, text, n, x, y, 1, 1) + 2;
}

int32_t GR_DebugText_PrintfAt(uint32_t colour, float x, float y, const char* format, ...) {
    if (!format) return 0;
    char text[2048];
    va_list args;
    va_start(args, format);
    const int32_t n = Format(text, format, args);
    va_end(args);
    return GR_DebugText_Draw(colour, text, n, x, y, 1, 1);
}

int32_t GR_DebugText_PrintfCentred(uint32_t colour, float y, float width, const char* format, ...) {
    if (!format) return 0;
    char text[2048];
    va_list args;
    va_start(args, format);
    const int32_t n = Format(text, format, args);
    va_end(args);
    // A text 81 pixels wide in a width of 1280 starts at (1281 - 81) / 2 = 600; one wider than the
    // area starts at a negative x.
    const float x = (width + 1.0f - float(GR_DebugText_Width(text, n))) * 0.5f;
    return GR_DebugText_Draw(colour, text, n, x, y, 1, 1);
}

void GR_Draw_DebugRect(uint32_t colour, float x, float y, float w, float h) {
    auto* v = static_cast<GR_Vertex16*>(GR_Batch_AllocVerts(5, nullptr, GR_LAYOUT_COLOUR, 4));
    v[0] = {x, y + h, 0, colour};
    v[1] = {x, y, 0, colour};
    v[2] = {x + w, y + h, 0, colour};
    v[3] = {x + w, y, 0, colour};
}

// ---- taps ----------------------------------------------------------------------------------------------

void GR_DebugOverlay_HandleRelease(int32_t px, int32_t py, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    const float w = float(width);
    if (GR_DebugOverlayFlags & GR_OVERLAY_ABOUT) {
        if (float(px) > w - 80 && float(px) < w - 16 && py >= 81 && py <= 95) {
            // Closing also drops the unlock, so the second sequence must be tapped again next
            // time; the bars and audio panels stay as they were.
            GR_DebugOverlayFlags &= ~(GR_OVERLAY_ABOUT | GR_OVERLAY_UNLOCKED);
            return;
        }
        if (GR_DebugOverlayFlags & GR_OVERLAY_UNLOCKED) {
            if (px >= 11 && px <= 73) {
                if (py >= 11 && py <= 25) GR_DebugOverlayFlags ^= GR_OVERLAY_BARS;
                else if (py >= 31 && py <= 45) GR_DebugOverlayFlags ^= GR_OVERLAY_AUDIO;
            }
            // With the toggles unlocked, no other tap reaches the sequences.
            return;
        }
    }
    // Maps to a 10 x 10 grid: 700 of 1280 falls in column 5. A position equal to the width gives
    // 10 and is rejected below.
    const int32_t cx = int32_t(std::trunc(float(px) / w * 10.0f));
    const int32_t cy = int32_t(std::trunc(float(py) / float(height) * 10.0f));
    if (cx < 0 || cx > 9 || cy < 0 || cy > 9) return;
    if (GR_DebugOverlayFlags & GR_OVERLAY_ABOUT) Match(GR_UnlockSequence, 8, cx, cy, GR_OVERLAY_UNLOCKED);
    else Match(GR_OpenSequence, 7, cx, cy, GR_OVERLAY_ABOUT);
}

int32_t GR_DebugOverlay_SequenceStep() { return s_SequenceStep; }
