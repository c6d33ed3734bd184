#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "gui/gadget.h"

namespace sornel::gui {

class WindowWidget;

// A top-level window on the desktop. Style 1: title bar with a close box, fixed size, no menu bar and no
// status bar. The user's close request never closes it: it queues a WindowClose event whose source is this
// window, and the window stays until it is freed.
//
// Freeing: destroying the Window (the unique_ptr CreateWindow returns) removes it from the desktop together
// with every gadget created inside it, and drops the queued events those gadgets are the source of, so a later
// gadget that happens to get the same address is never mistaken for a freed one.
// Threads: main only.
class Window final : public Container {
 public:
  ~Window() override;

  void SetText(std::string_view title) override;
  std::string Text() const override;

  // The outer frame on the desktop, frame included.
  Rect Geometry() const override;
  // 1 when the widget has a title bar with a close box, cannot be resized and has no menu or status bar;
  // 0 otherwise.
  int Style() const override;

  QWidget& ClientArea() const override;

  // For gui/ itself: takes ownership of a gadget created in this window.
  template <typename G>
  G& Adopt(std::unique_ptr<G> gadget) {
    G& borrowed = *gadget;
    gadgets_.push_back(std::move(gadget));
    return borrowed;
  }

 private:
  friend std::unique_ptr<Window> CreateWindow(std::string_view, Rect, int);
  explicit Window(WindowWidget* widget);

  WindowWidget* widget_;  // owned: deleted in the destructor, which takes its child widgets along
  std::vector<std::unique_ptr<Gadget>> gadgets_;
};

// Creates a visible top-level window whose outer frame covers `outer` on the desktop. Under a window manager
// the client area is made smaller by the frame margins as soon as they are known, so the outer size stays the
// one asked for. Every style is shown as style 1.
std::unique_ptr<Window> CreateWindow(std::string_view title, Rect outer, int style);

}  // namespace sornel::gui
