// The loader of libraries opened on first use: a table resolves whole or not at all, and the reason
// names the library and what it lacks, once (the system's reason for a library that could not be
// loaded, none where it would only name them again); several threads resolving at once
// get the same functions, and a typed table is resolved once for all of them.
#include "host/Host_Libraries.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// A function no library has: a table may name it (its type is all the table takes from here).
extern "C" int vantle_absent_function(void);

namespace Host_Libraries_test {

namespace {

// The compression library the run-time links anyway, by the SONAME it was linked with.
std::string ZlibName() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&zlibVersion), &info) || !info.dli_fname) return "libz.so.1";
    return std::filesystem::path(info.dli_fname).filename().string();
}

}  // namespace

TEST(HostLibraries, ATableResolvesWholeOrNotAtAll) {
    const std::string zlib = ZlibName();
    const struct {
        const char* what;
        std::vector<HostLibraryFunction> functions;
        std::string error;  // empty: resolves; else the reason (its start when it ends in a space)
    } cases[] = {
        {"present", {{zlib.c_str(), "zlibVersion"}, {zlib.c_str(), "crc32"}}, ""},
        {"library missing", {{zlib.c_str(), "zlibVersion"}, {"libvantle-absent.so.1", "anything"}},
         "libvantle-absent.so.1 could not be loaded: "},
        {"function missing", {{zlib.c_str(), "zlibVersion"}, {zlib.c_str(), "vantle_absent_function"}},
         zlib + " has no vantle_absent_function"},
        {"library missing first", {{"libvantle-absent.so.1", "anything"}, {zlib.c_str(), "zlibVersion"}},
         "libvantle-absent.so.1 could not be loaded: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Addresses a failure must clear, not leave half filled.
        std::vector<void*> addresses(c.functions.size(), reinterpret_cast<void*>(1));
        std::string error = "untouched";
        const bool ok = Host_Libraries_Resolve(c.functions.data(), c.functions.size(), addresses.data(), &error);
        EXPECT_EQ(ok, c.error.empty());
        if (ok) {
            EXPECT_EQ(error, "untouched");
            EXPECT_EQ(addresses[0], reinterpret_cast<void*>(&zlibVersion));
            EXPECT_EQ(addresses[1], reinterpret_cast<void*>(&crc32));
            EXPECT_EQ(reinterpret_cast<decltype(&zlibVersion)>(addresses[0])(), std::string(zlibVersion()));
        } else {
            // The system's reason follows a library that could not be loaded, without its name again.
            if (c.error.back() == ' ') {
                EXPECT_TRUE(error.rfind(c.error, 0) == 0 && error.size() > c.error.size()) << error;
                EXPECT_EQ(error.find(c.error.substr(0, c.error.find(' ')), 1), std::string::npos) << error;
            } else {
                EXPECT_EQ(error, c.error);
            }
            for (void* a : addresses) EXPECT_EQ(a, nullptr);
        }
    }
    // No place for the reason: the failure still clears the table.
    const HostLibraryFunction absent{"libvantle-absent.so.1", "anything"};
    void* address = reinterpret_cast<void*>(1);
    EXPECT_FALSE(Host_Libraries_Resolve(&absent, 1, &address, nullptr));
    EXPECT_EQ(address, nullptr);
}

TEST(HostLibraries, ThreadsResolvingAtOnceGetTheSameFunctions) {
    const std::string zlib = ZlibName();
    const HostLibraryFunction functions[] = {{zlib.c_str(), "zlibVersion"}, {"libvantle-absent.so.1", "anything"}};
    constexpr int kThreads = 6;
    void* found[kThreads] = {};
    bool missing[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            void* address = nullptr;
            found[i] = Host_Libraries_Resolve(functions, 1, &address, nullptr) ? address : nullptr;
            std::string error;
            void* addresses[2] = {};
            missing[i] = !Host_Libraries_Resolve(functions, std::size(functions), addresses, &error) &&
                         error.rfind("libvantle-absent.so.1 could not be loaded: ", 0) == 0;
        });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(found[i], reinterpret_cast<void*>(&zlibVersion)) << i;
        EXPECT_TRUE(missing[i]) << i;
    }
}

TEST(HostLibraries, ATypedTableIsResolvedOnceForEveryThread) {
    // Each table has one outcome for the process, kept for its life: the tables (and the name they
    // point into) are this test's own and live as long.
    static const std::string s_zlib = ZlibName();
    struct Zlib {
        HOST_LIBRARY_MEMBER(s_zlib, zlibVersion)
        HOST_LIBRARY_MEMBER(s_zlib, crc32)
    };
    struct Broken {
        HOST_LIBRARY_MEMBER(s_zlib, zlibVersion)
        HOST_LIBRARY_MEMBER(s_zlib, vantle_absent_function)
    };
    static const HostLibraryEntry<Zlib> s_zlibTable[] = {HOST_LIBRARY_ENTRY(s_zlib.c_str(), zlibVersion)
                                                             HOST_LIBRARY_ENTRY(s_zlib.c_str(), crc32)};
    static const HostLibraryEntry<Broken> s_brokenTable[] = {
        HOST_LIBRARY_ENTRY(s_zlib.c_str(), zlibVersion) HOST_LIBRARY_ENTRY(s_zlib.c_str(), vantle_absent_function)};
    // A second table filling the same type, from a library no system has: its own outcome, not
    // the first table's.
    static const HostLibraryEntry<Zlib> s_absentTable[] = {HOST_LIBRARY_ENTRY("libvantle_absent.so.1", zlibVersion)
                                                               HOST_LIBRARY_ENTRY("libvantle_absent.so.1", crc32)};
    static std::atomic<int> s_ready{0}, s_brokenReady{0}, s_absentReady{0};
    static std::atomic<bool> s_readySawFunctions{false};
    constexpr int kThreads = 6;
    const Zlib* found[kThreads] = {};
    const Broken* broken[kThreads] = {};
    const Zlib* absent[kThreads] = {};
    std::string errors[kThreads], absentErrors[kThreads];
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Half the threads ask for the same-typed tables in the other order.
            if (i % 2) absent[i] = Host_Libraries_Table<s_absentTable>(&absentErrors[i], [](const Zlib&) { ++s_absentReady; });
            found[i] = Host_Libraries_Table<s_zlibTable>(nullptr, [](const Zlib& z) {
                ++s_ready;
                s_readySawFunctions = z.zlibVersion && z.crc32 && std::string(z.zlibVersion()) == zlibVersion();
            });
            broken[i] = Host_Libraries_Table<s_brokenTable>(&errors[i], [](const Broken&) { ++s_brokenReady; });
            if (i % 2 == 0) absent[i] = Host_Libraries_Table<s_absentTable>(&absentErrors[i], [](const Zlib&) { ++s_absentReady; });
        });
    for (std::thread& t : threads) t.join();
    ASSERT_NE(found[0], nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(found[0]->zlibVersion), reinterpret_cast<void*>(&zlibVersion));
    EXPECT_EQ(reinterpret_cast<void*>(found[0]->crc32), reinterpret_cast<void*>(&crc32));
    EXPECT_EQ(found[0]->crc32(0, reinterpret_cast<const Bytef*>("abc"), 3), crc32(0, reinterpret_cast<const Bytef*>("abc"), 3));
    // The library's set-up ran once, on the resolved functions, and only for the table that resolved.
    EXPECT_EQ(s_ready, 1);
    EXPECT_TRUE(s_readySawFunctions);
    EXPECT_EQ(s_brokenReady, 0);
    EXPECT_EQ(s_absentReady, 0);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(found[i], found[0]) << i;
        EXPECT_EQ(broken[i], nullptr) << i;
        EXPECT_EQ(errors[i], s_zlib + " has no vantle_absent_function");
        EXPECT_EQ(absent[i], nullptr) << i;
        EXPECT_EQ(absentErrors[i].rfind("libvantle_absent.so.1 could not be loaded: ", 0), 0u) << absentErrors[i];
    }
    // Asked again, the same outcome without resolving anew.
    std::string again;
    EXPECT_EQ(Host_Libraries_Table<s_zlibTable>(&again), found[0]);
    EXPECT_EQ(again, "");
    EXPECT_EQ(Host_Libraries_Table<s_brokenTable>(&again), nullptr);
    EXPECT_EQ(again, errors[0]);
    EXPECT_EQ(Host_Libraries_Table<s_absentTable>(&again), nullptr);
    EXPECT_EQ(again, absentErrors[0]);
    EXPECT_EQ(s_ready, 1);
}

}  // namespace Host_Libraries_test
