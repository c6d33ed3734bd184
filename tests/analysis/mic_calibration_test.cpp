// A measurement microphone's calibration file: what is read from one as such microphones ship, what is refused
// and on which line, and the deviation between its points.

#include "analysis/mic_calibration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using sornel::analysis::MicCalibration;
using sornel::analysis::ParsedCalibration;
using sornel::analysis::ParseMicCalibration;
using sornel::analysis::ReadMicCalibration;
using Points = std::vector<std::pair<double, double>>;

namespace {

// A path in the test's temporary folder that no other process's test uses.
std::string TempPath(std::string_view name) {
  return testing::TempDir() + "sornel-calibration-" + std::to_string(::getpid()) + "-" + std::string(name);
}

ParsedCalibration Parsed(const std::string& text) {
  std::istringstream in(text);
  return ParseMicCalibration(in);
}

// As a maker's download looks: a byte-order mark, a quoted header with the sensitivity, `*` comments, Windows line
// ends, tabs, a phase column, blank lines; a second part as a spreadsheet writes it, comma-separated.
constexpr const char* kMakersFile =
    "\xEF\xBB\xBF\"Sens Factor =-0.7dB, SERNO: 7012345\"\r\n"
    "* Frequency response, 1/3 octave smoothing\r\n"
    "*Hz\tdB\tphase\r\n"
    "10.054\t-2.4107\t54.5\r\n"
    "  20.0 \t -0.71\t31.2  \r\n"
    "\r\n"
    "1000\t0\t-1.5\r\n"
    "; from here as exported by a spreadsheet\r\n"
    "10000,+1.25,-40.0\r\n"
    "20000, 3.5e0\r\n"
    "# end\r\n";

TEST(ParseMicCalibration, ReadsAMakersFileWithItsHeaderCommentsTabsCommasPhaseAndWindowsLineEnds) {
  const ParsedCalibration parsed = Parsed(kMakersFile);
  ASSERT_TRUE(parsed.calibration) << parsed.errorLine << ": " << parsed.error;
  EXPECT_EQ(parsed.calibration->points,
            (Points{{10.054, -2.4107}, {20.0, -0.71}, {1000.0, 0.0}, {10000.0, 1.25}, {20000.0, 3.5}}));
  EXPECT_EQ(parsed.calibration->sensitivityNote, "Sens Factor =-0.7dB, SERNO: 7012345");
  EXPECT_EQ(parsed.error, "");
}

TEST(ParseMicCalibration, TakesTheSensitivityNoteFromTheFirstHeaderLineWithAWordBeginningWithSens) {
  const struct {
    const char* header;
    const char* note;
  } cases[] = {
      {"\"Sens Factor =-0.7dB, SERNO: 1234567\"\n", "Sens Factor =-0.7dB, SERNO: 1234567"},
      {"* Sensitivity: -36.4 dBFS\n", "Sensitivity: -36.4 dBFS"},
      {"; SENS -18.2 dBFS @ 94 dB SPL\n", "SENS -18.2 dBFS @ 94 dB SPL"},
      {"#Mic: 123\n# sensitivity -38dBV\n\"Sens Factor =-1dB\"\n", "sensitivity -38dBV"},  // the first
      {"* Consensus of three sweeps, not a nonsense\n", ""},  // the letters inside a word name nothing
      {"* Serial 1234567\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const ParsedCalibration parsed = Parsed(std::string(c.header) + "20 0\n");
    ASSERT_TRUE(parsed.calibration) << parsed.error;
    EXPECT_EQ(parsed.calibration->sensitivityNote, c.note);
  }
}

TEST(ParseMicCalibration, RefusesAFileThatIsNotPairsOfRisingFrequencyAndDbWithTheLineAtFault) {
  const struct {
    const char* what;
    const char* text;
    int line;
    const char* error;
  } cases[] = {
      {"a word for the frequency", "* header\n20 -1\nabc 0.5\n", 3, "the frequency \"abc\" is not a number"},
      {"a word for the dB", "20 -1\r\n25 n/a\r\n", 2, "the dB \"n/a\" is not a number"},
      {"a number with a tail", "20 -1\n25 0.5dB\n", 2, "the dB \"0.5dB\" is not a number"},
      {"an infinite dB", "20 inf\n", 1, "the dB \"inf\" is not a number"},
      {"one number", "20 -1\n25\n", 2, "a frequency and a dB are expected, not \"25\""},
      {"a frequency that repeats", "20 -1\n\n25 0\n25 0.1\n", 4,
       "the frequency 25 Hz is not above the one before it, 25 Hz"},
      {"a frequency that falls", "100 0\n90 0\n", 2, "the frequency 90 Hz is not above the one before it, 100 Hz"},
      {"a negative frequency", "-20 -1\n20 0\n", 1, "the frequency -20 Hz is not above 0"},
      {"a frequency of 0", "0 -1\n", 1, "the frequency 0 Hz is not above 0"},
      {"an empty file", "", 0, "it holds no line of frequency and dB"},
      {"only a header", "\"Sens Factor =-0.7dB\"\n* no data\n\n", 0, "it holds no line of frequency and dB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ParsedCalibration parsed = Parsed(c.text);
    EXPECT_EQ(parsed.errorLine, c.line);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.calibration.has_value(), c.error[0] == '\0');
  }
}

TEST(ReadMicCalibration, ReadsTheFileAtAPathAndKeepsThePath) {
  const std::string path = TempPath("calibration.txt");
  {
    std::ofstream out(path, std::ios::binary);
    out << kMakersFile;
  }
  const ParsedCalibration parsed = ReadMicCalibration(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(parsed.calibration) << parsed.error;
  EXPECT_EQ(parsed.calibration->file, path);
  EXPECT_EQ(parsed.calibration->points.size(), 5u);
  EXPECT_EQ(parsed.calibration->sensitivityNote, "Sens Factor =-0.7dB, SERNO: 7012345");
}

TEST(ReadMicCalibration, RefusesAMissingFileAndAFolderAsAWhole) {
  const ParsedCalibration missing = ReadMicCalibration(TempPath("no-such-calibration.txt"));
  EXPECT_FALSE(missing.calibration);
  EXPECT_EQ(missing.errorLine, 0);
  EXPECT_EQ(missing.error, "it cannot be opened: No such file or directory");

  const ParsedCalibration folder = ReadMicCalibration(testing::TempDir());
  EXPECT_FALSE(folder.calibration);
  EXPECT_EQ(folder.errorLine, 0);
  EXPECT_EQ(folder.error, "it is a folder");
}

TEST(MicCalibration, InterpolatesOnALogarithmicFrequencyAxisAndHoldsTheEndsBeyondThem) {
  MicCalibration calibration;
  calibration.points = {{100.0, -2.0}, {1000.0, 4.0}, {10000.0, 0.0}};
  const struct {
    double hz;
    double db;
  } cases[] = {
      {100.0, -2.0},
      {316.2278, 1.0},                      // halfway between 100 Hz and 1 kHz in log: the mean (linear in Hz: -0.56)
      {100.0 * std::pow(10.0, 0.75), 2.5},  // three quarters of the way in log, 562 Hz
      {1000.0, 4.0},
      {3162.278, 2.0},  // halfway between 1 kHz and 10 kHz
      {10000.0, 0.0},
      {20.0, -2.0},  // below the first point: held
      {0.0, -2.0},
      {24000.0, 0.0},  // above the last point: held
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hz);
    EXPECT_NEAR(calibration.DbAt(c.hz), c.db, 1e-4);
  }
}

}  // namespace
