#pragma once

namespace sornel::gui {

// A rectangle in pixels. For a gadget it lies in its parent's client area; for a window it is the outer
// frame on the desktop.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace sornel::gui
