// `sornel --play` run as a user runs it from a terminal or a script, with no display, against real servers: the
// suite's own (a stereo 44.1 kHz null sink, PulseAudio or PipeWire as the stage says) and, for a surround sink,
// one of the case's own. What it plays is judged on a recording of the sink's monitor taken beside it.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/alignment.h"
#include "analysis/level.h"
#include "analysis/signal.h"
#include "output/pulse_server.h"
#include "output/source_recorder.h"
#include "play/play_options.h"
#include "tests/play/play_session.h"
#include "tests/support/pulse_recorder.h"
#include "tests/support/pulse_services.h"
#include "tests/support/run_program.h"
#include "tests/support/server_model.h"
#include "tests/support/sound_server.h"
#include "tools/recording_layout.h"

namespace sornel::play {
namespace {

using namespace std::chrono_literals;
using namespace test;  // the macros of tests/support name its helpers unqualified
using test::EnvironmentChanges;
using test::PrivateSoundServer;
using test::ProgramRun;
using test::StartedProgram;
using test::StereoFrame;

constexpr double kRate = 44100.0;

class PlayCommand : public testing::Test {
 protected:
  void SetUp() override {
    SORNEL_REQUIRE_PULSE();
    ASSERT_EQ(Recording().size(), static_cast<std::size_t>(kRecordingFrames)) << "the recording does not load";
  }
};

// Each side as "PINK !" plays it with the other box cleared, and both: every frame is the recording's, bit for
// bit, from its first frame on, until the fade at the end; the silenced side stays silent throughout.
TEST_F(PlayCommand, EachSideIsHeardBitExactFromTheRecordingsFirstFrame) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    PlaySides sides;
  } cases[] = {
      {"both sides", {"--seconds", "3"}, PlaySides::kBoth},
      {"--left", {"--seconds", "3", "--left"}, PlaySides::kLeftOnly},
      {"--right", {"--right", "--seconds=3"}, PlaySides::kRightOnly},
  };
  // A start the monitor missed is played again (PlayAgainForAMissedStart).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayedAndHeard played;
    std::vector<StereoFrame> capture;
    test::DropoutMatch m;
    for (int run = 1; run <= kPlaysOfAMissedStart; ++run) {
      played = PlayAndRecord(c.arguments);
      ASSERT_EQ(played.error, "");
      ExpectPlainRun(played.run);
      ASSERT_EQ(played.capture.rateHz, 44100u) << "the suite's sink runs at 44.1 kHz";
      capture = test::StereoFrames(played.capture);
      m = test::CompareAcrossDropouts(capture, ExpectedStart(5 * 44100, c.sides));
      ASSERT_TRUE(m.found) << "the recording is not in the " << capture.size() << " frames heard";
      if (!PlayAgainForAMissedStart(m, run, c.name)) break;
    }
    ExpectWholeRunFromTheFirstFrame(m);
    std::size_t leaked = 0;
    for (const StereoFrame& f : capture)
      if ((c.sides == PlaySides::kLeftOnly && f.right != 0) || (c.sides == PlaySides::kRightOnly && f.left != 0))
        ++leaked;
    EXPECT_EQ(leaked, 0u) << "frames with sound on the silenced side";
  }
}

// --level -20 is 20.00 dB below the recording, measured over the same frames on each side, not a slider step.
TEST_F(PlayCommand, ALevelIsThatExactGainBelowTheRecording) {
  const PlayedAndHeard played = PlayAndRecord({"--level", "-20", "--seconds", "4"});
  ASSERT_EQ(played.error, "");
  ExpectPlainRun(played.run);
  EXPECT_NE(played.run.out.find("at -30.00 dBFS RMS (20.00 dB below the reference)"), std::string::npos)
      << played.run.out;
  const SourceCapture& heard = played.capture;
  ASSERT_EQ(heard.rateHz, 44100u);
  const int left = heard.ChannelOf("front-left");
  const int right = heard.ChannelOf("front-right");
  ASSERT_GE(left, 0);
  ASSERT_GE(right, 0);
  // The recording's first second against what was heard, to find where its frame 0 lies.
  std::vector<float> recordingLeft, recordingRight;
  for (std::size_t i = 0; i < static_cast<std::size_t>(3 * kRate); ++i) {
    recordingLeft.push_back(static_cast<float>(Recording()[i].left / 32768.0));
    recordingRight.push_back(static_cast<float>(Recording()[i].right / 32768.0));
  }
  const std::vector<float> heardLeft = Channel(heard, left);
  const analysis::Alignment at =
      analysis::FindLag(std::span<const float>(recordingLeft).first(44100), heardLeft, 0, heardLeft.size());
  ASSERT_GT(at.peak, analysis::kMinAlignedPeak) << "the recording is not in what was heard";
  // Frames 0.25 s to 1.75 s of the recording: clear of the start and of the fade (which comes 4 s after the sound
  // started, or a second or so earlier in the recording on a null sink that took the stream in late).
  const std::size_t from = static_cast<std::size_t>(0.25 * kRate), frames = static_cast<std::size_t>(1.5 * kRate);
  const double leftDb = analysis::RmsDb(Channel(heard, left, at.lagFrames + from, frames)) -
                        analysis::RmsDb(std::span<const float>(recordingLeft).subspan(from, frames));
  const double rightDb = analysis::RmsDb(Channel(heard, right, at.lagFrames + from, frames)) -
                         analysis::RmsDb(std::span<const float>(recordingRight).subspan(from, frames));
  EXPECT_NEAR(leftDb, -20.0, 0.05);
  EXPECT_NEAR(rightDb, -20.0, 0.05);
  std::printf("--level -20 heard at %.3f dB (left) and %.3f dB (right) from the recording\n", leftDb, rightDb);
}

// On a 5.1 sink under PipeWire, which is asked not to upmix, --left sounds on front-left and nowhere else.
TEST_F(PlayCommand, OneSideOnASurroundSinkLeavesEveryOtherChannelSilent) {
  if (test::SoundServerKind() != "pipewire") GTEST_SKIP() << "the pipewire stage runs it";
  PrivateSoundServer server("pipewire", {"layout=5.1"});
  ASSERT_TRUE(server.Started()) << server.Error();
  const PlayedAndHeard played = PlayAndRecord({"--left", "--seconds", "2"}, &server);
  ASSERT_EQ(played.error, "");
  ExpectPlainRun(played.run);
  const SourceCapture& heard = played.capture;
  ASSERT_EQ(heard.Channels(), 6);
  for (int channel = 0; channel < heard.Channels(); ++channel) {
    const std::string& position = heard.channelPositions[static_cast<std::size_t>(channel)];
    SCOPED_TRACE(position);
    const double level = analysis::RmsDb(Channel(heard, channel));
    if (position == "front-left")
      EXPECT_GT(level, -20.0);
    else
      EXPECT_EQ(level, -std::numeric_limits<double>::infinity());
  }
}

// Stopped by a signal as a terminal or a service manager stops it: faded into silence (the last 50 ms before
// silence fall away and end far below the level played: no step from a level that can be heard to nothing), the
// stream closed, the last line written, status 0, within a second.
TEST_F(PlayCommand, ASignalFadesTheSoundOutAndEndsWithStatus0WithinASecond) {
  for (const int stop : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(stop));
    SourceRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.StartMonitor(test::PulseTestSink(), 5s, &error)) << error;
    StartedProgram program(Program(), {"--play"}, NoDisplay());
    // Stopped while it plays, not while it starts: a null sink renders up to 2 s ahead and then takes nothing
    // from a new stream until real time has caught up, so its monitor has sounded 4 s by the time the stream is
    // asked for data steadily.
    ASSERT_TRUE(WaitUntilSoundedFor(recorder, 4s, 20s)) << "nothing heard";
    const auto signalled = std::chrono::steady_clock::now();
    program.Signal(stop);
    const ProgramRun run = program.Wait(5s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    std::this_thread::sleep_for(400ms);
    const SourceCapture heard = recorder.Stop();
    ExpectPlainRun(run);
    EXPECT_LT(took, 1s);
    const std::size_t onset = test::FirstSoundAfter(test::StereoFrames(heard), 0);
    const std::size_t end = EndOfSound(heard);
    ASSERT_LT(onset + static_cast<std::size_t>(kRate), end) << "not a second of sound heard";
    // Each side's last 50 ms before the sound ended, whichever side ended last.
    std::ostringstream shown;
    for (const char* side : {"front-left", "front-right"}) {
      SCOPED_TRACE(side);
      const std::vector<float> samples = Channel(heard, heard.ChannelOf(side));
      const double steadyDb = analysis::RmsDb(
          std::span<const float>(samples).subspan(onset + static_cast<std::size_t>(0.2 * kRate), 22050));
      const std::vector<double> envelope = EndingEnvelope(samples, steadyDb, end);
      ASSERT_EQ(envelope.size(), 10u);
      std::ostringstream dbs;
      for (double db : envelope) dbs << ' ' << std::lround(db);
      shown << ' ' << side << ':' << dbs.str();
      // Pink noise over 5 ms wanders by several dB from one window to the next (its low bands carry most of its
      // power); the fade itself only falls, and a level coming back is a jump of tens of dB.
      for (std::size_t w = 1; w < envelope.size(); ++w) EXPECT_LT(envelope[w], envelope[w - 1] + 8.0) << dbs.str();
      EXPECT_LT(envelope.back(), -20.0) << "the sound stopped from a high level:" << dbs.str();
    }
    std::printf("%s: ended %.0f ms after the signal; the last 50 ms before silence, 5 ms apart, in dB:%s\n",
                strsignal(stop), std::chrono::duration<double, std::milli>(took).count(), shown.str().c_str());
  }
}

// On a terminal the status line is rewritten in place about twelve times a second, with the window's figures;
// the last line then starts on a clean line.
TEST_F(PlayCommand, OnATerminalOneStatusLineIsRewrittenTwelveTimesASecond) {
  // util-linux's script gives the program a terminal of its own.
  const ProgramRun run =
      test::RunProgram("/usr/bin/script", {"-qec", Program() + " --play --seconds 2", "/dev/null"}, NoDisplay(), 20s);
  EXPECT_EQ(run.status, std::optional<int>(0)) << run.out << run.err;
  std::vector<std::string> rewrites;
  std::size_t at = run.out.find('\r');
  while (at != std::string::npos) {
    const std::size_t next = run.out.find('\r', at + 1);
    rewrites.push_back(run.out.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
    at = next;
  }
  std::size_t status = 0, figures = 0;
  for (const std::string& line : rewrites) {
    if (line.find("  pass 1  peak L = ") == std::string::npos) continue;
    ++status;
    if (line.find("L = -") != std::string::npos && line.find("R = -") != std::string::npos) ++figures;
  }
  EXPECT_GE(status, 18u) << run.out;
  EXPECT_LE(status, 30u) << run.out;
  EXPECT_GE(figures, status / 2) << "the levels were not shown while it played";
  EXPECT_NE(run.out.find("\rPlayed 0:00:0"), std::string::npos) << "the last line does not start a clean line";
}

// Without any output at start: one line saying so, status 3, and nothing else.
TEST_F(PlayCommand, WithoutASoundServerOrDeviceItSaysSoInOneLineWithStatus3) {
  const std::string emptyAlsa = testing::TempDir() + "sornel-empty-alsa.conf";
  std::fclose(std::fopen(emptyAlsa.c_str(), "w"));
  EnvironmentChanges cutOff = NoDisplay();
  cutOff["PULSE_SERVER"] = "unix:/nonexistent/sornel/pulse/native";
  cutOff["ALSA_CONFIG_PATH"] = emptyAlsa;
  cutOff["JACK_DEFAULT_SERVER"] = "sornel-no-such-jack-server";
  const ProgramRun run = test::RunProgram(Program(), {"--play"}, cutOff, 20s);
  EXPECT_EQ(run.status, std::optional<int>(3));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  EXPECT_EQ(run.err.rfind("sornel: cannot play: ", 0), 0u) << run.err;
}

class PlayServerFaults : public PlayCommand {
 protected:
  void SetUp() override {
    PlayCommand::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string why;
    if (!test::SoundServerControllable(&why)) {
      if (test::ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
  }
  void TearDown() override {
    test::SoundServer("thaw");
    test::SoundServer("restart");
  }
};

// A long unattended run outlives a server restart: one line when the output goes, no processor time while it
// is away, the sound back within 2 s of the server's return without anyone's help, one line when it is.
TEST_F(PlayServerFaults, ARestartedServerIsHeardAgainByItselfAndCostsNothingMeanwhile) {
  StartedProgram program(Program(), {"--play"}, NoDisplay());
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(test::SoundServer("kill"));
  std::this_thread::sleep_for(500ms);  // the loss noticed
  const double cpuBefore = test::ProcessCpuMilliseconds(program.Pid());
  std::this_thread::sleep_for(2s);
  const double cpuPerSecond = (test::ProcessCpuMilliseconds(program.Pid()) - cpuBefore) / 2.0;
  const std::string whileAway = program.ErrorSoFar();

  ASSERT_TRUE(test::SoundServer("restart"));
  const auto back = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::duration> heardAfter;
  while (!heardAfter && std::chrono::steady_clock::now() - back < 5s) {
    PulseServer server(1000ms);
    if (const auto stream = NewestStreamOf(server, program.Pid())) heardAfter = std::chrono::steady_clock::now() - back;
    std::this_thread::sleep_for(50ms);
  }
  // And it sounds: a second of the monitor holds the recording's sound.
  std::vector<StereoFrame> heard;
  {
    test::PulseRecorder recorder(test::PulseTestSink());
    std::string error;
    ASSERT_TRUE(recorder.Start(&error)) << error;
    std::this_thread::sleep_for(1s);
    heard = recorder.Stop();
  }
  program.Signal(SIGTERM);
  const ProgramRun run = program.Wait(5s);

  EXPECT_LT(cpuPerSecond, 20.0) << "ms of processor time per second while the server was away";
  EXPECT_EQ(Lines(whileAway).size(), 1u) << whileAway;
  EXPECT_NE(whileAway.find("the audio output stopped: the sound server went away"), std::string::npos) << whileAway;
  ASSERT_TRUE(heardAfter) << "no stream on the server 5 s after its return";
  EXPECT_LT(*heardAfter, 2s);
  EXPECT_LT(test::FirstSoundAfter(heard, 0), heard.size()) << "silence after the return";
  EXPECT_EQ(run.status, std::optional<int>(0)) << run.err;
  const std::vector<std::string> faults = Lines(run.err);
  ASSERT_EQ(faults.size(), 2u) << run.err;
  EXPECT_EQ(faults[1], "sornel: the audio output is back: playing again.");
  EXPECT_NE(run.out.find("; the output was away once, "), std::string::npos) << run.out;
  std::printf("while away: %.2f ms of processor time per second; a stream again %lld ms after the server's return\n",
              cpuPerSecond,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*heardAfter).count()));
}

}  // namespace
}  // namespace sornel::play
