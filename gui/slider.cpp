/*
 * Turns the user's changes to a Qt slider into queued GadgetAction events. The constructor's
 * connection posts each new value, and the setters block the widget's signals while they run.
 * Range and value live only in the widget, where the getters read them.
 */
#include "gui/slider.h"

#include <QSignalBlocker>
#include <QSlider>

#include "gui/styles.h"
#include "gui/toolkit.h"
#include "gui/window.h"

namespace sornel::gui {

Slider::Slider(Window& owner, QSlider* widget) : Gadget(owner, widget), widget_(widget) {
  // valueChanged() also fires for the application's own SetRange and SetValue; those block it.
  QObject::connect(widget_, &QSlider::valueChanged, widget_, [this](int value) {
    PostEvent({EventId::GadgetAction, this, value});
  });
}

int Slider::Style() const {
  return widget_->orientation() == Qt::Horizontal && widget_->tickPosition() != QSlider::NoTicks ? style::kTrackBar : 0;
}

void Slider::SetRange(int minimum, int maximum) {
  // Shrinking 0 to 100 down to 0 to 50 with the value at 80 moves it to 50, which would otherwise
  // post an event.
  const QSignalBlocker quiet(widget_);
  widget_->setRange(minimum, maximum);
}

void Slider::SetValue(int value) {
  const QSignalBlocker quiet(widget_);
  widget_->setValue(value);
}

int Slider::Minimum() const { return widget_->minimum(); }
int Slider::Maximum() const { return widget_->maximum(); }
int Slider::Value() const { return widget_->value(); }

Slider& CreateSlider(Rect rect, Container& parent, int style) {
  auto* widget = new QSlider(Qt::Horizontal, &parent.ClientArea());
  // Runs before Slider's constructor connects valueChanged, so no blocker is needed here.
  widget->setRange(0, 100);
  widget->setValue(0);
  if (style == style::kTrackBar) {
    widget->setTickPosition(QSlider::TicksBelow);
    widget->setTickInterval(1);
  }
  Slider& slider = parent.OwnerWindow().Adopt(std::make_unique<Slider>(parent.OwnerWindow(), widget));
  Gadget::PlaceChild(*widget, rect);
  return slider;
}

}  // namespace sornel::gui
