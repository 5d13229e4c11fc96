// The host's answers to the device and system questions of the platform built-ins: the machine and
// model names, the system texts, the hardware and disk figures, the locale, whether the internet can
// be reached, opening URLs, the clipboard and the screen-saver switch. Each answer is what this
// Linux host has in place of the device's own; src/host/README.md lists them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ifaddrs;

// ---- Machine and system ----
// The system-control "hw.machine" value: the fixed "x86_64" (the device table's simulator row).
std::string Host_Machine();
// "hw.model": the firmware's product name (DMI), else "".
std::string Host_HardwareModel();
// The host name, "" when there is none.
std::string Host_DeviceName();
// uname's system name ("Linux").
std::string Host_SystemName();
// The fixed system version text the host answers with.
constexpr const char* HOST_SYSTEM_VERSION = "16.4";
std::string Host_SystemVersion();
// The device's model texts: fixed.
constexpr const char* HOST_MODEL = "iPhone";
constexpr const char* HOST_LOCALISED_MODEL = "iPhone";

// The hardware entries, whole: Hz, Hz, count, bytes, bytes. 0 for what the host cannot tell.
struct HostHardware {
    double cpuFrequency = 0;  // the first CPU's highest frequency (cpufreq), else 0
    double busFrequency = 0;  // never known here
    double cpuCount = 0;      // online CPUs
    double totalMemory = 0;   // MemTotal
    double userMemory = 0;    // MemAvailable
};
HostHardware Host_ReadHardware();
// The bytes of a /proc/meminfo line ("MemTotal"), 0 when absent: kB × 1024.
double Host_MemInfoBytes(const std::string& meminfo, const char* key);
// net.core.wmem_max, 0 when it cannot be read.
double Host_MaxSocketBufferSize();
// statvfs of the home folder: free (available to the user) and total bytes; false (both 0) when
// the folder cannot be asked.
bool Host_HomeDiskSpace(double* freeBytes, double* totalBytes);

// ---- Test settings: null (or -1) gives the host's own answer back ----
void Host_SetMachineForTest(const char* machine);
void Host_SetSystemVersionForTest(const char* version);
// -1 ask the interfaces, 0 no internet, 1 internet.
void Host_SetInternetForTest(int32_t forced);

// ---- Locale ----
// Reads an environment variable; null when unset.
using HostEnvReader = const char* (*)(const char* name);
// The first two characters of LANGUAGE's first entry, else those of LC_ALL, LC_MESSAGES or LANG
// (the first set); "C", "POSIX" or none gives "en".
std::string Host_LanguageFrom(HostEnvReader env);
// The territory of the first of LC_ALL, LC_CTYPE, LANG that is set; when it has none, that of the
// system default locale file (LC_ALL, LC_CTYPE or LANG lines, as in /etc/default/locale); else
// "unknown".
std::string Host_RegionFrom(HostEnvReader env, const char* systemLocaleFile);
// The territory of a locale name ("de_AT.UTF-8" gives "AT"), "" when it has none.
std::string Host_LocaleTerritory(const char* locale);
// The system default locale file the host reads (tests point it elsewhere; null restores it).
const char* Host_SystemLocaleFile();
void Host_SetSystemLocaleFileForTest(const char* path);

// ---- Network ----
// True when an interface of the list is up, running, not the loopback and has an address.
bool Host_InterfacesReachOut(const ifaddrs* list);
// The interfaces of the host (getifaddrs; nothing is sent), unless a test forced the answer.
bool Host_IsInternetAvailable();

// ---- URLs ----
// Logs and records the URL; in a window (and unless VANTLE_NO_BROWSER is set) an http, https,
// mailto or file URL also goes to xdg-open, started without a shell.
void Host_OpenURL(const char* url);
// The URLs asked for so far, oldest first (tests).
std::vector<std::string> Host_OpenedURLs();
void Host_ClearOpenedURLs();
// Whether xdg-open may be started for the URL in a window: its scheme, ignoring case.
bool Host_URLMayLaunch(const char* url);
// The URL xdg-open is handed: a file URL made of "file:/" and a full path ("file://tmp/a.html",
// which would name the host "tmp") becomes "file://" and the escaped path when that path is a file
// here; any other URL stays as it is.
std::string Host_URLForLaunch(const char* url);

// ---- Clipboard ----
// SDL's clipboard while a window is open, else a text kept in the process.
bool Host_Clipboard_HasText();
// False when there is no text; otherwise *out holds it.
bool Host_Clipboard_GetText(std::string* out);
void Host_Clipboard_SetText(const char* text);
void Host_Clipboard_ResetForTest();

// ---- Screen saver ----
// SDL's screen-saver switch in a window, else only stored.
void Host_PowerSave_Enable(bool enable);
bool Host_PowerSave_Enabled();
