// The RtAudio driver on a desktop that also runs JACK. The test command's "jack" stage starts a JACK
// server at 48 kHz (dummy driver) beside its PulseAudio-protocol server and names it in
// JACK_DEFAULT_SERVER: the PulseAudio server must still be the one played through, bit for bit.
// Without a PulseAudio server, JACK at another rate than ours must be explained to the user, and
// JACK at 44.1 kHz must be played through (a JACK server of the test's own, started here).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio_driver.h"
#include "engine/channel.h"
#include "engine/mixer.h"
#include "engine/notify.h"
#include "engine/sound.h"
#include "output/rtaudio_driver.h"
#include "output/sound_servers.h"
#include "output/stream_driver.h"
#include "tests/output/driver_playback.h"
#include "tests/support/child_checks.h"
#include "tests/support/pulse_recorder.h"
#include "tests/support/pulse_services.h"
#include "tests/support/server_model.h"

using namespace sornel::test;

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The JACK server of the stage; fails (or skips, outside the test command) without one.
#define SORNEL_REQUIRE_JACK()                                                                                        \
  do {                                                                                                               \
    const char* server = std::getenv("JACK_DEFAULT_SERVER");                                                         \
    if (!server || !*server) {                                                                                       \
      if (ServicesRequired()) FAIL() << "the jack stage's JACK server is required but JACK_DEFAULT_SERVER is unset"; \
      GTEST_SKIP() << "no JACK server (scripts/test jack starts one)";                                               \
    }                                                                                                                \
  } while (0)

TEST(JackBesideThePulseAudioServer, ThePulseAudioServerIsChosenAndHeardBitExact) {
  SORNEL_REQUIRE_PULSE();
  SORNEL_REQUIRE_JACK();
  ASSERT_TRUE(sornel::JackServerRate().has_value()) << "the stage's JACK server does not answer";
  sornel::StartAudioModule();
  RtAudioDriver driver;
  ASSERT_EQ(driver.Startup(), 1);
  EXPECT_STREQ(driver.StreamApiName(), "pulse");

  const std::vector<StereoFrame> source = DistinctiveSignal(44100, 21);
  ExpectHeardInOrder(PlayToEndAndRecord(source, 0.0f), ExpectedRecording(source, 0.0f));
}

TEST(JackWithoutPulseAudioDeathTest, AJackServerAtAnotherRateIsExplainedInTheOneMessage) {
  SORNEL_REQUIRE_JACK();
  const std::optional<unsigned> rate = sornel::JackServerRate();
  ASSERT_TRUE(rate.has_value());
  ASSERT_NE(*rate, 44100u) << "the stage's JACK server should run at another rate than the program";
  ExpectInChild([rate] {
    CutOffPulseAudioAndAlsa();
    std::vector<std::string> messages;
    sornel::SetNotifySink([&](const std::string& text, int) { messages.push_back(text); });
    testing::internal::CaptureStderr();
    sornel::StartRtAudioDriverModule();
    SelectAudioDriver("Ormix RtAudio");
    TOrmixStreamDriver::SetDriver("Ormix RtAudio");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "JACK's or RtAudio's own lines were printed";
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Unable to start ormix audio stream driver \"Ormix RtAudio\"\nThe JACK server runs at " +
                               std::to_string(*rate) +
                               " Hz and Sornel plays at 44100 Hz. Start a PulseAudio or PipeWire server, or run "
                               "JACK at 44100 Hz.");
  });
}

// A JACK server of this test's own, at 44.1 kHz, ended with the test. Its name is always the same: a
// killed JACK server leaves its entry in JACK's shared registry, which holds a few servers only, and
// the next server of the same name takes that entry over instead of needing a free one.
class OwnJackServer {
 public:
  OwnJackServer() : name_("sornel-test-own-jack") {
    const char* argv[] = {"jackd", "-n", name_.c_str(), "--no-realtime", "-d", "dummy", "-r", "44100", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawnp(&pid_, "jackd", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~OwnJackServer() { Kill(); }
  OwnJackServer(const OwnJackServer&) = delete;
  OwnJackServer& operator=(const OwnJackServer&) = delete;

  // Waits until a client can connect; false when it does not within a few seconds.
  bool WaitUntilUp() {
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    for (int i = 0; i < 100 && pid_ > 0; ++i) {
      if (sornel::JackServerRate()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

TEST(JackWithoutPulseAudioDeathTest, AJackServerAt44100IsPlayedThroughAndItsLossIsNoticedOnce) {
  ExpectInChild([] {
    CutOffPulseAudioAndAlsa();
    OwnJackServer jack;
    ASSERT_TRUE(jack.WaitUntilUp()) << "jackd did not come up";
    sornel::StartAudioModule();
    RtAudioDriver driver;
    ASSERT_EQ(driver.Startup(), 1);
    EXPECT_STREQ(driver.StreamApiName(), "jack");

    IOrmixChannel* channel = CueSound(DistinctiveSignal(5 * 44100, 22), 0.0f);
    channel->SetPaused(0);
    const int startedAt = channel->GetPosition(1);
    std::this_thread::sleep_for(500ms);
    EXPECT_GT(channel->GetPosition(1), startedAt + 44100 / 4) << "JACK does not pull the mix";

    jack.Kill();
    testing::internal::CaptureStderr();
    for (int tick = 0; tick < 24; ++tick) {
      driver.Idle();
      std::this_thread::sleep_for(83ms);
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_NE(printed.find("the JACK server went away"), std::string::npos) << printed;
    EXPECT_EQ(driver.Running(), 0);
    channel->Stop();
  });
}

}  // namespace
