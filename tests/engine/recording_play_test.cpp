// The real recording, loaded as the application loads it (the zip entry into a bank, the bank to
// PrepareMusicChannel), rendered off-line through MixAll: it plays once, sample for sample, and
// stops by itself at the end of its sample data.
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

}  // namespace
