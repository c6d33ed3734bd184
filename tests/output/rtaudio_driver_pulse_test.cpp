// The RtAudio driver against the real test sound server: what the driver plays is recorded from
// the null sink's monitor and compared frame by frame with a known 16-bit source passed through
// the server's float-to-16-bit conversion. Streams are counted on the server (its sink inputs), so
// "one stream", "closed" and "reopened" are observed there, not read back from the driver.
//
// The stream is opened as the program opens it, with 3 device buffers (about 70 ms). On the test
// server (a null sink) the stream may run dry now and then when the machine is busy: the server
// plays a stretch of silence and drops some late frames, and its monitor may skip a few. Such
// dropouts are counted and printed, and allowed as far as the server causes them by itself
// (WithinServerDropouts, measured with bench/dropouts.sh); what must hold regardless is that every
// sounding frame recorded is the expected one, bit for bit and in order, from the first frame of
// the signal to its last, with nothing but silence around it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio_driver.h"
#include "engine/background_threads.h"
#include "engine/channel.h"
#include "engine/functions.h"
#include "engine/log.h"
#include "engine/notify.h"
#include "engine/ormix_wrappers.h"
#include "engine/sound.h"
#include "output/audio_startup.h"
#include "output/rtaudio_driver.h"
#include "output/stream_driver.h"
#include "streams/bank.h"
#include "streams/recording.h"
#include "tests/output/driver_playback.h"
#include "tests/support/pulse_recorder.h"
#include "tests/support/pulse_services.h"
#include "tests/support/server_model.h"
#include "tests/support/sound_server.h"
#include "tools/recording_layout.h"

using namespace sornel::test;

namespace {

using namespace std::chrono_literals;

class RtAudioDriverOnServer : public testing::Test {
 protected:
  void SetUp() override {
    SORNEL_REQUIRE_PULSE();
    sornel::StartAudioModule();
  }
};

TEST_F(RtAudioDriverOnServer, FindsTheServersDefaultOutputWhenConstructed) {
  std::unique_ptr<RtAudioDriver> driver;
  const std::string log = LogOf([&] { driver = std::make_unique<RtAudioDriver>(); });
  ASSERT_TRUE(driver->audio);
  const unsigned devices = driver->audio->getDeviceCount();
  ASSERT_GT(devices, 0u);
  EXPECT_EQ(log, "Ormix: RtAudioDriver::RtAudioDriver\nOrmix: Audio drivers found=" + std::to_string(devices) + "\n");
  EXPECT_EQ(driver->outputParameters.deviceId, driver->audio->getDefaultOutputDevice());
  EXPECT_EQ(driver->outputParameters.nChannels, 2u);
  // The block it will ask for; the size granted is known once a stream opens (SecondStartupKeepsTheOneStream...).
  EXPECT_EQ(driver->requestedBlockFrames, 1024u);
  EXPECT_EQ(driver->deviceBuffers, 3u);
  EXPECT_EQ(driver->audio->getDeviceInfo(driver->outputParameters.deviceId).name, "Null Output");
  EXPECT_EQ(ServerPlaybackStreams(), 0) << "construction alone must not open a stream";
}

struct PanCase {
  const char* name;
  float pan;
  std::size_t frames;
};

void PrintTo(const PanCase& c, std::ostream* os) { *os << c.name; }

class PlaysBitExact : public RtAudioDriverOnServer, public testing::WithParamInterface<PanCase> {};

TEST_P(PlaysBitExact, EveryFrameOfASixteenBitSourceReachesTheSink) {
  RtAudioDriver driver;
  ASSERT_EQ(driver.Startup(), 1);
  const auto source = DistinctiveSignal(GetParam().frames, 0x5eed + GetParam().frames);
  const auto capture = PlayToEndAndRecord(source, GetParam().pan);
  ExpectHeardInOrder(capture, ExpectedRecording(source, GetParam().pan));
  if (GetParam().pan != 0) {
    for (const StereoFrame& f : capture)
      ASSERT_EQ(GetParam().pan < 0 ? f.right : f.left, 0) << "the panned-away side is not silent";
  }
}

INSTANTIATE_TEST_SUITE_P(Pan, PlaysBitExact,
                         testing::Values(PanCase{"centre_three_seconds", 0.0f, 3 * 44100},
                                         PanCase{"full_left", -1.0f, 44100}, PanCase{"full_right", 1.0f, 44100}),
                         [](const testing::TestParamInfo<PanCase>& info) { return info.param.name; });

TEST_F(RtAudioDriverOnServer, StopSilencesTheOutputFromTheNextBlock) {
  RtAudioDriver driver;
  ASSERT_EQ(driver.Startup(), 1);
  const auto source = DistinctiveSignal(4 * 44100, 99);
  PulseRecorder recorder(PulseTestSink());
  std::string error;
  ASSERT_TRUE(recorder.Start(&error)) << error;
  IOrmixChannel* channel = CueSound(source, 0.0f);
  channel->SetPaused(0);
  std::this_thread::sleep_for(1s);
  channel->Stop();
  std::this_thread::sleep_for(700ms);
  const auto capture = recorder.Stop();

  const DropoutMatch m = CompareAcrossDropouts(capture, ExpectedRecording(source, 0.0f));
  ASSERT_TRUE(m.found);
  EXPECT_EQ(m.expectedStart, 0u);
  EXPECT_FALSE(m.broken) << "recorded frame " << m.brokenAt << " is " << m.got << ", expected " << m.want;
  // The signal played up to some block, and from there on there is only silence.
  EXPECT_GT(m.expectedEnd, 44100u / 4);
  EXPECT_LT(m.expectedEnd, 3 * 44100u) << "the signal went on playing after Stop";
  EXPECT_EQ(FirstSoundAfter(capture, m.captureEnd), capture.size());
}

TEST_F(RtAudioDriverOnServer, SecondStartupKeepsTheOneStreamAndLogsNothing) {
  RtAudioDriver driver;
  std::string log = LogOf([&] { EXPECT_EQ(driver.Startup(), 1); });
  EXPECT_EQ(log, "Ormix: RtAudioDriver::Startup\n");
  EXPECT_EQ(ServerPlaybackStreamsSettled(1), 1);
  log = LogOf([&] { EXPECT_EQ(driver.Startup(), 1); });
  EXPECT_EQ(log, "");
  EXPECT_EQ(ServerPlaybackStreamsSettled(1), 1);
  EXPECT_EQ(driver.bufferFrames, 1024u) << "the server granted another block size";
}

TEST_F(RtAudioDriverOnServer, StartupAfterShutdownOpensANewStreamThatIsHeard) {
  RtAudioDriver driver;
  ASSERT_EQ(driver.Startup(), 1);
  const auto first = DistinctiveSignal(44100 / 2, 1);
  ExpectHeardInOrder(PlayToEndAndRecord(first, 0.0f), ExpectedRecording(first, 0.0f));

  std::string log = LogOf([&] { EXPECT_EQ(driver.Shutdown(), 1); });
  EXPECT_EQ(log, "Ormix: RtAudioDriver::Shutdown\n");
  EXPECT_EQ(ServerPlaybackStreamsSettled(0), 0) << "Shutdown left the stream open";

  log = LogOf([&] { EXPECT_EQ(driver.Startup(), 1); });
  EXPECT_EQ(log, "Ormix: RtAudioDriver::Startup\n");
  EXPECT_EQ(ServerPlaybackStreamsSettled(1), 1) << "Startup after Shutdown did not reopen";
  const auto second = DistinctiveSignal(44100, 2);
  ExpectHeardInOrder(PlayToEndAndRecord(second, 0.0f), ExpectedRecording(second, 0.0f));
}

// The server going away and coming back, as a crash or a restart of the user's sound service does
// it. While it is away the driver must cost nothing (RtAudio would otherwise call the callback
// again at once, for ever, and print a line each time), say so once, and open a new stream as
// soon as it is back.
class RtAudioDriverServerFaults : public RtAudioDriverOnServer {
 protected:
  void SetUp() override {
    RtAudioDriverOnServer::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string why;
    if (!SoundServerControllable(&why)) {
      if (ServicesRequired()) FAIL() << why;
      GTEST_SKIP() << why;
    }
  }
  void TearDown() override {
    // Whatever happened, the next test finds the server up.
    SoundServer("thaw");
    SoundServer("restart");
  }
};

double ProcessCpuMillisecondsNow() { return ProcessCpuMilliseconds(getpid()); }

TEST_F(RtAudioDriverServerFaults, ALostServerCostsNothingIsReportedOnceAndAStartupAfterItsReturnIsHeard) {
  RtAudioDriver driver;
  ASSERT_EQ(driver.Startup(), 1);
  EXPECT_STREQ(driver.StreamApiName(), "pulse");
  IOrmixChannel* playing = CueSound(DistinctiveSignal(10 * 44100, 11), 0.0f);
  playing->SetPaused(0);
  std::this_thread::sleep_for(300ms);

  ASSERT_TRUE(SoundServer("kill"));
  testing::internal::CaptureStderr();
  // The application's timer runs Idle about twelve times a second.
  const double cpuBefore = ProcessCpuMillisecondsNow();
  const auto start = std::chrono::steady_clock::now();
  for (int tick = 0; tick < 24; ++tick) {
    driver.Idle();
    std::this_thread::sleep_for(83ms);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpuPerSecond = (ProcessCpuMillisecondsNow() - cpuBefore) / seconds;
  const std::string printed = testing::internal::GetCapturedStderr();
  // Nothing is heard any more, and the channel says so: it has ended, back at the start of its data.
  EXPECT_EQ(playing->Playing(), 0);
  EXPECT_EQ(playing->GetPosition(0), 0);

  EXPECT_LT(cpuPerSecond, 20.0) << "ms of CPU per second while the server is away";
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  EXPECT_NE(printed.find("the audio output stopped"), std::string::npos) << printed;
  EXPECT_EQ(driver.Running(), 0);
  EXPECT_EQ(driver.started, 0);
  std::printf("while the server was away: %.2f ms of CPU per second, %zu bytes printed\n", cpuPerSecond,
              printed.size());

  EXPECT_EQ(driver.Startup(), 0) << "a stream opened with no server";
  ASSERT_TRUE(SoundServer("restart"));
  ASSERT_EQ(driver.Startup(), 1);
  EXPECT_EQ(ServerPlaybackStreamsSettled(1), 1);
  const auto source = DistinctiveSignal(44100, 12);
  ExpectHeardInOrder(PlayToEndAndRecord(source, 0.0f), ExpectedRecording(source, 0.0f));
}

// A frozen server (stopped, not gone) answers nothing and can hold RtAudio's stream lock for ever.
// Neither the shutdown at exit nor a press of "PINK !" may wait for it, and once it runs again the
// output comes back.
TEST_F(RtAudioDriverServerFaults, AFrozenServerHoldsNeitherHoldNorShutdown) {
  const struct {
    const char* name;
    bool hold;
    std::chrono::milliseconds limit;
  } cases[] = {{"Hold", true, 50ms}, {"Shutdown", false, RtAudioDriver::kCloseWait + 400ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtAudioDriver driver;
    ASSERT_EQ(driver.Startup(), 1);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(SoundServer("freeze"));
    // Long enough for the device buffer to fill and the output thread to block in its write.
    std::this_thread::sleep_for(800ms);
    const auto start = std::chrono::steady_clock::now();
    if (c.hold)
      EXPECT_EQ(driver.Hold(), 1);
    else
      EXPECT_EQ(driver.Shutdown(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.limit);
    EXPECT_EQ(driver.started, 0);
    ASSERT_TRUE(SoundServer("thaw"));
    EXPECT_EQ(driver.Startup(), 1) << "no stream once the server runs again";
    EXPECT_EQ(driver.Running(), 1);
    EXPECT_EQ(driver.Shutdown(), 1);
  }
}

// The process ends while a stream's close is stuck on a frozen server (a close let go of after its wait, and a
// stream being readied that the server never answers): it ends anyway, with the status it meant, no later than
// the driver's own wait allows.
TEST_F(RtAudioDriverServerFaults, WithAFrozenServerTheProcessStillEndsAtOnceWithItsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        auto driver = std::make_unique<RtAudioDriver>();
        if (driver->Startup() != 1) std::_Exit(20);
        std::this_thread::sleep_for(300ms);
        if (!SoundServer("freeze")) std::_Exit(21);
        std::this_thread::sleep_for(800ms);
        // The running stream's close is stuck, and so is the stream being readied behind it.
        if (driver->Hold() != 1) std::_Exit(22);
        driver.reset();
        std::exit(4);
      },
      testing::ExitedWithCode(4), "");
  // The child's start, its stream and the 1.1 s above, then at most the end's wait; a margin for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1100ms + sornel::kProcessEndWait + 1500ms);
}

// "PINK !" holds the output, loads the recording, starts its channel and then the output: whatever the
// output was doing before the press, the sink must get the new sound from its first frame, exactly.
TEST_F(RtAudioDriverOnServer, EveryPressIsHeardFromItsFirstFrame) {
  struct Case {
    const char* name;
    // Brings the driver to the state the press finds it in.
    std::function<void(RtAudioDriver&)> before;
  } cases[] = {
      {"a stream that runs silent", [](RtAudioDriver& driver) { ASSERT_EQ(driver.Startup(), 1); }},
      {"a stream that plays another sound",
       [](RtAudioDriver& driver) {
         ASSERT_EQ(driver.Startup(), 1);
         IOrmixChannel* playing = CueSound(DistinctiveSignal(5 * 44100, 30), 0.0f);
         playing->SetPaused(0);
         std::this_thread::sleep_for(700ms);
         playing->Stop();
       }},
      {"a stream closed for idleness",
       [](RtAudioDriver& driver) {
         driver.idleCloseAfter = 300ms;
         ASSERT_EQ(driver.Startup(), 1);
         for (int tick = 0; tick < 12 && driver.started == 1; ++tick) {
           driver.Idle();
           std::this_thread::sleep_for(83ms);
         }
         ASSERT_EQ(driver.started, 0);
       }},
      {"no stream yet", [](RtAudioDriver&) {}},
  };
  // One recording for all the cases, each judged on its own stretch of it.
  const auto source = DistinctiveSignal(44100, 13);
  PulseRecorder recorder(PulseTestSink());
  std::string error;
  ASSERT_TRUE(recorder.Start(&error)) << error;
  std::vector<std::pair<std::size_t, std::size_t>> stretches;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtAudioDriver driver;
    c.before(driver);
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(300ms);
    const std::size_t from = recorder.FrameNow();
    // The press: hold, load (a while), start the channel, then the output.
    const auto pressed = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.Hold(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 50ms) << "Hold kept the main thread";
    EXPECT_EQ(driver.Running(), 0);
    std::this_thread::sleep_for(150ms);
    IOrmixChannel* channel = CueSound(source, 0.0f);
    channel->SetPaused(0);
    const std::string log = LogOf([&] { EXPECT_EQ(driver.Startup(), 1); });
    EXPECT_EQ(log, "") << "starting the stream Hold readied is not a new start";
    EXPECT_EQ(driver.Running(), 1);
    PlayToEnd(channel, source.size());
    stretches.emplace_back(from, recorder.FrameNow());
    EXPECT_EQ(ServerPlaybackStreamsSettled(1), 1) << "the stream before the press was left open";
  }
  const std::vector<StereoFrame> capture = recorder.Stop();
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto [from, to] = stretches[i];
    ASSERT_LE(to, capture.size());
    ExpectHeardInOrder(
        {capture.begin() + static_cast<std::ptrdiff_t>(from), capture.begin() + static_cast<std::ptrdiff_t>(to)},
        ExpectedRecording(source, 0.0f));
  }
}

TEST_F(RtAudioDriverOnServer, IdleClosesTheStreamOnceNothingHasSoundedForAWhileAndStartupReopensIt) {
  RtAudioDriver driver;
  driver.idleCloseAfter = 400ms;
  ASSERT_EQ(driver.Startup(), 1);
  ASSERT_EQ(ServerPlaybackStreamsSettled(1), 1);

  // While something sounds the stream stays, however long.
  IOrmixChannel* playing = CueSound(DistinctiveSignal(44100, 14), 0.0f);
  playing->SetPaused(0);
  for (int tick = 0; tick < 12; ++tick) {
    driver.Idle();
    std::this_thread::sleep_for(83ms);
  }
  EXPECT_EQ(driver.Running(), 1);
  EXPECT_EQ(ServerPlaybackStreams(), 1);
  playing->Stop();

  // Then, silence: closed after about idleCloseAfter.
  for (int tick = 0; tick < 10 && driver.started == 1; ++tick) {
    driver.Idle();
    std::this_thread::sleep_for(83ms);
  }
  EXPECT_EQ(driver.started, 0);
  EXPECT_EQ(ServerPlaybackStreamsSettled(0), 0) << "the server still mixes a stream for nothing";

  ASSERT_EQ(driver.Startup(), 1);
  EXPECT_EQ(ServerPlaybackStreamsSettled(1), 1);
  const auto source = DistinctiveSignal(44100 / 2, 15);
  ExpectHeardInOrder(PlayToEndAndRecord(source, 0.0f), ExpectedRecording(source, 0.0f));
}

// A stream the driver lets go of stops at once when the server is playing it: the server drops it, so the close
// does not wait for the server's next request. A stream that has just started on a sink that rendered ahead (a
// PulseAudio null sink without other streams renders up to 2 s ahead) has not been played yet and is asked for
// nothing until the sink catches up: it is closed at that request, which comes as late as the sink's latency.
TEST_F(RtAudioDriverOnServer, DestructionShutsDownAStreamThatIsStillOpenOnce) {
  struct Case {
    const char* name;
    bool start;
    bool shutDownFirst;
    const char* log;
    bool hold = false;
    bool played = false;  // the server has been playing the stream for a while
  } cases[] = {
      {"never started", false, false, "Ormix: ~RtAudioStream\nOrmix: RtAudioDriver::Shutdown\n"},
      {"just started", true, false, "Ormix: ~RtAudioStream\nOrmix: RtAudioDriver::Shutdown\n"},
      {"playing", true, false, "Ormix: ~RtAudioStream\nOrmix: RtAudioDriver::Shutdown\n", false, true},
      {"already shut down", true, true, "Ormix: ~RtAudioStream\n"},
      {"readying a stream for Hold", true, false, "Ormix: ~RtAudioStream\nOrmix: RtAudioDriver::Shutdown\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto driver = std::make_unique<RtAudioDriver>();
    if (c.start) {
      ASSERT_EQ(driver->Startup(), 1);
    }
    if (c.played) {
      IOrmixChannel* channel = CueSound(DistinctiveSignal(44100 / 2, 16), 0.0f);
      channel->SetPaused(0);
      // Past the longest wait a null sink may keep a new stream waiting.
      std::this_thread::sleep_for(2500ms);
    }
    if (c.shutDownFirst) driver->Shutdown();
    if (c.hold) {
      EXPECT_EQ(driver->Hold(), 1);
    }
    // How long the sink's next request may take: what it has rendered ahead.
    const std::chrono::milliseconds ahead = SinkRenderedAhead(PulseTestSink());
    const auto destroying = std::chrono::steady_clock::now();
    EXPECT_EQ(LogOf([&] { driver.reset(); }), c.log);
    const auto took = std::chrono::steady_clock::now() - destroying;
    if (c.hold) {
      // A stream being readied is closed by its own thread once it is open, however long the server takes.
      EXPECT_EQ(ServerPlaybackStreamsSettled(0, 5s), 0);
    } else if (c.played) {
      EXPECT_LT(took, RtAudioDriver::kCloseWait) << "the close was given up on";
      EXPECT_EQ(ServerPlaybackStreams(), 0) << "the stream is still on the server";
    } else {
      // The server's next request, then a block or two (and the time a look at the server takes).
      EXPECT_EQ(ServerPlaybackStreamsSettled(0, ahead + 250ms), 0)
          << "the sink had rendered " << ahead.count() << " ms ahead";
    }
  }
}

// The process ends (std::exit, or the return from main) while a thread the driver started is still inside
// RtAudio and libpulse: a driver destroyed while Hold readies the next stream. The end waits for that thread
// before the libraries tear down (a thread that ran on through the teardown crashed the process now and then)
// and the process gives the status it meant. Several times, since where the thread stands when the end
// begins varies from run to run.
TEST_F(RtAudioDriverOnServer, TheProcessEndsWithItsStatusWhileAStreamIsBeingReadied) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EXIT(
        {
          auto driver = std::make_unique<RtAudioDriver>();
          if (driver->Startup() != 1) std::_Exit(20);
          std::this_thread::sleep_for(std::chrono::milliseconds(20 * run));
          if (driver->Hold() != 1) std::_Exit(21);
          driver.reset();
          // The case is only worth its name while the stream is still being readied: the engine's service
          // thread and the thread readying the stream both run.
          if (sornel::RunningBackgroundThreads() < 2) std::_Exit(22);
          std::exit(9);
        },
        testing::ExitedWithCode(9), "");
  }
}

// `sornel --play` loops the recording: after its last frame, 239.36 s in, comes its first, on the server too. The
// channel starts a second before the end so that the join is heard within the case's time.
TEST_F(RtAudioDriverOnServer, TheLoopedRecordingsLastFrameIsFollowedByItsFirstOnTheServer) {
  sornel::StartAudioEngine(false);
  const std::shared_ptr<TBank> bank = TBank::Load(sornel::kRecordingUrl);
  ASSERT_TRUE(bank);
  ASSERT_EQ(bank->Size(), sornel::kRecordingWavBytes);
  const auto* samples = reinterpret_cast<const int16_t*>(bank->Buf() + sornel::kRecordingDataStart);
  constexpr std::size_t kFrames = sornel::kRecordingFrames;
  constexpr std::size_t kBefore = 44100, kAfter = 44100;
  std::vector<StereoFrame> across(kBefore + kAfter);
  for (std::size_t i = 0; i < across.size(); ++i) {
    const std::size_t frame = (kFrames - kBefore + i) % kFrames;
    across[i] = {samples[2 * frame], samples[2 * frame + 1]};
  }

  RtAudioDriver driver;
  ASSERT_EQ(driver.Startup(), 1);
  PulseRecorder recorder(PulseTestSink());
  std::string error;
  ASSERT_TRUE(recorder.Start(&error)) << error;
  std::shared_ptr<TOrmixChannel> channel = PrepareMusicChannel(bank, 1);
  ASSERT_TRUE(channel);
  ChannelSeek(channel, static_cast<int>(kFrames - kBefore), 1);
  ChannelResume(channel);
  // Until it has gone round and read half a second of the next pass.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (int frame = ChannelPosition(channel, 1); frame < 0 || frame > static_cast<int>(kAfter / 2);
       frame = ChannelPosition(channel, 1)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the channel never went round: at frame " << frame;
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(300ms);
  ChannelStop(channel);
  std::this_thread::sleep_for(400ms);
  const std::vector<StereoFrame> capture = recorder.Stop();

  const DropoutMatch m = CompareAcrossDropouts(capture, ExpectedRecording(across, 0.0f));
  ASSERT_TRUE(m.found) << "the end of the recording is not in the " << capture.size() << " recorded frames";
  EXPECT_EQ(m.expectedStart, 0u) << "the channel was not heard from where it was put";
  EXPECT_FALSE(m.broken) << "recorded frame " << m.brokenAt << " is " << m.got << ", expected " << m.want << " ("
                         << m.heardFrames << " frames heard before it)";
  EXPECT_GT(m.expectedEnd, kBefore + kAfter / 4) << "the join was not heard";
  std::string why;
  EXPECT_TRUE(WithinServerDropouts(m, m.expectedEnd, &why)) << why;
}

// The program's own sequence: register at start-up, select through the driver framework, then
// through the stream-driver registry (which finds the stream running), re-select later.
TEST_F(RtAudioDriverOnServer, FrontEndSelectedTheProgramsWayPlaysAndReselectionReopens) {
  sornel::StartRtAudioDriverModule();
  TOrmixDriver* created = TOrmixRtAudioDriver::Create("Ormix RtAudio");
  TOrmixDriver* again = nullptr;
  EXPECT_EQ(LogOf([&] { again = TOrmixRtAudioDriver::Create("Another Name"); }), "")
      << "a second RtAudioDriver was made";
  EXPECT_EQ(again, created);
  EXPECT_EQ(created->Name(), "Ormix RtAudio");

  std::vector<std::string> messages;
  sornel::NotifySink previous = sornel::SetNotifySink([&](const std::string& text, int) { messages.push_back(text); });
  EXPECT_EQ(SelectAudioDriver("ORMIX RTAUDIO"), 1);
  EXPECT_EQ(LogOf([] { TOrmixStreamDriver::SetDriver("ormix rtaudio"); }), "");
  EXPECT_EQ(messages, std::vector<std::string>{});
  EXPECT_EQ(ServerPlaybackStreamsSettled(1), 1);
  const auto first = DistinctiveSignal(44100 / 2, 4);
  ExpectHeardInOrder(PlayToEndAndRecord(first, 0.0f), ExpectedRecording(first, 0.0f));

  // Selecting another driver shuts this one down; selecting it again must bring the sound back.
  EXPECT_EQ(SelectAudioDriver("Null"), 1);
  EXPECT_EQ(ServerPlaybackStreamsSettled(0), 0);
  EXPECT_EQ(SelectAudioDriver("Ormix RtAudio"), 1);
  EXPECT_EQ(ServerPlaybackStreamsSettled(1), 1);
  const auto second = DistinctiveSignal(44100 / 2, 5);
  ExpectHeardInOrder(PlayToEndAndRecord(second, 0.0f), ExpectedRecording(second, 0.0f));

  EXPECT_EQ(SelectAudioDriver("Null"), 1);
  EXPECT_EQ(ServerPlaybackStreamsSettled(0), 0);
  sornel::SetNotifySink(previous);
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// At process exit the one front-end is destroyed with its RtAudioDriver; a stream still running
// then is closed exactly once, whether the driver was made current by the driver framework (whose
// exit hook shuts the current driver down) or only started through the stream-driver registry.
TEST_F(RtAudioDriverOnServer, AtExitTheStreamLeftRunningIsClosedOnceWithTheLastLogLines) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const bool viaFramework[] = {true, false};
  for (bool framework : viaFramework) {
    SCOPED_TRACE(framework ? "selected through the driver framework" : "started through the registry");
    const std::string path = testing::TempDir() + "sornel-exit-log.txt";
    std::remove(path.c_str());
    EXPECT_EXIT(
        {
          if (!std::freopen(path.c_str(), "w", stdout)) std::_Exit(3);
          sornel::SetEngineLogSwitch(1);
          sornel::StartRtAudioDriverModule();
          if (framework)
            SelectAudioDriver("Ormix RtAudio");
          else
            TOrmixStreamDriver::SetDriver("Ormix RtAudio");
          std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    std::string log;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      for (int c; (c = std::fgetc(f)) != EOF;) log.push_back(static_cast<char>(c));
      std::fclose(f);
    }
    EXPECT_EQ(Occurrences(log, "Ormix: RtAudioDriver::Startup\n"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "Ormix: RtAudioDriver::Shutdown\n"), 1u) << log;
    const std::string ending = "Ormix: ~RtAudioStream\nOrmix: RtAudioDriver::Shutdown\n";
    EXPECT_TRUE(log.size() >= ending.size() && log.compare(log.size() - ending.size(), ending.size(), ending) == 0)
        << log;
  }
}

}  // namespace
