#include "tests/support/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

extern char** environ;

namespace sornel::test {

std::vector<std::string> ChangedEnvironment(const EnvironmentChanges& changes) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    if (changes.count(variable.substr(0, variable.find('='))) == 0) variables.push_back(variable);
  }
  for (const auto& [name, value] : changes)
    if (value) variables.push_back(name + "=" + *value);
  return variables;
}

namespace {

std::string ReadWhole(int fd) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

}  // namespace

StartedProgram::StartedProgram(const std::string& path, const std::vector<std::string>& arguments,
                               const EnvironmentChanges& environment, bool input)
    : path_(path) {
  std::vector<std::string> variables = ChangedEnvironment(environment);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{path};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  char outPath[] = "/tmp/sornel-run-out.XXXXXX";
  char errPath[] = "/tmp/sornel-run-err.XXXXXX";
  outFd_ = mkstemp(outPath);
  errFd_ = mkstemp(errPath);
  outPath_ = outPath;
  errPath_ = errPath;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd_, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errFd_, STDERR_FILENO);
  int pipeFds[2] = {-1, -1};
  if (input && pipe2(pipeFds, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    inFd_ = pipeFds[1];
  }
  start_ = std::chrono::steady_clock::now();
  if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pipeFds[0] >= 0) close(pipeFds[0]);
}

StartedProgram::~StartedProgram() {
  if (inFd_ >= 0) close(inFd_);
  if (!done_) Wait(std::chrono::milliseconds(0));
  close(outFd_);
  close(errFd_);
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
}

std::string StartedProgram::ErrorSoFar() const { return ReadWhole(errFd_); }

std::string StartedProgram::OutputSoFar() const { return ReadWhole(outFd_); }

bool StartedProgram::Type(const std::string& bytes) const {
  // A program that has ended has closed its end: the write fails instead of ending the test with SIGPIPE.
  static const bool ignored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  static_cast<void>(ignored);
  return inFd_ >= 0 && write(inFd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void StartedProgram::Signal(int signal) const {
  if (pid_ > 0 && !done_) kill(pid_, signal);
}

ProgramRun StartedProgram::Wait(std::chrono::milliseconds limit) {
  if (done_) return *done_;
  ProgramRun run;
  if (pid_ <= 0) {
    run.err = "cannot start " + path_;
    done_ = run;
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int status = 0;;) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  run.out = ReadWhole(outFd_);
  run.err = ReadWhole(errFd_);
  done_ = run;
  return run;
}

ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                      const EnvironmentChanges& environment, std::chrono::milliseconds limit) {
  StartedProgram program(path, arguments, environment);
  return program.Wait(limit);
}

TempFile::TempFile() {
  char path[] = "/tmp/sornel-test.XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  path_ = path;
}

TempFile::~TempFile() { unlink(path_.c_str()); }

}  // namespace sornel::test
