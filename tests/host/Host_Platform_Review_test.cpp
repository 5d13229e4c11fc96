// Odd answers from the machine: locale values whose first characters are more than one byte each,
// and /proc or /sys figures that are not plain numbers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <cmath>
#include <fstream>
#include <map>
#include <string>

#include "games/GameRun.h"
#include "Platform/PlatformPaths.h"
#include "host/Host_Device.h"
#include "host/Host_Platform.h"

namespace Host_Platform_Review_test {

namespace {

std::map<std::string, std::string>* s_env = nullptr;

const char* FakeEnv(const char* name) {
    auto it = s_env->find(name);
    return it == s_env->end() ? nullptr : it->second.c_str();
}

// The language is the first two characters of the locale name; a name that begins with characters
// of several bytes must not be cut inside one (the game would get a text that is not UTF-8).
TEST(HostLocaleReview, TheLanguageIsTwoWholeCharacters) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string language;
    } cases[] = {
        {{{"LANG", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E_JP.UTF-8"}}, "\xE6\x97\xA5\xE6\x9C\xAC"},
        {{{"LANGUAGE", "\xC3\xB1u:en"}, {"LANG", "de_DE.UTF-8"}}, "\xC3\xB1u"},
        {{{"LC_ALL", "x\xF0\x9F\x98\x80y"}}, "x\xF0\x9F\x98\x80"},
        // Still the plain cases.
        {{{"LANG", "de_AT.UTF-8"}}, "de"},
        {{{"LANGUAGE", "fr:en"}, {"LANG", "de_DE.UTF-8"}}, "fr"},
        {{{"LANG", "C"}}, "en"},
    };
    for (Case& c : cases) {
        s_env = &c.env;
        EXPECT_EQ(Host_LanguageFrom(FakeEnv), c.language) << c.language;
    }
    s_env = nullptr;
}

// A figure that reads as infinite (an odd file, or one far out of range) is no figure: 0, as for a
// file that is absent, never an infinite amount of memory.
TEST(HostHardwareReview, AFigureThatIsNotFiniteCountsAsUnknown) {
    for (const char* line : {"MemTotal: inf kB\n", "MemTotal: 1e999 kB\n", "MemTotal: nan kB\n", "MemTotal: -5 kB\n"}) {
        const double bytes = Host_MemInfoBytes(line, "MemTotal");
        EXPECT_TRUE(std::isfinite(bytes)) << line;
        EXPECT_EQ(bytes, 0) << line;
    }
    EXPECT_EQ(Host_MemInfoBytes("MemTotal: 1e306 kB\n", "MemTotal"), 0) << "1e306 kB is more bytes than a double holds";
    EXPECT_EQ(Host_MemInfoBytes("MemTotal: 2048 kB\n", "MemTotal"), 2048.0 * 1024);
}

}  // namespace

namespace {

// url_open of a saved or bundled file records "file:/" followed by the file's full path, which
// reads "file://tmp/..." (a URL naming the host "tmp"). What the desktop's opener is handed must name
// the file itself: "file:///" and the path, with the characters a URL reserves escaped.
TEST(HostURLsReview, TheOpenerIsHandedAURLThatNamesTheFile) {
    const std::string dir = games::FreshDir("url-launch");
    const std::string file = dir + "/a b#c%d.html";
    std::ofstream(file) << "<p>x</p>";
    EXPECT_EQ(Host_URLForLaunch(("file:/" + file).c_str()), "file://" + dir + "/a%20b%23c%25d.html");
    // Anything else goes as it was given.
    for (const char* url : {"https://example.com/a b", "mailto:someone@example.com", "file:///etc/hostname",
                            "file://localhost/nothing/here"})
        EXPECT_EQ(Host_URLForLaunch(url), url);
}

}  // namespace

namespace {

// The save area is not to be trusted: a pipe named like the identifier file must be refused, not
// waited on for ever (os_get_info and the secure maps would hang with the identifier's lock held).
TEST(HostDeviceReview, APipeInPlaceOfTheIdentifierFileIsNotWaitedOn) {
    const std::string dir = games::FreshDir("device-fifo");
    Platform_SetSavePath(dir.c_str());
    Host_Device_Reset();
    const std::string fifo = std::string(Platform_GetSaveDirectory()) + ".device_id";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto answer = std::async(std::launch::async, [] { return std::string(Host_Device_GetID()); });
    const bool finished = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!finished) {
        // Let the stuck reader go, so that the rest of the run can still ask for the identifier.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
    }
    EXPECT_TRUE(finished) << "reading the identifier waited on a pipe";
    EXPECT_EQ(answer.get().size(), 32u);
    Host_Device_Reset();
    Platform_SetSavePath(nullptr);
}

}  // namespace

}  // namespace Host_Platform_Review_test
