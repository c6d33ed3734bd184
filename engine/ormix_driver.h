#pragma once
// The engine's side of the driver framework: the native output-driver interface and the driver
// wrapper the output module derives its concrete driver from.
//
// Threads: main thread only (creation, selection, start, shutdown).

#include <memory>
#include <string>

#include "engine/audio_driver.h"

class IOrmixChannel;

// A native output driver, owned by exactly one TOrmixDriver.
class IOrmixAudioDriver {
 public:
  virtual ~IOrmixAudioDriver() = default;
  virtual int Startup() = 0;   // 1 when output runs
  virtual int Shutdown() = 0;  // 1
  // Housekeeping on the application thread, about every timer tick.
  virtual void Idle() = 0;
  // Replaces the output by a fresh one, made ready in the background and started by the next
  // Startup, so that what is mixed first after that Startup is heard first, and at once; 1 when it
  // does. The base does nothing and gives 0.
  virtual int Hold() { return 0; }
  // 1 while the output runs (not held, not lost). The base gives 0.
  virtual int Running() { return 0; }
  // Why the last Startup failed although something answered, for the user; empty by default.
  virtual std::string Problem() { return {}; }
  // A new channel appended to the mixer's list.
  virtual IOrmixChannel* AllocChannel();
};

class TOrmixDriver : public TAudioDriver {
 public:
  std::string Name() override;     // _name
  int Startup() override;          // the native driver's Startup, 0 without one
  int Shutdown() override;         // the native driver's Shutdown, 0 without one
  void Idle() override;            // the native driver's Idle
  int Hold() override;             // the native driver's Hold, 0 without one
  int Running() override;          // the native driver's Running, 0 without one
  std::string Problem() override;  // the native driver's Problem, empty without one
  // A TOrmixSound over the sample's PCM (see engine/ormix_wrappers.h).
  std::shared_ptr<TSound> CreateSound(std::shared_ptr<TAudioSample> sample, int flags) override;
  // A TOrmixChannel over the native driver's new channel; nullptr when it gives none.
  std::shared_ptr<TChannel> AllocChannel() override;

  std::unique_ptr<IOrmixAudioDriver> _driver;
  std::string _name;
};
