#include "play/play_options.h"

#include <charconv>
#include <cmath>

namespace sornel::play {

namespace {

constexpr const char* kAccepted = "accepted: --seconds S, --once, --left, --right, --level DB";

// The word as it may be echoed to a terminal.
std::string Printable(const std::string& word) {
  std::string shown = word;
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return shown;
}

// A finite number in the C locale's form, the whole text and nothing else.
std::optional<double> Number(const std::string& text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

ParsedPlayOptions Refuse(const std::string& line) { return {std::nullopt, line}; }

}  // namespace

ParsedPlayOptions ParsePlayOptions(const std::vector<std::string>& words) {
  PlayOptions options;
  bool seenSeconds = false, seenOnce = false, seenLeft = false, seenRight = false, seenLevel = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string option = words[i];
    std::optional<std::string> value;
    if (const std::size_t equals = option.find('='); option.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = option.substr(equals + 1);
      option.resize(equals);
    }
    const bool takesValue = option == "--seconds" || option == "--level";
    const bool known = takesValue || option == "--once" || option == "--left" || option == "--right";
    if (!known) return Refuse("--play does not take '" + Printable(words[i]) + "' (" + kAccepted + ")");
    if (!takesValue && value) return Refuse(option + " takes no value ('" + Printable(words[i]) + "')");
    if (takesValue && !value) {
      if (i + 1 == words.size()) return Refuse(option + " needs a value (" + kAccepted + ")");
      value = words[++i];
    }
    bool& seen = option == "--seconds" ? seenSeconds
                 : option == "--once"  ? seenOnce
                 : option == "--left"  ? seenLeft
                 : option == "--right" ? seenRight
                                       : seenLevel;
    if (seen) return Refuse(option + " is given twice");
    seen = true;
    if (option == "--seconds") {
      const std::optional<double> seconds = Number(*value);
      if (!seconds || *seconds <= 0.0)
        return Refuse("--seconds " + Printable(*value) + ": the time is a number of seconds above 0 (2.5, 600)");
      options.seconds = *seconds;
    } else if (option == "--level") {
      const std::optional<double> level = Number(*value);
      if (!level || *level > 0.0 || *level < kLowestLevelDb)
        return Refuse("--level " + Printable(*value) +
                      ": the level is in dB from the reference, from 0 down to -60 (-20, -6.5)");
      options.levelDb = *level == 0.0 ? 0.0 : *level;  // -0 is 0
    } else if (option == "--once") {
      options.once = true;
    } else if (option == "--left") {
      options.sides = PlaySides::kLeftOnly;
    } else {
      options.sides = PlaySides::kRightOnly;
    }
  }
  if (seenSeconds && seenOnce) return Refuse("--seconds and --once: one or the other (--once plays one pass)");
  if (seenLeft && seenRight) return Refuse("--left and --right: one or the other (both sides play without either)");
  return {options, {}};
}

double LevelGain(double levelDb) { return levelDb == 0.0 ? 1.0 : std::pow(10.0, levelDb / 20.0); }

}  // namespace sornel::play
