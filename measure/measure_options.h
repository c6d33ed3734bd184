#pragma once
// What `sornel --measure` is asked to do, read from the words after "--measure".
//
// Threads: any (pure functions).

#include <optional>
#include <string>
#include <vector>

#include "measure/correction_design.h"
#include "speakers/speaker.h"

namespace sornel::measure {

inline constexpr double kDefaultDwellSeconds = 4.0;
// How long each speaker plays at the listening positions after the first, unless --dwell says. Those positions give
// only their responses to the average the equaliser is designed from: the shortest dwell at which that average
// holds its 0.5 dB in a room that rings (and every position every tolerance in a plain room), with the room's noise
// 20 dB under the speakers (bench/dwell_accuracy.cpp).
inline constexpr double kDefaultPositionDwellSeconds = 3.0;
inline constexpr double kDefaultPositionWaitSeconds = 10.0;
inline constexpr double kLowestLevelDb = -60.0;
// What the correction's options accept.
inline constexpr int kMostEqFilters = 20;
inline constexpr double kLowestEqHz = 20.0;
inline constexpr double kHighestEqHz = 20000.0;
inline constexpr double kLargestLfeGainDb = 20.0;
inline constexpr double kFarthestDistanceM = 100.0;

struct MeasureOptions {
  std::string mic;                             // --mic SOURCE; empty: the server's default source
  std::string micChannel;                      // --mic-channel N or NAME; empty: its first channel
  std::vector<speakers::Speaker> speakerList;  // --speakers LIST; empty: every speaker of the sink
  double levelDb = 0.0;                        // --level DB: 0 down to kLowestLevelDb from the reference
  double dwellSeconds = kDefaultDwellSeconds;  // --dwell S
  // --positions N: listening positions, the main seat first; at those after the first each speaker plays
  // positionDwellSeconds (--dwell sets both), and without a terminal the next begins positionWaitSeconds after
  // its line (--position-wait S).
  int positions = 1;
  double positionDwellSeconds = kDefaultPositionDwellSeconds;
  double positionWaitSeconds = kDefaultPositionWaitSeconds;
  std::string micCalibration;                                    // --mic-cal FILE
  std::optional<double> micSensitivityDbfs;                      // --mic-sens DB
  std::optional<double> splReading;                              // --spl DB
  std::optional<double> targetSpl;                               // --target DB
  bool json = false;                                             // --json
  std::string plot;                                              // --plot FILE
  std::string correct;                                           // --correct FILE (.conf or .txt)
  int eqFilters = kDefaultEqFilters;                             // --eq-filters N: 1 to kMostEqFilters
  FrequencyRange eqRange = {kDefaultEqLowHz, kDefaultEqHighHz};  // --eq-range LOW-HIGH
  double lfeGainDb = kDefaultLfeGainDb;                          // --lfe-gain DB: -20 to 20
  std::optional<double> distanceM;                               // --distance M: the nearest speaker's, above 0
};

struct ParsedMeasureOptions {
  std::optional<MeasureOptions> options;
  std::string error;  // the one line that says which word is wrong and what is accepted
};

// Reads the words that follow "--measure", each option at most once, a value after its option or after "="
// (--level=-20). Numbers in the C locale's form. --mic-sens and --spl exclude each other; --target needs one of
// them (a target in dB SPL needs levels in dB SPL); --plot takes a file ending in .png or .svg, --correct one ending
// in .conf or .txt; --eq-filters and --eq-range shape the correction's equaliser and need --correct.
ParsedMeasureOptions ParseMeasureOptions(const std::vector<std::string>& words);

}  // namespace sornel::measure
