#pragma once
// What the commands' option readers share (`sornel --play`, `sornel --measure`): a word as it may be echoed, a
// number in the C locale's form, and a comma-separated list of speakers.
//
// Threads: any (pure functions).

#include <optional>
#include <string>
#include <vector>

#include "speakers/speaker.h"

namespace sornel::play {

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

}  // namespace sornel::play
