#include "tests/support/pulse_recorder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

extern char** environ;

namespace sornel::test {

namespace {
constexpr std::size_t kBytesPerFrame = 4;  // s16le stereo
// parec's default capture latency is about two seconds; a short one makes the first bytes (which
// tell us the recording is live) and the last ones (lost if still in flight at Stop) arrive soon.
// Not much shorter: the sink runs at the smallest latency its monitor's readers ask for, and a
// very short one makes the players feeding it fall behind more often.
constexpr const char* kLatencyArgument = "--latency-msec=100";
// A new reader changes the sink's latency; the sink then re-renders what it had queued, and the
// monitor can skip or repeat a few milliseconds. Playback starts only after that has passed.
constexpr auto kSettleTime = std::chrono::milliseconds(300);
constexpr auto kFirstBytesTimeout = std::chrono::seconds(5);
}  // namespace

PulseRecorder::PulseRecorder(std::string sink) : sink_(std::move(sink)) {}

PulseRecorder::~PulseRecorder() {
  if (pid_ > 0) Stop();
}

namespace {
// Whether the server lists a source of that name. Asked first because not every server refuses a
// recording from a source it does not have: PipeWire's records the default source instead.
bool SourceExists(const std::string& source) {
  FILE* pactl = popen("pactl list short sources 2>/dev/null", "r");
  if (!pactl) return false;
  std::string listing;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pactl)) > 0;) listing.append(buffer, n);
  pclose(pactl);
  // Each line: index, tab, name, tab, ...
  return listing.find("\t" + source + "\t") != std::string::npos;
}
}  // namespace

bool PulseRecorder::Start(std::string* error) {
  if (!SourceExists(sink_ + ".monitor")) {
    *error = "the sound server has no source " + sink_ + ".monitor";
    return false;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const std::string device = "--device=" + sink_ + ".monitor";
  const char* argv[] = {"parec",        device.c_str(), "--format=s16le", "--rate=44100",
                        "--channels=2", "--raw",        kLatencyArgument, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "parec", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    *error = std::string("cannot start parec: ") + std::strerror(rc);
    return false;
  }
  pid_ = pid;
  reader_ = std::thread([this, fd = fds[0]] { ReadLoop_(fd); });

  const auto deadline = std::chrono::steady_clock::now() + kFirstBytesTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (FramesSoFar() > 0) {
      std::this_thread::sleep_for(kSettleTime);
      return true;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      reader_.join();
      *error = "parec ended before recording anything (is the sound server up?)";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Stop();
  *error = "parec delivered nothing within 5 s";
  return false;
}

void PulseRecorder::ReadLoop_(int fd) {
  unsigned char chunk[16384];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::lock_guard<std::mutex> guard(bytesLock_);
    bytes_.insert(bytes_.end(), chunk, chunk + got);
  }
  close(fd);
}

std::size_t PulseRecorder::FramesSoFar() {
  std::lock_guard<std::mutex> guard(bytesLock_);
  return bytes_.size() / kBytesPerFrame;
}

std::vector<StereoFrame> PulseRecorder::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGINT);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();

  std::lock_guard<std::mutex> guard(bytesLock_);
  std::vector<StereoFrame> frames(bytes_.size() / kBytesPerFrame);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const unsigned char* p = &bytes_[i * kBytesPerFrame];
    frames[i].left = static_cast<int16_t>(p[0] | (p[1] << 8));
    frames[i].right = static_cast<int16_t>(p[2] | (p[3] << 8));
  }
  return frames;
}

}  // namespace sornel::test
