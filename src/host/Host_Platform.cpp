// The host's device and system answers: files under /proc and /sys, uname, statvfs, getifaddrs,
// the environment's locale, xdg-open for URLs, and SDL's clipboard and screen saver in a window.
#include "host/Host_Platform.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <pwd.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "Platform/OutputChannel.h"
#include "host/Host_Sdl.h"
#include "host/Host_Window.h"

extern char** environ;

namespace {

std::mutex s_Lock;  // the test settings, the URL record and the process clipboard
std::optional<std::string> s_Machine, s_Version;
int32_t s_Internet = -1;
std::string s_LocaleFile;
std::vector<std::string> s_URLs;
bool s_HaveClipText = false;
std::string s_ClipText;
bool s_ScreenSaver = true;

// A small text file whole ("" when it cannot be read); at most 64 KiB.
std::string ReadSmallFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::string text;
    char buffer[4096];
    while (text.size() < 65536 && in.read(buffer, sizeof buffer).gcount() > 0) text.append(buffer, size_t(in.gcount()));
    return text;
}

std::string Trimmed(std::string text) {
    const char* space = " \t\r\n";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// A positive finite number at the start of the text, else 0: a file that says "inf" or a figure
// beyond a double is no figure.
double NumberIn(const std::string& text) {
    char* end = nullptr;
    const double value = strtod(text.c_str(), &end);
    return end != text.c_str() && std::isfinite(value) && value > 0 ? value : 0;
}

// A figure scaled to its unit, 0 when the product is no longer finite.
double Scaled(double value, double unit) {
    const double scaled = value * unit;
    return std::isfinite(scaled) ? scaled : 0;
}

const char* Set(const char* value) { return value && *value ? value : nullptr; }

}  // namespace

// ---- Machine and system ----

std::string Host_Machine() {
    std::lock_guard<std::mutex> lock(s_Lock);
    return s_Machine ? *s_Machine : "x86_64";
}

std::string Host_HardwareModel() { return Trimmed(ReadSmallFile("/sys/class/dmi/id/product_name")); }

std::string Host_DeviceName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

std::string Host_SystemName() {
    struct utsname info;
    return uname(&info) == 0 ? info.sysname : "";
}

std::string Host_SystemVersion() {
    std::lock_guard<std::mutex> lock(s_Lock);
    return s_Version ? *s_Version : HOST_SYSTEM_VERSION;
}

double Host_MemInfoBytes(const std::string& meminfo, const char* key) {
    const std::string wanted = std::string(key) + ":";
    for (size_t at = 0; at < meminfo.size();) {
        size_t end = meminfo.find('\n', at);
        if (end == std::string::npos) end = meminfo.size();
        if (meminfo.compare(at, wanted.size(), wanted) == 0)
            return Scaled(NumberIn(meminfo.substr(at + wanted.size(), end - at - wanted.size())), 1024.0);
        at = end + 1;
    }
    return 0;
}

HostHardware Host_ReadHardware() {
    HostHardware h;
    // cpufreq gives kHz.
    h.cpuFrequency = Scaled(NumberIn(ReadSmallFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")), 1000.0);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    h.cpuCount = online > 0 ? double(online) : 0;
    const std::string meminfo = ReadSmallFile("/proc/meminfo");
    h.totalMemory = Host_MemInfoBytes(meminfo, "MemTotal");
    h.userMemory = Host_MemInfoBytes(meminfo, "MemAvailable");
    return h;
}

double Host_MaxSocketBufferSize() { return NumberIn(ReadSmallFile("/proc/sys/net/core/wmem_max")); }

bool Host_HomeDiskSpace(double* freeBytes, double* totalBytes) {
    *freeBytes = *totalBytes = 0;
    const char* home = Set(getenv("HOME"));
    if (!home) {
        const struct passwd* user = getpwuid(getuid());
        home = user ? Set(user->pw_dir) : nullptr;
    }
    struct statvfs info;
    if (!home || statvfs(home, &info) != 0) return false;
    *freeBytes = double(info.f_bavail) * double(info.f_frsize);
    *totalBytes = double(info.f_blocks) * double(info.f_frsize);
    return true;
}

void Host_SetMachineForTest(const char* machine) {
    std::lock_guard<std::mutex> lock(s_Lock);
    s_Machine = machine ? std::optional<std::string>(machine) : std::nullopt;
}

void Host_SetSystemVersionForTest(const char* version) {
    std::lock_guard<std::mutex> lock(s_Lock);
    s_Version = version ? std::optional<std::string>(version) : std::nullopt;
}

void Host_SetInternetForTest(int32_t forced) {
    std::lock_guard<std::mutex> lock(s_Lock);
    s_Internet = forced;
}

// ---- Locale ----

namespace {

bool PlainLocale(const char* name) { return !name || !*name || !strcmp(name, "C") || !strcmp(name, "POSIX") || !strncmp(name, "C.", 2); }

}  // namespace

namespace {

// The bytes of the first two characters among the first `length` bytes of the text, 0 when there
// are fewer than two whole ones: a character of several bytes is never cut.
size_t TwoCharacters(const char* text, size_t length) {
    size_t at = 0;
    for (int32_t characters = 0; characters < 2; ++characters) {
        if (at >= length) return 0;
        const uint8_t lead = uint8_t(text[at]);
        const size_t step = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
        if (at + step > length) return 0;
        at += step;
    }
    return at;
}

}  // namespace

std::string Host_LanguageFrom(HostEnvReader env) {
    if (const char* list = Set(env("LANGUAGE"))) {
        const char* end = strchr(list, ':');
        const size_t length = end ? size_t(end - list) : strlen(list);
        if (const size_t bytes = TwoCharacters(list, length)) return std::string(list, bytes);
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = Set(env(name));
        if (!value) continue;
        const size_t bytes = PlainLocale(value) ? 0 : TwoCharacters(value, strlen(value));
        return bytes ? std::string(value, bytes) : "en";
    }
    return "en";
}

std::string Host_LocaleTerritory(const char* locale) {
    if (!locale) return "";
    const char* underscore = strchr(locale, '_');
    if (!underscore) return "";
    const char* start = underscore + 1;
    const size_t length = strcspn(start, ".@");
    // A territory is a short code of letters or digits ("US", "419"); anything else (bytes that are
    // not even UTF-8) names none, and the next source or the default answers.
    if (length == 0 || length > 8) return "";
    for (size_t i = 0; i < length; ++i)
        if (!isalnum(static_cast<unsigned char>(start[i])) || static_cast<unsigned char>(start[i]) >= 0x80) return "";
    return std::string(start, length);
}

std::string Host_RegionFrom(HostEnvReader env, const char* systemLocaleFile) {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = Set(env(name));
        if (!value) continue;
        const std::string territory = Host_LocaleTerritory(value);
        if (!territory.empty()) return territory;
        break;
    }
    // The system default: KEY=value lines, the value perhaps quoted.
    const std::string text = systemLocaleFile ? ReadSmallFile(systemLocaleFile) : "";
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const std::string wanted = std::string(name) + "=";
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = Trimmed(text.substr(at, end - at));
            if (line.compare(0, wanted.size(), wanted) == 0) {
                std::string value = line.substr(wanted.size());
                if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'')) value = value.substr(1, value.size() - 2);
                const std::string territory = Host_LocaleTerritory(value.c_str());
                if (!territory.empty()) return territory;
            }
            at = end + 1;
        }
    }
    return "unknown";
}

const char* Host_SystemLocaleFile() {
    std::lock_guard<std::mutex> lock(s_Lock);
    // Kept for the process: the caller holds the pointer after the lock is gone.
    static std::string path;
    path = s_LocaleFile.empty() ? "/etc/default/locale" : s_LocaleFile;
    return path.c_str();
}

void Host_SetSystemLocaleFileForTest(const char* path) {
    std::lock_guard<std::mutex> lock(s_Lock);
    s_LocaleFile = path ? path : "";
}

// ---- Network ----

bool Host_InterfacesReachOut(const ifaddrs* list) {
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        const unsigned flags = i->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
        if (!i->ifa_addr) continue;
        const int family = i->ifa_addr->sa_family;
        if (family == AF_INET || family == AF_INET6) return true;
    }
    return false;
}

bool Host_IsInternetAvailable() {
    {
        std::lock_guard<std::mutex> lock(s_Lock);
        if (s_Internet >= 0) return s_Internet != 0;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    const bool reaches = Host_InterfacesReachOut(list);
    freeifaddrs(list);
    return reaches;
}

// ---- URLs ----

bool Host_URLMayLaunch(const char* url) {
    if (!url) return false;
    for (const char* scheme : {"http:", "https:", "mailto:", "file:"})
        if (strncasecmp(url, scheme, strlen(scheme)) == 0) return true;
    return false;
}

std::string Host_URLForLaunch(const char* url) {
    if (!url) return "";
    struct stat info;
    // After "file:/": the full path with its own leading '/'. A third '/' makes a URL that already
    // names no host.
    const char* path = url + 6;
    if (strncasecmp(url, "file://", 7) != 0 || path[1] == '/' || stat(path, &info) != 0) return url;
    std::string escaped = "file://";
    for (const char* p = path; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (isalnum(c) || strchr("/-._~", c)) {
            escaped += char(c);
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            escaped += hex;
        }
    }
    return escaped;
}

void Host_OpenURL(const char* url) {
    if (!url) return;
    ConsoleChannel.Printf("Open URL: %s\n", url);
    {
        std::lock_guard<std::mutex> lock(s_Lock);
        // Only the recent ones matter to anyone reading the record.
        if (s_URLs.size() >= 64) s_URLs.erase(s_URLs.begin());
        s_URLs.emplace_back(url);
    }
    if (!Host_Window_IsOpen() || getenv("VANTLE_NO_BROWSER") || !Host_URLMayLaunch(url)) return;
    // The URL is one argument of the program: no shell ever reads it.
    char program[] = "xdg-open";
    std::string argument = Host_URLForLaunch(url);
    char* argv[] = {program, argument.data(), nullptr};
    pid_t pid = 0;
    // The browser starts with no signal blocked (the run-time blocks its terminate signals in every
    // thread of its own).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    const int spawned = posix_spawnp(&pid, program, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        ConsoleChannel.Printf("Open URL: xdg-open could not be started\n");
        return;
    }
    // Reaped on its own thread so that no finished child lingers.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

std::vector<std::string> Host_OpenedURLs() {
    std::lock_guard<std::mutex> lock(s_Lock);
    return s_URLs;
}

void Host_ClearOpenedURLs() {
    std::lock_guard<std::mutex> lock(s_Lock);
    s_URLs.clear();
}

// ---- Clipboard ----

namespace {

// SDL while a window is open (the window loaded it), else null: the process's own answers then.
const HostSdl* WindowSdl() { return Host_Window_IsOpen() ? Host_Sdl_Loaded() : nullptr; }

void SayClipboardOnce(bool window) {
    static bool s_Said[2] = {};
    if (s_Said[window]) return;
    s_Said[window] = true;
    DebugChannel.Printf("Clipboard: %s\n", window ? "the window's (SDL)" : "kept in the process");
}

}  // namespace

bool Host_Clipboard_HasText() {
    if (const HostSdl* sdl = WindowSdl()) {
        SayClipboardOnce(true);
        return sdl->SDL_HasClipboardText() == SDL_TRUE;
    }
    SayClipboardOnce(false);
    std::lock_guard<std::mutex> lock(s_Lock);
    return s_HaveClipText;
}

bool Host_Clipboard_GetText(std::string* out) {
    if (const HostSdl* sdl = WindowSdl()) {
        SayClipboardOnce(true);
        if (sdl->SDL_HasClipboardText() != SDL_TRUE) return false;
        char* text = sdl->SDL_GetClipboardText();
        if (!text) return false;
        *out = text;
        sdl->SDL_free(text);
        return true;
    }
    SayClipboardOnce(false);
    std::lock_guard<std::mutex> lock(s_Lock);
    if (!s_HaveClipText) return false;
    *out = s_ClipText;
    return true;
}

void Host_Clipboard_SetText(const char* text) {
    if (!text) return;
    if (const HostSdl* sdl = WindowSdl()) {
        SayClipboardOnce(true);
        if (sdl->SDL_SetClipboardText(text) != 0) ConsoleChannel.Printf("Clipboard: %s\n", sdl->SDL_GetError());
        return;
    }
    SayClipboardOnce(false);
    std::lock_guard<std::mutex> lock(s_Lock);
    // An empty text is no text, as on the device's pasteboard.
    s_HaveClipText = *text != '\0';
    s_ClipText = text;
}

void Host_Clipboard_ResetForTest() {
    std::lock_guard<std::mutex> lock(s_Lock);
    s_HaveClipText = false;
    s_ClipText.clear();
}

// ---- Screen saver ----

void Host_PowerSave_Enable(bool enable) {
    s_ScreenSaver = enable;
    const HostSdl* sdl = WindowSdl();
    if (!sdl) return;
    if (enable) sdl->SDL_EnableScreenSaver();
    else sdl->SDL_DisableScreenSaver();
    DebugChannel.Printf("Screen saver: %s\n", sdl->SDL_IsScreenSaverEnabled() == SDL_TRUE ? "enabled" : "disabled");
}

bool Host_PowerSave_Enabled() {
    if (const HostSdl* sdl = WindowSdl()) return sdl->SDL_IsScreenSaverEnabled() == SDL_TRUE;
    return s_ScreenSaver;
}
