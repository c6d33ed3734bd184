#pragma once
// Records a source of the PulseAudio-protocol server (PulseAudio, or PipeWire's pipewire-pulse): what a sink plays
// (its monitor, StartMonitor) at the sink's own rate, channel count and channel map, and by default in the sink's
// own sample format, so the server converts nothing on the way back; or any other source.
//
// A server that re-renders what a sink has queued (PulseAudio does so to let a new stream be heard at
// once) can take back from its monitor what it had already handed out; a recorder that reads close
// behind the sink then loses the start of a sound that began that way. Under PulseAudio this one reads
// kPulseAudioMonitorLag behind, which leaves the server room to take back what it re-renders (measured
// on PulseAudio 16 with a stream started on a sink that had none: 100 to 350 ms behind lost up to 35 ms
// of its start, 500 ms sometimes up to 17 ms, 1 s and 2 s nothing in any run on an idle machine; 1 s behind
// with a busy loop on most cores, now and then 50 to 170 ms). PipeWire re-renders
// nothing, and sends a reader its data that much later: it is read kPipeWireMonitorLag behind.
//
// It records any other source as well (StartSource: a microphone, an interface's input) in the source's own
// rate, channels and map, read kPipeWireMonitorLag behind (a source that is no sink's monitor re-renders
// nothing).
//
// Use: StartMonitor() or StartSource() before playback begins, Stop() after it has ended (leave the output latency as a
// margin); Stop() gives everything recorded. One recording per object.
//
// Threads: Start, FramesSoFar and Stop on one thread of the caller's; libpulse's own thread
// receives the data.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace sornel {

// How far behind the sink the recorder reads.
inline constexpr std::chrono::milliseconds kPulseAudioMonitorLag{1000};
inline constexpr std::chrono::milliseconds kPipeWireMonitorLag{100};

// What was recorded: interleaved float frames, full scale ±1.0, as the sink holds them (a 16-bit sample s
// is s / 32,768 exactly).
struct SourceCapture {
  std::string sink;    // the sink whose monitor was recorded; empty for a source of its own
  std::string source;  // the source recorded (a sink's monitor, or the source StartSource named)
  unsigned rateHz = 0;
  std::string sampleFormat;                   // the sink's: "s16le", "float32le", ...
  std::vector<std::string> channelPositions;  // the sink's: "front-left", "front-right", ...
  std::vector<float> samples;

  int Channels() const { return static_cast<int>(channelPositions.size()); }
  std::size_t Frames() const { return channelPositions.empty() ? 0 : samples.size() / channelPositions.size(); }
  // The index of a channel position ("front-left"), or -1 when the sink has none.
  int ChannelOf(const std::string& position) const;
};

class SourceRecorder {
 public:
  SourceRecorder();
  ~SourceRecorder();  // stops a recording that still runs
  SourceRecorder(const SourceRecorder&) = delete;
  SourceRecorder& operator=(const SourceRecorder&) = delete;

  // Starts recording the monitor of `sink` (the server's default sink when empty), and with `live` waits as
  // WaitUntilLive does. Without, returns once the server has set the recording up, and the caller calls
  // WaitUntilLive before it plays. Every wait for the server lasts at most `limit`. False, with `error` saying
  // why, when the server does not answer, has no such sink or monitor, or (with `live`) sends nothing.
  bool StartMonitor(const std::string& sink, std::chrono::milliseconds limit, std::string* error, bool live = true);

  // The same for the source `source` (the server's default source when empty) in its own format, rate, channels
  // and map: false, with `error` saying why, when the server does not answer or has no such source.
  bool StartSource(const std::string& source, std::chrono::milliseconds limit, std::string* error, bool live = true);

  // The recording's rate and channels (0 before Start).
  unsigned RateHz() const;
  int Channels() const;

  // The frames recorded from frame `first` on, as they have arrived so far (interleaved), for a reader that
  // follows the recording while it runs.
  std::vector<float> FramesFrom(std::size_t first) const;

  // Waits until the first data has arrived (PulseAudio sends it only after a second or two) and, with
  // `settle`, until the sink has settled to its new reader (a sink whose latency the reader lowers re-renders
  // its queue once, and its monitor may skip or repeat a few milliseconds meanwhile): the recording is then
  // live and steady, and the caller can play. A caller that plays into the sink already needs no settling
  // (the sink then renders in steps shorter than the reader asks for). False, with `error` set, when nothing
  // came within `limit`.
  bool WaitUntilLive(std::chrono::milliseconds limit, std::string* error, bool settle = true);

  // The recording has ended without being stopped: its source went away (a microphone unplugged, its module
  // unloaded) or the server did (restarted, killed). Nothing more will come.
  bool Lost() const;

  // Whole frames recorded so far.
  std::size_t FramesSoFar() const;

  // The index in the recording of the frame the sink plays now: the frames recorded so far and those still
  // on their way to the recorder (as many as the sink has played since the latest data came). 0 before the
  // first data.
  std::size_t FrameNow() const;

  // Stops and gives everything recorded since Start: up to the moment of the call, the data still on
  // its way included.
  SourceCapture Stop();

  struct Session;

 private:
  bool Record_(std::chrono::milliseconds limit, std::string* error);

  std::unique_ptr<Session> session_;
};

}  // namespace sornel
