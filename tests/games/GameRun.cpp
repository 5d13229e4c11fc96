// Runs the real vantle program on kit-built bundles (see GameRun.h).
#include "games/GameRun.h"

extern char** environ;

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <map>
#include <sstream>

namespace games {
namespace {

namespace fs = std::filesystem;

std::string SafeName(std::string name) {
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string Quoted(const GameResult& r) {
    std::string text = "--- vantle stdout ---\n" + r.output;
    if (!r.errors.empty()) text += "--- vantle stderr ---\n" + r.errors;
    return text;
}

// VANTLE_GAME_COST_LOG=FILE appends a line per vantle run: the case, the processor seconds the process
// used (user, system), its wall seconds and the frames asked for. What CI's game stages cost is the sum
// of these; the file shows which cases pay it. Tab-separated, one append per run, so shards running in
// parallel can share one file.
void LogProcessCost(const rusage& usage, std::chrono::steady_clock::duration wall, long frames) {
    const char* path = std::getenv("VANTLE_GAME_COST_LOG");
    if (!path || !*path) return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "(no case)";
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    // The name is cut, never the line, so a record always ends where the next begins.
    char line[512];
    const int n = snprintf(line, sizeof line, "%.400s\t%.3f\t%.3f\t%.3f\t%ld\n", name.c_str(), seconds(usage.ru_utime),
                           seconds(usage.ru_stime), std::chrono::duration<double>(wall).count(), frames);
    if (n <= 0) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!write(fd, line, size_t(std::min(n, int(sizeof line) - 1)));
    close(fd);
}

// The first line of a sanitizer's report in the program's output, empty when there is none: a memory
// error, a leak, a race or undefined behaviour, each reported in its sanitizer's own form.
std::string SanitizerReport(const GameResult& r) {
    for (const std::string* text : {&r.errors, &r.output})
        for (const std::string& line : SplitLines(*text)) {
            const bool asanOrLsan = line.rfind("==", 0) == 0 && line.find("==ERROR: ") != std::string::npos &&
                                    line.find("Sanitizer") != std::string::npos;
            if (asanOrLsan || line.rfind("WARNING: ThreadSanitizer", 0) == 0 ||
                line.find(": runtime error: ") != std::string::npos)
                return line;
        }
    return "";
}

}  // namespace

std::string FreshDir(const std::string& tag) {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "game";
    fs::path dir = fs::path(::testing::TempDir()) / "vantle_games" /
                   (SafeName(name) + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + tag);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

std::vector<float> RenderedSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<float> samples(bytes.size() > 44 ? (bytes.size() - 44) / 4 : 0);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 4);
    return samples;
}

bool GameResult::Has(const std::string& line) const {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

bool GameResult::HasPrefix(const std::string& prefix) const {
    for (const auto& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

double GameResult::NumberAfter(const std::string& prefix) const {
    for (const auto& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0) return std::stod(l.substr(prefix.size()));
    return NAN;
}

std::string GameResult::LineAfter(const std::string& marker) const {
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == marker) return lines[i + 1];
    return "<no line after " + marker + ">";
}

double GameResult::NumberOnLineAfter(const std::string& marker) const {
    const std::string line = LineAfter(marker);
    char* end = nullptr;
    const double value = std::strtod(line.c_str(), &end);
    return end != line.c_str() ? value : NAN;
}

bool GameResult::OutputContains(const std::string& text) const {
    return output.find(text) != std::string::npos || errors.find(text) != std::string::npos;
}

// Whether the program is built with a sanitizer: such a program lists its flags when its options ask.
bool SanitizerBuilt(const std::string& program) {
    static std::map<std::string, bool> s_known;
    if (const auto known = s_known.find(program); known != s_known.end()) return known->second;
    const std::string command = "ASAN_OPTIONS=help=1 TSAN_OPTIONS=help=1 '" + program + "' --version 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    std::string text;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    pclose(pipe);
    return s_known[program] = text.find("Available flags for") != std::string::npos;
}

GameResult RunBundle(const std::string& bundleDir, const RunOptions& options) {
    GameResult result;
    result.bundleDir = bundleDir;
    result.saveDir = options.saveDir.empty() ? FreshDir("save") : options.saveDir;

    // A run in a folder of its own finds the program by its absolute path.
    std::string program = VantleBinary();
    if (!options.workDir.empty()) {
        std::error_code failed;
        const std::filesystem::path absolute = std::filesystem::absolute(program, failed);
        if (!failed) program = absolute.string();
    }
    std::vector<std::string> args{program};
    if (options.commandLine) {
        args.insert(args.end(), options.commandLine->begin(), options.commandLine->end());
    } else {
        if (options.frames >= 0) args.insert(args.end(), {"--frames", std::to_string(options.frames)});
        if (options.fast) args.push_back("--fast");
        if (!options.window) args.push_back("--no-window");
        args.insert(args.end(), {"--save", result.saveDir});
        args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
        args.push_back(bundleDir);
    }

    // The environment with VANTLE_NO_BROWSER set: a game run in a window (a desktop's display) must
    // not start a browser for its URLs. LP_NUM_THREADS=0, unless the caller chose a count: the
    // software rasteriser draws in the calling thread instead of starting a thread per core and
    // handing each frame's tiles to them. The pixels are the same (every tile runs the same code,
    // its commands in the same order); a run of a few frames costs less processor time without
    // the threads' start and their hand-over at every flush and read-back.
    std::vector<std::string> environment{"VANTLE_NO_BROWSER=1"};
    if (!std::getenv("LP_NUM_THREADS")) environment.emplace_back("LP_NUM_THREADS=0");
    // The memory cap, a cap on each block on every build: the sanitizers' allocator told to refuse
    // larger blocks, else the allocation cap preloaded into the program (a limit on the address
    // space instead would fail the GL driver, which reserves hundreds of megabytes, before the game).
    const bool capped = options.memoryCapMegabytes > 0;
    const bool sanitized = capped && SanitizerBuilt(program);
    const std::string cap = std::to_string(options.memoryCapMegabytes);
    if (sanitized) {
        for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
            const char* value = std::getenv(name);
            environment.push_back(std::string(name) + "=" + (value ? value : "") +
                                  ":allocator_may_return_null=1:max_allocation_size_mb=" + cap);
        }
    } else if (capped) {
        const char* preloaded = std::getenv("LD_PRELOAD");
        environment.push_back(std::string("LD_PRELOAD=") + VANTLE_ALLOCATION_CAP +
                              (preloaded && *preloaded ? std::string(":") + preloaded : std::string()));
        environment.push_back("VANTLE_ALLOCATION_CAP_MB=" + cap);
    }
    for (char** e = environ; *e; ++e) {
        if (strncmp(*e, "VANTLE_NO_BROWSER=", 18) == 0) continue;
        if (sanitized && (strncmp(*e, "ASAN_OPTIONS=", 13) == 0 || strncmp(*e, "TSAN_OPTIONS=", 13) == 0)) continue;
        if (capped && !sanitized &&
            (strncmp(*e, "LD_PRELOAD=", 11) == 0 || strncmp(*e, "VANTLE_ALLOCATION_CAP_MB=", 25) == 0))
            continue;
        environment.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        result.errors = "harness: pipe failed";
        return result;
    }
    // posix_spawn, not fork: the test process under AddressSanitizer maps hundreds of megabytes, and a
    // fork copies its page tables and then takes a fault on every page it writes while the child
    // shares them, for each of the hundreds of runs. The duplicates drop the close-on-exec flag the
    // pipes' other ends keep.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!options.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
    // A signal the test sends gets its default action in the program even where the tests run
    // with it ignored (a background job of a script ignores SIGINT).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.signalToSend) {
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, options.signalToSend);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    }
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        result.errors = std::string("harness: ") + argv[0] + " could not be started: " + strerror(spawned);
        result.exitCode = 127;
        return result;
    }

    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::seconds(options.timeoutSeconds);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.errors};
    bool signalSent = false;
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        const int ready = poll(fds, 2, int(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
                if (i == 0 && options.signalToSend && !signalSent &&
                    ("\n" + result.output).find("\n" + options.signalAfterLine + "\n") != std::string::npos) {
                    kill(pid, options.signalToSend);
                    signalSent = true;
                }
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    LogProcessCost(usage, std::chrono::steady_clock::now() - started, options.frames);
    result.peakKilobytes = usage.ru_maxrss;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.lines = SplitLines(result.output);
    // A sanitizer's report fails the case whatever it expects of the run: a game that is to stop with
    // an error must not stop by a memory error, and a check of the lines printed must not pass over a
    // race or undefined behaviour the program reported beside them.
    if (const std::string report = SanitizerReport(result); !report.empty())
        ADD_FAILURE() << "vantle reported: " << report << "\n" << Quoted(result);
    return result;
}

GameResult RunGame(kit::Package& package, const RunOptions& options) {
    const std::string bundle = FreshDir("bundle");
    fs::create_directories(fs::path(bundle) / "games");
    package.WriteFile((fs::path(bundle) / "games" / "game.ios").string());
    if (options.prepare) options.prepare(bundle);
    return RunBundle(bundle, options);
}

GameResult RunWithLoop(kit::Package& package, bool plain, const RunOptions& options) {
    const char* before = std::getenv("VANTLE_PLAIN_LOOP");
    const std::string saved = before ? before : "";
    if (plain) setenv("VANTLE_PLAIN_LOOP", "1", 1);
    else unsetenv("VANTLE_PLAIN_LOOP");
    GameResult run = RunGame(package, options);
    if (before) setenv("VANTLE_PLAIN_LOOP", saved.c_str(), 1);
    else unsetenv("VANTLE_PLAIN_LOOP");
    return run;
}

std::vector<std::string> LinesBetween(const GameResult& run, const std::string& begin, const std::string& end) {
    std::vector<std::string> lines;
    bool in = false;
    for (const std::string& line : run.lines) {
        if (in && line == end) break;
        if (in) lines.push_back(line);
        in = in || line == begin;
    }
    return lines;
}

::testing::AssertionResult LinesInOrder(const GameResult& result, const std::vector<std::string>& expected) {
    size_t at = 0;
    for (const auto& line : expected) {
        while (at < result.lines.size() && result.lines[at] != line) ++at;
        if (at == result.lines.size())
            return ::testing::AssertionFailure() << "missing or out of order: \"" << line << "\"\n" << Quoted(result);
        ++at;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ExitedWith(const GameResult& result, int code) {
    if (result.timedOut)
        return ::testing::AssertionFailure() << "vantle did not end within the time-out\n" << Quoted(result);
    if (result.signal)
        return ::testing::AssertionFailure() << "vantle ended by signal " << result.signal << "\n" << Quoted(result);
    if (result.exitCode != code)
        return ::testing::AssertionFailure() << "vantle exited with " << result.exitCode << ", expected " << code
                                             << "\n" << Quoted(result);
    return ::testing::AssertionSuccess();
}

std::vector<std::string> ExpectSameLinesInBothLoops(kit::Package& package, const std::string& begin, const std::string& end) {
    const GameResult threaded = RunWithLoop(package, false);
    const GameResult plain = RunWithLoop(package, true);
    EXPECT_TRUE(ExitedWith(threaded, 0)) << threaded.errors;
    EXPECT_TRUE(ExitedWith(plain, 0)) << plain.errors;
    EXPECT_TRUE(LinesInOrder(threaded, {begin, end})) << threaded.errors;
    EXPECT_TRUE(LinesInOrder(plain, {begin, end})) << plain.errors;
    const std::vector<std::string> lines = LinesBetween(threaded, begin, end);
    EXPECT_EQ(LinesBetween(plain, begin, end), lines) << "the plain loop printed other lines\n" << plain.errors;
    return lines;
}

std::string Print(const std::string& text) {
    return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message, 1\npopz.v\n";
}

// VANTLE_BINARY in the environment runs the games on another build of the program (CI runs them on
// the optimised build players get and on a ThreadSanitizer build too); the one built beside these
// tests otherwise.
const char* VantleBinary() {
    static const std::string binary = [] {
        const char* chosen = std::getenv("VANTLE_BINARY");
        return std::string(chosen && *chosen ? chosen : VANTLE_BINARY);
    }();
    return binary.c_str();
}

std::string PrintTop() { return "call.i show_debug_message, 1\npopz.v\n"; }

std::string EndGame(int code) {
    return "push.d " + std::to_string(code) + "\nconv.d.v\ncall.i game_end, 1\npopz.v\n";
}

}  // namespace games
