// What `sornel --measure` writes on a terminal: the table and the verdicts say every trim alike, from the hundredths
// the JSON document carries. Measurements made in code.
#include "measure/measure_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace sornel::measure {
namespace {

// The table's row of `speaker`.
std::string Row(const std::string& table, const std::string& speaker) {
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(speaker + " ", 0) == 0) return line;
  ADD_FAILURE() << speaker << " has no row in\n" << table;
  return "";
}

TEST(MeasureReport, TheTableAndTheVerdictsSayOneTrim) {
  const struct {
    const char* speaker;
    double trimDb;
    const char* shown;    // in the table and, where there is one, in the verdict
    const char* verdict;  // "" for none
  } cases[] = {
      // -3.949 is -3.95 in the document: -4.0 in the verdict, and the table once said -3.9; 7.149 is 7.15 there.
      {"FL", -3.949, "-4.0 dB", "FL is 4.0 dB louder than the quietest: trim -4.0 dB"},
      {"FR", -3.944, "-3.9 dB", "FR is 3.9 dB louder than the quietest: trim -3.9 dB"},
      {"FC", -0.04, "+0.0 dB", ""},
      {"RL", 0.0, "+0.0 dB", ""},
      {"LFE", 7.149, "+7.2 dB", "LFE is 7.2 dB short of its level over the main speakers (--lfe-gain): trim +7.2 dB"},
  };
  Measurement m;
  for (const auto& c : cases) {
    SpeakerFigures& s = m.speakers.emplace_back();
    s.speaker = *speakers::SpeakerNamed(c.speaker);
    s.heard = true;
    s.levelZ = s.levelC = s.levelA = -20.0;
    s.trimDb = c.trimDb;
  }
  std::ostringstream table;
  WriteTable(m, table);
  const std::vector<std::string> verdicts = Verdicts(m);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speaker);
    EXPECT_NE(Row(table.str(), c.speaker).find("  " + std::string(c.shown) + "  "), std::string::npos) << table.str();
    const std::string name = std::string(c.speaker) + " is ";
    std::string said;
    for (const std::string& line : verdicts)
      if (line.rfind(name, 0) == 0) said = line;
    EXPECT_EQ(said, c.verdict);
  }
}

}  // namespace
}  // namespace sornel::measure
