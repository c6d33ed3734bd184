#include "engine/ormix_driver.h"

#include <climits>

#include "engine/channel.h"
#include "engine/mixer.h"
#include "engine/ormix_wrappers.h"
#include "engine/sound.h"

IOrmixChannel* IOrmixAudioDriver::AllocChannel() { return ::AllocChannel(); }

std::string TOrmixDriver::Name() { return _name; }

int TOrmixDriver::Startup() { return _driver ? _driver->Startup() : 0; }

int TOrmixDriver::Shutdown() { return _driver ? _driver->Shutdown() : 0; }

void TOrmixDriver::Idle() {
  if (_driver) _driver->Idle();
}

int TOrmixDriver::Hold() { return _driver ? _driver->Hold() : 0; }

int TOrmixDriver::Running() { return _driver ? _driver->Running() : 0; }

std::string TOrmixDriver::Problem() { return _driver ? _driver->Problem() : std::string(); }

std::shared_ptr<TSound> TOrmixDriver::CreateSound(std::shared_ptr<TAudioSample> sample, int flags) {
  // Format 0 (or an unknown code) has no channels: the bit width below would divide by zero.
  if (!sample || sornel::FormatChannels(sample->format) == 0) return nullptr;
  const int channels = sornel::FormatChannels(sample->format);
  const int frameBytes = sornel::FormatBytesPerFrame(sample->format);
  const int bits = frameBytes * (8 / channels);
  const long long bytes = static_cast<long long>(sample->length) * frameBytes;
  // A sample that owns its bytes cannot be read past what it owns.
  if (sample->length < 0 || bytes > INT_MAX || (sample->capacity >= 0 && bytes > sample->capacity)) return nullptr;
  auto sound = std::make_shared<TOrmixSound>();
  sound->_sound = Ormix_CreateSound(channels, bits, sample->hertz, static_cast<int>(bytes), sample->samples, flags);
  sound->_sound->Retain();
  // The native sound may outlive this wrapper (a channel still playing it): it keeps the bytes.
  sound->_sound->dataOwner = sample;
  sound->_audiosample = std::move(sample);
  return sound;
}

std::shared_ptr<TChannel> TOrmixDriver::AllocChannel() {
  IOrmixChannel* native = _driver ? _driver->AllocChannel() : nullptr;
  if (!native) return nullptr;
  auto wrapper = std::make_shared<TOrmixChannel>();
  wrapper->_channel = sornel::MixerChannel(native);
  return wrapper;
}
