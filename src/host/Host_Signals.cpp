// The terminate signals and the writes they must not cut short. The signals are blocked in every
// thread and taken by one thread of their own with sigwait: a signal directed at the process could
// otherwise land on any thread (the collector's, the mixer's) and end the process in the middle of
// another thread's write.
#include "host/Host_Signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace {

std::atomic<int> s_requested{0};
std::mutex s_writeLock;
std::condition_variable s_writesDone;
int s_writing = 0;

// Standard streams closed by whoever started the program get /dev/null.
void OpenClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

// The first signal is noted (the run loop calls the terminate at its next turn). A second, of any
// kind, ends the process as that signal's default does, once no output file is being written.
void TakeSignals(sigset_t set) {
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        int none = 0;
        if (s_requested.compare_exchange_strong(none, signal)) continue;
        std::unique_lock<std::mutex> lock(s_writeLock);
        s_writesDone.wait(lock, [] { return s_writing == 0; });
        ++s_writing;  // no write starts after this: the process ends here
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal, &fallback, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        raise(signal);
        _exit(128 + signal);  // not reached: the default action ends the process
    }
}

}  // namespace

void Host_Signals_Install() {
    OpenClosedStandardStreams();
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous = {};
        if (signal == SIGINT && sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaddset(&set, signal);
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(TakeSignals, set).detach();
}

int Host_Signals_TerminateRequested() { return s_requested.load(); }

HostOutputWrite::HostOutputWrite() {
    std::lock_guard<std::mutex> lock(s_writeLock);
    ++s_writing;
}

HostOutputWrite::~HostOutputWrite() {
    std::lock_guard<std::mutex> lock(s_writeLock);
    if (--s_writing == 0) s_writesDone.notify_all();
}
