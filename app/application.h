#pragma once

#include <memory>

#include "app/event_targets.h"
#include "gui/button.h"
#include "gui/event.h"
#include "gui/font.h"
#include "gui/label.h"
#include "gui/panel.h"
#include "gui/slider.h"
#include "gui/timer.h"
#include "gui/window.h"

namespace sornel::app {

// The application: its state, its main window and the main event loop. There is one per process; it lives
// until the process ends, which happens only through std::exit(0) (closing the main window, or "EXIT").
// Threads: main only.
class Application {
 public:
  // Start-up: engine start-up first half; `aboutFont` then `mainFont`; engine start-up second half;
  // `mainWindow` with `mainFont`; a 10 ms wait and a poll; the gadgets in table order, each given its font;
  // both check boxes selected; the slider's range 0 to 20 and then its value 20; `volume` 1.0;
  // `refreshTimer` at 12 ticks a second.
  Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Polls once more and runs the main event loop. Never returns.
  [[noreturn]] void Run();

  // One pass of the main loop's body for one event:
  //   WindowClose → ends the process at once with exit status 0 (source not tested);
  //   TimerTick   → refreshLevels (source not tested);
  //   GadgetAction → the first match of the source among pinkButton, leftCheckBox, rightCheckBox,
  //                  aboutButton, exitButton, volumeSlider (with the data as a double), stopButton;
  //   anything else → nothing.
  void Dispatch(const gui::Event& event);

  // One refresh of the level readout. While no channel exists, which is the state at start, it does nothing
  // and both labels keep their texts.
  void RefreshLevels();

  // What Dispatch runs. Starts with refreshLevels → RefreshLevels and showAbout → the about window; the
  // control handlers are empty until the engine is there.
  EventTargets targets;

  // Application state. `volume` is the volume setting, 0.0 to 1.0.
  float volume = 1.0f;
  std::unique_ptr<gui::Font> aboutFont;
  std::unique_ptr<gui::Font> mainFont;

  // The main window owns its gadgets; the pointers below borrow them and live as long as it does.
  std::unique_ptr<gui::Window> mainWindow;
  gui::Panel* levelPanel = nullptr;
  gui::Label* leftLevelLabel = nullptr;
  gui::Label* rightLevelLabel = nullptr;
  gui::Panel* panPanel = nullptr;
  gui::Button* leftCheckBox = nullptr;
  gui::Button* rightCheckBox = nullptr;
  gui::Panel* volumePanel = nullptr;
  gui::Slider* volumeSlider = nullptr;
  gui::Panel* mainPanel = nullptr;
  gui::Button* stopButton = nullptr;
  gui::Button* pinkButton = nullptr;
  gui::Button* aboutButton = nullptr;
  gui::Button* exitButton = nullptr;

  std::unique_ptr<gui::Timer> refreshTimer;

 private:
  void BuildMainWindow();
};

}  // namespace sornel::app
