// A sink's channels as speakers, from the channel maps real sinks report: the order their speakers are played in
// one after the other, and where the two sides of the recording play.
#include "speakers/sink_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sornel::speakers {
namespace {

// A sink whose channel map the server writes as "front-left,front-right,...".
SinkLayout Layout(std::string_view positions) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // A name is taken while start is at most the size, so a trailing comma yields an empty last
  // name: "a," gives "a" and "". Without a further comma, find returns npos, min turns it into the
  // size, and start moves past the end, which stops the loop. The empty string is shut out by the
  // second test and gives no names at all.
  while (start <= positions.size() && !positions.empty()) {
    const std::size_t comma = std::min(positions.find(',', start), positions.size());
    names.emplace_back(positions.substr(start, comma - start));
    start = comma + 1;
  }
  return SinkLayout::FromPositions(names);
}

// Joins the short names with single spaces, so one string comparison checks order, omissions and
// repeats together. An empty list gives "".
std::string Names(const std::vector<Speaker>& speakers) {
  std::string names;
  for (const Speaker speaker : speakers) {
    if (!names.empty()) names += ' ';
    names += ShortName(speaker);
  }
  return names;
}

// Slot order here is not playing order: the rear pair sits in slots 2 and 3, before the centre in
// slot 4.
constexpr const char* k51 = "front-left,front-right,rear-left,rear-right,front-center,lfe";
constexpr const char* k71 = "front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,side-right";

// An unknown position still holds its slot. "front-left,something,lfe" has 3 channels, and
// dropping the middle one would move the LFE from slot 2 to slot 1.
TEST(SinkLayout, ReadsTheSlotsInTheSinksOrderWithUnknownPositionsMarked) {
  const struct {
    const char* positions;
    int channels;
    const char* shortNames;
  } cases[] = {
      {k51, 6, "FL FR RL RR FC LFE"},
      {"FL,FR,FC,LFE,RL,RR,SL,SR", 8, "FL FR FC LFE RL RR SL SR"},
      {"front-left,something,lfe", 3, "FL ? LFE"},
      {"aux0,aux1,AUX2", 3, "AUX0 AUX1 AUX2"},
      {"mono", 1, "MONO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.positions);
    const SinkLayout layout = Layout(c.positions);
    EXPECT_EQ(layout.Channels(), c.channels);
    EXPECT_EQ(layout.ShortNames(), c.shortNames);
  }
  // "?" is only how the text shows it; the slot itself holds no speaker.
  EXPECT_EQ(Layout("front-left,something,lfe").slots[1], std::nullopt);
  EXPECT_EQ(SinkLayout::Stereo().ShortNames(), "FL FR");
}

// The result lists speakers, not slots, sorted by turn whatever the sink's order. For k51 the
// slots are visited as 0, 4, 1, 3, 2, 5. Unknown positions and repeats drop out, so the list can
// be shorter than the channel count, or empty.
TEST(SinkLayout, PlaysTheSpeakersInTurnClockwiseWithTheLfeLast) {
  const struct {
    const char* name;
    const char* positions;
    const char* inTurn;
  } cases[] = {
      {"5.1 (as 6 channels are played: FL, C, FR, RR, RL, LFE)", k51, "FL FC FR RR RL LFE"},
      {"7.1", k71, "FL FC FR SR RR RL SL LFE"},
      {"5.1 in short names", "FL,FR,FC,LFE,RL,RR", "FL FC FR RR RL LFE"},
      {"2.1", "front-left,front-right,lfe", "FL FR LFE"},
      {"stereo", "front-left,front-right", "FL FR"},
      {"stereo, right first", "front-right,front-left", "FL FR"},
      {"pro audio", "aux0,aux1,aux2,aux3,aux4,aux5,aux6,aux7", "AUX0 AUX1 AUX2 AUX3 AUX4 AUX5 AUX6 AUX7"},
      {"AUX by number, not by name", "aux10,aux2,aux1,aux0,aux11,aux9", "AUX0 AUX1 AUX2 AUX9 AUX10 AUX11"},
      {"AUX before the LFE", "lfe,aux1,aux0", "AUX0 AUX1 LFE"},
      {"an unknown position left out", "front-left,something,front-right,lfe", "FL FR LFE"},
      {"a position named twice played once", "front-left,front-right,front-left", "FL FR"},
      {"nothing known", "something,else", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Names(Layout(c.positions).InTurn()), c.inTurn);
  }
}

// Each side is the first slot with its speaker, so the third channel of
// "front-left,front-right,front-left" changes neither. The AUX fallback goes by number:
// "aux1,aux0" puts the left side in slot 1. A lone front speaker leaves the other side empty.
// IsStereo is narrower than having both sides: it wants exactly two channels, front-left then
// front-right, so swapped channels and an AUX pair fail it.
TEST(SinkLayout, SidesPlayOnFrontLeftAndFrontRightOrElseOnTheFirstTwoAux) {
  const struct {
    const char* positions;
    std::optional<int> left;
    std::optional<int> right;
    bool stereo;
  } cases[] = {
      {"front-left,front-right", 0, 1, true},
      {"FL,FR", 0, 1, true},
      {k51, 0, 1, false},
      {"front-center,front-left,front-right", 1, 2, false},
      {"front-right,front-left", 1, 0, false},
      {"front-left,front-right,lfe", 0, 1, false},
      {"front-left,front-right,front-left", 0, 1, false},
      {"aux0,aux1,aux2,aux3", 0, 1, false},
      {"aux1,aux0", 1, 0, false},
      {"lfe,aux0,aux1", 1, 2, false},
      {"aux0,aux1", 0, 1, false},
      {"mono", std::nullopt, std::nullopt, false},
      {"front-left", 0, std::nullopt, false},
      {"front-right", std::nullopt, 0, false},
      {"front-center,lfe", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.positions);
    const SinkLayout layout = Layout(c.positions);
    EXPECT_EQ(layout.LeftSideSlot(), c.left);
    EXPECT_EQ(layout.RightSideSlot(), c.right);
    EXPECT_EQ(layout.IsStereo(), c.stereo);
  }
  const SinkLayout stereo = SinkLayout::Stereo();
  EXPECT_TRUE(stereo.IsStereo());
  EXPECT_EQ(stereo.LeftSideSlot(), 0);
  EXPECT_EQ(stereo.RightSideSlot(), 1);
}

TEST(SinkLayout, FindsTheFirstSlotOfASpeakerAndNoneWhereTheSinkLacksIt) {
  const SinkLayout layout = Layout("front-left,front-center,lfe,front-center");
  // The optionals are dereferenced unchecked, which needs every word here to be one that the
  // speaker table knows.
  EXPECT_EQ(layout.SlotOf(*SpeakerNamed("FL")), 0);
  // Front-center is in slots 1 and 3; the lower one is the answer.
  EXPECT_EQ(layout.SlotOf(*SpeakerNamed("FC")), 1);
  EXPECT_EQ(layout.SlotOf(*SpeakerNamed("LFE")), 2);
  EXPECT_EQ(layout.SlotOf(*SpeakerNamed("FR")), std::nullopt);
  EXPECT_EQ(layout.SlotOf(*SpeakerNamed("AUX0")), std::nullopt);
}

}  // namespace
}  // namespace sornel::speakers
