// The real program when the desktop lets it down: the sound server killed while the recording plays and
// started again, a sound server that freezes, no sound server at all, no display. What must hold: while the
// server is away the program costs no more than when idle and says so in one line; once it is back, "PINK !"
// plays the recording again, sample for sample; "EXIT" never waits on a server that does not answer; without a
// display the program says so in one line and ends with status 1.
//
// The sound server is upset through scripts/sound-server (tests/support/sound_server.h); every case leaves it
// running. The program's output is kept as build/test-artifacts/sornel-faults-*.log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "streams/bank.h"
#include "tests/e2e/desktop.h"
#include "tests/support/pulse_recorder.h"
#include "tests/support/pulse_services.h"
#include "tests/support/server_model.h"
#include "tests/support/sound_server.h"

using namespace sornel::test;

namespace sornel::e2e {
namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the server says about its sink and its streams, for a failure message.
std::string ServerState() {
  std::string out;
  if (FILE* pactl = popen("pactl list sinks; pactl list sink-inputs", "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pactl)) > 0;) out.append(buffer, n);
    pclose(pactl);
  }
  return out;
}

// The titles of the visible windows, one per line, for a failure message.
std::string VisibleWindows() {
  std::string out;
  if (FILE* xdotool = popen("xdotool search --onlyvisible --name '.*' getwindowname %@ 2>/dev/null", "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, xdotool)) > 0;) out.append(buffer, n);
    pclose(xdotool);
  }
  return out;
}

// Whether a visible window's title is exactly `title` (xdotool's own title search ignores letter case and would
// take the main window's "SORNEL V1.0.1 ..." for the program's "Sornel" message box).
bool TitleShows(const std::string& title) {
  std::string titles = "\n";  // appended to, not put in front: GCC 12 at -O3 warns on that insert (-Wrestrict)
  titles += VisibleWindows();
  return titles.find("\n" + title + "\n") != std::string::npos;
}

// Presses Return in the visible window titled exactly `title`: with no window manager the keyboard goes to the
// window under the pointer, so the pointer goes there first.
void PressReturnIn(const std::string& title) {
  FILE* xdotool = popen("xdotool search --onlyvisible --name '.*' 2>/dev/null", "r");
  if (!xdotool) return;
  std::vector<unsigned long> ids;
  for (unsigned long id; std::fscanf(xdotool, "%lu", &id) == 1;) ids.push_back(id);
  pclose(xdotool);
  for (unsigned long id : ids) {
    std::string name;
    if (FILE* get = popen(("xdotool getwindowname " + std::to_string(id) + " 2>/dev/null").c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, get)) name += buffer;
      pclose(get);
    }
    if (name != title + "\n") continue;
    const gui::Rect r = WindowGeometry(id);
    ClickAt(r.x + r.width / 2, r.y + 5);  // on the box, away from its button
    std::system("xdotool key Return >/dev/null 2>&1");
    return;
  }
}

bool WaitForTitle(const std::string& title, bool shown, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (TitleShows(title) != shown) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// CPU per second of `pid` over `seconds`.
double CpuPerSecond(pid_t pid, std::chrono::seconds seconds) {
  const double before = ProcessCpuMilliseconds(pid);
  std::this_thread::sleep_for(seconds);
  return (ProcessCpuMilliseconds(pid) - before) / static_cast<double>(seconds.count());
}

class ProgramFaults : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!DesktopServicesPresent(&why) || !SoundServerControllable(&why)) {
      if (ServicesRequired()) FAIL() << "the display and a controllable sound server are required: " << why;
      GTEST_SKIP() << "no test display or sound server (" << why << ")";
    }
    layout_ = MainWindowLayout();
  }
  void TearDown() override {
    SoundServer("thaw");
    SoundServer("restart");
  }

  std::string LogPath(const char* name) { return ArtifactDir() + "/sornel-faults-" + name + ".log"; }

  std::map<std::string, gui::Rect> layout_;
};

TEST_F(ProgramFaults, TheServerGoesAwayWhilePlayingAndPinkPlaysAgainOnceItIsBack) {
  const std::shared_ptr<TBank> wav = TBank::Load("zip::incbin::perfect.zip//perfect.wav");
  ASSERT_TRUE(wav);
  const std::string log = LogPath("server-lost");
  Program program(std::string(SORNEL_BINARY_DIR) + "/bin/sornel", log);
  ASSERT_TRUE(WaitForMainWindow(30s)) << "the main window did not show";
  std::this_thread::sleep_for(1s);
  const double started = CpuPerSecond(program.Pid(), 2s);

  ClickGadget(layout_, "pinkButton");
  ASSERT_TRUE(WaitForSink(true, 30s)) << "no sound after \"PINK !\"";
  std::this_thread::sleep_for(1s);
  const double playing = CpuPerSecond(program.Pid(), 2s);
  const std::size_t linesBefore = Lines(ReadFile(log));

  ASSERT_TRUE(SoundServer("kill"));
  std::this_thread::sleep_for(500ms);
  const double away = CpuPerSecond(program.Pid(), 3s);
  const std::string printedAway = ReadFile(log);
  const std::size_t linesAway = Lines(ReadFile(log)) - linesBefore;
  std::printf("CPU: just started %.1f ms/s, playing %.1f ms/s, server away %.1f ms/s; %zu line(s) printed while away\n",
              started, playing, away, linesAway);
  // Idle, the program costs 1 to 2 ms a second (bench/app_desktop.sh); the kernel counts in 10 ms ticks, so over
  // 3 s anything at idle level reads as at most a few ms a second. A program that keeps working reads hundreds.
  EXPECT_LE(away, 10.0) << "ms of CPU per second while the server is away";
  EXPECT_EQ(linesAway, 1u) << printedAway;
  EXPECT_NE(printedAway.find("the audio output stopped"), std::string::npos) << printedAway;

  // The window keeps answering while the server is away: "ABOUT" opens and closes its window, and "PINK !" finds no
  // output, says so in its box (titled with the program's name) and leaves the program as responsive as before.
  ClickGadget(layout_, "aboutButton");
  EXPECT_NE(WaitForWindow(kAboutTitle, 10s), 0u) << "\"ABOUT\" did not open its window while the server was away";
  EXPECT_TRUE(CloseAboutWindowWithOk()) << "\"OK\" did not close the about window";
  ClickGadget(layout_, "pinkButton");
  EXPECT_TRUE(WaitForTitle("Sornel", true, 20s)) << "\"PINK !\" without a server showed no message; windows:\n"
                                                 << VisibleWindows();
  PressReturnIn("Sornel");
  EXPECT_TRUE(WaitForTitle("Sornel", false, 5s)) << "the message did not close";
  ClickGadget(layout_, "stopButton");
  EXPECT_EQ(Lines(ReadFile(log)), linesBefore + 1) << "printed again while the server was away:\n" << ReadFile(log);

  ASSERT_TRUE(SoundServer("restart"));
  PulseRecorder recorder(PulseTestSink());
  std::string why;
  ASSERT_TRUE(recorder.Start(&why)) << why;
  const std::size_t pinkAt = recorder.FrameNow();
  ClickGadget(layout_, "pinkButton");
  std::this_thread::sleep_for(4s);
  const std::size_t exitAt = recorder.FrameNow();
  ClickGadget(layout_, "exitButton");
  EXPECT_EQ(program.WaitForExit(10s), std::optional<int>(0)) << "\"EXIT\" did not end the program with status 0";
  const std::vector<StereoFrame> capture = recorder.Stop();

  const std::vector<StereoFrame> heard(capture.begin() + static_cast<std::ptrdiff_t>(pinkAt),
                                       capture.begin() + static_cast<std::ptrdiff_t>(std::min(exitAt, capture.size())));
  const std::vector<StereoFrame> full = ExpectedRecording(*wav, 1.0f, 1.0f);
  const DropoutMatch m = CompareAcrossDropouts(heard, full);
  ASSERT_TRUE(m.found) << "the recording is not in the " << heard.size() << " frames recorded after the return";
  EXPECT_LT(m.expectedStart, FirstSoundAfter(full, 0) + 44100 / 10) << "not from the beginning of the recording";
  EXPECT_FALSE(m.broken) << "recorded frame " << m.brokenAt << " is " << m.got << ", expected " << m.want;
  EXPECT_GT(m.heardFrames, 44100u) << "less than a second of the recording heard";
  std::string dropouts;
  EXPECT_TRUE(WithinServerDropouts(m, m.captureEnd - m.captureStart, &dropouts)) << dropouts;
}

TEST_F(ProgramFaults, AFrozenServerDoesNotHoldExit) {
  const std::string log = LogPath("server-frozen");
  Program program(std::string(SORNEL_BINARY_DIR) + "/bin/sornel", log);
  ASSERT_TRUE(WaitForMainWindow(30s)) << "the main window did not show";
  ClickGadget(layout_, "pinkButton");
  ASSERT_TRUE(WaitForSink(true, 30s)) << "no sound after \"PINK !\"; the program printed:\n"
                                      << ReadFile(log) << "\nthe server:\n"
                                      << ServerState();
  ASSERT_TRUE(SoundServer("freeze"));
  std::this_thread::sleep_for(1s);
  const auto clicked = std::chrono::steady_clock::now();
  ClickGadget(layout_, "exitButton");
  EXPECT_EQ(program.WaitForExit(5s), std::optional<int>(0)) << "\"EXIT\" waited on the frozen server";
  std::printf("\"EXIT\" with a frozen server took %.0f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clicked).count());
}

// Without any sound server the program starts, tells the user once in a box, and prints nothing of the audio
// libraries' own.
TEST_F(ProgramFaults, WithoutAnySoundServerTheUserIsToldOnceAndNothingIsPrinted) {
  const std::string empty = ArtifactDir() + "/empty-alsa.conf";
  std::ofstream(empty).close();
  const std::string log = LogPath("no-server");
  Program program(std::string(SORNEL_BINARY_DIR) + "/bin/sornel", log,
                  {{"PULSE_SERVER", "unix:/nonexistent/sornel/pulse/native"},
                   {"ALSA_CONFIG_PATH", empty},
                   {"JACK_DEFAULT_SERVER", "sornel-no-such-jack-server"}});
  // The box comes before the main window; Return closes it, and no second one follows.
  ASSERT_TRUE(WaitForTitle("Sornel", true, 20s)) << "no message; windows:\n" << VisibleWindows();
  PressReturnIn("Sornel");
  EXPECT_NE(WaitForWindow(kMainTitle, 20s), 0u) << "the main window did not show";
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(TitleShows("Sornel")) << "a second message";
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ReadFile(log), "") << "printed on standard output or error";
}

TEST(ProgramWithoutDisplay, SaysWhichDisplayInOneLineAndEndsWithStatusOne) {
  const struct {
    const char* name;
    std::optional<std::string> display;
    const char* says;
  } cases[] = {
      {"DISPLAY unset", std::nullopt, "DISPLAY is not set"},
      {"no X server there", std::string(":4711"), "\":4711\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = ArtifactDir() + "/sornel-no-display.log";
    Program program(std::string(SORNEL_BINARY_DIR) + "/bin/sornel", log,
                    {{"DISPLAY", c.display}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}});
    EXPECT_EQ(program.WaitForExit(10s), std::optional<int>(1))
        << "not ended with status 1 (a signal, or still running)";
    const std::string printed = ReadFile(log);
    EXPECT_EQ(Lines(printed), 1u) << printed;
    EXPECT_NE(printed.find(c.says), std::string::npos) << printed;
    EXPECT_NE(printed.find("display"), std::string::npos) << printed;
  }
}

}  // namespace
}  // namespace sornel::e2e
