// A stream of garbage under --fast, as the real program runs it: a game whose every step makes
// 10,000 two-member structs and drops each at once, run for 1,500 frames by the `vantle` built beside
// this program, once with the collector thread off ("MultithreadGCOff") and once with it on. Each
// run is a process of its own, so that each starts from a fresh heap: the counters give its peak
// resident size (peak_MB) and its frames per second; the two peaks should stay within a factor two.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/PackageWriter.h"

namespace CollectorPace_bench {

namespace {

constexpr int kPerStep = 10000;
constexpr int kFrames = 1500;

// The step: repeat kPerStep { {a: i, b: i} } with i the counter.
std::string StepCode() {
    return "push.d 0\nconv.d.v\npop.v.v self.i\nb test\nbody:\n"
           "push.v self.i\npush.s \"b\"\nconv.s.v\npush.v self.i\npush.s \"a\"\nconv.s.v\n"
           "call.i @@NewObject@@, 4\npopz.v\n"
           "push.v self.i\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v self.i\n"
           "test:\npush.v self.i\npush.d " +
           std::to_string(kPerStep) + "\nconv.d.v\ncmp.v.v lt\nbt body\nexit.i";
}

// The bundle of the game with the thread on or off; empty when it cannot be written.
std::string WriteBundle(bool threadOff) {
    const std::string create = threadOff ? "push.s \"MultithreadGCOff\"\nconv.s.v\ncall.i debug_event, 1\npopz.v\nexit.i" : "exit.i";
    kit::Package game = kit::SingleRoomGame(create, StepCode());
    const std::vector<uint8_t> bytes = game.Build();
    const auto bundle = std::filesystem::temp_directory_path() /
                        ("vantle_collectorpace_bench_" + std::to_string(getpid()) + (threadOff ? "_off" : "_on"));
    std::error_code error;
    std::filesystem::create_directories(bundle / "games", error);
    std::ofstream out(bundle / "games" / "game.ios", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return out ? bundle.string() : std::string();
}

// The vantle program beside this one.
std::string VantleProgram() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : (self.parent_path() / "vantle").string();
}

// Runs vantle --fast on the bundle for kFrames frames; its peak resident kilobytes, or -1.
long RunVantle(const std::string& program, const std::string& bundle) {
    const std::string frames = std::to_string(kFrames), save = bundle + "/save";
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execl(program.c_str(), program.c_str(), "--fast", "--no-window", "--audio", "off", "--frames", frames.c_str(),
              "--save", save.c_str(), bundle.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

void BM_GarbageStreamUnpaced(benchmark::State& state) {
    const bool threadOff = state.range(0) == 0;
    const std::string program = VantleProgram(), bundle = WriteBundle(threadOff);
    if (program.empty() || bundle.empty() || access(program.c_str(), X_OK) != 0) {
        state.SkipWithError("no vantle beside the benchmarks, or the bundle could not be written");
        return;
    }
    long peak = 0;
    for (auto _ : state) {
        const long kb = RunVantle(program, bundle);
        if (kb < 0) {
            state.SkipWithError("vantle did not finish the run");
            break;
        }
        peak = std::max(peak, kb);
    }
    std::error_code error;
    std::filesystem::remove_all(bundle, error);
    state.counters["peak_MB"] = double(peak) / 1024.0;
    state.counters["fps"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(threadOff ? "thread off" : "thread on");
}

}  // namespace

// Argument: 0 the collector thread off, 1 on.
BENCHMARK(BM_GarbageStreamUnpaced)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace CollectorPace_bench
