#include "play/option_words.h"

#include <charconv>
#include <cmath>

namespace sornel::play {

std::string Printable(const std::string& word) {
  std::string shown = word;
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return shown;
}

std::optional<double> Number(const std::string& text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

SpeakerList ReadSpeakerList(const std::string& list) {
  SpeakerList read;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = list.find(',', from);
    const std::string name = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    if (name.empty()) {
      read.refused = "an empty name in the list (FL,FC,FR)";
      return read;
    }
    const std::optional<speakers::Speaker> speaker = speakers::SpeakerNamed(name);
    if (!speaker) {
      std::string refused = "'";
      refused.append(Printable(name)).append("' is not a speaker (").append(kSpeakerNames).append(")");
      read.refused = refused;
      return read;
    }
    read.speakers.push_back(*speaker);
    if (comma == std::string::npos) return read;
    from = comma + 1;
  }
}

}  // namespace sornel::play
