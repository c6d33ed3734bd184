/*
 * Wraps one borrowed Qt widget. Fonts go straight to it and the read-back calls ask it again each
 * time, so no second copy can go stale. PlaceChild positions a new child, pins its font and shows
 * it; Snapshot packs the widget's rendering into grey bytes.
 */
#include "gui/gadget.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <cstring>

namespace sornel::gui {

Gadget::Gadget(Window& owner, QWidget* widget) : owner_(owner), widget_(widget) {}

Gadget::~Gadget() = default;

void Gadget::SetFont(const Font& font) { widget_->setFont(font.QtFont()); }

FontInfo Gadget::ShownFont() const {
  const QFontInfo info = widget_->fontInfo();
  const QFont& font = widget_->font();
  return {
      info.family().toStdString(), info.pointSizeF(), info.bold(), info.italic(), font.underline(), font.strikeOut()};
}

Rect Gadget::Geometry() const {
  const QRect r = widget_->geometry();
  return {r.x(), r.y(), r.width(), r.height()};
}

void Gadget::PlaceChild(QWidget& widget, Rect rect) {
  widget.setGeometry(rect.x, rect.y, rect.width, rect.height);
  QFont font = QApplication::font();
  // Marked as the widget's own: a font without resolved properties would be inherited from the parent.
  font.setResolveMask(QFont::AllPropertiesResolved);
  // Replaces whatever font the widget had, so a call to SetFont has to come after placement.
  widget.setFont(font);
  widget.show();
}

Rect Gadget::GeometryInWindow() const {
  // For a window's own widget this gives (0, 0).
  const QPoint at = widget_->mapTo(widget_->window(), QPoint(0, 0));
  return {at.x(), at.y(), widget_->width(), widget_->height()};
}

bool Gadget::IsVisible() const { return widget_->isVisible(); }

GreyImage Gadget::Snapshot() const {
  const QImage image = widget_->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
  GreyImage grey{image.width(), image.height(), {}};
  // Both factors are widened first, so the product is not computed in int.
  grey.pixels.resize(static_cast<std::size_t>(grey.width) * static_cast<std::size_t>(grey.height));
  // QImage rows are padded to 4 bytes; copy row by row.
  for (int y = 0; y < grey.height; ++y) {
    // At width 5, Qt's rows start 8 bytes apart, while row 1 lands at offset 5 here.
    std::memcpy(grey.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(grey.width),
                image.constScanLine(y), static_cast<std::size_t>(grey.width));
  }
  return grey;
}

}  // namespace sornel::gui
