#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "check/run_check.h"
#include "measure/measure_options.h"
#include "play/play_options.h"

namespace sornel::app {

// What the program does once its command line is answered.
enum class Run {
  kWindow,   // opens its window, as usual
  kCheck,    // measures the audio path and reports (check/run_check.h); no window
  kPlay,     // plays the reference from the terminal (play/run_play.h); no window
  kMeasure,  // measures each speaker with a microphone (measure/run_measure.h); no window
};

struct CommandLineAnswer {
  // The exit status when the command line is answered already (the program then ends); nullopt when it runs.
  std::optional<int> status;
  Run run = Run::kWindow;
  // With Run::kPlay: what to play.
  play::PlayOptions play;
  // With Run::kCheck: what to check.
  check::CheckOptions check;
  // With Run::kMeasure: what to measure.
  measure::MeasureOptions measure;
};

// Answers the command line before anything else of the program starts; `arguments` are those after the
// program's name:
//   none                      → the program runs as usual (Run::kWindow);
//   "--check" [--speakers]    → the program checks the audio path (Run::kCheck): both sides, or each speaker;
//   "--play" and its options  → the program plays from the terminal (Run::kPlay) as the options say
//                               (play/play_options.h); a wrong option or value: one line on `err` that names it
//                               and says what is accepted, exit status 2;
//   "--measure" and its options → the program measures each speaker with a microphone (Run::kMeasure,
//                               measure/measure_options.h); a wrong option or value as for --play;
//   "--version"               → the name and version ("Sornel 1.0.1") on `out`, exit status 0;
//   "--help"                  → the usage on `out`, exit status 0;
//   anything else, or a second argument → a line naming the argument not understood, then the usage, on
//                               `err`, exit status 2.
// Needs no display and no sound server. Bytes of an argument that a terminal would take as control characters
// are written as '?'.
CommandLineAnswer AnswerCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace sornel::app
