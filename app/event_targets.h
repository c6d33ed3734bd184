#pragma once

#include <functional>

namespace sornel::app {

// What the main event loop runs for each event it acts on. A target that is empty is not built yet and is
// simply not called; the loop itself does not change when one is filled in.
struct EventTargets {
  std::function<void()> refreshLevels;   // every TimerTick
  std::function<void()> serviceOutput;   // every TimerTick, after refreshLevels: the audio output's housekeeping
  std::function<void()> onPink;          // "PINK !"
  std::function<void()> onLeft;          // "LEFT" check box, already flipped
  std::function<void()> onRight;         // "RIGHT" check box, already flipped
  std::function<void()> showAbout;       // "ABOUT"
  std::function<void()> onExit;          // "EXIT"
  std::function<void(double)> onVolume;  // volume slider, its new position
  std::function<void()> onStop;          // "STOP"
};

}  // namespace sornel::app
