// vantle_bench: every benchmark file in one program. A file's benchmarks load games and packages into
// the run-time's globals as a game would, and keep them between benchmarks, so the benchmarks of two
// files never share a process:
//   vantle_bench GROUP [--benchmark_...]       one file's benchmarks (GROUP: Ogg for Ogg_bench.cpp)
//   vantle_bench --benchmark_filter=RE [...]   the benchmarks RE picks, when they are of one file
//   vantle_bench [GROUP GROUP...] [...]        several files' (every file's without GROUP), each file
//                                              in a process of its own, one after another
//   vantle_bench VM_Programs NAME [N]          an interpreter program (bench/vm/compare, bench/vm/count)
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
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

// The groups whose benchmark names the filter finds (as Google Benchmark matches it: a search, POSIX
// extended syntax; a leading - runs everything else). Names only, without the arguments' part, so a
// filter on arguments alone finds none here.
std::vector<const Group*> GroupsFiltered(const std::string& filter) {
    std::vector<const Group*> found;
    const bool negated = !filter.empty() && filter[0] == '-';
    std::regex re;
    try {
        re = std::regex(negated ? filter.substr(1) : filter, std::regex::extended);
    } catch (const std::regex_error&) {
        return found;  // Google Benchmark reports the bad filter
    }
    for (const Group& g : kGroups) {
        for (const std::string& name : Split(g.benchmarks)) {
            if (std::regex_search(name, re) != negated) {
                found.push_back(&g);
                break;
            }
        }
    }
    return found;
}

// Runs `vantle_bench GROUP FLAGS...` as a process of its own; answers its exit status.
int RunApart(const char* program, const Group& group, const std::vector<char*>& flags) {
    std::vector<char*> args{const_cast<char*>(program), const_cast<char*>(group.name)};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("vantle_bench: fork");
        return 1;
    }
    if (child == 0) {
        execv("/proc/self/exe", args.data());
        std::perror("vantle_bench: exec");
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return 1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    std::fprintf(stderr, "vantle_bench: %s ended by signal %d\n", group.name, WTERMSIG(status));
    return 1;
}

}  // namespace

void Bench_AtEnd(void (*done)()) { AtEnd().push_back(done); }

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "VM_Programs") == 0) {
        std::string name = std::string(argv[0]) + " VM_Programs";
        argv[1] = name.data();
        return VM_Programs_Main(argc - 1, argv + 1);
    }
    std::vector<const Group*> groups;
    std::vector<char*> flags;
    const char* filter = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            flags.push_back(argv[i]);
            if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0) filter = argv[i] + 19;
            continue;
        }
        const Group* g = FindGroup(argv[i]);
        if (!g) {
            std::fprintf(stderr, "%s: no benchmark group %s\n", argv[0], argv[i]);
            return Usage(argv[0]);
        }
        groups.push_back(g);
    }
    if (filter && !groups.empty()) {
        std::fprintf(stderr, "%s: give a group or --benchmark_filter, not both\n", argv[0]);
        return Usage(argv[0]);
    }
    if (filter) {
        const std::vector<const Group*> found = GroupsFiltered(filter);
        if (found.size() > 1) {
            std::fprintf(stderr, "%s: --benchmark_filter=%s picks the benchmarks of several files, which run in processes of their own: name the groups (", argv[0], filter);
            for (const Group* g : found) std::fprintf(stderr, "%s%s", g == found.front() ? "" : " ", g->name);
            std::fprintf(stderr, ")\n");
            return 2;
        }
    } else if (groups.size() != 1) {
        // Every file's benchmarks (but the interpreter programs, which need a program's name), or those
        // of the files named, each file in a process of its own.
        if (groups.empty())
            for (const Group& g : kGroups)
                if (g.benchmarks[0]) groups.push_back(&g);
        int status = 0;
        for (const Group* g : groups) {
            const int s = RunApart(argv[0], *g, flags);
            if (s != 0) status = s;
        }
        return status;
    }

    // One file's benchmarks, here.
    std::vector<char*> args{argv[0]};
    std::string only;
    if (!groups.empty()) {
        only = std::string("--benchmark_filter=^(") + groups[0]->benchmarks + ")(/|$)";
        args.push_back(only.data());
    }
    args.insert(args.end(), flags.begin(), flags.end());
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (void (*done)() : AtEnd()) done();
    return 0;
}
