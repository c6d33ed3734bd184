#pragma once
// The analysis of `sornel --measure`: what each speaker gave at the microphone, from two recordings taken side by
// side, the sink's monitor (what each speaker was sent: the timeline of what was played) and the microphone (the
// only thing measured). It runs in named steps, each on the toolkit of analysis/:
//   1. each speaker's turn found on the monitor (its channel sounds in its turn alone), the part of it measured
//      being clear of the room's build-up at its start (kBuildUpSeconds) and of its fade at its end;
//   2. the microphone's clock against the output's (analysis/clock.h): stretches of each turn found in the
//      microphone's recording (analysis/alignment.h), the drift fitted from where they lie, and the recording
//      resampled onto the monitor's clock, so that a microphone of its own crystal (a USB measurement microphone
//      runs tens of ppm apart from the output, and PulseAudio adapts neither to the other) measures as on one clock;
//   3. per turn: its first arrival, the direct sound (analysis/arrival.h), whose time against the nearest speaker's
//      is its delay; its levels, Z-, C- and A-weighted, and its response, third octave by third octave and on a
//      finer grid, from the power heard against the power sent over the same stretch once the room has built up,
//      the room's noise in the quiet pass taken off (analysis/steady_state.h): the steady state a real-time
//      analyser shows with pink noise, the reverberation included, which a transfer estimate over segments shorter
//      than a room's decay misses;
//   4. the speakers against each other: levels against the reference's level over every turn, delays against the
//      nearest speaker, dB SPL where calibrated, trims.
//
// The two recordings start a little apart (they are started one after the other), and nothing says by how much:
// only the delays between speakers are measured (each speaker's against the nearest's), which that offset does not
// change. It must be under two seconds, where the first speaker is looked for.
//
// Threads: any thread (no state of its own).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "analysis/clock.h"
#include "analysis/mic_calibration.h"
#include "analysis/signal.h"
#include "measure/correction_design.h"
#include "measure/measurement.h"
#include "speakers/sink_layout.h"

namespace sornel::measure {

struct RoomRecording {
  // The sink's monitor, in the sink's channels: each speaker's channel carries what it was sent, and is digital
  // silence outside its turn.
  analysis::SignalView monitor;
  speakers::SinkLayout monitorLayout;
  // The microphone's source, with every channel it has; the channel measured; and where in it the quiet pass lies
  // (nothing was played then).
  analysis::SignalView mic;
  int micChannel = 0;
  std::size_t quietFirst = 0;
  std::size_t quietFrames = 0;
  // The speakers that played, in their order.
  std::vector<speakers::Speaker> order;
};

struct MeasureSettings {
  const analysis::MicCalibration* calibration = nullptr;
  std::optional<double> micSensitivityDbfs;  // the microphone's level in dBFS RMS for 94 dB SPL
  std::optional<double> splReading;          // an SPL meter's C-weighted reading during the first speaker
  std::optional<double> targetSpl;           // the level each speaker is trimmed to, in dB SPL
  double lfeGainDb = kDefaultLfeGainDb;      // the LFE's level over the main speakers' its trim sets
};

struct RoomAnalysis {
  Measurement measurement;
  // The microphone reached its full scale: every figure is suspect.
  bool clipped = false;
  // No speaker was heard at all.
  bool nothingHeard = false;
  // The microphone's clock as fitted (analysis/clock.h); measurement.micClockPpm says it where it is valid.
  analysis::ClockFit clock;
};

// A speaker's sent signal counts as heard where its normalised cross-correlation with the microphone peaks at
// least this high. A room filters and adds its reflections, which lower the peak; an unrelated recording peaks
// around 0.1 to 0.2 over a search of half a minute.
inline constexpr double kHeardPeak = 0.3;

// Of a turn, what is measured starts this long after it (a reverberant room's field builds up over a few hundred
// milliseconds, and the turn before decays meanwhile) and ends this long before its end (its fade), as long as a
// second remains.
inline constexpr double kBuildUpSeconds = 0.5;
inline constexpr double kTurnEndMarginSeconds = 0.1;

// Analyses `recording`. The figures of Measurement that come from the command (the source's name, the calibration
// file, the sink) are left for the caller.
RoomAnalysis AnalyseRoom(const RoomRecording& recording, const MeasureSettings& settings);

// Whether the microphone's channel `channel` hears the reference at all (any speaker's turn found in it): for a
// source whose measured channel heard nothing, where else the microphone is.
bool HearsTheReference(const RoomRecording& recording, int channel);

}  // namespace sornel::measure
