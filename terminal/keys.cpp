#include "terminal/keys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace sornel::terminal {

namespace {

// The settings to put back, kept where a signal handler can reach them.
struct termios savedSettings;
std::atomic<bool> terminalTaken{false};

constexpr char kEscape = '\x1b';

}  // namespace

std::vector<Key> KeysIn(std::string_view bytes, std::string& pending) {
  std::string text = pending + std::string(bytes);
  pending.clear();
  std::vector<Key> keys;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n' || c == ' ') {
      keys.push_back(Key::kNext);
    } else if (c == 'q' || c == 'Q') {
      keys.push_back(Key::kQuit);
    } else if (c == 's' || c == 'S') {
      keys.push_back(Key::kSkip);
    } else if (c == kEscape) {
      // The arrows: ESC [ C and ESC [ D, or ESC O C and ESC O D in the terminal's application mode.
      if (i + 2 >= text.size()) {
        pending = text.substr(i);
        break;
      }
      if (text[i + 1] == '[' || text[i + 1] == 'O') {
        if (text[i + 2] == 'C') keys.push_back(Key::kNext);
        if (text[i + 2] == 'D') keys.push_back(Key::kBack);
        i += 2;
      }
    }
  }
  return keys;
}

TerminalKeys::TerminalKeys() {
  // A process in the background of its terminal leaves it alone (setting it would stop the process).
  if (isatty(STDIN_FILENO) == 0 || tcgetpgrp(STDIN_FILENO) != getpgrp() || tcgetattr(STDIN_FILENO, &savedSettings) != 0)
    return;
  struct termios keys = savedSettings;
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  terminalTaken.store(true);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) {
    terminalTaken.store(false);
    return;
  }
  active_ = true;
}

TerminalKeys::~TerminalKeys() {
  if (active_ && terminalTaken.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
}

std::vector<Key> TerminalKeys::WaitUntil(std::chrono::steady_clock::time_point until, int wake) {
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return {};
    // Rounded up: a wait rounded down would end a little before `until`, and the next one would be for nothing.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    struct pollfd watched[2] = {{wake, POLLIN, 0}, {active_ ? STDIN_FILENO : -1, POLLIN, 0}};
    const int ready = poll(watched, 2, static_cast<int>(left.count()));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0 || (watched[0].revents & POLLIN) != 0) return {};
    if (watched[1].revents == 0) continue;
    ssize_t got = -1;
    char bytes[64];
    if ((watched[1].revents & POLLIN) != 0) got = read(STDIN_FILENO, bytes, sizeof bytes);
    if (got <= 0) {
      // The terminal has gone (a hang-up, the end of its input): no more keys, only the time.
      active_ = false;
      continue;
    }
    std::vector<Key> keys = KeysIn(std::string_view(bytes, static_cast<std::size_t>(got)), pending_);
    if (!keys.empty()) return keys;
  }
}

void RestoreTerminalFromSignal() {
  if (terminalTaken.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
}

}  // namespace sornel::terminal
