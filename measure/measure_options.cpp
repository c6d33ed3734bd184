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
    "--spl DB, --target DB, --json, --plot FILE, --correct FILE, --eq-filters N, --eq-range LOW-HIGH, --lfe-gain DB, "
    "--distance M, --positions N, --position-wait S";

ParsedMeasureOptions Refuse(const std::string& line) { return {std::nullopt, line}; }

// "LOW-HIGH" in Hz, both in [kLowestEqHz, kHighestEqHz], LOW under HIGH.
std::optional<FrequencyRange> ReadRange(const std::string& text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::optional<double> low = Number(text.substr(0, dash)), high = Number(text.substr(dash + 1));
  if (!low || !high || *low < kLowestEqHz || *high > kHighestEqHz || *low >= *high) return std::nullopt;
  return FrequencyRange{*low, *high};
}

bool EndsWith(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) != end[i]) return false;
  return true;
}

}  // namespace

ParsedMeasureOptions ParseMeasureOptions(const std::vector<std::string>& words) {
  static constexpr terminal::OptionSpec kOptions[] = {
      {"--mic", terminal::Takes::kValue},         {"--speakers", terminal::Takes::kValue},
      {"--level", terminal::Takes::kValue},       {"--dwell", terminal::Takes::kValue},
      {"--mic-cal", terminal::Takes::kValue},     {"--mic-sens", terminal::Takes::kValue},
      {"--spl", terminal::Takes::kValue},         {"--target", terminal::Takes::kValue},
      {"--json", terminal::Takes::kNothing},      {"--plot", terminal::Takes::kValue},
      {"--mic-channel", terminal::Takes::kValue}, {"--correct", terminal::Takes::kValue},
      {"--eq-filters", terminal::Takes::kValue},  {"--eq-range", terminal::Takes::kValue},
      {"--lfe-gain", terminal::Takes::kValue},    {"--distance", terminal::Takes::kValue},
      {"--positions", terminal::Takes::kValue},   {"--position-wait", terminal::Takes::kValue}};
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
      options.positionDwellSeconds = *dwell;
    } else if (name == "--positions") {
      const std::optional<double> count = terminal::Number(*value);
      if (!count || *count != std::floor(*count) || *count < 1 || *count > 16)
        return Refuse(shown + ": the listening positions are a whole number from 1 to 16 (5)");
      options.positions = static_cast<int>(*count);
    } else if (name == "--position-wait") {
      const std::optional<double> wait = terminal::Number(*value);
      if (!wait || *wait < 0.0 || *wait > 600.0)
        return Refuse(shown + ": the wait before each position is a number of seconds from 0 to 600 (10)");
      options.positionWaitSeconds = *wait;
    } else if (name == "--mic-cal") {
      if (value->empty()) return Refuse("--mic-cal needs the microphone's calibration file");
      options.micCalibration = *value;
    } else if (name == "--plot") {
      if (!EndsWith(*value, ".png") && !EndsWith(*value, ".svg"))
        return Refuse(shown + ": the plot is a file ending in .png or .svg");
      options.plot = *value;
    } else if (name == "--correct") {
      if (value->empty()) return Refuse("--correct needs the file to write the correction into (room.conf, room.txt)");
      if (!EndsWith(*value, ".conf") && !EndsWith(*value, ".txt"))
        return Refuse(shown +
                      ": the correction is a file ending in .conf (PipeWire's filter-chain) or .txt "
                      "(parametric text)");
      options.correct = *value;
    } else if (name == "--eq-filters") {
      const std::optional<double> n = Number(*value);
      if (!n || *n != std::floor(*n) || *n < 1 || *n > kMostEqFilters)
        return Refuse(shown + ": the most peaking filters a speaker gets, a whole number from 1 to 20 (6)");
      options.eqFilters = static_cast<int>(*n);
    } else if (name == "--eq-range") {
      const std::optional<FrequencyRange> range = ReadRange(*value);
      if (!range)
        return Refuse(shown + ": the equaliser's range is LOW-HIGH in Hz, LOW under HIGH, within 20-20000 (20-300)");
      options.eqRange = *range;
    } else if (name == "--lfe-gain") {
      const std::optional<double> db = Number(*value);
      if (!db || std::fabs(*db) > kLargestLfeGainDb)
        return Refuse(shown + ": the LFE's level over the main speakers', in dB from -20 to 20 (10)");
      options.lfeGainDb = *db + 0.0;
    } else if (name == "--distance") {
      const std::optional<double> metres = Number(*value);
      if (!metres || *metres <= 0.0 || *metres > kFarthestDistanceM)
        return Refuse(shown +
                      ": the nearest speaker's distance from the listening position, in metres above 0 and up "
                      "to 100 (2.45)");
      options.distanceM = *metres;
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
  if (given("--position-wait") && options.positions < 2)
    return Refuse("--position-wait goes with --positions 2 or more (the wait before each position after the first)");
  if (given("--target") && !given("--mic-sens") && !given("--spl"))
    return Refuse("--target is in dB SPL: it needs --mic-sens or --spl");
  for (const char* shaping : {"--eq-filters", "--eq-range"})
    if (given(shaping) && !given("--correct"))
      return Refuse(std::string(shaping) + " shapes the correction's equaliser: it needs --correct FILE");
  return {options, {}};
}

}  // namespace sornel::measure
