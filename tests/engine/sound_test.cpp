// The in-memory sound (its looping, reverse play and bounds), its creation, and the music wrapper.

#include "engine/sound.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/null_method_exception.h"
#include "engine/tmusic.h"
#include "tests/engine/mixer_fixture.h"
#include "tests/engine/pcm_source.h"

using namespace sornel::test;

namespace {

// 1,000 bytes whose values tell their offsets apart (mod 251), in a vector of exactly that size so
// that AddressSanitizer sees any read outside it.
std::vector<uint8_t> Data1000() {
  std::vector<uint8_t> data(1000);
  // Offsets 0 and 251 both hold 0, so a read that is off by anything but a multiple of 251 shows
  // up as a wrong byte.
  for (int i = 0; i < 1000; ++i) data[i] = static_cast<uint8_t>(i % 251);
  return data;
}

// A half-open run of offsets into the data: {800, 1000} is its last 200 bytes. A wrap starts a new
// run, so a list of them spells out the path one fill takes.
struct Segment {
  int from;
  int to;  // exclusive
};

// The fields from loopMode to step go into the sound before the fill, and the last three say what
// must come of it. Positions and loop bounds are in bytes; status 1 is playing, 0 stopped.
struct FillCase {
  const char* name;
  int loopMode;
  int loopStart;
  int loopLength;
  int position;
  double step;
  int request;
  std::vector<Segment> expected;  // data offsets delivered, in order
  int positionAfter;
  int statusAfter;
};

class SoundFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(SoundFill, DeliversTheExpectedBytesAndNeverLeavesTheData) {
  const FillCase& c = GetParam();
  const std::vector<uint8_t> data = Data1000();
  IOrmixSound* sound = Ormix_CreateSound(2, 16, 44100, 1000, data.data(), 0);
  // A new sound has a reference count of 0, so it is retained once before use and released once at
  // the end.
  sound->Retain();
  sound->SetStatus(1);
  // These fields are written directly, not through Seek or a channel, so that values such as a
  // position of 5000 or a loop start of -100 reach FillBuffer as they are.
  sound->loopMode.store(c.loopMode);
  sound->loopStart.store(c.loopStart);
  sound->loopLength.store(c.loopLength);
  sound->position.store(c.position);
  sound->step.store(c.step);

  // The buffer is longer than the request by 16 marked bytes, which must still hold 0xEE after the
  // fill; a fill that writes past its count changes them.
  constexpr int kGuard = 16;
  std::vector<uint8_t> out(static_cast<size_t>(c.request) + kGuard, 0xEE);
  const int got = sound->FillBuffer(out.data(), c.request);

  std::vector<uint8_t> expected;
  // Joins the runs into one byte string: for loop_wraps_twice that is 200 + 1000 + 300 = 1500
  // bytes, the whole request.
  for (const Segment& s : c.expected)
    for (int i = s.from; i < s.to; ++i) expected.push_back(data[i]);
  ASSERT_EQ(got, static_cast<int>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(out[i], expected[i]) << "byte " << i;
  // Starts at the request, not at the count returned, so nothing is demanded of the bytes a short
  // fill leaves unused.
  for (size_t i = static_cast<size_t>(c.request); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
  EXPECT_EQ(sound->position.load(), c.positionAfter);
  EXPECT_EQ(sound->GetStatus(), c.statusAfter);
  sound->Release();
}

// Forward fills wrap as often as the request needs: in loop_region the region is 200 to 300, so
// 260 bytes from 250 are 50 + 100 + 100 + 10, ending at 210. A loop end is start plus length
// before clipping: -100 + 300 gives 200, and the start becomes 0. Reverse fills hand out the block
// before the position in ascending byte order and do not wrap midway: from 150 a request for 200
// gives 150 bytes and status 1, and only a fill that begins at 0 stops the sound.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoundFill,
    ::testing::Values(
        FillCase{"loop_wraps_twice", 1, 0, 1000, 800, 1.0, 1500, {{800, 1000}, {0, 1000}, {0, 300}}, 300, 1},
        FillCase{"once_stops_at_the_end", 0, 0, 1000, 800, 1.0, 1500, {{800, 1000}}, 0, 0},
        FillCase{"inside_the_data", 0, 0, 1000, 100, 1.0, 200, {{100, 300}}, 300, 1},
        FillCase{"exactly_to_the_end", 0, 0, 1000, 800, 1.0, 200, {{800, 1000}}, 0, 0},
        FillCase{"step_zero_keeps_position", 0, 0, 1000, 100, 0.0, 200, {{100, 300}}, 100, 1},
        FillCase{"loop_region", 1, 200, 100, 250, 1.0, 260, {{250, 300}, {200, 300}, {200, 300}, {200, 210}}, 210, 1},
        FillCase{"any_nonzero_loop_mode_loops", 5, 0, 1000, 900, 1.0, 200, {{900, 1000}, {0, 100}}, 100, 1},
        FillCase{"empty_loop_region_loops_whole_data", 1, 500, 0, 900, 1.0, 300, {{900, 1000}, {0, 200}}, 200, 1},
        FillCase{"loop_end_past_data_is_clipped", 1, 900, 500, 950, 1.0, 120, {{950, 1000}, {900, 970}}, 970, 1},
        FillCase{"negative_loop_start_is_clipped", 1, -100, 300, 150, 1.0, 100, {{150, 200}, {0, 50}}, 50, 1},
        FillCase{"past_loop_region_plays_to_data_end", 1, 100, 100, 900, 1.0, 150, {{900, 1000}, {100, 150}}, 150, 1},
        FillCase{"negative_position_reads_from_start", 0, 0, 1000, -50, 1.0, 100, {{0, 100}}, 100, 1},
        FillCase{"position_past_end_stops", 0, 0, 1000, 5000, 1.0, 100, {}, 5000, 0},
        FillCase{"position_past_end_loops_to_start", 1, 100, 100, 5000, 1.0, 150, {{100, 200}, {100, 150}}, 150, 1},
        FillCase{"reverse_reads_the_block_before", 0, 0, 1000, 600, -1.0, 200, {{400, 600}}, 400, 1},
        FillCase{"reverse_near_start_is_short", 0, 0, 1000, 150, -1.0, 200, {{0, 150}}, 0, 1},
        FillCase{"reverse_at_start_stops", 0, 0, 1000, 0, -1.0, 200, {}, 0, 0},
        FillCase{"reverse_negative_position_stops", 0, 0, 1000, -300, -1.0, 200, {}, 0, 0},
        FillCase{"reverse_loop_wraps_to_loop_end", 1, 0, 1000, 0, -1.0, 200, {{800, 1000}}, 800, 1},
        FillCase{"reverse_loop_region_stops_at_loop_start", 1, 200, 100, 230, -1.0, 100, {{200, 230}}, 200, 1},
        FillCase{"reverse_past_end_reads_the_last_block", 0, 0, 1000, 5000, -1.0, 100, {{900, 1000}}, 900, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sound, RepeatedFillsOfAnEmptyLoopRegionKeepCycling) {
  const std::vector<uint8_t> data = Data1000();
  IOrmixSound* sound = Ormix_CreateSound(1, 8, 8000, 1000, data.data(), 1);
  sound->Retain();
  sound->SetStatus(1);
  // A loop length of 0 with looping on means the whole data, so the position must carry on from
  // call to call without sticking at the end.
  sound->loopLength.store(0);
  sound->step.store(1.0);
  std::vector<uint8_t> out(700);
  int offset = 0;
  for (int call = 0; call < 10; ++call) {
    ASSERT_EQ(sound->FillBuffer(out.data(), 700), 700);
    for (int i = 0; i < 700; ++i) ASSERT_EQ(out[i], data[(offset + i) % 1000]);
    // The offsets run 0, 700, 400, 100, 800 and so on; ten calls deliver 7,000 bytes, seven times
    // through the data.
    offset = (offset + 700) % 1000;
  }
  sound->Release();
}

// Looping is on, but with no bytes there is nowhere to wrap to: the fill must return 0 instead of
// circling, in both directions.
TEST(Sound, EmptyOrNullDataDeliversNothing) {
  IOrmixSound* empty = Ormix_CreateSound(2, 16, 44100, 0, nullptr, 1);
  empty->Retain();
  empty->SetStatus(1);
  empty->step.store(1.0);
  uint8_t out[64];
  EXPECT_EQ(empty->FillBuffer(out, 64), 0);
  empty->step.store(-1.0);
  EXPECT_EQ(empty->FillBuffer(out, 64), 0);
  empty->Release();
}

TEST(Sound, CreationSetsFormatAndLoopingFromBitZeroOnly) {
  const std::vector<uint8_t> data = Data1000();
  // Flags 2 and 3 show that bit 1 has no say in looping: 2 gives loop mode 0 and 3 gives 1.
  for (int flags : {0, 1, 2, 3}) {
    SCOPED_TRACE(flags);
    IOrmixSound* sound = Ormix_CreateSound(2, 16, 22050, 1000, data.data(), flags);
    EXPECT_EQ(sound->GetChannels(), 2);
    EXPECT_EQ(sound->GetBits(), 16);
    EXPECT_EQ(sound->GetSampleRate(), 22050);
    EXPECT_EQ(sound->GetLength(0), 1000);
    // Mode 0 counts bytes and mode 1 frames: a 16-bit stereo frame is 4 bytes, so 1000 bytes are
    // 250 frames.
    EXPECT_EQ(sound->GetLength(1), 250);
    EXPECT_EQ(sound->GetStatus(), 0);
    EXPECT_EQ(sound->GetRefCount(), 0);
    EXPECT_EQ(sound->GetLoopMode(), flags & 1);
    sound->Retain();
    sound->Release();
  }
}

struct SeekCase {
  int frame;
  int loopMode;
  int result;
  int positionAfter;
  int statusAfter;
};

class SoundSeek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SoundSeek, SeeksInFramesAndStopsOrWrapsPastTheEnd) {
  const SeekCase& c = GetParam();
  const std::vector<uint8_t> data = Data1000();
  IOrmixSound* sound = Ormix_CreateSound(2, 16, 44100, 1000, data.data(), c.loopMode);
  sound->Retain();
  sound->SetStatus(1);
  // Neither 123 nor 40 is a multiple of the 4-byte frame, so a position left alone or set to the
  // loop start cannot be mistaken for a seek target.
  sound->position.store(123);
  sound->loopStart.store(40);
  EXPECT_EQ(sound->Seek(c.frame, 7), c.result);
  EXPECT_EQ(sound->position.load(), c.positionAfter);
  EXPECT_EQ(sound->GetStatus(), c.statusAfter);
  sound->Release();
}

// Frame 250 is byte 1000, exactly the end, and is still accepted. Frame 251 would be byte 1004:
// without looping the sound stops, returns 0 and keeps its position of 123; with looping, a frame
// past the end goes to the loop start, 40. A negative frame becomes 0.
INSTANTIATE_TEST_SUITE_P(Cases, SoundSeek,
                         ::testing::Values(SeekCase{100, 0, 400, 400, 1}, SeekCase{250, 0, 1000, 1000, 1},
                                           SeekCase{251, 0, 0, 123, 0}, SeekCase{300, 1, 40, 40, 1},
                                           SeekCase{-5, 0, 0, 0, 1}));

using SoundOnChannel = MixerFixture;

// A looping sound with loop points plays its start once, then cycles over the loop region; at
// rate 1 output frame k + 2 is exactly the k-th frame of that sequence.
TEST_F(SoundOnChannel, LoopPointsCycleTheRegionExactly) {
  // Left rises by 100 a frame and right falls by 1, so each output value names the frame it came
  // from and swapped channels would show.
  std::vector<int16_t> samples;
  for (int f = 0; f < 100; ++f)
    samples.insert(samples.end(), {static_cast<int16_t>(f * 100), static_cast<int16_t>(-f)});
  const std::vector<uint8_t> pcm = Bytes16(samples);
  IOrmixSound* sound = Ormix_CreateSound(2, 16, 44100, static_cast<int>(pcm.size()), pcm.data(), 1);
  IOrmixChannel* channel = CueNew(sound);
  channel->SetLoopMode(1);
  // Start and length in frames: the region is frames 20 to 49, though the data runs on to frame
  // 99.
  channel->SetLoopPoints(20, 30);
  channel->SetPaused(0);
  const std::vector<float> out = MixFrames(1500);
  std::vector<int> sequence;
  for (int f = 0; f < 50; ++f) sequence.push_back(f);
  // After the 50 frames of the first pass, whole cycles of 30 are added until there are enough;
  // the list ends at 1,520 entries and the comparison uses 1,498 of them.
  while (sequence.size() < 1500)
    for (int f = 20; f < 50; ++f) sequence.push_back(f);
  for (int k = 0; k + 2 < 1500; ++k) {
    ASSERT_EQ(out[2 * (k + 2)], static_cast<float>(sequence[k] * 100 / 32767.0)) << k;
    ASSERT_EQ(out[2 * (k + 2) + 1], static_cast<float>(-sequence[k] / 32767.0)) << k;
  }
  EXPECT_EQ(channel->Playing(), 1);
}

// Played once through, a sound is heard whole, frame for frame, and then nothing: the fill that
// reaches the end stops it, and the fills after it in the same block give nothing (they used to
// start the data over for the rest of that block).
TEST_F(SoundOnChannel, PlaysOnceWholeAndThenIsSilent) {
  // The lengths run from a full second down to a single frame, so the end falls at different
  // places within a mixer block.
  for (int frames : {44100, 1000, 255, 1}) {
    SCOPED_TRACE(frames);
    std::vector<int16_t> samples;
    for (int f = 0; f < frames; ++f)
      samples.insert(samples.end(), {static_cast<int16_t>(1 + f % 20000), static_cast<int16_t>(-1 - f % 9000)});
    const std::vector<uint8_t> pcm = Bytes16(samples);
    IOrmixSound* sound = Ormix_CreateSound(2, 16, 44100, static_cast<int>(pcm.size()), pcm.data(), 0);
    IOrmixChannel* channel = CueNew(sound);
    channel->SetPaused(0);
    const std::vector<float> out = MixFrames(frames + 3000);
    // With the two-frame delay, k + 2 reaches the last mixed frame, so the whole tail is checked
    // for a restart.
    for (int k = 0; k < frames + 2998; ++k) {
      const float wantL = k < frames ? static_cast<float>(samples[2 * k] / 32767.0) : 0.0f;
      const float wantR = k < frames ? static_cast<float>(samples[2 * k + 1] / 32767.0) : 0.0f;
      ASSERT_EQ(out[2 * (k + 2)], wantL) << k;
      ASSERT_EQ(out[2 * (k + 2) + 1], wantR) << k;
    }
    EXPECT_EQ(channel->Playing(), 0);
  }
}

// Reverse play from the end runs back to the start of the data and stops the channel there; it
// never hangs and never reads before the data.
TEST_F(SoundOnChannel, ReversePlayStopsAtTheStart) {
  const std::vector<uint8_t> pcm = Bytes16(std::vector<int16_t>(2000, 16384));  // 1,000 frames
  IOrmixSound* sound = Ormix_CreateSound(2, 16, 44100, static_cast<int>(pcm.size()), pcm.data(), 0);
  IOrmixChannel* channel = CueNew(sound);
  // Frame 1000 is the end itself, byte 4000; reverse play reads the block before the position, so
  // this starts it with the last frame.
  channel->Seek(1000, 1);
  EXPECT_EQ(channel->GetPosition(0), 4000);
  channel->SetRate(-1.0f);
  channel->SetPaused(0);
  const std::vector<float> out = MixFrames(4096);
  EXPECT_FLOAT_EQ(out[2 * 100], static_cast<float>(16384 / 32767.0));
  EXPECT_EQ(channel->Playing(), 0);
  EXPECT_EQ(out[2 * 4000], 0.0f);
  EXPECT_EQ(channel->GetPosition(0), 0);
}

struct FormatCodeCase {
  int channels;
  int bits;
  int code;
};

class MusicFormat : public ::testing::TestWithParam<FormatCodeCase> {};

TEST_P(MusicFormat, CodeFollowsChannelsAndBits) {
  const FormatCodeCase& c = GetParam();
  int freed = 0;
  // The source adds to freed when it goes. The music still points at it when Release is called, so
  // a count of 1 shows that assigning Music took no reference.
  PcmSource* source = PcmSource::Create(c.channels, c.bits, 44100, {}, &freed);
  source->Retain();
  TMusic music;
  music.Music = source;
  EXPECT_EQ(music.GetFormat(), c.code);
  source->Release();
  EXPECT_EQ(freed, 1);
}

// Two channels give 4 or 5 and any other count here gives 1 or 2, as for mono; the higher code of
// each pair is for 16 bits and also for 32.
INSTANTIATE_TEST_SUITE_P(Cases, MusicFormat,
                         ::testing::Values(FormatCodeCase{2, 16, 5}, FormatCodeCase{1, 8, 1}, FormatCodeCase{2, 32, 5},
                                           FormatCodeCase{2, 8, 4}, FormatCodeCase{1, 16, 2}, FormatCodeCase{0, 8, 1},
                                           FormatCodeCase{3, 16, 2}));

TEST(Music, ForwardsToTheNativeSourceAndAnswersZeroWithoutOne) {
  TMusic empty;
  uint8_t buffer[8] = {};
  EXPECT_EQ(empty.FillBuffer(buffer, 8), 0);
  EXPECT_EQ(empty.GetLength(0), 0);
  EXPECT_EQ(empty.SetLoopMode(1), 0);
  EXPECT_EQ(empty.GetFormat(), 2);

  PcmSource* source = PcmSource::Create(1, 8, 8000, {1, 2, 3, 4, 5});
  source->Retain();
  TMusic music;
  music.Music = source;
  // The answer is 0 though the source now holds 3, so the return value does not tell whether a
  // source took the mode.
  EXPECT_EQ(music.SetLoopMode(3), 0);
  EXPECT_EQ(source->GetLoopMode(), 3);
  EXPECT_EQ(music.FillBuffer(buffer, 8), 8);  // wraps: looping
  // Five bytes fill offsets 0 to 4, so offset 5 is the first byte again.
  EXPECT_EQ(buffer[5], 1);
  EXPECT_EQ(music.Seek(2, 0), 2);
  EXPECT_EQ(music.GetPosition(0), 2);
  EXPECT_EQ(music.GetLength(2), 0);  // 5 bytes at 8 kHz: under a millisecond
  source->Release();
}

TEST(Music, AbstractMethodsRaiseNullMethod) {
  // The two loaders differ: this one throws, while the one of TCustomMusic below answers null.
  EXPECT_THROW(TMusic::Loader(nullptr, "x.wav"), TNullMethodException);
  TCustomMusic custom;
  uint8_t buffer[4];
  EXPECT_THROW(custom.FillBuffer(buffer, 4), TNullMethodException);
  EXPECT_EQ(TCustomMusic::Loader(nullptr, "x.wav"), nullptr);
  EXPECT_EQ(custom.GetFormat(), 5);  // 16-bit stereo by default
  custom.Bits = 8;
  custom.Channels = 1;
  EXPECT_EQ(custom.GetFormat(), 1);
}

}  // namespace
