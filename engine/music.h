#pragma once
// IOrmixMusic: the native base of every music source. A source hands out raw interleaved PCM in its
// own format (8-bit unsigned, 16-bit signed little-endian or 32-bit float; 1 or 2 channels) and keeps
// its own read position, status and loop settings.
//
// Ownership: reference counted. Every holder (a music wrapper, a channel, a channel wrapper, a
// decoding stream) takes one reference with Retain and gives it back with Release; the Release that
// brings the count to 0 calls the source's free function, which destroys it. Never delete a source
// directly: the destructor is protected for that reason.
//
// Threads: FillBuffer runs on the output thread (or a decoding worker) under the lock of the channel
// that plays the source; Seek on the application thread under the same lock. Both are called
// through LockedFillBuffer / LockedSeek, which add the source's own lock. The fields shared
// between those threads (position, status, loop settings, step, the count) are atomics, so the
// lock-free getters and setters read and store them whole.

#include <atomic>
#include <cstdint>
#include <mutex>

class IOrmixChannel;

class IOrmixMusic {
 public:
  using FreeFunction = void (*)(IOrmixMusic* music);

  // Writes at most `bytes` bytes of PCM at `buffer` and gives how many it wrote. At the end of the
  // data it wraps (loop mode non-zero) or sets status 0 and gives what it had.
  virtual int FillBuffer(void* buffer, int bytes) = 0;
  virtual int Seek(int position, int mode) = 0;

  // mode 0: bytes, 1: frames, 2: milliseconds (truncated toward zero). A format without whole
  // frames (0 channels, fewer than 8 bits) or a rate of 0 answers 0 for frames and milliseconds.
  virtual int GetLength(int mode);
  virtual int GetPosition(int mode);
  virtual int GetStatus();
  virtual void SetStatus(int status);
  virtual int GetChannels();
  virtual int GetBits();
  virtual int GetSampleRate();
  virtual int GetLoopMode();
  virtual void SetLoopMode(int mode);
  virtual int IsSeekable();
  virtual void Retain();
  virtual void Release();
  virtual int GetRefCount();
  // Attaches this source to `channel`, or to a new channel appended to the mixer when it is null;
  // takes one reference for the channel and leaves the channel paused. Defined with the channel model.
  virtual IOrmixChannel* Cue(IOrmixChannel* channel);

  // FillBuffer and Seek under the source's own lock. Every holder reads and seeks through these
  // (a channel's Mix and Seek, a decoding stream's worker, the application through TMusic), so a
  // source that several of them share is never read or moved by two threads at once. The lock is
  // the last in the lock order (mixer, channel, source) and is held for one fill or one seek.
  // Threads: any.
  int LockedFillBuffer(void* buffer, int bytes);
  int LockedSeek(int position, int mode);

  // (bits / 8) × channels, 0 for formats without whole bytes.
  int BytesPerFrame() const;

  // Set by the concrete source before it is shared.
  int sampleRate = 0;
  int channels = 0;
  int bits = 0;
  int length = 0;  // total PCM bytes
  int seekable = 0;
  // Shared with the thread that fills.
  std::atomic<int> position{0};  // bytes; the next byte the source will deliver
  std::atomic<int> loopMode{0};
  std::atomic<int> loopStart{0};   // bytes
  std::atomic<int> loopLength{0};  // bytes
  std::atomic<int> status{0};      // 1 running, 0 stopped or ended
  std::atomic<int> refCount{0};
  std::atomic<double> step{0.0};  // source frames per output frame; negative plays backwards
  FreeFunction freeFunction = nullptr;
  // The source's own lock, taken by LockedFillBuffer and LockedSeek.
  std::mutex sourceLock;

 protected:
  IOrmixMusic() = default;
  virtual ~IOrmixMusic() = default;
  IOrmixMusic(const IOrmixMusic&) = delete;
  IOrmixMusic& operator=(const IOrmixMusic&) = delete;

  // The byte/frame/millisecond conversion shared by GetLength and GetPosition.
  int ConvertBytes(int bytes, int mode) const;
};

namespace sornel {

// `bytes` of PCM in position and length mode `mode`: 0 bytes, 1 frames of `frameBytes` bytes, 2 milliseconds
// at `sampleRate` (truncated toward zero). Frames and milliseconds are 0 without whole frames or without a
// rate; any other mode gives 0. Shared by the sources and the channels that mirror their positions.
int ConvertPcmBytes(int bytes, int mode, int frameBytes, int sampleRate);

// Release(music) when music is not null.
void ReleaseMusic(IOrmixMusic* music);

}  // namespace sornel
