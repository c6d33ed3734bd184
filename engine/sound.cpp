#include "engine/sound.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/log.h"

namespace {

// The part of the data a looping sound cycles through: the loop points clipped to the data, or the
// whole data when the clipped region is empty.
struct LoopRegion {
  int start;
  int end;
};

LoopRegion ClipLoopRegion(int loopStart, int loopLength, int dataBytes) {
  const int64_t start = std::clamp<int64_t>(loopStart, 0, dataBytes);
  const int64_t end = std::clamp<int64_t>(static_cast<int64_t>(loopStart) + loopLength, start, dataBytes);
  if (end == start) return {0, dataBytes};
  return {static_cast<int>(start), static_cast<int>(end)};
}

}  // namespace

IOrmixSound::IOrmixSound() { freeFunction = &IOrmixSound::Free; }

IOrmixSound::~IOrmixSound() { sornel::OrmixLog("~IOrmixSound"); }

void IOrmixSound::Free(IOrmixMusic* music) { delete static_cast<IOrmixSound*>(music); }

int IOrmixSound::FillBuffer(void* buffer, int bytes) {
  if (!buffer || bytes <= 0) return 0;
  const double stepNow = step.load();
  std::lock_guard<std::mutex> guard(lock_);
  auto* out = static_cast<unsigned char*>(buffer);
  return stepNow < 0 ? FillBackward_(out, bytes) : FillForward_(out, bytes, stepNow);
}

int IOrmixSound::FillForward_(unsigned char* out, int bytes, double stepNow) {
  const int dataBytes = data ? std::max(length, 0) : 0;
  const LoopRegion region = ClipLoopRegion(loopStart.load(), loopLength.load(), dataBytes);
  const bool loops = loopMode.load() != 0 && dataBytes > 0;

  int pos = std::max(position.load(), 0);
  if (pos > dataBytes) {
    if (!loops) {
      status.store(0);
      return 0;
    }
    pos = region.start;
  }
  const int startPos = pos;
  bool reachedLimit = false;
  int written = 0;
  while (written < bytes) {
    // The loop end is a wrap point only for a position before it; from past it the data end is.
    const int limit = (loops && pos < region.end) ? region.end : dataBytes;
    const int n = std::min(limit - pos, bytes - written);
    if (n > 0) std::memcpy(out + written, data + pos, static_cast<size_t>(n));
    written += n;
    pos += n;
    if (pos < limit) break;
    reachedLimit = true;
    if (!loops) {
      status.store(0);
      pos = 0;
      break;
    }
    pos = region.start;  // a non-empty region: the next pass copies at least one byte
  }
  // A frozen channel (step 0) reads the same bytes again next time.
  if (stepNow == 0.0 && !reachedLimit) pos = startPos;
  position.store(pos);
  return written;
}

int IOrmixSound::FillBackward_(unsigned char* out, int bytes) {
  const int dataBytes = data ? std::max(length, 0) : 0;
  const LoopRegion region = ClipLoopRegion(loopStart.load(), loopLength.load(), dataBytes);
  const bool loops = loopMode.load() != 0 && dataBytes > 0;

  int end = std::clamp(position.load(), 0, dataBytes);
  const int floor = loops ? region.start : 0;
  if (loops && end <= floor) end = region.end;  // wrap from the loop start to the loop end
  if (end <= floor) {
    // Reverse play has reached the start of the data.
    status.store(0);
    position.store(0);
    return 0;
  }
  // One contiguous block ending at the old position, never reaching below the start.
  const int from = std::max(floor, end - bytes);
  const int n = end - from;
  std::memcpy(out, data + from, static_cast<size_t>(n));
  position.store(from);
  return n;
}

int IOrmixSound::Seek(int frame, int /*mode*/) {
  std::lock_guard<std::mutex> guard(lock_);
  const int64_t target = std::max<int64_t>(static_cast<int64_t>(frame) * BytesPerFrame(), 0);
  if (target > length) {
    if (loopMode.load() != 0) {
      position.store(loopStart.load());
      return loopStart.load();
    }
    status.store(0);
    return 0;
  }
  position.store(static_cast<int>(target));
  return static_cast<int>(target);
}

IOrmixSound* Ormix_CreateSound(int channels, int bits, int rate, int bytes, const void* data, int flags) {
  sornel::OrmixLog("Ormix_CreateSound ", bytes);
  auto* sound = new IOrmixSound;
  sound->channels = channels;
  sound->bits = bits;
  sound->sampleRate = rate;
  sound->length = bytes;
  sound->data = static_cast<const unsigned char*>(data);
  sound->status.store(0);
  sound->SetStatus(0);
  if (flags & 1) sound->SetLoopMode(1);
  return sound;
}
