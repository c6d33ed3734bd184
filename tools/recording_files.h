#pragma once
// The byte layouts of the reference recording and its archive.
//
// perfect.wav: "RIFF" header, a 16-byte PCM "fmt " chunk (2 channels, 44,100 Hz, 16 bits), the
// "data" chunk at offset 36, then a 68-byte "CDif" chunk holding the generator's own metadata as
// zero-padded text and a "JUNK" chunk of 28 zero bytes at the end.
// perfect.zip: one stored (method 0, not compressed), unencrypted entry with general-purpose flags 0
// (sizes and CRC in the local header, no data descriptor) and a fixed DOS time stamp, so every build
// writes the same bytes. Pink noise barely deflates (about 1 % smaller), while inflating it is most
// of what a load costs; stored, a load is a copy and a CRC check.
//
// Threads: any thread; the functions share no state.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/recording_layout.h"

namespace sornel {

// DOS date 0x4253 (2013-02-19) in the high half, DOS time 0x0ea5 (01:53:10) in the low half.
inline constexpr uint32_t kRecordingDosDateTime = 0x42530ea5u;

// The whole WAV file for interleaved stereo 16-bit frames at 44,100 Hz. `metadata` fills the "CDif"
// chunk, zero padded; it must be shorter than kCdifChunkBytes (so at least one zero ends it) and
// the sample data must fit the RIFF size field, else the result is empty.
std::vector<uint8_t> BuildRecordingWav(std::span<const int16_t> interleaved, std::string_view metadata);

// Compression methods of a zip entry, as the headers record them.
enum class ZipMethod : uint16_t { kStored = 0, kDeflated = 8 };

// Writes `bytes` as the one entry `entry_name` of a new zip archive at `zip_path` (replacing any
// file there), stored as is or deflated at zlib level 6. Gives an empty string on success, else
// what went wrong.
std::string WriteSingleEntryZip(const std::string& zip_path, const std::string& entry_name,
                                std::span<const uint8_t> bytes, uint32_t dos_date_time, ZipMethod method);

}  // namespace sornel
