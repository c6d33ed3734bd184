// sornel-gen-recording <output folder>
//
// Builds the program's reference recording at build time: synthesises the stereo pink noise,
// checks every figure the recording must meet on the 16-bit samples as they will be stored, and
// only then writes <output folder>/perfect.wav and <output folder>/perfect.zip. Any figure that
// misses ends the run with status 1 and no output files, so a bad recording never gets built in.
// The same build of this program always writes the same bytes.

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/pink_noise_synthesis.h"
#include "tools/recording_files.h"
#include "tools/recording_measure.h"

namespace {

constexpr char kGeneratorName[] = "sornel-gen-recording";
constexpr char kGeneratorVersion[] = "1.0";
constexpr uint64_t kSeed = 0x50494e4b2020ull;  // fixed: the recording is part of the program

constexpr size_t kWavBytes = sornel::kRecordingWavBytes;
constexpr double kSampleRateHz = 44'100.0;

// What the recording must meet, per channel.
constexpr double kBandToleranceDb = 0.1;  // every third-octave band within this of the bands' mean
constexpr double kRmsDbfs = -10.0;
constexpr double kRmsToleranceDb = 0.02;
constexpr int32_t kPeakLimit = 31'656;
constexpr double kMaxAbsCorrelation = 0.001;
constexpr double kSeamPercentile = 0.99;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Prints each figure with its verdict; gives true when all of them pass.
bool CheckFigures(const std::vector<int16_t>& samples) {
  const auto bands = sornel::ThirdOctaveBands();
  std::vector<double> levels[2];
  std::thread right([&] { levels[1] = sornel::BandLevelsDb(samples, 1, kSampleRateHz, bands); });
  levels[0] = sornel::BandLevelsDb(samples, 0, kSampleRateHz, bands);
  right.join();

  bool ok = true;
  auto verdict = [&ok](bool pass) {
    ok = ok && pass;
    return pass ? "ok" : "FAILS";
  };
  const char* names[2] = {"left", "right"};
  for (int c = 0; c < 2; ++c) {
    double mean = 0.0;
    for (double l : levels[c]) mean += l;
    mean /= static_cast<double>(levels[c].size());
    double spread = 0.0;
    for (double l : levels[c]) spread = std::max(spread, std::fabs(l - mean));
    std::printf("%s: third-octave bands 20 Hz..16 kHz: mean %.3f dB, largest deviation %.4f dB (limit %.2f) %s\n",
                names[c], mean, spread, kBandToleranceDb, verdict(spread <= kBandToleranceDb));
    const double rms = sornel::RmsDbfs(samples, c);
    std::printf("%s: RMS %.4f dBFS (want %.2f +/- %.2f) %s\n", names[c], rms, kRmsDbfs, kRmsToleranceDb,
                verdict(std::fabs(rms - kRmsDbfs) <= kRmsToleranceDb));
    const int32_t peak = sornel::PeakAbs(samples, c);
    std::printf("%s: peak %d (limit %d) %s\n", names[c], peak, kPeakLimit, verdict(peak <= kPeakLimit));
    const sornel::SeamCheck seam = sornel::CheckSeam(samples, c, kSeamPercentile);
    std::printf("%s: loop seam step %d, 99th percentile of steps %d %s\n", names[c], seam.seamStep, seam.percentileStep,
                verdict(seam.smooth));
  }
  const double r = sornel::Correlation(samples);
  std::printf("left/right correlation %.3g (limit %.3g) %s\n", r, kMaxAbsCorrelation,
              verdict(std::fabs(r) < kMaxAbsCorrelation));
  return ok;
}

// Reads the archive back: the reader in the program expects the entry's sizes and CRC in the local
// header, so general-purpose flags must be 0 (no data descriptor); the entry is stored, so its data
// must be the WAV's bytes themselves, right behind the local header.
std::string CheckZipHeader(const std::string& path, const std::vector<uint8_t>& wav) {
  std::ifstream in(path, std::ios::binary);
  uint8_t h[30] = {};
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return "cannot read back " + path;
  auto le16 = [&h](int at) { return static_cast<uint32_t>(h[at] | h[at + 1] << 8); };
  auto le32 = [&](int at) { return le16(at) | le16(at + 2) << 16; };
  const uint32_t crc = static_cast<uint32_t>(crc32(0, wav.data(), static_cast<uInt>(wav.size())));
  if (le32(0) != 0x04034b50u) return "no local header signature";
  if (le16(6) != 0) return "general-purpose flags are not 0";
  if (le16(8) != static_cast<uint32_t>(sornel::ZipMethod::kStored)) return "entry is not stored";
  if ((le16(12) << 16 | le16(10)) != sornel::kRecordingDosDateTime) return "time stamp differs";
  if (le32(14) != crc) return "local header CRC differs from the WAV's";
  if (le32(18) != wav.size()) return "local header stored size differs from the WAV's";
  if (le32(22) != wav.size()) return "local header size differs from the WAV's";
  std::vector<uint8_t> data(wav.size());
  in.seekg(static_cast<std::streamoff>(sizeof h + le16(26) + le16(28)));
  if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size())) || data != wav) {
    return "the stored entry's data differs from the WAV";
  }
  return {};
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", kGeneratorName);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::string wav_path = (folder / "perfect.wav").string();
  const std::string zip_path = (folder / "perfect.zip").string();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Remove earlier outputs first, so a failed run cannot leave an old recording looking current.
  std::filesystem::remove(wav_path, ec);
  std::filesystem::remove(zip_path, ec);

  const auto start = Clock::now();
  sornel::PinkSynthesisSettings settings;
  settings.seed = kSeed;
  sornel::PinkSynthesisReport report;
  const std::vector<int16_t> samples = sornel::SynthesizeStereoPink(settings, &report);
  std::printf(
      "%s: synthesised %d frames in %.1f s (peak/RMS before limiting %.3f / %.3f, %lld samples limited, "
      "loop starts at frame %d)\n",
      kGeneratorName, settings.frames, SecondsSince(start), report.peakBeforeLimitRatio[0],
      report.peakBeforeLimitRatio[1], static_cast<long long>(report.samplesLimited), report.startOffsetFrames);

  if (!CheckFigures(samples)) {
    std::fprintf(stderr, "%s: the recording misses its figures; nothing written\n", kGeneratorName);
    return 1;
  }

  char metadata[sornel::kCdifChunkBytes] = {};
  std::snprintf(metadata, sizeof metadata, "generator=%s\nversion=%s\nseed=0x%llx\n", kGeneratorName, kGeneratorVersion,
                static_cast<unsigned long long>(kSeed));
  const std::vector<uint8_t> wav = sornel::BuildRecordingWav(samples, metadata);
  if (wav.size() != kWavBytes) {
    std::fprintf(stderr, "%s: WAV is %zu bytes, not %zu\n", kGeneratorName, wav.size(), kWavBytes);
    return 1;
  }
  if (!WriteFile(wav_path, wav)) {
    std::fprintf(stderr, "%s: cannot write %s\n", kGeneratorName, wav_path.c_str());
    std::filesystem::remove(wav_path, ec);
    return 2;
  }
  std::string error = sornel::WriteSingleEntryZip(zip_path, "perfect.wav", wav, sornel::kRecordingDosDateTime,
                                                  sornel::ZipMethod::kStored);
  if (error.empty()) error = CheckZipHeader(zip_path, wav);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\n", kGeneratorName, error.c_str());
    std::filesystem::remove(wav_path, ec);
    std::filesystem::remove(zip_path, ec);
    return 2;
  }
  std::printf("%s: wrote %s (%zu bytes) and %s (%ju bytes) in %.1f s\n", kGeneratorName, wav_path.c_str(), wav.size(),
              zip_path.c_str(), static_cast<uintmax_t>(std::filesystem::file_size(zip_path, ec)), SecondsSince(start));
  return 0;
}
