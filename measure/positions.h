#pragma once
// Several listening positions. A room's response changes from seat to seat (below a few hundred hertz its modes
// put a peak at one seat and a dip half a metre away), so an equaliser is designed from the average of several
// positions, the first the main seat, and not from one. The main seat gives the levels, trims, delays and
// distances; every position gives each speaker's response, and the average is the power average of them, each
// position's response taken against its own reference (its 500 Hz to 2 kHz), so that a microphone a little
// nearer a speaker at one position does not weigh more. Where the positions disagree by more than
// kLeftAloneSpreadDb in a band, what the band shows belongs to the seat, not to the speaker: the equaliser leaves
// it alone.
//
// A position whose measurement went wrong (the microphone heard nothing, clipped, or a speaker more than
// kFarFromMainSeatDb from the main seat's level: a microphone knocked over, a speaker that stopped) never enters the
// average: PositionRefused says why.
//
// Threads: any (pure functions).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "measure/measurement.h"
#include "measure/room_analysis.h"

namespace sornel::measure {

inline constexpr int kMostPositions = 16;
inline constexpr double kLeftAloneSpreadDb = 6.0;
inline constexpr double kFarFromMainSeatDb = 10.0;

// Why the measurement `position` (its number `number`) cannot enter the average of positions whose main seat
// measured `mainSeat`: one line; nothing when it can.
std::optional<std::string> PositionRefused(const Measurement& mainSeat, const RoomAnalysis& position, int number);

// The main seat's measurement with every heard speaker's bands and fine response the average of `positions` (the
// main seat's own first, then the others in order), each band's spread said, and the positions' figures kept in
// `positions`. A band or point a position did not measure is averaged over those that did.
Measurement AveragePositions(const std::vector<Measurement>& positions);

// Per speaker, the stretches of frequency (its bands' edges) whose spread across the positions is over
// kLeftAloneSpreadDb: what its equaliser leaves alone.
std::vector<std::pair<speakers::Speaker, std::vector<std::pair<double, double>>>> SpreadBands(
    const Measurement& averaged);

}  // namespace sornel::measure
