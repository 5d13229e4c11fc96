// How a user's signals end a run: SIGINT, SIGTERM and SIGHUP ask for the application's terminate
// call (the game-end scripts run and every output is written); a second one of any of them ends
// the process at once, but never in the middle of writing an output file. A closed standard output
// (SIGPIPE) ends nothing: the console's writes fail and the run goes on.
#pragma once

// Installs the handling: to be called on the main thread before any other thread starts, as every
// thread started later inherits the blocked signals (a SIGINT ignored by whoever started the program
// stays ignored). Also gives closed standard streams /dev/null, so that no file the run opens takes
// their numbers and gets the console's text.
void Host_Signals_Install();
// The signal that asked for the run to end, 0 while none has.
int Host_Signals_TerminateRequested();

// While one lives, a second terminate signal waits: the output file being written is whole before
// the process ends.
class HostOutputWrite {
public:
    HostOutputWrite();
    ~HostOutputWrite();
    HostOutputWrite(const HostOutputWrite&) = delete;
    HostOutputWrite& operator=(const HostOutputWrite&) = delete;
};
