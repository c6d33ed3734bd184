#pragma once
// A music source over PCM bytes held in a vector, for the engine's tests. It plays once (status 0
// at the end of its data) or wraps when looping, records what the channel asked of it, and counts
// its own destruction in a counter the test owns.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/music.h"

namespace sornel::test {

class PcmSource : public IOrmixMusic {
 public:
  static PcmSource* Create(int channelCount, int bitCount, int rate, std::vector<uint8_t> pcm,
                           int* freeCount = nullptr) {
    auto* source = new PcmSource;
    source->channels = channelCount;
    source->bits = bitCount;
    source->sampleRate = rate;
    source->length = static_cast<int>(pcm.size());
    source->seekable = 1;
    source->pcm_ = std::move(pcm);
    source->freeCount_ = freeCount;
    source->freeFunction = &PcmSource::Free;
    return source;
  }

  int FillBuffer(void* buffer, int bytes) override {
    fillCalls.fetch_add(1);
    if (recordRequests) requests.push_back(bytes);
    auto* out = static_cast<uint8_t*>(buffer);
    int written = 0;
    int pos = position.load();
    while (written < bytes) {
      const int n = std::max(0, std::min(bytes - written, length - pos));
      if (n > 0) std::memcpy(out + written, pcm_.data() + pos, static_cast<size_t>(n));
      written += n;
      pos += n;
      if (pos < length) break;
      if (loopMode.load() == 0 || length == 0) {
        status.store(0);
        break;
      }
      pos = 0;
    }
    position.store(pos);
    if (recordRequests) answers.push_back(written);
    return written;
  }

  int Seek(int target, int mode) override {
    position.store(mode == 1 ? target * BytesPerFrame() : target);
    return position.load();
  }

  std::atomic<int> fillCalls{0};
  bool recordRequests = true;
  std::vector<int> requests;
  std::vector<int> answers;

 protected:
  std::vector<uint8_t> pcm_;

 private:
  static void Free(IOrmixMusic* music) {
    auto* self = static_cast<PcmSource*>(music);
    if (self->freeCount_) ++*self->freeCount_;
    delete self;
  }

  int* freeCount_ = nullptr;
};

// Little-endian byte images of sample lists.
inline std::vector<uint8_t> Bytes16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out(samples.size() * 2);
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

inline std::vector<uint8_t> BytesFloat(const std::vector<float>& samples) {
  std::vector<uint8_t> out(samples.size() * 4);
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

}  // namespace sornel::test
