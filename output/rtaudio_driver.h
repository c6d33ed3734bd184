#pragma once
// The output driver: RtAudioDriver plays the engine's mix on the default output device through
// RtAudio; TOrmixRtAudioDriver is the driver front-end that owns it under the name "Ormix RtAudio".
//
// The output stream is fixed: 2 channels of interleaved 32-bit float at 44,100 frames per second,
// 1,024 frames per block requested (RtAudio may grant another size), 3 device buffers, real-time
// scheduling of the callback thread at priority 1. The mixer writes that format directly, so
// nothing is converted here.
//
// RtAudio reports failures by throwing RtAudioError; nothing here lets one escape. A device that
// cannot be opened makes Startup give 0 and the program runs on silent.

#include <rtaudio/RtAudio.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/ormix_driver.h"

class RtAudioDriver : public IOrmixAudioDriver {
 public:
  // Picks RtAudio's first working API and looks for the default output device. Logs
  // "RtAudioDriver::RtAudioDriver", then "Audio drivers found=<count>" (input devices counted
  // too) or "No audio output device found!" — in which case the stream parameters stay zero and
  // Startup will fail. Never throws: an RtAudio that cannot be made counts as no device.
  // Threads: main.
  RtAudioDriver();

  // Logs "~RtAudioStream"; runs Shutdown first unless the stream is already shut; then releases
  // RtAudio. Threads: main.
  ~RtAudioDriver() override;

  RtAudioDriver(const RtAudioDriver&) = delete;
  RtAudioDriver& operator=(const RtAudioDriver&) = delete;

  // Opens and starts the output stream; 1 when it runs. While a stream runs it gives 1 at once,
  // logging nothing. After Shutdown it opens a new stream. On an RtAudio failure it closes
  // whatever was half opened, leaves `started` at 0 and gives 0; a later call tries again.
  // Threads: main.
  int Startup() override;

  // Logs "RtAudioDriver::Shutdown", closes the stream if one is open (which stops it) and gives 1.
  // `started` goes back to 0, so a later Startup reopens. Threads: main.
  int Shutdown() override;

  // Does nothing. Threads: any.
  void Idle() override;

  // The stream's callback, run by RtAudio once per block on the callback thread it creates when
  // the stream opens. `outputBuffer` holds `frames` interleaved stereo float frames (2 × frames
  // floats, left first); MixAll overwrites all of them. Gives 0 so RtAudio keeps the stream
  // running. The input buffer, stream time, status flags (underflow included) and user data are
  // ignored. It must return within one block (23.2 ms at 1,024 frames), so it does nothing but
  // call MixAll: no allocation, no I/O, no lock of its own (MixAll takes the mixer lock).
  // Threads: RtAudio's callback thread (safe to call from any thread that may run MixAll).
  static int OutputCallback(void* outputBuffer, void* inputBuffer, unsigned int frames,
                            double streamTime, RtAudioStreamStatus status, void* userData);

  // The nominal output format; set by the constructor, read by nothing else.
  int32_t sampleRate = 0;
  int32_t channels = 0;
  int32_t bits = 0;
  // Null when RtAudio could not be made (its constructor threw).
  std::unique_ptr<RtAudio> audio;
  RtAudio::StreamParameters outputParameters{};  // all 0 until a device is found
  RtAudio::StreamOptions options{};              // all 0 / empty until Startup
  // Frames per block: 1,024 requested; RtAudio writes back the size it grants.
  unsigned int bufferFrames = 0;
  // 1 once Shutdown has closed the stream, back to 0 when Startup opens a new one; the destructor
  // reads it to close a stream that is still open. Main thread only.
  int32_t shutDown = 0;
  // 1 while an opened stream runs. Main thread only.
  int32_t started = 0;
};

// The driver front-end for RtAudioDriver. At most one exists per process; it lives for the whole
// run (the stream-driver registry and the driver chain refer to it).
class TOrmixRtAudioDriver : public TOrmixDriver {
 public:
  // The process-wide instance. The first call makes it — with a new RtAudioDriver (device
  // enumeration happens here) and `name` — and enters it into the driver chain; later calls give
  // the same object and ignore `name`. Threads: main.
  static TOrmixDriver* Create(const std::string& name);

  // Deletes the RtAudioDriver (closing its stream if it is still open), then leaves the chain.
  ~TOrmixRtAudioDriver() override;

 private:
  TOrmixRtAudioDriver() = default;
};

// The driver module's one-time start: starts the engine, then creates the RtAudio front-end as
// "Ormix RtAudio" and registers it with the stream-driver registry. Later calls do nothing.
// Threads: main.
void StartRtAudioDriverModule();
