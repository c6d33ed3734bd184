#include "tests/e2e/desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "app/application.h"
#include "check/bit_exact.h"
#include "gui/toolkit.h"
#include "streams/bank.h"
#include "tests/support/run_program.h"
#include "tests/support/server_model.h"
#include "tools/recording_layout.h"

using namespace sornel::test;

namespace sornel::e2e {

namespace {

using namespace std::chrono_literals;

// Runs a shell command and gives what it wrote on standard output; `ok` tells whether it exited with 0.
std::string Output(const std::string& command, bool* ok = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (ok) *ok = false;
    return out;
  }
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  if (ok) *ok = status == 0;
  return out;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::string ArtifactDir() {
  const std::string dir = std::string(SORNEL_BINARY_DIR) + "/test-artifacts";
  mkdir(dir.c_str(), 0755);
  return dir;
}

bool DesktopServicesPresent(std::string* why) {
  std::string missing;
  for (const char* name : {"DISPLAY", "PULSE_SERVER", "SORNEL_PULSE_SINK"})
    if (Env(name).empty()) missing += std::string(missing.empty() ? "" : ", ") + name;
  if (why) *why = missing.empty() ? "" : "unset: " + missing;
  return missing.empty();
}

std::map<std::string, gui::Rect> MainWindowLayout() {
  app::Application layout(app::AudioOutput::None);
  layout.refreshTimer.reset();
  gui::Poll();
  const std::pair<const char*, const gui::Gadget*> gadgets[] = {
      {"leftCheckBox", layout.leftCheckBox}, {"rightCheckBox", layout.rightCheckBox},
      {"volumeSlider", layout.volumeSlider}, {"stopButton", layout.stopButton},
      {"pinkButton", layout.pinkButton},     {"aboutButton", layout.aboutButton},
      {"exitButton", layout.exitButton},     {"leftLevelLabel", layout.leftLevelLabel},
  };
  std::map<std::string, gui::Rect> rects;
  for (const auto& [name, gadget] : gadgets) rects[name] = gadget->GeometryInWindow();
  return rects;
}

Program::Program(const std::string& path, const std::string& logPath, const EnvironmentChanges& changes) {
  std::vector<std::string> variables = test::ChangedEnvironment(changes);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Program::~Program() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> Program::WaitForExit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

unsigned long WaitForWindow(const std::string& title, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // xdotool's --name takes a regular expression; the titles here hold only letters, digits, spaces, '.' and '-'.
  const std::string command = "xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null";
  for (;;) {
    bool ok = false;
    const std::string ids = Output(command, &ok);
    if (ok && !ids.empty()) return std::strtoul(ids.c_str(), nullptr, 10);
    if (std::chrono::steady_clock::now() > deadline) return 0;
    std::this_thread::sleep_for(20ms);
  }
}

bool WaitForMainWindow(std::chrono::milliseconds limit) {
  if (WaitForWindow(kMainTitle, limit) == 0) return false;
  // The gadgets follow within a few milliseconds of the window (after a 10 ms pause and a poll).
  std::this_thread::sleep_for(500ms);
  return true;
}

gui::Rect WindowGeometry(unsigned long window) {
  // --shell prints X=, Y=, WIDTH=, HEIGHT= lines.
  const std::string out = Output("xdotool getwindowgeometry --shell " + std::to_string(window));
  gui::Rect r;
  auto field = [&out](const char* key) {
    const std::size_t at = out.find(std::string(key) + "=");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + std::string(key).size() + 1);
  };
  r.x = field("X");
  r.y = field("Y");
  r.width = field("WIDTH");
  r.height = field("HEIGHT");
  return r;
}

void ClickAt(int x, int y) {
  // `mousemove --sync` waits for the pointer to arrive, which it never does when it is there already (the
  // same gadget clicked again, in a window of the next run): xdotool then gives up only after 15 s. So the
  // pointer goes to a corner first.
  std::system(
      ("xdotool mousemove --sync 0 0 mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1")
          .c_str());
}

bool CloseAboutWindowWithOk() {
  ClickAt(kAboutX + kOkButton.x + kOkButton.width / 2, kAboutY + kOkButton.y + kOkButton.height / 2);
  for (int i = 0; i < 100 && WaitForWindow(kAboutTitle, 0ms) != 0; ++i) std::this_thread::sleep_for(20ms);
  return WaitForWindow(kAboutTitle, 0ms) == 0;
}

void ClickGadget(const std::map<std::string, gui::Rect>& layout, const char* name) {
  const gui::Rect r = layout.at(name);
  ClickAt(kWindowX + r.x + r.width / 2, kWindowY + r.y + r.height / 2);
}

std::vector<StereoFrame> ExpectedRecording(const TBank& wav, float leftGain, float rightGain) {
  constexpr int kDataStart = kRecordingDataStart;
  const std::size_t frames = static_cast<std::size_t>(wav.Size() - kDataStart) / 4;
  std::vector<StereoFrame> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    int16_t s[2];
    std::memcpy(s, wav.Buf() + kDataStart + 4 * i, sizeof s);
    // The mixer turns s into the float nearest to s / 32,767, scales it, and the server stores that.
    out[i].left = check::StoredSigned16(static_cast<float>(s[0] / 32767.0) * leftGain);
    out[i].right = check::StoredSigned16(static_cast<float>(s[1] / 32767.0) * rightGain);
  }
  return out;
}

bool SinkSounds() {
  // 50 ms of 16-bit stereo at 44,100 Hz. parec's first bytes come from the live monitor.
  constexpr std::size_t kBytes = 44100 / 20 * 4;
  const std::string command = "parec --raw --format=s16le --rate=44100 --channels=2 --latency-msec=20 -d " +
                              Env("SORNEL_PULSE_SINK") + ".monitor 2>/dev/null | head -c " + std::to_string(kBytes);
  const std::string bytes = Output(command);
  for (char b : bytes)
    if (b != 0) return true;
  return false;
}

bool WaitForSink(bool sounding, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (SinkSounds() != sounding) {
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}

bool SaveScreenshot(const std::string& path) {
  gui::StartToolkit();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return false;
  return screen->grabWindow(0).save(QString::fromStdString(path), "PNG");
}

}  // namespace sornel::e2e
