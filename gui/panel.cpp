#include "gui/panel.h"

#include <QEvent>
#include <QGroupBox>
#include <QString>

#include "gui/qt_text.h"
#include "gui/window.h"

namespace sornel::gui {

// A group box with an inner widget that covers its contents rectangle (inside the frame, below the title);
// children are parented to the inner widget so their positions count from there.
class PanelWidget final : public QGroupBox {
 public:
  explicit PanelWidget(QWidget* parent) : QGroupBox(parent), client_(new QWidget(this)) { PlaceClient(); }

  QWidget& Client() const { return *client_; }

 protected:
  bool event(QEvent* event) override {
    const bool handled = QGroupBox::event(event);
    switch (event->type()) {
      // The contents rectangle follows the size and, through the caption's height, the font and style.
      case QEvent::ContentsRectChange:
      case QEvent::Resize:
      case QEvent::FontChange:
      case QEvent::StyleChange:
      case QEvent::Polish:
        PlaceClient();
        break;
      default:
        break;
    }
    return handled;
  }

 private:
  void PlaceClient() { client_->setGeometry(contentsRect()); }

  QWidget* client_;  // owned by this widget through Qt's parent chain
};

Panel::Panel(Window& owner, PanelWidget* widget) : Container(owner, widget), widget_(widget) {}

void Panel::SetText(std::string_view title) { widget_->setTitle(ToQString(title)); }

std::string Panel::Text() const { return widget_->title().toStdString(); }

int Panel::Style() const { return widget_->isFlat() ? 0 : 7; }

QWidget& Panel::ClientArea() const { return widget_->Client(); }

Panel& CreatePanel(Rect rect, Container& parent, int /*style*/, std::string_view title) {
  auto* widget = new PanelWidget(&parent.ClientArea());
  Panel& panel = parent.OwnerWindow().Adopt(std::make_unique<Panel>(parent.OwnerWindow(), widget));
  panel.SetText(title);
  Gadget::PlaceChild(*widget, rect);
  return panel;
}

}  // namespace sornel::gui
