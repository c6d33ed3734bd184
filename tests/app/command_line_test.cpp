// The command line is answered before anything of the program starts: "--help" and "--version" on standard
// output with status 0, anything else refused on standard error with status 2, no arguments left to the
// program. Checked on AnswerCommandLine and on the built program, run with no display and no sound server, where
// starting the toolkit or the engine would abort or print warnings.
#include "app/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace sornel::app {
namespace {

// What the build says the program is called and which version it is (the top-level CMakeLists.txt).
const std::string kVersionLine = std::string(SORNEL_EXPECTED_NAME) + " " + SORNEL_EXPECTED_VERSION + "\n";
constexpr const char* kUsageStart = "Usage: sornel [--help | --version]\n";

struct Answer {
  std::optional<int> status;
  std::string out;
  std::string err;
};

struct Case {
  const char* name;
  std::vector<std::string> arguments;
  std::optional<int> status;
  // What standard output is, and how standard error starts ("" for empty).
  std::string out;
  std::string errStart;
};

// The usage follows the refusal line on standard error.
std::string Refused(const std::string& line) { return "sornel: " + line + "\n" + kUsageStart; }

std::vector<Case> Cases() {
  return {
      {"no arguments: the program runs", {}, std::nullopt, "", ""},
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
  };
}

void ExpectAnswer(const Case& c, const Answer& got) {
  EXPECT_EQ(got.status, c.status);
  if (std::string(c.name) == "--help") {
    EXPECT_EQ(got.out.rfind(kUsageStart, 0), 0u) << got.out;
    EXPECT_NE(got.out.find("--version"), std::string::npos);
    EXPECT_NE(got.out.find("pink noise"), std::string::npos);
  } else {
    EXPECT_EQ(got.out, c.out);
  }
  if (c.errStart.empty()) {
    EXPECT_EQ(got.err, "");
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
    got.status = AnswerCommandLine(c.arguments, out, err);
    got.out = out.str();
    got.err = err.str();
    ExpectAnswer(c, got);
  }
}

// Runs build/bin/sornel with `arguments` in this process's environment less everything that leads to a display
// or a sound server. Gives nullopt as status when it did not end by itself within the limit (it is then killed).
Answer RunProgramWithoutDesktop(const std::vector<std::string>& arguments) {
  const std::string path = std::string(SORNEL_BINARY_DIR) + "/bin/sornel";
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "PULSE_SERVER" || name == "XDG_RUNTIME_DIR" ||
        name == "QT_QPA_PLATFORM")
      continue;
    environment.push_back(variable);
  }
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{path};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : args) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Both outputs go to files: the answers are short, and a program that wrongly starts up may write a lot.
  char outPath[] = "/tmp/sornel-cli-out.XXXXXX";
  char errPath[] = "/tmp/sornel-cli-err.XXXXXX";
  const int outFd = mkstemp(outPath);
  const int errFd = mkstemp(errPath);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);

  Answer answer;
  if (spawned == 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    for (;;) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        if (WIFEXITED(status))
          answer.status = WEXITSTATUS(status);
        else
          answer.status = 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  auto slurp = [](int fd) {
    std::string text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
  };
  answer.out = slurp(outFd);
  answer.err = slurp(errFd);
  unlink(outPath);
  unlink(errPath);
  EXPECT_EQ(spawned, 0) << "cannot start " << path << ": " << std::strerror(spawned);
  return answer;
}

TEST(CommandLine, TheProgramAnswersWithoutADisplayOrASoundServer) {
  for (const Case& c : Cases()) {
    // Without arguments the program would start the toolkit, which has no display here.
    if (c.arguments.empty()) continue;
    SCOPED_TRACE(c.name);
    ExpectAnswer(c, RunProgramWithoutDesktop(c.arguments));
  }
}

}  // namespace
}  // namespace sornel::app
