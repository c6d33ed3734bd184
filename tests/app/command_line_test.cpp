// The command line is answered before anything of the program starts: "--help" and "--version" on standard
// output with status 0, anything else refused on standard error with status 2, no arguments left to the
// program (its window), "--check" alone or with "--speakers" to the check of the audio path (tests/check), "--play"
// and its options to the terminal player (tests/play), a wrong one refused in one line. Checked on
// AnswerCommandLine and on the built program, run with no display and no sound server, where starting the
// toolkit or the engine would abort or print warnings.
#include "app/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace sornel::app {
namespace {

// What the build says the program is called and which version it is (the top-level CMakeLists.txt).
const std::string kVersionLine = std::string(SORNEL_EXPECTED_NAME) + " " + SORNEL_EXPECTED_VERSION + "\n";
constexpr const char* kUsageStart =
    "Usage: sornel [--play [--seconds S | --once] [--left | --right | --speaker NAME |\n";

struct Answer {
  std::optional<int> status;
  std::string out;
  std::string err;
  Run run = Run::kWindow;
  bool checkSpeakers = false;  // with Run::kCheck: each speaker alone
};

struct Case {
  const char* name;
  std::vector<std::string> arguments;
  std::optional<int> status;
  // What standard output is, and how standard error starts ("" for empty).
  std::string out;
  std::string errStart;
  Run run = Run::kWindow;
  // The whole usage follows a refusal on standard error; a refused --play option is one line alone.
  bool usageFollows = true;
};

// The usage follows the refusal line on standard error.
std::string Refused(const std::string& line) { return "sornel: " + line + "\n" + kUsageStart; }

std::vector<Case> Cases() {
  return {
      {"no arguments: the program runs", {}, std::nullopt, "", ""},
      {"--check: the check runs", {"--check"}, std::nullopt, "", "", Run::kCheck},
      {"--check --speakers: the check of each speaker runs",
       {"--check", "--speakers"},
       std::nullopt,
       "",
       "",
       Run::kCheck},
      {"--check and more", {"--check", "--help"}, 2, "", Refused("unexpected argument '--help'")},
      {"--check and a word it does not know", {"--check", "--other"}, 2, "", Refused("unexpected argument '--other'")},
      {"--check with a --play option", {"--check", "--left"}, 2, "", Refused("unexpected argument '--left'")},
      // The refusal names the word that is wrong, not the one --check takes.
      {"--check --speakers and more",
       {"--check", "--speakers", "--left"},
       2,
       "",
       Refused("unexpected argument '--left'")},
      {"a prefix of --check", {"--che"}, 2, "", Refused("unrecognised argument '--che'")},
      {"--version", {"--version"}, 0, kVersionLine, ""},
      {"--help", {"--help"}, 0, "", ""},  // out checked separately: the whole usage
      {"unknown option", {"--verbose"}, 2, "", Refused("unrecognised argument '--verbose'")},
      {"short form is not known", {"-h"}, 2, "", Refused("unrecognised argument '-h'")},
      {"letter case matters", {"--Version"}, 2, "", Refused("unrecognised argument '--Version'")},
      {"a prefix of a known option", {"--vers"}, 2, "", Refused("unrecognised argument '--vers'")},
      {"empty argument", {""}, 2, "", Refused("unrecognised argument ''")},
      {"a file name", {"perfect.wav"}, 2, "", Refused("unrecognised argument 'perfect.wav'")},
      {"two known options", {"--version", "--help"}, 2, "", Refused("unexpected argument '--help'")},
      {"a known option and more", {"--help", "now"}, 2, "", Refused("unexpected argument 'now'")},
      {"control characters are not echoed", {"\x1b]0;x\a\n"}, 2, "", Refused("unrecognised argument '?]0;x?\?'")},
      {"--play: the player runs", {"--play", "--level", "-20", "--left"}, std::nullopt, "", "", Run::kPlay},
      {"--play with a level above the reference",
       {"--play", "--level", "3"},
       2,
       "",
       "sornel: --level 3: the level is in dB from the reference, from 0 down to -60 (-20, -6.5)\n",
       Run::kWindow,
       false},
      {"--play with a level that is no number",
       {"--play", "--level", "abc"},
       2,
       "",
       "sornel: --level abc: the level is in dB from the reference, from 0 down to -60 (-20, -6.5)\n",
       Run::kWindow,
       false},
      {"--play for no time",
       {"--play", "--seconds", "0"},
       2,
       "",
       "sornel: --seconds 0: the time is a number of seconds above 0 (2.5, 600)\n",
       Run::kWindow,
       false},
      {"--play on both single sides",
       {"--play", "--left", "--right"},
       2,
       "",
       "sornel: --left and --right: one or the other (both sides play without either)\n",
       Run::kWindow,
       false},
      {"--play with a word it does not know",
       {"--play", "loud"},
       2,
       "",
       "sornel: --play does not take 'loud' (accepted: --seconds S, --once, --left, --right, --level DB, --speaker "
       "NAME, --speakers [LIST], --dwell S, --meter, --mic SOURCE, --mic-channel N, --mic-cal FILE, --mic-sens DB, "
       "--target DB)\n",
       Run::kWindow,
       false},
      {"--play options without --play", {"--level", "-20"}, 2, "", Refused("unrecognised argument '--level'")},
  };
}

void ExpectAnswer(const Case& c, const Answer& got) {
  EXPECT_EQ(got.status, c.status);
  EXPECT_EQ(got.run, c.run);
  const std::vector<std::string> checkSpeakers = {"--check", "--speakers"};
  EXPECT_EQ(got.checkSpeakers, c.arguments == checkSpeakers);
  if (std::string(c.name) == "--help") {
    EXPECT_EQ(got.out.rfind(kUsageStart, 0), 0u) << got.out;
    EXPECT_NE(got.out.find("--version"), std::string::npos);
    EXPECT_NE(got.out.find("pink noise"), std::string::npos);
    // The check and the player sound through the speakers at the reference level: the help says so.
    EXPECT_NE(got.out.find("--check"), std::string::npos);
    EXPECT_NE(got.out.find("sounds through the speakers AT THE\n             REFERENCE LEVEL"), std::string::npos)
        << got.out;
    EXPECT_NE(got.out.find("AT FULL REFERENCE LEVEL through the\n             speakers"), std::string::npos) << got.out;
    // Its first paragraph after the usage: one line for each way to run it, the window first.
    const std::size_t paragraph = got.out.find("\n\n") + 2;
    std::istringstream lines(got.out.substr(paragraph, got.out.find("\n\n", paragraph) - paragraph));
    std::vector<std::string> commands;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("  sornel ", 0) == 0) commands.push_back(line.substr(2, line.find("  ", 2) - 2));
    EXPECT_EQ(commands, (std::vector<std::string>{"sornel", "sornel --play", "sornel --check", "sornel --measure"}))
        << got.out;
  } else {
    EXPECT_EQ(got.out, c.out);
  }
  if (c.errStart.empty()) {
    EXPECT_EQ(got.err, "");
  } else if (!c.usageFollows) {
    EXPECT_EQ(got.err, c.errStart);
  } else {
    EXPECT_EQ(got.err.rfind(c.errStart, 0), 0u) << got.err;
    // The whole usage follows, the same as --help shows.
    std::ostringstream help, unused;
    AnswerCommandLine({"--help"}, help, unused);
    EXPECT_EQ(got.err.substr(got.err.find('\n') + 1), help.str());
  }
}

TEST(CommandLine, AnswersOrRefusesEachArgumentList) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::ostringstream out, err;
    Answer got;
    const CommandLineAnswer answer = AnswerCommandLine(c.arguments, out, err);
    got.status = answer.status;
    got.run = answer.run;
    got.checkSpeakers = answer.check.speakers;
    got.out = out.str();
    got.err = err.str();
    ExpectAnswer(c, got);
  }
}

// Every option --play and --measure take, as their refusal of an unknown word lists them, is in the help.
TEST(CommandLine, TheHelpTellsEveryOptionThePlayerAndTheMeasurementTake) {
  std::ostringstream help, unused;
  AnswerCommandLine({"--help"}, help, unused);
  for (const char* command : {"--play", "--measure"}) {
    SCOPED_TRACE(command);
    std::ostringstream out, err;
    AnswerCommandLine({command, "--no-such-option"}, out, err);
    const std::string refusal = err.str();
    const std::size_t accepted = refusal.find("(accepted: ");
    ASSERT_NE(accepted, std::string::npos) << refusal;
    std::vector<std::string> options;
    const std::regex option("--[a-z][a-z-]*");
    for (std::sregex_iterator it(refusal.begin() + static_cast<long>(accepted), refusal.end(), option), end; it != end;
         ++it)
      options.push_back(it->str());
    EXPECT_GE(options.size(), 10u) << refusal;
    for (const std::string& name : options) {
      // The option itself, not a longer one it begins (--mic in --mic-channel).
      EXPECT_TRUE(std::regex_search(help.str(), std::regex(name + "(?![a-z-])"))) << name << " is not in the help";
    }
  }
}

// Runs build/bin/sornel with `arguments` in this process's environment less everything that leads to a display
// or a sound server. Gives nullopt as status when it did not end by itself within the limit (it is then killed).
Answer RunProgramWithoutDesktop(const std::vector<std::string>& arguments) {
  const std::optional<std::string> unset;
  const test::ProgramRun run = test::RunProgram(std::string(SORNEL_BINARY_DIR) + "/bin/sornel", arguments,
                                                {{"DISPLAY", unset},
                                                 {"WAYLAND_DISPLAY", unset},
                                                 {"PULSE_SERVER", unset},
                                                 {"XDG_RUNTIME_DIR", unset},
                                                 {"QT_QPA_PLATFORM", unset}},
                                                std::chrono::seconds(20));
  return {run.status, run.out, run.err};
}

TEST(CommandLine, TheProgramAnswersWithoutADisplayOrASoundServer) {
  for (const Case& c : Cases()) {
    // Without arguments the program would start the toolkit, which has no display here; the check is the
    // check's tests' (tests/check).
    if (c.arguments.empty() || c.run == Run::kCheck || c.run == Run::kPlay) continue;
    SCOPED_TRACE(c.name);
    ExpectAnswer(c, RunProgramWithoutDesktop(c.arguments));
  }
}

// What bash offers after the words typed so far, with the completion the package installs.
std::vector<std::string> Completions(const std::vector<std::string>& typed) {
  std::string script = "source /usr/share/bash-completion/bash_completion && source " SORNEL_SOURCE_DIR
                       "/desktop/sornel.bash-completion && COMP_WORDS=(sornel";
  for (const std::string& word : typed) script += " '" + word + "'";
  script +=
      ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && COMP_LINE=\"${COMP_WORDS[*]}\" && COMP_POINT=${#COMP_LINE} && "
      "_sornel; printf '%s\\n' \"${COMPREPLY[@]}\"";
  const test::ProgramRun run = test::RunProgram("/bin/bash", {"-c", script}, {}, std::chrono::seconds(20));
  EXPECT_EQ(run.status, std::optional<int>(0)) << run.err;
  std::vector<std::string> offered;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) offered.push_back(line);
  return offered;
}

// The completion offers the options the program takes, where it takes them, and nothing it would refuse.
TEST(CommandLine, TheBashCompletionOffersWhatTheCommandLineAccepts) {
  if (access("/usr/share/bash-completion/bash_completion", R_OK) != 0) {
    if (const char* required = std::getenv("SORNEL_REQUIRE_SERVICES"); required && std::string(required) == "1")
      FAIL() << "bash-completion is not installed (scripts/setup.sh --test installs it)";
    GTEST_SKIP() << "bash-completion is not installed";
  }
  const struct {
    std::vector<std::string> typed;  // the last word is the one being completed
    std::vector<std::string> offered;
  } cases[] = {
      {{""}, {"--play", "--check", "--measure", "--help", "--version"}},
      {{"--pl"}, {"--play"}},
      {{"--check", ""}, {"--speakers"}},
      {{"--check", "--speakers", ""}, {}},
      {{"--play", ""}, {"--seconds", "--once", "--left", "--right", "--speaker", "--speakers", "--level", "--meter"}},
      {{"--play", "--left", ""}, {"--seconds", "--once", "--level", "--meter"}},
      {{"--play", "--once", "--le"}, {"--left", "--level"}},
      {{"--play", "--seconds", "5", "--level", "-20", ""}, {"--left", "--right", "--speaker", "--speakers", "--meter"}},
      {{"--play", "--speakers", ""}, {"--seconds", "--once", "--dwell", "--level", "--meter"}},
      {{"--play", "--speaker", "f"}, {"FL", "FR", "FC", "FLC", "FRC"}},
      {{"--play", "--level", ""}, {}},
      {{"--measure", "--dwell", "3", "--e"}, {}},
      {{"--measure", "--correct", "room.conf", "--e"}, {"--eq-filters", "--eq-range"}},
      {{"--measure", "--correct", "room.conf", "--l"}, {"--level", "--lfe-gain"}},
      {{"--measure", "--mic-"}, {"--mic-channel", "--mic-cal", "--mic-sens"}},
      {{"--measure", "--mic-channel", ""}, {}},
      {{"--measure", "--po"}, {"--positions"}},
      {{"--measure", "--positions", "3", "--po"}, {"--position-wait"}},
      {{"--play", "--meter", "--mic-"}, {"--mic-channel", "--mic-cal", "--mic-sens"}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& word : c.typed) shown += " '" + word + "'";
    SCOPED_TRACE("sornel" + shown);
    const std::vector<std::string> offered = Completions(c.typed);
    EXPECT_EQ(offered, c.offered);
    // Each offer, completed with a value where it takes one, is accepted by the program.
    for (const std::string& offer : offered) {
      std::vector<std::string> arguments(c.typed.begin(), c.typed.end() - 1);
      arguments.push_back(offer);
      if (offer == "--seconds") arguments.push_back("5");
      if (offer == "--level") arguments.push_back("-20");
      if (offer == "--speaker") arguments.push_back("FC");
      if (offer == "--dwell") arguments.push_back("2");
      if (offer == "--eq-filters") arguments.push_back("4");
      if (offer == "--eq-range") arguments.push_back("20-200");
      if (offer == "--lfe-gain") arguments.push_back("5");
      if (offer == "--mic-channel") arguments.push_back("2");
      if (offer == "--mic-cal") arguments.push_back("mic.txt");
      if (offer == "--mic-sens") arguments.push_back("-36.2");
      if (offer == "--positions") arguments.push_back("3");
      if (offer == "--position-wait") arguments.push_back("2");
      std::ostringstream out, err;
      EXPECT_NE(AnswerCommandLine(arguments, out, err).status, std::optional<int>(2)) << offer << ": " << err.str();
    }
  }
}

}  // namespace
}  // namespace sornel::app
