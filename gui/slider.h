#pragma once

#include <string_view>

#include "gui/gadget.h"

class QSlider;

namespace sornel::gui {

// A horizontal track bar with a tick mark at every position (style 5). When the user changes its value it
// reports a GadgetAction whose source is this slider and whose data is the new value; a move that ends on the
// same value reports nothing, and neither do SetRange nor SetValue.
// Threads: main only.
class Slider final : public Gadget {
 public:
  // A slider shows no text.
  void SetText(std::string_view) override {}
  std::string Text() const override { return {}; }
  // 5 for a horizontal track bar with tick marks, 0 otherwise.
  int Style() const override;

  // Reports nothing, even when the value has to move into the new range.
  void SetRange(int minimum, int maximum);
  // Reports nothing. The value is kept within the range.
  void SetValue(int value);

  int Minimum() const;
  int Maximum() const;
  int Value() const;

  Slider(Window& owner, QSlider* widget);

 private:
  QSlider* widget_;
};

// Creates a slider in `parent`'s client area, owned by the parent's window, with the range 0 to 100 and the
// value 0. Style 5 gives tick marks; other styles give a plain horizontal slider.
Slider& CreateSlider(Rect rect, Container& parent, int style);

}  // namespace sornel::gui
