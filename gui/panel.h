#pragma once

#include <string_view>

#include "gui/gadget.h"

namespace sornel::gui {

class PanelWidget;

// A titled group frame (style 7). Its children are positioned in its client area: inside the frame, below the
// caption, so a child at (0, 0) sits just under the title whatever the font.
class Panel final : public Container {
 public:
  void SetText(std::string_view title) override;
  std::string Text() const override;
  // 7 for a framed group box, 0 for a flat one.
  int Style() const override;
  QWidget& ClientArea() const override;

  Panel(Window& owner, PanelWidget* widget);

 private:
  PanelWidget* widget_;
};

// Creates a panel in `parent`'s client area, owned by the parent's window. Every style is shown as style 7.
Panel& CreatePanel(Rect rect, Container& parent, int style, std::string_view title);

}  // namespace sornel::gui
