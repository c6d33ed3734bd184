#pragma once
// One 16-bit stereo frame as the sound server's null sink stores it.

#include <cstdint>
#include <ostream>

namespace sornel::test {

struct StereoFrame {
  int16_t left = 0;
  int16_t right = 0;

  bool IsSilent() const { return left == 0 && right == 0; }
  friend bool operator==(const StereoFrame&, const StereoFrame&) = default;
  friend std::ostream& operator<<(std::ostream& os, const StereoFrame& f) {
    return os << "(" << f.left << ", " << f.right << ")";
  }
};

}  // namespace sornel::test
