// The recording embedded in the program image: the archive's structure, the WAV's layout and the
// figures its samples must meet. Everything is read from the embedded bytes (not from the
// build tree), so the sanitizer builds, which reuse another build's archive, check what they link.

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "streams/recording.h"
#include "streams/zlib_file_func_def.h"
#include "tools/recording_layout.h"
#include "tools/recording_measure.h"

namespace {

constexpr size_t kWavBytes = sornel::kRecordingWavBytes;
constexpr uint32_t kFrames = sornel::kRecordingFrames;
constexpr uint32_t kDataBytes = sornel::kRecordingDataBytes;
constexpr uint16_t kDosTime = 0x0ea5;
constexpr uint16_t kDosDate = 0x4253;

uint32_t Le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }
std::string Text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// minizip reads the archive through these callbacks, straight out of the embedded bytes.
struct MemoryFile {
  const uint8_t* data;
  uLong size;
  uLong pos;
};

voidpf ZCALLBACK MemoryOpen(voidpf opaque, const char*, int) { return opaque; }
uLong ZCALLBACK MemoryRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* f = static_cast<MemoryFile*>(stream);
  const uLong count = std::min(size, f->size - f->pos);
  std::memcpy(buf, f->data + f->pos, count);
  f->pos += count;
  return count;
}
uLong ZCALLBACK MemoryWrite(voidpf, voidpf, const void*, uLong) { return 0; }
long ZCALLBACK MemoryTell(voidpf, voidpf stream) { return static_cast<long>(static_cast<MemoryFile*>(stream)->pos); }
long ZCALLBACK MemorySeek(voidpf, voidpf stream, uLong offset, int origin) {
  auto* f = static_cast<MemoryFile*>(stream);
  uLong base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = f->pos;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = f->size;
      break;
    default:
      return -1;
  }
  if (offset > f->size - base) return -1;
  f->pos = base + offset;
  return 0;
}
int ZCALLBACK MemoryClose(voidpf, voidpf) { return 0; }
int ZCALLBACK MemoryError(voidpf, voidpf) { return 0; }

struct Inflated {
  unz_file_info info{};
  int closeResult = UNZ_OK;  // unzCloseCurrentFile also checks the CRC once the entry is read whole
  std::vector<uint8_t> bytes;
};

// Inflates "perfect.wav" out of the embedded archive; fails the test (and gives empty bytes) when
// the archive cannot be read. Cached: every test of a process shares one inflation.
const Inflated& InflatedRecording() {
  static const Inflated inflated = [] {
    Inflated out;
    MemoryFile file{sornel::EmbeddedRecordingAddress(), static_cast<uLong>(sornel::EmbeddedRecordingLength()), 0};
    zlib_filefunc_def io{};
    sornel::SetZipCallbacks(io, {MemoryOpen, MemoryRead, MemoryWrite, MemoryTell, MemorySeek, MemoryClose, MemoryError},
                            &file);
    unzFile zip = unzOpen2("perfect.zip", &io);
    EXPECT_NE(zip, nullptr);
    if (!zip) return out;
    unz_global_info global{};
    EXPECT_EQ(unzGetGlobalInfo(zip, &global), UNZ_OK);
    EXPECT_EQ(global.number_entry, 1u);
    EXPECT_EQ(unzLocateFile(zip, "perfect.wav", 1), UNZ_OK);
    char name[64] = {};
    EXPECT_EQ(unzGetCurrentFileInfo(zip, &out.info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
    EXPECT_STREQ(name, "perfect.wav");
    EXPECT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
    out.bytes.resize(out.info.uncompressed_size + 1);  // one spare byte shows an over-long entry
    size_t at = 0;
    for (;;) {
      const size_t want = std::min<size_t>(out.bytes.size() - at, 1 << 20);
      if (want == 0) break;
      const int got = unzReadCurrentFile(zip, out.bytes.data() + at, static_cast<unsigned>(want));
      EXPECT_GE(got, 0) << "inflate error";
      if (got <= 0) break;
      at += static_cast<size_t>(got);
    }
    out.bytes.resize(at);
    out.closeResult = unzCloseCurrentFile(zip);
    unzClose(zip);
    return out;
  }();
  return inflated;
}

// The WAV's sample data decoded as little-endian 16-bit values, left first.
const std::vector<int16_t>& RecordingSamples() {
  static const std::vector<int16_t> samples = [] {
    const std::vector<uint8_t>& wav = InflatedRecording().bytes;
    std::vector<int16_t> out;
    if (wav.size() != kWavBytes) return out;
    out.resize(kDataBytes / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(Le16(&wav[44 + 2 * i]));
    return out;
  }();
  return samples;
}

// One stored entry (method 0): pink noise barely deflates, so the archive keeps the WAV as is and a
// load is a copy rather than an inflation.
TEST(EmbeddedRecordingArchive, HeadersDescribeOneStoredEntryWithoutDataDescriptor) {
  const uint8_t* z = sornel::EmbeddedRecordingAddress();
  const size_t size = static_cast<size_t>(sornel::EmbeddedRecordingLength());
  ASSERT_GT(size, 30u + 11 + 46 + 11 + 22);

  // Local file header at 0.
  EXPECT_EQ(Le32(z), 0x04034b50u);  // 50 4B 03 04
  EXPECT_EQ(Le16(z + 6), 0u) << "general-purpose flags";
  EXPECT_EQ(Le16(z + 8), 0u) << "method";
  EXPECT_EQ(Le16(z + 10), kDosTime);
  EXPECT_EQ(Le16(z + 12), kDosDate);
  const uint32_t crc = Le32(z + 14);
  const uint32_t compressed = Le32(z + 18);
  EXPECT_EQ(compressed, kWavBytes) << "stored size";
  EXPECT_EQ(Le32(z + 22), kWavBytes) << "uncompressed size";
  ASSERT_EQ(Le16(z + 26), 11u) << "name length";
  const uint32_t local_extra = Le16(z + 28);
  EXPECT_EQ(Text(z + 30, 11), "perfect.wav");
  const size_t data_end = 30 + 11 + local_extra + compressed;
  ASSERT_EQ(size, data_end + 46 + 11 + 22) << "the archive is the entry, one directory header and the end record";

  // End of central directory record: the last 22 bytes (no archive comment).
  const uint8_t* end = z + size - 22;
  EXPECT_EQ(Le32(end), 0x06054b50u);  // 50 4B 05 06
  EXPECT_EQ(Le16(end + 4), 0u) << "disk";
  EXPECT_EQ(Le16(end + 6), 0u) << "directory disk";
  EXPECT_EQ(Le16(end + 8), 1u) << "entries on this disk";
  EXPECT_EQ(Le16(end + 10), 1u) << "entries";
  const uint32_t directory_size = Le32(end + 12);
  const uint32_t directory_offset = Le32(end + 16);
  EXPECT_EQ(Le16(end + 20), 0u) << "comment length";
  EXPECT_EQ(directory_offset, data_end) << "the directory follows the entry's data";
  ASSERT_EQ(directory_offset + directory_size, size - 22) << "the end record follows the directory";

  // The one central directory header repeats the local header's facts.
  const uint8_t* d = z + directory_offset;
  EXPECT_EQ(Le32(d), 0x02014b50u);  // 50 4B 01 02
  EXPECT_EQ(Le16(d + 8), 0u) << "flags";
  EXPECT_EQ(Le16(d + 10), 0u) << "method";
  EXPECT_EQ(Le16(d + 12), kDosTime);
  EXPECT_EQ(Le16(d + 14), kDosDate);
  EXPECT_EQ(Le32(d + 16), crc);
  EXPECT_EQ(Le32(d + 20), compressed);
  EXPECT_EQ(Le32(d + 24), kWavBytes);
  ASSERT_EQ(Le16(d + 28), 11u);
  EXPECT_EQ(46u + 11 + Le16(d + 30) + Le16(d + 32), directory_size) << "one header fills the directory";
  EXPECT_EQ(Le32(d + 42), 0u) << "local header offset";
  EXPECT_EQ(Text(d + 46, 11), "perfect.wav");
}

// Read with minizip's own reader (not the program's stream path): the recorded size and CRC, and
// the bytes are those stored right behind the local header.
TEST(EmbeddedRecordingArchive, EntryReadsToItsRecordedSizeAndCrc) {
  const Inflated& inflated = InflatedRecording();
  EXPECT_EQ(inflated.info.compression_method, 0u);
  EXPECT_EQ(inflated.info.flag, 0u);
  EXPECT_EQ(inflated.info.uncompressed_size, kWavBytes);
  EXPECT_EQ(inflated.info.compressed_size, Le32(sornel::EmbeddedRecordingAddress() + 18));
  ASSERT_EQ(inflated.bytes.size(), kWavBytes);
  const uLong crc = crc32(0, inflated.bytes.data(), static_cast<uInt>(inflated.bytes.size()));
  EXPECT_EQ(crc, inflated.info.crc);
  EXPECT_EQ(inflated.closeResult, UNZ_OK);
  const uint8_t* z = sornel::EmbeddedRecordingAddress();
  const uint8_t* stored = z + 30 + Le16(z + 26) + Le16(z + 28);
  EXPECT_EQ(std::memcmp(inflated.bytes.data(), stored, kWavBytes), 0);
}

TEST(EmbeddedRecordingWav, LayoutByteByByte) {
  const std::vector<uint8_t>& w = InflatedRecording().bytes;
  ASSERT_EQ(w.size(), kWavBytes);
  struct Field {
    size_t offset;
    const char* what;
    uint32_t value;
    int bytes;
  };
  const Field fields[] = {
      {4, "RIFF size", 42'222'844, 4},  {16, "fmt size", 16, 4},          {20, "format tag (PCM)", 1, 2},
      {22, "channels", 2, 2},           {24, "sample rate", 44'100, 4},   {28, "byte rate", 176'400, 4},
      {32, "block align", 4, 2},        {34, "bits per sample", 16, 2},   {40, "data size", kDataBytes, 4},
      {42'222'744, "CDif size", 68, 4}, {42'222'820, "JUNK size", 28, 4},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.what);
    EXPECT_EQ(f.bytes == 2 ? Le16(&w[f.offset]) : Le32(&w[f.offset]), f.value);
  }
  const std::pair<size_t, const char*> tags[] = {{0, "RIFF"},  {8, "WAVE"},          {12, "fmt "},
                                                 {36, "data"}, {42'222'740, "CDif"}, {42'222'816, "JUNK"}};
  for (const auto& [offset, tag] : tags) EXPECT_EQ(Text(&w[offset], 4), tag) << "at " << offset;
  EXPECT_EQ(44u + kDataBytes, 42'222'740u);
  EXPECT_EQ(kDataBytes, kFrames * 4);

  // "CDif": the generator's own text, zero padded (at least the last byte is zero).
  const std::string cdif = Text(&w[42'222'748], 68);
  const size_t text_end = cdif.find('\0');
  ASSERT_NE(text_end, std::string::npos);
  EXPECT_NE(cdif.find("generator="), std::string::npos) << cdif;
  EXPECT_NE(cdif.find("version="), std::string::npos) << cdif;
  EXPECT_NE(cdif.find("seed="), std::string::npos) << cdif;
  EXPECT_EQ(cdif.find_first_not_of('\0', text_end), std::string::npos) << "padding must be zeros";
  // "JUNK": 28 zero bytes to the end of the file.
  for (size_t i = 42'222'824; i < kWavBytes; ++i) EXPECT_EQ(w[i], 0) << "at " << i;
}

class EmbeddedRecordingChannel : public ::testing::TestWithParam<int> {};

TEST_P(EmbeddedRecordingChannel, ThirdOctaveBandsWithinATenthOfADecibelOfTheirMean) {
  const auto& samples = RecordingSamples();
  ASSERT_EQ(samples.size(), 2u * kFrames);
  const auto levels = sornel::BandLevelsDb(samples, GetParam(), 44'100.0, sornel::ThirdOctaveBands());
  ASSERT_EQ(levels.size(), 30u);
  double mean = 0;
  for (double l : levels) mean += l;
  mean /= static_cast<double>(levels.size());
  for (size_t b = 0; b < levels.size(); ++b) EXPECT_NEAR(levels[b], mean, 0.1) << "band " << b;
}

TEST_P(EmbeddedRecordingChannel, RmsPeakAndLoopSeam) {
  const auto& samples = RecordingSamples();
  ASSERT_EQ(samples.size(), 2u * kFrames);
  EXPECT_NEAR(sornel::RmsDbfs(samples, GetParam()), -10.0, 0.02);
  EXPECT_LE(sornel::PeakAbs(samples, GetParam()), 31'656);
  const sornel::SeamCheck seam = sornel::CheckSeam(samples, GetParam(), 0.99);
  EXPECT_TRUE(seam.smooth) << "seam step " << seam.seamStep << ", 99th percentile " << seam.percentileStep;
}

INSTANTIATE_TEST_SUITE_P(LeftAndRight, EmbeddedRecordingChannel, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Left" : "Right"; });

TEST(EmbeddedRecordingStereo, ChannelsAreUncorrelated) {
  const auto& samples = RecordingSamples();
  ASSERT_EQ(samples.size(), 2u * kFrames);
  EXPECT_LT(std::fabs(sornel::Correlation(samples)), 0.001);
}

}  // namespace
