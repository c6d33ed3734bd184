/*
 * Supplies what concrete sources share: unit conversion, state accessors, reference counting and
 * locked access. Length and position are held in bytes and converted on each query. The locked
 * calls wrap the subclass's own FillBuffer and Seek.
 */
#include "engine/music.h"

int IOrmixMusic::BytesPerFrame() const { return (bits / 8) * channels; }

namespace sornel {

int ConvertPcmBytes(int bytes, int mode, int frameBytes, int sampleRate) {
  switch (mode) {
    case 0:
      return bytes;
    case 1:
      return frameBytes > 0 ? bytes / frameBytes : 0;
    case 2: {
      const double bytesPerMs = 0.001 * sampleRate * frameBytes;
      // At 44100 Hz with 4-byte frames a millisecond is about 176.4 bytes, so 1000 bytes give 5.
      // The test keeps a zero rate or frame size from dividing.
      return bytesPerMs > 0.0 ? static_cast<int>(bytes / bytesPerMs) : 0;
    }
    default:
      return 0;
  }
}

}  // namespace sornel

int IOrmixMusic::ConvertBytes(int bytes, int mode) const {
  return sornel::ConvertPcmBytes(bytes, mode, BytesPerFrame(), sampleRate);
}

int IOrmixMusic::GetLength(int mode) { return ConvertBytes(length, mode); }
int IOrmixMusic::GetPosition(int mode) { return ConvertBytes(position.load(), mode); }
int IOrmixMusic::GetStatus() { return status.load(); }
void IOrmixMusic::SetStatus(int value) { status.store(value); }
int IOrmixMusic::GetChannels() { return channels; }
int IOrmixMusic::GetBits() { return bits; }
int IOrmixMusic::GetSampleRate() { return sampleRate; }
int IOrmixMusic::GetLoopMode() { return loopMode.load(); }
void IOrmixMusic::SetLoopMode(int mode) { loopMode.store(mode); }
int IOrmixMusic::IsSeekable() { return seekable; }
void IOrmixMusic::Retain() { refCount.fetch_add(1, std::memory_order_relaxed); }

// fetch_sub returns the count before the decrement, hence the extra - 1; without a free function
// nothing is destroyed.
void IOrmixMusic::Release() {
  // acq_rel: whatever a holder wrote before letting go is visible to the one that frees.
  if (refCount.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0 && freeFunction) freeFunction(this);
}

int IOrmixMusic::GetRefCount() { return refCount.load(); }

void sornel::ReleaseMusic(IOrmixMusic* music) {
  if (music) music->Release();
}

// The mutex is not recursive: a FillBuffer or Seek override must not call either locked wrapper on
// its own source.
int IOrmixMusic::LockedFillBuffer(void* buffer, int bytes) {
  std::lock_guard<std::mutex> guard(sourceLock);
  return FillBuffer(buffer, bytes);
}

int IOrmixMusic::LockedSeek(int target, int mode) {
  std::lock_guard<std::mutex> guard(sourceLock);
  return Seek(target, mode);
}
