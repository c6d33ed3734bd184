#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_line.h"
#include "app/desktop_identity.h"
#include "check/run_check.h"
#include "measure/run_measure.h"
#include "play/run_play.h"

// "--help" and "--version" are answered before anything starts; "--check" measures the audio path and "--play"
// plays the reference, both without a window; with no arguments the program runs and ends through std::exit(0) from the
// event loop or "EXIT".
int main(int argc, char** argv) {
  using namespace sornel::app;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const CommandLineAnswer answer = AnswerCommandLine(arguments, std::cout, std::cerr);
  if (answer.status) return *answer.status;
  if (answer.run == Run::kCheck) {
    SetStreamProperties();  // before any thread starts: it sets the environment
    return sornel::check::RunCheck(std::cout, isatty(STDOUT_FILENO) != 0, answer.check);
  }
  if (answer.run == Run::kPlay) {
    SetStreamProperties();
    return sornel::play::RunPlay(answer.play, std::cout, isatty(STDOUT_FILENO) != 0);
  }
  if (answer.run == Run::kMeasure) {
    SetStreamProperties();
    // With --json standard output holds the document alone: the plan and the progress go to standard error.
    std::ostream& progress = answer.measure.json ? std::cerr : std::cout;
    const bool terminal = isatty(answer.measure.json ? STDERR_FILENO : STDOUT_FILENO) != 0;
    return sornel::measure::RunMeasure(answer.measure, std::cout, progress, terminal);
  }
  IdentifyToDesktop();  // before any thread starts: it sets the environment
  Application application(AudioOutput::Device);
  application.Run();
}
