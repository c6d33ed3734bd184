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

}  // namespace sornel::terminal
