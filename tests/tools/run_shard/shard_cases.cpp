// Cases that go wrong on demand, for check_run_shard.sh: SHARD_CASES names what goes wrong (words
// of crash, order, leak, stale, hang). Each word's case does nothing otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace shard_cases {
namespace {

bool On(const char* what) {
    const char* chosen = std::getenv("SHARD_CASES");
    return chosen && std::strstr(chosen, what);
}

int* freed = nullptr;
bool earlierRan = false;

TEST(Earlier, LeavesStateBehind) {
    earlierRan = true;
    freed = new int[4];
    delete[] freed;
}

// Fails only after Earlier ran in its process.
TEST(Later, FailsOnlyAfterEarlier) {
    if (On("order")) {
        EXPECT_FALSE(earlierRan);
    }
}

// Reads memory Earlier freed: a sanitizer's report only after Earlier ran in its process.
TEST(Later, ReadsWhatEarlierFreed) {
    if (On("stale") && freed) {
        volatile int read = freed[1];
        (void)read;
    }
}

TEST(Later, Crashes) {
    if (On("crash")) std::abort();
}

TEST(Later, Hangs) {
    if (On("hang")) pause();
}

TEST(Later, Leaks) {
    if (On("leak")) {
        // The pointer is overwritten, so no stack slot keeps the block reachable.
        void* volatile lost = std::malloc(64);
        lost = nullptr;
        static_cast<void>(lost);
    }
}

TEST(Last, RunsAfterTheOthers) { SUCCEED(); }

#if defined(__SANITIZE_ADDRESS__)
#define SHARD_CASES_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SHARD_CASES_ASAN 1
#endif
#endif
#ifdef SHARD_CASES_ASAN
// Listed only in an AddressSanitizer build: the checks of leaks and stale reads need one.
TEST(Sanitizer, AddressSanitizerBuild) { SUCCEED(); }
#endif

}  // namespace
}  // namespace shard_cases
