#pragma once
// The output driver: RtAudioDriver plays the engine's mix on the default output through RtAudio;
// TOrmixRtAudioDriver is the driver front-end that owns it under the name "Ormix RtAudio".
//
// The output stream is interleaved 32-bit float at 44,100 frames per second, 1,024 frames per block
// requested (RtAudio may grant another size), 3 device buffers, real-time scheduling of the callback
// thread at priority 1, named "Sornel" on the sound server. A player that needs no short latency asks
// for longer blocks (requestedBlockFrames, deviceBuffers), which cost far fewer wake-ups.
//
// Its channels are the sink's (output/sink_channels.h): 2 on a stereo sink, where the mixer writes
// the stream's format directly and nothing is converted; on a sink of other channels (5.1, 7.1, an
// interface's AUX channels) the sink's own channels in its own order, into which the callback routes
// the mixer's stereo block (speakers/output_router.h): what plays (both sides, or one speaker alone,
// Select) and the fades between. The routing is made with the stream, before it starts.
//
// Every open chooses its sound system afresh (output/sound_servers.h: a PulseAudio-protocol
// server first, then JACK at 44,100 Hz, then ALSA) and looks the default output up again, so a
// server that was restarted, or a default output that changed, is found. On a PulseAudio-protocol server the
// default output is the sink the server names as its default, and the stream opens on that sink by its name
// (output/stream_channel_map.h), whatever its description: RtAudio names its devices by their descriptions and
// takes sinks of one description (two identical USB interfaces) for one device: its default output is then
// another sink, or no device at all.
//
// On a PulseAudio-protocol server every stream plays at unity gain: before it is started, its
// volume is set to the server's 100 % (output/pulse_server.h), whatever the server remembered
// from an earlier run. What the user changes in a mixer afterwards holds for that stream.
//
// "PINK !" wants its first frame heard first and at once. A stream that is stopped and started
// again does not give that (the server loses the first milliseconds once it has run dry), and
// opening a new one takes longer than the click may wait. So Hold closes the stream and opens a
// new one on a thread of its own while the caller loads what it will play; the next Startup starts
// that stream, whose first block is then the first thing the server plays.
//
// The stream can go away under the program: the sound server dies or is restarted, the device
// goes. RtAudio then reports the failed writes through the error callback and would call the
// output callback again at once, for ever. Here the error callback only raises a flag; the output
// callback, seeing it, stops feeding the stream (RtAudio's thread then sleeps), and the next Idle
// on the main thread closes the stream and writes one line to standard error. The next Startup
// opens a new stream.
//
// On a PulseAudio-protocol server the driver watches which sink is the default (output/default_sink_watch.h):
// when another sink becomes the default while a stream runs (a receiver plugged in over HDMI), the next Idle
// closes the stream and opens one on the new default sink, with that sink's channels, and the mixer plays on
// into it where it was. The stream opened on an explicitly named sink, so the server itself moves it nowhere.
//
// A stream is also closed once nothing has sounded for kIdleCloseAfter: a stopped RtAudio stream
// still holds a live server stream that the server goes on mixing (and that keeps the sink awake),
// so only closing costs nothing. Startup opens it again.
//
// Nothing here waits long for a server: a frozen server (one that stops answering) can hold
// RtAudio's stream lock for ever, so streams are closed on a background thread and let go of
// after kCloseWait, and a stream being readied is let go of after kPrepareWait. The process does
// not end while such a thread is still inside RtAudio (engine/background_threads.h).
//
// A stream let go of stops sounding at once. It is fed silence from its next block, and on a
// PulseAudio-protocol server that is playing it, the server is asked to end it, which drops what it
// has queued. That also spares the close a wait: RtAudio's output thread holds the stream's lock while
// its write waits for the server to ask for more, and the close waits for that lock.
// A stream that starts on a PulseAudio null sink without other streams is asked for its first 70 ms
// and then for nothing until the sink has caught up with what it rendered ahead (up to 2 s, its
// longest latency, which an idle null sink renders at once). Nothing of such a stream has been played
// yet; its close finishes at the server's next request, up to 2 s later (see CloseWithin).
//
// RtAudio reports failures to open by throwing RtAudioError; nothing here lets one escape. A
// stream that cannot be opened makes Startup give 0 and the program runs on silent.

#include <rtaudio/RtAudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/ormix_driver.h"
#include "output/default_sink_watch.h"
#include "output/sink_channels.h"
#include "speakers/output_router.h"
#include "speakers/sink_layout.h"

class RtAudioDriver : public IOrmixAudioDriver {
 public:
  // How long nothing may sound before Idle closes the stream (idleCloseAfter, which tests shorten).
  static constexpr std::chrono::seconds kIdleCloseAfter{10};
  // How long closing a stream may keep the main thread.
  static constexpr std::chrono::milliseconds kCloseWait{500};
  // How long Startup waits for the stream Hold is readying, beyond what the server is given to
  // answer (output/sound_servers.h).
  static constexpr std::chrono::milliseconds kPrepareWait{2500};
  // The block and the queue that let a press be heard at once: 1,024 frames, 3 of them (70 ms).
  static constexpr unsigned kShortBlockFrames = 1024;
  static constexpr unsigned kShortDeviceBuffers = 3;

  // Chooses a sound system and looks for the default output device. Logs
  // "RtAudioDriver::RtAudioDriver", then "Audio drivers found=<count>" (input devices counted too)
  // or "No audio output device found!" — in which case the stream parameters stay zero. Never
  // throws and never prints. Threads: main.
  RtAudioDriver();

  // Logs "~RtAudioStream"; runs Shutdown first unless the driver is already shut; then releases
  // RtAudio. Threads: main.
  ~RtAudioDriver() override;

  RtAudioDriver(const RtAudioDriver&) = delete;
  RtAudioDriver& operator=(const RtAudioDriver&) = delete;

  // Makes the output run; 1 when it does.
  //  - A stream that runs: 1 at once, nothing logged.
  //  - After Hold: waits for the stream being readied (at most kPrepareWait beyond the server's time)
  //    and starts it, nothing logged; its first block is the first the server plays. When it could not
  //    be opened, goes on as below (the server may be back); 0 when it was not ready in time.
  //  - Otherwise (never opened, closed by Shutdown or for idleness, or lost): logs
  //    "RtAudioDriver::Startup", closes what is left of a lost stream, chooses the sound system and
  //    the default output afresh (the ones found by the constructor serve the first open), opens
  //    and starts a stream. On failure it closes whatever was half opened, leaves `started` at 0,
  //    keeps in Problem() what the user should know, and gives 0; a later call tries again.
  // Threads: main.
  int Startup() override;

  // Logs "RtAudioDriver::Shutdown", closes the stream if one is open (which stops it; never waits
  // longer than kCloseWait), lets go of one being readied, and gives 1. `started` goes back to 0, so
  // a later Startup reopens. Threads: main.
  int Shutdown() override;

  // Housekeeping, run by the application about every tick of its timer: a lost stream is closed
  // (one line on standard error per loss), and a stream over which nothing has sounded for
  // idleCloseAfter is closed. Does nothing while no stream runs. Threads: main.
  void Idle() override;

  // Closes the stream, if one runs, and readies a new one on a thread of its own (the sound system
  // chosen afresh, the stream opened, its volume brought to unity) for the next Startup to start.
  // Returns at once; meanwhile nothing plays. The caller then gets what it will play ready and calls
  // Startup. A second Hold before that Startup does nothing and gives 0. Gives 1. Threads: main.
  int Hold() override;

  // 1 while a stream is open, started and not lost. Threads: main.
  int Running() override;

  // The running stream has not asked for a block for a while: its server has stopped answering (a frozen
  // one), and nothing sent now is heard until it answers again. Threads: main.
  bool Stalled() const { return Running_() && StreamStalled_(); }

  // Why the last Startup could not open a stream although something answered (a JACK server at
  // another rate), as a sentence for the user; empty when there is nothing to add.
  // Threads: main.
  std::string Problem() override { return problem_; }

  // "pulse", "jack" or "alsa": the sound system of the stream that is open, "" when none is.
  // Threads: main.
  const char* StreamApiName() const;

  // The dropouts the driver has seen since it was made, over every stream it opened: blocks the sound
  // system reported as an underflow, and blocks the output thread was asked for later than the stream's
  // queue (its device buffers) lasts, by which time the server had run out of sound. Threads: main.
  uint64_t Dropouts() const;

  // What the output plays: both sides of the mix (sornel::speakers::OutputRouter::kBothSides, the start) or one
  // speaker alone. A running stream changes over with its fades; a stream that starts later starts with it.
  // Threads: main.
  void Select(int selection);
  int Selected() const { return selection_; }
  // The same from frame `frame` of the open stream's output on (RoutedFrames), to the frame; a stream opened
  // later starts with it at once. Threads: main.
  void SelectAt(int selection, int64_t frame);
  // The frames the open stream's output has routed so far, the frame at which its last change of selection began
  // and the selection it routes now; 0, 0 and Selected() while no stream is open. Threads: main.
  int64_t RoutedFrames() const;
  int64_t SelectionChangedAt() const;
  int RoutedSelection() const;

  // The channels of the open stream as speakers; a stereo layout while none is open. Threads: main.
  const sornel::speakers::SinkLayout& Layout() const { return layout_; }

  // Fades the open stream into silence, sample by sample (sornel::speakers::OutputRouter::kStopFade), for good;
  // OutputSilent once the fade has been mixed to its end (what the stream has queued then still plays, for
  // QueueDuration). Threads: main.
  void FadeOutToSilence();
  bool OutputSilent() const;
  // FadeOutToSilence, then waits until the fade has been mixed (at most a second) and what the stream had queued,
  // the fade's end with it, has played: the stream can be closed without cutting anything off. Threads: main.
  void FadeOutAndDrain();
  // How long the stream's queue lasts: deviceBuffers blocks. Threads: main.
  std::chrono::milliseconds QueueDuration() const;

  // The stream's callback, run by RtAudio once per block on the output thread it creates when the
  // stream opens. `outputBuffer` holds `frames` interleaved float frames of the stream's channels
  // (2 × frames floats, left first, on a stereo stream); MixAll, and the stream's router where it
  // routes, overwrite all of them, and the callback gives 0 so RtAudio keeps the stream running. `userData` is the
  // stream's StreamHealth (or null: then only MixAll runs); the stream mixes only while its claim on the mixer is the
  // newest. Once the stream has failed it mixes nothing and gives 2, which stops the stream without draining it. The
  // input buffer, stream time and status flags are ignored. It must return within one block (23.2 ms at 1,024 frames):
  // no allocation, no I/O, no lock of its own (MixAll takes the mixer lock). Threads: output thread.
  static int OutputCallback(void* outputBuffer, void* inputBuffer, unsigned int frames, double streamTime,
                            RtAudioStreamStatus status, void* userData);

  // What the output thread reports about its stream. One per stream, shared by the driver and by
  // the thread that closes the stream, so it outlives the stream's output thread even when the
  // driver is gone first (a stream let go of unclosed, on a frozen server).
  struct StreamHealth {
    // The stream's error flag slot (RtAudio's error callback carries no user data).
    int errorSlot = 0;
    // The steady clock, in nanoseconds, after every block.
    std::atomic<int64_t> lastBlockAt{0};
    // Blocks that came too late, or that the sound system reported as an underflow (Dropouts).
    std::atomic<uint64_t> dropouts{0};
    // Blocks since the stream was started.
    std::atomic<uint32_t> blocksSinceStart{0};
    // The stream's claim on the mixer (sornel::ClaimMixer), taken before it starts; once the driver has let
    // go of the stream the claim is stale and the stream is fed silence.
    std::atomic<uint64_t> mixerClaim{0};
    // The stream's index on a PulseAudio-protocol server, found when it was opened; set before the stream
    // starts and read by the thread that closes it.
    std::optional<uint32_t> serverStream;
    // Set when the stream opens, read by its output thread: its last stage, the block the mixer fills for it
    // when the stage must copy the mix out (2 × mixFrames floats), its queue's blocks and length.
    std::unique_ptr<sornel::speakers::OutputRouter> router;
    std::unique_ptr<float[]> mix;
    unsigned mixFrames = 0;
    unsigned deviceBuffers = 0;
    int64_t queueNanoseconds = 0;
  };

  // A stream opened and not yet started, with what goes with it.
  struct OpenedStream {
    std::unique_ptr<RtAudio> audio;
    std::shared_ptr<StreamHealth> health;
    RtAudio::StreamParameters outputParameters{};
    unsigned int bufferFrames = 0;
    RtAudio::Api api = RtAudio::UNSPECIFIED;
    std::string problem;
    // On a PulseAudio-protocol server, the default sink the stream opens on, and the stream's channels.
    sornel::SinkChannels sink;
    sornel::speakers::SinkLayout layout = sornel::speakers::SinkLayout::Stereo();
  };

  // The nominal output format; set by the constructor, read by nothing else.
  int32_t sampleRate = 0;
  int32_t channels = 0;
  int32_t bits = 0;
  // The RtAudio object of the sound system chosen last; null when none could be made, and after a
  // stream was closed (the next open makes a new one).
  std::unique_ptr<RtAudio> audio;
  RtAudio::StreamParameters outputParameters{};  // all 0 until a device is found
  RtAudio::StreamOptions options{};              // all 0 / empty until Startup
  // Frames per block of the open stream, as RtAudio granted it (requestedBlockFrames was asked); 0 until a
  // stream opens.
  unsigned int bufferFrames = 0;
  // 1 once Shutdown has closed the stream, back to 0 when Startup opens a new one; the destructor
  // reads it to close a stream that is still open. Main thread only.
  int32_t shutDown = 0;
  // 1 while an opened stream runs (or is held). Main thread only.
  int32_t started = 0;
  // How long nothing may sound before Idle closes the stream. Main thread only.
  std::chrono::milliseconds idleCloseAfter = kIdleCloseAfter;
  // The block asked for and the blocks in the stream's queue, for the streams opened from now on. Main
  // thread only.
  unsigned requestedBlockFrames = kShortBlockFrames;
  unsigned deviceBuffers = kShortDeviceBuffers;
  // Says that the output was lost, when Idle finds it so; `what` is what went ("the sound server went
  // away"). Unset, Idle writes the window's line on standard error. Main thread only.
  std::function<void(const char* what)> reportLostOutput;
  // Whether a running stream follows the server's default sink to another sink (the check, which measures
  // one sink, does not). Main thread only, before Startup.
  bool followDefaultSink = true;
  // Says that the output now plays on another sink, after Idle followed the default there; `where` names it
  // ("Null Output (sornel_surround)"). Unset, Idle writes the window's line on standard error. Main thread only.
  std::function<void(const std::string& where)> reportMovedOutput;

 private:
  // How long the output thread may stay away before a held stream counts as stalled.
  static constexpr std::chrono::milliseconds kStalledAfter{500};

  struct Preparation;

  // Takes over the RtAudio, parameters and problem of `chosen` (and its stream, if it has one).
  void Adopt_(OpenedStream&& chosen);
  // Starts the stream `audio` holds; false (with nothing left open) on failure.
  bool StartStream_();
  // The server's default sink is another one now: the stream is opened anew there. False when no stream
  // could be opened there (the output then counts as lost).
  bool FollowDefaultSink_(const std::string& sink);
  // The server's default sink, asked now; empty when it does not answer.
  std::string ServerDefaultSink_() const;
  // Waits for the stream Hold is readying and starts it: 1 when it runs, 0 when it was not ready in time
  // or would not start, nullopt when it could not be opened (Startup then tries the usual way).
  std::optional<int> StartPrepared_();
  // Lets go of a stream being readied: its thread closes it once it is there.
  void AbandonPreparation_();
  // Closes the stream, if any, and lets go of `audio`, waiting at most kCloseWait.
  void CloseStream_();
  // The stream has reported an error, or RtAudio closed it by itself (JACK does when its server
  // shuts down).
  bool StreamLost_() const;
  // No block for kStalledAfter although the stream runs.
  bool StreamStalled_() const;
  bool Running_() const { return started == 1 && !StreamLost_(); }

  // The open stream's health; null while none is open.
  std::shared_ptr<StreamHealth> health_;
  // The RtAudio in `audio` was made by the constructor's choice and has not opened a stream yet.
  bool freshChoice_ = false;
  // The stream Hold is readying, and the thread that readies it; null when none is.
  std::shared_ptr<Preparation> preparation_;
  uint64_t preparationThread_ = 0;
  std::string problem_;
  RtAudio::Api openApi_ = RtAudio::UNSPECIFIED;
  // When the stream opened, and when something last sounded over it (main thread).
  std::chrono::steady_clock::time_point openedAt_{};
  std::chrono::steady_clock::time_point lastSoundAt_{};
  uint64_t soundingBlocksSeen_ = 0;
  // The dropouts of the streams let go of.
  uint64_t dropoutsBefore_ = 0;
  sornel::SinkChannels sink_;
  // Watches the default sink while a PulseAudio stream is open; the changes it had counted when last looked at.
  std::unique_ptr<sornel::DefaultSinkWatch> sinkWatch_;
  uint64_t sinkChangesSeen_ = 0;
  int selection_ = sornel::speakers::OutputRouter::kBothSides;
  sornel::speakers::SinkLayout layout_ = sornel::speakers::SinkLayout::Stereo();
};

// The driver front-end for RtAudioDriver. At most one exists per process; it lives until the process
// ends (the stream-driver registry and the driver chain refer to it), when it is destroyed before the
// process waits for its background threads (engine/background_threads.h).
class TOrmixRtAudioDriver : public TOrmixDriver {
 public:
  // The process-wide instance. The first call makes it — with a new RtAudioDriver (device
  // enumeration happens here) and `name` — and enters it into the driver chain; later calls give
  // the same object and ignore `name`. Threads: main.
  static TOrmixDriver* Create(const std::string& name);

  // The process-wide instance when Create has made it; else null. Threads: main.
  static TOrmixRtAudioDriver* Existing();

  // Deletes the RtAudioDriver (closing its stream if it is still open), then leaves the chain.
  ~TOrmixRtAudioDriver() override;

 private:
  TOrmixRtAudioDriver() = default;
};

namespace sornel {

// The driver module's one-time start: silences the audio libraries' own printing, starts the
// engine, then creates the RtAudio front-end as "Ormix RtAudio" and registers it with the
// stream-driver registry. Later calls do nothing. Threads: main.
void StartRtAudioDriverModule();

}  // namespace sornel
