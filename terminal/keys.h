#pragma once
// The keys `sornel --play --speakers` answers on a terminal, the way a receiver's test-tone menu steps:
// Enter, space or the right arrow to the next speaker, the left arrow back to the one before, q to stop; and
// `sornel --measure --positions` between its listening positions: Enter to measure, s to skip, q to end.
//
// TerminalKeys puts the terminal into a mode where each key arrives at once and is not echoed (the rest of
// its settings, Ctrl-C's signal among them, stay), and puts it back as it was when it is destroyed. A process
// ended by a signal does not destroy it: RestoreTerminalFromSignal does the same inside a signal handler.
//
// Threads: main (a signal handler for RestoreTerminalFromSignal).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sornel::terminal {

// kSkip, s, is --measure's: it skips a listening position that went wrong.
enum class Key { kNext, kBack, kQuit, kSkip };

// The keys in `bytes` as a terminal sends them ("\r", " ", "\x1b[C", "\x1b[D", "q", "s"), in order; everything else
// is passed over. An escape sequence that `bytes` ends in the middle of is left in `pending` and finished by
// the next call's bytes.
std::vector<Key> KeysIn(std::string_view bytes, std::string& pending);

class TerminalKeys {
 public:
  // Takes the terminal on standard input, when it is one; Active() says whether it did.
  TerminalKeys();
  ~TerminalKeys();
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;

  bool Active() const { return active_; }

  // Waits until `until`, until a key arrives or until `wake` (a file descriptor, -1 for none) becomes readable,
  // whichever is first, and gives the keys that arrived (none otherwise). Without a terminal it waits for the
  // time and `wake` alone.
  std::vector<Key> WaitUntil(std::chrono::steady_clock::time_point until, int wake = -1);

 private:
  bool active_ = false;
  std::string pending_;
};

// Puts the terminal TerminalKeys took back as it was; does nothing when none was taken. Async-signal-safe.
void RestoreTerminalFromSignal();

}  // namespace sornel::terminal
