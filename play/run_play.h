#pragma once
// `sornel --play`: the reference recording from a terminal, a script or a service, without a window, for as
// long as the work takes.
//
// It plays the embedded recording through the program's own engine, loader and output driver, the way "PINK !"
// plays it (unity stream volume, no remixing, the best resampler, heard from its first frame), with the gain and
// the side asked for, and by default round and round: the engine's loop mode takes the recording's first frame
// right after its last, with nothing between them. It needs no display.
//
// Standard output gets the first line (what plays, where, how loud), on a terminal one status line rewritten
// in place twelve times a second, and the last line; standard error one line per fault. Ctrl-C, SIGTERM and
// SIGHUP fade the sound out into silence (no click) and end it with status 0; a second one ends the process at
// once.
// When the output goes away (a sound server that stops or restarts), it says so once, waits without spending
// processor time, and plays on by itself, where it was, once the output is back.
//
// Threads: main thread (it runs the engine the way the application does).

#include <ostream>

#include "play/play_options.h"

namespace sornel::play {

// Exit statuses.
inline constexpr int kStatusPlayed = 0;
inline constexpr int kStatusUsage = 2;       // a wrong option or value: nothing played
inline constexpr int kStatusCannotPlay = 3;  // no sound server or device, or the recording does not load

// Plays as `options` say and gives one of the statuses above. Writes the first, status and last lines on `out`
// (the status line only when `terminal`), fault lines on standard error. The stream properties (PULSE_PROP)
// must be set before, as for the program itself.
int RunPlay(const PlayOptions& options, std::ostream& out, bool terminal);

}  // namespace sornel::play
