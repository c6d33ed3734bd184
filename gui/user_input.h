#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sornel::gui {

class Button;
class Slider;
class Window;

// What a user does, made through Qt's own input paths so that gadgets report it exactly as they report real
// input. For tests and for driving the program by hand; lives in sornel_gui_testing.
// Threads: main only.

// A left mouse click in the middle of a push button, or on a check box's indicator.
void UserClick(const Button& button);

// Drags a slider's thumb to `value` and lets go.
void UserDragSlider(const Slider& slider, int value);

// The close box of a window's title bar.
void UserClose(const Window& window);

// Clicks the button whose text is `text` in the visible top-level window titled `windowTitle`. Gives false
// when there is no such window or button. For reaching gadgets that only the code under test holds.
bool UserClickButtonIn(std::string_view windowTitle, std::string_view text);

// Runs `action` from inside Qt's event processing, the first time it processes events (in WaitEvent, Poll or
// a message box's loop) at least `delayInMilliseconds` from now. For acting while code under test is blocked
// in its own loop.
void RunInsideQtLoop(std::function<void()> action, int delayInMilliseconds = 0);

// A message box on screen, as Notify shows it.
struct ShownMessageBox {
  std::string text;
  bool keptOnTop = false;
  bool warningIcon = false;
};

// Reads the visible message box, if there is one, and closes it as its OK button would.
bool TakeMessageBox(ShownMessageBox& shown);

}  // namespace sornel::gui
