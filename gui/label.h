#pragma once

#include <string_view>

#include "gui/gadget.h"

namespace sornel::gui {

class LabelWidget;

// A line of text without frame. Style 0: left-aligned; style 16: centred. A new text is on screen with the
// toolkit's next wait or poll, drawn over the old one where they differ.
class Label final : public Gadget {
 public:
  void SetText(std::string_view text) override;
  std::string Text() const override;
  // 16 when the text is centred, 0 when it is left-aligned.
  int Style() const override;

  Label(Window& owner, LabelWidget* widget);

 private:
  LabelWidget* widget_;
};

// Creates a label in `parent`'s client area, owned by the parent's window. Style 16 centres the text; every
// other style aligns it left.
Label& CreateLabel(std::string_view text, Rect rect, Container& parent, int style);

}  // namespace sornel::gui
