#include "engine/ormix_driver.h"

#include "engine/channel.h"
#include "engine/mixer.h"
#include "engine/ormix_wrappers.h"

IOrmixChannel* IOrmixAudioDriver::AllocChannel() { return ::AllocChannel(); }

std::string TOrmixDriver::Name() { return _name; }

int TOrmixDriver::Startup() { return _driver ? _driver->Startup() : 0; }

int TOrmixDriver::Shutdown() { return _driver ? _driver->Shutdown() : 0; }

std::shared_ptr<TSound> TOrmixDriver::CreateSound(std::shared_ptr<TAudioSample> /*sample*/,
                                                  int /*flags*/) {
  // Needs the engine's in-memory sound; not wired yet.
  return nullptr;
}

std::shared_ptr<TChannel> TOrmixDriver::AllocChannel() {
  IOrmixChannel* native = _driver ? _driver->AllocChannel() : nullptr;
  if (!native) return nullptr;
  auto wrapper = std::make_shared<TOrmixChannel>();
  wrapper->_channel = native;
  return wrapper;
}
