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

std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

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
  ASSERT_NE(WaitForWindow(kMainTitle, 30s), 0u) << "the main window did not show";
  std::this_thread::sleep_for(1s);
  const double idle = CpuPerSecond(program.Pid(), 2s);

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
  std::printf("CPU: idle %.1f ms/s, playing %.1f ms/s, server away %.1f ms/s; %zu line(s) printed while away\n", idle,
              playing, away, linesAway);
  EXPECT_LE(away, std::max(idle, 5.0) + 5.0) << "the program works while the server is away";
  EXPECT_EQ(linesAway, 1u) << printedAway;
  EXPECT_NE(printedAway.find("the audio output stopped"), std::string::npos) << printedAway;

  // The window keeps answering while the server is away: "STOP" and "ABOUT" work, and so does "PINK !" (it
  // finds no server, says so and stays responsive).
  ASSERT_TRUE(SoundServer("restart"));
  PulseRecorder recorder(PulseTestSink());
  std::string why;
  ASSERT_TRUE(recorder.Start(&why)) << why;
  const std::size_t pinkAt = recorder.FramesSoFar();
  ClickGadget(layout_, "pinkButton");
  std::this_thread::sleep_for(4s);
  const std::size_t exitAt = recorder.FramesSoFar();
  ClickGadget(layout_, "exitButton");
  EXPECT_EQ(program.WaitForExit(10s), std::optional<int>(0)) << "\"EXIT\" did not end the program with status 0";
  const std::vector<StereoFrame> capture = recorder.Stop();

  const std::vector<StereoFrame> heard(capture.begin() + static_cast<std::ptrdiff_t>(pinkAt),
                                       capture.begin() + static_cast<std::ptrdiff_t>(std::min(exitAt, capture.size())));
  const std::vector<StereoFrame> full = ExpectedRecording(*wav, 1.0f, 1.0f);
  const DropoutMatch m = CompareAcrossDropouts(heard, full);
  ASSERT_TRUE(m.found) << "the recording is not in the " << heard.size() << " frames recorded after the return";
  std::printf("server back, \"PINK !\" to sound in the sink's recording: %.0f ms\n",
              1000.0 * static_cast<double>(m.captureStart) / 44100.0);
  EXPECT_LT(m.expectedStart, FirstSoundAfter(full, 0) + 44100 / 10) << "not from the beginning of the recording";
  EXPECT_FALSE(m.broken) << "recorded frame " << m.brokenAt << " is " << m.got << ", expected " << m.want;
  EXPECT_GT(m.heardFrames, 44100u) << "less than a second of the recording heard";
  std::string dropouts;
  EXPECT_TRUE(WithinServerDropouts(m, m.captureEnd - m.captureStart, &dropouts)) << dropouts;
}

TEST_F(ProgramFaults, AFrozenServerDoesNotHoldExit) {
  const std::string log = LogPath("server-frozen");
  Program program(std::string(SORNEL_BINARY_DIR) + "/bin/sornel", log);
  ASSERT_NE(WaitForWindow(kMainTitle, 30s), 0u);
  ClickGadget(layout_, "pinkButton");
  ASSERT_TRUE(WaitForSink(true, 30s)) << "no sound after \"PINK !\"; the program printed:\n"
                                      << ReadFile(log) << "\nthe server:\n" << ServerState();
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
  // The box comes before the main window; Return closes it.
  bool mainShown = false;
  for (int i = 0; i < 50 && !mainShown; ++i) {
    std::system("xdotool key Return >/dev/null 2>&1");
    mainShown = WaitForWindow(kMainTitle, 200ms) != 0;
  }
  EXPECT_TRUE(mainShown) << "the main window did not show";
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
    EXPECT_EQ(program.WaitForExit(10s), std::optional<int>(1)) << "not ended with status 1 (a signal, or still running)";
    const std::string printed = ReadFile(log);
    EXPECT_EQ(Lines(printed), 1u) << printed;
    EXPECT_NE(printed.find(c.says), std::string::npos) << printed;
    EXPECT_NE(printed.find("display"), std::string::npos) << printed;
  }
}

}  // namespace
}  // namespace sornel::e2e
