// The real recording, loaded as the application loads it (the zip entry into a bank, the bank to
// PrepareMusicChannel), rendered off-line through MixAll: it plays once, sample for sample, and
// stops by itself at the end of its sample data. Looped, as `sornel --play` plays it, its first
// frame follows its last with nothing between them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/functions.h"
#include "engine/mixer.h"
#include "engine/ormix_wrappers.h"
#include "output/wav.h"
#include "streams/bank.h"
#include "streams/recording.h"
#include "streams/zip_stream.h"
#include "tests/output/wav_bytes.h"
#include "tools/recording_layout.h"

namespace {

constexpr int kDataStart = sornel::kRecordingDataStart;
constexpr int kFrames = sornel::kRecordingFrames;

std::shared_ptr<TBank> LoadRecording() {
  sornel::RegisterEmbeddedRecording();
  sornel::StartOrmixEngine();
  sornel::StartWavModule();
  sornel::StartZipStreamModule();
  return TBank::Load("zip::incbin::perfect.zip//perfect.wav");
}

TEST(RecordingPlayback, PlaysEverySampleOnceAndStopsAtTheEndOfTheData) {
  std::shared_ptr<TBank> bank = LoadRecording();
  ASSERT_TRUE(bank);
  ASSERT_EQ(bank->Size(), sornel::kRecordingWavBytes);
  std::shared_ptr<TOrmixChannel> channel = PrepareMusicChannel(bank, 0);
  ASSERT_TRUE(channel);
  EXPECT_EQ(ChannelLength(channel, 2), 239357);
  EXPECT_EQ(ChannelLength(channel, 1), kFrames);
  ChannelResume(channel);

  const int16_t* samples = reinterpret_cast<const int16_t*>(bank->Buf() + kDataStart);
  constexpr unsigned kBlock = 1024;
  constexpr int kLate = 2;  // the interpolator's two frames of history
  std::vector<float> block(2 * kBlock);
  long long frame = 0;  // output frame index of block[0]
  long long mismatches = 0, nonZeroAfter = 0;
  long long firstMismatch = -1;
  int blocksAfterStop = 0;
  while (blocksAfterStop < 2 && frame < kFrames + 10 * kBlock) {
    MixAll(block.data(), kBlock);
    for (unsigned i = 0; i < kBlock; ++i) {
      const long long source = frame + i - kLate;
      for (int side = 0; side < 2; ++side) {
        const float got = block[2 * i + side];
        if (source >= 0 && source < kFrames) {
          // Exact: rate 1 lands on every source frame, so no interpolation touches the value.
          const float want = static_cast<float>(samples[2 * source + side] / 32767.0);
          if (got != want) {
            if (firstMismatch < 0) {
              firstMismatch = source;
              ADD_FAILURE() << "frame " << source << " side " << side << ": " << got << " != " << want;
            }
            ++mismatches;
          }
        } else if (source >= kFrames && got != 0.0f) {
          ++nonZeroAfter;
        }
      }
    }
    frame += kBlock;
    if (!channel->Playing()) ++blocksAfterStop;
  }
  EXPECT_EQ(mismatches, 0) << "first at source frame " << firstMismatch;
  EXPECT_EQ(nonZeroAfter, 0) << "sound after the last sample (trailing chunks played?)";
  EXPECT_EQ(channel->Playing(), 0) << "never stopped by itself";
  EXPECT_GE(frame, kFrames + kLate);
  EXPECT_LT(frame, kFrames + 4 * kBlock) << "stopped late";
}

// What the mixer renders for a looped 16-bit stereo source from `fromFrame` on, against the source's frames
// taken round and round from there: every output frame after the interpolator's two frames of history must be
// the next source frame, exactly, across every join.
struct LoopCase {
  const char* name;
  std::shared_ptr<TBank> bank;
  int dataStart;  // byte offset of the sample data in the bank
  int frames;     // frames of sample data
  int fromFrame;
  long long outputFrames;
};

void ExpectSeamlessLoop(const LoopCase& c) {
  SCOPED_TRACE(c.name);
  ASSERT_TRUE(c.bank);
  std::shared_ptr<TOrmixChannel> channel = PrepareMusicChannel(c.bank, 1);
  ASSERT_TRUE(channel);
  if (c.fromFrame > 0) ChannelSeek(channel, c.fromFrame, 1);
  ChannelResume(channel);
  const int16_t* samples = reinterpret_cast<const int16_t*>(c.bank->Buf() + c.dataStart);
  constexpr unsigned kBlock = 1024;
  constexpr int kLate = 2;
  std::vector<float> block(2 * kBlock);
  long long mismatches = 0, joins = 0;
  for (long long frame = 0; frame < c.outputFrames; frame += kBlock) {
    MixAll(block.data(), kBlock);
    for (unsigned i = 0; i < kBlock; ++i) {
      const long long k = frame + i - kLate;  // frames played since fromFrame
      if (k < 0) continue;
      const long long source = (c.fromFrame + k) % c.frames;
      if (source == 0) ++joins;
      for (int side = 0; side < 2; ++side) {
        const float want = static_cast<float>(samples[2 * source + side] / 32767.0);
        if (block[2 * i + side] != want && mismatches++ == 0)
          ADD_FAILURE() << "output frame " << frame + i << " (source frame " << source << ", side " << side
                        << "): " << block[2 * i + side] << " != " << want;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GE(joins, 1) << "the case never reached the end of the data";
  EXPECT_EQ(channel->Playing(), 1) << "a looped channel stopped";
  ChannelStop(channel);
}

TEST(LoopedPlayback, TheFirstFrameFollowsTheLastWithNothingBetween) {
  // Seven frames, then a chunk after the sample data whose bytes must never sound.
  std::vector<uint8_t> pcm;
  for (int i = 0; i < 7 * 2; ++i) {
    const auto value = static_cast<int16_t>(1000 * (i + 1) * (i % 2 ? -1 : 1));
    pcm.push_back(static_cast<uint8_t>(value));
    pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
  }
  const sornel::test::WavBytes wav = sornel::test::WavBytes()
                                         .Header()
                                         .Format(2, 44100, 16)
                                         .Chunk("data", pcm)
                                         .Chunk("JUNK", std::vector<uint8_t>(12, 0x7f));
  auto shortBank = std::make_shared<TBank>(wav.bytes().data(), static_cast<int32_t>(wav.size()));
  LoadRecording();  // the loader and the engine

  const LoopCase cases[] = {
      // Hundreds of joins, each inside a block and across the mixer's fills.
      {"a source of seven frames", shortBank, 44, 7, 0, 3 * 1024},
      // The recording's own join, two seconds before its end, as `sornel --play` reaches it after 239.36 s.
      {"the embedded recording", LoadRecording(), kDataStart, kFrames, kFrames - 2 * 44100, 4 * 44100},
  };
  for (const LoopCase& c : cases) ExpectSeamlessLoop(c);
}

}  // namespace
