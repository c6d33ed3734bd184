// Driver selection by name and the output callback, without any sound device: the registry is run
// with stand-in drivers whose Startup results we choose, the callback is called directly, and the
// machine-without-a-device case runs the real RtAudio driver in a child process that can reach no
// sound server.

#include "output/stream_driver.h"

#include <gtest/gtest.h>
#include <rtaudio/RtAudio.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/audio_driver.h"
#include "engine/channel.h"
#include "engine/log.h"
#include "engine/mixer.h"
#include "engine/music.h"
#include "engine/notify.h"
#include "engine/ormix_driver.h"
#include "engine/sound.h"
#include "output/rtaudio_driver.h"
#include "tests/support/child_checks.h"

namespace {

// A native driver whose Startup gives a chosen result and counts its calls.
class StandInNativeDriver : public IOrmixAudioDriver {
 public:
  explicit StandInNativeDriver(int result) : result_(result) {}
  int Startup() override {
    ++startups;
    return result_;
  }
  int Shutdown() override { return 1; }
  void Idle() override {}
  std::string Problem() override { return problem; }
  int startups = 0;
  std::string problem;

 private:
  int result_;
};

// The registry borrows its drivers, so stand-ins live for the whole test process.
StandInNativeDriver* MakeStandIn(const std::string& name, int startResult, TOrmixDriver** frontEnd) {
  auto* driver = new TOrmixDriver();
  auto native = std::make_unique<StandInNativeDriver>(startResult);
  StandInNativeDriver* raw = native.get();
  driver->_driver = std::move(native);
  driver->_name = name;
  *frontEnd = driver;
  return raw;
}

struct Message {
  std::string text;
  int serious;
};

// Collects what Notify shows while it is alive.
class NotifyRecorder {
 public:
  NotifyRecorder() {
    previous_ = sornel::SetNotifySink([this](const std::string& text, int serious) {
      messages.push_back({text, serious});
    });
  }
  ~NotifyRecorder() { sornel::SetNotifySink(previous_); }
  std::vector<Message> messages;

 private:
  sornel::NotifySink previous_;
};

TEST(StreamDriverRegistry, FindsADriverWhateverTheLetterCaseOfTheName) {
  TOrmixDriver* driver = nullptr;
  StandInNativeDriver* native = MakeStandIn("Case Test Driver", 1, &driver);
  TOrmixStreamDriver::AddDriver(driver, "Case Test Driver");

  const char* spellings[] = {"Case Test Driver", "CASE TEST DRIVER", "case test driver", "cAsE tEsT dRiVeR"};
  for (const char* name : spellings) {
    SCOPED_TRACE(name);
    NotifyRecorder notes;
    const int before = native->startups;
    EXPECT_EQ(TOrmixStreamDriver::SetDriver(name), 0);
    EXPECT_EQ(native->startups, before + 1);
    EXPECT_TRUE(notes.messages.empty());
  }
}

TEST(StreamDriverRegistry, UnknownNameIsReportedAsWrittenAndStartsNothing) {
  TOrmixDriver* driver = nullptr;
  StandInNativeDriver* native = MakeStandIn("Known Driver", 1, &driver);
  TOrmixStreamDriver::AddDriver(driver, "Known Driver");

  const std::pair<const char*, const char*> cases[] = {
      {"Unknown Driver", "Unable to find ormix audio driver \"Unknown Driver\""},
      {"NO SUCH", "Unable to find ormix audio driver \"NO SUCH\""},  // not lower-cased
      {"", "Unable to find ormix audio driver \"\""},
      {"Known Driver ", "Unable to find ormix audio driver \"Known Driver \""},  // no trimming
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    NotifyRecorder notes;
    EXPECT_EQ(TOrmixStreamDriver::SetDriver(name), 0);
    ASSERT_EQ(notes.messages.size(), 1u);
    EXPECT_EQ(notes.messages[0].text, text);
    EXPECT_EQ(notes.messages[0].serious, 0);
  }
  EXPECT_EQ(native->startups, 0);
}

TEST(StreamDriverRegistry, ADriverThatFailsToStartIsReportedOnceUnderTheNameAsWritten) {
  TOrmixDriver* driver = nullptr;
  StandInNativeDriver* native = MakeStandIn("Failing Driver", 0, &driver);
  TOrmixStreamDriver::AddDriver(driver, "Failing Driver");

  NotifyRecorder notes;
  EXPECT_EQ(TOrmixStreamDriver::SetDriver("FAILING driver"), 0);
  EXPECT_EQ(native->startups, 1);
  ASSERT_EQ(notes.messages.size(), 1u);
  EXPECT_EQ(notes.messages[0].text, "Unable to start ormix audio stream driver \"FAILING driver\"");
  EXPECT_EQ(notes.messages[0].serious, 0);
}

// A server that answers but cannot be played through (JACK at another rate) is worth a word: the
// driver's reason follows the message on a line of its own, in the same one box.
TEST(StreamDriverRegistry, ADriverThatSaysWhyItCannotStartHasItsReasonInTheSameMessage) {
  TOrmixDriver* driver = nullptr;
  StandInNativeDriver* native = MakeStandIn("Explaining Driver", 0, &driver);
  native->problem = "The JACK server runs at 48000 Hz.";
  TOrmixStreamDriver::AddDriver(driver, "Explaining Driver");

  NotifyRecorder notes;
  TOrmixStreamDriver::SetDriver("Explaining Driver");
  ASSERT_EQ(notes.messages.size(), 1u);
  EXPECT_EQ(notes.messages[0].text,
            "Unable to start ormix audio stream driver \"Explaining Driver\"\nThe JACK server runs at 48000 Hz.");
}

TEST(StreamDriverRegistry, EmptyNameOrNullDriverLeaveTheRegistryAsItWas) {
  TOrmixDriver* kept = nullptr;
  StandInNativeDriver* keptNative = MakeStandIn("Kept", 1, &kept);
  TOrmixStreamDriver::AddDriver(kept, "Kept");
  TOrmixDriver* other = nullptr;
  StandInNativeDriver* otherNative = MakeStandIn("Other", 1, &other);

  EXPECT_EQ(TOrmixStreamDriver::AddDriver(nullptr, "Kept"), 0);  // would have replaced "kept"
  EXPECT_EQ(TOrmixStreamDriver::AddDriver(other, ""), 0);

  NotifyRecorder notes;
  TOrmixStreamDriver::SetDriver("Kept");
  EXPECT_EQ(keptNative->startups, 1);
  TOrmixStreamDriver::SetDriver("");
  EXPECT_EQ(otherNative->startups, 0);
  ASSERT_EQ(notes.messages.size(), 1u);
  EXPECT_EQ(notes.messages[0].text, "Unable to find ormix audio driver \"\"");
}

TEST(StreamDriverRegistry, AddingUnderTheSameNameInOtherLetterCaseReplacesTheEntry) {
  TOrmixDriver* first = nullptr;
  StandInNativeDriver* firstNative = MakeStandIn("Replaced", 1, &first);
  TOrmixDriver* second = nullptr;
  StandInNativeDriver* secondNative = MakeStandIn("Replacement", 1, &second);
  TOrmixStreamDriver::AddDriver(first, "Replaced");
  TOrmixStreamDriver::AddDriver(second, "REPLACED");

  TOrmixStreamDriver::SetDriver("replaced");
  EXPECT_EQ(firstNative->startups, 0);
  EXPECT_EQ(secondNative->startups, 1);
}

// The callback hands the block to the mixer as N frames, i.e. 2 × N floats, and keeps the stream
// going. With nothing playing the mixer writes exact zeros, so a sentinel shows how far it wrote.
TEST(OutputCallback, HandsTheMixerNFramesOfTwoFloatsAndKeepsTheStreamRunning) {
  const unsigned blockSizes[] = {1, 2, 333, 1024, 4096};
  for (unsigned frames : blockSizes) {
    SCOPED_TRACE(frames);
    std::vector<float> buffer(2 * frames + 16, 7.0f);
    const int result =
        RtAudioDriver::OutputCallback(buffer.data(), nullptr, frames, 0.0, RTAUDIO_OUTPUT_UNDERFLOW, nullptr);
    EXPECT_EQ(result, 0);
    for (unsigned i = 0; i < 2 * frames; ++i) ASSERT_EQ(buffer[i], 0.0f) << "float " << i;
    for (size_t i = 2 * frames; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 7.0f) << "float " << i;
  }
}

// Makes sure RtAudio can reach no output device: no PulseAudio server, no ALSA device, no JACK
// server started on demand.
void CutOffEverySoundServer() {
  sornel::test::CutOffPulseAudioAndAlsa();
  setenv("JACK_NO_START_SERVER", "1", 1);
  setenv("JACK_DEFAULT_SERVER", "sornel-no-such-jack-server", 1);
}

TEST(NoOutputDeviceDeathTest, SelectionReportsOnceAndTheEngineMixesOnSilently) {
  sornel::test::ExpectInChild([] {
    CutOffEverySoundServer();
    std::vector<Message> messages;
    sornel::SetNotifySink([&](const std::string& text, int serious) { messages.push_back({text, serious}); });
    sornel::SetEngineLogSwitch(1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    sornel::StartRtAudioDriverModule();
    const int selected = SelectAudioDriver("Ormix RtAudio");
    TOrmixStreamDriver::SetDriver("Ormix RtAudio");
    const std::string printed = testing::internal::GetCapturedStderr();
    const std::string log = testing::internal::GetCapturedStdout();

    // Nothing of RtAudio's, ALSA's, JACK's or libpulse's own: the message box says it all.
    EXPECT_EQ(printed, "");
    std::string others = log;
    for (std::size_t at; (at = others.find("Ormix: ")) != std::string::npos;)
      others.erase(at, others.find('\n', at) - at + 1);
    EXPECT_EQ(others, "") << "printed besides the engine log";
    EXPECT_NE(log.find("Ormix: No audio output device found!\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Audio drivers found="), std::string::npos) << log;
    EXPECT_EQ(selected, 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Unable to start ormix audio stream driver \"Ormix RtAudio\"");
    EXPECT_EQ(messages[0].serious, 0);

    // The engine still mixes: a channel playing 16-bit stereo comes out after its two silent
    // frames as source / 32,767.
    static int16_t pcm[2 * 64];
    for (int i = 0; i < 2 * 64; ++i) pcm[i] = static_cast<int16_t>((i % 2 ? -1 : 1) * (1000 + 251 * i));
    IOrmixSound* sound = Ormix_CreateSound(2, 16, 44100, sizeof pcm, pcm, 0);
    sound->Retain();
    IOrmixChannel* channel = sound->Cue(nullptr);
    ASSERT_NE(channel, nullptr);
    channel->SetPaused(0);
    float block[2 * 32] = {};
    MixAll(block, 32);
    for (int k = 0; k < 30; ++k) {
      EXPECT_EQ(block[2 * (k + 2)], static_cast<float>(pcm[2 * k] / 32767.0)) << k;
      EXPECT_EQ(block[2 * (k + 2) + 1], static_cast<float>(pcm[2 * k + 1] / 32767.0)) << k;
    }
  });
}

TEST(NoOutputDeviceDeathTest, StartupFailsEveryTimeAndShutdownIsHarmless) {
  sornel::test::ExpectInChild([] {
    CutOffEverySoundServer();
    RtAudioDriver driver;
    EXPECT_EQ(driver.outputParameters.nChannels, 0u);
    EXPECT_EQ(driver.bufferFrames, 0u);
    EXPECT_EQ(driver.Startup(), 0);
    EXPECT_EQ(driver.started, 0);
    EXPECT_EQ(driver.Startup(), 0);  // tries again rather than reporting a stream it has not got
    EXPECT_EQ(driver.Shutdown(), 1);
    EXPECT_EQ(driver.Startup(), 0);
  });
}

}  // namespace
