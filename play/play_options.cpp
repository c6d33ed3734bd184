#include "play/play_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "terminal/option_words.h"

namespace sornel::play {

namespace {

constexpr const char* kAccepted =
    "accepted: --seconds S, --once, --left, --right, --level DB, --speaker NAME, --speakers [LIST], --dwell S, "
    "--meter, --mic SOURCE, --mic-channel N, --mic-cal FILE, --mic-sens DB, --target DB";

ParsedPlayOptions Refuse(const std::string& line) { return {std::nullopt, line}; }

constexpr terminal::OptionSpec kOptions[] = {
    {"--seconds", terminal::Takes::kValue}, {"--once", terminal::Takes::kNothing},
    {"--left", terminal::Takes::kNothing},  {"--right", terminal::Takes::kNothing},
    {"--level", terminal::Takes::kValue},   {"--speaker", terminal::Takes::kValue},
    {"--dwell", terminal::Takes::kValue},   {"--speakers", terminal::Takes::kOptionalValue},
    {"--meter", terminal::Takes::kNothing}, {"--mic", terminal::Takes::kValue},
    {"--mic-cal", terminal::Takes::kValue}, {"--mic-sens", terminal::Takes::kValue},
    {"--target", terminal::Takes::kValue},  {"--mic-channel", terminal::Takes::kValue},
};

}  // namespace

ParsedPlayOptions ParsePlayOptions(const std::vector<std::string>& words) {
  PlayOptions options;
  std::vector<std::string> seen;
  auto given = [&seen](const char* name) { return terminal::Given(seen, name); };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const terminal::OptionWord read = terminal::ReadOption(words, i, kOptions, "--play", kAccepted, seen);
    if (read.refused) return Refuse(*read.refused);
    const std::string& name = read.name;
    const std::optional<std::string>& value = read.value;

    if (name == "--seconds") {
      const std::optional<double> seconds = terminal::Number(*value);
      if (!seconds || *seconds <= 0.0)
        return Refuse("--seconds " + terminal::Printable(*value) +
                      ": the time is a number of seconds above 0 (2.5, 600)");
      options.seconds = *seconds;
    } else if (name == "--level") {
      const std::optional<double> level = terminal::Number(*value);
      if (!level || *level > 0.0 || *level < kLowestLevelDb)
        return Refuse("--level " + terminal::Printable(*value) +
                      ": the level is in dB from the reference, from 0 down to -60 (-20, -6.5)");
      options.levelDb = *level == 0.0 ? 0.0 : *level;  // -0 is 0
    } else if (name == "--speaker") {
      options.speaker = speakers::SpeakerNamed(*value);
      if (!options.speaker)
        return Refuse("--speaker " + terminal::Printable(*value) + ": not a speaker (" + terminal::kSpeakerNames + ")");
    } else if (name == "--speakers") {
      options.stepping = true;
      if (value) {
        const terminal::SpeakerList list = terminal::ReadSpeakerList(*value);
        if (list.refused) return Refuse("--speakers " + terminal::Printable(*value) + ": " + *list.refused);
        options.speakerList = list.speakers;
      }
    } else if (name == "--dwell") {
      const std::optional<double> dwell = terminal::Number(*value);
      if (!dwell || *dwell <= 0.0)
        return Refuse("--dwell " + terminal::Printable(*value) +
                      ": the time each speaker plays is a number of seconds above 0 (2, 5)");
      options.dwellSeconds = *dwell;
    } else if (name == "--meter") {
      options.meter = true;
    } else if (name == "--mic" || name == "--mic-cal") {
      if (value->empty()) return Refuse(name + " needs " + (name == "--mic" ? "a source's name" : "a file"));
      (name == "--mic" ? options.mic : options.micCalibration) = *value;
    } else if (name == "--mic-channel") {
      // Checked against the source's channels once the server is asked.
      if (value->empty()) return Refuse("--mic-channel needs a channel of the microphone: its number (2) or name");
      options.micChannel = *value;
    } else if (name == "--mic-sens" || name == "--target") {
      const std::optional<double> db = terminal::Number(*value);
      if (!db || (name == "--mic-sens" && *db > 0.0))
        return Refuse(name + " " + terminal::Printable(*value) +
                      (name == "--mic-sens" ? ": the microphone's level for 94 dB SPL, in dBFS (-36.2)"
                                            : ": a level in dB (85, or -25 without --mic-sens)"));
      (name == "--mic-sens" ? options.micSensitivityDbfs : options.targetDb) = *db;
    } else if (name == "--once") {
      options.once = true;
    } else if (name == "--left") {
      options.sides = PlaySides::kLeftOnly;
    } else {
      options.sides = PlaySides::kRightOnly;
    }
  }
  if (given("--seconds") && given("--once"))
    return Refuse("--seconds and --once: one or the other (--once plays one pass)");
  if (given("--left") && given("--right"))
    return Refuse("--left and --right: one or the other (both sides play without either)");
  for (const char* side : {"--left", "--right"}) {
    for (const char* other : {"--speaker", "--speakers"}) {
      if (given(side) && given(other))
        return Refuse(std::string(side) + " and " + other + ": one or the other (a speaker plays its own side)");
    }
  }
  if (given("--speaker") && given("--speakers"))
    return Refuse("--speaker and --speakers: one or the other (--speakers plays each speaker in turn)");
  if (given("--dwell") && !given("--speakers"))
    return Refuse("--dwell goes with --speakers (how long each speaker plays)");
  for (const char* meterOption : {"--mic", "--mic-channel", "--mic-cal", "--mic-sens", "--target"}) {
    if (given(meterOption) && !given("--meter"))
      return Refuse(std::string(meterOption) + " goes with --meter (the microphone's level on the status line)");
  }
  return {options, {}};
}

}  // namespace sornel::play
