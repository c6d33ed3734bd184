#include "gui/label.h"

#include <QLabel>
#include <QString>

#include "gui/qt_text.h"
#include "gui/styles.h"
#include "gui/window.h"

namespace sornel::gui {

Label::Label(Window& owner, QLabel* widget) : Gadget(owner, widget), widget_(widget) {}

void Label::SetText(std::string_view text) {
  const QString next = ToQString(text);
  // The readout writes its labels twelve times a second, mostly with the text they already show.
  if (next == widget_->text()) return;
  widget_->setText(next);
}

std::string Label::Text() const { return widget_->text().toStdString(); }

int Label::Style() const {
  return widget_->alignment().testFlag(Qt::AlignHCenter) ? style::kLabelCentred : style::kLabelLeft;
}

Label& CreateLabel(std::string_view text, Rect rect, Container& parent, int style) {
  auto* widget = new QLabel(&parent.ClientArea());
  // Shown as plain text: a label never interprets markup in what the application writes.
  widget->setTextFormat(Qt::PlainText);
  // A label paints its own background: a new text repaints the label alone, not the frame it sits in (whose
  // caption would be laid out again every time).
  widget->setAutoFillBackground(true);
  widget->setAlignment((style == style::kLabelCentred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
  Label& label = parent.OwnerWindow().Adopt(std::make_unique<Label>(parent.OwnerWindow(), widget));
  label.SetText(text);
  Gadget::PlaceChild(*widget, rect);
  return label;
}

}  // namespace sornel::gui
