#include "gui/font.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QString>

#include "gui/toolkit.h"

namespace sornel::gui {

namespace {

// Debian's fonts-wine ships Tahoma-compatible faces outside fontconfig's path.
constexpr const char* kTahomaFiles[] = {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"};
constexpr const char* kTahomaFallback = "DejaVu Sans";

// Registers the Tahoma faces once, or maps "Tahoma" to the fallback when they are missing.
void ProvideTahoma() {
  static bool done = false;
  if (done) return;
  done = true;
  bool registered = false;
  for (const char* path : kTahomaFiles) {
    if (!QFile::exists(QString::fromLatin1(path))) continue;
    if (QFontDatabase::addApplicationFont(QString::fromLatin1(path)) >= 0) registered = true;
  }
  if (!registered && !QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) {
    QFont::insertSubstitution(QStringLiteral("Tahoma"), QString::fromLatin1(kTahomaFallback));
  }
}

}  // namespace

Font::Font(std::unique_ptr<QFont> font) : font_(std::move(font)) {}

Font::~Font() = default;

FontInfo Font::Matched() const {
  const QFontInfo info(*font_);
  return {info.family().toStdString(), info.pointSizeF(), info.bold(),
          info.italic(), info.underline(), info.strikeOut()};
}

std::unique_ptr<Font> LoadFont(std::string_view name, double sizeInPoints, bool bold, bool italic,
                               bool underline, bool strikeOut) {
  StartToolkit();
  ProvideTahoma();
  auto font = std::make_unique<QFont>(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  font->setPointSizeF(sizeInPoints);
  font->setBold(bold);
  font->setItalic(italic);
  font->setUnderline(underline);
  font->setStrikeOut(strikeOut);
  return std::make_unique<Font>(std::move(font));
}

}  // namespace sornel::gui
