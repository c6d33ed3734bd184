// The control handlers against the real engine, without an output device: "PINK !" loads the embedded
// recording into a real channel of the mixer, and the tests render the mixer off-line with MixAll to hear what
// the handlers did — which side is silent, at what volume, from which frame of the recording. FadeOut is
// watched through a channel that records every call with its time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/level_readout.h"
#include "engine/audio_driver.h"
#include "engine/functions.h"
#include "engine/mixer.h"
#include "engine/notify.h"
#include "gui/toolkit.h"
#include "gui/user_input.h"
#include "streams/bank.h"
#include "streams/blobs.h"
#include "streams/recording.h"
#include "streams/stream_exceptions.h"
#include "tools/recording_layout.h"

namespace sornel::app {
namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr unsigned kBlockFrames = 1024;
constexpr int kDataStart = kRecordingDataStart;
// The channel's interpolator keeps two frames of history: source frame n comes out as output frame n + 2.
constexpr long long kLateFrames = 2;

// A channel that does nothing but remember what it was told, and when.
class SpyChannel : public TChannel {
 public:
  struct Call {
    enum Kind { Volume, Stop } kind;
    float value;
    Clock::time_point at;
  };

  int SetVolume(float volume) override {
    calls.push_back({Call::Volume, volume, Clock::now()});
    return 0;
  }
  int Stop() override {
    calls.push_back({Call::Stop, 0.0f, Clock::now()});
    return 0;
  }

  std::vector<float> Volumes() const {
    std::vector<float> volumes;
    for (const Call& c : calls)
      if (c.kind == Call::Volume) volumes.push_back(c.value);
    return volumes;
  }
  int Stops() const {
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.kind == Call::Stop; }));
  }

  std::vector<Call> calls;
};

// Reads the information box that `action` shows and closes it. Gives "" when none was shown. The reader looks
// every 10 ms from inside Qt's processing (a message box runs its own loop; the code under test may also poll
// before it shows one), for at most half a second.
template <typename Action>
std::string MessageShownBy(Action&& action) {
  struct Reader {
    gui::ShownMessageBox shown;
    bool found = false;
    bool done = false;
    int looks = 0;
  };
  auto reader = std::make_shared<Reader>();
  auto look = std::make_shared<std::function<void()>>();
  *look = [reader, weakLook = std::weak_ptr<std::function<void()>>(look)] {
    reader->found = gui::TakeMessageBox(reader->shown);
    reader->done = reader->found || ++reader->looks >= 50;
    if (auto again = weakLook.lock(); again && !reader->done) gui::RunInsideQtLoop(*again, 10);
  };
  gui::RunInsideQtLoop(*look, 0);
  action();
  // No reader may outlive this call and take a later box.
  while (!reader->done) {
    gui::Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return reader->found ? reader->shown.text : std::string();
}

class Controls : public testing::Test {
 protected:
  void SetUp() override {
    app.refreshTimer.reset();  // ticks would only be noise here
  }

  void TearDown() override {
    // Leave the process-wide mixer empty for the next test: a released channel is freed by the next block.
    app.OnStop();
    Render();
  }

  // One block of the mixer, as the output callback would render it.
  std::vector<float> Render(unsigned frames = kBlockFrames) {
    std::vector<float> block(2 * frames);
    MixAll(block.data(), frames);
    return block;
  }

  // The sample of the loaded recording at `frame` on `side` (0 left, 1 right), as the mixer scales it.
  float Source(long long frame, int side) const {
    if (frame < 0) return 0.0f;
    int16_t s;
    std::memcpy(&s, app.recording->Buf() + kDataStart + 4 * frame + 2 * side, sizeof s);
    return static_cast<float>(s / 32767.0);
  }

  // Checks a block against the recording from output frame `firstFrame` of the channel's playback on, each
  // side scaled by its gain. Gives the number of frames that differ.
  int Mismatches(const std::vector<float>& block, long long firstFrame, float leftGain, float rightGain) const {
    int mismatches = 0;
    for (std::size_t i = 0; i < block.size() / 2; ++i) {
      const long long source = firstFrame + static_cast<long long>(i) - kLateFrames;
      const float wantLeft = Source(source, 0) * leftGain;
      const float wantRight = Source(source, 1) * rightGain;
      if (std::fabs(block[2 * i] - wantLeft) > 1e-6f || std::fabs(block[2 * i + 1] - wantRight) > 1e-6f) {
        if (mismatches == 0)
          ADD_FAILURE() << "output frame " << firstFrame + static_cast<long long>(i) << ": (" << block[2 * i] << ", "
                        << block[2 * i + 1] << "), expected (" << wantLeft << ", " << wantRight << ")";
        ++mismatches;
      }
    }
    return mismatches;
  }

  static float Peak(const std::vector<float>& block, int side) {
    float peak = 0.0f;
    for (std::size_t i = side; i < block.size(); i += 2) peak = std::max(peak, std::fabs(block[i]));
    return peak;
  }

  Application app{AudioOutput::None};
};

TEST_F(Controls, PinkPlaysTheRecordingFromItsFirstFrameAtFullVolumeWhateverTheSlider) {
  app.OnVolume(10.0);
  app.volumeSlider->SetValue(10);
  app.OnPink();
  ASSERT_TRUE(app.channel);
  ASSERT_TRUE(app.recording);
  EXPECT_EQ(app.recording->Size(), kRecordingWavBytes);
  EXPECT_EQ(app.volumeSlider->Value(), 20);
  EXPECT_EQ(app.volume, 0.5f);  // the setting stays; the new channel ignores it
  EXPECT_EQ(ChannelPlaying(app.channel), 1);
  long long frame = 0;
  for (int block = 0; block < 4; ++block, frame += kBlockFrames)
    EXPECT_EQ(Mismatches(Render(), frame, 1.0f, 1.0f), 0) << "block " << block;
}

TEST_F(Controls, PinkWhilePlayingReleasesTheOldChannelAndStartsAgainFromTheBeginning) {
  app.OnPink();
  ASSERT_TRUE(app.channel);
  for (int i = 0; i < 10; ++i) Render();
  const std::weak_ptr<TChannel> old = app.channel;
  const auto start = Clock::now();
  app.OnPink();
  const Milliseconds took = Clock::now() - start;
  EXPECT_TRUE(old.expired());
  ASSERT_TRUE(app.channel);
  // The fade ran (about 250 ms) before the load.
  EXPECT_GE(took.count(), 250.0);
  EXPECT_EQ(Mismatches(Render(), 0, 1.0f, 1.0f), 0);
  EXPECT_EQ(ChannelCount(), 1) << "the old channel is still in the mixer";
}

TEST_F(Controls, PinkStopsTheCurrentChannelBeforeFadingItAndLetsItGo) {
  auto spy = std::make_shared<SpyChannel>();
  app.channel = spy;
  app.OnPink();
  ASSERT_FALSE(spy->calls.empty());
  // Stopped at once, then the ramp from 1.0 on the stopped channel, then the fade's own stop.
  EXPECT_EQ(spy->calls.front().kind, SpyChannel::Call::Stop);
  EXPECT_EQ(spy->Volumes().size(), 25u);
  EXPECT_EQ(spy->Stops(), 2);
  EXPECT_EQ(spy.use_count(), 1) << "the application still holds the old channel";
  EXPECT_NE(app.channel, spy);
  EXPECT_TRUE(app.channel);
}

TEST_F(Controls, CheckBoxesSetThePanAsTheirTableSays) {
  app.OnPink();
  ASSERT_TRUE(app.channel);
  long long frame = 0;
  Render();
  frame += kBlockFrames;

  enum Handler { Left, Right };
  struct Case {
    const char* name;
    float panBefore;  // what the channel had, so that "sets nothing" shows
    Handler clicked;
    int leftState, rightState;  // after the toolkit's flip
    float leftGain, rightGain;  // heard in the next block
    int leftAfter, rightAfter;
  };
  const Case cases[] = {
      {"LEFT set again, both selected: centred", 1.0f, Left, 1, 1, 1.0f, 1.0f, 1, 1},
      {"RIGHT set again, both selected: centred", -1.0f, Right, 1, 1, 1.0f, 1.0f, 1, 1},
      {"LEFT cleared: left silent", 0.0f, Left, 0, 1, 0.0f, 1.0f, 0, 1},
      {"RIGHT clicked while LEFT is cleared: pan untouched", 1.0f, Right, 0, 1, 0.0f, 1.0f, 0, 1},
      {"RIGHT cleared: right silent", 0.0f, Right, 1, 0, 1.0f, 0.0f, 1, 0},
      {"LEFT clicked while RIGHT is cleared: pan untouched", -1.0f, Left, 1, 0, 1.0f, 0.0f, 1, 0},
      {"LEFT cleared too: centred and both selected again", -1.0f, Left, 0, 0, 1.0f, 1.0f, 1, 1},
      {"RIGHT cleared too: centred and both selected again", 1.0f, Right, 0, 0, 1.0f, 1.0f, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelSetPan(app.channel, c.panBefore);
    app.leftCheckBox->SetState(c.leftState);
    app.rightCheckBox->SetState(c.rightState);
    if (c.clicked == Left) {
      app.OnLeft();
    } else {
      app.OnRight();
    }
    EXPECT_EQ(Mismatches(Render(), frame, c.leftGain, c.rightGain), 0);
    frame += kBlockFrames;
    EXPECT_EQ(app.leftCheckBox->State(), c.leftAfter);
    EXPECT_EQ(app.rightCheckBox->State(), c.rightAfter);
  }
}

TEST_F(Controls, WithoutAChannelTheCheckBoxesOnlyGoBackToSelected) {
  const int states[][2] = {{0, 1}, {1, 0}, {0, 0}, {1, 1}};
  for (const auto& s : states) {
    for (bool left : {true, false}) {
      SCOPED_TRACE(std::to_string(s[0]) + std::to_string(s[1]) + (left ? " LEFT" : " RIGHT"));
      app.leftCheckBox->SetState(s[0]);
      app.rightCheckBox->SetState(s[1]);
      left ? app.OnLeft() : app.OnRight();
      EXPECT_EQ(app.leftCheckBox->State(), 1);
      EXPECT_EQ(app.rightCheckBox->State(), 1);
      EXPECT_FALSE(app.channel);
    }
  }
}

TEST_F(Controls, TheSliderSetsTheVolumeInTwentiethsAndThePlayingChannelFollows) {
  app.OnPink();
  ASSERT_TRUE(app.channel);
  long long frame = 0;
  struct Case {
    double position;
    float volume;
  };
  const Case cases[] = {{10.0, 0.5f}, {0.0, 0.0f}, {7.0, 0.35f}, {1.0, 0.05f}, {20.0, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    app.OnVolume(c.position);
    EXPECT_EQ(app.volume, c.volume);
    EXPECT_EQ(Mismatches(Render(), frame, c.volume, c.volume), 0);
    frame += kBlockFrames;
  }
}

TEST_F(Controls, StopSilencesAndReleasesTheChannelButKeepsTheRecordingAndTheVolume) {
  app.OnPink();
  ASSERT_TRUE(app.channel);
  app.OnVolume(10.0);
  app.volumeSlider->SetValue(10);
  Render();
  const std::weak_ptr<TChannel> played = app.channel;
  const TBank* loaded = app.recording.get();
  app.OnStop();
  EXPECT_FALSE(app.channel);
  EXPECT_TRUE(played.expired());
  EXPECT_EQ(app.recording.get(), loaded);
  EXPECT_EQ(app.volumeSlider->Value(), 20);
  EXPECT_EQ(app.volume, 0.5f);
  const std::vector<float> block = Render();
  EXPECT_EQ(Peak(block, 0), 0.0f);
  EXPECT_EQ(Peak(block, 1), 0.0f);
  EXPECT_EQ(ChannelCount(), 0);
  // Nothing to stop any more: only the slider moves.
  app.volumeSlider->SetValue(3);
  app.OnStop();
  EXPECT_EQ(app.volumeSlider->Value(), 20);
}

TEST_F(Controls, FadeOutRampsInSinglePrecisionFromTheVolumeSetting) {
  struct Case {
    float volume;
    std::size_t values;
    float last;
  };
  const Case cases[] = {{1.0f, 25, 0.0399998f}, {0.5f, 13, 0.0200001f}, {0.0f, 1, 0.0f}, {0.05f, 2, 0.01f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    app.volume = c.volume;
    SpyChannel spy;
    app.FadeOut(spy);
    const std::vector<float> volumes = spy.Volumes();
    ASSERT_EQ(volumes.size(), c.values);
    EXPECT_EQ(volumes.front(), c.volume);
    EXPECT_NEAR(volumes.back(), c.last, 1e-7f);
    for (std::size_t i = 1; i < volumes.size(); ++i) {
      EXPECT_NEAR(volumes[i - 1] - volumes[i], 0.04f, 1e-6f);
      EXPECT_GE(volumes[i], 0.0f);
    }
    ASSERT_EQ(spy.Stops(), 1);
    EXPECT_EQ(spy.calls.back().kind, SpyChannel::Call::Stop);
  }
}

TEST_F(Controls, FadeOutTakesAboutAQuarterOfASecondAtFullVolume) {
  SpyChannel spy;
  const auto start = Clock::now();
  app.FadeOut(spy);
  const Milliseconds total = Clock::now() - start;
  ASSERT_EQ(spy.calls.size(), 26u);
  const Milliseconds firstVolume = spy.calls.front().at - start;
  const Milliseconds ramp = spy.calls[24].at - start;
  const Milliseconds stop = spy.calls[25].at - start;
  // Waits are lower bounds; a loaded machine only makes them longer, so the upper bounds are loose.
  EXPECT_GE(firstVolume.count(), 7.0);
  EXPECT_GE(ramp.count(), 175.0);
  EXPECT_LT(ramp.count(), 600.0);
  EXPECT_GE((stop - ramp).count(), 25.0);
  EXPECT_GE(total.count(), 250.0);
  EXPECT_LT(total.count(), 900.0);
  EXPECT_GE((Clock::now() - spy.calls[25].at) / Milliseconds(1), 50.0);
}

TEST_F(Controls, TheReadoutIsIdleThenLiveThenFrozenAfterStop) {
  app.OnPink();
  ASSERT_TRUE(app.channel);
  app.leftLevelLabel->SetText("L = old");
  app.RefreshLevels();  // nothing rendered yet: position 0 and levels 0
  EXPECT_EQ(app.leftLevelLabel->Text(), "L = ---");
  EXPECT_EQ(app.rightLevelLabel->Text(), "R = ---");

  for (int i = 0; i < 4; ++i) Render();
  app.RefreshLevels();
  double left = 0.0, right = 0.0;
  ChannelLevels(app.channel, &left, &right);
  ASSERT_GT(left, 0.01);
  ASSERT_GT(right, 0.01);
  const std::string liveLeft = app.leftLevelLabel->Text();
  const std::string liveRight = app.rightLevelLabel->Text();
  EXPECT_EQ(liveLeft, "L = " + LevelFigure(LevelDecibels(left)));
  EXPECT_EQ(liveRight, "R = " + LevelFigure(LevelDecibels(right)));
  EXPECT_EQ(liveLeft.rfind("L = -", 0), 0u) << liveLeft;

  app.OnStop();
  for (int i = 0; i < 4; ++i) {
    Render();
    app.RefreshLevels();
  }
  EXPECT_EQ(app.leftLevelLabel->Text(), liveLeft);
  EXPECT_EQ(app.rightLevelLabel->Text(), liveRight);
}

TEST_F(Controls, ASilencedSideFallsThroughEverLowerFigures) {
  app.OnPink();
  ASSERT_TRUE(app.channel);
  for (int i = 0; i < 4; ++i) Render();
  app.leftCheckBox->SetState(0);
  app.OnLeft();
  // The meter falls a quarter of the way to 0 per block: 2.5 dB a block, from about -9 dB.
  double previousFigure = 0.0;
  for (int i = 0; i < 60; ++i) {
    Render();
    app.RefreshLevels();
    const std::string text = app.leftLevelLabel->Text();
    ASSERT_EQ(text.rfind("L = -", 0), 0u) << text;
    const double figure = std::stod(text.substr(4));
    EXPECT_LT(figure, previousFigure) << "block " << i << ": " << text;
    previousFigure = figure;
    EXPECT_EQ(app.rightLevelLabel->Text().rfind("R = -", 0), 0u) << "the right side is still live";
  }
  EXPECT_LT(previousFigure, -120.0);
}

TEST_F(Controls, TheReadoutGoesBackToDashesWhenTheRecordingHasPlayedToItsEnd) {
  app.OnPink();
  ASSERT_TRUE(app.channel);
  for (int i = 0; i < 2; ++i) Render();
  app.RefreshLevels();
  ASSERT_NE(app.leftLevelLabel->Text(), "L = ---");
  ChannelSeek(app.channel, kRecordingFrames - 3 * static_cast<int>(kBlockFrames), 1);
  for (int i = 0; i < 10 && ChannelPlaying(app.channel) == 1; ++i) Render();
  ASSERT_EQ(ChannelPlaying(app.channel), 0) << "the recording did not end";
  Render();
  app.RefreshLevels();
  EXPECT_EQ(app.leftLevelLabel->Text(), "L = ---");
  EXPECT_EQ(app.rightLevelLabel->Text(), "R = ---");
  // The ended channel is still the current one: "STOP" releases it.
  ASSERT_TRUE(app.channel);
  app.OnStop();
  EXPECT_FALSE(app.channel);
}

// Archives and banks that cannot give a playable recording, registered once as blobs of their own.
const std::vector<uint8_t>& NotAWav() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(4096, 0x5a);
    RegisterBlob("not_a_wav.bin", b.data(), static_cast<int32_t>(b.size()));
    return b;
  }();
  return bytes;
}

// The embedded archive with the first byte of its entry's data changed: the entry opens, and reading it
// raises a read error (the bytes no longer match the recorded CRC-32).
const std::vector<uint8_t>& CorruptArchive() {
  static const std::vector<uint8_t> bytes = [] {
    RegisterEmbeddedRecording();
    std::vector<uint8_t> b(EmbeddedRecordingAddress(), EmbeddedRecordingAddress() + EmbeddedRecordingLength());
    const uint16_t nameLength = static_cast<uint16_t>(b[26] | b[27] << 8);
    const uint16_t extraLength = static_cast<uint16_t>(b[28] | b[29] << 8);
    b[30 + nameLength + extraLength] = 0xff;
    RegisterBlob("corrupt.zip", b.data(), static_cast<int32_t>(b.size()));
    return b;
  }();
  return bytes;
}

TEST_F(Controls, PinkThatCannotLoadTheRecordingSaysSoAndStaysIdle) {
  NotAWav();
  CorruptArchive();
  // The last case really is a read error, not a stream that fails to open.
  EXPECT_THROW(TBank::Load("zip::incbin::corrupt.zip//perfect.wav"), TStreamReadException);
  struct Case {
    const char* name;
    const char* url;
  };
  const Case cases[] = {
      {"no such archive", "zip::incbin::absent.zip//perfect.wav"},
      {"no such entry", "zip::incbin::perfect.zip//absent.wav"},
      {"no loader accepts the bytes", "incbin::not_a_wav.bin"},
      {"a read error while loading", "zip::incbin::corrupt.zip//perfect.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Something plays when the press comes: it must be gone afterwards too.
    auto spy = std::make_shared<SpyChannel>();
    app.channel = spy;
    app.recordingUrl = c.url;
    EXPECT_EQ(MessageShownBy([&] { app.OnPink(); }), kRecordingFailedMessage);
    EXPECT_FALSE(app.channel);
    EXPECT_EQ(spy.use_count(), 1);
    EXPECT_EQ(ChannelCount(), 0);
    // The handlers and the readout cope with no channel.
    app.RefreshLevels();
    app.OnVolume(4.0);
    app.OnStop();
    EXPECT_EQ(app.leftLevelLabel->Text(), "L = ---");
  }
  // And the next press that can load plays.
  app.recordingUrl = kRecordingUrl;
  EXPECT_EQ(MessageShownBy([&] { app.OnPink(); }), "");
  EXPECT_TRUE(app.channel);
}

TEST_F(Controls, RealClicksReachTheRealHandlers) {
  gui::UserClick(*app.pinkButton);
  gui::UserDragSlider(*app.volumeSlider, 10);
  gui::UserClick(*app.rightCheckBox);
  while (gui::PendingEventCount() > 0) app.Dispatch(gui::WaitEvent());
  ASSERT_TRUE(app.channel);
  EXPECT_EQ(app.volume, 0.5f);
  EXPECT_EQ(app.rightCheckBox->State(), 0);
  EXPECT_EQ(Mismatches(Render(), 0, 0.5f, 0.0f), 0);

  gui::UserClick(*app.stopButton);
  while (gui::PendingEventCount() > 0) app.Dispatch(gui::WaitEvent());
  EXPECT_FALSE(app.channel);
  EXPECT_EQ(app.volumeSlider->Value(), 20);
}

TEST(EngineStartup, TheEmbeddedArchiveOpensAndEngineMessagesBecomeInformationBoxes) {
  Application app{AudioOutput::None};
  const std::shared_ptr<TBank> archive = TBank::Load("incbin::perfect.zip");
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->Size(), EmbeddedRecordingLength());
  EXPECT_EQ(std::memcmp(archive->Buf(), EmbeddedRecordingAddress(), archive->Size()), 0);
  gui::ShownMessageBox shown;
  bool found = false;
  gui::RunInsideQtLoop([&] { found = gui::TakeMessageBox(shown); });
  ::Notify("Unable to start ormix audio stream driver \"Ormix RtAudio\"", 0);
  ASSERT_TRUE(found);
  EXPECT_EQ(shown.text, "Unable to start ormix audio stream driver \"Ormix RtAudio\"");
  EXPECT_FALSE(shown.warningIcon);
}

// "EXIT" ends the process with status 0; while something plays, only after the fade. The child reports what
// the channel saw on its way out, since nothing can be read back after std::exit.
class ReportingChannel : public SpyChannel {
 public:
  int Stop() override {
    SpyChannel::Stop();
    // The stop comes after the 25 steps of 7 ms and the first 25 ms of the tail.
    const Milliseconds took = Clock::now() - created;
    std::fprintf(stderr, "stopped after %zu volumes, %s\n", Volumes().size(), took.count() >= 200.0 ? "late" : "early");
    return 0;
  }
  Clock::time_point created = Clock::now();
};

TEST(ControlsDeathTest, ExitFadesOutWhatPlaysThenEndsWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Application app{AudioOutput::None};
        app.channel = std::make_shared<ReportingChannel>();
        app.OnExit();
      },
      testing::ExitedWithCode(0), "stopped after 25 volumes, late");
  EXPECT_EXIT(
      {
        Application app{AudioOutput::None};
        app.OnVolume(10.0);
        app.channel = std::make_shared<ReportingChannel>();
        app.Dispatch({gui::EventId::GadgetAction, app.exitButton, 0});
      },
      testing::ExitedWithCode(0), "stopped after 13 volumes");
}

Clock::time_point exitPressedAt;

TEST(ControlsDeathTest, ExitWithNothingPlayingEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Application app{AudioOutput::None};
        app.refreshTimer.reset();
        // Runs inside std::exit: how long the press took to end the process.
        std::atexit([] {
          const Milliseconds took = Clock::now() - exitPressedAt;
          std::fprintf(stderr, "ended %s\n", took.count() < 100.0 ? "at once" : "late");
        });
        gui::UserClick(*app.exitButton);
        exitPressedAt = Clock::now();
        app.Run();
      },
      testing::ExitedWithCode(0), "ended at once");
}

}  // namespace
}  // namespace sornel::app
