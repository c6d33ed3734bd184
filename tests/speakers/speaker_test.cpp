// The table of speaker positions: the words a user or a server writes for them, their sides and their turns.
#include "speakers/speaker.h"

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace sornel::speakers {
namespace {

std::string Lower(std::string s) {
  // std::tolower is defined only for EOF and values that fit an unsigned char, so a plain char
  // that may be negative is cast first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Upper(std::string s) {
  // The same cast as in Lower, for the same reason.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Both names are compared, so a word must lead to the right entry and not merely to some entry.
// Common words such as "subwoofer", "centre" or "left" work for lookup only: the speaker found
// still reports its own short and server name.
TEST(SpeakerNamed, FindsShortNamesServerNamesAndCommonWordsInAnyCase) {
  const struct {
    const char* word;
    const char* shortName;
    const char* serverName;
  } cases[] = {
      {"fc", "FC", "front-center"},
      {"FC", "FC", "front-center"},
      {"Front-Center", "FC", "front-center"},
      {"FRONT-LEFT", "FL", "front-left"},
      {"front-right", "FR", "front-right"},
      {"rR", "RR", "rear-right"},
      {"Rear-Left", "RL", "rear-left"},
      {"side-left", "SL", "side-left"},
      {"SR", "SR", "side-right"},
      {"front-left-of-center", "FLC", "front-left-of-center"},
      {"trc", "TRC", "top-rear-center"},
      {"top-center", "TC", "top-center"},
      {"Mono", "MONO", "mono"},
      {"LFE", "LFE", "lfe"},
      {"lfe", "LFE", "lfe"},
      {"subwoofer", "LFE", "lfe"},
      {"SubWoofer", "LFE", "lfe"},
      {"centre", "FC", "front-center"},
      {"Center", "FC", "front-center"},
      {"left", "FL", "front-left"},
      {"RIGHT", "FR", "front-right"},
      {"aux0", "AUX0", "aux0"},
      {"Aux9", "AUX9", "aux9"},
      {"aux10", "AUX10", "aux10"},
      {"AUX63", "AUX63", "aux63"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const std::optional<Speaker> speaker = SpeakerNamed(c.word);
    // Stops the test at the first word not found, since the lines below dereference the optional.
    ASSERT_TRUE(speaker);
    EXPECT_EQ(ShortName(*speaker), c.shortName);
    EXPECT_EQ(ServerName(*speaker), c.serverName);
  }
}

// The match is on the whole word: no trimming of blanks, no prefixes, and no underscore in place
// of the hyphen. AUX numbers end at 63, so "aux64" is the first one out of range, and a leading
// zero is refused even where the value would fit, as in "aux01" and "aux00".
TEST(SpeakerNamed, GivesNothingForAnyOtherWord) {
  const char* const words[] = {
      "aux64", "aux100",     "aux01",        "aux00", "aux 1", "aux1x",      "aux",       "auxx",
      "",      "front",      "FLL",          "F",     "rear",  "front_left", "frontleft", " fc",
      "fc ",   "left-front", "center-front", "sub",   "lfe1",
  };
  for (const char* word : words) {
    // The quotes make the empty word and the leading or trailing blank visible in a failure
    // message.
    SCOPED_TRACE(std::string("'") + word + "'");
    EXPECT_EQ(SpeakerNamed(word), std::nullopt);
  }
}

// An AUX number is digits alone: with a sign, even on 0, the word names nothing.
TEST(SpeakerNamed, TakesNoSignedAuxNumber) {
  // A range check on the parsed value would stop "aux-1" but not "aux-0" or "aux+1", whose values
  // 0 and 1 are valid channel numbers. The sign itself has to be refused.
  for (const char* word : {"aux-1", "aux-0", "AUX-0", "aux-00", "aux+1", "aux+0"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(SpeakerNamed(word), std::nullopt);
  }
}

// Speakers are the integers from 0 to SpeakerCount() - 1. Getting the same number back also proves
// that no two speakers share a name: with a shared one, the lookup could return only one of the
// two.
TEST(Speakers, EveryShortAndServerNameNamesItsOwnSpeakerBack) {
  // Without this, a table of AUX channels alone, or an empty one, would pass the loop unnoticed.
  ASSERT_GT(SpeakerCount(), kAuxChannels);
  for (Speaker speaker = 0; speaker < SpeakerCount(); ++speaker) {
    SCOPED_TRACE(ShortName(speaker) + " / " + ServerName(speaker));
    EXPECT_EQ(SpeakerNamed(ShortName(speaker)), speaker);
    EXPECT_EQ(SpeakerNamed(ServerName(speaker)), speaker);
    EXPECT_EQ(SpeakerNamed(Lower(ShortName(speaker))), speaker);
    EXPECT_EQ(SpeakerNamed(Upper(ServerName(speaker))), speaker);
  }
}

// The AUX channels are one unbroken run at the end of the numbering, so AUX n is AUX0's number
// plus n. Adding a position after them, or between them, breaks this.
TEST(Speakers, TheAuxChannelsComeLastFromAux0ToAux63) {
  const std::optional<Speaker> first = SpeakerNamed("AUX0");
  const std::optional<Speaker> last = SpeakerNamed("AUX63");
  ASSERT_TRUE(first && last);
  EXPECT_EQ(*last, SpeakerCount() - 1);
  EXPECT_EQ(*last - *first, kAuxChannels - 1);
  for (int n = 0; n < kAuxChannels; ++n) {
    EXPECT_EQ(ShortName(*first + n), "AUX" + std::to_string(n));
    EXPECT_EQ(ServerName(*first + n), "aux" + std::to_string(n));
  }
}

// Speakers on the centre line, the LFE and MONO have no side of their own and count as left. AUX
// channels alternate by number, even left and odd right: AUX62 is left, AUX63 right.
TEST(Speakers, CentreLineAndLeftPlayTheLeftSideAndAuxChannelsPairUp) {
  const struct {
    const char* name;
    Side side;
  } cases[] = {
      {"FL", Side::kLeft},     {"FLC", Side::kLeft},  {"FC", Side::kLeft},    {"RC", Side::kLeft},
      {"LFE", Side::kLeft},    {"MONO", Side::kLeft}, {"RL", Side::kLeft},    {"SL", Side::kLeft},
      {"TFL", Side::kLeft},    {"TFC", Side::kLeft},  {"TRC", Side::kLeft},   {"TRL", Side::kLeft},
      {"TC", Side::kLeft},     {"FR", Side::kRight},  {"FRC", Side::kRight},  {"RR", Side::kRight},
      {"SR", Side::kRight},    {"TFR", Side::kRight}, {"TRR", Side::kRight},  {"AUX0", Side::kLeft},
      {"AUX1", Side::kRight},  {"AUX2", Side::kLeft}, {"AUX7", Side::kRight}, {"AUX62", Side::kLeft},
      {"AUX63", Side::kRight},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Speaker> speaker = SpeakerNamed(c.name);
    ASSERT_TRUE(speaker);
    EXPECT_EQ(SideOf(*speaker), c.side);
  }
}

TEST(Speakers, OnlyTheLfeIsTheLfe) {
  for (Speaker speaker = 0; speaker < SpeakerCount(); ++speaker) {
    SCOPED_TRACE(ShortName(speaker));
    // Checked in both directions: the LFE must answer true, and every other speaker false.
    EXPECT_EQ(IsLfe(speaker), ShortName(speaker) == "LFE");
  }
}

// Clockwise from front-left, the top speakers, the AUX channels in their order, the LFE last.
TEST(Speakers, TurnsGoClockwiseThenTopThenAuxWithTheLfeLast) {
  // MONO is not in this list, so its only check is the last loop, which wants it before the LFE.
  std::vector<std::string> order = {"FL", "FLC", "FC",  "FRC", "FR",  "SR",  "RR",  "RC", "RL",
                                    "SL", "TFL", "TFC", "TFR", "TRR", "TRC", "TRL", "TC"};
  for (int n = 0; n < kAuxChannels; ++n) order.push_back("AUX" + std::to_string(n));
  order.push_back("LFE");
  // Comparing neighbours is enough: strictly rising turns from each entry to the next order the
  // whole list and rule out ties.
  for (std::size_t i = 1; i < order.size(); ++i) {
    SCOPED_TRACE(order[i - 1] + " before " + order[i]);
    const std::optional<Speaker> before = SpeakerNamed(order[i - 1]);
    const std::optional<Speaker> after = SpeakerNamed(order[i]);
    ASSERT_TRUE(before && after);
    EXPECT_LT(Turn(*before), Turn(*after));
  }
  const Speaker lfe = *SpeakerNamed("LFE");
  for (Speaker speaker = 0; speaker < SpeakerCount(); ++speaker) {
    // The LFE is skipped because its turn cannot be less than itself.
    if (speaker != lfe) {
      EXPECT_LT(Turn(speaker), Turn(lfe)) << ShortName(speaker);
    }
  }
}

}  // namespace
}  // namespace sornel::speakers
