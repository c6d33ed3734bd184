#include "gui/font.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QString>
#include <mutex>

#include "gui/qt_text.h"
#include "gui/toolkit.h"

namespace sornel::gui {

namespace {

// Debian's fonts-wine ships Tahoma-compatible faces outside fontconfig's path. Only its regular face is
// registered: its "bold" file, tahomabd.ttf, draws the very same strokes as the regular one, so with it
// registered a bold request matches a face that reports weight 700 and still shows regular text. With the
// regular face alone, Qt's font engine emboldens the outlines, and bold text is visibly bold.
constexpr const char* kTahomaRegularFile = "tahoma.ttf";
constexpr const char* kTahomaFallback = "DejaVu Sans";  // has a true bold face

std::string& TahomaFolder() {
  static std::string* folder = new std::string("/usr/share/wine/fonts");
  return *folder;
}

// Set once the face has been provided: the folder is read then, and changing it later would change nothing.
bool& TahomaProvided() {
  static bool provided = false;
  return provided;
}

// Registers the Tahoma face, or maps "Tahoma" to the fallback when it is missing.
void RegisterTahoma() {
  TahomaProvided() = true;
  const QString path = QString::fromStdString(TahomaFolder() + "/" + kTahomaRegularFile);
  const bool registered = QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0;
  if (!registered && !QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) {
    QFont::insertSubstitution(QStringLiteral("Tahoma"), QString::fromLatin1(kTahomaFallback));
  }
}

// RegisterTahoma, once.
void ProvideTahoma() {
  static std::once_flag once;
  std::call_once(once, RegisterTahoma);
}

}  // namespace

Font::Font(std::unique_ptr<QFont> font) : font_(std::move(font)) {}

Font::~Font() = default;

FontInfo Font::Matched() const {
  const QFontInfo info(*font_);
  return {
      info.family().toStdString(), info.pointSizeF(), info.bold(), info.italic(), info.underline(), info.strikeOut()};
}

std::unique_ptr<Font> LoadFont(std::string_view name, double sizeInPoints, bool bold, bool italic, bool underline,
                               bool strikeOut) {
  StartToolkit();
  ProvideTahoma();
  auto font = std::make_unique<QFont>(ToQString(name));
  font->setPointSizeF(sizeInPoints);
  font->setBold(bold);
  font->setItalic(italic);
  font->setUnderline(underline);
  font->setStrikeOut(strikeOut);
  return std::make_unique<Font>(std::move(font));
}

void SetTahomaFolderForTesting(std::string folder) {
  if (!TahomaProvided()) TahomaFolder() = std::move(folder);
}

}  // namespace sornel::gui
