#include "app/desktop_identity.h"

#include <cstdlib>

#include "app/product.h"
#include "gui/toolkit.h"
#include "output/sound_servers.h"

namespace sornel::app {

std::string StreamPropertiesWith(const char* existing) {
  // libpulse reads the value as key='value' pairs separated by blanks; a key given twice keeps its last value.
  // Our values are fixed texts without quotes.
  const std::string id = product::kApplicationId;
  std::string properties =
      "application.icon_name='" + id + "' application.id='" + id + "' " + TransparentStreamProperties();
  if (existing != nullptr && *existing != '\0') properties += std::string(" ") + existing;
  return properties;
}

void SetStreamProperties() {
  const std::string properties = StreamPropertiesWith(std::getenv("PULSE_PROP"));
  setenv("PULSE_PROP", properties.c_str(), 1);
}

void IdentifyToDesktop() {
  SetStreamProperties();
  gui::IdentifyApplication(product::kName, product::kApplicationId);
}

}  // namespace sornel::app
