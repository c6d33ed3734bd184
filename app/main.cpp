#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_line.h"
#include "app/desktop_identity.h"
#include "check/run_check.h"
#include "measure/run_measure.h"
#include "play/run_play.h"

namespace {

// Standard error through stdio: the output's start quiets the audio libraries by taking std::cerr's buffer away
// (output/sound_servers.h), and what --measure --json says beside its document must still be read.
class StandardErrorBuffer : public std::streambuf {
 protected:
  int overflow(int c) override {
    if (c != traits_type::eof()) std::fputc(c, stderr);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    return static_cast<std::streamsize>(std::fwrite(text, 1, static_cast<std::size_t>(count), stderr));
  }
  int sync() override { return std::fflush(stderr); }
};

}  // namespace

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
    StandardErrorBuffer standardErrorBuffer;
    std::ostream standardError(&standardErrorBuffer);
    std::ostream& progress = answer.measure.json ? standardError : std::cout;
    const bool terminal = isatty(answer.measure.json ? STDERR_FILENO : STDOUT_FILENO) != 0;
    return sornel::measure::RunMeasure(answer.measure, std::cout, progress, terminal);
  }
  IdentifyToDesktop();  // before any thread starts: it sets the environment
  Application application(AudioOutput::Device);
  application.Run();
}
