#pragma once
// The reference recording's sizes, the one place they are written down: the generator builds perfect.wav to
// them, and the tests that read it back (from the build tree, the embedded archive or a load) check against
// them.
//
// perfect.wav: a 44-byte header ("RIFF", a 16-byte "fmt " chunk, the "data" chunk's header), the 16-bit
// stereo frames, then a "CDif" chunk of kCdifChunkBytes and a "JUNK" chunk of kJunkChunkBytes.

#include <cstdint>

namespace sornel {

inline constexpr int32_t kRecordingFrames = 10'555'674;
inline constexpr int32_t kRecordingFrameBytes = 4;  // 2 channels × 16 bits
inline constexpr int32_t kRecordingDataStart = 44;  // the first frame's byte in perfect.wav
inline constexpr int32_t kRecordingDataBytes = kRecordingFrames * kRecordingFrameBytes;
inline constexpr uint32_t kCdifChunkBytes = 68;
inline constexpr uint32_t kJunkChunkBytes = 28;
// The whole file: header, frames, and the two chunks with their 8-byte headers.
inline constexpr int32_t kRecordingWavBytes =
    kRecordingDataStart + kRecordingDataBytes + 8 + int32_t{kCdifChunkBytes} + 8 + int32_t{kJunkChunkBytes};

static_assert(kRecordingDataBytes == 42'222'696);
static_assert(kRecordingWavBytes == 42'222'852);

}  // namespace sornel
