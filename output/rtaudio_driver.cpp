#include "output/rtaudio_driver.h"

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/background_threads.h"
#include "engine/functions.h"
#include "engine/log.h"
#include "engine/mixer.h"
#include "engine/output_thread.h"
#include "output/pulse_server.h"
#include "output/sound_servers.h"
#include "output/stream_channel_map.h"
#include "output/stream_driver.h"

namespace {
constexpr int32_t kSampleRate = 44100;
// Beyond the stream's queue, for a server that plays a little behind its requests.
constexpr std::chrono::milliseconds kDrainMargin{10};
constexpr int32_t kChannels = 2;
constexpr int32_t kNominalBits = 16;
constexpr int kCallbackPriority = 1;
constexpr const char* kStreamName = "Sornel";

using Clock = std::chrono::steady_clock;

int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// RtAudio's error callback is a plain function without user data, so each open stream gets a slot
// of its own: an error reported late by a stream that is being closed on its own thread cannot
// mark the stream opened after it.
constexpr int kErrorSlots = 4;
std::atomic<bool> streamErrors[kErrorSlots];

// Runs under RtAudio's stream lock, on whatever thread reported the error: only raises the flag.
template <int Slot>
void OnStreamError(RtAudioError::Type /*type*/, const std::string& /*text*/) {
  streamErrors[Slot].store(true, std::memory_order_release);
}

constexpr RtAudioErrorCallback kErrorCallbacks[kErrorSlots] = {&OnStreamError<0>, &OnStreamError<1>, &OnStreamError<2>,
                                                               &OnStreamError<3>};

// Streams are opened on the main thread and on the thread that readies one for Hold.
int NextErrorSlot() {
  static std::atomic<unsigned> next{0};
  return static_cast<int>(next.fetch_add(1, std::memory_order_relaxed) % kErrorSlots);
}

// The server has asked the stream for more than the blocks that first filled its queue: it is being played.
// One that starts on a PulseAudio null sink that had no stream is asked for nothing more until the sink has
// caught up with what it rendered ahead, up to 2 s later (see the header).
bool AskedPastItsStart(const RtAudioDriver::StreamHealth& health) {
  return health.blocksSinceStart.load(std::memory_order_relaxed) > health.deviceBuffers + 1;
}

// Closes the stream of `audio` and destroys it on a background thread, waiting at most `limit`. A
// frozen server can keep RtAudio's close waiting for ever; the program goes on without it and the
// thread finishes whenever the server answers or goes (or the process ends without it,
// engine/background_threads.h).
// A stream that a PulseAudio-protocol server is playing is ended there first: the server drops what it
// has queued, so nothing more of it is heard, and its write in flight, which RtAudio's close waits for,
// fails at once instead of when the server next asks for data. Not so a stream that has already failed
// (it has no write to wait for, and its index may belong to another stream by now), nor one that is
// still waiting for the server's first request after its start: nothing of it has been played yet, it is
// fed silence from now on, and its close finishes at that request. Ending such a stream on a PulseAudio
// null sink costs the next stream that starts there within a second or so its first 40 to 200 ms on the
// sink's monitor (measured on PulseAudio 16).
// The stream's health goes with it: its output thread may report to it until the close has joined
// that thread.
void CloseWithin(std::unique_ptr<RtAudio> audio, std::shared_ptr<RtAudioDriver::StreamHealth> health,
                 std::chrono::milliseconds limit) {
  if (!audio) return;
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  const sornel::BackgroundThreadId closing =
      sornel::StartBackgroundThread([audio = std::move(audio), health = std::move(health), closed]() mutable {
        if (health && health->serverStream && AskedPastItsStart(*health) &&
            !streamErrors[health->errorSlot].load(std::memory_order_acquire)) {
          sornel::PulseServer server(sornel::kServerAnswerLimit);
          sornel::EndOwnStream(server, *health->serverStream);
        }
        try {
          if (audio->isStreamOpen()) audio->closeStream();
        } catch (const RtAudioError&) {
        }
        audio.reset();
        health.reset();
        closed->set_value();
      });
  if (done.wait_for(limit) == std::future_status::timeout) sornel::GiveUpOnBackgroundThread(closing);
}

// What went when a stream of `api` is lost.
const char* LostOutputCause(RtAudio::Api api) {
  return api == RtAudio::UNIX_JACK    ? "the JACK server went away"
         : api == RtAudio::LINUX_ALSA ? "the sound device went away"
                                      : "the sound server went away";
}

// The one line the window's lost output writes, on the main thread.
void ReportLostOutput(const char* what) {
  std::fprintf(stderr, "sornel: the audio output stopped: %s. \"PINK !\" plays again once it is back.\n", what);
  std::fflush(stderr);
}
}  // namespace

namespace {

// RtAudio keeps the PulseAudio devices it finds in one table for the whole process, which every RtAudio object
// refills when it counts the devices and reads when it opens a stream. Streams are opened on the main thread and
// on the thread that readies one for Hold, so counting and opening take this lock; never for longer than a
// server answers, since a thread stuck in a frozen server can hold it for ever.
std::mutex& DeviceTable() {
  static std::mutex lock;
  return lock;
}

// Takes the lock, or gives an unlocked one after 2 × the server's answer limit. Polled rather than timed: the
// wait is rare (a press while a stream is being readied), and a plain mutex is one every checker understands.
std::unique_lock<std::mutex> TakeDeviceTable() {
  std::unique_lock<std::mutex> table(DeviceTable(), std::try_to_lock);
  const auto giveUp = std::chrono::steady_clock::now() + 2 * sornel::kServerAnswerLimit;
  while (!table.owns_lock() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    static_cast<void>(table.try_lock());
  }
  return table;
}

// The output channels RtAudio gives `device`; 0 when it cannot say.
unsigned OutputChannelsOf(RtAudio& audio, unsigned device) {
  try {
    return audio.getDeviceInfo(device).outputChannels;
  } catch (const RtAudioError&) {
    return 0;
  }
}

// A device of `audio` that takes a stream of `channels` output channels: `preferred` where it does, else the first
// that does; nullopt when none does.
std::optional<unsigned> DeviceTaking(RtAudio& audio, unsigned devices, unsigned preferred, unsigned channels) {
  if (OutputChannelsOf(audio, preferred) >= channels) return preferred;
  for (unsigned device = 0; device < devices; ++device)
    if (device != preferred && OutputChannelsOf(audio, device) >= channels) return device;
  return std::nullopt;
}

// Makes a new RtAudio for the sound system that answers now and finds its default output. Gives the
// number of devices; with 0, `chosen` has no RtAudio and zero parameters.
//
// On a PulseAudio-protocol server the default output is the sink the server names as its default, and the stream
// opens on it by that name (output/stream_channel_map.h), not on the sink of RtAudio's default device: RtAudio
// names its devices by their descriptions and takes sinks of one description for one device, which has the name,
// the channels and the default flag of the last of them the server lists. With the default sink the first of two
// identical interfaces, no device is RtAudio's default output and it gives device 0: the device of the other sink,
// or on PulseAudio a sink's monitor, which takes no output (the order of its devices varies). RtAudio still holds the
// stream's channels to its device's, so the stream is opened for a device that takes the sink's own channels
// (RtAudio's default output where it does), or for one that takes a stereo pair where none does (a sink that
// shares its description with one of fewer channels listed after it), which opens a stereo stream on the sink.
unsigned ChooseOutput(RtAudioDriver::OpenedStream& chosen) {
  chosen = {};
  const sornel::OutputApiChoice choice = sornel::ChooseOutputApi(kSampleRate);
  chosen.problem = choice.problem;
  if (choice.api == RtAudio::UNSPECIFIED) return 0;
  unsigned devices = 0;
  unsigned defaultOutput = 0;
  const std::unique_lock<std::mutex> table = TakeDeviceTable();
  if (!table.owns_lock()) return 0;
  try {
    chosen.audio = std::make_unique<RtAudio>(choice.api);
    chosen.audio->showWarnings(false);
    devices = chosen.audio->getDeviceCount();
    if (devices > 0) defaultOutput = chosen.audio->getDefaultOutputDevice();
  } catch (const RtAudioError&) {
    // The API could not be set up at all; treated like a machine without a device.
    chosen.audio.reset();
    devices = 0;
  }
  if (devices == 0) {
    chosen.audio.reset();
    return 0;
  }
  chosen.outputParameters.deviceId = defaultOutput;
  chosen.outputParameters.nChannels = kChannels;
  chosen.outputParameters.firstChannel = 0;
  if (choice.api == RtAudio::LINUX_PULSE) {
    // The sink's own channels where they are not a stereo pair (output/sink_channels.h).
    sornel::PulseServer server(sornel::kServerAnswerLimit);
    chosen.sink = sornel::DefaultSinkChannels(server);
    const unsigned own = chosen.sink.StreamChannels();
    if (const std::optional<unsigned> device = DeviceTaking(*chosen.audio, devices, defaultOutput, own)) {
      chosen.outputParameters.deviceId = *device;
      chosen.outputParameters.nChannels = own;
    } else if (const std::optional<unsigned> stereo = DeviceTaking(*chosen.audio, devices, defaultOutput, kChannels)) {
      chosen.outputParameters.deviceId = *stereo;
    }
  }
  return devices;
}

// The channels a stream opened on `sink` with `channels` channels plays into, as the server reports them
// (`streamPositions`, empty when the stream was not found): those, where there are as many; else the sink's own
// channels where the stream opened them, else front-left and front-right.
sornel::speakers::SinkLayout StreamLayout(const std::vector<std::string>& streamPositions, unsigned channels,
                                          const sornel::SinkChannels& sink) {
  if (streamPositions.size() == channels) return sornel::speakers::SinkLayout::FromPositions(streamPositions);
  if (channels == sink.positions.size() && sink.OwnChannels())
    return sornel::speakers::SinkLayout::FromPositions(sink.positions);
  return sornel::speakers::SinkLayout::Stereo();
}

// Opens a stream on the chosen output, not started, with `blockFrames` frames a block asked for, playing
// `selection` (RtAudioDriver::Select); on a PulseAudio-protocol server with the sink's own channel map where it
// opens the sink's own channels, and with its volume brought to unity before anything sounds. False (with
// nothing left open) on failure. Runs on the main thread or on the thread that readies a stream for Hold; never
// on an output thread.
bool OpenUnstarted(RtAudioDriver::OpenedStream& stream, RtAudio::StreamOptions options, unsigned blockFrames,
                   int selection) {
  if (!stream.audio) return false;
  stream.health = std::make_shared<RtAudioDriver::StreamHealth>();
  stream.health->errorSlot = NextErrorSlot();
  streamErrors[stream.health->errorSlot].store(false, std::memory_order_release);
  stream.bufferFrames = blockFrames;
  const unsigned channels = stream.outputParameters.nChannels;
  std::unique_lock<std::mutex> table = TakeDeviceTable();
  if (!table.owns_lock()) return false;
  try {
    // Kept on the sink it opens on; with the sink's own channel map where it opens the sink's own channels.
    const sornel::NextStreamOnSink onSink(stream.sink.sink,
                                          channels != kChannels ? stream.sink.positions : std::vector<std::string>{});
    stream.audio->openStream(&stream.outputParameters, nullptr, RTAUDIO_FLOAT32, kSampleRate, &stream.bufferFrames,
                             &RtAudioDriver::OutputCallback, stream.health.get(), &options,
                             kErrorCallbacks[stream.health->errorSlot]);
  } catch (const RtAudioError&) {
    return false;
  }
  table.unlock();
  // Once open, RtAudio reports through the error callback instead of throwing.
  if (streamErrors[stream.health->errorSlot].load(std::memory_order_acquire)) return false;
  stream.api = stream.audio->getCurrentApi();
  std::vector<std::string> streamPositions;
  if (stream.api == RtAudio::LINUX_PULSE) {
    sornel::PulseServer server(sornel::kServerAnswerLimit);
    const sornel::UnityVolumeOutcome unity = sornel::UnityStreamVolume(server);
    if (unity.found) {
      stream.health->serverStream = unity.index;
      streamPositions = unity.channelPositions;
    }
  }
  stream.layout = StreamLayout(streamPositions, channels, stream.sink);
  RtAudioDriver::StreamHealth& health = *stream.health;
  health.router = std::make_unique<sornel::speakers::OutputRouter>(stream.layout, kSampleRate, selection);
  health.mixFrames = stream.bufferFrames;
  health.mix = std::make_unique<float[]>(2 * std::size_t{health.mixFrames});
  health.deviceBuffers = options.numberOfBuffers;
  health.queueNanoseconds = int64_t{options.numberOfBuffers} * stream.bufferFrames * 1'000'000'000 / kSampleRate;
  return true;
}

RtAudio::StreamOptions ProgramStreamOptions(unsigned deviceBuffers) {
  RtAudio::StreamOptions options;
  options.flags = RTAUDIO_SCHEDULE_REALTIME;
  options.numberOfBuffers = deviceBuffers;
  options.priority = kCallbackPriority;
  // The sound server names the stream's client after it (mixers list the program as "Sornel").
  options.streamName = kStreamName;
  return options;
}

}  // namespace

// A stream being readied by Hold on a thread of its own. The thread fills `stream` and sets `done`;
// if the driver has let go of it by then (`abandoned`), the thread closes the stream itself.
struct RtAudioDriver::Preparation {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;       // guarded by lock
  bool abandoned = false;  // guarded by lock
  bool opened = false;     // valid once done
  OpenedStream stream;     // valid once done
};

RtAudioDriver::RtAudioDriver() {
  sornel::QuietAudioLibraries();
  sampleRate = kSampleRate;
  channels = kChannels;
  bits = kNominalBits;
  sornel::OrmixLog("RtAudioDriver::RtAudioDriver");
  shutDown = 0;
  started = 0;
  OpenedStream chosen;
  const unsigned devices = ChooseOutput(chosen);
  Adopt_(std::move(chosen));
  freshChoice_ = audio != nullptr;
  if (devices == 0) {
    sornel::OrmixLog("No audio output device found!");
    return;
  }
  sornel::OrmixLog("Audio drivers found=", devices);
}

RtAudioDriver::~RtAudioDriver() {
  sornel::OrmixLog("~RtAudioStream");
  if (shutDown == 0) Shutdown();
  options.streamName.clear();
  AbandonPreparation_();
  CloseStream_();
}

void RtAudioDriver::Adopt_(OpenedStream&& chosen) {
  audio = std::move(chosen.audio);
  health_ = std::move(chosen.health);
  outputParameters = chosen.outputParameters;
  bufferFrames = chosen.bufferFrames;
  openApi_ = chosen.api;
  problem_ = std::move(chosen.problem);
  sink_ = std::move(chosen.sink);
  layout_ = std::move(chosen.layout);
}

bool RtAudioDriver::StreamLost_() const {
  if (!audio || !health_) return false;
  return streamErrors[health_->errorSlot].load(std::memory_order_acquire) || !audio->isStreamOpen();
}

bool RtAudioDriver::StreamStalled_() const {
  const int64_t last = health_ ? health_->lastBlockAt.load(std::memory_order_relaxed) : 0;
  const int64_t since =
      std::max(last, std::chrono::duration_cast<std::chrono::nanoseconds>(openedAt_.time_since_epoch()).count());
  return NowNanoseconds() - since > std::chrono::nanoseconds(kStalledAfter).count();
}

int RtAudioDriver::Running() { return Running_() ? 1 : 0; }

void RtAudioDriver::Select(int selection) { SelectAt(selection, 0); }

void RtAudioDriver::SelectAt(int selection, int64_t frame) {
  selection_ = selection;
  if (health_ && health_->router) health_->router->SelectAt(selection, frame);
}

int64_t RtAudioDriver::RoutedFrames() const { return health_ && health_->router ? health_->router->Frames() : 0; }

int64_t RtAudioDriver::SelectionChangedAt() const {
  return health_ && health_->router ? health_->router->ChangedAt() : 0;
}

int RtAudioDriver::RoutedSelection() const {
  return health_ && health_->router ? health_->router->Routed() : selection_;
}

void RtAudioDriver::FadeOutToSilence() {
  if (health_ && health_->router) health_->router->FadeToSilence();
}

bool RtAudioDriver::OutputSilent() const { return !health_ || !health_->router || health_->router->Silent(); }

void RtAudioDriver::FadeOutAndDrain() {
  FadeOutToSilence();
  // The fade begins in the next block mixed and is kStopFade long: one long block and the fade at most.
  const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(1);
  while (!OutputSilent() && Clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool faded = OutputSilent() && health_ && health_->router;
  if (!faded) {
    std::this_thread::sleep_for(QueueDuration() + kDrainMargin);
    return;
  }
  // The output thread mixes a block once the stream has taken the one before it whole, and the stream holds at
  // most deviceBuffers blocks: when a block is mixed, everything up to deviceBuffers blocks before its start may
  // still be unheard. The last sound, just before the silence began, is heard by then at the latest.
  const int64_t routed = health_->router->Frames();
  const int64_t unheard = int64_t{deviceBuffers + 1} * bufferFrames - (routed - health_->router->SilentFrom());
  if (unheard > 0) std::this_thread::sleep_for(std::chrono::milliseconds(unheard * 1000 / kSampleRate) + kDrainMargin);
}

std::chrono::milliseconds RtAudioDriver::QueueDuration() const {
  return std::chrono::milliseconds(int64_t{deviceBuffers} * bufferFrames * 1000 / kSampleRate);
}

uint64_t RtAudioDriver::Dropouts() const {
  return dropoutsBefore_ + (health_ ? health_->dropouts.load(std::memory_order_relaxed) : 0);
}

const char* RtAudioDriver::StreamApiName() const {
  return audio && audio->isStreamOpen() ? sornel::OutputApiName(openApi_) : "";
}

int RtAudioDriver::Startup() {
  if (preparation_) {
    if (const std::optional<int> result = StartPrepared_()) return *result;
    // The stream could not be readied (no server then, say): one more try, the usual way.
  }
  if (started == 1 && !StreamLost_()) return 1;
  sornel::OrmixLog("RtAudioDriver::Startup");
  options = ProgramStreamOptions(deviceBuffers);
  // The constructor's choice serves the first open; every later one chooses again, after closing
  // what is left of a lost stream.
  if (!freshChoice_) {
    CloseStream_();
    started = 0;
    OpenedStream chosen;
    const unsigned devices = ChooseOutput(chosen);
    Adopt_(std::move(chosen));
    if (devices == 0) return 0;
  }
  freshChoice_ = false;
  OpenedStream stream;
  stream.audio = std::move(audio);
  stream.outputParameters = outputParameters;
  stream.problem = problem_;
  stream.sink = sink_;
  const bool opened = OpenUnstarted(stream, options, requestedBlockFrames, selection_);
  Adopt_(std::move(stream));
  if (!opened || !StartStream_()) {
    CloseStream_();
    return 0;
  }
  return 1;
}

bool RtAudioDriver::StartStream_() {
  // Whatever the output thread lets go of is destroyed there, and its log lines written.
  sornel::StartEngineService();
  openedAt_ = Clock::now();
  lastSoundAt_ = openedAt_;
  soundingBlocksSeen_ = sornel::SoundingBlockCount();
  if (health_) {
    health_->mixerClaim.store(sornel::ClaimMixer(), std::memory_order_release);
    // A stream readied by Hold may have asked for its first blocks while it waited to start.
    health_->blocksSinceStart.store(0, std::memory_order_relaxed);
    // What plays from its first frame: the selection now, whatever it was when the stream was readied.
    if (health_->router) health_->router->SelectAtOnce(selection_);
  }
  try {
    audio->startStream();
  } catch (const RtAudioError&) {
    return false;
  }
  if (streamErrors[health_->errorSlot].load(std::memory_order_acquire)) return false;
  started = 1;
  shutDown = 0;
  if (followDefaultSink && openApi_ == RtAudio::LINUX_PULSE && (!sinkWatch_ || !sinkWatch_->Alive())) {
    sinkWatch_ = std::make_unique<sornel::DefaultSinkWatch>();
    sinkChangesSeen_ = 0;
  }
  return true;
}

std::string RtAudioDriver::ServerDefaultSink_() const {
  sornel::PulseServer server(sornel::kServerAnswerLimit);
  const std::optional<sornel::PulseServerInfo> info = server.Server();
  return info ? info->defaultSink : std::string();
}

bool RtAudioDriver::FollowDefaultSink_(const std::string& sink) {
  CloseStream_();
  started = 0;
  if (Startup() != 1) return false;
  std::string where = sink;
  sornel::PulseServer server(sornel::kServerAnswerLimit);
  if (const std::optional<sornel::PulseSinkInfo> info = server.Sink(sink))
    where = info->description + " (" + sink + ")";
  if (reportMovedOutput) {
    reportMovedOutput(where);
  } else {
    std::fprintf(stderr, "sornel: the default output is now %s: Sornel plays there.\n", where.c_str());
    std::fflush(stderr);
  }
  return true;
}

int RtAudioDriver::Hold() {
  if (preparation_) return 0;
  options = ProgramStreamOptions(deviceBuffers);
  sornel::StartEngineService();
  // The running stream mixes no more from here: what starts playing before it is closed belongs to the next.
  sornel::ClaimMixer();
  if (health_) dropoutsBefore_ += health_->dropouts.load(std::memory_order_relaxed);
  auto preparation = std::make_shared<Preparation>();
  // The running stream goes first (its thread may be stalled on a frozen server: it is closed on a
  // thread of its own, as always), then the new one is opened; both off the main thread.
  preparationThread_ = sornel::StartBackgroundThread(
      [preparation, old = std::move(audio), oldHealth = std::move(health_), streamOptions = options,
       blockFrames = requestedBlockFrames, selection = selection_]() mutable {
        CloseWithin(std::move(old), std::move(oldHealth), RtAudioDriver::kCloseWait);
        OpenedStream stream;
        const bool opened = ChooseOutput(stream) > 0 && OpenUnstarted(stream, streamOptions, blockFrames, selection);
        std::unique_lock<std::mutex> guard(preparation->lock);
        if (preparation->abandoned) {
          guard.unlock();
          CloseWithin(std::move(stream.audio), std::move(stream.health), RtAudioDriver::kCloseWait);
          return;
        }
        preparation->opened = opened;
        preparation->stream = std::move(stream);
        preparation->done = true;
        preparation->finished.notify_all();
      });
  preparation_ = std::move(preparation);
  started = 0;
  openApi_ = RtAudio::UNSPECIFIED;
  freshChoice_ = false;
  return 1;
}

std::optional<int> RtAudioDriver::StartPrepared_() {
  const std::shared_ptr<Preparation> preparation = std::move(preparation_);
  {
    std::unique_lock<std::mutex> guard(preparation->lock);
    const auto limit = sornel::kServerAnswerLimit + RtAudioDriver::kCloseWait + kPrepareWait;
    if (!preparation->finished.wait_for(guard, limit, [&] { return preparation->done; })) {
      // A server that stopped answering half-way; its thread closes whatever it opens.
      preparation->abandoned = true;
      sornel::GiveUpOnBackgroundThread(preparationThread_);
      return 0;
    }
  }
  const bool opened = preparation->opened;
  Adopt_(std::move(preparation->stream));
  if (!opened) {
    CloseStream_();
    return std::nullopt;
  }
  if (!StartStream_()) {
    CloseStream_();
    return 0;
  }
  return 1;
}

void RtAudioDriver::AbandonPreparation_() {
  if (!preparation_) return;
  const std::shared_ptr<Preparation> preparation = std::move(preparation_);
  std::unique_lock<std::mutex> guard(preparation->lock);
  if (!preparation->done) {
    preparation->abandoned = true;
    return;
  }
  OpenedStream stream = std::move(preparation->stream);
  guard.unlock();
  CloseWithin(std::move(stream.audio), std::move(stream.health), kCloseWait);
}

void RtAudioDriver::CloseStream_() {
  if (audio) sornel::ClaimMixer();  // a stream whose close runs late mixes nothing meanwhile
  if (health_) dropoutsBefore_ += health_->dropouts.load(std::memory_order_relaxed);
  openApi_ = RtAudio::UNSPECIFIED;
  freshChoice_ = false;
  CloseWithin(std::move(audio), std::move(health_), kCloseWait);
}

int RtAudioDriver::Shutdown() {
  sornel::OrmixLog("RtAudioDriver::Shutdown");
  shutDown = 1;
  AbandonPreparation_();
  CloseStream_();
  started = 0;
  return 1;
}

void RtAudioDriver::Idle() {
  if (started == 0) return;
  if (StreamLost_()) {
    // A stream may not move off its sink: when the sink goes away, the server ends the stream and makes another
    // sink its default output, and the sound follows it there.
    if (followDefaultSink && openApi_ == RtAudio::LINUX_PULSE) {
      const std::string sink = ServerDefaultSink_();
      if (!sink.empty() && sink != sink_.sink && FollowDefaultSink_(sink)) return;
    }
    if (reportLostOutput)
      reportLostOutput(LostOutputCause(openApi_));
    else
      ReportLostOutput(LostOutputCause(openApi_));
    CloseStream_();
    started = 0;
    // Nothing is heard any more: the channels end as at the end of their data (the readout then shows
    // no level), and "PINK !" starts anew.
    sornel::StopAllChannels();
    return;
  }
  if (sinkWatch_ && followDefaultSink && openApi_ == RtAudio::LINUX_PULSE) {
    const uint64_t changes = sinkWatch_->Changes();
    if (changes != sinkChangesSeen_) {
      sinkChangesSeen_ = changes;
      const std::string sink = sinkWatch_->DefaultSink();
      if (!sink.empty() && sink != sink_.sink && !FollowDefaultSink_(sink)) {
        // Nothing could be opened there: the output is lost, as when its server goes.
        const char* what = "the new default output does not open";
        if (reportLostOutput)
          reportLostOutput(what);
        else
          ReportLostOutput(what);
        sornel::StopAllChannels();
        return;
      }
    }
  }
  const Clock::time_point now = Clock::now();
  // Something sounds while a channel plays, even when the server keeps the stream waiting (a sink
  // that rendered ahead while idle), and for as long as the mixer still renders a channel out.
  const uint64_t sounding = sornel::SoundingBlockCount();
  if (sounding != soundingBlocksSeen_ || sornel::PlayingChannelCount() > 0) {
    soundingBlocksSeen_ = sounding;
    lastSoundAt_ = now;
  } else if (now - lastSoundAt_ >= idleCloseAfter) {
    CloseStream_();
    started = 0;
  }
}

int RtAudioDriver::OutputCallback(void* outputBuffer, void* /*inputBuffer*/, unsigned int frames, double /*streamTime*/,
                                  RtAudioStreamStatus status, void* userData) {
  auto* health = static_cast<StreamHealth*>(userData);
  // A failed stream is not fed: 2 makes RtAudio stop it without a drain, and its thread then
  // sleeps until the stream is closed. Feeding it would only fail again, at once, for ever.
  if (health && streamErrors[health->errorSlot].load(std::memory_order_acquire)) return 2;
  const sornel::OutputThreadScope realTime;
  float* out = static_cast<float*>(outputBuffer);
  if (!health) {
    MixAll(out, frames);
    return 0;
  }
  const uint64_t claim = health->mixerClaim.load(std::memory_order_acquire);
  sornel::speakers::OutputRouter* router = health->router.get();
  if (!router || router->PassesThrough()) {
    sornel::MixAllClaimed(claim, out, frames);
    if (router) router->PassedThrough(frames);
  } else {
    // The mix of each part of the block into the stream's own buffer, then out into the stream's channels.
    const std::size_t channels = static_cast<std::size_t>(router->Channels());
    for (unsigned done = 0; done < frames;) {
      const unsigned part = std::min(frames - done, health->mixFrames);
      sornel::MixAllClaimed(claim, health->mix.get(), part);
      router->Route(health->mix.get(), out + done * channels, part);
      done += part;
    }
  }
  // After a block asked for later than the stream's queue lasts, the server had nothing left to play. Until
  // the queue has been filled once the server is not playing yet, and a wait is no dropout.
  const int64_t now = NowNanoseconds();
  const int64_t last = health->lastBlockAt.exchange(now, std::memory_order_relaxed);
  const uint32_t blocks = health->blocksSinceStart.fetch_add(1, std::memory_order_relaxed) + 1;
  const bool late = blocks > health->deviceBuffers + 1 && now - last > health->queueNanoseconds;
  if ((status & RTAUDIO_OUTPUT_UNDERFLOW) != 0 || late) health->dropouts.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// --- TOrmixRtAudioDriver

namespace {
// The process-wide instance. Made on first use, destroyed at exit after everything constructed
// before it is still alive (the mixer included), which closes a stream left open. The end of the
// process then waits for that close (engine/background_threads.h), so it must be set up before the
// instance: exit handlers run newest first.
std::unique_ptr<TOrmixRtAudioDriver>& Instance() {
  sornel::PrepareProcessEnd();
  static std::unique_ptr<TOrmixRtAudioDriver> instance;
  return instance;
}
}  // namespace

TOrmixDriver* TOrmixRtAudioDriver::Create(const std::string& name) {
  std::unique_ptr<TOrmixRtAudioDriver>& instance = Instance();
  if (instance) return instance.get();
  // The stream's callback mixes until the instance is destroyed at exit; making sure the mixer
  // exists first makes it outlive the instance.
  (void)sornel::MixerLock();
  instance.reset(new TOrmixRtAudioDriver());
  instance->_driver = std::make_unique<RtAudioDriver>();
  instance->_name = name;
  return instance.get();
}

TOrmixRtAudioDriver* TOrmixRtAudioDriver::Existing() { return Instance().get(); }

TOrmixRtAudioDriver::~TOrmixRtAudioDriver() { _driver.reset(); }

void sornel::StartRtAudioDriverModule() {
  static std::once_flag started;
  std::call_once(started, [] {
    sornel::QuietAudioLibraries();
    sornel::StartOrmixEngine();
    TOrmixStreamDriver::AddDriver(TOrmixRtAudioDriver::Create("Ormix RtAudio"), "Ormix RtAudio");
  });
}
