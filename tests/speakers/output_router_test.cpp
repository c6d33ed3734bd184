// The output's last stage on a deterministic stereo signal: a steady selection copied bit for bit, a switch's
// fall and rise sample by sample, the stop into silence, and the same output whatever the sizes of the blocks.
#include "speakers/output_router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace sornel::speakers {
namespace {

// A selection is a plain int: either this value or a speaker, so the tests can pass both kinds
// through the same parameter.
constexpr int kBoth = OutputRouter::kBothSides;

// A selection by name: "both" or a speaker's short name.
int Selection(std::string_view name) { return name == "both" ? kBoth : SpeakerNamed(name).value(); }

SinkLayout Layout(std::initializer_list<const char*> positions) {
  return SinkLayout::FromPositions(std::vector<std::string>(positions.begin(), positions.end()));
}

// Slots: FL 0, FR 1, RL 2, RR 3, FC 4, LFE 5.
SinkLayout FivePointOne() {
  return Layout({"front-left", "front-right", "rear-left", "rear-right", "front-center", "lfe"});
}

// The test signal: every sample within ±[0.05, 0.9], never 0, the two sides different.
float Sample(std::size_t frame, int side) {
  // 2 * frame + side + 1 is a different number for each frame and side, and the 1 keeps frame 0 on
  // the left from starting at zero, which the mixing below would leave at zero. The products wrap
  // modulo 2^64, which is well defined for unsigned integers, so the signal is the same on each
  // run.
  std::uint64_t x =
      (2 * static_cast<std::uint64_t>(frame) + static_cast<std::uint64_t>(side) + 1) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  // The top 24 bits give a whole number below 16777216 (2^24), which a float holds exactly, so the
  // fraction runs from 0 to just under 1 and the magnitude from 0.05 to 0.9. The sign comes from
  // the lowest bit, which is not among them. As no sample is 0, a 0 in the output can be read as
  // silence.
  const float magnitude = 0.05f + 0.85f * static_cast<float>(x >> 40) / 16777216.0f;
  return (x & 1) != 0 ? magnitude : -magnitude;
}

double Db(double gain) { return 20.0 * std::log10(gain); }

// A slot that carries one side of the mix (0 left, 1 right).
struct Place {
  int slot;
  int side;
};
const std::vector<Place> kFrontPair = {{0, 0}, {1, 1}};

// A router fed with the test signal from frame 0 on, and everything it wrote.
class Player {
 public:
  // The router is built with its first selection already in force, so a test that wants a steady
  // selection needs no switch and no fade.
  Player(const SinkLayout& layout, double rateHz, int selection = kBoth)
      : router(layout, rateHz, selection), channels_(static_cast<std::size_t>(layout.Channels())) {}

  // Public, so that a test can ask for changes between two calls of Play and read the router's
  // state after them.
  OutputRouter router;

  // Routes the next `frames` frames in calls of the sizes `pieces` goes round (in one call when it is empty).
  void Play(std::size_t frames, const std::vector<std::size_t>& pieces = {}) {
    while (frames > 0) {
      // piece_ lives on between calls, so a later Play goes on in the cycle where the last one
      // stopped, and the last piece is cut to what is left. For 5000 frames in {1, 7, 333, 1024},
      // three rounds make 4095, then 1, 7 and 333 make 4436, and a piece of 564 ends it. The sizes
      // must be above 0, or the loop would make no progress.
      const std::size_t n = pieces.empty() ? frames : std::min(frames, pieces[piece_++ % pieces.size()]);
      // Two floats a frame, left then right. The frame number goes on from frames_, so the signal
      // does not depend on how it is cut into calls.
      std::vector<float> in(2 * n);
      for (std::size_t f = 0; f < n; ++f) {
        in[2 * f] = Sample(frames_ + f, 0);
        in[2 * f + 1] = Sample(frames_ + f, 1);
      }
      // A sample the router leaves unwritten shows as kUnwritten.
      out_.resize((frames_ + n) * channels_, kUnwritten);
      // The output pointer is taken anew after the resize, which may have moved the buffer. The
      // router gets room for channels_ floats a frame, starting right behind what earlier calls
      // wrote.
      router.Route(in.data(), out_.data() + frames_ * channels_, n);
      frames_ += n;
      frames -= n;
    }
  }

  // Counts the frames that went through Play, not those reported to the router with
  // PassedThrough(), so it can lag behind router.Frames().
  std::size_t Frames() const { return frames_; }
  int Channels() const { return static_cast<int>(channels_); }
  const std::vector<float>& Output() const { return out_; }
  float Out(std::size_t frame, int slot) const { return out_[frame * channels_ + static_cast<std::size_t>(slot)]; }
  // The gain the frame was routed with: what the place carries over what its side was.
  double Envelope(std::size_t frame, const Place& place) const {
    // The division is defined for every frame because Sample() is never 0. Taking the absolute
    // value leaves a gain that Db() can turn into decibels.
    return std::abs(static_cast<double>(Out(frame, place.slot)) / static_cast<double>(Sample(frame, place.side)));
  }

 private:
  // Far outside the signal's ±0.9 and not 0, so an unwritten sample fails the exact checks both as
  // a copy and as silence.
  static constexpr float kUnwritten = 12345.0f;
  std::size_t channels_;
  std::size_t frames_ = 0;
  std::size_t piece_ = 0;
  std::vector<float> out_;
};

// Frames [from, to): every place carries its side exactly, every other slot is exactly 0.
::testing::AssertionResult CopiesExactly(const Player& p, std::size_t from, std::size_t to,
                                         const std::vector<Place>& places) {
  // -1 marks a slot that must be silent. With `places` empty every slot keeps it, which makes
  // CopiesExactly() a check for complete silence.
  std::vector<int> sideOfSlot(static_cast<std::size_t>(p.Channels()), -1);
  for (const Place& place : places) sideOfSlot[static_cast<std::size_t>(place.slot)] = place.side;
  std::size_t wrong = 0;
  std::ostringstream first;
  // Nine significant digits tell any two different floats apart, so a mismatch in the last bit
  // still shows two different numbers in the message.
  first.precision(9);
  for (std::size_t f = from; f < to; ++f)
    for (int slot = 0; slot < p.Channels(); ++slot) {
      const int side = sideOfSlot[static_cast<std::size_t>(slot)];
      const float expected = side < 0 ? 0.0f : Sample(f, side);
      // The count goes up only on a mismatch, since && stops before it otherwise, and only the
      // first mismatch is written out. The comparison is exact on purpose: a steady selection has
      // to be a copy, not a close value.
      if (p.Out(f, slot) != expected && wrong++ == 0)
        first << "frame " << f << " slot " << slot << ": " << p.Out(f, slot) << " instead of " << expected;
    }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " samples wrong in frames [" << from << ", " << to
                                       << "), the first at " << first.str();
}

// Frames [from, to): every slot but those of `places` is exactly 0.
::testing::AssertionResult SilentElsewhere(const Player& p, std::size_t from, std::size_t to,
                                           const std::vector<Place>& places) {
  // The slots in `places` may carry anything here, so this check also fits the frames of a fade,
  // where CopiesExactly() would fail.
  for (std::size_t f = from; f < to; ++f)
    for (int slot = 0; slot < p.Channels(); ++slot) {
      const bool placed = std::any_of(places.begin(), places.end(), [&](const Place& q) { return q.slot == slot; });
      if (!placed && p.Out(f, slot) != 0.0f)
        return ::testing::AssertionFailure() << "slot " << slot << " plays " << p.Out(f, slot) << " at frame " << f;
    }
  return ::testing::AssertionSuccess();
}

// One sounding place is enough, and an empty list never sounds.
bool Sounds(const Player& p, std::size_t frame, const std::vector<Place>& places) {
  return std::any_of(places.begin(), places.end(), [&](const Place& q) { return p.Out(frame, q.slot) != 0.0f; });
}

std::optional<std::size_t> FirstSounding(const Player& p, const std::vector<Place>& places, std::size_t from,
                                         std::size_t to) {
  for (std::size_t f = from; f < to; ++f)
    if (Sounds(p, f, places)) return f;
  return std::nullopt;
}

std::optional<std::size_t> LastSounding(const Player& p, const std::vector<Place>& places, std::size_t from,
                                        std::size_t to) {
  // f runs one ahead of the frame looked at, so the unsigned index cannot wrap below 0 when `from`
  // is 0.
  for (std::size_t f = to; f > from; --f)
    if (Sounds(p, f - 1, places)) return f - 1;
  return std::nullopt;
}

// The first frame from which on, up to `to`, every place carries its side exactly.
std::size_t ExactFrom(const Player& p, const std::vector<Place>& places, std::size_t from, std::size_t to) {
  // The search goes backwards from the end, so a frame that happens to be exact in the middle of a
  // fade does not count. The result is `to` when even the last frame is not exact, and callers
  // check that it lies well before the end.
  std::size_t f = to;
  while (f > from && std::all_of(places.begin(), places.end(),
                                 [&](const Place& q) { return p.Out(f - 1, q.slot) == Sample(f - 1, q.side); }))
    --f;
  return f;
}

// Frames [from, to] of a place: never 0, and its envelope never moving against `direction` (-1 falling, +1
// rising) by more than the rounding of one float product.
::testing::AssertionResult Moves(const Player& p, const Place& place, std::size_t from, std::size_t to, int direction) {
  // Unlike the other helpers, `to` is included here, so it must be a frame that has been routed.
  for (std::size_t f = from; f <= to; ++f) {
    if (p.Out(f, place.slot) == 0.0f) return ::testing::AssertionFailure() << "a gap at frame " << f;
    if (f == from) continue;
    // The ratio to the frame before is tested, not the difference, so the tolerance of one part in
    // a million means the same at full level and at 60 dB down. An envelope that stands still
    // passes too.
    const double step = p.Envelope(f, place) / p.Envelope(f - 1, place);
    if (direction < 0 ? step > 1.0 + 1e-6 : step < 1.0 - 1e-6)
      return ::testing::AssertionFailure() << "the envelope goes the wrong way at frame " << f << " (x" << step << ")";
  }
  return ::testing::AssertionSuccess();
}

// What is asked of the router once `frame` frames have been routed.
struct Event {
  std::size_t frame;
  std::function<void(OutputRouter&)> act;
};

// Routes up to `end`, acting out the events (in their order) on the way, the frames in between in calls of the
// sizes `pieces` goes round.
void RunScript(Player& p, const std::vector<Event>& events, std::size_t end, const std::vector<std::size_t>& pieces) {
  for (const Event& event : events) {
    // Both numbers are unsigned, so an event before the frame already reached would wrap to a huge
    // count: the events must come sorted by frame. Two events at one frame are fine, as the second
    // Play then routes nothing.
    p.Play(event.frame - p.Frames(), pieces);
    event.act(p.router);
  }
  // `end` must not lie before the last event, for the same reason.
  p.Play(end - p.Frames(), pieces);
}

Event SelectAt(std::size_t frame, std::string_view name) {
  // The name is looked up when the event is made, so the function kept in it holds an int and does
  // not depend on the text behind the view.
  const int selection = Selection(name);
  return {frame, [selection](OutputRouter& r) { r.Select(selection); }};
}
// At `frame`, a change asked for routed frame `from`.
Event SelectAheadAt(std::size_t frame, std::string_view name, std::size_t from) {
  const int selection = Selection(name);
  // `from` counts in the router's frames. They equal the Player's as long as nothing is reported
  // through PassedThrough().
  return {frame, [selection, from](OutputRouter& r) { r.SelectAt(selection, static_cast<std::int64_t>(from)); }};
}
Event StopAt(std::size_t frame) {
  return {frame, [](OutputRouter& r) { r.FadeToSilence(); }};
}

TEST(OutputRouter, CopiesASteadySelectionBitForBitAndSilencesEveryOtherChannel) {
  const SinkLayout proAudio = Layout({"aux0", "aux1", "aux2", "aux3"});
  const struct {
    const char* name;
    SinkLayout layout;
    const char* selection;
    std::vector<Place> places;
  } cases[] = {
      {"5.1, both sides on FL and FR", FivePointOne(), "both", kFrontPair},
      {"5.1, FC with the left side", FivePointOne(), "FC", {{4, 0}}},
      {"5.1, RR with the right side", FivePointOne(), "RR", {{3, 1}}},
      {"5.1, LFE with the left side", FivePointOne(), "LFE", {{5, 0}}},
      {"5.1, RL with the left side", FivePointOne(), "RL", {{2, 0}}},
      {"5.1, FR alone", FivePointOne(), "FR", {{1, 1}}},
      {"5.1 has no SL", FivePointOne(), "SL", {}},
      {"5.1 has no AUX0", FivePointOne(), "AUX0", {}},
      {"stereo, both sides", SinkLayout::Stereo(), "both", kFrontPair},
      {"right first, both sides", Layout({"front-right", "front-left"}), "both", {{1, 0}, {0, 1}}},
      {"pro audio, both sides on AUX0 and AUX1", proAudio, "both", kFrontPair},
      {"pro audio, AUX3 with the right side", proAudio, "AUX3", {{3, 1}}},
      {"pro audio, AUX2 with the left side", proAudio, "AUX2", {{2, 0}}},
      {"mono has no place for the sides", Layout({"mono"}), "both", {}},
      {"mono, MONO with the left side", Layout({"mono"}), "MONO", {{0, 0}}},
      {"FC named twice plays on its first slot",
       Layout({"front-left", "front-center", "front-right", "front-center"}),
       "FC",
       {{1, 0}}},
      {"7.1, SR with the right side",
       Layout(
           {"front-left", "front-right", "rear-left", "rear-right", "front-center", "lfe", "side-left", "side-right"}),
       "SR",
       {{7, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Player p(c.layout, 48000.0, Selection(c.selection));
    // The first call routes a single frame and the sizes then change from call to call, so a copy
    // that depended on a block's length or start would show here.
    p.Play(5000, {1, 7, 333, 1024});
    EXPECT_TRUE(CopiesExactly(p, 0, p.Frames(), c.places));
  }
}

TEST(OutputRouter, GivesTheSameOutputWhateverTheSizesOfTheBlocks) {
  const struct {
    const char* name;
    SinkLayout layout;
    double rateHz;
    std::vector<Event> events;
    std::size_t frames;
  } cases[] = {
      {"steady", FivePointOne(), 48000.0, {}, 20000},
      {"switches, one while rising, a change back during a fall, a stop with a switch in it",
       FivePointOne(),
       48000.0,
       {SelectAt(1500, "FC"), SelectAt(2600, "RR"), SelectAt(6000, "both"), SelectAt(8500, "LFE"),
        SelectAt(8900, "both"), StopAt(11000), SelectAt(14000, "FC")},
       26000},
      {"stereo: a switch, then a stop", SinkLayout::Stereo(), 44100.0, {SelectAt(100, "FR"), StopAt(3000)}, 20000},
      {"changes asked ahead for frames inside blocks",
       FivePointOne(),
       48000.0,
       {SelectAheadAt(0, "FC", 1234), SelectAheadAt(3000, "RR", 7001), StopAt(9000)},
       22000},
  };
  // The sets mix single frames, odd sizes and blocks of thousands, so that fades begin, turn and
  // end at different offsets within a block.
  const std::vector<std::size_t> pieceSets[] = {{1, 7, 333, 1024}, {4096, 5}, {2}, {999, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Player whole(c.layout, c.rateHz);
    // Without piece sizes the frames between two events go in one call. In the last case the
    // change asked at frame 0 for frame 1234 therefore falls inside a block of 3000, and the
    // router itself must split it there.
    RunScript(whole, c.events, c.frames, {});
    for (const std::vector<std::size_t>& pieces : pieceSets) {
      SCOPED_TRACE("in pieces of " + std::to_string(pieces[0]) + ", ...");
      Player cut(c.layout, c.rateHz);
      RunScript(cut, c.events, c.frames, pieces);
      // This has to stop the test on failure: std::mismatch gets no end for the second range and
      // would read past it if that were shorter.
      ASSERT_EQ(cut.Output().size(), whole.Output().size());
      const auto [a, b] = std::mismatch(cut.Output().begin(), cut.Output().end(), whole.Output().begin());
      // The message is built only when the check fails, so *a and *b are read only when they point
      // at a sample.
      EXPECT_TRUE(a == cut.Output().end())
          << "sample " << (a - cut.Output().begin()) << " is " << *a << " instead of " << *b;
    }
  }
}

// The fades at the rates sinks run at.
class RouterAtRate : public ::testing::TestWithParam<double> {
 protected:
  double Rate() const { return GetParam(); }
  // kSwitchFade and kStopFade in frames.
  double SwitchFrames() const { return Rate() * std::chrono::duration<double>(OutputRouter::kSwitchFade).count(); }
  // duration<double> turns the constant into seconds. The product need not be a whole number of
  // frames, which is one reason the checks below allow a few frames either way.
  double StopFrames() const { return Rate() * std::chrono::duration<double>(OutputRouter::kStopFade).count(); }
};

INSTANTIATE_TEST_SUITE_P(Rates, RouterAtRate, ::testing::Values(8000.0, 44100.0, 48000.0, 96000.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           // A test name may hold only letters, digits and underscores, so the
                           // rate goes through int: 44100.0 becomes "44100Hz", without a decimal
                           // point.
                           return std::to_string(static_cast<int>(info.param)) + "Hz";
                         });

TEST_P(RouterAtRate, ASwitchFadesTheOldSelectionOutBeforeTheNewOneRisesAlone) {
  const struct {
    const char* from;
    const char* to;
    std::vector<Place> before;
    std::vector<Place> after;
  } cases[] = {
      {"both", "FC", kFrontPair, {{4, 0}}}, {"FC", "RR", {{4, 0}}, {{3, 1}}}, {"RR", "both", {{3, 1}}, kFrontPair},
      {"LFE", "RL", {{5, 0}}, {{2, 0}}},    {"FL", "FR", {{0, 0}}, {{1, 1}}},
  };
  const double n = SwitchFrames();
  // After half of the fade an even fall or rise in dB has covered half of the 60 dB, so the
  // envelope is checked against -30 dB there.
  const std::size_t half = static_cast<std::size_t>(std::lround(n / 2));
  const std::size_t at = 64;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    Player p(FivePointOne(), Rate(), Selection(c.from));
    p.Play(at, {17});
    p.router.Select(Selection(c.to));
    // The two fades take 2 n frames, so about n + 100 steady frames are left to show that the new
    // selection stays exact.
    p.Play(static_cast<std::size_t>(3 * n) + 100, {256, 31});
    const std::size_t end = p.Frames();
    EXPECT_TRUE(CopiesExactly(p, 0, at, c.before));
    // While the switch runs, only slots of the old or the new selection may sound.
    std::vector<Place> either = c.before;
    either.insert(either.end(), c.after.begin(), c.after.end());
    EXPECT_TRUE(SilentElsewhere(p, at, end, either));

    // The old selection is gone for good before the new one starts.
    const std::optional<std::size_t> lastOld = LastSounding(p, c.before, at, end);
    // No case has a slot in both lists. A shared slot would make the first sound of the new
    // selection an old one, and the order checked below would mean nothing.
    const std::optional<std::size_t> start = FirstSounding(p, c.after, at, end);
    ASSERT_TRUE(lastOld && start);
    EXPECT_LT(*lastOld, *start);

    // The fall: from full level evenly in dB to 60 dB down in kSwitchFade, without a gap.
    EXPECT_NEAR(static_cast<double>(*start - at), n, 2.0);
    for (const Place& place : c.before) {
      SCOPED_TRACE("old slot " + std::to_string(place.slot));
      EXPECT_TRUE(Moves(p, place, at, *lastOld, -1));
      EXPECT_GT(Db(p.Envelope(at, place)), -1.0);
      // The fall starts with frame `at` itself, so at + half - 1 is its half-th frame.
      EXPECT_NEAR(Db(p.Envelope(at + half - 1, place)), -30.0, 1.0);
      EXPECT_NEAR(Db(p.Envelope(*lastOld, place)), -60.0, 1.0);
    }

    // The rise: from 60 dB down evenly to full level in kSwitchFade, then bit for bit.
    const std::size_t exact = ExactFrom(p, c.after, *start, end);
    EXPECT_NEAR(static_cast<double>(exact - *start), n, 2.0);
    // The whole switch gets a wider margin than one fade, as it holds the rounding of both.
    EXPECT_NEAR(static_cast<double>(exact - at), 2 * n, 3.0);
    for (const Place& place : c.after) {
      SCOPED_TRACE("new slot " + std::to_string(place.slot));
      // `exact` is included, so the step from the last faded frame to full level must not go down
      // either.
      EXPECT_TRUE(Moves(p, place, *start, exact, +1));
      EXPECT_NEAR(Db(p.Envelope(*start, place)), -60.0, 1.0);
      EXPECT_NEAR(Db(p.Envelope(*start + half, place)), -30.0, 1.0);
    }
    // Without this, a rise that never ended would leave an empty range, and the copy check below
    // would pass without looking at a frame.
    ASSERT_LT(exact + 50, end);
    EXPECT_TRUE(CopiesExactly(p, exact, end, c.after));
  }
}

TEST_P(RouterAtRate, ChangingBackDuringTheFallBringsTheOldSelectionBackWithoutSwitching) {
  const double n = SwitchFrames();
  const std::size_t half = static_cast<std::size_t>(std::lround(n / 2));
  const std::size_t at = 64;
  Player p(FivePointOne(), Rate());
  p.Play(at);
  p.router.Select(Selection("FC"));
  p.Play(half, {7});
  // The fall is about 30 dB down here, and FC has not started yet.
  p.router.Select(kBoth);
  p.Play(static_cast<std::size_t>(2 * n) + 100, {100, 3});
  const std::size_t end = p.Frames();

  // FC never starts, nothing else plays.
  EXPECT_TRUE(SilentElsewhere(p, 0, end, kFrontPair));
  const std::size_t exact = ExactFrom(p, kFrontPair, at, end);
  for (const Place& place : kFrontPair) {
    SCOPED_TRACE("slot " + std::to_string(place.slot));
    EXPECT_TRUE(Moves(p, place, at, at + half - 1, -1));
    // The rise is checked from its own first frame: the step across the turn belongs to neither
    // direction.
    EXPECT_TRUE(Moves(p, place, at + half, exact, +1));
    EXPECT_NEAR(Db(p.Envelope(at + half - 1, place)), -30.0, 1.0);
  }
  // The gain turns round where it is and climbs at the pace it fell with, so the way back takes as
  // long as the fall had lasted. A rise starting anew from -60 dB would take about twice as long.
  EXPECT_NEAR(static_cast<double>(exact - (at + half)), static_cast<double>(half), 3.0);
  ASSERT_LT(exact + 50, end);
  EXPECT_TRUE(CopiesExactly(p, exact, end, kFrontPair));
}

TEST_P(RouterAtRate, AStopFadesEvenlyIntoSilenceForGood) {
  const double m = StopFrames();
  const std::size_t at = 1000;
  Player p(FivePointOne(), Rate());
  p.Play(at, {333});
  p.router.FadeToSilence();
  EXPECT_FALSE(p.router.Silent());
  // Frame by frame, to see when Silent() turns true.
  std::optional<std::size_t> silentAfter;
  // Single frames give the exact frame at which Silent() changes; with larger blocks it would be
  // known only to within a block.
  for (std::size_t i = 0; i < static_cast<std::size_t>(m) + 500; ++i) {
    p.Play(1);
    // Frames() has already moved past the frame just routed, so 1 comes off to get its index,
    // which can then be compared with `last`.
    if (!silentAfter && p.router.Silent()) silentAfter = p.Frames() - 1;
  }
  const std::size_t end = p.Frames();
  ASSERT_TRUE(silentAfter);
  const std::optional<std::size_t> last = LastSounding(p, kFrontPair, at, end);
  ASSERT_TRUE(last);

  EXPECT_TRUE(CopiesExactly(p, 0, at, kFrontPair));
  EXPECT_TRUE(SilentElsewhere(p, at, end, kFrontPair));
  // Silence within kStopFade, exact, and said once the last sound has been routed.
  EXPECT_NEAR(static_cast<double>(*last + 1 - at), m, 3.0);
  EXPECT_TRUE(CopiesExactly(p, *last + 1, end, {}));
  // Silent() must not turn true while a sound is still to come, but it may take one silent frame
  // more to do so.
  EXPECT_GE(*silentAfter, *last);
  EXPECT_LE(*silentAfter, *last + 1);

  // 5 ms is 40 frames at 8000 Hz and 240 at 48000 Hz.
  const std::size_t window = static_cast<std::size_t>(std::lround(Rate() * 0.005));
  for (const Place& place : kFrontPair) {
    SCOPED_TRACE("slot " + std::to_string(place.slot));
    EXPECT_TRUE(Moves(p, place, at, *last, -1));
    EXPECT_NEAR(Db(p.Envelope(at + static_cast<std::size_t>(std::lround(m / 2)) - 1, place)), -30.0, 1.0);
    EXPECT_NEAR(Db(p.Envelope(*last, place)), -60.0, 1.0);
    // The level over every 5 ms, against the signal's over the same frames, falls from window to window.
    double previous = std::numeric_limits<double>::infinity();
    int windows = 0;
    // Only whole windows count: one reaching past the last sound would take in silence and say
    // nothing about the pace of the fade.
    for (std::size_t w = at; w + window <= *last + 1; w += window, ++windows) {
      double heard = 0.0;
      double given = 0.0;
      for (std::size_t f = w; f < w + window; ++f) {
        heard += static_cast<double>(p.Out(f, place.slot)) * p.Out(f, place.slot);
        given += static_cast<double>(Sample(f, place.side)) * Sample(f, place.side);
      }
      // Dividing by the signal's own energy over the same frames takes out its random loudness, so
      // what is left is the fade's gain averaged over the window.
      const double level = std::sqrt(heard / given);
      EXPECT_LT(level, previous) << "in the window from frame " << w;
      if (windows == 0) {
        // (Its mean over the window is half the window's fall below full level.)
        EXPECT_GT(Db(level), -60.0 * 5.0 / static_cast<double>(OutputRouter::kStopFade.count()))
            << "the fade does not start at full level";
      }
      previous = level;
    }
    // Dividing two durations gives a whole number of windows. Two may be missing, as rounding can
    // cost some at the end, but a fade that was much too short fails here.
    EXPECT_GE(windows, static_cast<int>(OutputRouter::kStopFade / std::chrono::milliseconds(5)) - 2);
  }

  // Whatever is asked after, silence.
  p.router.Select(Selection("FC"));
  // These frames reach past a full stop in a switch of selections, and still the router must not
  // rise again: a stop is final.
  p.Play(1000, {7});
  p.router.Select(kBoth);
  p.Play(1000);
  EXPECT_TRUE(CopiesExactly(p, *last + 1, p.Frames(), {}));
  EXPECT_TRUE(p.router.Silent());
  // The frames routed in silence count as well.
  EXPECT_EQ(p.router.Frames(), static_cast<std::int64_t>(p.Frames()));
}

TEST_P(RouterAtRate, AStopDuringASwitchReachesSilenceInTheSameTime) {
  const double n = SwitchFrames();
  const double m = StopFrames();
  // Far enough into the stream for the earliest switch, 1.5 n frames before it. The subtraction
  // below is unsigned, so n must stay within 2000 frames even at 96000 Hz.
  const std::size_t stop = 3000;
  const struct {
    const char* name;
    std::size_t switchAt;
  } cases[] = {
      {"during the old selection's fall", stop - static_cast<std::size_t>(n / 4)},
      {"during the new selection's rise", stop - static_cast<std::size_t>(1.5 * n)},
      {"a switch asked while stopping", stop + 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Player p(FivePointOne(), Rate());
    std::vector<Event> events = {SelectAt(c.switchAt, "FC"), StopAt(stop)};
    // In the last case the stop comes before the switch, and RunScript() needs the events in the
    // order of their frames.
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
    RunScript(p, events, stop + static_cast<std::size_t>(m) + 500, {128});
    // All six slots, as either selection may make the last sound. Only the slots matter to
    // LastSounding(), not the sides.
    const std::vector<Place> all = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}, {5, 0}};
    const std::optional<std::size_t> last = LastSounding(p, all, stop, p.Frames());
    ASSERT_TRUE(last);
    // The length is counted from the stop and is the same as for a stop from full level, although
    // a fade was already under way in the first two cases.
    EXPECT_NEAR(static_cast<double>(*last + 1 - stop), m, 3.0);
    EXPECT_TRUE(CopiesExactly(p, *last + 1, p.Frames(), {}));
    EXPECT_TRUE(p.router.Silent());
  }
}

TEST(OutputRouter, PassesThroughOnlyBothSidesOnASinkOfFrontLeftAndFrontRight) {
  const struct {
    const char* name;
    SinkLayout layout;
    const char* selection;
    bool passes;
  } cases[] = {
      {"stereo", SinkLayout::Stereo(), "both", true},
      {"stereo in short names", Layout({"FL", "FR"}), "both", true},
      {"AUX0 and AUX1", Layout({"aux0", "aux1"}), "both", true},
      {"5.1", FivePointOne(), "both", false},
      {"right first", Layout({"front-right", "front-left"}), "both", false},
      {"front-left and LFE", Layout({"front-left", "lfe"}), "both", false},
      {"mono", Layout({"mono"}), "both", false},
      {"stereo, FL alone", SinkLayout::Stereo(), "FL", false},
      {"stereo, FR alone", SinkLayout::Stereo(), "FR", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Player p(c.layout, 48000.0, Selection(c.selection));
    // Asked before the first frame and again after routing: with a steady selection the answer
    // must not change.
    EXPECT_EQ(p.router.PassesThrough(), c.passes);
    p.Play(1000, {256});
    EXPECT_EQ(p.router.PassesThrough(), c.passes);
    if (c.passes) {
      // Passing through means the input can go out as it is, so the routed output must be the
      // input: two channels, left first.
      EXPECT_TRUE(CopiesExactly(p, 0, p.Frames(), kFrontPair));
    }
  }
}

TEST(OutputRouter, PassesThroughAgainOnlyOnceASwitchBackToBothSidesHasEndedAndNeverWhileStopping) {
  const double rateHz = 48000.0;
  const double n = rateHz * std::chrono::duration<double>(OutputRouter::kSwitchFade).count();
  Player p(SinkLayout::Stereo(), rateHz);
  p.Play(100);
  EXPECT_TRUE(p.router.PassesThrough());

  p.router.Select(Selection("FL"));
  // The answer changes with the request itself, before a frame is routed. Otherwise a caller could
  // go on copying and skip the start of the fall.
  EXPECT_FALSE(p.router.PassesThrough());
  int passing = 0;
  // 3 n frames take in the fall, the rise and about n steady frames of FL alone, so the answer
  // must stay false after the switch has ended too.
  for (std::size_t i = 0; i < static_cast<std::size_t>(3 * n); ++i) {
    p.Play(1);
    passing += p.router.PassesThrough() ? 1 : 0;
  }
  EXPECT_EQ(passing, 0);

  p.router.Select(kBoth);
  EXPECT_FALSE(p.router.PassesThrough());
  const std::size_t back = p.Frames();
  std::optional<std::size_t> passesFrom;  // the first frame routed after PassesThrough() said true
  for (std::size_t i = 0; i < static_cast<std::size_t>(3 * n); ++i) {
    p.Play(1);
    if (p.router.PassesThrough()) {
      // Frames() is already the index of the next frame, the first one a caller could copy by
      // itself.
      if (!passesFrom) passesFrom = p.Frames();
    } else if (passesFrom) {
      ADD_FAILURE() << "stopped passing through before frame " << p.Frames();
      break;
    }
  }
  ASSERT_TRUE(passesFrom);
  // Both fades must be over first, hence 2 n, less a few frames for rounding. Saying so earlier
  // would make the output jump from a faded level to full level.
  EXPECT_GE(static_cast<double>(*passesFrom - back), 2 * n - 4);
  EXPECT_TRUE(CopiesExactly(p, *passesFrom, p.Frames(), kFrontPair));

  // A stop ends passing through at once as well, although both sides are still selected.
  p.router.FadeToSilence();
  EXPECT_FALSE(p.router.PassesThrough());
  p.Play(100);
  EXPECT_FALSE(p.router.PassesThrough());
}

TEST(OutputRouter, SelectAtOnceBeforeTheStreamPlaysTheNewSelectionFromTheFirstFrame) {
  const struct {
    const char* name;
    SinkLayout layout;
    const char* made;
    const char* selected;
    std::vector<Place> places;
  } cases[] = {
      {"5.1, both sides to RR", FivePointOne(), "both", "RR", {{3, 1}}},
      {"5.1, FC to both sides", FivePointOne(), "FC", "both", kFrontPair},
      {"5.1, LFE to SL, which it lacks", FivePointOne(), "LFE", "SL", {}},
      {"stereo, FL to both sides", SinkLayout::Stereo(), "FL", "both", kFrontPair},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Player p(c.layout, 48000.0, Selection(c.made));
    p.router.SelectAtOnce(Selection(c.selected));
    // Selected() and Routed() agree at once, before any frame: nothing is left pending that could
    // start a fade later.
    EXPECT_EQ(p.router.Selected(), Selection(c.selected));
    EXPECT_EQ(p.router.Routed(), Selection(c.selected));
    p.Play(1);
    EXPECT_TRUE(CopiesExactly(p, 0, 1, c.places));
    // And no fade follows later.
    p.Play(4000, {333});
    EXPECT_TRUE(CopiesExactly(p, 0, p.Frames(), c.places));
  }
  // The answer of PassesThrough() must follow a selection made at once too, not only one reached
  // through a fade.
  Player stereo(SinkLayout::Stereo(), 48000.0, Selection("FR"));
  stereo.router.SelectAtOnce(kBoth);
  EXPECT_TRUE(stereo.router.PassesThrough());
}

TEST(OutputRouter, AChangeAskedForAFrameBeginsItsFallAtThatFrameWhateverTheBlocks) {
  const double rateHz = 48000.0;
  const double n = rateHz * std::chrono::duration<double>(OutputRouter::kSwitchFade).count();
  // The frames are chosen around block edges: with blocks of 256, frame 255 is the last of the
  // first block and 256 the first of the second, while 4097 is the second frame after a block of
  // 4096.
  const std::size_t ats[] = {1, 255, 256, 1000, 4097};
  const std::vector<std::size_t> pieceSets[] = {{256}, {1, 7, 333}, {4096}};
  for (const std::size_t at : ats) {
    for (const std::vector<std::size_t>& pieces : pieceSets) {
      SCOPED_TRACE("at frame " + std::to_string(at) + ", in pieces of " + std::to_string(pieces[0]) + ", ...");
      Player p(FivePointOne(), rateHz);
      p.router.SelectAt(Selection("FC"), static_cast<std::int64_t>(at));
      p.Play(at + static_cast<std::size_t>(3 * n), pieces);
      EXPECT_TRUE(CopiesExactly(p, 0, at, kFrontPair));
      // The frame asked for must already be lowered, if only a little. Together with the exact
      // copy before it, this pins the start of the fall to a single frame.
      EXPECT_NE(p.Out(at, 0), Sample(at, 0)) << "the fall has not begun at its frame";
      EXPECT_GT(Db(p.Envelope(at, {0, 0})), -1.0);
      EXPECT_EQ(p.router.ChangedAt(), static_cast<std::int64_t>(at));
      EXPECT_EQ(p.router.Frames(), static_cast<std::int64_t>(p.Frames()));
      // Slot 4 is FC. It is searched from frame 0, so a sound before the switch would be found as
      // well and would fail the distance below.
      const std::optional<std::size_t> start = FirstSounding(p, {{4, 0}}, 0, p.Frames());
      ASSERT_TRUE(start);
      EXPECT_NEAR(static_cast<double>(*start - at), n, 2.0);
    }
  }
}

// The turns of --speakers ask for the next change as soon as the one before has begun: a change asked for a later
// frame while a fall is under way waits for that fall's change to be made, and never takes its place.
TEST(OutputRouter, AChangeAskedForLaterDuringAFallFollowsTheChangeUnderWay) {
  const double rateHz = 48000.0;
  const double n = rateHz * std::chrono::duration<double>(OutputRouter::kSwitchFade).count();
  for (const std::vector<std::size_t>& pieces : {std::vector<std::size_t>{8192}, std::vector<std::size_t>{1, 7, 333}}) {
    SCOPED_TRACE("in pieces of " + std::to_string(pieces[0]) + ", ...");
    Player p(FivePointOne(), rateHz);
    const std::size_t first = 1000, second = 20000;
    // The second change is asked 10 frames into the first fall, when FC is not yet heard. With
    // blocks of 8192, frame 20000 lies inside one of them.
    RunScript(p, {SelectAheadAt(0, "FC", first), SelectAheadAt(first + 10, "RR", second)}, second + 8 * 960, pieces);
    // FC (slot 4) rises once FL's fall has ended, and plays exactly until RR's change begins at its frame.
    const std::size_t fcExact = static_cast<std::size_t>(first + 2 * n + 4);
    EXPECT_TRUE(CopiesExactly(p, fcExact, second, {{4, 0}})) << "FC was skipped or cut short";
    EXPECT_EQ(p.router.ChangedAt(), static_cast<std::int64_t>(second));
    // RR then needs the same time from its own frame on, so it also shows that the second change
    // was kept and not lost.
    EXPECT_TRUE(CopiesExactly(p, static_cast<std::size_t>(second + 2 * n + 4), p.Frames(), {{3, 1}}));
  }
}

TEST(OutputRouter, CountsTheFramesRoutedAndPassedThroughAndSaysWhichSelectionIsRouted) {
  const double rateHz = 48000.0;
  const double n = rateHz * std::chrono::duration<double>(OutputRouter::kSwitchFade).count();
  Player p(SinkLayout::Stereo(), rateHz);
  EXPECT_EQ(p.router.Frames(), 0);
  EXPECT_EQ(p.router.Routed(), kBoth);
  p.Play(300, {7});
  EXPECT_EQ(p.router.Frames(), 300);
  // The caller wrote 700 frames itself while it passed through.
  ASSERT_TRUE(p.router.PassesThrough());
  // The router's count moves on by 700 without routing anything, while the Player stays at 300.
  // From here on the two differ by 700.
  p.router.PassedThrough(700);
  EXPECT_EQ(p.router.Frames(), 1000);

  // Asked for frame 1500 of the stream, 500 frames on from here: the Player's frame 800.
  p.router.SelectAt(Selection("FR"), 1500);
  // 1500 in the router's count less the 700 it was told about.
  const std::size_t fallsAt = 800;
  const std::size_t half = static_cast<std::size_t>(n / 2);
  // Stops in the middle of the fall, where the change has begun but the old selection is still the
  // one being heard.
  p.Play(fallsAt + half - p.Frames(), {64});
  EXPECT_EQ(p.router.ChangedAt(), 1500);
  EXPECT_EQ(p.router.Routed(), kBoth) << "both sides still falling";
  EXPECT_TRUE(CopiesExactly(p, 0, fallsAt, kFrontPair));
  EXPECT_NE(p.Out(fallsAt, 0), Sample(fallsAt, 0));
  // Another n frames lead past the end of the fall and about halfway into the rise: Routed() names
  // the new selection as soon as it is the one being played, before it is at full level.
  p.Play(static_cast<std::size_t>(n), {64});
  EXPECT_EQ(p.router.Routed(), Selection("FR"));
  EXPECT_EQ(p.router.Frames(), static_cast<std::int64_t>(700 + p.Frames()));
}

}  // namespace
}  // namespace sornel::speakers
