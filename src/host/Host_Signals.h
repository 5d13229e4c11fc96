// How a user's signals end a run: SIGINT, SIGTERM and SIGHUP ask for the application's terminate
// call (the game-end scripts run and every output is written); a second one of any of them ends
// the process at once, but never in the middle of writing an output file. A closed standard output
// (SIGPIPE) ends nothing: the console's writes fail and the run goes on.
#pragma once

// Installs the handlers (a SIGINT ignored by whoever started the program stays ignored).
void Host_Signals_Install();
// The signal that asked for the run to end, 0 while none has.
int Host_Signals_TerminateRequested();

// While one lives, the terminate signals wait: an output file is written whole before a second
// signal can end the process.
class HostOutputWrite {
public:
    HostOutputWrite();
    ~HostOutputWrite();
    HostOutputWrite(const HostOutputWrite&) = delete;
    HostOutputWrite& operator=(const HostOutputWrite&) = delete;

private:
    unsigned char m_saved[128];  // the thread's signal mask before (a sigset_t)
};
