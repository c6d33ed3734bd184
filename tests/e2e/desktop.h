#pragma once
// Driving the real program on the test command's X display: starting build/bin/sornel, finding its window,
// clicking and typing with xdotool at screen positions, listening to the null sink for a moment, and keeping a
// screenshot of the screen. There is no window manager on that display, so a top-level window's client area
// is its outer frame.
//
// Threads: test thread only.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gui/rect.h"

namespace sornel::e2e {

// True when the test has what it needs (DISPLAY, PULSE_SERVER and SORNEL_PULSE_SINK); else `why` says what is
// missing.
bool DesktopServicesPresent(std::string* why);

// Where the main window's gadgets are, in its client area, as the program's own start-up lays them out on this
// display with this display's fonts: read from the gui layer by building the same window in this process, and
// freed again before the program starts. Keys are the gadgets' names ("pinkButton", "volumeSlider", ...).
std::map<std::string, gui::Rect> MainWindowLayout();

// The program under test, started with the test's environment, its output kept in `logPath`. Each of
// `environment`'s "NAME=value" entries is added to that environment, replacing a variable of the same name.
class Program {
 public:
  Program(const std::string& path, const std::string& logPath, const std::vector<std::string>& environment = {});
  ~Program();  // kills it if it still runs
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t Pid() const { return pid_; }
  // Waits for the process to end; its exit status (as waitpid's WEXITSTATUS), or nullopt when it was killed by
  // a signal or did not end in time.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
};

// The X window id of the first window whose title is exactly `title`, polled until `limit`; 0 when none.
unsigned long WaitForWindow(const std::string& title, std::chrono::milliseconds limit);

// A top-level window's outer frame on the screen, as xdotool reports it.
gui::Rect WindowGeometry(unsigned long window);

// A left click at the screen position, the pointer moved there first (xdotool mousemove --sync ... click 1).
void ClickAt(int x, int y);

// True when a short stretch (about 50 ms) read now from the null sink's monitor has a sample that is not 0.
bool SinkSounds();

// Polls SinkSounds every few milliseconds until it gives `sounding`; false when `limit` passes first.
bool WaitForSink(bool sounding, std::chrono::milliseconds limit);

// The whole screen as a PNG file at `path` (made with Qt on the same display). False when it could not be
// written.
bool SaveScreenshot(const std::string& path);

}  // namespace sornel::e2e
