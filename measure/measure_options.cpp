#include "measure/measure_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "terminal/option_words.h"

namespace sornel::measure {

namespace {

using terminal::Number;
using terminal::Printable;

constexpr const char* kAccepted =
    "accepted: --mic SOURCE, --mic-channel N, --speakers LIST, --level DB, --dwell S, --mic-cal FILE, --mic-sens DB, "
    "--spl DB, "
    "--target DB, --json, --plot FILE";

ParsedMeasureOptions Refuse(const std::string& line) { return {std::nullopt, line}; }

bool EndsWith(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) != end[i]) return false;
  return true;
}

}  // namespace

ParsedMeasureOptions ParseMeasureOptions(const std::vector<std::string>& words) {
  static constexpr terminal::OptionSpec kOptions[] = {
      {"--mic", terminal::Takes::kValue},        {"--speakers", terminal::Takes::kValue},
      {"--level", terminal::Takes::kValue},      {"--dwell", terminal::Takes::kValue},
      {"--mic-cal", terminal::Takes::kValue},    {"--mic-sens", terminal::Takes::kValue},
      {"--spl", terminal::Takes::kValue},        {"--target", terminal::Takes::kValue},
      {"--json", terminal::Takes::kNothing},     {"--plot", terminal::Takes::kValue},
      {"--mic-channel", terminal::Takes::kValue}};
  MeasureOptions options;
  std::vector<std::string> seen;
  auto given = [&seen](const char* name) { return terminal::Given(seen, name); };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const terminal::OptionWord read = terminal::ReadOption(words, i, kOptions, "--measure", kAccepted, seen);
    if (read.refused) return Refuse(*read.refused);
    const std::string& name = read.name;
    const std::optional<std::string>& value = read.value;

    const std::string shown = name + " " + (value ? terminal::Printable(*value) : "");
    if (name == "--json") {
      options.json = true;
    } else if (name == "--mic") {
      if (value->empty()) return Refuse("--mic needs the name of a source of the sound server");
      options.mic = *value;
    } else if (name == "--mic-channel") {
      // Which channels the source has is known once the server is asked; the word is checked then.
      if (value->empty()) return Refuse("--mic-channel needs a channel of the microphone: its number (2) or name");
      options.micChannel = *value;
    } else if (name == "--speakers") {
      const terminal::SpeakerList list = terminal::ReadSpeakerList(*value);
      if (list.refused) return Refuse(shown + ": " + *list.refused);
      options.speakerList = list.speakers;
    } else if (name == "--level") {
      const std::optional<double> level = terminal::Number(*value);
      if (!level || *level > 0.0 || *level < kLowestLevelDb)
        return Refuse(shown + ": the level is in dB from the reference, from 0 down to -60 (-20, -6.5)");
      options.levelDb = *level == 0.0 ? 0.0 : *level;
    } else if (name == "--dwell") {
      const std::optional<double> dwell = terminal::Number(*value);
      // Each speaker needs its fades, a margin for the room's delay and a second measured.
      if (!dwell || *dwell < 2.0 || *dwell > 60.0)
        return Refuse(shown + ": the time each speaker plays is a number of seconds from 2 to 60 (4, 2.5)");
      options.dwellSeconds = *dwell;
    } else if (name == "--mic-cal") {
      if (value->empty()) return Refuse("--mic-cal needs the microphone's calibration file");
      options.micCalibration = *value;
    } else if (name == "--plot") {
      if (!EndsWith(*value, ".png") && !EndsWith(*value, ".svg"))
        return Refuse(shown + ": the plot is a file ending in .png or .svg");
      options.plot = *value;
    } else {
      const std::optional<double> db = terminal::Number(*value);
      if (!db) return Refuse(shown + ": a number of dB (" + (name == "--mic-sens" ? "-36.2" : "85") + ")");
      if (name == "--mic-sens") {
        if (*db > 0.0) return Refuse(shown + ": the microphone's level for 94 dB SPL is in dBFS, at most 0 (-36.2)");
        options.micSensitivityDbfs = *db;
      } else if (name == "--spl") {
        options.splReading = *db;
      } else {
        options.targetSpl = *db;
      }
    }
  }
  if (given("--mic-sens") && given("--spl"))
    return Refuse("--mic-sens and --spl: one or the other (each makes the levels dB SPL)");
  if (given("--target") && !given("--mic-sens") && !given("--spl"))
    return Refuse("--target is in dB SPL: it needs --mic-sens or --spl");
  return {options, {}};
}

}  // namespace sornel::measure
