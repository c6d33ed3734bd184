#include "output/rtaudio_driver.h"

#include "engine/functions.h"
#include "engine/log.h"
#include "engine/mixer.h"
#include "output/stream_driver.h"

namespace {
constexpr int32_t kSampleRate = 44100;
constexpr int32_t kChannels = 2;
constexpr int32_t kNominalBits = 16;
constexpr unsigned int kRequestedBlockFrames = 1024;
constexpr unsigned int kDeviceBuffers = 3;
constexpr int kCallbackPriority = 1;
constexpr const char* kStreamName = "Sornel";
}  // namespace

RtAudioDriver::RtAudioDriver() {
  sampleRate = kSampleRate;
  channels = kChannels;
  bits = kNominalBits;
  try {
    audio = std::make_unique<RtAudio>();
  } catch (const RtAudioError&) {
    // No API could be set up at all; treated like a machine without a device.
    audio.reset();
  }
  OrmixLog("RtAudioDriver::RtAudioDriver");
  shutDown = 0;
  started = 0;

  unsigned int devices = 0;
  unsigned int defaultOutput = 0;
  try {
    if (audio) {
      devices = audio->getDeviceCount();
      if (devices > 0) defaultOutput = audio->getDefaultOutputDevice();
    }
  } catch (const RtAudioError&) {
    devices = 0;
  }
  if (devices == 0) {
    OrmixLog("No audio output device found!");
    return;
  }
  OrmixLog("Audio drivers found=", devices);
  outputParameters.deviceId = defaultOutput;
  outputParameters.nChannels = kChannels;
  outputParameters.firstChannel = 0;
  bufferFrames = kRequestedBlockFrames;
}

RtAudioDriver::~RtAudioDriver() {
  OrmixLog("~RtAudioStream");
  if (shutDown == 0) Shutdown();
  options.streamName.clear();
  audio.reset();
}

int RtAudioDriver::Startup() {
  if (started == 1) return 1;
  OrmixLog("RtAudioDriver::Startup");
  options.flags = RTAUDIO_SCHEDULE_REALTIME;
  options.numberOfBuffers = kDeviceBuffers;
  options.priority = kCallbackPriority;
  // The sound server names the stream's client after it (mixers list the program as "Sornel").
  options.streamName = kStreamName;
  if (!audio) return 0;
  try {
    audio->openStream(&outputParameters, nullptr, RTAUDIO_FLOAT32, kSampleRate, &bufferFrames,
                      &RtAudioDriver::OutputCallback, this, &options);
    audio->startStream();
  } catch (const RtAudioError&) {
    // Opened but not started, or half opened: close it so the next Startup starts clean.
    try {
      if (audio->isStreamOpen()) audio->closeStream();
    } catch (const RtAudioError&) {
    }
    return 0;
  }
  started = 1;
  shutDown = 0;
  return 1;
}

int RtAudioDriver::Shutdown() {
  OrmixLog("RtAudioDriver::Shutdown");
  shutDown = 1;
  // Closing without an open stream is harmless, but RtAudio prints a warning for it.
  try {
    if (audio && audio->isStreamOpen()) audio->closeStream();
  } catch (const RtAudioError&) {
  }
  started = 0;
  return 1;
}

void RtAudioDriver::Idle() {}

int RtAudioDriver::OutputCallback(void* outputBuffer, void* /*inputBuffer*/, unsigned int frames,
                                  double /*streamTime*/, RtAudioStreamStatus /*status*/,
                                  void* /*userData*/) {
  MixAll(static_cast<float*>(outputBuffer), frames);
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
  (void)MixerLock();
  instance.reset(new TOrmixRtAudioDriver());
  instance->_driver = std::make_unique<RtAudioDriver>();
  instance->_name = name;
  return instance.get();
}

TOrmixRtAudioDriver::~TOrmixRtAudioDriver() { _driver.reset(); }

void StartRtAudioDriverModule() {
  static bool started = false;
  if (started) return;
  started = true;
  StartOrmixEngine();
  TOrmixStreamDriver::AddDriver(TOrmixRtAudioDriver::Create("Ormix RtAudio"), "Ormix RtAudio");
}
