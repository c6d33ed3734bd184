// The turns of `sornel --play --speakers` against a model of the output's counters, and the keys that step them.
#include "terminal/speaker_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "terminal/keys.h"

namespace sornel::terminal {
namespace {

// The output's last stage as the steps see it: what was asked of it, and its counters, set by the test.
class ModelOutput : public StepOutput {
 public:
  void SelectAt(speakers::Speaker speaker, int64_t frame) override { asked.emplace_back(speaker, frame); }
  int64_t Frames() const override { return frames; }
  int64_t ChangedAt() const override { return changedAt; }

  std::vector<std::pair<speakers::Speaker, int64_t>> asked;
  int64_t frames = 0;
  int64_t changedAt = 0;
};

const speakers::Speaker kFl = *speakers::SpeakerNamed("FL");
const speakers::Speaker kFc = *speakers::SpeakerNamed("FC");
const speakers::Speaker kLfe = *speakers::SpeakerNamed("LFE");
constexpr int64_t kDwell = 88200;

TEST(SpeakerSteps, EachTurnLastsItsDwellToTheFrameHoweverLateTheChangeIsSeen) {
  ModelOutput output;
  SpeakerSteps steps({kFl, kFc, kLfe}, kDwell, false);
  steps.Started(output);
  ASSERT_EQ(output.asked.size(), 1u);
  EXPECT_EQ(output.asked.back(), std::make_pair(kFc, kDwell));

  output.frames = kDwell - 1;
  EXPECT_EQ(steps.Update(output), std::nullopt) << "no change has begun yet";
  // The change began at its frame; the steps only look a block and a half later.
  output.changedAt = kDwell;
  output.frames = kDwell + 12000;
  EXPECT_EQ(steps.Update(output), std::optional<std::size_t>(1));
  EXPECT_EQ(steps.Speaker(), kFc);
  EXPECT_EQ(output.asked.back(), std::make_pair(kLfe, 2 * kDwell)) << "the next turn starts a dwell after this one";
  EXPECT_EQ(steps.Update(output), std::nullopt) << "the same change is not a new turn";

  // Round and round: after the last comes the first.
  output.changedAt = 2 * kDwell;
  EXPECT_EQ(steps.Update(output), std::optional<std::size_t>(2));
  EXPECT_EQ(output.asked.back(), std::make_pair(kFl, 3 * kDwell));
  output.changedAt = 3 * kDwell;
  EXPECT_EQ(steps.Update(output), std::optional<std::size_t>(0));
  EXPECT_FALSE(steps.RoundDone(output));
}

TEST(SpeakerSteps, OneRoundEndsWhenTheLastSpeakerHasPlayedItsDwell) {
  ModelOutput output;
  SpeakerSteps steps({kFl, kLfe}, kDwell, true);
  steps.Started(output);
  output.changedAt = kDwell;
  output.frames = kDwell + 100;
  ASSERT_EQ(steps.Update(output), std::optional<std::size_t>(1));
  EXPECT_EQ(output.asked.size(), 1u) << "nothing is asked after the last speaker";
  output.frames = 2 * kDwell - 1;
  EXPECT_FALSE(steps.RoundDone(output));
  output.frames = 2 * kDwell;
  EXPECT_TRUE(steps.RoundDone(output));
}

TEST(SpeakerSteps, KeysChangeAtOnceAndTheDwellStartsAgainFromThere) {
  const struct {
    const char* name;
    bool forward;
    speakers::Speaker asked;
  } cases[] = {{"next", true, kFc}, {"back from the first: the last", false, kLfe}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOutput output;
    SpeakerSteps steps({kFl, kFc, kLfe}, kDwell, false);
    steps.Started(output);
    output.frames = 30000;
    steps.Step(output, c.forward);
    EXPECT_EQ(output.asked.back(), std::make_pair(c.asked, int64_t{0})) << "a key changes from the next block";
    output.changedAt = 32768;
    ASSERT_TRUE(steps.Update(output));
    EXPECT_EQ(steps.Speaker(), c.asked);
    EXPECT_EQ(output.asked.back().second, 32768 + kDwell);
  }
}

TEST(SpeakerSteps, StepsPastTheLastEndOneRoundAndOneSpeakerNeverChanges) {
  ModelOutput output;
  SpeakerSteps round({kFl, kFc}, kDwell, true);
  round.Started(output);
  output.changedAt = kDwell;
  ASSERT_TRUE(round.Update(output));
  round.Step(output, true);
  EXPECT_TRUE(round.RoundDone(output));

  ModelOutput alone;
  SpeakerSteps one({kLfe}, kDwell, false);
  one.Started(alone);
  one.Step(alone, true);
  one.Step(alone, false);
  EXPECT_TRUE(alone.asked.empty());
  EXPECT_EQ(one.Speaker(), kLfe);
}

TEST(TerminalKeys, ReadsTheKeysATerminalSendsAndNothingElse) {
  const struct {
    const char* name;
    std::vector<std::string> reads;  // what each read from the terminal gave
    std::vector<Key> keys;
  } cases[] = {
      {"Enter, space and the arrows",
       {"\r \n\x1b[C\x1b[D"},
       {Key::kNext, Key::kNext, Key::kNext, Key::kNext, Key::kBack}},
      {"the arrows in the terminal's application mode", {"\x1bOC\x1bOD"}, {Key::kNext, Key::kBack}},
      {"q and Q", {"qQ"}, {Key::kQuit, Key::kQuit}},
      {"s and S, which skip a listening position", {"sS"}, {Key::kSkip, Key::kSkip}},
      {"other keys and other sequences", {"xz\x1b[A\x1b[B\x7f"}, {}},
      {"an arrow split over two reads", {"\x1b[", "D"}, {Key::kBack}},
      {"an escape at the very end, then the rest", {" \x1b", "[C"}, {Key::kNext, Key::kNext}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pending;
    std::vector<Key> keys;
    for (const std::string& read : c.reads) {
      const std::vector<Key> got = KeysIn(read, pending);
      keys.insert(keys.end(), got.begin(), got.end());
    }
    EXPECT_EQ(keys, c.keys);
  }
}

}  // namespace
}  // namespace sornel::terminal
