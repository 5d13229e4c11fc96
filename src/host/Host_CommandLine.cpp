// The vantle program's options. Each is read whole or refused in one line naming it and what it
// expected: a player who mistypes one option should not have to find it in a page of usage.
#include "host/Host_CommandLine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Files/IO/IO_Main.h"
#include "Platform/RunnerVersion.h"

namespace {

constexpr char kUsageText[] =
    "usage: vantle [OPTION...] BUNDLE_DIR\n"
    "  BUNDLE_DIR         the folder holding games/game.ios\n"
    "  --frames N         stop after N frames (default: run until the game ends)\n"
    "  --fast             run frames back to back instead of at the game's frame rate\n"
    "  --save DIR         the save area (default: the per-user data directory)\n"
    "  --display WxH      the display size in pixels, kept whatever orientations the game\n"
    "                     allows (default: 1024x768, turned when the game allows only portrait)\n"
    "  --screenshot FILE  write the last presented frame to FILE as a PNG at the end\n"
    "  --audio MODE       sdl (default: the SDL2 output, else silence), silent (mix, play\n"
    "                     nothing), off (no audio: -noaudio), wav:FILE (render each frame's\n"
    "                     sound on a frame clock into the WAV file FILE)\n"
    "  --no-window        run headless even where a window system is there\n"
    "  --rollback-check N after frame N: check the managed instances' references, save their\n"
    "                     state, load it, save again, print the state and the difference of\n"
    "                     the two saves; after frame N + 1 save again and print the\n"
    "                     difference from the first\n"
    "  --record FILE      write the whole input state of every frame to FILE\n"
    "  --playback FILE    play FILE's frames in place of the live input (wins over --record)\n"
    "  --headless         pass -headless to the run-time: no dialogs, and the collector off\n"
    "  --profiledump FILE SECONDS\n"
    "                     profile every frame and write the profile to FILE every SECONDS\n"
    "                     (0: only at the game's end)\n"
    "  --debugger         listen for a debugger on 127.0.0.1 at the package's debugger port\n"
    "                     (or one of the four after it) and wait for it before any script runs\n"
    "  --help             print this text and exit\n"
    "  --version          print the run-time's version and exit\n"
    "Exit status: game_end's code (255 for a code outside 0-255), 0 after --frames N or\n"
    "SIGINT/SIGTERM/SIGHUP; 1 when the game cannot start or run (a missing or bad package, an\n"
    "unusable path, an uncaught error, an output file that could not be written); 2 for a\n"
    "mistake on the command line. Options take their value as the next word or joined: --frames=5.\n";

// A whole number from `low` to `high` written in digits only (strtoll alone would also take
// leading blanks, signs, an empty text, and saturate past its range).
bool ParseWholeNumber(const char* text, long long low, long long high, long long* value) {
    if (!text || !isdigit(static_cast<unsigned char>(*text))) return false;
    errno = 0;
    char* end;
    const long long n = strtoll(text, &end, 10);
    if (*end || errno == ERANGE || n < low || n > high) return false;
    *value = n;
    return true;
}

// "WxH" with both sides from 1 to 16384.
bool ParseDisplaySize(const char* text, int32_t* width, int32_t* height) {
    const char* x = std::strpbrk(text, "xX");
    if (!x) return false;
    const std::string w(text, size_t(x - text));
    long long ww, hh;
    if (!ParseWholeNumber(w.c_str(), 1, 16384, &ww) || !ParseWholeNumber(x + 1, 1, 16384, &hh)) return false;
    *width = int32_t(ww);
    *height = int32_t(hh);
    return true;
}

struct OptionSpec {
    const char* name;
    const char* arguments;  // as the usage names them; null for a switch
};
constexpr OptionSpec kOptionSpecs[] = {
    {"--frames", "N"},        {"--fast", nullptr},         {"--save", "DIR"},
    {"--display", "WxH"},     {"--screenshot", "FILE"},    {"--audio", "MODE"},
    {"--no-window", nullptr}, {"--rollback-check", "N"},   {"--record", "FILE"},
    {"--playback", "FILE"},   {"--headless", nullptr},     {"--profiledump", "FILE SECONDS"},
    {"--debugger", nullptr},  {"--help", nullptr},         {"--version", nullptr},
};

const OptionSpec* FindOptionSpec(const char* name) {
    for (const OptionSpec& spec : kOptionSpecs)
        if (!std::strcmp(spec.name, name)) return &spec;
    return nullptr;
}

// The first of an option's arguments as the usage names them: "FILE" of "FILE SECONDS".
std::string FirstArgumentName(const OptionSpec& spec) {
    const char* space = std::strchr(spec.arguments, ' ');
    return space ? std::string(spec.arguments, size_t(space - spec.arguments)) : spec.arguments;
}

// An argument as a mistake's line shows it: an empty one as "".
std::string ShownArgument(const char* value) { return *value ? value : "\"\""; }

HostCommand CommandLineMistake(std::string* out, const std::string& line) {
    if (out) *out = "vantle: " + line;
    return HostCommand::Mistake;
}

// The parent folder of a path ("." for a bare name).
std::string PathParentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file systems of the kernel's own files: their files open for writing as root and then refuse
// the write, and nothing can be made in their folders.
bool KernelFileSystem(const struct statfs& where) {
    constexpr long kProc = 0x9fa0, kSysfs = 0x62656572, kCgroup = 0x27e0eb, kCgroup2 = 0x63677270, kDebugfs = 0x64626720;
    const long type = long(where.f_type);
    return type == kProc || type == kSysfs || type == kCgroup || type == kCgroup2 || type == kDebugfs;
}

bool PathIsFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

const char* Host_UsageText() { return kUsageText; }
const char* Host_VersionText() {
    // The run-time's version, as its start-up banner prints it.
    static const std::string text = "vantle " + std::to_string(kRunnerVersionMajor) + "." +
                                    std::to_string(kRunnerVersionMinor) + "(" + std::to_string(kRunnerVersionBuild) +
                                    ") " + kRunnerRevision + "\n";
    return text.c_str();
}

HostCommand Host_ParseCommandLine(int argc, char** argv, HostOptions* o, std::string* mistake) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-' || !arg[1]) {
            if (o->bundle)
                return CommandLineMistake(mistake, std::string("a second bundle folder ") + arg + " after " + o->bundle +
                                            " (one game at a time; options go before the folder)");
            o->bundle = arg;
            continue;
        }
        if (!std::strcmp(arg, "-h")) arg = "--help";
        // "--option=value" is the option with its (first) argument joined on.
        std::string joinedName;
        const char* joined = nullptr;
        if (!std::strncmp(arg, "--", 2)) {
            if (const char* equals = std::strchr(arg, '=')) {
                joinedName.assign(arg, size_t(equals - arg));
                joined = equals + 1;
                arg = joinedName.c_str();
            }
        }
        const OptionSpec* spec = FindOptionSpec(arg);
        if (!spec) return CommandLineMistake(mistake, std::string("unknown option ") + arg + " (vantle --help lists the options)");
        if (joined && !spec->arguments) return CommandLineMistake(mistake, std::string(arg) + " takes no value, not =" + joined);
        if (!std::strcmp(arg, "--help")) return HostCommand::Help;
        if (!std::strcmp(arg, "--version")) return HostCommand::Version;
        // An option's arguments are the words after it, but never another option: "--save --fast"
        // is a --save without its folder.
        const int wanted = !spec->arguments ? 0 : std::strchr(spec->arguments, ' ') ? 2 : 1;
        // A value joined on is the first argument; the others follow as words.
        const int following = joined ? wanted - 1 : wanted;
        for (int k = 1; k <= following; ++k) {
            if (i + k >= argc || !std::strncmp(argv[i + k], "--", 2))
                return CommandLineMistake(mistake, std::string(arg) + " needs " + spec->arguments +
                                            (i + k < argc ? std::string(", not the option ") + argv[i + k] : ""));
        }
        const char* value = joined ? joined : wanted ? argv[i + 1] : nullptr;
        if (value && !*value) {
            // An empty name for a file or folder is refused here, for every option that takes one.
            const std::string name = FirstArgumentName(*spec);
            if (name == "FILE" || name == "DIR") return CommandLineMistake(mistake, std::string(arg) + " needs " + name + ", not an empty name");
        }
        i += following;
        if (!std::strcmp(arg, "--fast")) {
            o->fast = true;
        } else if (!std::strcmp(arg, "--no-window")) {
            o->window = false;
        } else if (!std::strcmp(arg, "--headless")) {
            o->headless = true;
        } else if (!std::strcmp(arg, "--debugger")) {
            o->debugger = true;
        } else if (!std::strcmp(arg, "--frames")) {
            if (!ParseWholeNumber(value, 0, std::numeric_limits<long long>::max(), &o->frames))
                return CommandLineMistake(mistake, "--frames " + ShownArgument(value) + ": not a number of frames (a whole number, 0 or more)");
        } else if (!std::strcmp(arg, "--save")) {
            o->save = value;
        } else if (!std::strcmp(arg, "--screenshot")) {
            o->screenshot = value;
        } else if (!std::strcmp(arg, "--display")) {
            if (!ParseDisplaySize(value, &o->displayWidth, &o->displayHeight))
                return CommandLineMistake(mistake, "--display " + ShownArgument(value) + ": not a size WxH with each side from 1 to 16384");
            o->sizeGiven = true;
        } else if (!std::strcmp(arg, "--audio")) {
            if (!Host_Audio_ParseMode(value, &o->audio, &o->wavPath))
                return CommandLineMistake(mistake, "--audio " + ShownArgument(value) + ": not an audio mode (sdl, silent, off or wav:FILE)");
        } else if (!std::strcmp(arg, "--rollback-check")) {
            if (!ParseWholeNumber(value, 1, std::numeric_limits<int64_t>::max(), &o->rollbackCheckFrame))
                return CommandLineMistake(mistake, "--rollback-check " + ShownArgument(value) +
                                            ": not a frame number (a whole number from 1 to 9223372036854775807)");
        } else if (!std::strcmp(arg, "--record")) {
            o->recordFile = value;
        } else if (!std::strcmp(arg, "--playback")) {
            o->playbackFile = value;
        } else if (!std::strcmp(arg, "--profiledump")) {
            long long seconds = 0;
            if (!ParseWholeNumber(argv[i], 0, 86400, &seconds))  // the word after FILE, joined or not
                return CommandLineMistake(mistake, "--profiledump " + ShownArgument(value) + " " + ShownArgument(argv[i]) +
                                            ": not a number of seconds (a whole number from 0 to 86400)");
            o->profileFile = value;
            o->profileSeconds = long(seconds);
        }
    }
    if (!o->bundle) return CommandLineMistake(mistake, "no bundle folder given (vantle --help shows the usage)");
    return HostCommand::Run;
}

std::string Host_CheckWritableFile(const char* path) {
    if (!path || !*path) return "no file named";
    struct stat info;
    if (stat(path, &info) == 0) {
        if (S_ISDIR(info.st_mode)) return "it is a folder";
        // /dev/null takes what is written and keeps nothing; any other device (/dev/full), a pipe or
        // a socket would refuse, stall or lose the output at the end of the run.
        if (S_ISCHR(info.st_mode) && info.st_rdev != makedev(1, 3)) return "it is a device other than /dev/null";
        if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode)) return "it is not a regular file";
        // The kernel's own files (/proc, /sys) open for writing as root and refuse the write.
        struct statfs where;
        if (S_ISREG(info.st_mode) && statfs(path, &where) == 0 && KernelFileSystem(where)) return "it is a file of the kernel's";
        // Opened as the run will open it, but without emptying it: a refused run loses nothing.
        const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return strerror(errno);
        close(fd);
        return "";
    }
    if (errno != ENOENT && errno != ENOTDIR) return strerror(errno);
    const std::string folder = PathParentFolder(path);
    struct stat parent;
    if (stat(folder.c_str(), &parent) != 0)
        return errno == ENOENT ? "the folder " + folder + " does not exist" : folder + ": " + strerror(errno);
    if (!S_ISDIR(parent.st_mode)) return folder + " is not a folder";
    // Made and removed again: only making the file shows a read-only or full file system, or
    // permissions that stat alone does not tell.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return strerror(errno);
    close(fd);
    unlink(path);
    return "";
}

std::string Host_CheckSaveFolder(const char* path) {
    if (!path || !*path) return "no folder named";
    std::string at = path;
    while (at.size() > 1 && at.back() == '/') at.pop_back();
    // A link to nothing would pass for a folder still to be made, and the game's first write fail.
    struct stat link;
    if (lstat(at.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && access(at.c_str(), F_OK) != 0)
        return at + " is a link to nothing";
    // Up to the nearest part that exists: that one must be a folder the program may write into,
    // whether it is the save folder itself or the folder its missing parts would be made in.
    for (;;) {
        struct stat info;
        if (stat(at.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return at + " is not a folder";
            // Tried, not asked: access() says yes to root everywhere, while a read-only or kernel
            // file system (/proc, /sys) refuses the file itself.
            struct statfs where;
            if (statfs(at.c_str(), &where) == 0 && KernelFileSystem(where)) return at + " is a folder of the kernel's";
            const std::string probe = at + "/.vantle-probe-" + std::to_string(getpid());
            const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) return at + ": " + strerror(errno);
            close(fd);
            unlink(probe.c_str());
            return "";
        }
        if (errno != ENOENT && errno != ENOTDIR) return at + ": " + strerror(errno);
        const std::string parent = PathParentFolder(at);
        if (parent == at) return "no part of it exists";
        at = parent;
        if (at == "." && !PathIsFolder(at)) return "the current folder is gone";
    }
}

std::string Host_CheckPlaybackFile(const char* path) {
    if (!path || !*path) return "no file named";
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return strerror(errno);
    struct stat info;
    std::string why;
    uint8_t record[IO_FRAME_RECORD_BYTES];
    if (fstat(fd, &info) != 0) {
        why = strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        why = "it is a folder";
    } else if (!S_ISREG(info.st_mode)) {
        why = "it is not a regular file";
    } else if (info.st_size < IO_FRAME_RECORD_BYTES) {
        why = "it holds " + std::to_string(info.st_size) + " bytes, less than one input record (" +
              std::to_string(IO_FRAME_RECORD_BYTES) + " bytes)";
    } else if (pread(fd, record, sizeof record, 0) != ssize_t(sizeof record)) {
        why = "its first input record cannot be read";
    } else if (!IO_FrameRecordWellFormed(record)) {
        why = "it is not an input recording (its first record holds values the recorder never writes)";
    }
    close(fd);
    return why;
}
