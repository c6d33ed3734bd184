#pragma once
// Runs a program of the build to its end the way a shell would, with the test's environment changed as asked,
// and keeps what it wrote, its exit status and how long it ran.
//
// Threads: test thread.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sornel::test {

// Variables to set, or to remove where the value is nullopt.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// The test's environment with `changes` made, as "NAME=value" entries for a program to be started with.
std::vector<std::string> ChangedEnvironment(const EnvironmentChanges& changes);

struct ProgramRun {
  std::optional<int> status;  // the exit status, 128 + the signal when a signal ended it; nullopt: it was killed
                              // for running past the limit
  std::string out;
  std::string err;
  std::chrono::milliseconds took{0};
};

// Runs `path` with `arguments`. Each entry of `environment` sets a variable, or removes it when its value is
// nullopt. Standard output and standard error go to files (a program that goes wrong may write a lot), read back
// at the end. The program is killed once it has run for `limit`.
ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                      const EnvironmentChanges& environment, std::chrono::milliseconds limit);

// A program started as RunProgram starts it and left running, for a test to act on it while it runs.
class StartedProgram {
 public:
  // With `input`, its standard input is a pipe the test writes to (Type); else the test's own.
  StartedProgram(const std::string& path, const std::vector<std::string>& arguments,
                 const EnvironmentChanges& environment, bool input = false);
  ~StartedProgram();  // kills it if it still runs
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  // -1 when it could not be started.
  pid_t Pid() const { return pid_; }
  // What it has written to standard error, and to standard output, so far.
  std::string ErrorSoFar() const;
  std::string OutputSoFar() const;
  // Writes `bytes` to its standard input (started with `input`); false when it could not.
  bool Type(const std::string& bytes) const;
  void Signal(int signal) const;
  // Waits until it ends, at most `limit` (then it is killed); `took` counts from the start.
  ProgramRun Wait(std::chrono::milliseconds limit);

 private:
  std::string path_;
  pid_t pid_ = -1;
  int inFd_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string outPath_;
  std::string errPath_;
  std::chrono::steady_clock::time_point start_;
  std::optional<ProgramRun> done_;
};

// A file in /tmp for a program to read or write, removed when the object goes.
class TempFile {
 public:
  TempFile();
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace sornel::test
