#include "terminal/option_words.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace sornel::terminal {

OptionWord ReadOption(const std::vector<std::string>& words, std::size_t& at, std::span<const OptionSpec> options,
                      const std::string& command, const std::string& accepted, std::vector<std::string>& seen) {
  OptionWord read;
  auto refuse = [&read](const std::string& line) {
    read.refused = line;
    return read;
  };
  read.name = words[at];
  if (const std::size_t equals = read.name.find('='); read.name.rfind("--", 0) == 0 && equals != std::string::npos) {
    read.value = read.name.substr(equals + 1);
    read.name.resize(equals);
  }
  const auto option =
      std::find_if(options.begin(), options.end(), [&read](const OptionSpec& o) { return read.name == o.name; });
  if (option == options.end())
    return refuse(command + " does not take '" + Printable(words[at]) + "' (" + accepted + ")");
  if (option->takes == Takes::kNothing && read.value)
    return refuse(read.name + " takes no value ('" + Printable(words[at]) + "')");
  if (option->takes == Takes::kValue && !read.value) {
    if (at + 1 == words.size()) return refuse(read.name + " needs a value (" + accepted + ")");
    read.value = words[++at];
  }
  if (option->takes == Takes::kOptionalValue && !read.value && at + 1 < words.size() &&
      words[at + 1].rfind("-", 0) != 0)
    read.value = words[++at];
  if (Given(seen, option->name)) return refuse(read.name + " is given twice");
  seen.push_back(option->name);
  return read;
}

bool Given(const std::vector<std::string>& seen, const char* name) {
  return std::find(seen.begin(), seen.end(), name) != seen.end();
}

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

}  // namespace sornel::terminal
