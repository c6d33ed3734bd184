#include "gui/window.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QMoveEvent>
#include <QShowEvent>
#include <QStatusBar>
#include <QString>
#include <QWidget>

#include "gui/qt_text.h"
#include "gui/toolkit.h"

namespace sornel::gui {

// The Qt side of a Window: turns close requests into WindowClose events and keeps the outer frame at the size
// asked for once the window manager's frame margins are known.
class WindowWidget final : public QWidget {
 public:
  explicit WindowWidget(Rect outer)
      : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                             Qt::MSWindowsFixedSizeDialogHint),
        outer_(outer) {
    setFixedSize(outer.width, outer.height);
    move(outer.x, outer.y);  // for a top-level widget the position is that of its frame
  }

  void SetGadget(const Window* gadget) { gadget_ = gadget; }

 protected:
  void closeEvent(QCloseEvent* event) override {
    // The window stays open until the application frees it.
    event->ignore();
    if (gadget_ != nullptr) PostEvent({EventId::WindowClose, gadget_, 0});
  }

  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    FitOuterFrame();
  }

  void moveEvent(QMoveEvent* event) override {
    QWidget::moveEvent(event);
    FitOuterFrame();
  }

 private:
  // Without a window manager the frame margins are zero and the client area is the whole rectangle; under one
  // they become known after the window is mapped, and the client area shrinks by them once.
  void FitOuterFrame() {
    const QSize margins = frameGeometry().size() - geometry().size();
    if (margins == appliedMargins_) return;
    appliedMargins_ = margins;
    setFixedSize(outer_.width - margins.width(), outer_.height - margins.height());
  }

  Rect outer_;
  QSize appliedMargins_{0, 0};
  const Window* gadget_ = nullptr;
};

Window::Window(WindowWidget* widget) : Container(*this, widget), widget_(widget) { widget_->SetGadget(this); }

Window::~Window() {
  std::vector<const EventSource*> sources{this};
  for (const auto& gadget : gadgets_) sources.push_back(gadget.get());
  // Deleting the top-level widget deletes every child widget; the gadgets only borrowed them.
  delete widget_;
  gadgets_.clear();
  for (const EventSource* source : sources) DiscardEventsFrom(source);
}

void Window::SetText(std::string_view title) { widget_->setWindowTitle(ToQString(title)); }

std::string Window::Text() const { return widget_->windowTitle().toStdString(); }

Rect Window::Geometry() const {
  const QRect r = widget_->frameGeometry();
  return {r.x(), r.y(), r.width(), r.height()};
}

int Window::Style() const {
  const Qt::WindowFlags flags = widget_->windowFlags();
  const bool titleWithCloseBox = flags.testFlag(Qt::WindowTitleHint) && flags.testFlag(Qt::WindowCloseButtonHint);
  const bool fixedSize = widget_->minimumSize() == widget_->maximumSize();
  const bool bars = widget_->findChild<QMenuBar*>() != nullptr || widget_->findChild<QStatusBar*>() != nullptr;
  return titleWithCloseBox && fixedSize && !bars ? 1 : 0;
}

QWidget& Window::ClientArea() const { return *widget_; }

std::unique_ptr<Window> CreateWindow(std::string_view title, Rect outer, int /*style*/) {
  StartToolkit();
  std::unique_ptr<Window> window(new Window(new WindowWidget(outer)));
  window->SetText(title);
  window->widget_->show();
  return window;
}

}  // namespace sornel::gui
