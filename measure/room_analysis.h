#pragma once
// The analysis of `sornel --measure`: what each speaker gave at the microphone, from two recordings taken side by
// side, the sink's monitor (what each speaker was sent: the timeline of what was played) and the microphone (the
// only thing measured). It measures as the check does, with a microphone in place of the monitor: each speaker's sent
// signal is found in what the microphone heard (analysis/alignment.h), to a fraction of a frame, and from there the
// gain in every third-octave band (analysis/transfer.h) and the weighted levels (analysis/spectrum.h) are taken over
// the same stretch, the microphone's calibration taken off, against the room's own noise in the quiet pass.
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

#include "analysis/mic_calibration.h"
#include "analysis/signal.h"
#include "measure/measurement.h"
#include "speakers/sink_layout.h"

namespace sornel::measure {

struct RoomRecording {
  // The sink's monitor, in the sink's channels: each speaker's channel carries what it was sent, and is digital
  // silence outside its turn.
  analysis::SignalView monitor;
  speakers::SinkLayout monitorLayout;
  // The microphone, one channel, and where in it the quiet pass lies (nothing was played then).
  analysis::SignalView mic;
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
};

struct RoomAnalysis {
  Measurement measurement;
  // The microphone reached its full scale: every figure is suspect.
  bool clipped = false;
  // No speaker was heard at all.
  bool nothingHeard = false;
};

// A speaker's sent signal counts as heard where its normalised cross-correlation with the microphone peaks at
// least this high. A room filters and adds its reflections, which lower the peak; an unrelated recording peaks
// around 0.1 to 0.2 over a search of half a minute.
inline constexpr double kHeardPeak = 0.3;

// Analyses `recording`. The figures of Measurement that come from the command (the source's name, the calibration
// file) are left for the caller.
RoomAnalysis AnalyseRoom(const RoomRecording& recording, const MeasureSettings& settings);

}  // namespace sornel::measure
