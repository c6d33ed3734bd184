#pragma once
// Text handed to Qt. Private to gui/: nothing outside it sees Qt.

#include <QString>
#include <string_view>

namespace sornel::gui {

// The UTF-8 `text` as Qt's text, without copying it into a std::string first.
inline QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace sornel::gui
