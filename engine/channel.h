#pragma once
// IOrmixChannel: one playing voice of the mixer. A channel pulls raw PCM from exactly one music
// source, resamples it to 44,100 Hz stereo float with cosine interpolation, applies volume and the
// balance law, adds the result into the output block and keeps a peak meter per side.
//
// Ownership: a channel holds one counted reference on its source. Channels appended to the mixer's
// list are destroyed by the mixer once they are marked dispose-when-idle and have stopped playing.
//
// Threads: Mix runs on the output thread under the mixer lock and the channel lock, and decides
// there whether the channel has run dry. Stop, SetPaused, Seek and AdjustRate take the channel lock
// on the application thread (each for a few stores), so none of them is lost to a decision Mix
// made on the state before it. Every other setter and getter takes no lock: the values they touch
// are atomics and take effect from the next frame the mixer renders.
// Lock order everywhere: mixer lock, then channel lock, then a source's own lock.

#include <atomic>
#include <memory>
#include <mutex>

class IOrmixMusic;
class ChannelVoice;

class IOrmixChannel {
 public:
  IOrmixChannel();
  virtual ~IOrmixChannel();
  IOrmixChannel(const IOrmixChannel&) = delete;
  IOrmixChannel& operator=(const IOrmixChannel&) = delete;

  virtual void Stop();
  virtual void SetPaused(int paused);
  virtual void SetVolume(float volume);
  virtual void SetPan(float pan);
  virtual void SetDepth(float depth);
  virtual void SetRate(float rate);
  virtual int Playing();
  virtual int GetPosition(int mode);
  virtual int GetLength(int mode);
  virtual void Seek(int position, int mode);
  virtual int GetLoopMode();
  virtual void SetLoopMode(int loop);
  virtual void SetLoopPoints(int startFrame, int lengthFrames);
  virtual void GetLevels(double* left, double* right);
  virtual int IsSeekable();
  // Output thread only, called by MixAll. Always gives 0.
  virtual int Mix(float* out, unsigned frames);
  // Body of a channel's worker thread; the plain channel has none.
  virtual int ThreadProc();

  // A temporary speed offset: under the channel lock, a delta of the opposite sign replaces the
  // adjuster, any other delta is added to it. It decays by 0.9 every 513 output frames.
  void AdjustRate(double delta);

  // Once set, the mixer destroys the channel after it stops playing.
  void MarkDisposeWhenIdle();

  // (bits / 8) × channels of the attached source's format, 0 without whole frames.
  int BytesPerFrame() const;

  // --- State. The engine core owns its meaning; the fields shared with the output thread are
  // atomics. `source` changes only under the mixer lock (Cue, effect insertion).
  IOrmixMusic* source = nullptr;
  std::mutex lock;
  std::unique_ptr<ChannelVoice> voice;
  std::atomic<int> sampleRate{0};
  std::atomic<int> channels{0};
  std::atomic<int> bits{0};
  std::atomic<int> length{0};    // bytes
  std::atomic<int> position{0};  // bytes; mirrors the source's read position after every mix
  std::atomic<int> loopFlag{0};
  std::atomic<int> loopStart{0};   // bytes
  std::atomic<int> loopLength{0};  // bytes
  std::atomic<int> playing{0};
  std::atomic<int> disposeWhenIdle{0};
  // The source has handed out its last bytes (status 0 after a fill); the voice still plays what
  // its buffer holds and the channel stops once that has run dry, so the end is heard whole.
  std::atomic<int> sourceEnded{0};
  std::atomic<float> volume{1.0f};
  std::atomic<float> rate{1.0f};

  // Link of the list of channels waiting for the engine's service thread to destroy them
  // (engine/output_thread.h); set only once the channel is out of the mixer's list.
  IOrmixChannel* retiredNext_ = nullptr;
};
