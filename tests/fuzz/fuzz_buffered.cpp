// Feeds arbitrary read/seek sequences through a TBufferedStream over a memory stream and checks
// every byte against the plain memory: aborts on any mismatch.
//
// Input: byte 0 picks the capacity, bytes 1-2 the data length; then each 3-byte step is an
// operation (low bit: seek or read) and a 16-bit argument.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "streams/buffered_stream.h"
#include "streams/ram_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int32_t capacity = 1000 + data[0] * 37;
  const int32_t length = (data[1] | (data[2] << 8)) % 30000;
  std::vector<uint8_t> plain(static_cast<size_t>(length));
  for (int32_t i = 0; i < length; ++i) plain[i] = static_cast<uint8_t>(i * 7 + (i >> 8));

  auto inner = TRamStream::Create(plain.data(), length, 1, 0);
  auto stream = NewBufferedStream(inner, capacity);
  int32_t position = 0;
  std::vector<uint8_t> out(70000);
  for (size_t at = 3; at + 3 <= size; at += 3) {
    const int32_t argument = data[at + 1] | (data[at + 2] << 8);
    if (data[at] & 1) {
      // Seek: mostly near the current position, sometimes anywhere, also past the end.
      int32_t target = (data[at] & 2) ? position + argument - 32768 : argument;
      if (target < 0) target = 0;
      if (stream->Seek(target) != target) __builtin_trap();
      position = target;
    } else {
      const int32_t count = (data[at] & 2) ? argument : argument % 300;
      const int32_t n = stream->Read(out.data(), count);
      const int32_t expected = position >= length ? 0 : std::min(count, length - position);
      if (n != expected) __builtin_trap();
      if (n > 0 && std::memcmp(out.data(), plain.data() + position, static_cast<size_t>(n)) != 0) __builtin_trap();
      position += n;
    }
    if (stream->Pos() != position) __builtin_trap();
  }
  return 0;
}
