#pragma once
// What the commands' option readers share (`sornel --play`, `sornel --measure`): the reading of one option word and
// its value, a word as it may be echoed, a number in the C locale's form, and a comma-separated list of speakers.
//
// Threads: any (pure functions).

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "speakers/speaker.h"

namespace sornel::terminal {

// How an option takes its value: not at all; always (NAME VALUE or NAME=VALUE); or only where the next word is not
// an option ("--speakers" alone, or "--speakers FL,FR").
enum class Takes { kNothing, kValue, kOptionalValue };
struct OptionSpec {
  const char* name;
  Takes takes;
};

// The option at words[at] with its value, `at` left on the last word it took; or the one line that refuses it: a
// word `command` does not take (`accepted` lists what it does), a value given to an option that takes none, a value
// missing, an option given twice. `seen` holds the names read before, and gets the name read.
struct OptionWord {
  std::string name;
  std::optional<std::string> value;
  std::optional<std::string> refused;
};
OptionWord ReadOption(const std::vector<std::string>& words, std::size_t& at, std::span<const OptionSpec> options,
                      const std::string& command, const std::string& accepted, std::vector<std::string>& seen);

// Whether `seen` (as ReadOption fills it) holds `name`.
bool Given(const std::vector<std::string>& seen, const char* name);

// The word with every byte a terminal would take as a control character written as '?'.
std::string Printable(const std::string& word);

// A finite number in the C locale's form ("2.5", not "2,5"), the whole text and nothing else.
std::optional<double> Number(const std::string& text);

// The speakers a comma-separated list names ("FL,fc,lfe"), in its order; or, for an empty name or a word that names
// no speaker, the phrase that says so ("an empty name in the list (FL,FC,FR)", "'XY' is not a speaker (...)").
struct SpeakerList {
  std::vector<speakers::Speaker> speakers;
  std::optional<std::string> refused;
};
SpeakerList ReadSpeakerList(const std::string& list);

// The names a speaker may be given, as a refusal lists them.
inline constexpr const char* kSpeakerNames =
    "FL FR FC LFE RL RR SL SR ..., AUX0 to AUX63, or front-left, lfe, aux3, ...";

}  // namespace sornel::terminal
