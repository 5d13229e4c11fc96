// The platform unit's registrar, its digest and encoding built-ins (Base64 of text, MD5 and SHA-1 of a
// text's UTF-8 bytes, of its 16-bit units and of a file) and its GUI-size and application-surface switches.
#include "Files/Function/Pazu_Functions.h"
#include "Files/IO/LoadSave.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Pending.h"
#include "Files/Function/Function_String.h"
#include "Files/Function/Pazu_Input.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Pointer.h"
#include "Files/Room/Room_Views.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/Digest.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/PlatformPaths.h"
#include "Platform/RValue.h"

// ---------------------------------------------------------------------------------------------
// Base64
// ---------------------------------------------------------------------------------------------

void F_Base64Encode(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* text = PZGS(args, 0);
    const size_t length = strlen(text);
    const size_t size = 4 * length / 3 + 4;
    if (size >= static_cast<size_t>(INT32_MAX)) {
        ConsoleChannel.Printf("base64_encode : text too long\n");
        RValue_SetString(result, "");
        return;
    }
    char* encoded = static_cast<char*>(MM_AllocZero(size));
    if (!encoded) return;
    base64_encode(text, static_cast<int32_t>(length), encoded, static_cast<int32_t>(size));
    RValue_SetString(result, encoded);
    MM_Free(encoded);
}

void F_Base64Decode(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* text = PZGS(args, 0);
    const size_t size = 3 * strlen(text) / 4 + 4;
    if (size >= static_cast<size_t>(INT32_MAX)) {
        ConsoleChannel.Printf("base64_decode : text too long\n");
        RValue_SetString(result, "");
        return;
    }
    uint8_t* decoded = static_cast<uint8_t*>(MM_AllocZero(size));
    if (!decoded) return;
    Base64_Decode(text, static_cast<int32_t>(size) - 1, decoded, true);
    RValue_SetString(result, reinterpret_cast<const char*>(decoded));
    MM_Free(decoded);
}

// ---------------------------------------------------------------------------------------------
// Digests
// ---------------------------------------------------------------------------------------------

uint8_t* Digest_UnicodeUnits(const char* text, int32_t* byteCount) {
    // At most two units per character; room for one more unit as the sizing rule asks.
    const size_t characters = strlen(text);
    uint8_t* units = static_cast<uint8_t*>(MM_Alloc((characters * 2 + 1) * 2));
    uint8_t* out = units;
    if (units) {
        for (const char* p = text; *p; p = String_Next(p)) {
            const uint32_t cp = String_DecodeAt(p);
            if (cp == 0) break;
            *out++ = static_cast<uint8_t>(cp);
            *out++ = static_cast<uint8_t>(cp >> 8);
            if (cp > 0xFFFF) {
                *out++ = static_cast<uint8_t>(cp >> 16);
                *out++ = static_cast<uint8_t>(cp >> 24);
            }
        }
    }
    *byteCount = static_cast<int32_t>(out - units);
    return units;
}

namespace {

constexpr size_t kFilePiece = 2048;

struct MD5Digest {
    MD5Context context;
    void Init() { MD5Context_Init(&context); }
    void Update(const void* bytes, size_t n) { MD5Context_Update(&context, bytes, static_cast<uint32_t>(n)); }
    void Hex(char out[41]) {
        MD5Context_Final(&context);
        Digest_ToHex(context.digest, 16, out);
    }
};

struct SHA1Digest {
    SHA1Context context;
    void Init() { SHA1Context_Reset(&context); }
    void Update(const void* bytes, size_t n) { SHA1Context_Input(&context, bytes, static_cast<uint32_t>(n)); }
    void Hex(char out[41]) {
        SHA1Context_Result(&context);
        uint8_t bytes[20];
        SHA1Context_Bytes(&context, bytes);
        Digest_ToHex(bytes, 20, out);
    }
};

template <typename Digest>
void DigestBytes(RValue* result, const void* bytes, size_t n) {
    Digest digest;
    digest.Init();
    digest.Update(bytes, n);
    char hex[41];
    digest.Hex(hex);
    RValue_SetString(result, hex);
}

template <typename Digest>
void DigestUTF8(RValue* result, RValue* args) {
    const char* text = PZGS(args, 0);
    DigestBytes<Digest>(result, text, strlen(text));
}

template <typename Digest>
void DigestUnicode(RValue* result, RValue* args) {
    int32_t count = 0;
    uint8_t* units = Digest_UnicodeUnits(PZGS(args, 0), &count);
    if (!units) return;
    DigestBytes<Digest>(result, units, static_cast<size_t>(count));
    MM_Free(units);
}

struct FileCloser {
    FILE* file;
    ~FileCloser() {
        if (file) fclose(file);
    }
};

// Feeds a regular file's bytes in pieces, up to the size it had when opened; false when the path does
// not name a regular file that opens for reading.
template <typename Digest>
bool DigestPath(const char* path, Digest* digest) {
    if (!path[0]) return false;
    FileCloser file{fopen(path, "rb")};
    if (!file.file) return false;
    struct stat info;
    if (fstat(fileno(file.file), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    uint8_t piece[kFilePiece];
    for (int64_t left = info.st_size; left > 0;) {
        const size_t want = left < int64_t(kFilePiece) ? size_t(left) : kFilePiece;
        const size_t got = fread(piece, 1, want, file.file);
        if (got == 0) break;
        digest->Update(piece, got);
        left -= int64_t(got);
    }
    return true;
}

// The save area shadows the bundle. Both path rules refuse names that would leave their root (the
// refused name maps to no path), so such a name reads like a missing file.
template <typename Digest>
void DigestFile(RValue* result, RValue* args) {
    RValue_SetString(result, "");
    const char* name = PZGS(args, 0);
    char path[LOADSAVE_PATH_SIZE];
    Digest digest;
    digest.Init();
    bool found = LoadSave_MapSavePath(path, name) == 0 && DigestPath(path, &digest);
    if (!found) {
        LoadSave_MapBundlePath(path, name);
        found = DigestPath(path, &digest);
    }
    if (!found) return;
    char hex[41];
    digest.Hex(hex);
    RValue_SetString(result, hex);
}

}  // namespace

void F_MD5StringUTF8(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) { DigestUTF8<MD5Digest>(result, args); }
void F_MD5StringUnicode(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    DigestUnicode<MD5Digest>(result, args);
}
void F_MD5File(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) { DigestFile<MD5Digest>(result, args); }
void F_SHA1StringUTF8(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) { DigestUTF8<SHA1Digest>(result, args); }
void F_SHA1StringUnicode(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    DigestUnicode<SHA1Digest>(result, args);
}
void F_SHA1File(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) { DigestFile<SHA1Digest>(result, args); }

// ---------------------------------------------------------------------------------------------
// Operating-system variables
// ---------------------------------------------------------------------------------------------

namespace {

constexpr double kOsTypeIos = 3;
constexpr double kNotABrowser = -1;

template <int Value>
bool GetConstant(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, Value);
    return true;
}

// The device kind, the system version and the window size come from the shell and graphics, which
// this run-time does not have yet: reading them says so instead of answering a made-up value.
template <PendingName Name>
bool GetPending(CInstance*, int32_t, RValue* out) {
    RValue_SetUndefined(out);
    Error_Report("%s :: not yet available in this run-time", Name.text);
    return false;
}

}  // namespace

void BuiltinVariable_RegisterOS() {
    BuiltinVariable_Add("os_type", &GetConstant<int(kOsTypeIos)>, nullptr);
    BuiltinVariable_Add("os_device", &GetPending<"os_device">, nullptr);
    BuiltinVariable_Add("os_version", &GetPending<"os_version">, nullptr);
    BuiltinVariable_Add("os_browser", &GetConstant<int(kNotABrowser)>, nullptr);
    BuiltinVariable_Add("browser_width", &GetPending<"browser_width">, nullptr);
    BuiltinVariable_Add("browser_height", &GetPending<"browser_height">, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Pause signal
// ---------------------------------------------------------------------------------------------

namespace {

bool s_PauseRegistered = false;
bool s_PausedThisFrame = false;

}  // namespace

void OS_RegisterPauseEvent() { s_PauseRegistered = true; }

void OS_UpdatePauseEvent() {
    if (s_PauseRegistered) {
        ConsoleChannel.Printf("Pause event has been registered for this frame\n");
        s_PausedThisFrame = true;
        s_PauseRegistered = false;
    } else if (s_PausedThisFrame) {
        ConsoleChannel.Printf("Pause event has been unregistered\n");
        s_PausedThisFrame = false;
    }
}

bool OS_IsPausedThisFrame() { return s_PausedThisFrame; }

void F_OsIsPaused(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, s_PausedThisFrame ? 1.0 : 0.0);
}

// ---------------------------------------------------------------------------------------------
// GUI size and the application surface
// ---------------------------------------------------------------------------------------------

namespace {

void F_DisplaySetGuiSize(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0.0);
    GUI_SetSize(PZGI32(args, 0), PZGI32(args, 1));
}

// Registered with two arguments; takes as many as were passed, up to four. A call with fewer than
// two arrives padded with undefined values, which count as not passed.
void F_DisplaySetGuiMaximise(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    float values[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    int32_t count = argc < 0 ? 0 : argc > 4 ? 4 : argc;
    while (count > 0 && args[count - 1].Kind() == KIND_UNDEFINED) --count;
    for (int32_t i = 0; i < count; ++i) values[i] = PZGF(args, i);
    GUI_SetMaximise(count, values);
}

void F_DisplayGetGuiWidth(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, GUI_GetWidth());
}

void F_DisplayGetGuiHeight(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, GUI_GetHeight());
}

// Turning the surface off keeps its size, so that turning it on again makes it as it was: the draw
// pass frees the surface and makes it anew at the room's render size, so the size goes with it as a
// pending resize (one the game asked for itself stays, being newer). Turned on again before the
// draw pass freed it, the surface is still that size and the request is dropped.
void F_ApplicationSurfaceEnable(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const bool on = PZGR(args, 0) > 0.5;
    const bool sized = GR_Surface_Exists(g_ApplicationSurface) && g_ApplicationWidth > 0 && g_ApplicationHeight > 0;
    if (GR_Window_GetAppSurfaceEnabled() && sized) {
        GR_Window_SetAppSurfaceSize(g_ApplicationWidth, g_ApplicationHeight);
        if (!on && g_ApplicationPendingWidth < 0) GR_Surface_RequestAppResize(g_ApplicationWidth, g_ApplicationHeight);
    }
    if (on && sized && g_ApplicationPendingWidth == g_ApplicationWidth &&
        g_ApplicationPendingHeight == g_ApplicationHeight) {
        int32_t w = 0, h = 0;
        GR_Surface_TakeAppResize(&w, &h);
    }
    GR_Window_SetAppSurfaceEnabled(on);
}

void F_ApplicationSurfaceDrawEnable(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    g_ApplicationSurfaceDrawEnable = PZGR(args, 0) > 0.5;
}

void F_ApplicationSurfaceIsEnabled(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, GR_Window_GetAppSurfaceEnabled() ? 1.0 : 0.0);
}

// A device's raw window position in GUI space, floored; undefined for a device outside 0 ... 9.
void DeviceToGui(RValue* result, RValue* args, bool wantY) {
    const int32_t device = PZGI32(args, 0);
    if (device < 0 || device >= IO_MOUSE_DEVICES) return;
    float gx = 0, gy = 0;
    Display_DeviceToGUI(&gx, &gy, float(IO_MouseRawX(device)), float(IO_MouseRawY(device)));
    RValue_SetReal(result, std::floor(double(wantY ? gy : gx)));
}

void F_DeviceMouseXToGui(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    DeviceToGui(result, args, false);
}

void F_DeviceMouseYToGui(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    DeviceToGui(result, args, true);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------------------------

namespace {

struct PazuRegistration {
    const char* name;
    BuiltinRoutine entry;
    int32_t argc;
};

#define PENDING(name) PENDING_BUILTIN(name)

// The order fixes the members' indices in the built-in table.
const PazuRegistration kRegistrations[] = {
    // The shell's video names.
    {"video_open", PENDING("video_open"), 1},
    {"video_close", PENDING("video_close"), 0},
    {"video_draw", PENDING("video_draw"), 0},
    {"video_set_volume", PENDING("video_set_volume"), 1},
    {"video_pause", PENDING("video_pause"), 0},
    {"video_resume", PENDING("video_resume"), 0},
    {"video_enable_loop", PENDING("video_enable_loop"), 1},
    {"video_seek_to", PENDING("video_seek_to"), 1},
    {"video_get_duration", PENDING("video_get_duration"), 0},
    {"video_get_position", PENDING("video_get_position"), 0},
    {"video_get_status", PENDING("video_get_status"), 0},
    {"video_get_format", PENDING("video_get_format"), 0},
    {"video_is_looping", PENDING("video_is_looping"), 0},
    {"video_get_volume", PENDING("video_get_volume"), 0},
    // Virtual keys.
    {"virtual_key_add", F_VirtualKeyAdd, 5},
    {"virtual_key_delete", F_VirtualKeyDelete, 1},
    {"virtual_key_show", F_VirtualKeyShow, 1},
    {"virtual_key_hide", F_VirtualKeyHide, 1},
    // Device and system queries.
    {"Pazu_GetPlatform", PENDING("Pazu_GetPlatform"), 0},
    {"Pazu_GetDevice", PENDING("Pazu_GetDevice"), 0},
    {"Pazu_GetCPUDetails", PENDING("Pazu_GetCPUDetails"), 0},
    {"get_timer", PENDING("get_timer"), 0},
    {"device_get_tilt_x", PENDING("device_get_tilt_x"), 0},
    {"device_get_tilt_y", PENDING("device_get_tilt_y"), 0},
    {"device_get_tilt_z", PENDING("device_get_tilt_z"), 0},
    {"device_is_keypad_open", PENDING("device_is_keypad_open"), 0},
    {"os_get_config", PENDING("os_get_config"), 0},
    {"Pazu_GetSessionKey", PENDING("Pazu_GetSessionKey"), 0},
    {"os_get_info", PENDING("os_get_info"), 0},
    {"os_get_language", PENDING("os_get_language"), 0},
    {"os_get_region", PENDING("os_get_region"), 0},
    {"os_request_permission", PENDING("os_request_permission"), 1},
    {"os_check_permission", PENDING("os_check_permission"), 1},
    {"code_is_compiled", PENDING("code_is_compiled"), 0},
    {"os_is_paused", F_OsIsPaused, 0},
    {"window_has_focus", PENDING("window_has_focus"), 0},
    {"os_is_network_connected", PENDING("os_is_network_connected"), 0},
    {"os_powersave_enable", PENDING("os_powersave_enable"), 1},
    // Display.
    {"display_get_dpi_x", PENDING("display_get_dpi_x"), 0},
    {"display_get_dpi_y", PENDING("display_get_dpi_y"), 0},
    {"display_set_gui_size", F_DisplaySetGuiSize, 2},
    {"display_set_gui_maximise", F_DisplaySetGuiMaximise, 2},
    {"display_set_gui_maximize", F_DisplaySetGuiMaximise, 2},
    {"display_get_gui_width", F_DisplayGetGuiWidth, 0},
    {"display_get_gui_height", F_DisplayGetGuiHeight, 0},
    {"application_get_position", PENDING("application_get_position"), 0},
    {"application_surface_enable", F_ApplicationSurfaceEnable, 1},
    {"application_surface_draw_enable", F_ApplicationSurfaceDrawEnable, 1},
    {"application_surface_is_enabled", F_ApplicationSurfaceIsEnabled, 0},
    // Orientation.
    {"os_lock_orientation", PENDING("os_lock_orientation"), 1},
    {"os_set_orientation_lock", PENDING("os_set_orientation_lock"), 2},
    // Pointer devices.
    {"device_mouse_check_button", F_MouseCheckButton, 2},
    {"device_mouse_check_button_pressed", F_MouseCheckButtonPressed, 2},
    {"device_mouse_check_button_released", F_MouseCheckButtonReleased, 2},
    {"device_mouse_x", PENDING("device_mouse_x"), 1},
    {"device_mouse_y", PENDING("device_mouse_y"), 1},
    {"device_mouse_raw_x", F_MouseXRaw, 1},
    {"device_mouse_raw_y", F_MouseYRaw, 1},
    {"device_mouse_x_to_gui", F_DeviceMouseXToGui, 1},
    {"device_mouse_y_to_gui", F_DeviceMouseYToGui, 1},
    // URLs and rating.
    {"url_open", PENDING("url_open"), 1},
    {"url_open_ext", PENDING("url_open_ext"), 2},
    {"url_open_full", PENDING("url_open_full"), 3},
    {"url_get_domain", PENDING("url_get_domain"), 1},
    {"shop_leave_rating", PENDING("shop_leave_rating"), 4},
    // Cloud, analytics, input playback, release mode.
    {"cloud_file_save", PENDING("cloud_file_save"), 2},
    {"cloud_string_save", PENDING("cloud_string_save"), 2},
    {"cloud_synchronise", PENDING("cloud_synchronise"), 0},
    {"analytics_event", PENDING("analytics_event"), 1},
    {"analytics_event_ext", PENDING("analytics_event_ext"), -1},
    {"wvc_record_input_playback", PENDING("wvc_record_input_playback"), 1},
    {"wvc_save_input_playback", PENDING("wvc_save_input_playback"), 1},
    {"wvc_input_playback", PENDING("wvc_input_playback"), 1},
    {"vsl_release_mode", PENDING("vsl_release_mode"), 1},
    // Digests and encoding.
    {"base64_encode", F_Base64Encode, 1},
    {"base64_decode", F_Base64Decode, 1},
    {"md5_string_utf8", F_MD5StringUTF8, 1},
    {"md5_string_unicode", F_MD5StringUnicode, 1},
    {"md5_file", F_MD5File, 1},
    {"sha1_string_utf8", F_SHA1StringUTF8, 1},
    {"sha1_string_unicode", F_SHA1StringUnicode, 1},
    {"sha1_file", F_SHA1File, 1},
};

#undef PENDING

}  // namespace

void Function_Pazu_Init() {
    for (const PazuRegistration& r : kRegistrations) Function_Register(r.name, r.entry, r.argc);
}
