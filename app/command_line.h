#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace sornel::app {

// Answers the command line before anything else of the program starts; `arguments` are those after the
// program's name:
//   none                      → nullopt: the program runs as usual;
//   "--version"               → the name and version ("Sornel 1.0.1") on `out`, exit status 0;
//   "--help"                  → the usage on `out`, exit status 0;
//   anything else, or a second argument → a line naming the argument not understood, then the usage, on
//                               `err`, exit status 2.
// Needs no display and no sound server. Bytes of an argument that a terminal would take as control characters
// are written as '?'.
std::optional<int> AnswerCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace sornel::app
