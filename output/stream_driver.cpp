/*
 * Keeps a table of drivers by name and starts the one asked for. Registering and finding both
 * lower-case the name, so "Pulse" and "PULSE" reach the same entry, while messages show the
 * caller's spelling.
 */
#include "output/stream_driver.h"

#include <map>

#include "engine/lower_case.h"
#include "engine/notify.h"
#include "engine/ormix_driver.h"

namespace {
// The map is built on first use, so a driver can register even during static initialisation in
// another source file.
std::map<std::string, TOrmixDriver*>& DriverMap() {
  static std::map<std::string, TOrmixDriver*> drivers;
  return drivers;
}

}  // namespace

int TOrmixStreamDriver::AddDriver(TOrmixDriver* driver, const std::string& name) {
  if (!driver || name.empty()) return 0;
  DriverMap()[sornel::LowerCase(name)] = driver;
  return 0;
}

namespace {
TOrmixDriver* FindDriver(const std::string& name) {
  const auto& drivers = DriverMap();
  const auto found = drivers.find(sornel::LowerCase(name));
  return found == drivers.end() ? nullptr : found->second;
}
}  // namespace

int TOrmixStreamDriver::SetDriver(const std::string& name) {
  TOrmixDriver* driver = FindDriver(name);
  if (!driver) {
    Notify("Unable to find ormix audio driver \"" + name + "\"", 0);
    return 0;
  }
  // Problem is asked only after Startup has given 0.
  if (driver->Startup() == 0) {
    std::string text = "Unable to start ormix audio stream driver \"" + name + "\"";
    // A server that answers but cannot be played through (JACK at another rate) is worth a word.
    if (const std::string problem = driver->Problem(); !problem.empty()) text += "\n" + problem;
    Notify(text, 0);
  }
  return 0;
}
