#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/event.h"
#include "gui/font.h"
#include "gui/rect.h"

class QWidget;

namespace sornel::gui {

class Window;

// A picture of a gadget in 8-bit grey, row by row: `pixels` holds width × height values, 0 black, 255 white.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// A gadget: one Qt widget on the desktop. The Window a gadget lies in owns it (Window keeps every gadget
// created inside it and frees them all with itself); everyone else borrows it by reference or pointer and
// compares it by identity. The read-back operations ask the Qt widget, so they show what is on screen.
// Threads: main only.
class Gadget : public EventSource {
 public:
  ~Gadget() override;

  // Shows the text at once: a window's title, a panel's caption, a label's or button's text.
  virtual void SetText(std::string_view text) = 0;
  virtual std::string Text() const = 0;

  // The gadget shows the font at once. A gadget never takes its parent's font: until it is given one it
  // keeps the toolkit's default font.
  void SetFont(const Font& font);
  FontInfo ShownFont() const;

  // Position and size in the parent's client area (for a window: the outer frame on the desktop).
  virtual Rect Geometry() const;
  // Position and size within the client area of the window the gadget lies in, whatever panels lie between.
  Rect GeometryInWindow() const;

  // The toolkit style value the widget shows, derived from the widget's properties (see each kind).
  virtual int Style() const = 0;

  bool IsVisible() const;

  // The gadget as it is drawn now, its children included, at one pixel per device pixel. For tests that judge
  // what the user sees.
  GreyImage Snapshot() const;

  // The window this gadget lies in (a window is its own).
  Window& OwnerWindow() const { return owner_; }

  // For gui/ itself.
  QWidget& Widget() const { return *widget_; }

  // For gui/ itself: puts a new child widget at `rect` in its parent's client area, gives it the toolkit's default font
  // as its own (so a font later set on its parent does not spread to it) and shows it.
  static void PlaceChild(QWidget& widget, Rect rect);

 protected:
  // `widget` is owned by the Qt parent chain of the owner window's widget, never by the gadget.
  Gadget(Window& owner, QWidget* widget);

 private:
  Window& owner_;
  QWidget* widget_;
};

// A gadget that other gadgets can be created in: a window or a panel. Children are positioned in its client
// area.
class Container : public Gadget {
 public:
  // For gui/ itself: the widget children are parented to.
  virtual QWidget& ClientArea() const = 0;

 protected:
  using Gadget::Gadget;
};

}  // namespace sornel::gui
