#include "tests/support/sound_server.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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

bool SoundServer(const std::string& verb) {
  const std::string ctl = Env("SORNEL_SOUND_SERVER_CTL");
  const std::string dir = Env("SORNEL_SOUND_SERVER_DIR");
  if (ctl.empty() || dir.empty()) return false;
  // No shell: the paths go to the script as they are.
  char* argv[] = {const_cast<char*>(ctl.c_str()), const_cast<char*>(dir.c_str()), const_cast<char*>(verb.c_str()),
                  nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, ctl.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

}  // namespace sornel::test
