// The embedded recording read the way the program reads it: TBank::Load of
// "zip::incbin::perfect.zip//perfect.wav" through the blob registry, the zip entry stream and the
// buffered stream. The bytes that arrive must be the whole entry (its recorded CRC-32 and, the entry
// being stored, the archive's bytes themselves), laid out as a 16-bit stereo 44,100 Hz WAV, and the
// samples must meet the reference figures. A load leaves only the bank resident: neither the
// archive's pages nor a second copy of the recording.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string>

#include "streams/bank.h"
#include "streams/recording.h"
#include "streams/stream.h"
#include "streams/zip_stream.h"
#include "tools/recording_layout.h"
#include "tools/recording_measure.h"

namespace {

constexpr int32_t kWavBytes = sornel::kRecordingWavBytes;
constexpr int32_t kDataOffset = sornel::kRecordingDataStart;
constexpr int32_t kDataBytes = sornel::kRecordingDataBytes;

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

const std::shared_ptr<TBank>& LoadedRecording() {
  static const std::shared_ptr<TBank> bank = [] {
    sornel::RegisterEmbeddedRecording();
    sornel::StartZipStreamModule();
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
  const uint32_t recorded = Le32(sornel::EmbeddedRecordingAddress() + 14);
  EXPECT_EQ(crc32(0, bank->Buf(), uInt(bank->Size())), recorded);
}

TEST(RecordingThroughStreams, EqualsTheStoredEntryByteForByte) {
  const auto& bank = LoadedRecording();
  ASSERT_NE(bank, nullptr);
  ASSERT_EQ(bank->Size(), kWavBytes);
  const uint8_t* z = sornel::EmbeddedRecordingAddress();
  ASSERT_EQ(Le16(z + 8), 0) << "the entry is stored";
  const uint8_t* stored = z + 30 + Le16(z + 26) + Le16(z + 28);
  EXPECT_EQ(std::memcmp(bank->Buf(), stored, kWavBytes), 0);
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
      EXPECT_NEAR(levels[i], mean, 0.1) << "band centred at " << bands[i].centreHz << " Hz";
    EXPECT_NEAR(sornel::RmsDbfs(samples, channel), -10.0, 0.02);
    EXPECT_LE(sornel::PeakAbs(samples, channel), 31656);
    EXPECT_TRUE(sornel::CheckSeam(samples, channel, 0.99).smooth);
  }
  EXPECT_LT(std::abs(sornel::Correlation(samples)), 0.001);
}

// Kilobytes of `field` ("Rss", "Private_Dirty", ...) summed over the mappings of /proc/self/smaps
// that overlap [first, first + bytes); with bytes 0, over the whole process (VmRSS from status).
long ResidentKb(const uint8_t* first, size_t bytes) {
  if (bytes == 0) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }
  const auto from = reinterpret_cast<uintptr_t>(first);
  const uintptr_t to = from + bytes;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  long kb = 0;
  while (std::getline(smaps, line)) {
    unsigned long start = 0, end = 0;
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        std::sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2) {
      inside = start < to && end > from;
    } else if (inside && line.rfind("Rss:", 0) == 0) {
      kb += std::stol(line.substr(4));
    }
  }
  return kb;
}

// Ten loads, as ten presses of "PINK !" make them (each releases the bank before the next load):
// the archive's pages do not become resident, and what a load adds is the bank alone, given back
// whole when it is released. A second copy of the recording (or of the archive) would add 40 MB.
TEST(RecordingThroughStreams, ALoadLeavesOnlyTheBankResident) {
  sornel::RegisterEmbeddedRecording();
  sornel::StartZipStreamModule();
  const uint8_t* archive = sornel::EmbeddedRecordingAddress();
  const size_t archiveBytes = static_cast<size_t>(sornel::EmbeddedRecordingLength());
  constexpr long kBankKb = kWavBytes / 1024;
  constexpr long kSlackKb = 4 * 1024;
  std::shared_ptr<TBank> bank = TBank::Load("zip::incbin::perfect.zip//perfect.wav");  // warms up the path
  ASSERT_NE(bank, nullptr);
  bank.reset();
  const long idleKb = ResidentKb(nullptr, 0);
  for (int press = 1; press <= 10; ++press) {
    SCOPED_TRACE(press);
    bank.reset();
    bank = TBank::Load("zip::incbin::perfect.zip//perfect.wav");
    ASSERT_NE(bank, nullptr);
    ASSERT_EQ(bank->Size(), kWavBytes);
    EXPECT_LT(ResidentKb(archive, archiveBytes), 2 * 1024) << "the archive's pages stayed resident";
    const long loadedKb = ResidentKb(nullptr, 0);
    EXPECT_GT(loadedKb - idleKb, kBankKb - kSlackKb) << "the bank is not resident";
    EXPECT_LT(loadedKb - idleKb, kBankKb + kSlackKb) << "more than the bank stayed resident";
  }
  bank.reset();
  EXPECT_LT(ResidentKb(nullptr, 0) - idleKb, kSlackKb) << "the released bank stayed resident";
}

}  // namespace
