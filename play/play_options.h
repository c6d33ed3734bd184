#pragma once
// What `sornel --play` is asked to do, read from the words after "--play".
//
// Threads: any (pure functions).

#include <optional>
#include <string>
#include <vector>

#include "speakers/speaker.h"

namespace sornel::play {

enum class PlaySides {
  kBoth,
  kLeftOnly,   // the right side silent, as clearing "RIGHT" does
  kRightOnly,  // the left side silent
};

// The lowest level --level takes, in dB relative to the reference.
inline constexpr double kLowestLevelDb = -60.0;
// How long each speaker plays while --speakers steps through them, unless --dwell says.
inline constexpr double kDefaultDwellSeconds = 5.0;

struct PlayOptions {
  // --seconds S: stop after S seconds (with the fade); nullopt: no limit.
  std::optional<double> seconds;
  // --once: one pass of the recording, which then ends by itself.
  bool once = false;
  PlaySides sides = PlaySides::kBoth;
  // --level DB: 0 down to kLowestLevelDb, relative to the reference (the recording as it is, -10 dBFS RMS).
  double levelDb = 0.0;
  // --speaker NAME: that speaker alone plays its side of the recording (speakers/speaker.h), every other
  // channel of the sink silent.
  std::optional<speakers::Speaker> speaker;
  // --speakers [LIST]: each speaker alone in turn, round and round: those of LIST in its order, or with no LIST
  // every speaker of the sink in the order of speakers/speaker.h.
  bool stepping = false;
  std::vector<speakers::Speaker> speakerList;
  // --dwell S: how long each speaker plays while stepping.
  double dwellSeconds = kDefaultDwellSeconds;
  // --meter: the status line shows a measurement microphone's level as a sound level meter set to C, slow, reads it
  // (analysis/level_meter.h), with --mic SOURCE (the server's default source without it), --mic-cal FILE (its
  // calibration taken off), --mic-sens DB (its level in dBFS RMS for 94 dB SPL: the reading in dB SPL) and
  // --target DB (how far the reading is from it, in the reading's unit).
  bool meter = false;
  std::string mic;
  std::string micChannel;  // --mic-channel N or NAME: the source's channel the meter reads; empty: its first
  std::string micCalibration;
  std::optional<double> micSensitivityDbfs;
  std::optional<double> targetDb;
};

// The options, or the one line that says which word is wrong and what is accepted.
struct ParsedPlayOptions {
  std::optional<PlayOptions> options;
  std::string error;
};

// Reads the words that follow "--play": --seconds S, --once, --left, --right, --level DB, --speaker NAME,
// --speakers [LIST], --dwell S, --meter, --mic SOURCE, --mic-channel N, --mic-cal FILE, --mic-sens DB, --target DB,
// each at most once; a
// value may also follow its option after "=" (--level=-20), and the LIST of --speakers is the next word unless that is
// an option ("FL,FC,FR", names in any letter case). Numbers are read in the C locale's form whatever the user's locale
// ("2.5", not "2,5"). --seconds and --once exclude each other; --left, --right, --speaker and --speakers each other;
// --dwell goes with --speakers, and
// --mic, --mic-channel, --mic-cal, --mic-sens and --target with --meter.
ParsedPlayOptions ParsePlayOptions(const std::vector<std::string>& words);

}  // namespace sornel::play
