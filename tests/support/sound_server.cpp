#include "tests/support/sound_server.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace sornel::test {

namespace {
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
}  // namespace

bool SoundServerControllable(std::string* why) {
  const bool ok = !Env("SORNEL_SOUND_SERVER_CTL").empty() && !Env("SORNEL_SOUND_SERVER_DIR").empty();
  if (why) *why = ok ? "" : "SORNEL_SOUND_SERVER_CTL/SORNEL_SOUND_SERVER_DIR are unset";
  return ok;
}

namespace {
// Runs scripts/sound-server with `arguments` and waits for it; true when it succeeded. No shell: the
// arguments go to the script as they are.
bool RunSoundServerScript(const std::vector<std::string>& arguments) {
  const std::string ctl = Env("SORNEL_SOUND_SERVER_CTL");
  if (ctl.empty()) return false;
  std::vector<char*> argv = {const_cast<char*>(ctl.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, ctl.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

bool SoundServer(const std::string& verb) {
  const std::string dir = Env("SORNEL_SOUND_SERVER_DIR");
  if (dir.empty()) return false;
  return RunSoundServerScript({dir, verb});
}

PrivateSoundServer::PrivateSoundServer(std::string kind, std::vector<std::string> options) : kind_(std::move(kind)) {
  if (Env("SORNEL_SOUND_SERVER_CTL").empty()) {
    error_ = "SORNEL_SOUND_SERVER_CTL is unset (scripts/services.sh exports it)";
    return;
  }
  std::string pattern = "/tmp/sornel-private-sound.XXXXXX";
  if (!mkdtemp(pattern.data())) {
    error_ = "cannot make a folder for the server";
    return;
  }
  dir_ = pattern;
  std::vector<std::string> arguments = {dir_, "start", kind_};
  arguments.insert(arguments.end(), options.begin(), options.end());
  started_ = RunSoundServerScript(arguments);
  if (!started_) error_ = "the " + kind_ + " server in " + dir_ + " did not come up (see its logs there)";
}

PrivateSoundServer::~PrivateSoundServer() {
  if (dir_.empty()) return;
  RunSoundServerScript({dir_, "stop"});
  if (started_) std::filesystem::remove_all(dir_);
}

std::map<std::string, std::string> PrivateSoundServer::Environment() const {
  return {{"PULSE_SERVER", "unix:" + dir_ + "/run/pulse/native"}, {"XDG_RUNTIME_DIR", dir_ + "/run"}};
}

bool PrivateSoundServer::Control(const std::string& verb) const {
  return started_ && RunSoundServerScript({dir_, verb});
}

void PrivateSoundServer::UseInThisProcess() const {
  for (const auto& [name, value] : Environment()) setenv(name.c_str(), value.c_str(), 1);
}

ServerInThisProcess::ServerInThisProcess(const PrivateSoundServer& server) {
  for (const auto& [name, value] : server.Environment()) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    setenv(name.c_str(), value.c_str(), 1);
  }
}

ServerInThisProcess::~ServerInThisProcess() {
  for (const auto& [name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

std::string SoundServerKind() { return Env("SORNEL_SOUND_KIND"); }

double ProcessCpuMilliseconds(pid_t pid) {
  // utime and stime of /proc/<pid>/stat count every thread the process ever had, the ended ones
  // too, in clock ticks (10 ms here): measure over a second or more.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1.0;
  // The command name may hold spaces; the fields after it are counted from its closing bracket.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return -1.0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

EnvironmentChanges ClientOf(const PrivateSoundServer& server) {
  EnvironmentChanges changes;
  for (const auto& [name, value] : server.Environment()) changes[name] = value;
  return changes;
}

}  // namespace sornel::test
