#pragma once
// `sornel --play` (and `sornel --check`) run by the tests as a user runs them from a terminal or a script, with no
// display, against the suite's sound server or one of a case's own: the built program, what it wrote, the
// recording it plays as a 16-bit sink stores it, and a recording of a sink's monitor taken beside the run. Shared
// by the command tests of tests/play.
//
// Threads: test thread.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "analysis/signal.h"
#include "output/source_recorder.h"
#include "play/play_options.h"
#include "tests/support/run_program.h"
#include "tests/support/server_model.h"
#include "tests/support/sound_server.h"
#include "tests/support/stereo_frame.h"

namespace sornel::test {

// build/bin/sornel.
std::string Program();

// The test's environment less any display, and with `server`'s address when given.
EnvironmentChanges NoDisplay(const PrivateSoundServer* server = nullptr);

std::vector<std::string> Lines(const std::string& text);

// The recording's 16-bit frames, loaded as the program loads them; empty when it does not load.
const std::vector<StereoFrame>& Recording();

// The recording's first `frames` frames as a 16-bit sink stores them when the program plays them at unity with
// `sides` sounding (the other side at 0).
std::vector<StereoFrame> ExpectedStart(std::size_t frames, play::PlaySides sides);

// One channel of a capture as floats.
std::vector<float> Channel(const SourceCapture& capture, int channel, std::size_t first = 0,
                           std::size_t frames = analysis::kToTheEnd);

// PulseAudio re-renders what the sink had queued when a stream starts, and now and then takes back from its monitor
// less than it re-rendered: the recording then misses the first milliseconds of a start the sink did play (see
// output/source_recorder.h): up to some 35 ms on an idle machine, and with a busy loop on most cores up to 164 ms,
// the monitor silent until the stream's later frames, with no dropout. A start missing by as much as
// kMonitorMayMiss is played again, up to kPlaysOfAMissedStart times in all; a program that skips its first frames
// skips them every time.
inline constexpr std::size_t kMonitorMayMiss = 250 * 44100 / 1000;
inline constexpr int kPlaysOfAMissedStart = 3;

// Whether the `play`th play of `what`, heard as `m`, is to be played again for a start the monitor missed; says so
// when it is.
bool PlayAgainForAMissedStart(const DropoutMatch& m, int play, const std::string& what);

// The monitor of a sink recorded while the program runs with `words` (the first is "--play" or "--check"), from
// before it starts until after it has ended; the suite's server, or `server` when given (its address is put in
// this process's environment meanwhile: nothing else reads it then).
struct PlayedAndHeard {
  ProgramRun run;
  SourceCapture capture;
  std::string error;  // why nothing could be recorded
};
PlayedAndHeard RunAndRecord(const std::vector<std::string>& words, const PrivateSoundServer* server,
                            std::chrono::milliseconds limit);

// RunAndRecord of `sornel --play` with `arguments`.
PlayedAndHeard PlayAndRecord(const std::vector<std::string>& arguments, const PrivateSoundServer* server = nullptr);

// A plain run (not on a terminal): the first line, the last line, nothing per tick, no fault.
void ExpectPlainRun(const ProgramRun& run);

// A run of a few seconds (`--seconds 3`) heard whole: the recording from its first frame on, exact up to where the
// fade began 3 s after the sound started (up to the player's three blocks more, which it mixes ahead; up to a second
// or so less of the recording on a null sink, which renders two seconds ahead and may take a new stream in late),
// with no more dropouts than the server causes by itself.
void ExpectWholeRunFromTheFirstFrame(const DropoutMatch& m);

// One past the last frame with sound on any of the capture's channels.
std::size_t EndOfSound(const SourceCapture& heard);

// Waits until `recorder` has heard sound on any channel for `sounding` since the first sound (a program under a
// sanitizer, on a slow machine, takes seconds to start): false when that has not happened within `limit`.
bool WaitUntilSoundedFor(const SourceRecorder& recorder, std::chrono::milliseconds sounding,
                         std::chrono::milliseconds limit);

// The envelope of the last 50 ms of `samples` (at 44.1 kHz) before `end`, in windows of 5 ms, in dB from
// `steadyDb`; empty when `end` leaves no 50 ms before it.
std::vector<double> EndingEnvelope(const std::vector<float>& samples, double steadyDb, std::size_t end);

}  // namespace sornel::test
