#pragma once

#include <functional>
#include <memory>

#include "gui/button.h"
#include "gui/font.h"
#include "gui/label.h"
#include "gui/window.h"

namespace sornel::app {

// The about window: the tool's name and three buttons that open the maker's pages in the browser. Made anew
// for each showing; nothing of it outlives the showing.
// Threads: main only.
class AboutWindow {
 public:
  // Creates the window and its gadgets in table order, each gadget but the window given `aboutFont`.
  explicit AboutWindow(const gui::Font& aboutFont);

  // The window's own loop, run instead of the main loop until the window is freed:
  //   WindowClose from any window → free the window;
  //   GadgetAction from okButton → free it; from siteButton, facebookButton or twitterButton → open the
  //   button's address (whatever the outcome), then free it; from anything else → ignored;
  //   TimerTick → `onTick` (when given), nothing else;
  //   every other event → ignored.
  void RunUntilClosed(const std::function<void()>& onTick = {});

  bool IsOpen() const { return aboutWindow != nullptr; }

  // Owns its gadgets; the pointers borrow them and are cleared when it is freed.
  std::unique_ptr<gui::Window> aboutWindow;
  gui::Button* okButton = nullptr;
  gui::Label* titleLabel = nullptr;
  gui::Label* subtitleLabel = nullptr;
  gui::Button* siteButton = nullptr;
  gui::Button* facebookButton = nullptr;
  gui::Button* twitterButton = nullptr;

 private:
  void Free();
};

// "ABOUT": polls, opens the about window, polls, runs its loop, polls, and returns once it is freed. `onTick` runs
// for every timer tick meanwhile (the main loop's housekeeping that must not stop while the window is open).
void ShowAbout(const gui::Font& aboutFont, const std::function<void()>& onTick = {});

}  // namespace sornel::app
