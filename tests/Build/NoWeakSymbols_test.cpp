// The weak-symbol check of the build (tests/no_weak_symbols.sh) run on small programs built here: an
// explicit weak function, a weak reference and a weak member defined in a class are each refused,
// while a program whose only weak symbols are the compiler's COMDAT output (inline members,
// templates, the standard library) passes.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace NoWeakSymbols_test {

namespace {

std::string SourceDir() {
    if (const char* dir = std::getenv("VANTLE_SOURCE_DIR")) return dir;
    std::string file = __FILE__;  // <root>/tests/Build/NoWeakSymbols_test.cpp
    if (file[0] != '/') {
        // With the compiler cache's base folder the path is relative to the build folder, which is the
        // folder this program was linked into: resolve it from there, not from wherever it runs.
        std::string self(4096, '\0');
        const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
        if (n > 0) file = self.substr(0, self.rfind('/', size_t(n))) + "/" + file;
    }
    return file.substr(0, file.rfind("/tests/"));
}

struct ShellRun {
    int status = -1;
    std::string output;
};

ShellRun Shell(const std::string& command) {
    ShellRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    std::array<char, 512> chunk;
    while (fgets(chunk.data(), int(chunk.size()), pipe)) run.output += chunk.data();
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Writes the source into its own folder, builds object and program, and runs the check on them with
// that folder as the sources it reads.
// `extra` goes on the check's command line after the program's object.
ShellRun Check(const std::string& name, const std::string& source, const std::string& extra = "") {
    // The process id keeps runs of the test at the same time out of each other's folders.
    const std::string dir = ::testing::TempDir() + "no_weak_" + std::to_string(getpid()) + "_" + name;
    Shell("rm -rf '" + dir + "' && mkdir -p '" + dir + "/src'");
    std::ofstream(dir + "/src/" + name + ".cpp") << source;
    ShellRun build = Shell("cd '" + dir + "' && c++ -std=c++20 -O0 -c src/" + name + ".cpp -o " + name + ".o && c++ " + name +
                      ".o -o " + name);
    ShellRun check = build.status != 0 ? build
                                       : Shell("cd '" + dir + "' && bash '" + SourceDir() + "/tests/no_weak_symbols.sh' --sources src ./" +
                                               name + " " + name + ".o" + extra);
    Shell("rm -rf '" + dir + "'");
    return check;
}

// Every program uses the standard library, so it has weak symbols by nature for the check to see.
const std::string kPrelude = "#include <string>\nint length(int n) { return (int)std::string(n, 'x').size(); }\n";

TEST(NoWeakSymbols, OrdinaryInlineAndTemplateCodePasses) {
    ShellRun run = Check("clean", kPrelude +
                                 "struct Box { int value() const { return v; } int v = 3; };\n"
                                 "template <class T> T twice(T x) { return x + x; }\n"
                                 "int main(int argc, char**) { Box b; return b.value() + twice(argc) + length(argc); }\n");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("all weak by nature"), std::string::npos) << run.output;
}

TEST(NoWeakSymbols, EachKindOfWeakSymbolOfOurOwnIsRefused) {
    struct Case {
        const char* name;
        const char* source;
        const char* reported;  // what the refusal names
    };
    const Case cases[] = {
        {"weak_function", "__attribute__((weak)) int stand_in() { return 1; }\n"
                          "int main(int argc, char**) { return stand_in() + length(argc); }\n",
         "stand_in()"},
        {"weak_reference", "extern int maybe_there() __attribute__((weak));\n"
                           "int main(int argc, char**) { return (maybe_there ? maybe_there() : 0) + length(argc); }\n",
         "maybe_there()"},
        {"weak_member", "struct Probe { __attribute__((weak)) int value() const { return 2; } };\n"
                        "int main(int argc, char**) { Probe p; return p.value() + length(argc); }\n",
         "Probe { __attribute__((weak)) int value()"},
        {"weak_static_member", "struct Counter { __attribute__((weak)) static int count; };\n"
                               "int Counter::count = 4;\n"
                               "int main(int argc, char**) { return Counter::count + length(argc); }\n",
         "Counter::count"},
        {"gnu_attribute_member", "struct Probe { [[gnu::weak]] int value() const { return 2; } };\n"
                                 "int main(int argc, char**) { Probe p; return p.value() + length(argc); }\n",
         "[[gnu::weak]]"},
    };
    for (const Case& c : cases) {
        ShellRun run = Check(c.name, kPrelude + c.source);
        EXPECT_EQ(run.status, 1) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find(c.reported), std::string::npos) << c.name << "\n" << run.output;
    }
}

// A missing program, object or archive is an error, not a check that passes for want of symbols.
TEST(NoWeakSymbols, AFileItCannotReadFailsTheCheck) {
    ShellRun run = Check("missing_archive", kPrelude + "int main(int argc, char**) { return length(argc); }\n", " ./absent.a");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("cannot read ./absent.a"), std::string::npos) << run.output;
    ShellRun none = Shell("bash '" + SourceDir() + "/tests/no_weak_symbols.sh' --sources /nonexistent /nonexistent/vantle /nonexistent/lib.a");
    EXPECT_EQ(none.status, 1) << none.output;
}

}  // namespace

}  // namespace NoWeakSymbols_test
