#pragma once
// Ctrl-C, SIGTERM and SIGHUP for the commands that play from a terminal (`sornel --play`, `sornel --measure`):
// the first asks the command to stop (it fades the sound out and ends), a second ends the process at once, the
// way the signal would have without us, with the terminal put back first (terminal/keys.h).
//
// Threads: main (the handler itself only stores a number and writes a byte, which is async-signal-safe).

namespace sornel::terminal {

// Installs the handlers, once.
void CatchStopSignals();

// The signal that asked to stop; 0 while none has.
int StopSignal();

// A file descriptor that becomes readable when a stop is asked for, to wait on beside a terminal's keys; -1 when
// none could be made.
int StopWakeDescriptor();

}  // namespace sornel::terminal
