/*
 * Wraps a Qt push button or check box as a gadget and turns user clicks into queued GadgetAction
 * events. CreateButton picks the widget from the style and hands the new Button to the parent's
 * window; afterwards style, text and state are read back from the widget, with no copies kept
 * here.
 */
#include "gui/button.h"

#include <QCheckBox>
#include <QPushButton>
#include <QString>

#include "gui/qt_text.h"
#include "gui/styles.h"
#include "gui/toolkit.h"
#include "gui/window.h"

namespace sornel::gui {

Button::Button(Window& owner, QAbstractButton* widget) : Gadget(owner, widget), widget_(widget) {
  // Fixed at construction and captured by the handler, so the widget must already be checkable
  // when it arrives here.
  const bool checkBox = widget_->isCheckable();
  // clicked() comes only from the user (mouse or keyboard), after a check box has flipped; setChecked() from
  // the application does not emit it, so setting a state reports nothing.
  QObject::connect(widget_, &QAbstractButton::clicked, widget_, [this, checkBox](bool checked) {
    PostEvent({EventId::GadgetAction, this, checkBox && checked ? 1 : 0});
  });
}

void Button::SetText(std::string_view text) { widget_->setText(ToQString(text)); }

std::string Button::Text() const { return widget_->text().toStdString(); }

// The answer comes from the widget, not from the style asked for: a button created with style 5
// reports 8.
int Button::Style() const {
  if (qobject_cast<QCheckBox*>(widget_) != nullptr) return style::kCheckBox;
  const auto* push = qobject_cast<QPushButton*>(widget_);
  return push != nullptr && push->isDefault() ? style::kDefaultButton : style::kPushButton;
}

void Button::SetState(int state) {
  // The guard makes this a no-op for push buttons; for a check box any nonzero state selects it,
  // so 7 acts like 1.
  if (widget_->isCheckable()) widget_->setChecked(state != 0);
}

int Button::State() const { return widget_->isCheckable() && widget_->isChecked() ? 1 : 0; }

Button& CreateButton(std::string_view text, Rect rect, Container& parent, int style) {
  QAbstractButton* widget = nullptr;
  if (style == style::kCheckBox) {
    widget = new QCheckBox(&parent.ClientArea());
  } else {
    auto* push = new QPushButton(&parent.ClientArea());
    push->setDefault(style == style::kDefaultButton);
    widget = push;
  }
  Button& button = parent.OwnerWindow().Adopt(std::make_unique<Button>(parent.OwnerWindow(), widget));
  button.SetText(text);
  Gadget::PlaceChild(*widget, rect);
  return button;
}

}  // namespace sornel::gui
