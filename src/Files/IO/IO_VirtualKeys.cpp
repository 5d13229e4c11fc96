// Virtual keys: the 128-entry table, the per-frame hit test of the touch list against the keys'
// GUI rectangles, their drawing as white boxes over the frame and their section of saved games.
#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Room/Room_Views.h"
#include "Files/Run/Run_SaveRecord.h"
#include "Platform/MemoryManager.h"
#include "Platform/Saturate.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"

namespace {

// Null before IO_VirtualKeysCreate and again after IO_VirtualKeysFree. The functions below either
// test it or go through IO_VirtualKey, so each can run without a table.
VirtualKey* s_Keys = nullptr;
// Entries 0 ... 31 touched in the previous frame; entries from 32 on have no bit and never react.
uint32_t s_PreviousHits = 0;
constexpr int32_t kReactingKeys = 32;
constexpr int32_t kSavedWords = 10;

bool InUse(const VirtualKey& key) { return key.flags & IO_VKEY_IN_USE; }

using V24 = GR_Vertex24;

}  // namespace

void IO_VirtualKeysCreate() {
    // A repeated call keeps the existing table with its keys and the previous hits.
    if (s_Keys) return;
    s_Keys = static_cast<VirtualKey*>(MM_AllocZero(sizeof(VirtualKey) * IO_VIRTUAL_KEYS));
    for (int32_t i = 0; i < IO_VIRTUAL_KEYS; ++i) s_Keys[i].index = uint16_t(i);
    s_PreviousHits = 0;
}

void IO_VirtualKeysFree() {
    MM_Free(s_Keys);
    s_Keys = nullptr;
    s_PreviousHits = 0;
}

VirtualKey* IO_VirtualKey(int32_t index) {
    return s_Keys && index >= 0 && index < IO_VIRTUAL_KEYS ? &s_Keys[index] : nullptr;
}

VirtualKey* IO_VirtualKeyFindFree() {
    // Free means that no flag at all is set, which is stricter than InUse being false.
    for (int32_t i = 0; s_Keys && i < IO_VIRTUAL_KEYS; ++i)
        if (s_Keys[i].flags == 0) return &s_Keys[i];
    return nullptr;
}

int32_t IO_VirtualKeyAdd(int32_t x, int32_t y, int32_t width, int32_t height, int32_t code) {
    VirtualKey* key = IO_VirtualKeyFindFree();
    if (!key) return -1;
    key->x1 = x;
    key->y1 = y;
    key->width = width;
    key->height = height;
    // The sum is made in 64 bits because a signed 32-bit overflow would be undefined. x2 and y2
    // lie just outside the key: x 100 with width 50 gives x2 150, and the hit test accepts 100 ...
    // 149.
    key->x2 = int32_t(int64_t(x) + width);
    key->y2 = int32_t(int64_t(y) + height);
    key->spare[0] = key->spare[1] = 0;
    key->key = code;
    key->button = 0;
    key->flags = IO_VKEY_IN_USE;
    // The handle is one above the index, so the first entry gives 1 and 0 is never returned.
    // IO_VirtualKey and IO_VirtualKeyDelete take the index itself.
    return key->index + 1;
}

void IO_VirtualKeyDelete(int32_t index) {
    if (VirtualKey* key = IO_VirtualKey(index)) key->flags = 0;
}

void IO_VirtualKeysClear() {
    for (int32_t i = 0; s_Keys && i < IO_VIRTUAL_KEYS; ++i) s_Keys[i].flags = 0;
}

void IO_VirtualKeysUpdate() {
    if (!s_Keys) return;
    float m[16];
    GUI_GetWindowToGuiMatrix(m);
    uint32_t hits = 0;
    IOTouchRecord* touches = IO_TouchList();
    for (int32_t t = 0; t < IO_TOUCH_RECORDS; ++t) {
        IOTouchRecord& touch = touches[t];
        if (!(uint32_t(touch.flags) & IO_TOUCH_LIVE)) continue;
        // The matrix is column-major: m[12] and m[13] hold the translation added to the scaled
        // window position.
        const float x = float(touch.x), y = float(touch.y);
        // Truncated; a degenerate GUI transform (not a number) lands at 0.
        const int32_t gx = Saturate_Int32(m[0] * x + m[4] * y + m[12]);
        const int32_t gy = Saturate_Int32(m[1] * x + m[5] * y + m[13]);
        for (int32_t k = 0; k < kReactingKeys; ++k) {
            const VirtualKey& key = s_Keys[k];
            // One touch can hit several overlapping keys, but with the far edges excluded it hits
            // only one of two keys that merely adjoin.
            if (InUse(key) && key.x1 <= gx && gx < key.x2 && key.y1 <= gy && gy < key.y2) hits |= 1u << k;
        }
        // Cleared whether or not a key was hit, so this touch counts again only once its record is
        // marked live anew.
        touch.flags = 0;
    }
    // Indexed by button - 1 and merged over the keys, so two keys bound to one button can report
    // different states for it in the same frame.
    uint8_t pressed[IO_BUTTONS] = {}, held[IO_BUTTONS] = {}, released[IO_BUTTONS] = {};
    for (int32_t k = 0; k < kReactingKeys; ++k) {
        const VirtualKey& key = s_Keys[k];
        if (!InUse(key)) continue;
        // With previous hits 01 and hits 11 in binary, key 0 is held and key 1 is newly pressed.
        // If the next hits are 10, key 0 is released and key 1 held.
        const bool touched = (hits >> k) & 1, changed = ((hits ^ s_PreviousHits) >> k) & 1;
        // A nonzero key code takes precedence over the button, even a negative one, which then
        // does nothing. A key code is reported in each touched frame, without regard to the
        // previous one.
        if (key.key != 0) {
            // Only codes 1 ... 255 are keys; IO_SetKeyNewDown ignores the rest, and 0 never gets here.
            if (touched && key.key > 0) IO_SetKeyNewDown(key.key);
        } else if (key.button >= 1 && key.button <= IO_BUTTONS) {
            const int32_t b = key.button - 1;
            pressed[b] |= touched && changed;
            held[b] |= touched && !changed;
            released[b] |= !touched && changed;
        }
    }
    IO_SetVirtualButtons(pressed, held, released);
    // Stored only after the loop, which still needs the older bits to find the changes.
    s_PreviousHits = hits;
}

void IO_VirtualKeysDraw() {
    if (!s_Keys) return;
    int32_t shown = 0;
    // The count sizes the vertex allocation, so it must use the same flag test as the drawing
    // loop, which writes six vertices for each shown key.
    for (int32_t i = 0; i < IO_VIRTUAL_KEYS; ++i) shown += (s_Keys[i].flags & IO_VKEY_SHOWN) ? 1 : 0;
    if (shown == 0) return;
    int32_t windowWidth = 0, windowHeight = 0, guiWidth = -1, guiHeight = -1;
    GR_GetWindowSize(&windowWidth, &windowHeight);
    GR_GetGuiSize(&guiWidth, &guiHeight);
    // A GUI size still at -1 falls back to the window's; the check after it keeps sx and sy from
    // dividing by zero.
    if (guiWidth == -1) guiWidth = windowWidth;
    if (guiHeight == -1) guiHeight = windowHeight;
    if (guiWidth <= 0 || guiHeight <= 0) return;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    GR_Window_GetAppSurfaceRect(&left, &top, &right, &bottom);
    // The left and top margins are taken to repeat on the opposite sides. A window 1280 wide with
    // left 160 gives a span of 960, so x 320 in a GUI 640 wide lands at 640.
    const float spanX = float(windowWidth - 2 * left), spanY = float(windowHeight - 2 * top);
    auto sx = [&](int32_t x) { return float(x) / float(guiWidth) * spanX + float(left); };
    auto sy = [&](int32_t y) { return float(y) / float(guiHeight) * spanY + float(top); };

    GR_Overlay_Begin();
    auto* v = static_cast<V24*>(GR_Batch_AllocVerts(4, GR_TexturePage_Texture(GR_WhiteTexturePage), GR_LAYOUT_TEXTURED,
                                                    shown * 6));
    // A refused allocation skips the loop, yet GR_Overlay_End still pairs with the begin.
    for (int32_t i = 0; v && i < IO_VIRTUAL_KEYS; ++i) {
        const VirtualKey& key = s_Keys[i];
        if (!(key.flags & IO_VKEY_SHOWN)) continue;
        const float x1 = sx(key.x1), y1 = sy(key.y1), x2 = sx(key.x2), y2 = sy(key.y2);
        // Two triangles that share the diagonal from (x1, y1) to (x2, y2).
        const float corners[6][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x2, y2}, {x1, y2}, {x1, y1}};
        for (const auto& c : corners) *v++ = V24{c[0], c[1], 0.5f, 0xFFFFFFFFu, 0.0f, 0.0f};
    }
    GR_Overlay_End();
}

void IO_VirtualKeysSave(IBuffer* b) {
    Save_S32(b, SAVE_FORMAT_MARK);
    // Without a table the count is 0, so the loader reads no entries.
    Save_S32(b, s_Keys ? IO_VIRTUAL_KEYS : 0);
    for (int32_t i = 0; s_Keys && i < IO_VIRTUAL_KEYS; ++i) {
        const VirtualKey& key = s_Keys[i];
        Save_S16(b, key.flags);
        Save_S16(b, key.index);
        // IO_VirtualKeysLoad assigns these by position: a change of order or number must be made
        // in both places.
        const int32_t words[kSavedWords] = {key.x1,    key.y1,     key.x2,       key.y2,       key.width,
                                           key.height, key.spare[0], key.spare[1], key.key, key.button};
        for (int32_t w : words) Save_S32(b, w);
    }
}

// Entries past the table's size are read over (the section that follows still loads); a count
// below 0 loads none.
bool IO_VirtualKeysLoad(IBuffer* b) {
    if (Load_S32(b) != SAVE_FORMAT_MARK) return false;
    const int32_t count = Load_S32(b);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t flags = Load_S16(b);
        Load_S16(b);  // the saved index: an entry keeps its own, which its handle is made from
        int32_t words[kSavedWords];
        for (int32_t& w : words) w = Load_S32(b);
        // The record is read in full before this test, which keeps the buffer in step. With no
        // table every entry is null and dropped.
        VirtualKey* key = IO_VirtualKey(i);
        if (!key) continue;
        key->flags = uint16_t(flags);
        key->x1 = words[0];
        key->y1 = words[1];
        // The far edges come from the save as they stand and are not worked out again from width
        // and height.
        key->x2 = words[2];
        key->y2 = words[3];
        key->width = words[4];
        key->height = words[5];
        key->spare[0] = words[6];
        key->spare[1] = words[7];
        key->key = words[8];
        key->button = words[9];
    }
    return true;
}
