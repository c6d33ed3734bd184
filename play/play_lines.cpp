#include "play/play_lines.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/level_figures.h"
#include "terminal/lines.h"

namespace sornel::play {

namespace {

// The shortest text that reads back as `value`, without an exponent ("2.5", "600").
std::string Plain(double value) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return error == std::errc() ? std::string(text, end) : std::to_string(value);
}

std::string Fixed2(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// As the window's readout: "---" until the channel has sounded, and for a level not above 0.
std::string LevelText(double level, bool sounding) {
  if (!sounding || !(level > 0.0)) return "---";
  return LevelFigure(LevelDecibels(level));
}

std::string SideFigure(const char* side, double level, bool sounding) {
  return std::string(side) + " = " + LevelText(level, sounding);
}

std::string Count(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string FirstLine(const PlayOptions& options, const std::string& where, const std::vector<speakers::Speaker>& order,
                      bool keys) {
  std::string sides = options.sides == PlaySides::kLeftOnly    ? "the left side only"
                      : options.sides == PlaySides::kRightOnly ? "the right side only"
                                                               : "both sides";
  if (options.speaker)
    sides = "on " + speakers::ShortName(*options.speaker) + " (" + speakers::ServerName(*options.speaker) + ") alone";
  if (options.stepping) {
    std::string names;
    for (const speakers::Speaker speaker : order) {
      if (!names.empty()) names.push_back(' ');
      names.append(speakers::ShortName(speaker));
    }
    sides = "on each speaker alone in turn, " + Plain(options.dwellSeconds) + " s each: " + names + ",";
  }
  std::string level = Fixed2(terminal::kReferenceDbfsRms + options.levelDb) + " dBFS RMS";
  level +=
      options.levelDb == 0.0 ? " (the reference level)" : " (" + Fixed2(-options.levelDb) + " dB below the reference)";
  std::string howLong = "until stopped (Ctrl-C)";
  if (keys)
    howLong =
        "until stopped (Ctrl-C or q; Enter, space or the right arrow: the next speaker, the left arrow: "
        "the one before)";
  if (options.seconds) howLong = "for " + Plain(*options.seconds) + " s";
  if (options.once) howLong = options.stepping ? "for one round" : "for one pass of the recording (239.36 s)";
  return "Playing the reference pink noise, " + sides + (options.stepping ? "" : ",") + " at " + level + " through " +
         where + " " + howLong + ". It sounds through the speakers.";
}

std::string StatusLine(const StatusFacts& facts) {
  std::string line = terminal::ClockText(facts.elapsed) + "  pass " + std::to_string(facts.pass) + "  ";
  const bool sounding = facts.sounding && !facts.away;
  if (facts.speaker) {
    const bool left = speakers::SideOf(*facts.speaker) == speakers::Side::kLeft;
    const double level = left ? facts.leftLevel : facts.rightLevel;
    line += terminal::SpeakerName(*facts.speaker) + "  peak " + LevelText(level, sounding) + " dBFS";
  } else {
    line += "peak " + SideFigure("L", facts.leftLevel, sounding) + "  " + SideFigure("R", facts.rightLevel, sounding) +
            " dBFS";
  }
  if (facts.away) line += "  (waiting for the sound server)";
  return line;
}

std::string MeterLine(const MeterFacts& facts) {
  char level[32] = "---";
  if (facts.levelDb) std::snprintf(level, sizeof level, "%.1f", *facts.levelDb);
  std::string line =
      terminal::ClockText(facts.elapsed) + "  " + facts.what + "  " + level + (facts.spl ? " dBC" : " dBFS C");
  if (facts.targetDb) {
    char target[64];
    std::snprintf(target, sizeof target, "  target %.1f", *facts.targetDb);
    line += target;
    if (facts.levelDb) {
      std::snprintf(target, sizeof target, ": %+.1f dB", *facts.targetDb - *facts.levelDb);
      line += target;
    }
  }
  return line;
}

std::string LastLine(const PlayedFacts& facts) {
  std::string line =
      "Played " + terminal::ClockText(facts.played) + " (" + Count(facts.passes, "pass", "passes") + "), ";
  line += facts.dropouts == 0 ? "no dropouts" : Count(static_cast<long long>(facts.dropouts), "dropout", "dropouts");
  if (facts.absences > 0)
    line += "; the output was away " +
            (facts.absences == 1 ? std::string("once") : Count(facts.absences, "time", "times")) + ", " +
            terminal::ClockText(facts.away) + " in all";
  return line + ".";
}

}  // namespace sornel::play
