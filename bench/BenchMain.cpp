// vantle_bench: every benchmark file in one program. A file's benchmarks load games and packages into
// the run-time's globals as a game would, and keep them between benchmarks, so the benchmarks of two
// files never share a process:
//   vantle_bench GROUP [--benchmark_...]       one file's benchmarks (GROUP: Ogg for Ogg_bench.cpp)
//   vantle_bench GROUP... --benchmark_filter=RE  those of the files named that RE picks
//   vantle_bench --benchmark_filter=RE [...]   the benchmarks RE picks, when they are of one file
//   vantle_bench [GROUP GROUP...] [...]        several files' (every file's without GROUP), each file
//                                              in a process of its own, one after another
//   vantle_bench VM_Programs NAME [N]          an interpreter program (bench/vm/compare, bench/vm/count)
//   vantle_bench --help                        this, the groups, and Google Benchmark's flags
// A filter is matched as Google Benchmark matches it, against the full names (arguments and all):
// the names it picks are listed here first, and each file's process gets exactly its own.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchMain.h"

namespace {

struct Group {
    const char* name;
    const char* benchmarks;  // the names the file registers, separated by |
};

constexpr Group kGroups[] = {
#include "BenchGroups.inc"
};

std::vector<void (*)()>& AtEnd() {
    static std::vector<void (*)()> done;
    return done;
}

const Group* FindGroup(const char* name) {
    for (const Group& g : kGroups)
        if (std::strcmp(g.name, name) == 0) return &g;
    return nullptr;
}

int Usage(const char* program) {
    std::fprintf(stderr, "usage: %s [GROUP...] [--benchmark_...]; %s VM_Programs NAME [N]\ngroups:", program, program);
    for (const Group& g : kGroups) std::fprintf(stderr, " %s", g.name);
    std::fprintf(stderr, "\n");
    return 2;
}

std::vector<std::string> Split(const char* names) {
    std::vector<std::string> out;
    std::string name;
    for (const char* p = names;; ++p) {
        if (*p == '|' || *p == 0) {
            if (!name.empty()) out.push_back(name);
            name.clear();
            if (*p == 0) break;
        } else {
            name += *p;
        }
    }
    return out;
}

// The child's flag that says which file's benchmarks it runs (the parent has checked its arguments and
// gives it its exact filter); argv[1] of the child, so ps shows the group.
constexpr char kChild[] = "--vantle_bench_child=";

// The program's own path (children run it, under the name the program was started with).
std::string Self(const char* argv0) {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return argv0;
    path[n] = 0;
    return path;
}

// True when `full` (a benchmark's full name: NAME/arguments...) is one of the names a group lists.
bool InGroup(const Group& group, const std::string& full) {
    for (const std::string& name : Split(group.benchmarks))
        if (full.compare(0, name.size(), name) == 0 && (full.size() == name.size() || full[name.size()] == '/'))
            return true;
    return false;
}

// A filter that picks exactly these full names (POSIX extended syntax, as Google Benchmark reads it).
std::string Exactly(const std::vector<std::string>& names) {
    std::string re = "^(";
    for (const std::string& name : names) {
        if (&name != &names.front()) re += '|';
        for (const char c : name) {
            if (std::strchr(".[]()*+?{}|^$\\", c)) re += '\\';
            re += c;
        }
    }
    return re + ")$";
}

// The full names of the benchmarks the filter picks, listed here (nothing runs); false with Google
// Benchmark's message in `error` when the filter is bad.
bool Matching(const char* program, const std::string& filter, std::vector<std::string>& names, std::string& error) {
    // An empty --benchmark_out= too: one named in the environment would be opened (and emptied).
    std::string arg0 = program, list = "--benchmark_list_tests=true", out = "--benchmark_out=";
    std::vector<char*> args{arg0.data(), list.data(), out.data(), nullptr};
    int count = 3;
    benchmark::Initialize(&count, args.data());
    std::ostringstream listed, errors;
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&listed);
    reporter.SetErrorStream(&errors);
    benchmark::RunSpecifiedBenchmarks(&reporter, filter);
    std::istringstream lines(listed.str());
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) names.push_back(line);
    error = errors.str();
    // No match is no error here (the caller says so in its words).
    return names.empty() ? error.find("Failed to match") != std::string::npos || error.empty() : true;
}

// Runs `vantle_bench --vantle_bench_child=GROUP --benchmark_filter=F FLAGS...` as a process of its own;
// answers its exit status.
int RunApart(const std::string& self, const char* program, const Group& group, const std::string& filter,
             const std::vector<char*>& flags) {
    std::string child = std::string(kChild) + group.name, only = "--benchmark_filter=" + filter;
    std::vector<char*> args{const_cast<char*>(program), child.data(), only.data()};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("vantle_bench: fork");
        return 1;
    }
    if (pid == 0) {
        execv(self.c_str(), args.data());
        std::perror("vantle_bench: exec");
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    std::fprintf(stderr, "vantle_bench: %s ended by signal %d\n", group.name, WTERMSIG(status));
    return 1;
}

// The value of --benchmark_NAME=VALUE among the arguments (the last one given), else the environment's
// BENCHMARK_NAME (Google Benchmark's default for it), else null.
const char* Flag(const std::vector<char*>& flags, const char* name) {
    const std::string prefix = std::string("--benchmark_") + name + "=";
    const char* value = nullptr;
    for (const char* f : flags)
        if (std::strncmp(f, prefix.c_str(), prefix.size()) == 0) value = f + prefix.size();
    if (value) return value;
    std::string env = std::string("BENCHMARK_") + name;
    for (char& c : env) c = char(std::toupper(static_cast<unsigned char>(c)));
    return std::getenv(env.c_str());
}

// A yes-or-no value as Google Benchmark reads one: anything but 0, f, n, false, no and off (in any
// case), or another single sign, is yes.
bool Yes(const char* value) {
    std::string v = value;
    for (char& c : v) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (v.size() == 1) return std::isalnum(static_cast<unsigned char>(v[0])) && !std::strchr("0fn", v[0]);
    return v != "false" && v != "no" && v != "off";
}

// A yes-or-no flag: the last --benchmark_NAME (yes) or --benchmark_NAME=VALUE, else the environment's
// BENCHMARK_NAME, else no.
bool YesFlag(const std::vector<char*>& flags, const char* name) {
    const std::string bare = std::string("--benchmark_") + name;
    const char* value = nullptr;
    for (const char* f : flags)
        if (bare == f)
            value = "yes";
        else if (std::strncmp(f, bare.c_str(), bare.size()) == 0 && f[bare.size()] == '=')
            value = f + bare.size() + 1;
    if (!value) value = Flag({}, name);
    return value && Yes(value);
}

// Google Benchmark's display of the results, in the format and colours its flags ask for, which
// notes the benchmarks that reported an error: its own exit status says nothing of them.
class Display final : public benchmark::BenchmarkReporter {
public:
    explicit Display(std::unique_ptr<benchmark::BenchmarkReporter> shown) : shown_(std::move(shown)) {}
    bool ReportContext(const Context& context) override { return shown_->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.error_occurred) failed_.push_back(run.benchmark_name() + ": " + run.error_message);
        shown_->ReportRuns(runs);
    }
    void Finalize() override { shown_->Finalize(); }
    const std::vector<std::string>& Failed() const { return failed_; }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> shown_;
    std::vector<std::string> failed_;
};

// Whether TERM names a terminal Google Benchmark colours under --benchmark_color=auto: its own list.
bool ColourTerm(const char* term) {
    static const char* const kTerms[] = {"xterm",        "xterm-color",           "xterm-256color", "screen",
                                         "screen-256color", "tmux",              "tmux-256color",  "rxvt-unicode",
                                         "rxvt-unicode-256color", "linux",       "cygwin"};
    return term && std::any_of(std::begin(kTerms), std::end(kTerms), [&](const char* t) { return std::strcmp(t, term) == 0; });
}

// The reporter --benchmark_format names (console when none), as Google Benchmark would make it; null
// when the format is none of its.
std::unique_ptr<benchmark::BenchmarkReporter> Shown(const std::vector<char*>& flags) {
    const char* format = Flag(flags, "format");
    if (!format || std::strcmp(format, "console") == 0) {
        // Colours where the output is a terminal that shows them, unless --benchmark_color says.
        const char* colour = Flag(flags, "color");
        const char* term = std::getenv("TERM");
        const bool coloured = !colour || std::strcmp(colour, "auto") == 0 ? isatty(STDOUT_FILENO) && ColourTerm(term)
                                                                           : Yes(colour);
        int options = benchmark::ConsoleReporter::OO_None;
        if (coloured) options |= benchmark::ConsoleReporter::OO_Color;
        if (YesFlag(flags, "counters_tabular")) options |= benchmark::ConsoleReporter::OO_Tabular;
        return std::make_unique<benchmark::ConsoleReporter>(benchmark::ConsoleReporter::OutputOptions(options));
    }
    if (std::strcmp(format, "json") == 0) return std::make_unique<benchmark::JSONReporter>();
    // Google Benchmark marks its CSV reporter as due to go; until it does, the format it still
    // accepts is offered as it is.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (std::strcmp(format, "csv") == 0) return std::make_unique<benchmark::CSVReporter>();
#pragma GCC diagnostic pop
    return nullptr;
}

// Runs the benchmarks `args` (argv, without the null) pick, in this process: 1, naming them, when a
// benchmark reported an error.
int RunHere(std::vector<char*> args) {
    std::unique_ptr<benchmark::BenchmarkReporter> shown = Shown(args);
    if (!shown) {
        std::fprintf(stderr, "%s: --benchmark_format=%s: console, json or csv\n", args[0], Flag(args, "format"));
        return 2;
    }
    // Google Benchmark meets a value outside these lists by printing its usage and exiting 0, as if
    // the run had passed.
    static const struct {
        const char* name;
        std::vector<const char*> values;
        const char* shown;
    } kChoices[] = {{"out_format", {"console", "json", "csv"}, "console, json or csv"},
                    {"time_unit", {"", "ns", "us", "ms", "s"}, "ns, us, ms or s"}};
    for (const auto& choice : kChoices) {
        const char* value = Flag(args, choice.name);
        if (!value) continue;
        const auto& values = choice.values;
        if (std::none_of(values.begin(), values.end(), [&](const char* v) { return std::strcmp(v, value) == 0; })) {
            std::fprintf(stderr, "%s: --benchmark_%s=%s: %s\n", args[0], choice.name, value, choice.shown);
            return 2;
        }
    }
    if (const char* colour = Flag(args, "color"); colour && !*colour) {
        std::fprintf(stderr, "%s: --benchmark_color=: auto, or yes or no\n", args[0]);
        return 2;
    }
    Display display(std::move(shown));
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks(&display);
    benchmark::Shutdown();
    for (void (*done)() : AtEnd()) done();
    for (const std::string& failed : display.Failed()) std::fprintf(stderr, "%s: failed: %s\n", args[0], failed.c_str());
    return display.Failed().empty() ? 0 : 1;
}

int Help(const char* program) {
    std::printf("usage: %s [GROUP...] [--benchmark_...]\n"
                "  GROUP: one benchmark file's benchmarks (Ogg for Ogg_bench.cpp); several, or none (every\n"
                "  file's), run each file in a process of its own. --benchmark_filter=RE picks among the\n"
                "  groups' benchmarks, or without GROUP the benchmarks of the one file it matches.\n"
                "  --benchmark_out and a json or csv --benchmark_format take one group only.\n"
                "       %s VM_Programs NAME [N]: an interpreter program (bench/vm/compare, bench/vm/count)\n"
                "groups:",
                program, program);
    for (const Group& g : kGroups) std::printf(" %s", g.name);
    std::printf("\n\nGoogle Benchmark's flags:\n");
    std::fflush(stdout);
    std::string arg0 = program, help = "--help";
    std::vector<char*> args{arg0.data(), help.data(), nullptr};
    int count = 2;
    benchmark::Initialize(&count, args.data());  // prints its flags and exits
    return 0;
}

}  // namespace

void Bench_AtEnd(void (*done)()) { AtEnd().push_back(done); }

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "VM_Programs") == 0) {
        std::string name = std::string(argv[0]) + " VM_Programs";
        argv[1] = name.data();
        return VM_Programs_Main(argc - 1, argv + 1);
    }
    // A child: its arguments were checked, and its filter picks its own file's benchmarks only.
    if (argc > 1 && std::strncmp(argv[1], kChild, sizeof kChild - 1) == 0) {
        std::vector<char*> args{argv[0]};
        args.insert(args.end(), argv + 2, argv + argc);
        return RunHere(args);
    }
    std::vector<const Group*> groups;
    std::vector<char*> flags;  // all but --benchmark_filter
    const char* filter = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return Help(argv[0]);
        if (argv[i][0] == '-') {
            if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0)
                filter = argv[i] + 19;
            else
                flags.push_back(argv[i]);
            continue;
        }
        const Group* g = FindGroup(argv[i]);
        if (!g) {
            std::fprintf(stderr, "%s: no benchmark group %s\n", argv[0], argv[i]);
            return Usage(argv[0]);
        }
        if (!g->benchmarks[0]) {
            std::fprintf(stderr, "%s: %s has no benchmarks of Google Benchmark's: run %s %s NAME [N]\n", argv[0],
                         g->name, argv[0], g->name);
            return 2;
        }
        groups.push_back(g);
    }
    if (!filter) filter = std::getenv("BENCHMARK_FILTER");
    if (filter && !*filter) filter = nullptr;
    // Every file's benchmarks (but the interpreter programs, which need a program's name) when no file
    // is named.
    const bool named = !groups.empty();
    if (!named)
        for (const Group& g : kGroups)
            if (g.benchmarks[0]) groups.push_back(&g);

    // What each file's process runs: with a filter, exactly the names it picks of that file's.
    std::vector<std::pair<const Group*, std::string>> runs;
    if (filter) {
        std::vector<std::string> names;
        std::string error;
        if (!Matching(argv[0], filter, names, error)) {
            std::fprintf(stderr, "%s: --benchmark_filter=%s: %s", argv[0], filter, error.c_str());
            return 2;
        }
        for (const std::string& name : names) {
            bool known = false;
            for (const Group& g : kGroups) known = known || InGroup(g, name);
            if (!known) {
                std::fprintf(stderr, "%s: the benchmark %s is of no file's group\n", argv[0], name.c_str());
                return 2;
            }
        }
        for (const Group* g : groups) {
            std::vector<std::string> mine;
            for (const std::string& name : names)
                if (InGroup(*g, name)) mine.push_back(name);
            if (!mine.empty())
                runs.emplace_back(g, Exactly(mine));
            else if (named) {
                std::fprintf(stderr, "%s: --benchmark_filter=%s picks none of %s's benchmarks\n", argv[0], filter,
                             g->name);
                return 2;
            }
        }
        if (runs.empty()) {
            std::fprintf(stderr, "%s: --benchmark_filter=%s picks no benchmark (%s --benchmark_list_tests lists them)\n",
                         argv[0], filter, argv[0]);
            return 2;
        }
        if (!named && runs.size() > 1) {
            std::fprintf(stderr, "%s: --benchmark_filter=%s picks the benchmarks of several files, which run in processes of their own: name the groups (", argv[0], filter);
            for (const auto& run : runs) std::fprintf(stderr, "%s%s", &run == &runs.front() ? "" : " ", run.first->name);
            std::fprintf(stderr, ")\n");
            return 2;
        }
    } else {
        for (const Group* g : groups) runs.emplace_back(g, std::string("^(") + g->benchmarks + ")(/|$)");
    }

    // One output file, or one json or csv document, holds one process's results.
    const char* out = Flag(flags, "out");
    const char* format = Flag(flags, "format");
    if (runs.size() > 1 && ((out && *out) || (format && *format && std::strcmp(format, "console") != 0))) {
        std::fprintf(stderr, "%s: --benchmark_out and a json or csv --benchmark_format take the results of one file's process, and these are %zu: run each group apart\n",
                     argv[0], runs.size());
        return 2;
    }

    if (runs.size() == 1 && !filter) {
        std::vector<char*> args{argv[0]};
        std::string only = "--benchmark_filter=" + runs[0].second;
        args.push_back(only.data());
        args.insert(args.end(), flags.begin(), flags.end());
        return RunHere(args);
    }
    // The filter was listed in this process (Google Benchmark's flags are set): each file runs apart.
    const std::string self = Self(argv[0]);
    int status = 0;
    std::string failed;
    for (const auto& run : runs) {
        const int s = RunApart(self, argv[0], *run.first, run.second, flags);
        if (s == 0) continue;
        status = s;
        failed += std::string(" ") + run.first->name;
    }
    // Each process named its benchmarks that failed, among all the others' results: once more here.
    if (status != 0) std::fprintf(stderr, "%s: failed in the groups%s\n", argv[0], failed.c_str());
    return status;
}
