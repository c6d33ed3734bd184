#pragma once
// A room's correction as data: per channel of the measured sink its delay, its peaking filters and its gain, one
// preamp for them all, and per speaker how far its own amplifier is to be turned up where 0 dB of gain does not
// reach. measure/correction_design.h designs it from a Measurement; measure/correction_files.h writes it as
// PipeWire's filter-chain configuration or as parametric text, and measure/measure_output.h into the JSON
// document, all from this one value, so every file carries the same numbers.
//
// The numbers are held as the files write them (frequencies to 0.1 Hz, Q to 0.01, filter gains to 0.1 dB, channel
// gains to 0.01 dB, the preamp to 0.1 dB, delays on whole frames of the sink's rate): what the design proves of
// them (the headroom, the response) holds for what is written.
//
// What a channel does to what it is sent, in dB at a frequency: preampDb + gainDb + the sum of its filters' gains
// there, each filter the Audio EQ Cookbook's peaking biquad at rateHz (PipeWire's bq_peaking). Its delay comes
// first; it does not change the gain.
//
// Threads: any (plain data).

#include <string>
#include <vector>

#include "speakers/speaker.h"

namespace sornel::measure {

struct PeakingFilter {
  double hz = 0.0;      // its centre
  double q = 1.0;       // its quality: the cookbook's Q
  double gainDb = 0.0;  // its gain at the centre (negative: a cut)
};

// A part of a speaker's response the design did not correct, and why.
enum class LeftAloneReason {
  kAsked,        // the caller asked for the range to be left alone
  kDip,          // a dip deeper than a boost may fill: boosted by at most kLargestBoostDb, or not at all
  kUnmeasured,   // under the measurement's lowest signal-to-noise ratio: no figure to correct from
  kOutOfFilters  // a deviation left when every filter allowed was used
};

struct LeftAlone {
  double lowHz = 0.0;
  double highHz = 0.0;
  LeftAloneReason reason = LeftAloneReason::kAsked;
  double deviationDb = 0.0;  // the largest deviation from flat left there (0 for a range asked for)
};

struct ChannelCorrection {
  speakers::Speaker speaker = 0;
  // False: the measurement did not measure it (not among those played, or not heard): the channel passes what it
  // is sent at the preamp alone, not delayed, not equalised, and nothing below is designed.
  bool measured = false;
  // The dB the speaker's level is moved by to match the others (the table's trim): gainDb + amplifierDb.
  double levelDb = 0.0;
  double gainDb = 0.0;       // the channel's own gain, at most what leaves its largest gain at 0 dB
  double amplifierDb = 0.0;  // at least 0: how far the speaker's own amplifier (a subwoofer's gain knob) goes up
  double delayMs = 0.0;      // whole frames of rateHz
  int delayFrames = 0;
  std::vector<PeakingFilter> filters;  // in the order they run
  std::vector<LeftAlone> leftAlone;    // lowest first
};

struct Correction {
  // The sink it plays into: its name and description as the server gives them, and its rate, which the delays
  // are whole frames of and the filters are evaluated at.
  std::string sinkName;
  std::string sinkDescription;
  unsigned rateHz = 0;
  // The measurement's microphone and calibration file, for the files' notes.
  std::string micSource;
  std::string calibration;
  // At most 0: what every channel is lowered by so that none exceeds 0 dB at any frequency.
  double preampDb = 0.0;
  std::vector<ChannelCorrection> channels;  // the sink's channels, in its order
};

}  // namespace sornel::measure
