#pragma once
// A measurement microphone on a crystal of its own, live on a PulseAudio-protocol server of a test's own
// (PrivateSoundServer): what a sink plays, heard through a room and recorded on a clock that runs `ppm` apart
// from the sink's, arrives at the monitor of a null sink "micbus", which is the microphone a test measures with
// (`sornel --measure --mic micbus.monitor`).
//
// While the object lives its own thread records the sink's monitor (every channel, float, at the sink's rate),
// hears each speaker of the room in it (per sink channel a delay in whole frames of the sink's rate, a gain and
// peaking filters, all summed into one signal), resamples that signal with libsoxr from the sink's rate to
// micRateHz · (1 + ppm · 1e-6), which is what a microphone of nominal rate micRateHz whose crystal runs `ppm` fast
// records of it, and plays the result into micbus at micRateHz. The server's null sinks both run on the system's
// clock, so the drift the resampler puts in is the only thing that moves time: the stream into micbus is never
// throttled (its target length is far above what the drift piles up in it) and never runs dry (it starts with a
// few hundred milliseconds queued, which a microphone running slow eats into by `ppm` of the time that passes), so
// the chain's delay grows by `ppm` and by nothing else. Underruns and overruns libpulse reports, and holes in what
// the monitor delivers, are counted (Status()): a test that relies on the timing checks that there were none. The
// chain's delay is about 0.4 s, the prebuffer's.
//
// It is made for PulseAudio. Under PipeWire's pipewire-pulse the stream into micbus holds only 80 to 120 ms whatever
// its prebuffer asks, and a stream that starts on the sink meanwhile (pacat) made it run dry once in two of three
// runs: there the figures hold only where Status() counts no underrun.
//
// Threads: every member on the test thread; the object's own thread records, hears and plays, and libpulse's
// thread runs the callbacks.

#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sound_server.h"
#include "tests/support/virtual_room.h"

namespace sornel::test {

// What the microphone hears of one channel of the sink.
struct HeardSpeaker {
  std::string channel;          // the sink's channel as PulseAudio names it: "front-left", "lfe", "aux0"
  double delaySeconds = 0.0;    // below 1 s; whole frames of the sink's rate, the nearest
  double gain = 1.0;            // a factor
  std::vector<RoomPeak> peaks;  // peaking biquads (the Audio EQ Cookbook's) at the sink's rate, in this order
};

// signalChannel for a microphone whose every channel carries the signal (a stereo USB microphone).
inline constexpr int kEveryMicChannel = -1;

struct ClockedMicrophoneOptions {
  std::vector<HeardSpeaker> speakers;  // the sink's channels the microphone hears; the others it does not
  // How much faster the microphone's crystal runs than the sink's, in parts per million: at +100 it records
  // 100 ppm more frames in a second of the sink's than its nominal rate says. Within ±10,000.
  double ppm = 0.0;
  unsigned micRateHz = 48000;  // the microphone's nominal rate: micbus's
  // micbus's channels: 1 "mono", 2 "front-left,front-right", more "aux0" to "aux<N-1>" (an interface's inputs).
  int channels = 1;
  // The channel (0-based) that carries the signal, the others digital silence; kEveryMicChannel: all of them.
  int signalChannel = kEveryMicChannel;
  std::string sink = "sornel_null";  // whose monitor the room hears (PrivateSoundServer's null sink)
  std::string busName = "micbus";    // the null sink made; the microphone is its monitor, busName + ".monitor"
};

// What the chain has done so far. The latencies are the server's latest timing figures (updated by Status()).
struct ClockedMicrophoneStatus {
  bool plugged = false;          // micbus is there and its stream plays (false after Unplug)
  std::size_t sinkFrames = 0;    // frames of the sink's monitor heard
  std::size_t micFrames = 0;     // frames played into micbus
  std::size_t starts = 0;        // times the server started the stream into micbus (1; each underrun adds one)
  std::size_t underruns = 0;     // the stream into micbus ran dry (libpulse's underflow)
  std::size_t overruns = 0;      // the server dropped what was written into micbus (libpulse's overflow)
  std::size_t monitorHoles = 0;  // holes (frames the server lost) in what the monitor delivered
  // From the sink playing a frame to the thread receiving it: negative where the sink renders ahead of what it
  // plays and its monitor hands out what it renders (a null sink's does).
  double monitorLatencySeconds = 0.0;
  double resamplerDelaySeconds = 0.0;  // what libsoxr holds back, at the microphone's rate
  double queuedSeconds = 0.0;          // written into micbus's stream and not yet taken by micbus
  double busLatencySeconds = 0.0;      // micbus's own, from taking a frame to playing it
  // The whole chain's delay from the sink playing a frame to micbus playing what the microphone made of it (the
  // room's own delays apart): the sum of the four above. It grows by ppm of the time that passes.
  double ChainSeconds() const {
    return monitorLatencySeconds + resamplerDelaySeconds + queuedSeconds + busLatencySeconds;
  }
};

class ClockedMicrophone {
 public:
  // Loads micbus on `server`, connects the chain and returns once micbus plays what the microphone hears (the
  // recording of micbus.monitor can start). Started() says whether it came up; Error() why not.
  ClockedMicrophone(const PrivateSoundServer& server, ClockedMicrophoneOptions options);
  ~ClockedMicrophone();  // stops the thread, and unloads micbus unless Unplug did
  ClockedMicrophone(const ClockedMicrophone&) = delete;
  ClockedMicrophone& operator=(const ClockedMicrophone&) = delete;

  bool Started() const { return started_; }
  const std::string& Error() const { return error_; }

  // The microphone: micbus's monitor ("micbus.monitor").
  std::string Source() const { return options_.busName + ".monitor"; }
  const ClockedMicrophoneOptions& Options() const { return options_; }

  // The microphone goes away, as one pulled out of its socket while a measurement runs: micbus is unloaded (its
  // monitor and whatever records it go with it). The thread goes on recording the sink and drops what it hears.
  // True when the server unloaded it.
  bool Unplug();

  // The microphone moves, or the room changes: from the next block of the sink it hears on, it hears `speakers`
  // (channels the sink has) in place of the room it heard; filters start afresh. False, with Error() saying why,
  // for a channel the sink lacks or a delay out of range.
  bool SetRoom(const std::vector<HeardSpeaker>& speakers);

  // Asks the server for fresh timing figures and gives them with the counts.
  ClockedMicrophoneStatus Status();

  struct Session;

 private:
  bool Start_(const PrivateSoundServer& server);

  ClockedMicrophoneOptions options_;
  std::unique_ptr<Session> session_;
  std::thread worker_;
  bool started_ = false;
  std::string error_;
};

}  // namespace sornel::test
