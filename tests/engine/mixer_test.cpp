// The mixing core, driven the way the output driver drives it: MixAll into a local block, over
// small sources of known PCM. The numbers checked here are the engine's contract with the
// listener (pass-through exactness, balance, levels, clipping) and with the sources (fill sizes).

#include "engine/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "engine/channel.h"
#include "engine/channel_voice.h"
#include "tests/engine/mixer_fixture.h"
#include "tests/engine/pcm_source.h"

using namespace sornel::test;

namespace {

float Clip(double v) { return static_cast<float>(std::clamp(v, -1.0, 1.0)); }

// A source of `frames` frames whose samples sweep the whole range of the format, extremes included.
struct FormatCase {
  const char* name;
  int channels;
  int bits;
  int fillRequest;  // bytes the voice asks for once a frame is carried
  std::function<std::vector<uint8_t>(int frames)> make;
  std::function<double(int frame, int channel)> expected;  // full-scale value of a source sample
};

int16_t Sample16(int frame, int channel) {
  if (frame == 3) return channel ? -32768 : 32767;
  return static_cast<int16_t>((frame * 2731 + channel * 17389) % 65536 - 32768);
}
uint8_t Sample8(int frame, int channel) {
  if (frame == 3) return channel ? 0 : 255;
  return static_cast<uint8_t>((frame * 37 + channel * 101) % 256);
}
float SampleFloat(int frame, int channel) { return static_cast<float>(std::sin(frame * 0.01 + channel) * 0.9); }

template <class T, class Gen>
std::vector<uint8_t> Interleave(int frames, int channels, Gen gen) {
  std::vector<T> samples;
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) samples.push_back(gen(f, c));
  std::vector<uint8_t> bytes(samples.size() * sizeof(T));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

std::vector<FormatCase> FormatCases() {
  return {
      {"s16_stereo", 2, 16, 1020, [](int n) { return Interleave<int16_t>(n, 2, Sample16); },
       [](int f, int c) { return Sample16(f, c) / 32767.0; }},
      {"s16_mono", 1, 16, 1022, [](int n) { return Interleave<int16_t>(n, 1, Sample16); },
       [](int f, int) { return Sample16(f, 0) / 32767.0; }},
      {"u8_stereo", 2, 8, 1022, [](int n) { return Interleave<uint8_t>(n, 2, Sample8); },
       [](int f, int c) { return (Sample8(f, c) - 128.0) / 127.0; }},
      {"u8_mono", 1, 8, 1023, [](int n) { return Interleave<uint8_t>(n, 1, Sample8); },
       [](int f, int) { return (Sample8(f, 0) - 128.0) / 127.0; }},
      {"f32_stereo", 2, 32, 1016, [](int n) { return Interleave<float>(n, 2, SampleFloat); },
       [](int f, int c) { return static_cast<double>(SampleFloat(f, c)); }},
      {"f32_mono", 1, 32, 1020, [](int n) { return Interleave<float>(n, 1, SampleFloat); },
       [](int f, int) { return static_cast<double>(SampleFloat(f, 0)); }},
  };
}

class PassThrough : public MixerFixture, public ::testing::WithParamInterface<FormatCase> {};

// At rate 1 and 44,100 Hz every frame lands on mu = 0: after the two silent frames (the empty
// initial buffer and the carried zero frame) output frame k + 2 is source frame k, scaled, exactly.
// 3,000 frames cross many refills; every refill asks for the buffer less one carried frame.
TEST_P(PassThrough, OutputsEachSourceFrameExactlyAfterTwoSilentFrames) {
  const FormatCase& c = GetParam();
  const int frames = 3000;
  PcmSource* source = PcmSource::Create(c.channels, c.bits, 44100, c.make(frames + 500));
  PlayNew(source);

  const std::vector<float> out = MixFrames(frames);
  for (int j = 0; j < 2; ++j) {
    EXPECT_EQ(out[2 * j], 0.0f);
    EXPECT_EQ(out[2 * j + 1], 0.0f);
  }
  for (int k = 0; k + 2 < frames; ++k) {
    const int right = c.channels == 2 ? 1 : 0;
    ASSERT_EQ(out[2 * (k + 2)], Clip(c.expected(k, 0))) << "frame " << k;
    ASSERT_EQ(out[2 * (k + 2) + 1], Clip(c.expected(k, right))) << "frame " << k;
  }
  ASSERT_FALSE(source->requests.empty());
  for (int request : source->requests) EXPECT_EQ(request, c.fillRequest);
}

INSTANTIATE_TEST_SUITE_P(Formats, PassThrough, ::testing::ValuesIn(FormatCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The same channel settings rendered in one call and in odd-sized calls give the same bits: the
// voice carries its read position, buffer, adjuster and decay counter across blocks.
struct SplitCase {
  const char* name;
  int channels;
  int sourceRate;
  float rate;
  float volume;
  float pan;
  double adjuster;
};

class BlockSplit : public MixerFixture, public ::testing::WithParamInterface<SplitCase> {
 protected:
  std::vector<float> Render(const std::vector<unsigned>& blocks) {
    const SplitCase& c = GetParam();
    PcmSource* source =
        PcmSource::Create(c.channels, 16, c.sourceRate, Interleave<int16_t>(20000, c.channels, Sample16));
    IOrmixChannel* channel = PlayNew(source);
    channel->SetRate(c.rate);
    channel->SetVolume(c.volume);
    channel->SetPan(c.pan);
    if (c.adjuster != 0) channel->AdjustRate(c.adjuster);
    std::vector<float> out = MixFrames(6000, blocks);
    channel->Stop();
    channel->voice->rateAdjuster.store(0.0);
    channel->MarkDisposeWhenIdle();
    float scratch[2];
    MixAll(scratch, 1);
    channels_.clear();
    return out;
  }
};

TEST_P(BlockSplit, OddSizedCallsGiveTheSameBitsAsOneCall) {
  const std::vector<float> whole = Render({6000});
  const std::vector<float> split = Render({1, 7, 333, 1024, 2, 513, 99});
  ASSERT_EQ(whole.size(), split.size());
  for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(whole[i], split[i]) << "sample " << i;
  // Something was rendered at all.
  EXPECT_NE(std::count(whole.begin(), whole.end(), 0.0f), static_cast<long>(whole.size()));
}

INSTANTIATE_TEST_SUITE_P(Settings, BlockSplit,
                         ::testing::Values(SplitCase{"rate1", 2, 44100, 1.0f, 1.0f, 0.0f, 0.0},
                                           SplitCase{"rate09_pan_volume", 2, 44100, 0.9f, 0.7f, -0.3f, 0.0},
                                           SplitCase{"rate137_mono", 1, 44100, 1.37f, 1.0f, 0.5f, 0.0},
                                           SplitCase{"source22050", 2, 22050, 1.0f, 1.0f, 0.0f, 0.0},
                                           SplitCase{"source48000", 2, 48000, 1.0f, 1.0f, 0.0f, 0.0},
                                           SplitCase{"adjuster", 2, 44100, 1.0f, 1.0f, 0.0f, 0.3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A constant stereo source, so every rendered frame after the first two is the same.
PcmSource* DcSource(int16_t value, int frames = 20000, int* freeCount = nullptr) {
  return PcmSource::Create(2, 16, 44100, Bytes16(std::vector<int16_t>(static_cast<size_t>(frames) * 2, value)),
                           freeCount);
}

struct PanCase {
  float pan;
  double leftGain;
  double rightGain;
};

class PanLaw : public MixerFixture, public ::testing::WithParamInterface<PanCase> {};

TEST_P(PanLaw, GainsOutputAndLevelsFollowTheBalanceLaw) {
  const PanCase& c = GetParam();
  IOrmixChannel* channel = PlayNew(DcSource(16384));
  channel->SetPan(c.pan);
  const std::vector<float> out = MixFrames(1024);
  const double full = 16384 / 32767.0;
  EXPECT_FLOAT_EQ(out[2 * 100], static_cast<float>(full * c.leftGain));
  EXPECT_FLOAT_EQ(out[2 * 100 + 1], static_cast<float>(full * c.rightGain));
  double left = -1, right = -1;
  channel->GetLevels(&left, &right);
  EXPECT_NEAR(left, full * c.leftGain, 1e-12);
  EXPECT_NEAR(right, full * c.rightGain, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Pans, PanLaw,
                         ::testing::Values(PanCase{0.0f, 1.0, 1.0}, PanCase{-1.0f, 1.0, 0.0}, PanCase{1.0f, 0.0, 1.0},
                                           PanCase{0.5f, 0.5, 1.0}, PanCase{-0.25f, 1.0, 0.75}, PanCase{3.0f, 0.0, 1.0},
                                           PanCase{-7.0f, 1.0, 0.0}));

// The same balance law on a mono source: the one sample goes to both sides through the gains.
TEST_F(MixerFixture, MonoSourceIsSpreadThroughTheGains) {
  PcmSource* source = PcmSource::Create(1, 16, 44100, Bytes16(std::vector<int16_t>(5000, -16384)));
  IOrmixChannel* channel = PlayNew(source);
  channel->SetPan(-0.5f);
  const std::vector<float> out = MixFrames(512);
  EXPECT_FLOAT_EQ(out[2 * 50], static_cast<float>(-16384 / 32767.0));
  EXPECT_FLOAT_EQ(out[2 * 50 + 1], static_cast<float>(-16384 / 32767.0 * 0.5));
}

struct LoudnessCase {
  const char* name;
  int16_t sample;
  float volume;
  double master;
  float expectedOut;     // a frame well inside the block
  double expectedLevel;  // left level after the block
};

class Loudness : public MixerFixture, public ::testing::WithParamInterface<LoudnessCase> {};

// Negative volumes are silence, volume has no upper limit, and the master volume scales the
// output; MixAll clips to ±1 and the levels are clamped to 1.
TEST_P(Loudness, VolumeMasterVolumeAndClipping) {
  const LoudnessCase& c = GetParam();
  IOrmixChannel* channel = PlayNew(DcSource(c.sample));
  channel->SetVolume(c.volume);
  sornel::SetMasterVolume(c.master);
  const std::vector<float> out = MixFrames(1024);
  EXPECT_FLOAT_EQ(out[2 * 200], c.expectedOut);
  EXPECT_FLOAT_EQ(out[2 * 200 + 1], c.expectedOut);
  for (float v : out) ASSERT_LE(std::fabs(v), 1.0f);
  double left = -1, right = -1;
  channel->GetLevels(&left, &right);
  EXPECT_NEAR(left, c.expectedLevel, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cases, Loudness,
                         ::testing::Values(LoudnessCase{"negative_volume_is_silence", 16384, -2.0f, 1.0, 0.0f, 0.0},
                                           LoudnessCase{"volume3_clips", 16384, 3.0f, 1.0, 1.0f, 1.0},
                                           LoudnessCase{"volume3_negative_clips", -16384, 3.0f, 1.0, -1.0f, 1.0},
                                           LoudnessCase{"master2_full_scale", 32767, 1.0f, 2.0, 1.0f, 1.0},
                                           LoudnessCase{"master_half", 32767, 1.0f, 0.5, 0.5f, 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

// Levels rise at once and fall by a quarter of the distance per finished block.
TEST_F(MixerFixture, LevelFallsByAQuarterOfTheDistancePerBlock) {
  // Full scale for the frames rendered in the first block (output frames 2..1023), then silence.
  std::vector<int16_t> samples(static_cast<size_t>(20000) * 2, 0);
  std::fill(samples.begin(), samples.begin() + 1022 * 2, int16_t{32767});
  IOrmixChannel* channel = PlayNew(PcmSource::Create(2, 16, 44100, Bytes16(samples)));
  const double expected[] = {1.0, 0.75, 0.5625, 0.421875, 0.31640625};
  for (double level : expected) {
    MixFrames(1024);
    double left = -1, right = -1;
    channel->GetLevels(&left, &right);
    EXPECT_EQ(left, level);
    EXPECT_EQ(right, level);
  }
}

TEST_F(MixerFixture, EmptyListGivesExactZerosAndACaptureStillCopiesThem) {
  std::vector<float> out(64, 0.5f);
  std::vector<float> capture(64, 7.0f);
  sornel::RequestCapture(capture.data(), 32);
  MixAll(out.data(), 32);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  for (float v : capture) EXPECT_EQ(v, 0.0f);
}

// Two requests before a block: only the second destination is filled, and only by that block;
// the copy is min(block, capacity) frames.
TEST_F(MixerFixture, CaptureServesOnlyTheLastRequestOnce) {
  PlayNew(DcSource(16384));
  std::vector<float> first(32, 7.0f), second(32, 7.0f);
  sornel::RequestCapture(first.data(), 16);
  sornel::RequestCapture(second.data(), 10);
  const std::vector<float> out = MixFrames(16, {16});
  for (float v : first) EXPECT_EQ(v, 7.0f);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(second[i], out[i]) << i;
  for (int i = 20; i < 32; ++i) EXPECT_EQ(second[i], 7.0f) << i;
  EXPECT_NE(second[10], 0.0f);  // frame 5: the source's sound

  std::fill(second.begin(), second.end(), 7.0f);
  MixFrames(16, {16});
  for (float v : second) EXPECT_EQ(v, 7.0f);

  std::vector<float> large(64, 7.0f);
  sornel::RequestCapture(large.data(), 32);
  const std::vector<float> block = MixFrames(8, {8});
  for (int i = 0; i < 16; ++i) EXPECT_EQ(large[i], block[i]);
  for (int i = 16; i < 64; ++i) EXPECT_EQ(large[i], 7.0f);
}

struct ConversionCase {
  int channels;
  int bits;
  int rate;
  int bytes;
  int mode;
  int expected;
};

class Conversions : public MixerFixture, public ::testing::WithParamInterface<ConversionCase> {};

// Bytes, frames and milliseconds (truncated) of the channel's length and of the source's own;
// formats without whole frames or without a rate answer 0.
TEST_P(Conversions, LengthInBytesFramesAndMilliseconds) {
  const ConversionCase& c = GetParam();
  PcmSource* source = PcmSource::Create(c.channels, c.bits, c.rate, {});
  source->length = c.bytes;
  IOrmixChannel* channel = CueNew(source);
  EXPECT_EQ(channel->GetLength(c.mode), c.expected);
  EXPECT_EQ(source->GetLength(c.mode), c.expected);
  source->position.store(c.bytes);
  EXPECT_EQ(source->GetPosition(c.mode), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Conversions,
    ::testing::Values(ConversionCase{2, 16, 44100, 176400, 2, 1000}, ConversionCase{2, 16, 44100, 176400, 1, 44100},
                      ConversionCase{2, 16, 44100, 176400, 0, 176400},
                      ConversionCase{2, 16, 44100, 42222696, 2, 239357},
                      ConversionCase{2, 16, 44100, 42222696, 1, 10555674}, ConversionCase{1, 8, 22050, 22049, 2, 999},
                      ConversionCase{0, 16, 44100, 1000, 1, 0}, ConversionCase{0, 16, 44100, 1000, 2, 0},
                      ConversionCase{2, 4, 44100, 1000, 1, 0}, ConversionCase{2, 16, 0, 1000, 2, 0}));

TEST_F(MixerFixture, ChannelPositionMirrorsTheSourceAfterEachMix) {
  PcmSource* source = DcSource(100);
  IOrmixChannel* channel = PlayNew(source);
  MixFrames(1024);
  EXPECT_EQ(channel->GetPosition(0), source->position.load());
  EXPECT_GT(channel->GetPosition(0), 1024 * 4);
  EXPECT_EQ(channel->GetPosition(1), source->position.load() / 4);
}

// A channel without a source mixes nothing and answers 0 everywhere, milliseconds included.
TEST_F(MixerFixture, ChannelWithoutSourceIsSilentAndAnswersZero) {
  IOrmixChannel* channel = AllocChannel();
  channels_.push_back(channel);
  EXPECT_EQ(sornel::ChannelCount(), 1);
  channel->SetPaused(0);
  channel->Seek(100, 0);
  const std::vector<float> out = MixFrames(256);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  double left = -1, right = -1;
  channel->GetLevels(&left, &right);
  EXPECT_EQ(left, 0.0);
  EXPECT_EQ(right, 0.0);
  EXPECT_EQ(channel->IsSeekable(), 0);
  EXPECT_EQ(channel->GetPosition(2), 0);
  EXPECT_EQ(channel->GetLength(2), 0);
  EXPECT_EQ(channel->GetPosition(9), 0);
}

// Formats the voice cannot walk through (no whole frames) are silence, never a division by 0,
// and formats it can walk but not render are silence while time advances.
TEST_F(MixerFixture, UnrenderableFormatsAreSilent) {
  for (int bits : {0, 4, 24}) {
    SCOPED_TRACE(bits);
    PcmSource* source = PcmSource::Create(2, bits, 44100, std::vector<uint8_t>(30000, 0x7f));
    IOrmixChannel* channel = PlayNew(source);
    const std::vector<float> out = MixFrames(2048);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    if (bits == 24) {
      EXPECT_GT(source->position.load(), 0);  // time advanced
    }
    channel->Stop();
  }
  PcmSource* threeChannels = PcmSource::Create(3, 16, 44100, std::vector<uint8_t>(30000, 0x7f));
  PlayNew(threeChannels);
  for (float v : MixFrames(2048)) ASSERT_EQ(v, 0.0f);
}

// The end of the data without looping: the rest of the block is silent, the channel stops at the
// end of the block and reports no level; later blocks are silent.
TEST_F(MixerFixture, ChannelStopsAtTheEndOfItsSource) {
  PcmSource* source = DcSource(32767, 300);
  IOrmixChannel* channel = PlayNew(source);
  const std::vector<float> out = MixFrames(1024);
  // Output frame k + 2 is source frame k, the last one included, and nothing follows it.
  for (int j = 2; j <= 301; ++j) ASSERT_EQ(out[2 * j], 1.0f) << j;
  for (int j = 302; j < 1024; ++j) ASSERT_EQ(out[2 * j], 0.0f) << j;
  EXPECT_EQ(channel->Playing(), 0);
  EXPECT_EQ(source->GetStatus(), 0);
  double left = -1, right = -1;
  channel->GetLevels(&left, &right);
  EXPECT_EQ(left, 0.0);
  for (float v : MixFrames(1024)) ASSERT_EQ(v, 0.0f);
}

// Source rates below the output rate advance a fraction of a frame per output frame: at 22,050 Hz
// every even frame lands on a source frame, every odd one half-way (cosine weight 0.5).
TEST_F(MixerFixture, HalfRateSourceInterpolatesHalfWay) {
  std::vector<int16_t> samples;
  for (int f = 0; f < 4000; ++f) samples.insert(samples.end(), {Sample16(f, 0), Sample16(f, 1)});
  PlayNew(PcmSource::Create(2, 16, 22050, Bytes16(samples)));
  const std::vector<float> out = MixFrames(3000);
  for (int k = 0; k < 1400; ++k) {
    ASSERT_EQ(out[2 * (2 + 2 * k)], Clip(Sample16(k, 0) / 32767.0)) << k;
    const double half = (Sample16(k, 0) + Sample16(k + 1, 0)) * 0.5 / 32767.0;
    ASSERT_NEAR(out[2 * (3 + 2 * k)], Clip(half), 1e-6) << k;
  }
}

struct AdjustCase {
  double initial;
  double delta;
  double expected;
};

class RateAdjuster : public MixerFixture, public ::testing::WithParamInterface<AdjustCase> {};

// A delta of the opposite sign replaces the adjuster; any other delta adds to it.
TEST_P(RateAdjuster, OppositeSignsReplaceOtherwiseAdd) {
  const AdjustCase& c = GetParam();
  IOrmixChannel* channel = CueNew(DcSource(0));
  channel->voice->rateAdjuster.store(c.initial);
  channel->AdjustRate(c.delta);
  EXPECT_DOUBLE_EQ(channel->voice->rateAdjuster.load(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RateAdjuster,
                         ::testing::Values(AdjustCase{0.0, 0.5, 0.5}, AdjustCase{0.5, 0.25, 0.75},
                                           AdjustCase{0.5, -0.2, -0.2}, AdjustCase{-0.5, -0.2, -0.7},
                                           AdjustCase{-0.5, 0.3, 0.3}, AdjustCase{0.5, 0.0, 0.5},
                                           AdjustCase{0.0, -0.1, -0.1}));

// A paused channel with a non-zero adjuster is rendered at the adjuster's speed alone, and the
// adjuster decays by 0.9 once every 513 output frames, across block boundaries.
TEST_F(MixerFixture, PausedChannelPlaysAtTheAdjustersSpeedWhileItDecays) {
  std::vector<int16_t> samples;
  for (int f = 0; f < 4000; ++f) samples.insert(samples.end(), {Sample16(f, 0), Sample16(f, 1)});
  IOrmixChannel* channel = CueNew(PcmSource::Create(2, 16, 44100, Bytes16(samples)));
  channel->AdjustRate(0.5);
  EXPECT_EQ(channel->Playing(), 0);

  std::vector<float> out = MixFrames(512, {100, 412});
  EXPECT_EQ(channel->voice->rateAdjuster.load(), 0.5);
  // Half speed: frame 2 + 2k is source frame k.
  EXPECT_EQ(out[2 * 2], Clip(Sample16(0, 0) / 32767.0));
  EXPECT_EQ(out[2 * 10], Clip(Sample16(4, 0) / 32767.0));
  MixFrames(1);
  EXPECT_DOUBLE_EQ(channel->voice->rateAdjuster.load(), 0.45);
  MixFrames(512, {7, 505});
  EXPECT_DOUBLE_EQ(channel->voice->rateAdjuster.load(), 0.45);
  MixFrames(1);
  EXPECT_DOUBLE_EQ(channel->voice->rateAdjuster.load(), 0.405);
  EXPECT_EQ(channel->Playing(), 0);
  double left = -1, right = -1;
  channel->GetLevels(&left, &right);
  EXPECT_EQ(left, 0.0);  // not playing: no level reported
}

TEST_F(MixerFixture, SetLoopModeStoresOneForAnyNonZeroValue) {
  IOrmixChannel* channel = CueNew(DcSource(0));
  for (int mode : {5, -1, 1}) {
    channel->SetLoopMode(mode);
    EXPECT_EQ(channel->GetLoopMode(), 1) << mode;
  }
  channel->SetLoopMode(0);
  EXPECT_EQ(channel->GetLoopMode(), 0);
}

// A looping channel wraps its source and keeps playing past the end of the data.
TEST_F(MixerFixture, LoopingChannelKeepsPlayingPastTheEnd) {
  PcmSource* source = DcSource(16384, 300);
  IOrmixChannel* channel = PlayNew(source);
  channel->SetLoopMode(1);
  const std::vector<float> out = MixFrames(2048);
  EXPECT_EQ(channel->Playing(), 1);
  for (int j = 2; j < 2048; ++j) ASSERT_FLOAT_EQ(out[2 * j], static_cast<float>(16384 / 32767.0)) << j;
}

// A channel marked while playing keeps playing; once it stops, the next block removes it from the
// list and gives its source back.
TEST_F(MixerFixture, MarkedChannelIsDisposedOnlyAfterItStops) {
  int freed = 0;
  IOrmixChannel* channel = DcSource(16384, 20000, &freed)->Cue(nullptr);
  channel->SetPaused(0);
  channel->MarkDisposeWhenIdle();
  std::vector<float> out = MixFrames(1024);
  EXPECT_EQ(sornel::ChannelCount(), 1);
  EXPECT_NE(out[2 * 500], 0.0f);
  channel->Stop();
  EXPECT_EQ(sornel::ChannelCount(), 1);
  MixFrames(16);
  EXPECT_EQ(sornel::ChannelCount(), 0);
  EXPECT_EQ(freed, 1);

  // One that ends by itself goes too.
  int freedShort = 0;
  IOrmixChannel* shortChannel = DcSource(16384, 100, &freedShort)->Cue(nullptr);
  shortChannel->SetPaused(0);
  shortChannel->MarkDisposeWhenIdle();
  MixFrames(1024);
  EXPECT_EQ(sornel::ChannelCount(), 1);
  MixFrames(16);
  EXPECT_EQ(sornel::ChannelCount(), 0);
  EXPECT_EQ(freedShort, 1);
}

// Cue on a channel that plays another source: the old source is given back, position and loop
// points start over for the new one, the channel is paused and no longer marked.
TEST_F(MixerFixture, CueReplacesTheSourceAndLeavesTheChannelPaused) {
  int freedOld = 0;
  PcmSource* old = DcSource(16384, 20000, &freedOld);
  IOrmixChannel* channel = PlayNew(old);
  channel->SetLoopPoints(10, 20);
  channel->SetVolume(0.5f);
  MixFrames(1024);
  channel->MarkDisposeWhenIdle();

  PcmSource* next = PcmSource::Create(1, 8, 22050, std::vector<uint8_t>(5000, 200));
  EXPECT_EQ(next->Cue(channel), channel);
  EXPECT_EQ(freedOld, 1);
  EXPECT_EQ(channel->source, next);
  EXPECT_EQ(next->GetRefCount(), 1);
  EXPECT_EQ(next->GetStatus(), 1);
  EXPECT_EQ(channel->Playing(), 0);
  EXPECT_EQ(channel->disposeWhenIdle.load(), 0);
  EXPECT_EQ(channel->GetPosition(0), 0);
  EXPECT_EQ(channel->loopStart.load(), 0);
  EXPECT_EQ(channel->loopLength.load(), 5000);
  EXPECT_EQ(channel->GetLength(1), 5000);
  EXPECT_EQ(channel->volume.load(), 0.5f);  // kept

  // The new format plays: 8-bit mono 200 → (200 − 128) / 127 at half volume.
  channel->SetPaused(0);
  const std::vector<float> out = MixFrames(1024);
  EXPECT_FLOAT_EQ(out[2 * 500], static_cast<float>(72 / 127.0 * 0.5));
}

// Every holder gives its reference back in any order; the source is destroyed exactly once, by the
// last Release.
TEST_F(MixerFixture, SourceIsFreedExactlyOnceWhateverTheReleaseOrder) {
  enum Order { kWrapperFirst, kChannelFirst, kRecueThenWrapper, kRecueOwnSource };
  for (Order order : {kWrapperFirst, kChannelFirst, kRecueThenWrapper, kRecueOwnSource}) {
    SCOPED_TRACE(order);
    int freed = 0;
    PcmSource* source = DcSource(1, 1000, &freed);
    if (order != kRecueOwnSource) source->Retain();  // the music wrapper's reference
    IOrmixChannel* channel = source->Cue(nullptr);
    const auto dispose = [&] {
      channel->Stop();
      channel->MarkDisposeWhenIdle();
      MixFrames(1);
    };
    switch (order) {
      case kWrapperFirst:
        source->Release();
        EXPECT_EQ(freed, 0);
        dispose();
        break;
      case kChannelFirst:
        dispose();
        EXPECT_EQ(freed, 0);
        source->Release();
        break;
      case kRecueThenWrapper: {
        int freedOther = 0;
        DcSource(2, 1000, &freedOther)->Cue(channel);
        EXPECT_EQ(freed, 0);
        source->Release();
        EXPECT_EQ(freed, 1);
        dispose();
        EXPECT_EQ(freedOther, 1);
        break;
      }
      case kRecueOwnSource:
        // The channel holds the only reference; cueing the same source again must keep it alive.
        EXPECT_EQ(source->Cue(channel), channel);
        EXPECT_EQ(freed, 0);
        EXPECT_EQ(source->GetRefCount(), 1);
        dispose();
        break;
    }
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(sornel::ChannelCount(), 0);
  }
}

}  // namespace

namespace {

// In unsigned 8-bit, silence is 128, not 0: the end of an 8-bit source must fall silent, not to
// full-scale negative.
TEST_F(MixerFixture, EightBitSourceEndsInSilence) {
  PcmSource* source = PcmSource::Create(1, 8, 44100, std::vector<uint8_t>(300, 200));
  IOrmixChannel* channel = PlayNew(source);
  const std::vector<float> out = MixFrames(1024);
  EXPECT_FLOAT_EQ(out[2 * 100], static_cast<float>(72 / 127.0));
  EXPECT_FLOAT_EQ(out[2 * 301], static_cast<float>(72 / 127.0));  // the last source frame
  for (int j = 302; j < 1024; ++j) ASSERT_EQ(out[2 * j], 0.0f) << j;
  EXPECT_EQ(channel->Playing(), 0);
}

}  // namespace

// A stream being replaced keeps calling the mixer until it is closed. Once the newer stream holds the claim,
// the older one gets silence and takes nothing: the channel started meanwhile is heard from its first frame
// on the newer stream, not swallowed a block at a time by the one about to be thrown away.
TEST_F(MixerFixture, OnlyTheNewestClaimMixesAndAStaleOneLeavesTheChannelUntouched) {
  const uint64_t replaced = sornel::ClaimMixer();
  const uint64_t newest = sornel::ClaimMixer();
  PcmSource* source = PcmSource::Create(2, 16, 44100, Interleave<int16_t>(4000, 2, Sample16));
  IOrmixChannel* channel = PlayNew(source);

  std::vector<float> stale(2 * 1024, 0.5f);
  for (int block = 0; block < 3; ++block) sornel::MixAllClaimed(replaced, stale.data(), 1024);
  EXPECT_TRUE(std::all_of(stale.begin(), stale.end(), [](float v) { return v == 0.0f; }));
  EXPECT_EQ(channel->position.load(), 0);
  EXPECT_TRUE(source->requests.empty());

  std::vector<float> heard(2 * 1024);
  sornel::MixAllClaimed(newest, heard.data(), 1024);
  for (int k = 0; k + 2 < 1024; ++k) {
    ASSERT_EQ(heard[2 * (k + 2)], Clip(Sample16(k, 0) / 32767.0)) << "frame " << k;
    ASSERT_EQ(heard[2 * (k + 2) + 1], Clip(Sample16(k, 1) / 32767.0)) << "frame " << k;
  }
}
