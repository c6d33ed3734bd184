/*
 * Keeps an intrusive linked list of audio drivers and at most one current driver, which all sound
 * creation goes through. Drivers link themselves in when constructed, and selection walks the list
 * by name, falling back on a built-in silent driver. That fallback and the exit hook are set up
 * once, before any selection. Samples carry their own ownership mark, and the channel functions at
 * the end tolerate null channels.
 */
#include "engine/audio_driver.h"

#include <climits>
#include <mutex>

#include "engine/background_threads.h"
#include "engine/lower_case.h"

namespace {
// Both tables are indexed by format code and must stay kFormatCount long: code 5 gives 4 bytes per
// frame and 2 channels.
constexpr int kFormatBytesPerFrame[] = {0, 1, 2, 2, 2, 4, 4};
constexpr int kFormatChannels[] = {0, 1, 1, 1, 2, 2, 2};
constexpr int kFormatCount = 7;

// The chain's head (newest driver), the current driver and the "Null" driver. Main thread only.
TAudioDriver* chainHead = nullptr;
TAudioDriver* currentDriver = nullptr;
TAudioDriver* nullDriver = nullptr;

void ShutDownCurrentAtExit() {
  if (currentDriver) currentDriver->Shutdown();
  currentDriver = nullptr;
}
}  // namespace

int sornel::FormatBytesPerFrame(int format) {
  return format >= 0 && format < kFormatCount ? kFormatBytesPerFrame[format] : 0;
}

int sornel::FormatChannels(int format) { return format >= 0 && format < kFormatCount ? kFormatChannels[format] : 0; }

// --- TAudioSample

std::shared_ptr<TAudioSample> TAudioSample::Create(int frames, int hertz, int format) {
  // Widened before multiplying, since 600,000,000 frames of 4 bytes make 2,400,000,000, which
  // overflows an int but is caught by the INT_MAX test below.
  const long long bytes = static_cast<long long>(frames) * sornel::FormatBytesPerFrame(format);
  if (sornel::FormatBytesPerFrame(format) == 0 || frames < 0 || bytes > INT_MAX) return nullptr;
  std::shared_ptr<TAudioSample> sample(new TAudioSample());
  // Zero frames leave `samples` null with capacity 0, which the destructor's delete[] accepts.
  if (bytes > 0) sample->samples = new uint8_t[static_cast<size_t>(bytes)]();
  sample->length = frames;
  sample->hertz = hertz;
  sample->format = format;
  sample->capacity = static_cast<int>(bytes);
  return sample;
}

// Checks nothing and copies nothing: the caller's memory must outlive the sample.
std::shared_ptr<TAudioSample> TAudioSample::Borrow(uint8_t* samples, int frames, int hertz, int format) {
  std::shared_ptr<TAudioSample> sample(new TAudioSample());
  sample->samples = samples;
  sample->length = frames;
  sample->hertz = hertz;
  sample->format = format;
  sample->capacity = -1;
  return sample;
}

TAudioSample::~TAudioSample() {
  if (capacity >= 0) delete[] samples;
}

// --- TSound

std::shared_ptr<TChannel> TSound::Play(std::shared_ptr<TChannel> /*channel*/) { return std::make_shared<TChannel>(); }

std::shared_ptr<TChannel> TSound::Cue(std::shared_ptr<TChannel> /*channel*/) { return std::make_shared<TChannel>(); }

// --- TAudioDriver and the chain

TAudioDriver::TAudioDriver() {
  _succ = chainHead;
  chainHead = this;
}

TAudioDriver::~TAudioDriver() {
  // Walks the links rather than the drivers, so removing the head needs no special case: `link`
  // then points at chainHead itself.
  for (TAudioDriver** link = &chainHead; *link; link = &(*link)->_succ) {
    if (*link == this) {
      *link = _succ;
      break;
    }
  }
  // A driver that goes away is no longer current; nothing may call into it at exit.
  if (currentDriver == this) currentDriver = nullptr;
  if (nullDriver == this) nullDriver = nullptr;
}

std::string TAudioDriver::Name() { return "Null"; }
int TAudioDriver::Startup() { return 1; }
int TAudioDriver::Shutdown() { return 0; }

std::shared_ptr<TSound> TAudioDriver::CreateSound(std::shared_ptr<TAudioSample> /*sample*/, int /*flags*/) {
  return std::make_shared<TSound>();
}

std::shared_ptr<TChannel> TAudioDriver::AllocChannel() { return std::make_shared<TChannel>(); }

std::shared_ptr<TSound> TAudioDriver::LoadSound(std::shared_ptr<TAudioSample> sample, int flags) {
  if (!sample) return nullptr;
  // Goes to the current driver, not this one, and may select and start a driver on first use.
  return CurrentAudioDriver()->CreateSound(std::move(sample), flags);
}

void sornel::StartAudioModule() {
  static std::once_flag started;
  std::call_once(started, [] {
    // Lives for the whole run, like the platform's own null driver.
    nullDriver = new TAudioDriver();
    // The end-of-run hook: the current driver shuts down before the process waits for its background
    // threads (a stream's close among them).
    sornel::AtProcessEnd(&ShutDownCurrentAtExit);
  });
}

int SelectAudioDriver(const std::string& name) {
  sornel::StartAudioModule();
  const std::string wanted = sornel::LowerCase(name);
  if (currentDriver) {
    TAudioDriver* previous = currentDriver;
    // Cleared before Shutdown, so the driver being stopped is no longer current meanwhile.
    // Reselecting the current driver therefore restarts it.
    currentDriver = nullptr;
    previous->Shutdown();
  }
  currentDriver = nullDriver;
  for (TAudioDriver* driver = chainHead; driver; driver = driver->_succ) {
    if (sornel::LowerCase(driver->Name()) != wanted) continue;
    // A failed start ends the search with the null driver current; older drivers of the same name
    // are not tried.
    if (driver->Startup() == 0) return 0;
    currentDriver = driver;
    return 1;
  }
  return 0;
}

TAudioDriver* CurrentAudioDriver() {
  sornel::StartAudioModule();
  // If "DirectSound" is missing or fails, the null driver is already current; the second call
  // shuts it down and selects by name again. Later calls keep that choice rather than retrying.
  if (!currentDriver && SelectAudioDriver("DirectSound") == 0) SelectAudioDriver("Null");
  return currentDriver;
}

// --- channel forwarders

int ChannelStop(const std::shared_ptr<TChannel>& channel) {
  if (channel) channel->Stop();
  return 0;
}

int ChannelSetVolume(const std::shared_ptr<TChannel>& channel, float volume) {
  if (channel) channel->SetVolume(volume);
  return 0;
}

int ChannelSetPan(const std::shared_ptr<TChannel>& channel, float pan) {
  if (channel) channel->SetPan(pan);
  return 0;
}

int ChannelSetDepth(const std::shared_ptr<TChannel>& channel, float depth) {
  if (channel) channel->SetDepth(depth);
  return 0;
}

int ChannelSetRate(const std::shared_ptr<TChannel>& channel, float rate) {
  if (channel) channel->SetRate(rate);
  return 0;
}

int ChannelPause(const std::shared_ptr<TChannel>& channel) {
  if (channel) channel->SetPaused(1);
  return 0;
}

int ChannelResume(const std::shared_ptr<TChannel>& channel) {
  if (channel) channel->SetPaused(0);
  return 0;
}

// Unlike the forwarders above, this passes on the channel's own answer.
int ChannelPlaying(const std::shared_ptr<TChannel>& channel) { return channel ? channel->Playing() : 0; }
