#include "play/terminal_keys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace sornel::play {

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

std::vector<Key> TerminalKeys::WaitUntil(std::chrono::steady_clock::time_point until) {
  if (!active_) {
    std::this_thread::sleep_until(until);
    return {};
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  struct pollfd input {
    STDIN_FILENO, POLLIN, 0
  };
  if (poll(&input, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0 || (input.revents & POLLIN) == 0)
    return {};
  char bytes[64];
  const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
  if (got <= 0) {
    // The terminal has gone (a hang-up): no more keys, only the time.
    active_ = false;
    std::this_thread::sleep_until(until);
    return {};
  }
  return KeysIn(std::string_view(bytes, static_cast<std::size_t>(got)), pending_);
}

void RestoreTerminalFromSignal() {
  if (terminalTaken.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
}

}  // namespace sornel::play
