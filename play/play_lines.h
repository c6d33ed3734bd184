#pragma once
// What `sornel --play` writes: the first line (what plays, where, how loud, and that it sounds), the status
// line a terminal shows while it plays, the meter's line, and the last line (terminal/lines.h has what it shares
// with --measure). Pure text, so each can be read in a test.
//
// Threads: any (pure functions).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "play/play_options.h"

namespace sornel::play {

// "Playing the reference pink noise, both sides, at -10.00 dBFS RMS (the reference level) through WHERE
// until stopped (Ctrl-C). It sounds through the speakers." `where` names the output ("Null Output
// (sornel_null), 44100 Hz"). With --speaker, "on FC (front-center) alone" in place of the sides; with --speakers,
// "on each speaker alone in turn, 5 s each: FL FC FR RR RL LFE" (`order`), and with `keys` what the keys do.
std::string FirstLine(const PlayOptions& options, const std::string& where,
                      const std::vector<speakers::Speaker>& order = {}, bool keys = false);

// What the status line shows at a tick: the time played, the pass, and each side's peak level as the window's
// readout shows it, named so beside the first line's RMS ("peak L = -12.3  R = -12.1 dBFS"; "---" while nothing has
// sounded yet, or while the output is away).
struct StatusFacts {
  std::chrono::milliseconds elapsed{0};
  int pass = 1;
  double leftLevel = 0.0;  // the engine's meter values
  double rightLevel = 0.0;
  bool sounding = false;  // the channel has played past its first millisecond and the output runs
  bool away = false;      // the output was lost and is waited for
  // The speaker that plays alone, if one does: the line names it and shows its side's level only
  // ("FC front-center  peak -12.3 dBFS").
  std::optional<speakers::Speaker> speaker;
};
std::string StatusLine(const StatusFacts& facts);

// What --meter shows: the microphone's reading as a sound level meter set to C, slow, reads it, what plays, and how
// far the reading is from the target: "0:00:04.9  FC  84.2 dBC  target 85.0: +0.8 dB" (dB SPL), or
// "0:00:04.9  FC  -32.1 dBFS C" where the microphone's level is not calibrated; "---" before the first reading.
struct MeterFacts {
  std::chrono::milliseconds elapsed{0};
  std::string what;               // "FC", or "FL+FR" for both sides
  std::optional<double> levelDb;  // the reading
  bool spl = false;               // in dB SPL (else dB re the microphone's full scale)
  std::optional<double> targetDb;
};
std::string MeterLine(const MeterFacts& facts);

// What the last line sums up.
struct PlayedFacts {
  std::chrono::milliseconds played{0};
  int passes = 1;
  uint64_t dropouts = 0;
  int absences = 0;  // how often the output went away
  std::chrono::milliseconds away{0};
};
// "Played 0:00:03.0 (1 pass), no dropouts." with the dropouts the driver saw, and the output's absences.
std::string LastLine(const PlayedFacts& facts);

}  // namespace sornel::play
