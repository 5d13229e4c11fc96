// The host's device answers that come from the machine: the locale from the environment and the
// system default file, which interfaces count as a way out, /proc/meminfo read whole, and which URLs
// may be handed to the desktop's opener.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "Files/Function/Pazu_Functions.h"
#include "games/GameRun.h"
#include "host/Host_Platform.h"

namespace Host_Platform_test {

namespace {

// Checks the host's answers by feeding its functions tables of made-up input and comparing each
// result with the expected value beside it. The locale cases go through FakeEnv, which reads
// whatever map s_env points at, so a case must set s_env before it calls the host functions. The
// remaining tests touch state of the whole process: the real LANG and LANGUAGE, the remembered
// locale, the forced internet answer and the list of opened URLs. Each of them sets that state
// back before it ends, so that the order of the tests does not matter.
std::map<std::string, std::string>* s_env = nullptr;

// Has the shape of getenv: null for a name the map lacks, but a pointer to an empty string for a
// name set to "", so that the two can be told apart. The pointer belongs to the map's own string,
// and s_env must not be null here.
const char* FakeEnv(const char* name) {
    auto it = s_env->find(name);
    return it == s_env->end() ? nullptr : it->second.c_str();
}

// Language and region are looked up separately, so one row can take them from different variables:
// LANGUAGE=fr:en with LANG=de_DE.UTF-8 gives "fr" and "DE". Only the region lookup is given the
// system file, which is why POSIX with a pt_BR file answers "en" and "BR".
TEST(HostLocale, LanguageAndRegionFromTheEnvironmentAndTheSystemFile) {
    const std::string dir = games::FreshDir("locale");
    const std::string atFile = dir + "/locale_at", none = dir + "/missing";
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // case reads it. To reach "BR" the reader has to pass over the comment line and the quotes.
    std::ofstream(atFile) << "# written by the installer\nLANG=\"pt_BR.UTF-8\"\n";
    const struct {
        std::map<std::string, std::string> env;
        const std::string* systemFile;
        const char* language;
        const char* region;
    } cases[] = {
        {{{"LANG", "de_AT.UTF-8"}}, &none, "de", "AT"},
        {{{"LANGUAGE", "fr:en"}, {"LANG", "de_DE.UTF-8"}}, &none, "fr", "DE"},
        {{{"LANG", "C"}}, &none, "en", "unknown"},
        {{{"LANG", "POSIX"}}, &atFile, "en", "BR"},
        {{}, &none, "en", "unknown"},
        {{{"LANGUAGE", ""}, {"LC_ALL", "it_CH.UTF-8@euro"}, {"LANG", "de_DE"}}, &none, "it", "CH"},
        {{{"LC_MESSAGES", "sv_SE"}, {"LC_CTYPE", "ja_JP.UTF-8"}, {"LANG", "C.UTF-8"}}, &none, "sv", "JP"},
        {{{"LANG", "es"}}, &atFile, "es", "BR"},
        // A territory that is not a short code of letters or digits (here not even UTF-8) names none.
        {{{"LANG", "de_\xff\xfe.UTF-8"}}, &none, "de", "unknown"},
        {{{"LANG", "de_\xc3\x28"}}, &atFile, "de", "BR"},
        {{{"LANG", "de_ATATATATAT"}}, &none, "de", "unknown"},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> env = c.env;
        // The rows are const and s_env points at a map that is not, hence the copy; it lives until
        // the end of this round.
        s_env = &env;
        EXPECT_EQ(Host_LanguageFrom(FakeEnv), c.language) << c.language;
        EXPECT_EQ(Host_RegionFrom(FakeEnv, c.systemFile->c_str()), c.region) << c.region;
    }
    // The last copy is gone by now, so the pointer must not outlive the loop.
    s_env = nullptr;
}

TEST(HostLocale, TheBuiltInsKeepWhatTheyFoundFirst) {
    const char* saved = getenv("LANG");
    // Copied because the setenv calls below may invalidate the text getenv returned; after them
    // the pointer serves only to tell whether the variable was set.
    const std::string keep = saved ? saved : "";
    const char* savedLanguage = getenv("LANGUAGE");
    const std::string keepLanguage = savedLanguage ? savedLanguage : "";
    // LANGUAGE outranks LANG for the language, so one set on the machine would decide the answer
    // in place of "de".
    unsetenv("LANGUAGE");
    setenv("LANG", "de_AT.UTF-8", 1);
    // An earlier test in this process may already have asked, and its answer would still be
    // remembered.
    OS_ForgetLocaleForTest();
    EXPECT_STREQ(OS_GetLanguage(), "de");
    EXPECT_STREQ(OS_GetRegion(), "AT");
    setenv("LANG", "fr_FR.UTF-8", 1);
    // The environment says fr_FR by now; "de" and "AT" can only come from the first lookup.
    EXPECT_STREQ(OS_GetLanguage(), "de");
    EXPECT_STREQ(OS_GetRegion(), "AT");
    OS_ForgetLocaleForTest();
    if (saved) setenv("LANG", keep.c_str(), 1);
    else unsetenv("LANG");
    // There is no else branch: LANGUAGE was unset above and simply stays so.
    if (savedLanguage) setenv("LANGUAGE", keepLanguage.c_str(), 1);
}

// An interface counts when it is up, running, not the loopback and has an address.
TEST(HostNetwork, OnlyAnUpRunningOutwardInterfaceWithAnAddressCounts) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    // A link-layer entry, which Linux lists beside the IP ones: it has an address, but not one
    // that counts.
    sockaddr other{};
    other.sa_family = AF_PACKET;
    const unsigned upRunning = IFF_UP | IFF_RUNNING;
    const struct {
        unsigned flags;
        sockaddr* address;
        bool counts;
    } cases[] = {
        {upRunning, reinterpret_cast<sockaddr*>(&v4), true},
        {upRunning, reinterpret_cast<sockaddr*>(&v6), true},
        {upRunning | IFF_LOOPBACK, reinterpret_cast<sockaddr*>(&v4), false},
        {IFF_UP, reinterpret_cast<sockaddr*>(&v4), false},
        {IFF_RUNNING, reinterpret_cast<sockaddr*>(&v4), false},
        {upRunning, nullptr, false},
        {upRunning, &other, false},
    };
    for (const auto& c : cases) {
        // Zeroed, so ifa_next is null and the list ends after this entry.
        ifaddrs one{};
        one.ifa_name = const_cast<char*>("eth0");
        one.ifa_flags = c.flags;
        one.ifa_addr = c.address;
        EXPECT_EQ(Host_InterfacesReachOut(&one), c.counts) << c.flags;
        // Behind a loopback entry the answer is the same.
        ifaddrs lo{};
        lo.ifa_name = const_cast<char*>("lo");
        lo.ifa_flags = upRunning | IFF_LOOPBACK;
        lo.ifa_addr = reinterpret_cast<sockaddr*>(&v4);
        // A walk that stopped at the first entry would answer false for the first two rows.
        lo.ifa_next = &one;
        EXPECT_EQ(Host_InterfacesReachOut(&lo), c.counts) << c.flags;
    }
    EXPECT_FALSE(Host_InterfacesReachOut(nullptr));
    // The machine's own list is asked without sending anything; forced answers win.
    (void)Host_IsInternetAvailable();
    Host_SetInternetForTest(0);
    EXPECT_FALSE(OS_IsInternetAvailable());
    Host_SetInternetForTest(1);
    EXPECT_TRUE(OS_IsInternetAvailable());
    // Neither of the forced answers, so the 1 set above does not stay on for later tests.
    Host_SetInternetForTest(-1);
}

TEST(HostHardware, FiguresAreWholeBytesAndCounts) {
    const std::string meminfo = "MemTotal:       16314248 kB\nMemFree:  1 kB\nMemAvailable:   9000000 kB\n";
    // The kernel's kB is 1024 bytes: 16314248 kB is 16705789952 bytes, which a double holds
    // exactly, so comparing for equality is sound.
    EXPECT_EQ(Host_MemInfoBytes(meminfo, "MemTotal"), 16314248.0 * 1024);
    EXPECT_EQ(Host_MemInfoBytes(meminfo, "MemAvailable"), 9000000.0 * 1024);
    // "Mem" begins all three names but is none of them: the whole name has to match, or the figure
    // is 0.
    EXPECT_EQ(Host_MemInfoBytes(meminfo, "Mem"), 0);
    EXPECT_EQ(Host_MemInfoBytes("", "MemTotal"), 0);
    const HostHardware h = Host_ReadHardware();
    EXPECT_EQ(h.cpuCount, double(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_GT(h.totalMemory, 0);
    EXPECT_EQ(h.busFrequency, 0);
    // Starting from 0 makes the check on totalBytes show that the call really filled it in.
    double freeBytes = 0, totalBytes = 0;
    EXPECT_TRUE(Host_HomeDiskSpace(&freeBytes, &totalBytes));
    EXPECT_GT(totalBytes, 0);
    EXPECT_LE(freeBytes, totalBytes);
    // Holds only on a 64-bit x86 machine; a run on another architecture fails here.
    EXPECT_EQ(Host_Machine(), "x86_64");
    EXPECT_FALSE(Host_SystemName().empty());
}

TEST(HostURLs, OnlyWebMailAndFileURLsMayGoToTheDesktop) {
    const struct {
        const char* url;
        bool launches;
    } cases[] = {{"http://example.com", true}, {"HTTPS://example.com", true}, {"mailto:a@b.c", true},
                 {"file:/tmp/x", true},       {"javascript:alert(1)", false}, {"ftp://x", false},
                 {"-oProxyCommand=x", false}, {"", false}};
    // The scheme decides, whatever its case: "HTTPS:" passes like "https:", while text with no
    // scheme, the empty string included, is refused.
    for (const auto& c : cases) EXPECT_EQ(Host_URLMayLaunch(c.url), c.launches) << c.url;
    // Without a window nothing starts; the URL is only recorded.
    Host_ClearOpenedURLs();
    Host_OpenURL("https://example.com/");
    // Compares the whole list, so one URL left over from another test would fail it; hence the
    // clearing before and after.
    EXPECT_EQ(Host_OpenedURLs(), std::vector<std::string>{"https://example.com/"});
    Host_ClearOpenedURLs();
}

}  // namespace

}  // namespace Host_Platform_test
