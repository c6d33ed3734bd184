#include "output/rtaudio_driver.h"

#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "engine/functions.h"
#include "engine/log.h"
#include "engine/mixer.h"
#include "engine/output_thread.h"
#include "output/sound_servers.h"
#include "output/stream_driver.h"

namespace {
constexpr int32_t kSampleRate = 44100;
constexpr int32_t kChannels = 2;
constexpr int32_t kNominalBits = 16;
constexpr unsigned int kRequestedBlockFrames = 1024;
constexpr unsigned int kDeviceBuffers = 3;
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

int NextErrorSlot() {
  static int next = 0;
  const int slot = next;
  next = (next + 1) % kErrorSlots;
  return slot;
}

// Closes the stream of `audio` and destroys it on a thread of its own, waiting at most `limit`. A
// frozen server can keep RtAudio's close waiting for ever; the program goes on without it and the
// thread finishes whenever the server answers or goes.
// The stream's health goes with it: its output thread may report to it until the close has joined
// that thread.
void CloseWithin(std::unique_ptr<RtAudio> audio, std::shared_ptr<RtAudioDriver::StreamHealth> health,
                 std::chrono::milliseconds limit) {
  if (!audio) return;
  std::promise<void> closed;
  std::future<void> done = closed.get_future();
  std::thread([audio = std::move(audio), health = std::move(health), closed = std::move(closed)]() mutable {
    try {
      if (audio->isStreamOpen()) audio->closeStream();
    } catch (const RtAudioError&) {
    }
    audio.reset();
    health.reset();
    closed.set_value();
  }).detach();
  done.wait_for(limit);
}

// The one line a lost output writes, on the main thread.
void ReportLostOutput(RtAudio::Api api) {
  const char* what = api == RtAudio::UNIX_JACK    ? "the JACK server went away"
                     : api == RtAudio::LINUX_ALSA ? "the sound device went away"
                                                  : "the sound server went away";
  std::fprintf(stderr, "sornel: the audio output stopped: %s. \"PINK !\" plays again once it is back.\n", what);
  std::fflush(stderr);
}
}  // namespace

RtAudioDriver::RtAudioDriver() {
  sornel::QuietAudioLibraries();
  sampleRate = kSampleRate;
  channels = kChannels;
  bits = kNominalBits;
  sornel::OrmixLog("RtAudioDriver::RtAudioDriver");
  shutDown = 0;
  started = 0;
  const unsigned devices = ChooseDevice_();
  freshChoice_ = audio != nullptr;
  if (devices == 0) {
    sornel::OrmixLog("No audio output device found!");
    return;
  }
  sornel::OrmixLog("Audio drivers found=", devices);
}

unsigned RtAudioDriver::ChooseDevice_() {
  outputParameters = {};
  audio.reset();
  const sornel::OutputApiChoice choice = sornel::ChooseOutputApi(kSampleRate);
  problem_ = choice.problem;
  if (choice.api == RtAudio::UNSPECIFIED) return 0;
  unsigned devices = 0;
  unsigned defaultOutput = 0;
  try {
    audio = std::make_unique<RtAudio>(choice.api);
    audio->showWarnings(false);
    devices = audio->getDeviceCount();
    if (devices > 0) defaultOutput = audio->getDefaultOutputDevice();
  } catch (const RtAudioError&) {
    // The API could not be set up at all; treated like a machine without a device.
    audio.reset();
    devices = 0;
  }
  if (devices == 0) return 0;
  outputParameters.deviceId = defaultOutput;
  outputParameters.nChannels = kChannels;
  outputParameters.firstChannel = 0;
  bufferFrames = kRequestedBlockFrames;
  return devices;
}

RtAudioDriver::~RtAudioDriver() {
  sornel::OrmixLog("~RtAudioStream");
  if (shutDown == 0) Shutdown();
  options.streamName.clear();
  CloseStream_();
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

int RtAudioDriver::Running() { return started == 1 && !held_ && !StreamLost_() ? 1 : 0; }

const char* RtAudioDriver::StreamApiName() const {
  return audio && audio->isStreamOpen() ? sornel::OutputApiName(openApi_) : "";
}

int RtAudioDriver::Startup() {
  if (started == 1 && !StreamLost_()) {
    if (!held_) return 1;
    try {
      audio->startStream();
      held_ = false;
      lastSoundAt_ = Clock::now();
      return 1;
    } catch (const RtAudioError&) {
      // Falls through to a new stream.
    }
  }
  sornel::OrmixLog("RtAudioDriver::Startup");
  options.flags = RTAUDIO_SCHEDULE_REALTIME;
  options.numberOfBuffers = kDeviceBuffers;
  options.priority = kCallbackPriority;
  // The sound server names the stream's client after it (mixers list the program as "Sornel").
  options.streamName = kStreamName;
  // The constructor's choice serves the first open; every later one chooses again, after closing
  // what is left of a lost stream.
  if (!freshChoice_) {
    CloseStream_();
    started = 0;
    if (ChooseDevice_() == 0) return 0;
  }
  freshChoice_ = false;
  if (!audio || !OpenStream_()) {
    CloseStream_();
    return 0;
  }
  started = 1;
  shutDown = 0;
  return 1;
}

bool RtAudioDriver::OpenStream_() {
  // Whatever the output thread lets go of is destroyed there, and its log lines written.
  sornel::StartEngineService();
  health_ = std::make_shared<StreamHealth>();
  health_->errorSlot = NextErrorSlot();
  streamErrors[health_->errorSlot].store(false, std::memory_order_release);
  bufferFrames = kRequestedBlockFrames;
  held_ = false;
  openedAt_ = Clock::now();
  lastSoundAt_ = openedAt_;
  soundingBlocksSeen_ = sornel::SoundingBlockCount();
  try {
    audio->openStream(&outputParameters, nullptr, RTAUDIO_FLOAT32, kSampleRate, &bufferFrames,
                      &RtAudioDriver::OutputCallback, health_.get(), &options, kErrorCallbacks[health_->errorSlot]);
    audio->startStream();
  } catch (const RtAudioError&) {
    return false;
  }
  // Once open, RtAudio reports through the error callback instead of throwing.
  if (streamErrors[health_->errorSlot].load(std::memory_order_acquire)) return false;
  openApi_ = audio->getCurrentApi();
  return true;
}

void RtAudioDriver::CloseStream_() {
  held_ = false;
  openApi_ = RtAudio::UNSPECIFIED;
  freshChoice_ = false;
  CloseWithin(std::move(audio), std::move(health_), kCloseWait);
}

int RtAudioDriver::Shutdown() {
  sornel::OrmixLog("RtAudioDriver::Shutdown");
  shutDown = 1;
  CloseStream_();
  started = 0;
  return 1;
}

int RtAudioDriver::Hold() {
  if (started == 0 || held_ || !audio) return 0;
  if (StreamLost_() || StreamStalled_()) {
    // Nothing to hold: a lost stream is replaced by the next Startup, and a stalled one must not
    // be touched on this thread (its lock may never come free).
    CloseStream_();
    started = 0;
    return 0;
  }
  try {
    // Drops the device's queue without draining it: what is queued is the silence of a stream
    // over which nothing plays.
    audio->abortStream();
  } catch (const RtAudioError&) {
    return 0;
  }
  held_ = true;
  return 1;
}

void RtAudioDriver::Idle() {
  if (started == 0 || held_) return;
  if (StreamLost_()) {
    ReportLostOutput(openApi_);
    CloseStream_();
    started = 0;
    // Nothing is heard any more: the channels end as at the end of their data (the readout then shows
    // no level), and "PINK !" starts anew.
    sornel::StopAllChannels();
    return;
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
                                  RtAudioStreamStatus /*status*/, void* userData) {
  auto* health = static_cast<StreamHealth*>(userData);
  // A failed stream is not fed: 2 makes RtAudio stop it without a drain, and its thread then
  // sleeps until the stream is closed. Feeding it would only fail again, at once, for ever.
  if (health && streamErrors[health->errorSlot].load(std::memory_order_acquire)) return 2;
  const sornel::OutputThreadScope realTime;
  MixAll(static_cast<float*>(outputBuffer), frames);
  if (health) health->lastBlockAt.store(NowNanoseconds(), std::memory_order_relaxed);
  return 0;
}

// --- TOrmixRtAudioDriver

namespace {
// The process-wide instance. Made on first use, destroyed at exit after everything constructed
// before it is still alive (the mixer included), which closes a stream left open.
std::unique_ptr<TOrmixRtAudioDriver>& Instance() {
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

TOrmixRtAudioDriver::~TOrmixRtAudioDriver() { _driver.reset(); }

void sornel::StartRtAudioDriverModule() {
  static std::once_flag started;
  std::call_once(started, [] {
    sornel::QuietAudioLibraries();
    sornel::StartOrmixEngine();
    TOrmixStreamDriver::AddDriver(TOrmixRtAudioDriver::Create("Ormix RtAudio"), "Ormix RtAudio");
  });
}
