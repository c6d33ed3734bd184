#include "gui/label.h"

#include <QBackingStore>
#include <QCache>
#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QString>
#include <QStyle>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <memory>

#include "gui/qt_text.h"
#include "gui/styles.h"
#include "gui/toolkit.h"
#include "gui/window.h"

namespace sornel::gui {

namespace {

// What a label keeps of the pictures of texts it has shown: about a hundred pictures of a readout's size
// (100 × 24 pixels, 9.6 kB each), the least recently shown going first.
constexpr qsizetype kDrawingCacheBytes = 1 << 20;

}  // namespace

// A label's widget: one line of plain text on the label's own background, drawn as a QLabel without frame,
// margin or indent draws it (QStyle::drawItemText into the whole rectangle, left to right).
//
// A new text is drawn straight into the window's backing store, and only the pixels that changed go to the
// window system, with the next flush of the toolkit (ShowDrawnArea): no size hints, layout requests, posted
// events or paint events. The label's picture for each text is drawn once, by paintEvent, and kept: the level
// readout shows a few dozen different texts per side, over and over, so text layout happens only for a text not
// shown before.
class LabelWidget final : public QWidget {
 public:
  LabelWidget(QWidget* parent, Qt::Alignment alignment) : QWidget(parent), alignment_(alignment) {
    // Every pixel is painted by the label itself, background included, so nothing beneath it is repainted.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

  const QString& Text() const { return text_; }
  Qt::Alignment Alignment() const { return alignment_; }

  void SetText(QString text) {
    // The readout writes its labels twelve times a second, often with the text they already show.
    if (text == text_) return;
    text_ = std::move(text);
    if (!DrawNow_()) update();
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    // What Qt repaints is sent whole: the last picture drawn directly no longer tells what is on screen.
    shown_ = QImage();
    QPainter painter(this);
    painter.fillRect(rect(), palette().brush(backgroundRole()));
    if (text_.isEmpty()) return;
    style()->drawItemText(&painter, rect(), static_cast<int>(alignment_) | Qt::TextForceLeftToRight, palette(),
                          isEnabled(), text_, foregroundRole());
  }

  void changeEvent(QEvent* event) override {
    // The kept pictures show the old font, colours or style.
    drawings_.clear();
    QWidget::changeEvent(event);
  }

  void resizeEvent(QResizeEvent* event) override {
    drawings_.clear();
    QWidget::resizeEvent(event);
  }

 private:
  // Draws the label with its current text into the window's backing store and hands the pixels that changed to
  // the toolkit's next flush. False when the label cannot be drawn that way now (hidden, window not exposed,
  // covered in part, scaled pixels, a backing store that is no 32-bit image): the caller then has it repainted.
  bool DrawNow_() {
    if (!isVisible() || !updatesEnabled()) return false;
    QWidget* top = window();
    QWindow* handle = top->windowHandle();
    QBackingStore* store = top->backingStore();
    if (handle == nullptr || store == nullptr || !handle->isExposed() || top->devicePixelRatioF() != 1.0) return false;
    const QRect area(mapTo(top, QPoint(0, 0)), size());
    if (!QRect(QPoint(0, 0), store->size()).contains(area) || visibleRegion() != QRegion(rect())) return false;
    store->beginPaint(QRegion(area));
    auto* pixels = dynamic_cast<QImage*>(store->paintDevice());
    const bool drawn = pixels != nullptr && pixels->depth() == 32 && pixels->devicePixelRatio() == 1.0;
    if (drawn) {
      const QImage drawing = Drawing_(pixels->format());
      const auto rowBytes = static_cast<std::size_t>(area.width()) * 4;
      for (int y = 0; y < area.height(); ++y) {
        std::memcpy(pixels->scanLine(area.y() + y) + static_cast<std::size_t>(area.x()) * 4, drawing.constScanLine(y),
                    rowBytes);
      }
      const QRect changed = ChangedPixels_(drawing);
      if (!changed.isEmpty()) {
        ShowDrawnArea(*top, {area.x() + changed.x(), area.y() + changed.y(), changed.width(), changed.height()});
      }
      shown_ = drawing;
    }
    store->endPaint();
    if (!drawn) shown_ = QImage();
    return drawn;
  }

  // The rectangle, in the label, where `drawing` differs from the picture last drawn directly; all of the label
  // when there is none.
  QRect ChangedPixels_(const QImage& drawing) const {
    if (shown_.isNull() || shown_.size() != drawing.size() || shown_.format() != drawing.format()) return rect();
    int left = drawing.width(), right = -1, top = drawing.height(), bottom = -1;
    for (int y = 0; y < drawing.height(); ++y) {
      const auto* now = reinterpret_cast<const quint32*>(drawing.constScanLine(y));
      const auto* before = reinterpret_cast<const quint32*>(shown_.constScanLine(y));
      for (int x = 0; x < drawing.width(); ++x) {
        if (now[x] == before[x]) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = y;
      }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
  }

  // The label's picture with the current text in `format`, drawn by paintEvent the first time the text is shown.
  // A copy that shares the kept pixels.
  QImage Drawing_(QImage::Format format) {
    if (const QImage* kept = drawings_.object(text_); kept != nullptr && kept->format() == format) return *kept;
    QImage drawing(size(), format);
    render(&drawing);
    const QImage shown = shown_;
    drawings_.insert(text_, new QImage(drawing), drawing.sizeInBytes());
    shown_ = shown;  // render() ran paintEvent, which forgot it
    return drawing;
  }

  Qt::Alignment alignment_;
  QString text_;
  QCache<QString, QImage> drawings_{kDrawingCacheBytes};
  QImage shown_;  // the picture last drawn directly, shared with the kept one
};

Label::Label(Window& owner, LabelWidget* widget) : Gadget(owner, widget), widget_(widget) {}

void Label::SetText(std::string_view text) { widget_->SetText(ToQString(text)); }

std::string Label::Text() const { return widget_->Text().toStdString(); }

int Label::Style() const {
  return widget_->Alignment().testFlag(Qt::AlignHCenter) ? style::kLabelCentred : style::kLabelLeft;
}

Label& CreateLabel(std::string_view text, Rect rect, Container& parent, int style) {
  auto* widget = new LabelWidget(&parent.ClientArea(),
                                 (style == style::kLabelCentred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
  Label& label = parent.OwnerWindow().Adopt(std::make_unique<Label>(parent.OwnerWindow(), widget));
  label.SetText(text);
  Gadget::PlaceChild(*widget, rect);
  return label;
}

}  // namespace sornel::gui
