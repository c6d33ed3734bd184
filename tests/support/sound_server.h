#pragma once
// The test command's sound server as tests may upset it: scripts/sound-server kills, restarts,
// freezes and thaws it (scripts/services.sh exports where it is), and the CPU a process spends
// while it is away. And servers of a test's own, for the sinks the suite's server does not have.
//
// Threads: test thread.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace sornel::test {

// True when the server can be controlled (SORNEL_SOUND_SERVER_CTL and SORNEL_SOUND_SERVER_DIR are
// set); else `why` says what is missing.
bool SoundServerControllable(std::string* why);

// Runs scripts/sound-server on the test server with `verb` ("kill", "restart", "freeze", "thaw")
// and waits for it; true when it succeeded.
bool SoundServer(const std::string& verb);

// "pulse" or "pipewire": the kind of server the test command started ($SORNEL_SOUND_KIND).
std::string SoundServerKind();

// CPU time a process has used so far, all of its threads (ended ones included), in milliseconds, in
// steps of the kernel's clock tick (10 ms): measure over a second or more. Negative when it cannot
// be read.
double ProcessCpuMilliseconds(pid_t pid);

// A sound server of a test's own, of the kind the suite runs on ($SORNEL_SOUND_KIND) or another,
// started by scripts/sound-server in a new folder with a null sink "sornel_null" as its default output;
// `options` are the script's ("layout=5.1", "rate=48000", "conf=flat-volumes=yes"). Stopped, and its
// folder removed, when the object goes. Clients reach it through Environment().
class PrivateSoundServer {
 public:
  PrivateSoundServer(std::string kind, std::vector<std::string> options);
  ~PrivateSoundServer();
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

  // It answers; else Error() says why not.
  bool Started() const { return started_; }
  const std::string& Error() const { return error_; }
  const std::string& Kind() const { return kind_; }
  // The folder scripts/sound-server keeps it in (its DIR), for the scripts that run beside it (scripts/virtual-room).
  const std::string& Folder() const { return dir_; }

  // PULSE_SERVER and XDG_RUNTIME_DIR for a client of this server.
  std::map<std::string, std::string> Environment() const;

  // Runs scripts/sound-server on this server with `verb` ("kill", "restart", "freeze", "thaw"); true when
  // it succeeded.
  bool Control(const std::string& verb) const;

  // Points this process's libpulse at this server (setenv). Only where no other thread reads the
  // environment: in a child process of the test's own (tests/support/child_checks.h).
  void UseInThisProcess() const;

 private:
  std::string kind_;
  std::string dir_;
  bool started_ = false;
  std::string error_;
};

// Points this process's libpulse at `server` (setenv) while it lives, and puts the variables back as they were
// when it goes: for a test that records a private server's monitor in its own process. Only where no other thread
// reads the environment meanwhile (the recorders' threads read it when they connect, on the test thread's call).
class ServerInThisProcess {
 public:
  explicit ServerInThisProcess(const PrivateSoundServer& server);
  ~ServerInThisProcess();
  ServerInThisProcess(const ServerInThisProcess&) = delete;
  ServerInThisProcess& operator=(const ServerInThisProcess&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The environment a client of `server` runs with (PULSE_SERVER, XDG_RUNTIME_DIR), as RunProgram takes it.
EnvironmentChanges ClientOf(const PrivateSoundServer& server);

}  // namespace sornel::test
