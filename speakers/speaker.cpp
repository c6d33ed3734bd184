/*
 * Maps speaker words to small integers, and those integers back to names, sides and turns. A
 * Speaker below kNamedCount is an index into kNamed; from there on it is an AUX channel, its
 * number counted from kNamedCount, so the lookups by speaker first test which range they have.
 * They check no bounds, and callers must stay within 0 to SpeakerCount() - 1. SpeakerNamed goes
 * the other way: it tries the table, then the aliases, then the AUX pattern.
 */
#include "speakers/speaker.h"

#include <array>
#include <cctype>
#include <charconv>

namespace sornel::speakers {

namespace {

// A row's index in kNamed is the speaker's number, so moving a row renumbers speakers, and adding
// one shifts the AUX channels as well.
struct Named {
  std::string_view shortName;
  std::string_view serverName;
  Side side;
  // Not unique: FC and MONO both have 2, so turn alone does not order those two.
  int turn;
};

// The positions the sound servers name (PulseAudio's channel map, PipeWire's audio positions), with their turn.
constexpr std::array<Named, 19> kNamed{{
    {"FL", "front-left", Side::kLeft, 0},
    {"FLC", "front-left-of-center", Side::kLeft, 1},
    {"FC", "front-center", Side::kLeft, 2},
    {"MONO", "mono", Side::kLeft, 2},
    {"FRC", "front-right-of-center", Side::kRight, 3},
    {"FR", "front-right", Side::kRight, 4},
    {"SR", "side-right", Side::kRight, 5},
    {"RR", "rear-right", Side::kRight, 6},
    {"RC", "rear-center", Side::kLeft, 7},
    {"RL", "rear-left", Side::kLeft, 8},
    {"SL", "side-left", Side::kLeft, 9},
    {"TFL", "top-front-left", Side::kLeft, 10},
    {"TFC", "top-front-center", Side::kLeft, 11},
    {"TFR", "top-front-right", Side::kRight, 12},
    {"TRR", "top-rear-right", Side::kRight, 13},
    {"TRC", "top-rear-center", Side::kLeft, 14},
    {"TRL", "top-rear-left", Side::kLeft, 15},
    {"TC", "top-center", Side::kLeft, 16},
    {"LFE", "lfe", Side::kLeft, 1000},
}};

constexpr int kNamedCount = static_cast<int>(kNamed.size());
// Lies between the other named turns (up to 16) and the LFE's 1000; the 64 AUX channels take 100
// to 163.
constexpr int kFirstAuxTurn = 100;

struct Alias {
  std::string_view word;
  std::string_view shortName;
};
// The short names must match kNamed letter for letter, as NamedByShortName minds case.
constexpr std::array<Alias, 5> kAliases{{
    {"left", "FL"},
    {"right", "FR"},
    {"center", "FC"},
    {"centre", "FC"},
    {"subwoofer", "LFE"},
}};

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // std::tolower is undefined for negative values other than EOF, hence the casts for bytes above
  // 127.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::optional<Speaker> NamedByShortName(std::string_view name) {
  for (int i = 0; i < kNamedCount; ++i)
    if (kNamed[i].shortName == name) return i;
  return std::nullopt;
}

// "aux12" or "AUX12", any case: AUX12; digits with a sign, a leading zero or beyond the last are nothing.
std::optional<Speaker> Aux(std::string_view word) {
  if (word.size() < 4 || !SameLetters(word.substr(0, 3), "aux")) return std::nullopt;
  const std::string_view digits = word.substr(3);
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  // std::from_chars would accept a minus sign, so the digits are checked first.
  for (const char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  int n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // A number too big for int arrives here as an error. "aux63" gives 19 + 63 = 82, the last
  // speaker; "aux64" gives nothing.
  if (error != std::errc() || end != digits.data() + digits.size() || n < 0 || n >= kAuxChannels) return std::nullopt;
  return kNamedCount + n;
}

}  // namespace

int SpeakerCount() { return kNamedCount + kAuxChannels; }

std::string ShortName(Speaker speaker) {
  if (speaker < kNamedCount) return std::string(kNamed[speaker].shortName);
  return "AUX" + std::to_string(speaker - kNamedCount);
}

std::string ServerName(Speaker speaker) {
  if (speaker < kNamedCount) return std::string(kNamed[speaker].serverName);
  return "aux" + std::to_string(speaker - kNamedCount);
}

Side SideOf(Speaker speaker) {
  if (speaker < kNamedCount) return kNamed[speaker].side;
  // Parity is that of the AUX number, not of the speaker: AUX0 is speaker 19, yet plays the left
  // side.
  return (speaker - kNamedCount) % 2 == 0 ? Side::kLeft : Side::kRight;
}

int Turn(Speaker speaker) {
  if (speaker < kNamedCount) return kNamed[speaker].turn;
  return kFirstAuxTurn + (speaker - kNamedCount);
}

bool IsLfe(Speaker speaker) { return speaker < kNamedCount && kNamed[speaker].shortName == "LFE"; }

std::optional<Speaker> SpeakerNamed(std::string_view word) {
  for (int i = 0; i < kNamedCount; ++i)
    if (SameLetters(word, kNamed[i].shortName) || SameLetters(word, kNamed[i].serverName)) return i;
  for (const Alias& alias : kAliases)
    if (SameLetters(word, alias.word)) return NamedByShortName(alias.shortName);
  return Aux(word);
}

}  // namespace sornel::speakers
