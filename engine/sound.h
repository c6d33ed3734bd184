#pragma once
// IOrmixSound: a music source over PCM bytes in memory that somebody else owns. The owner can be
// handed to the sound (`dataOwner`): a native channel may go on playing the sound after every
// wrapper is gone, so the bytes must live as long as the sound. It honours the loop points the
// channel hands in.
//
// Reading never leaves [data, data + length): positions before the data read from its start,
// positions past it end the sound (or wrap when looping), and loop points are clipped to the data.
// A loop region of length 0 loops over the whole data. Reverse play (a negative step) reads the
// block before the position; at the start it ends the sound, or wraps to the loop end when looping.
//
// Threads: FillBuffer on the output thread and Seek on the application thread, both under the
// playing channel's lock; each also takes the sound's own lock (innermost in the lock order).

#include <memory>
#include <mutex>

#include "engine/music.h"

class IOrmixSound : public IOrmixMusic {
 public:
  // Frees a sound (its free function).
  static void Free(IOrmixMusic* music);

  int FillBuffer(void* buffer, int bytes) override;
  // `frame` × bytes per frame; `mode` is ignored. Past the length: loop start when looping (and
  // that is the answer), else status 0 and the answer 0. Otherwise the answer is the new position.
  int Seek(int frame, int mode) override;

  const unsigned char* data = nullptr;    // not owned...
  std::shared_ptr<const void> dataOwner;  // ...but kept alive through this, when set

 private:
  friend IOrmixSound* Ormix_CreateSound(int, int, int, int, const void*, int);
  IOrmixSound();
  ~IOrmixSound() override;

  int FillForward_(unsigned char* out, int bytes, double stepNow);
  int FillBackward_(unsigned char* out, int bytes);

  std::mutex lock_;
};

// A new in-memory sound over `bytes` bytes at `data` (logs "Ormix_CreateSound " and the byte count).
// Status 0; bit 0 of `flags` turns looping on. Its count is 0: the caller retains.
// Threads: application thread.
IOrmixSound* Ormix_CreateSound(int channels, int bits, int rate, int bytes, const void* data, int flags);
