#include "tools/recording_files.h"

#include <minizip/zip.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace sornel {
namespace {

void PutTag(std::vector<uint8_t>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

void PutLe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kChannels = 2;
constexpr uint32_t kSampleRateHz = 44'100;
constexpr uint16_t kBitsPerSample = 16;
constexpr uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;

}  // namespace

std::vector<uint8_t> BuildRecordingWav(std::span<const int16_t> interleaved, std::string_view metadata) {
  const uint64_t data_bytes = static_cast<uint64_t>(interleaved.size() / 2) * kBlockAlign;
  // "WAVE" + fmt chunk + data chunk header + data + CDif chunk + JUNK chunk.
  const uint64_t riff_size = 4 + (8 + 16) + 8 + data_bytes + (8 + kCdifChunkBytes) + (8 + kJunkChunkBytes);
  if (metadata.size() >= kCdifChunkBytes || riff_size > std::numeric_limits<uint32_t>::max()) return {};

  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(riff_size + 8));
  PutTag(out, "RIFF");
  PutLe32(out, static_cast<uint32_t>(riff_size));
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  PutLe32(out, 16);
  PutLe16(out, kFormatPcm);
  PutLe16(out, kChannels);
  PutLe32(out, kSampleRateHz);
  PutLe32(out, kSampleRateHz * kBlockAlign);
  PutLe16(out, kBlockAlign);
  PutLe16(out, kBitsPerSample);
  PutTag(out, "data");
  PutLe32(out, static_cast<uint32_t>(data_bytes));
  // A trailing odd sample is not part of a frame and is left out, as data_bytes says.
  for (size_t i = 0; i < (interleaved.size() / 2) * 2; ++i) {
    PutLe16(out, static_cast<uint16_t>(interleaved[i]));
  }
  PutTag(out, "CDif");
  PutLe32(out, kCdifChunkBytes);
  out.insert(out.end(), metadata.begin(), metadata.end());
  out.insert(out.end(), kCdifChunkBytes - metadata.size(), 0);
  PutTag(out, "JUNK");
  PutLe32(out, kJunkChunkBytes);
  out.insert(out.end(), kJunkChunkBytes, 0);
  return out;
}

std::string WriteSingleEntryZip(const std::string& zip_path, const std::string& entry_name,
                                std::span<const uint8_t> bytes, uint32_t dos_date_time, ZipMethod method) {
  zipFile zip = zipOpen(zip_path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return "cannot create " + zip_path;

  zip_fileinfo info;
  std::memset(&info, 0, sizeof info);
  info.dosDate = dos_date_time;  // used as is when non-zero; tmz_date is then ignored
  // Levels 1, 2, 8 and 9 would set deflate option bits in the general-purpose flags; 6 leaves them 0.
  // A stored entry takes level 0.
  const int level = method == ZipMethod::kDeflated ? 6 : 0;
  std::string error;
  if (zipOpenNewFileInZip(zip, entry_name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, static_cast<int>(method),
                          level) != ZIP_OK) {
    error = "cannot add " + entry_name + " to " + zip_path;
  }
  // zipWriteInFileInZip takes an unsigned count: hand the bytes over in slices.
  constexpr size_t kSlice = size_t{1} << 20;
  for (size_t at = 0; error.empty() && at < bytes.size(); at += kSlice) {
    const size_t count = std::min(kSlice, bytes.size() - at);
    if (zipWriteInFileInZip(zip, bytes.data() + at, static_cast<unsigned>(count)) != ZIP_OK) {
      error = "cannot write " + entry_name + " into " + zip_path;
    }
  }
  if (error.empty() && zipCloseFileInZip(zip) != ZIP_OK) error = "cannot finish " + entry_name;
  if (zipClose(zip, nullptr) != ZIP_OK && error.empty()) error = "cannot close " + zip_path;
  return error;
}

}  // namespace sornel
