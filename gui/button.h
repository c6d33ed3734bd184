#pragma once

#include <string_view>

#include "gui/gadget.h"

class QAbstractButton;

namespace sornel::gui {

// A push button (style 8), a default push button (style 4) or a check box (style 2).
// A click reports a GadgetAction whose source is this button. A check box is flipped by the click before the
// action is queued, and the action's data is its new state (1 selected, 0 not); a push button's data is 0.
// Threads: main only.
class Button final : public Gadget {
 public:
  void SetText(std::string_view text) override;
  std::string Text() const override;
  // 2 for a check box, 4 for a default push button, 8 for any other push button.
  int Style() const override;

  // 1 selects a check box, 0 clears it. Reports nothing. A push button has no state and ignores it.
  void SetState(int state);
  // 1 when a check box is selected, otherwise 0.
  int State() const;

  Button(Window& owner, QAbstractButton* widget);

 private:
  QAbstractButton* widget_;
};

// Creates a button in `parent`'s client area, owned by the parent's window. Style 2 makes a check box, style 4
// a default push button, every other style a push button.
Button& CreateButton(std::string_view text, Rect rect, Container& parent, int style);

}  // namespace sornel::gui
