#include "app/command_line.h"

#include <ostream>

#include "app/product.h"

namespace sornel::app {

namespace {

constexpr int kStatusUsageError = 2;

void WriteUsage(std::ostream& to) {
  to << "Usage: sornel [--check | --help | --version]\n"
        "\n"
        "A reference pink-noise generator. Run without arguments, it opens its window; \"PINK !\" plays\n"
        "pink noise through the default audio output.\n"
        "\n"
        "  --check    measure the path from Sornel to the default sink and say whether it is transparent:\n"
        "             the reference recording plays for about 10 s AT FULL REFERENCE LEVEL through the\n"
        "             speakers (both sides, then each side alone) while the sink's monitor is recorded;\n"
        "             exit status 0 transparent, 1 not transparent, 3 could not measure\n"
        "  --help     show this help and exit\n"
        "  --version  show the name and version and exit\n";
}

// The argument as it may be echoed to a terminal.
std::string Printable(const std::string& argument) {
  std::string shown = argument;
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return shown;
}

int RefuseArgument(const char* what, const std::string& argument, std::ostream& err) {
  err << "sornel: " << what << " '" << Printable(argument) << "'\n";
  WriteUsage(err);
  return kStatusUsageError;
}

}  // namespace

CommandLineAnswer AnswerCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  if (arguments.empty()) return {std::nullopt, Run::kWindow};
  const std::string& first = arguments.front();
  if (first != "--help" && first != "--version" && first != "--check")
    return {RefuseArgument("unrecognised argument", first, err)};
  if (arguments.size() > 1) return {RefuseArgument("unexpected argument", arguments[1], err)};
  if (first == "--check") return {std::nullopt, Run::kCheck};
  if (first == "--help") {
    WriteUsage(out);
  } else {
    out << product::kName << ' ' << product::kVersion << '\n';
  }
  return {0};
}

}  // namespace sornel::app
