#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace sornel::app {

// What the program does once its command line is answered.
enum class Run {
  kWindow,  // opens its window, as usual
  kCheck,   // measures the audio path and reports (check/run_check.h); no window
};

struct CommandLineAnswer {
  // The exit status when the command line is answered already (the program then ends); nullopt when it runs.
  std::optional<int> status;
  Run run = Run::kWindow;
};

// Answers the command line before anything else of the program starts; `arguments` are those after the
// program's name:
//   none                      → the program runs as usual (Run::kWindow);
//   "--check"                 → the program checks the audio path (Run::kCheck);
//   "--version"               → the name and version ("Sornel 1.0.1") on `out`, exit status 0;
//   "--help"                  → the usage on `out`, exit status 0;
//   anything else, or a second argument → a line naming the argument not understood, then the usage, on
//                               `err`, exit status 2.
// Needs no display and no sound server. Bytes of an argument that a terminal would take as control characters
// are written as '?'.
CommandLineAnswer AnswerCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace sornel::app
