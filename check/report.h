#pragma once
// The report of `sornel --check`: what was found out about the path to the device (the server, the sink, the
// stream), the figures of every pass side by side in an aligned table, one line per reason the path is not
// transparent (with what ends it, where the remedy is on the user's side), and the verdict as the last line.
//
// Transparent means: for every side that sounded, either bit-exact, or its level within kLevelToleranceDb of
// the recording's and every third-octave band from 20 Hz to the 20 kHz band within kBandToleranceDb; while one
// side sounds alone, no other channel of the sink above kLeakLimitDb; and no dropout (no silent gap, no frame
// missing or gained, nothing heard that was not played).
//
// Threads: any thread (no state).

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "check/pass_analysis.h"
#include "output/pulse_server.h"
#include "speakers/speaker.h"

namespace sornel::check {

inline constexpr double kLevelToleranceDb = 0.1;
inline constexpr double kBandToleranceDb = 0.1;
inline constexpr double kLeakLimitDb = -80.0;

// What the command learnt about the path before and while it played.
struct PathFacts {
  std::string serverKind;     // "PulseAudio" or "PipeWire"
  std::string serverVersion;  // PulseAudio's, or PipeWire's own
  std::string sinkName;
  std::string sinkDescription;
  unsigned sinkRateHz = 0;
  std::string sinkFormat;                   // "s16le", "float32le", ...
  std::vector<std::string> sinkPositions;   // the sink's channels: "front-left", ...
  std::string outputApi;                    // the sound system RtAudio played through: "pulse", ...
  std::string streamChannels = "FL FR";     // the channels of Sornel's stream, as speakers
  std::optional<PulseVolume> streamVolume;  // Sornel's stream as the server reported it while it played
  PulseVolume sinkVolume;
  bool sinkMuted = false;
  unsigned playedRateHz = 44100;
};

struct PassResult {
  std::string name;  // "both sides", "left only", "right only", or a speaker's "FC front-center"
  PassAnalysis analysis;
  // A speaker's pass (`sornel --check --speakers`): it alone played its side.
  std::optional<speakers::Speaker> speaker;
};

struct CheckReport {
  PathFacts facts;
  std::vector<PassResult> passes;
  // Every pass is a speaker's: the report has one row per speaker.
  bool speakers = false;
};

// One line per reason the path is not transparent, each followed by its remedy where there is one on the
// user's side; empty when it is transparent.
std::vector<std::string> Reasons(const CheckReport& report);

// The whole report: the facts, the table (one row per side of a pass, or one per speaker), the reasons and, last,
// "transparent" or "NOT transparent".
void WriteReport(const CheckReport& report, std::ostream& out);

}  // namespace sornel::check
