#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_line.h"
#include "app/desktop_identity.h"

// "--help" and "--version" are answered before anything starts; with no arguments the program runs and ends
// through std::exit(0) from the event loop or "EXIT".
int main(int argc, char** argv) {
  using namespace sornel::app;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (const std::optional<int> status = AnswerCommandLine(arguments, std::cout, std::cerr)) return *status;
  IdentifyToDesktop();  // before any thread starts: it sets the environment
  Application application(AudioOutput::Device);
  application.Run();
}
