// Several listening positions averaged: each speaker's response the power average of its positions', each against
// its own reference, the spread of every band said, and what the equaliser leaves alone; and the positions that
// cannot enter the average. Measurements made in code.
#include "measure/positions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/bands.h"
#include "measure/measure_report.h"

namespace sornel::measure {
namespace {

// A measurement of FL and LFE whose FL response is `flDb` in every band, but `peakDb` in the 63 Hz band (and on
// the fine grid around 63 Hz); the level of FL at the microphone `levelC`.
Measurement Position(double peakDb, double levelC = -30.0, double flDb = 0.0) {
  Measurement m;
  for (const char* name : {"FL", "LFE"}) {
    SpeakerFigures& s = m.speakers.emplace_back();
    s.speaker = *speakers::SpeakerNamed(name);
    s.heard = true;
    s.levelC = name == std::string("FL") ? levelC : -25.0;
    s.bandReferenceDb = levelC - 15.0;
    for (const analysis::ThirdOctaveBand& b : analysis::ThirdOctaveBands(48000.0)) {
      BandFigure& band = s.bands.emplace_back();
      band.name = b.name;
      band.centreHz = b.centreHz;
      band.snrDb = 40.0;
      band.db = b.name == "63" ? peakDb : flDb;
    }
    for (double hz = kFineLowestHz; hz < 20000.0; hz *= std::pow(2.0, 1.0 / kFinePointsPerOctave))
      s.fine.push_back({hz, std::fabs(hz - 63.0) < 3.0 ? peakDb : flDb});
  }
  return m;
}

const BandFigure& Band(const SpeakerFigures& s, std::string_view name) {
  for (const BandFigure& b : s.bands)
    if (b.name == name) return b;
  ADD_FAILURE() << name;
  return s.bands.front();
}

TEST(AveragePositions, ThePowerAverageOfEachBandWithItsSpreadAndTheMainSeatsLevels) {
  // A mode 9 dB up at the main seat, 3 dB at the second position and gone at the third; a microphone 2 dB nearer
  // FL at the third, which its own reference takes out.
  const std::vector<Measurement> positions = {Position(9.0, -30.0), Position(3.0, -31.0), Position(0.0, -28.0, 0.0)};
  const Measurement averaged = AveragePositions(positions);
  ASSERT_EQ(averaged.positions.size(), 3u);
  EXPECT_EQ(averaged.positions[1].number, 2);
  const SpeakerFigures& fl = averaged.speakers[0];
  const double expected = 10 * std::log10((std::pow(10.0, 0.9) + std::pow(10.0, 0.3) + 1.0) / 3.0);
  EXPECT_NEAR(*Band(fl, "63").db, expected, 1e-9);
  EXPECT_NEAR(*Band(fl, "63").spreadDb, 9.0, 1e-9);
  EXPECT_NEAR(*Band(fl, "1k").db, 0.0, 1e-9);
  EXPECT_NEAR(*Band(fl, "1k").spreadDb, 0.0, 1e-9);
  for (const FinePoint& p : fl.fine) {
    if (std::fabs(p.hz - 63.0) < 2.0) {
      EXPECT_NEAR(*p.db, expected, 1e-9) << p.hz;
    }
  }
  EXPECT_EQ(fl.levelC, -30.0) << "the levels are the main seat's";

  // A response that is 2 dB up everywhere at one position is 2 dB up at its reference too: it is the same shape.
  const Measurement louder = AveragePositions({Position(6.0), Position(8.0, -30.0, 2.0)});
  EXPECT_NEAR(*Band(louder.speakers[0], "63").db, 6.0, 1e-9);
  EXPECT_NEAR(*Band(louder.speakers[0], "250").db, 0.0, 1e-9);
}

TEST(AveragePositions, ABandTheSeatsDisagreeOnIsLeftAloneAndACommonPeakIsNot) {
  const Measurement moving = AveragePositions({Position(7.0), Position(-2.0), Position(4.0)});
  const auto spread = SpreadBands(moving);
  ASSERT_EQ(spread.size(), 2u) << "FL and the LFE, both with the moving peak";
  ASSERT_EQ(spread[0].second.size(), 1u);
  EXPECT_NEAR(spread[0].second[0].first, 56.2, 0.1);
  EXPECT_NEAR(spread[0].second[0].second, 70.8, 0.1);
  EXPECT_TRUE(SpreadBands(AveragePositions({Position(7.0), Position(6.0), Position(8.0)})).empty());
  EXPECT_TRUE(SpreadBands(AveragePositions({Position(7.0)})).empty()) << "one position has no spread";
}

// The table of the averaged responses marks the band the seats disagree on, and its note is one whole line (the
// formatter of figures once cut it at 63 characters, and the verdicts ran on after it on the same line).
TEST(PositionsTable, MarksTheBandTheSeatsDisagreeOnAndEndsWithItsNote) {
  std::ostringstream moving;
  WritePositionsTable(AveragePositions({Position(7.0), Position(-2.0), Position(4.0)}), moving);
  const std::string text = moving.str();
  EXPECT_EQ(text.rfind("\nthe responses averaged over 3 listening positions", 0), 0u) << text;
  std::istringstream lines(text);
  std::string row63;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("63 ", 0) == 0) row63 = line;
  EXPECT_NE(row63.find("(9.0)*"), std::string::npos) << text;
  const std::string note =
      "\n* the positions disagree by over 6 dB: what the band shows belongs to the seat, and a correction leaves it "
      "alone\n";
  ASSERT_GE(text.size(), note.size());
  EXPECT_EQ(text.substr(text.size() - note.size()), note) << text;

  std::ostringstream common, one;
  WritePositionsTable(AveragePositions({Position(7.0), Position(6.0), Position(8.0)}), common);
  EXPECT_EQ(common.str().find("* the positions disagree"), std::string::npos) << "no band marked, no note";
  WritePositionsTable(AveragePositions({Position(7.0)}), one);
  EXPECT_EQ(one.str(), "") << "one position has no table of positions";
}

TEST(PositionRefused, NothingHeardAClipALostSpeakerOrOneFarFromTheMainSeat) {
  const Measurement main = Position(6.0, -30.0);
  RoomAnalysis good;
  good.measurement = Position(2.0, -36.0);
  EXPECT_FALSE(PositionRefused(main, good, 2));

  RoomAnalysis far = good;
  far.measurement.speakers[0].levelC = -41.0;
  EXPECT_EQ(PositionRefused(main, far, 3),
            "position 3: FL is 11.0 dB below its level at the main seat (a microphone knocked over, a speaker that "
            "stopped?)");
  RoomAnalysis deaf = good;
  deaf.nothingHeard = true;
  EXPECT_EQ(PositionRefused(main, deaf, 2), "position 2: the microphone hears none of the reference there");
  RoomAnalysis clipped = good;
  clipped.clipped = true;
  EXPECT_EQ(PositionRefused(main, clipped, 4),
            "position 4: the microphone clips there (its recording reaches full scale)");
  RoomAnalysis lost = good;
  lost.measurement.speakers[1].heard = false;
  EXPECT_EQ(PositionRefused(main, lost, 5), "position 5: the microphone does not hear LFE there");
}

}  // namespace
}  // namespace sornel::measure
