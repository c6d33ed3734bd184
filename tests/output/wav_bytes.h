#pragma once
// Builds WAV files in memory for the decoding tests, one labelled field at a time.

#include <cstdint>
#include <string>
#include <vector>

namespace sornel::test {

class WavBytes {
 public:
  // Byte by byte: GCC 12 at -O3 takes a range insert into the still empty vector for an overflow.
  WavBytes& Tag(const std::string& four) {
    for (const char c : four) bytes_.push_back(static_cast<uint8_t>(c));
    return *this;
  }
  WavBytes& U16(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  WavBytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  WavBytes& Raw(const std::vector<uint8_t>& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
  }
  WavBytes& Fill(int count, uint8_t value) {
    bytes_.insert(bytes_.end(), static_cast<size_t>(count), value);
    return *this;
  }
  // "RIFF", a size, "WAVE".
  WavBytes& Header() { return Tag("RIFF").U32(0).Tag("WAVE"); }
  // A PCM "fmt " chunk of 16 bytes (or `size` with the extra bytes zero).
  WavBytes& Format(int channels, int rate, int bits, uint16_t tag = 1, int size = 16) {
    const int align = channels * bits / 8;
    Tag("fmt ").U32(static_cast<uint32_t>(size));
    U16(tag).U16(static_cast<uint16_t>(channels)).U32(static_cast<uint32_t>(rate));
    U32(static_cast<uint32_t>(rate * align)).U16(static_cast<uint16_t>(align));
    U16(static_cast<uint16_t>(bits));
    return Fill(size > 16 ? size - 16 : 0, 0);
  }
  // A chunk with its body and, after an odd size, RIFF's pad byte.
  WavBytes& Chunk(const std::string& id, const std::vector<uint8_t>& body, bool pad = true) {
    Tag(id).U32(static_cast<uint32_t>(body.size())).Raw(body);
    if (pad && body.size() % 2) bytes_.push_back(0);
    return *this;
  }
  size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// 0, 1, 2, ... (mod 256): sample data whose every byte says where it came from.
inline std::vector<uint8_t> Ramp(int count, int first = 0) {
  std::vector<uint8_t> v(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i);
  return v;
}

}  // namespace sornel::test
