#pragma once
// Which sink the PulseAudio-protocol server plays to by default, as it changes: a receiver plugged in over
// HDMI, a headset connected, the user's choice in the desktop's sound settings.
//
// A DefaultSinkWatch keeps a connection of its own to the server on a background thread
// (engine/background_threads.h) that sleeps in libpulse's poll until the server reports a change: it costs
// nothing while nothing changes. When the connection ends (the server went away), the watch ends with it;
// Alive() then says so and a new one can be made once the server is back.
//
// Threads: any thread but the output thread; the watch's own thread talks to the server.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace sornel {

class DefaultSinkWatch {
 public:
  // Connects (without autospawn) to the server the environment names and starts watching.
  DefaultSinkWatch();
  // Stops watching; the thread ends soon after, on its own.
  ~DefaultSinkWatch();
  DefaultSinkWatch(const DefaultSinkWatch&) = delete;
  DefaultSinkWatch& operator=(const DefaultSinkWatch&) = delete;

  // The default sink's name as last reported; empty until the server has said.
  std::string DefaultSink() const;
  // How often the default sink has changed since the watch began: a number to compare with an earlier one.
  uint64_t Changes() const;
  // Still connected (or still connecting).
  bool Alive() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace sornel
