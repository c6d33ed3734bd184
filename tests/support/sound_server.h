#pragma once
// The test command's sound server as tests may upset it: scripts/sound-server kills, restarts,
// freezes and thaws it (scripts/services.sh exports where it is), and the CPU a process spends
// while it is away.
//
// Threads: test thread.

#include <sys/types.h>

#include <string>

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

}  // namespace sornel::test
