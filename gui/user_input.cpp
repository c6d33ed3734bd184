#include "gui/user_input.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QSlider>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "gui/button.h"
#include "gui/qt_text.h"
#include "gui/slider.h"
#include "gui/window.h"

namespace sornel::gui {

namespace {

void ClickWidget(QAbstractButton& widget) {
  // A check box only takes clicks on its indicator and text; its indicator sits at the left edge.
  const bool checkBox = qobject_cast<QCheckBox*>(&widget) != nullptr;
  const QPoint at = checkBox ? QPoint(6, widget.height() / 2) : widget.rect().center();
  QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, at);
}

}  // namespace

void UserClick(const Button& button) { ClickWidget(static_cast<QAbstractButton&>(button.Widget())); }

void UserDragSlider(const Slider& slider, int value) {
  auto& widget = static_cast<QSlider&>(slider.Widget());
  // The same calls QSlider makes for a mouse drag of its thumb.
  widget.setSliderDown(true);
  widget.setSliderPosition(value);
  widget.setSliderDown(false);
}

void UserClose(const Window& window) { window.Widget().close(); }

bool UserClickButtonIn(std::string_view windowTitle, std::string_view text) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible() || top->windowTitle() != ToQString(windowTitle)) continue;
    for (QAbstractButton* button : top->findChildren<QAbstractButton*>()) {
      if (button->text() == ToQString(text)) {
        ClickWidget(*button);
        return true;
      }
    }
  }
  return false;
}

void RunInsideQtLoop(std::function<void()> action, int delayInMilliseconds) {
  QTimer::singleShot(delayInMilliseconds, std::move(action));
}

bool TakeMessageBox(ShownMessageBox& shown) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(top);
    if (box == nullptr || !box->isVisible()) continue;
    shown.text = box->text().toStdString();
    shown.keptOnTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    shown.warningIcon = box->icon() == QMessageBox::Warning;
    box->accept();
    return true;
  }
  return false;
}

}  // namespace sornel::gui
