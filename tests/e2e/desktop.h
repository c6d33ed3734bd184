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
#include "tests/support/run_program.h"
#include "tests/support/stereo_frame.h"

class TBank;

namespace sornel::e2e {

// The main window's place: no window manager moves it on the test display.
inline constexpr int kWindowX = 40, kWindowY = 40;
inline constexpr const char* kMainTitle = "SORNEL V1.0.1 - AUDIO REFERENCE PINK NOISE GENERATOR";
// The about window: its title, its place on the screen and its "OK" button in its client area.
inline constexpr const char* kAboutTitle = "SORNEL V1.0.1 - by QUORVEL AUDIO";
inline constexpr int kAboutX = 220, kAboutY = 220;
inline constexpr gui::Rect kOkButton{146, 218, 75, 23};

// build/test-artifacts/, made if needed: where screenshots and the program's output are kept.
std::string ArtifactDir();

// True when the test has what it needs (DISPLAY, PULSE_SERVER and SORNEL_PULSE_SINK); else `why` says what is
// missing.
bool DesktopServicesPresent(std::string* why);

// Where the main window's gadgets are, in its client area, as the program's own start-up lays them out on this
// display with this display's fonts: read from the gui layer by building the same window in this process, and
// freed again before the program starts. Keys are the gadgets' names ("pinkButton", "volumeSlider", ...).
std::map<std::string, gui::Rect> MainWindowLayout();

using test::EnvironmentChanges;

// The program under test, started with the test's environment (changed by `changes`), its standard output and
// standard error both kept in `logPath`.
class Program {
 public:
  Program(const std::string& path, const std::string& logPath, const EnvironmentChanges& changes = {});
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

// The main window shown with its gadgets: it is mapped before they are made, so a click right after it shows can
// find no button. False when it did not show within `limit`.
bool WaitForMainWindow(std::chrono::milliseconds limit);

// The X window id of the first window whose title is exactly `title`, polled until `limit`; 0 when none.
unsigned long WaitForWindow(const std::string& title, std::chrono::milliseconds limit);

// A top-level window's outer frame on the screen, as xdotool reports it.
gui::Rect WindowGeometry(unsigned long window);

// A left click at the screen position, the pointer moved there first (xdotool mousemove --sync ... click 1).
void ClickAt(int x, int y);

// Clicks the about window's "OK" and waits up to 2 s for the window to go; true when it went.
bool CloseAboutWindowWithOk();

// A left click in the middle of the main window's gadget `name` (a key of MainWindowLayout()).
void ClickGadget(const std::map<std::string, gui::Rect>& layout, const char* name);

// What the sink stores for perfect.wav's frames (`wav` holds the whole file) played at volume 1 and rate 1,
// each side scaled by its gain.
std::vector<test::StereoFrame> ExpectedRecording(const TBank& wav, float leftGain, float rightGain);

// True when a short stretch (about 50 ms) read now from the null sink's monitor has a sample that is not 0.
bool SinkSounds();

// Polls SinkSounds every few milliseconds until it gives `sounding`; false when `limit` passes first.
bool WaitForSink(bool sounding, std::chrono::milliseconds limit);

// The whole screen as a PNG file at `path` (made with Qt on the same display). False when it could not be
// written.
bool SaveScreenshot(const std::string& path);

}  // namespace sornel::e2e
