// The on-screen keyboard controller: show and hide, the status that follows the keyboard
// notifications, the height inside the window, the status events, and the typed text.
#include "ios/RunnerKeyboardController.h"

#include <algorithm>
#include <memory>

#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Support/Support_Registry.h"
#include "Platform/OutputChannel.h"
#include "ios/DialogHost.h"
#include "Files/IO/IO_Main.h"

namespace {

// Keeps one keyboard controller object and moves it through the states of an on-screen keyboard.
// Show and hide requests flip its first-responder flag and send will/did pairs through
// RunnerKeyboard_Notify, which stores the status and frame, works out the covered height and posts
// a status event. Typed or deleted text edits the controller's UTF-8 string, which is then decoded
// and handed to the input unit whole. RunnerKeyboard_Init has to come first: the helpers in the
// unnamed namespace use the controller without a null check and rely on their callers for it.
std::unique_ptr<RunnerKeyboardController> s_Controller;

constexpr int32_t kSystemEvent = 75;
// The keyboard's frame when the host has none to show: just below the window, so none of it lies
// inside.
constexpr double kOutsideKeyboardHeight = 260.0;

ViewRect OutsideFrame() {
    const ViewRect window = View_WindowBounds();
    ViewRect r;
    r.x = window.x;
    r.y = window.y + window.height;
    r.width = window.width;
    r.height = kOutsideKeyboardHeight;
    return r;
}

const char* StatusName(int32_t status) {
    static const char* const kNames[] = {"hiding", "hidden", "showing", "visible"};
    return status >= 0 && status <= 3 ? kNames[status] : "unknown";
}

void CalculateKeyboardSize() { s_Controller->m_keyboardHeight = RunnerKeyboard_CalculateSize(s_Controller->m_keyboardRect); }

// With post false this sends no event but still recomputes the height, so a visibility query also
// refreshes what VirtualKeyboard_GetHeight returns. The "showing" status already counts as
// visible, and "hiding" does not.
bool ReportKeyboardStatus(bool post) {
    const int32_t status = s_Controller->m_keyboardStatus;
    CalculateKeyboardSize();
    if (post) {
        const int32_t map = DsMap_Build(3, "event_type", 0.0, "virtual keyboard status", "screen_height",
                                        s_Controller->m_keyboardHeight, (const char*)nullptr, "keyboard_status", 0.0,
                                        StatusName(status));
        PostAsyncEvent(map, kSystemEvent);
    }
    return status == KEYBOARD_SHOWING || status == KEYBOARD_VISIBLE;
}

// Decodes one code point of at most `left` bytes; a broken or overlong sequence takes one byte and
// gives U+FFFD.
uint32_t DecodeOne(const unsigned char* p, size_t left, size_t* used) {
    *used = 1;
    const unsigned char lead = p[0];
    if (lead < 0x80) return lead;
    int32_t extra = 0;
    uint32_t code = 0;
    if ((lead & 0xE0) == 0xC0) extra = 1, code = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0) extra = 2, code = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0) extra = 3, code = lead & 0x07;
    else return 0xFFFD;
    // The lead byte is one of the bytes left, so a three-byte lead (extra 2) with 2 bytes left is
    // refused here, before the loop could read past the end.
    if (size_t(extra) >= left) return 0xFFFD;
    for (int32_t i = 1; i <= extra; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
        code = (code << 6) | (p[i] & 0x3F);
    }
    static const uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and values past the Unicode range. C0 80 decodes to 0,
    // below the 0x80 minimum for two bytes; used is still 1, so the 80 is decoded next and gives a
    // second U+FFFD.
    if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0xFFFD;
    *used = size_t(extra) + 1;
    return code;
}

void Show(int32_t keyboardType, int32_t returnKey, int32_t capitalization, const uint32_t* text, int32_t length) {
    RunnerKeyboardController& k = *s_Controller;
    k.keyboardType = keyboardType >= 1 && keyboardType <= 6 ? keyboardType : 0;
    k.returnKeyType = returnKey >= 1 && returnKey <= 11 ? returnKey : 0;
    k.autocapitalization = capitalization >= 1 && capitalization <= 3 ? capitalization : 0;
    k.autocorrection = true;
    k.m_predictiveTextEnabled = true;
    // Null or empty text leaves the earlier text in place. The settings and text are updated even
    // when the keyboard is already up; only the notifications are skipped then.
    if (text && length > 0) k.text = Keyboard_UTF32ToUTF8(text, length);
    if (k.firstResponder) return;
    // Must be set before the scripted text below, because RunnerKeyboard_InsertText refuses text
    // without a first responder.
    k.firstResponder = true;
    // No keyboard of the host lies over the window: it reports a frame outside it.
    RunnerKeyboard_Notify(KEYBOARD_WILL_SHOW, OutsideFrame());
    RunnerKeyboard_Notify(KEYBOARD_DID_SHOW, OutsideFrame());
    // Without a window, the answer script types for the player.
    std::string typed;
    if (!DialogHost_HasWindow() && DialogScript_NextKeyboardText(&typed)) RunnerKeyboard_InsertText(typed.c_str());
}

void Hide() {
    RunnerKeyboardController& k = *s_Controller;
    // A repeated hide posts no second pair of status events.
    if (!k.firstResponder) return;
    k.firstResponder = false;
    RunnerKeyboard_Notify(KEYBOARD_WILL_HIDE, OutsideFrame());
    RunnerKeyboard_Notify(KEYBOARD_DID_HIDE, OutsideFrame());
}

}  // namespace

void RunnerKeyboard_Init() {
    if (!s_Controller) s_Controller = std::make_unique<RunnerKeyboardController>();
}
void RunnerKeyboard_Destroy() { s_Controller.reset(); }
RunnerKeyboardController* RunnerKeyboard_Get() { return s_Controller.get(); }

void VirtualKeyboard_Toggle(int32_t show, int32_t keyboardType, int32_t returnKey, int32_t capitalization, bool,
                            const uint32_t* text, int32_t length) {
    if (!s_Controller) return;
    // Only the lowest bit decides: 3 shows, 2 hides.
    if (show & 1) Show(keyboardType, returnKey, capitalization, text, length);
    else Hide();
}

bool VirtualKeyboard_IsVisible() { return s_Controller && ReportKeyboardStatus(false); }

int32_t VirtualKeyboard_GetHeight() { return s_Controller ? int32_t(s_Controller->m_keyboardHeight) : 0; }

void VirtualKeyboard_SetText(const char* utf8) {
    if (s_Controller) s_Controller->text = utf8 ? utf8 : "";
}

void RunnerKeyboard_Notify(KeyboardNotification notification, const ViewRect& endFrame) {
    if (!s_Controller) return;
    // Indexed by the notification value, so the order here must match the enum; the range check
    // below guards the lookup.
    static const int32_t kStatusAfter[] = {KEYBOARD_SHOWING, KEYBOARD_VISIBLE, KEYBOARD_HIDING, KEYBOARD_HIDDEN};
    if (notification < KEYBOARD_WILL_SHOW || notification > KEYBOARD_DID_HIDE) return;
    s_Controller->m_keyboardStatus = kStatusAfter[notification];
    // The window is the view's superview: its coordinates are the window's.
    s_Controller->m_keyboardRect = endFrame;
    CalculateKeyboardSize();
    ConsoleChannel.Printf("[VK] Keyboard rect updated. Origin: %.1f %.1f. Size: %.1f %.1f.\n", endFrame.x, endFrame.y,
                          endFrame.width, endFrame.height);
    ReportKeyboardStatus(true);
}

double RunnerKeyboard_CalculateSize(const ViewRect& keyboard) {
    const ViewRect window = View_WindowBounds();
    const double y = window.y, h = window.height, k = keyboard.y, kh = keyboard.height;
    // Takes off the parts of the keyboard above and below the window. With a window at y 0, height
    // 768, and a keyboard at y 568, height 260, 60 lies below, leaving 200, or 400 at a display
    // scale of 2. A frame starting at 768 gives 0; one farther out would go negative, hence the
    // clamp.
    const double inside = kh - std::max(y - k, 0.0) - std::max(k + kh - (y + h), 0.0);
    return std::max(inside, 0.0) * View_DisplayScale();
}

void RunnerKeyboard_TextDidChange() {
    if (!s_Controller) return;
    // The whole text is sent each time, not just the change.
    const std::vector<uint32_t> codes = Keyboard_UTF8ToUTF32(s_Controller->text);
    IO_SetTypedText(codes.data(), int32_t(codes.size()));
}

bool RunnerKeyboard_InsertText(const char* utf8) {
    if (!s_Controller || !s_Controller->firstResponder || !utf8) return false;
    s_Controller->text += utf8;
    RunnerKeyboard_TextDidChange();
    return true;
}

bool RunnerKeyboard_DeleteBackward() {
    if (!s_Controller || !s_Controller->firstResponder) return false;
    std::string& text = s_Controller->text;
    // Drops continuation bytes up to and including the lead byte, so one code point goes: E2 82 AC
    // disappears in three passes. Empty text is still reported and returns true.
    while (!text.empty()) {
        const unsigned char c = static_cast<unsigned char>(text.back());
        text.pop_back();
        if ((c & 0xC0) != 0x80) break;
    }
    RunnerKeyboard_TextDidChange();
    return true;
}

std::vector<uint32_t> Keyboard_UTF8ToUTF32(const std::string& utf8) {
    std::vector<uint32_t> codes;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t left = utf8.size();
    // DecodeOne uses at least one byte and no more than are left, so the loop ends exactly at
    // zero.
    while (left) {
        size_t used = 1;
        codes.push_back(DecodeOne(p, left, &used));
        p += used;
        left -= used;
    }
    return codes;
}

std::string Keyboard_UTF32ToUTF8(const uint32_t* codes, int32_t length) {
    std::string out;
    for (int32_t i = 0; codes && i < length; ++i) {
        uint32_t c = codes[i];
        // Keeps surrogates and out-of-range values from being encoded as invalid UTF-8.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // For example, 0x20AC becomes E2 82 AC.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}
