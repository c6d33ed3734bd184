// The embedded recording read the way the program reads it: TBank::Load of
// "zip::incbin::perfect.zip//perfect.wav" through the blob registry, the zip entry stream and the
// buffered stream. The bytes that arrive must be the whole entry (its recorded CRC-32), laid out as
// a 16-bit stereo 44,100 Hz WAV, and the samples must meet the reference figures.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "streams/bank.h"
#include "streams/recording.h"
#include "streams/stream.h"
#include "streams/zip_stream.h"
#include "tools/recording_measure.h"

namespace {

constexpr int32_t kWavBytes = 42'222'852;
constexpr int32_t kDataOffset = 44;
constexpr int32_t kDataBytes = 42'222'696;

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

const std::shared_ptr<TBank>& LoadedRecording() {
  static const std::shared_ptr<TBank> bank = [] {
    RegisterEmbeddedRecording();
    StartZipStreamModule();
    return TBank::Load("zip::incbin::perfect.zip//perfect.wav");
  }();
  return bank;
}

std::span<const int16_t> Samples(const TBank& bank) {
  return {reinterpret_cast<const int16_t*>(bank.Buf() + kDataOffset), size_t(kDataBytes / 2)};
}

TEST(RecordingThroughStreams, ArrivesWholeWithTheEntrysRecordedCrc) {
  const auto& bank = LoadedRecording();
  ASSERT_NE(bank, nullptr);
  ASSERT_EQ(bank->Size(), kWavBytes);
  // The local file header records the entry's CRC-32 at offset 14.
  const uint32_t recorded = Le32(EmbeddedRecordingAddress() + 14);
  EXPECT_EQ(crc32(0, bank->Buf(), uInt(bank->Size())), recorded);
}

TEST(RecordingThroughStreams, IsA16BitStereoWavWithDataAt44) {
  const auto& bank = LoadedRecording();
  ASSERT_NE(bank, nullptr);
  ASSERT_EQ(bank->Size(), kWavBytes);
  const uint8_t* b = bank->Buf();
  EXPECT_EQ(std::memcmp(b, "RIFF", 4), 0);
  EXPECT_EQ(Le32(b + 4), uint32_t(kWavBytes - 8));
  EXPECT_EQ(std::memcmp(b + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(Le32(b + 16), 16u);
  EXPECT_EQ(Le16(b + 20), 1);       // PCM
  EXPECT_EQ(Le16(b + 22), 2);       // channels
  EXPECT_EQ(Le32(b + 24), 44100u);  // frames per second
  EXPECT_EQ(Le32(b + 28), 176400u);
  EXPECT_EQ(Le16(b + 32), 4);
  EXPECT_EQ(Le16(b + 34), 16);
  EXPECT_EQ(std::memcmp(b + 36, "data", 4), 0);
  EXPECT_EQ(Le32(b + 40), uint32_t(kDataBytes));
  EXPECT_EQ(std::memcmp(b + kDataOffset + kDataBytes, "CDif", 4), 0);
}

TEST(RecordingThroughStreams, SamplesMeetTheReferenceFigures) {
  const auto& bank = LoadedRecording();
  ASSERT_NE(bank, nullptr);
  ASSERT_EQ(bank->Size(), kWavBytes);
  const auto samples = Samples(*bank);
  const auto bands = sornel::ThirdOctaveBands();
  for (int channel = 0; channel < 2; ++channel) {
    SCOPED_TRACE(channel == 0 ? "left" : "right");
    const auto levels = sornel::BandLevelsDb(samples, channel, 44100.0, bands);
    double mean = 0;
    for (double level : levels) mean += level;
    mean /= double(levels.size());
    for (size_t i = 0; i < levels.size(); ++i)
      EXPECT_NEAR(levels[i], mean, 0.1) << "band centred at " << bands[i].centre_hz << " Hz";
    EXPECT_NEAR(sornel::RmsDbfs(samples, channel), -10.0, 0.02);
    EXPECT_LE(sornel::PeakAbs(samples, channel), 31656);
    EXPECT_TRUE(sornel::CheckSeam(samples, channel, 0.99).smooth);
  }
  EXPECT_LT(std::abs(sornel::Correlation(samples)), 0.001);
}

}  // namespace
