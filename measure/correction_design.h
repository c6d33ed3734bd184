#pragma once
// The correction of a room, designed from its Measurement (measure/measurement.h) by pure functions: the levels,
// the delays and the equaliser of every speaker, and the headroom that keeps every channel at or under 0 dB.
//
// Levels. Every level here is a third-octave level: a band's level at the microphone is its figure plus the
// speaker's bandReferenceDb, and a mean over bands is a power mean (the mean of 10^(dB/10), as the bands'
// reference is), so that a level over a range is what pink noise, equal power in every third octave, gives there.
//   - The main speakers (every one but the LFE) are matched on their level over 500 Hz to 2 kHz with their own
//     equaliser's effect there added (a filter's skirt, a few tenths of a dB at most): to the quietest, or with a
//     target in dB SPL (a measurement whose levels are calibrated) each to the target, taking as a speaker's SPL
//     the C-weighted level pink noise would have through it if it gave every third octave from 20 Hz to 20 kHz
//     what it gives over 500 Hz to 2 kHz: that level, plus the C-weighted power sum of 31 equal-power third
//     octaves, plus the measurement's offset from dBFS to dB SPL (a speaker's splC - levelC).
//   - The LFE so that its level over 31.5 to 80 Hz (its equaliser's effect added) stands lfeGainDb above the
//     level the mains have over 500 Hz to 2 kHz once matched (one level, since they are matched).
// The trim of a speaker is the dB that moves it there. PlanLevels gives the trims without an equaliser (what a
// receiver's trims do) or with the filters given; the table's trims come from it.
//
// Delays. Every speaker is delayed by how much sooner it arrives than the farthest (which is not delayed), in whole
// frames of the sink's rate, the nearest: all arrive together to half a frame.
//
// Equaliser. Per speaker at most eqFilters peaking filters, their centres within its range (the options' range;
// the LFE's is also within 20 to 120 Hz), designed on its fine response (FinePoint: 1/12-octave smoothing on a grid
// of 48 points an octave; points without a figure are ignored) towards flat at the speaker's own level: 0 dB for a
// main (re its 500 Hz to 2 kHz); for the LFE the level its 31.5 to 80 Hz keeps once the peaks there are cut to
// within kFlatDb of it (a broad mode would lift their plain mean, and the rest of the range would look like a dip).
// A cut goes down to kDeepestCutDb, a boost up to kLargestBoostDb (over all filters together): a dip deeper than
// kDipCountsToDb is a null of the position, which no gain fills, and is never chased. The design is
//   1. greedy: the point of the range that deviates most (a peak by its height; a dip that is no null by half its
//      depth, a boost being the lesser remedy) gets a filter centred on it, its gain the deviation's, its Q the one
//      whose bandwidth between half-gain points is the deviation's own width there (the cookbook's relation);
//   2. followed by a joint refinement of every filter placed so far (centre, Q and gain of each) by a bounded
//      coordinate search: it needs no derivatives of a cost whose pieces have corners, keeps every parameter in its
//      bounds by construction, and a few hundred sweeps over at most 20 filters cost milliseconds. The cost is the
//      square of every point's deviation left, a dip's at half weight and only down to kDipCountsToDb, weighted more
//      steeply past kFlatDb; in a null only a cut counts, so that filling one earns nothing. Steep penalties keep
//      the rest of the design's promises: the equaliser changing the response outside the range (or in a range to
//      leave alone) by more than kOutsideChangeDb, cutting a peak past kFlatWithinDb under flat or a dip deeper by
//      more than kOutsideChangeDb, boosting a point past kFlatWithinDb over flat, and its filters together boosting
//      past kLargestBoostDb or cutting past kDeepestCutDb;
// and repeated while filters are left and a point deviates by more than kFlatDb, as long as each new filter earns
// its place. A room whose every point is within kFlatDb of flat gets no filter. The filters are then rounded to
// what the files write and their joint bounds checked again.
//
// Headroom. A speaker's channel gain is its trim, but where the trim (with the filters' largest boost) would take
// the channel past 0 dB the channel stays there and the speaker's amplifierDb makes up the rest; preampDb then
// lowers every channel by the largest gain any of them still has at any frequency (the filters' boosts included,
// their peaks found exactly), so that none exceeds 0 dB.
//
// Threads: any (pure functions).

#include <optional>
#include <vector>

#include "measure/correction.h"
#include "measure/measurement.h"

namespace sornel::measure {

inline constexpr double kDefaultLfeGainDb = 10.0;
inline constexpr int kDefaultEqFilters = 6;
inline constexpr double kDefaultEqLowHz = 20.0;
inline constexpr double kDefaultEqHighHz = 300.0;
// The LFE's equaliser stays within this range, whatever the options' range.
inline constexpr double kLfeEqLowHz = 20.0;
inline constexpr double kLfeEqHighHz = 120.0;

inline constexpr double kDeepestCutDb = -15.0;
inline constexpr double kLargestBoostDb = 3.0;
// A dip counts in the cost down to this far below flat; deeper is a null.
inline constexpr double kDipCountsToDb = -6.0;
// Nothing past this from flat: no filter.
inline constexpr double kFlatDb = 1.0;
// What the design holds the corrected peaks of its range to, and how far it lets the equaliser change the response
// outside the range.
inline constexpr double kFlatWithinDb = 1.5;
inline constexpr double kOutsideChangeDb = 0.5;
// The filters' quality, from broad to a mode's narrowness (PipeWire's bq_peaking takes Q up to 10).
inline constexpr double kLowestQ = 0.5;
inline constexpr double kHighestQ = 10.0;

struct FrequencyRange {
  double lowHz = 0.0;
  double highHz = 0.0;
};

struct LevelOptions {
  std::optional<double> targetSpl;  // dB SPL, used where the measurement is calibrated
  double lfeGainDb = kDefaultLfeGainDb;
};

struct CorrectionOptions {
  LevelOptions levels;
  int eqFilters = kDefaultEqFilters;
  FrequencyRange eqRange = {kDefaultEqLowHz, kDefaultEqHighHz};
  // Per speaker, ranges its equaliser leaves alone (it neither corrects them nor changes them by more than
  // kOutsideChangeDb); none by default.
  std::vector<std::pair<speakers::Speaker, std::vector<FrequencyRange>>> leaveAlone;
};

// Per speaker of measurement.speakers, in its order, its trim in dB: nothing for one not heard, for one without a
// figure in the bands its level is taken over, and for every speaker with a target when the measurement is not
// calibrated. `filters`, when given, has each speaker's equaliser (same order) and `rateHz` the rate they run at.
std::vector<std::optional<double>> PlanLevels(const Measurement& measurement, const LevelOptions& options,
                                              const std::vector<std::vector<PeakingFilter>>& filters = {},
                                              double rateHz = 0.0);

// The correction of `measurement`'s sink: its channels in the sink's order (measurement.sinkChannels; the speakers
// measured, in their order, when it names none). The rate is the sink's (48 kHz when the measurement names none).
Correction DesignCorrection(const Measurement& measurement, const CorrectionOptions& options);

// A peaking filter's gain in dB at `hz`, run at `rateHz`: the Audio EQ Cookbook's peaking biquad.
double PeakingGainDb(const PeakingFilter& filter, double hz, double rateHz);

// A channel's gain in dB at `hz`: the preamp, its gain and its filters (measure/correction.h).
double ChannelGainDb(const Correction& correction, const ChannelCorrection& channel, double hz);

// A channel's largest gain in dB at any frequency from 0 Hz to the Nyquist frequency.
double LargestChannelGainDb(const Correction& correction, const ChannelCorrection& channel);

}  // namespace sornel::measure
