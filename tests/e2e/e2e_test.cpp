// The real program on the test command's X display and sound server, driven the way a user drives it: xdotool
// clicks at the gadgets' places while the null sink's monitor is recorded from start to end. What the
// recording must hold is what a listener hears: the reference recording sample for sample through the
// server's 16-bit conversion, one side silent while its box is cleared, half the amplitude at slider 10,
// silence after "STOP", the recording from its beginning after a second "PINK !", and a falling fade before
// the program ends with status 0 after "EXIT".
//
// The screen as it looked while the recording played is kept as build/test-artifacts/main-window.png, and the
// about window as about-window.png.
//
// While it plays, the sound server lists the program's stream under its name, with its icon, as
// a mixer shows it; and a volume the server remembers from an earlier run does not lower the reference. On a 5.1
// sink the boxes leave each side on its front speaker alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/level.h"
#include "output/pulse_server.h"
#include "streams/bank.h"
#include "tests/e2e/desktop.h"
#include "tests/support/pulse_recorder.h"
#include "tests/support/pulse_services.h"
#include "tests/support/server_model.h"
#include "tests/support/sound_server.h"

using namespace sornel::test;

namespace sornel::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kRate = 44100;
// Every action is followed by this much playback before the next, and the last `kSettled` frames before the
// next action are the ones judged: by then the action has long reached the sink, whatever the latency.
constexpr auto kDwell = 1500ms;
constexpr std::size_t kSettled = kRate * 3 / 4;

std::vector<StereoFrame> Slice(const std::vector<StereoFrame>& capture, std::size_t from, std::size_t to) {
  to = std::min(to, capture.size());
  from = std::min(from, to);
  return {capture.begin() + static_cast<std::ptrdiff_t>(from), capture.begin() + static_cast<std::ptrdiff_t>(to)};
}

// The stretch is the expected signal, exact frame for frame (dropouts of the server allowed, never a wrong
// frame). Gives the match for callers that need the alignment.
DropoutMatch ExpectHeard(const std::vector<StereoFrame>& stretch, const std::vector<StereoFrame>& expected,
                         const char* what) {
  const DropoutMatch m = CompareAcrossDropouts(stretch, expected);
  EXPECT_TRUE(m.found) << what << ": not found in the " << stretch.size() << " frames recorded";
  EXPECT_FALSE(m.broken) << what << ": recorded frame " << m.brokenAt << " is " << m.got << ", expected " << m.want;
  std::string why;
  EXPECT_TRUE(WithinServerDropouts(m, m.captureEnd - m.captureStart, &why)) << what << ": " << why;
  return m;
}

bool AllSilent(const std::vector<StereoFrame>& stretch) { return FirstSoundAfter(stretch, 0) == stretch.size(); }

// A check box flips when its indicator, at its left end, is clicked.
void ClickBox(const std::map<std::string, gui::Rect>& layout, const char* gadget) {
  const gui::Rect r = layout.at(gadget);
  ClickAt(kWindowX + r.x + 7, kWindowY + r.y + r.height / 2);
}

TEST(EndToEnd, AListenerHearsWhatTheControlsSay) {
  std::string why;
  if (!DesktopServicesPresent(&why)) {
    if (ServicesRequired()) FAIL() << "the display and the sound server are required: " << why;
    GTEST_SKIP() << "no test display or sound server (" << why << "); start them with scripts/services.sh";
  }
  // Laid out by the gui code in this process, which also readies the embedded recording for reading here.
  const std::map<std::string, gui::Rect> layout = MainWindowLayout();
  const std::shared_ptr<TBank> wav = TBank::Load("zip::incbin::perfect.zip//perfect.wav");
  ASSERT_TRUE(wav);
  const std::vector<StereoFrame> full = ExpectedRecording(*wav, 1.0f, 1.0f);
  const std::vector<StereoFrame> rightOnly = ExpectedRecording(*wav, 0.0f, 1.0f);
  const std::vector<StereoFrame> half = ExpectedRecording(*wav, 0.5f, 0.5f);
  const std::size_t firstSound = FirstSoundAfter(full, 0);

  auto click = [&layout](const char* gadget) { ClickGadget(layout, gadget); };
  auto clickBox = [&layout](const char* gadget) { ClickBox(layout, gadget); };

  PulseRecorder recorder(PulseTestSink());
  ASSERT_TRUE(recorder.Start(&why)) << why;
  const std::string artifacts = ArtifactDir();
  Program program(std::string(SORNEL_BINARY_DIR) + "/bin/sornel", artifacts + "/sornel-e2e.log");
  ASSERT_GT(program.Pid(), 0);
  const unsigned long window = WaitForWindow(kMainTitle, 30s);
  ASSERT_NE(window, 0u) << "the main window did not show";
  EXPECT_EQ(WindowGeometry(window), (gui::Rect{kWindowX, kWindowY, 565, 250}));
  EXPECT_TRUE(WaitForSink(false, 5s)) << "sound before \"PINK !\"";

  const std::size_t pinkAt = recorder.FrameNow();
  click("pinkButton");
  ASSERT_TRUE(WaitForSink(true, 60s)) << "no sound after \"PINK !\"";
  std::this_thread::sleep_for(kDwell);
  EXPECT_TRUE(SaveScreenshot(artifacts + "/main-window.png"));

  const std::size_t leftClearedAt = recorder.FrameNow();
  clickBox("leftCheckBox");
  std::this_thread::sleep_for(kDwell);
  const std::size_t leftSetAt = recorder.FrameNow();
  clickBox("leftCheckBox");
  std::this_thread::sleep_for(kDwell);

  // A click on the track left of the thumb moves it one page, 10 positions: from 20 to 10.
  const std::size_t sliderAt = recorder.FrameNow();
  const gui::Rect slider = layout.at("volumeSlider");
  ClickAt(kWindowX + slider.x + 20, kWindowY + slider.y + slider.height / 2);
  std::this_thread::sleep_for(kDwell);

  const std::size_t stopAt = recorder.FrameNow();
  click("stopButton");
  EXPECT_TRUE(WaitForSink(false, 5s)) << "still sounding after \"STOP\"";
  const std::size_t silentFrom = recorder.FrameNow();

  click("aboutButton");
  const unsigned long about = WaitForWindow(kAboutTitle, 10s);
  EXPECT_NE(about, 0u) << "the about window did not show";
  EXPECT_TRUE(SaveScreenshot(artifacts + "/about-window.png"));
  EXPECT_TRUE(CloseAboutWindowWithOk()) << "\"OK\" did not close the about window";

  const std::size_t pinkAgainAt = recorder.FrameNow();
  click("pinkButton");
  ASSERT_TRUE(WaitForSink(true, 60s)) << "no sound after the second \"PINK !\"";
  std::this_thread::sleep_for(kDwell);

  const std::size_t exitAt = recorder.FrameNow();
  click("exitButton");
  EXPECT_EQ(program.WaitForExit(10s), std::optional<int>(0)) << "\"EXIT\" did not end the program with status 0";
  std::this_thread::sleep_for(500ms);
  const std::vector<StereoFrame> capture = recorder.Stop();

  EXPECT_TRUE(AllSilent(Slice(capture, 0, pinkAt))) << "sound before \"PINK !\"";
  {
    SCOPED_TRACE("first \"PINK !\": the recording from its beginning on both sides");
    const DropoutMatch m = ExpectHeard(Slice(capture, pinkAt, leftClearedAt), full, "both sides");
    EXPECT_EQ(m.expectedStart, firstSound) << "playback did not start at the beginning of the recording";
  }
  {
    SCOPED_TRACE("\"LEFT\" cleared: the left side silent, the right one unchanged");
    const auto stretch = Slice(capture, leftSetAt - kSettled, leftSetAt);
    ExpectHeard(stretch, rightOnly, "right side only");
  }
  {
    SCOPED_TRACE("\"LEFT\" set again: both sides");
    ExpectHeard(Slice(capture, sliderAt - kSettled, sliderAt), full, "both sides");
  }
  {
    SCOPED_TRACE("slider at 10: half the amplitude");
    ExpectHeard(Slice(capture, stopAt - kSettled, stopAt), half, "half amplitude");
  }
  EXPECT_TRUE(AllSilent(Slice(capture, silentFrom, pinkAgainAt))) << "sound between \"STOP\" and \"PINK !\"";

  DropoutMatch again;
  {
    SCOPED_TRACE("second \"PINK !\": from the beginning again, at full volume whatever the slider said");
    again = ExpectHeard(Slice(capture, pinkAgainAt, exitAt), full, "both sides");
    EXPECT_EQ(again.expectedStart, firstSound);
  }
  {
    SCOPED_TRACE("\"EXIT\": the fade from the volume setting 0.5, then silence");
    // The level of 20 ms windows against the full-volume level just before the click. Pink noise is steady
    // enough over 20 ms for the steps of the fade (0.5, 0.46, ... 0.02) to show; a dropout shifts no level.
    constexpr std::size_t kWindow = kRate / 50;
    auto level = [&capture](std::size_t from, std::size_t to) {
      double energy = 0.0;
      for (std::size_t j = from; j < to; ++j)
        energy += double(capture[j].left) * capture[j].left + double(capture[j].right) * capture[j].right;
      return std::sqrt(energy / double(to - from));
    };
    ASSERT_GT(exitAt, kRate / 2);
    const double fullLevel = level(exitAt - kRate / 2, exitAt);
    ASSERT_GT(fullLevel, 100.0);
    std::size_t lastSound = exitAt;
    for (std::size_t i = exitAt; i < capture.size(); ++i)
      if (!capture[i].IsSilent()) lastSound = i + 1;
    EXPECT_LT(lastSound, capture.size()) << "no silence after the fade";
    std::vector<double> ratios;
    for (std::size_t i = exitAt; i + kWindow <= lastSound; i += kWindow)
      ratios.push_back(level(i, i + kWindow) / fullLevel);
    std::size_t fadeStart = 0;
    while (fadeStart < ratios.size() && ratios[fadeStart] > 0.75) ++fadeStart;
    ASSERT_LT(fadeStart + 2, ratios.size()) << "the sound ended without a fade";
    const std::vector<double> fade(ratios.begin() + static_cast<std::ptrdiff_t>(fadeStart), ratios.end());
    const std::size_t halfway = fade.size() / 2;
    double firstHalf = 0.0, secondHalf = 0.0;
    for (std::size_t w = 0; w < fade.size(); ++w) (w < halfway ? firstHalf : secondHalf) += fade[w];
    firstHalf /= double(halfway);
    secondHalf /= double(fade.size() - halfway);
    EXPECT_LT(firstHalf, 0.7) << "the fade does not start from the setting 0.5";
    EXPECT_LT(secondHalf, firstHalf) << "the level does not fall";
    EXPECT_LT(fade.back(), 0.3) << "the last sound before silence is not faded";
    // 13 steps of 7 ms from 0.5; the output blocks make what is heard come in steps of a block.
    const double fadeMilliseconds = 1000.0 * double(fade.size() * kWindow) / kRate;
    EXPECT_GE(fadeMilliseconds, 60.0);
    EXPECT_LE(fadeMilliseconds, 1000.0);
    std::printf("fade heard for %.0f ms over %zu windows of %zu frames\n", fadeMilliseconds, fade.size(), kWindow);
  }
}

// On a 5.1 sink (a server of the case's own, of the stage's kind) the boxes do what they do on a stereo one:
// with "RIGHT" cleared the left side sounds on front-left alone, with "LEFT" cleared the right side on front-right
// alone, each exactly; no other speaker ever sounds.
TEST(EndToEnd, OnASurroundSinkEachBoxLeavesItsSideOnItsFrontSpeakerAlone) {
  std::string why;
  if (!DesktopServicesPresent(&why)) {
    if (ServicesRequired()) FAIL() << "the display and the sound server are required: " << why;
    GTEST_SKIP() << "no test display or sound server (" << why << "); start them with scripts/services.sh";
  }
  PrivateSoundServer server(SoundServerKind(), {"layout=5.1"});
  ASSERT_TRUE(server.Started()) << server.Error();
  const std::map<std::string, gui::Rect> layout = MainWindowLayout();
  const std::shared_ptr<TBank> wav = TBank::Load("zip::incbin::perfect.zip//perfect.wav");
  ASSERT_TRUE(wav);
  const std::vector<StereoFrame> full = ExpectedRecording(*wav, 1.0f, 1.0f);
  const std::vector<StereoFrame> leftOnly = ExpectedRecording(*wav, 1.0f, 0.0f);
  const std::vector<StereoFrame> rightOnly = ExpectedRecording(*wav, 0.0f, 1.0f);

  EnvironmentChanges changes;
  for (const auto& [name, value] : server.Environment()) changes[name] = value;
  // The recorder and the sink's probes (parec, on a sink of the same name) reach the case's server.
  const ServerInThisProcess pointed(server);
  PulseRecorder recorder("sornel_null");
  ASSERT_TRUE(recorder.Start(&why)) << why;
  Program program(std::string(SORNEL_BINARY_DIR) + "/bin/sornel", ArtifactDir() + "/sornel-surround.log", changes);
  ASSERT_TRUE(WaitForMainWindow(30s)) << "the main window did not show";
  ClickGadget(layout, "pinkButton");
  ASSERT_TRUE(WaitForSink(true, 60s)) << "no sound after \"PINK !\"";
  std::this_thread::sleep_for(kDwell);
  ClickBox(layout, "rightCheckBox");
  std::this_thread::sleep_for(kDwell);
  const std::size_t rightSetAt = recorder.FrameNow();
  ClickBox(layout, "rightCheckBox");
  std::this_thread::sleep_for(kDwell);
  const std::size_t leftClearedAt = recorder.FrameNow();
  ClickBox(layout, "leftCheckBox");
  std::this_thread::sleep_for(kDwell);
  const std::size_t leftSetAt = recorder.FrameNow();
  ClickBox(layout, "leftCheckBox");
  std::this_thread::sleep_for(kDwell);
  ClickGadget(layout, "exitButton");
  EXPECT_EQ(program.WaitForExit(10s), std::optional<int>(0)) << "\"EXIT\" did not end the program with status 0";
  std::this_thread::sleep_for(500ms);
  const sornel::SourceCapture capture = recorder.StopWithAllChannels();

  ASSERT_EQ(capture.Channels(), 6);
  const std::vector<StereoFrame> frames = StereoFrames(capture);
  {
    SCOPED_TRACE("\"RIGHT\" cleared: the left side on front-left alone");
    ExpectHeard(Slice(frames, rightSetAt - kSettled, rightSetAt), leftOnly, "left side only");
  }
  {
    SCOPED_TRACE("\"RIGHT\" set again: both sides");
    ExpectHeard(Slice(frames, leftClearedAt - kSettled, leftClearedAt), full, "both sides");
  }
  {
    SCOPED_TRACE("\"LEFT\" cleared: the right side on front-right alone");
    ExpectHeard(Slice(frames, leftSetAt - kSettled, leftSetAt), rightOnly, "right side only");
  }
  for (int c = 0; c < capture.Channels(); ++c) {
    const std::string& position = capture.channelPositions[static_cast<std::size_t>(c)];
    if (position == "front-left" || position == "front-right") continue;
    std::size_t sounding = 0;
    for (std::size_t i = 0; i < capture.Frames(); ++i)
      sounding +=
          capture.samples[i * static_cast<std::size_t>(capture.Channels()) + static_cast<std::size_t>(c)] != 0.0f ? 1
                                                                                                                  : 0;
    EXPECT_EQ(sounding, 0u) << "samples other than 0 on " << position;
  }
}

// A user once lowered Sornel to half in the desktop's mixer (which holds while that stream plays); the server
// remembers it for the program. The next run still plays the reference at its own level, with the slider at its
// top, and leaves the sink's volume alone.
TEST(EndToEnd, AVolumeLoweredInAnEarlierRunDoesNotLowerTheNextOne) {
  std::string why;
  if (!DesktopServicesPresent(&why)) {
    if (ServicesRequired()) FAIL() << "the display and the sound server are required: " << why;
    GTEST_SKIP() << "no test display or sound server (" << why << "); start them with scripts/services.sh";
  }
  const gui::Rect pink = MainWindowLayout().at("pinkButton");
  const auto press = [&pink] { ClickAt(kWindowX + pink.x + pink.width / 2, kWindowY + pink.y + pink.height / 2); };
  sornel::PulseServer server(std::chrono::seconds(2));
  const auto sinkBefore = server.Sink(PulseTestSink());
  ASSERT_TRUE(sinkBefore);
  {
    Program earlier(std::string(SORNEL_BINARY_DIR) + "/bin/sornel", ArtifactDir() + "/sornel-lowered.log");
    ASSERT_TRUE(WaitForMainWindow(30s)) << "the main window did not show";
    press();
    ASSERT_TRUE(WaitForSink(true, 60s)) << "no sound after \"PINK !\"";
    const auto stream = sornel::NewestStreamOf(server, earlier.Pid());
    ASSERT_TRUE(stream) << "no stream of the program on the server";
    sornel::PulseVolume half = stream->volume;
    for (uint32_t& v : half.channels) v = sornel::PulseVolume::kUnity / 2;
    ASSERT_TRUE(server.SetSinkInputVolume(stream->index, half));
    // Long enough for the server (and WirePlumber, which saves after a delay) to file it. Meanwhile the change
    // holds for the stream that plays: the program does not take it back.
    std::this_thread::sleep_for(2s);
    const auto held = sornel::NewestStreamOf(server, earlier.Pid());
    ASSERT_TRUE(held);
    EXPECT_EQ(held->volume.channels, half.channels) << "the user's change did not hold";
  }
  PulseRecorder recorder(PulseTestSink());
  ASSERT_TRUE(recorder.Start(&why)) << why;
  Program next(std::string(SORNEL_BINARY_DIR) + "/bin/sornel", ArtifactDir() + "/sornel-next.log");
  ASSERT_TRUE(WaitForMainWindow(30s)) << "the main window did not show";
  press();
  // The sound starts within a second of the press; the recording then holds over 3 s of it.
  std::this_thread::sleep_for(5s);
  const sornel::SourceCapture capture = recorder.StopWithAllChannels();
  const int left = capture.ChannelOf("front-left");
  const int right = capture.ChannelOf("front-right");
  ASSERT_GE(left, 0);
  ASSERT_GE(right, 0);
  // A few seconds of noise from where the sound starts: each side at the recording's -10.00 dBFS.
  const std::vector<StereoFrame> frames = StereoFrames(capture);
  const std::size_t first = FirstSoundAfter(frames, 0);
  ASSERT_LT(first + 3 * kRate, frames.size()) << "less than 3 s of sound recorded";
  for (const int channel : {left, right}) {
    std::vector<float> side;
    for (std::size_t i = first; i < first + 3 * kRate; ++i)
      side.push_back(
          capture.samples[i * static_cast<std::size_t>(capture.Channels()) + static_cast<std::size_t>(channel)]);
    const double level = sornel::analysis::RmsDb(side);
    std::printf("the next run, %s: %.2f dBFS RMS over 3 s\n",
                capture.channelPositions[static_cast<std::size_t>(channel)].c_str(), level);
    EXPECT_NEAR(level, -10.0, 0.3) << capture.channelPositions[static_cast<std::size_t>(channel)];
  }
  const auto sinkAfter = server.Sink(PulseTestSink());
  ASSERT_TRUE(sinkAfter);
  EXPECT_EQ(sinkAfter->volume.channels, sinkBefore->volume.channels) << "the sink's volume changed";
}

TEST(EndToEnd, TheSoundServerListsTheStreamAsSornelWithItsIcon) {
  std::string why;
  if (!DesktopServicesPresent(&why)) {
    if (ServicesRequired()) FAIL() << "the display and the sound server are required: " << why;
    GTEST_SKIP() << "no test display or sound server (" << why << "); start them with scripts/services.sh";
  }
  const gui::Rect pink = MainWindowLayout().at("pinkButton");
  // A value the user had in PULSE_PROP stays in force beside the program's own.
  Program program(std::string(SORNEL_BINARY_DIR) + "/bin/sornel", ArtifactDir() + "/sornel-identity.log",
                  {{"PULSE_PROP", "e2e.marker='kept'"}});
  ASSERT_GT(program.Pid(), 0);
  ASSERT_TRUE(WaitForMainWindow(30s)) << "the main window did not show";
  ClickAt(kWindowX + pink.x + pink.width / 2, kWindowY + pink.y + pink.height / 2);
  ASSERT_TRUE(WaitForSink(true, 60s)) << "no sound after \"PINK !\"";

  sornel::PulseServer server(5s);
  const auto input = sornel::NewestStreamOf(server, program.Pid());
  ASSERT_TRUE(input) << "no stream of the program on the server";
  std::map<std::string, std::string> stream = input->properties;
  EXPECT_EQ(stream["application.name"], "Sornel");
  EXPECT_EQ(stream["application.icon_name"], SORNEL_EXPECTED_APP_ID);
  EXPECT_EQ(stream["application.id"], SORNEL_EXPECTED_APP_ID);
  EXPECT_EQ(stream.count("media.role"), 0u) << "a role files the stream's volume with every stream of that role";
  EXPECT_EQ(stream["e2e.marker"], "kept");
}

}  // namespace
}  // namespace sornel::e2e
