// The terminate signals and the writes they must not cut short.
#include "host/Host_Signals.h"

#include <pthread.h>

#include <csignal>
#include <cstring>

namespace {

constexpr int kTerminateSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t s_requested = 0;

// The first signal is only noted (the run loop calls the terminate at its next turn). A second,
// of any kind, ends the process as that signal's default does: the run is stuck inside a frame or
// the user insists. Writes of output files block these signals, so the second waits for them.
void OnTerminateSignal(int signal) {
    if (!s_requested) {
        s_requested = signal;
        return;
    }
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int s : kTerminateSignals) sigaction(s, &fallback, nullptr);
    raise(signal);
}

sigset_t TerminateSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kTerminateSignals) sigaddset(&set, s);
    return set;
}

}  // namespace

void Host_Signals_Install() {
    struct sigaction action = {};
    action.sa_handler = OnTerminateSignal;
    sigemptyset(&action.sa_mask);
    for (const int s : kTerminateSignals) sigaddset(&action.sa_mask, s);
    for (const int signal : kTerminateSignals) {
        struct sigaction previous = {};
        if (signal == SIGINT && sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

int Host_Signals_TerminateRequested() { return s_requested; }

HostOutputWrite::HostOutputWrite() {
    static_assert(sizeof(sigset_t) <= sizeof m_saved, "the saved mask fits");
    const sigset_t set = TerminateSet();
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &set, &saved);
    std::memcpy(m_saved, &saved, sizeof saved);
}

HostOutputWrite::~HostOutputWrite() {
    sigset_t saved;
    std::memcpy(&saved, m_saved, sizeof saved);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}
