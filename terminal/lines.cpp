#include "terminal/lines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sornel::terminal {

double LevelGain(double levelDb) { return levelDb == 0.0 ? 1.0 : std::pow(10.0, levelDb / 20.0); }

std::string ClockText(std::chrono::milliseconds duration) {
  const long long tenths = std::max<long long>(0, duration.count() / 100);
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", tenths / 36000, tenths / 600 % 60, tenths / 10 % 60,
                tenths % 10);
  return text;
}

std::string SpeakerName(speakers::Speaker speaker) {
  return speakers::ShortName(speaker) + " " + speakers::ServerName(speaker);
}

std::string SpeakerLine(std::chrono::milliseconds elapsed, std::size_t turn, std::size_t speakers,
                        speakers::Speaker speaker) {
  return ClockText(elapsed) + "  speaker " + std::to_string(turn + 1) + " of " + std::to_string(speakers) + ": " +
         SpeakerName(speaker);
}

void WriteColumns(const std::vector<std::vector<std::string>>& rows, std::ostream& out) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
    }
    out << line << '\n';
  }
}

}  // namespace sornel::terminal
