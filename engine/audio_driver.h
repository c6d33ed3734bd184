#pragma once
// The audio-driver framework the application is written against: a chain of named drivers of which
// one is current, sounds made from in-memory samples, and channels with stop, pause, volume, pan,
// depth and rate. The base types here are the "null" behaviour; the engine's wrappers
// (engine/ormix_driver.h) derive from them.
//
// Threads: main thread only.

#include <cstdint>
#include <memory>
#include <string>

// A playing voice as the application sees it. The base does nothing and gives 0.
class TChannel {
 public:
  virtual ~TChannel() = default;
  virtual int Stop() { return 0; }
  virtual int SetPaused(int /*paused*/) { return 0; }
  virtual int SetVolume(float /*volume*/) { return 0; }
  virtual int SetPan(float /*pan*/) { return 0; }
  virtual int SetDepth(float /*depth*/) { return 0; }
  virtual int SetRate(float /*rate*/) { return 0; }
  virtual int Playing() { return 0; }
};

namespace sornel {

// Sample-format codes: 1 mono 8-bit, 2 mono 16-bit, 3 mono 16-bit, 4 stereo 8-bit,
// 5 stereo 16-bit, 6 stereo 16-bit, 0 empty. Codes outside 0..6 answer 0.
int FormatBytesPerFrame(int format);
int FormatChannels(int format);

}  // namespace sornel

// PCM in memory. Frees `samples` when it owns them (capacity >= 0).
class TAudioSample {
 public:
  // A sample owning frames × FormatBytesPerFrame(format) zeroed bytes; nullptr for a bad format or size.
  static std::shared_ptr<TAudioSample> Create(int frames, int hertz, int format);
  // A sample over memory somebody else owns (capacity −1).
  static std::shared_ptr<TAudioSample> Borrow(uint8_t* samples, int frames, int hertz, int format);
  ~TAudioSample();
  TAudioSample(const TAudioSample&) = delete;
  TAudioSample& operator=(const TAudioSample&) = delete;

  uint8_t* samples = nullptr;
  int length = 0;  // frames
  int hertz = 0;
  int format = 0;
  int capacity = -1;  // bytes owned; −1 when the memory is not ours

 private:
  TAudioSample() = default;
};

class TSound {
 public:
  virtual ~TSound() = default;
  virtual std::shared_ptr<TChannel> Play(std::shared_ptr<TChannel> channel);
  virtual std::shared_ptr<TChannel> Cue(std::shared_ptr<TChannel> channel);
};

// A driver. Constructing one links it in front of the process-wide chain (the newest is found
// first); destroying it unlinks it. The base is the "Null" driver: it starts, and plays nothing.
class TAudioDriver {
 public:
  TAudioDriver();
  virtual ~TAudioDriver();
  TAudioDriver(const TAudioDriver&) = delete;
  TAudioDriver& operator=(const TAudioDriver&) = delete;

  virtual std::string Name();  // "Null"
  virtual int Startup();       // 1
  virtual int Shutdown();      // 0
  // Housekeeping the application runs about every timer tick; the base does nothing.
  virtual void Idle() {}
  // Readies a fresh output for the next Startup, so that what is mixed first after it is heard first
  // and at once; 1 when it does. The base does nothing and gives 0.
  virtual int Hold() { return 0; }
  // 1 while the driver's output runs; the base ("Null") plays nothing and gives 0.
  virtual int Running() { return 0; }
  // Why the last Startup failed although something answered; empty by default.
  virtual std::string Problem() { return {}; }
  virtual std::shared_ptr<TSound> CreateSound(std::shared_ptr<TAudioSample> sample, int flags);
  virtual std::shared_ptr<TChannel> AllocChannel();
  // Asks the current driver's CreateSound for `sample`.
  virtual std::shared_ptr<TSound> LoadSound(std::shared_ptr<TAudioSample> sample, int flags);

  TAudioDriver* _succ = nullptr;  // next (older) driver in the chain
};

namespace sornel {

// Starts the framework once: makes the "Null" driver and registers the end-of-run hook that shuts
// the current driver down at process exit.
void StartAudioModule();

}  // namespace sornel

// Finds the driver whose lower-cased Name equals the lower-cased `name`, walking from the newest.
// Shuts the current driver down first and leaves "Null" current unless the found driver starts.
// Gives 1 when a driver of that name was found and started, else 0.
int SelectAudioDriver(const std::string& name);

// The current driver, choosing one on first use ("DirectSound", then "Null").
TAudioDriver* CurrentAudioDriver();

// Channel forwarders: call the operation on `channel` (nothing for null) and give 0.
int ChannelStop(const std::shared_ptr<TChannel>& channel);
int ChannelSetVolume(const std::shared_ptr<TChannel>& channel, float volume);
int ChannelSetPan(const std::shared_ptr<TChannel>& channel, float pan);
int ChannelSetDepth(const std::shared_ptr<TChannel>& channel, float depth);
int ChannelSetRate(const std::shared_ptr<TChannel>& channel, float rate);
int ChannelPause(const std::shared_ptr<TChannel>& channel);
int ChannelResume(const std::shared_ptr<TChannel>& channel);
int ChannelPlaying(const std::shared_ptr<TChannel>& channel);
