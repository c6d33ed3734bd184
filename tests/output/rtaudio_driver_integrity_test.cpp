// What reaches the sink is what the engine plays, on sound servers that do what desktops do: they remember
// each program's stream volume from one run to the next, upmix stereo to every speaker of a surround sink,
// and (under flat volumes) tie a stream's volume to the sink's. The driver's stream plays at unity whatever
// the server remembered, leaves the sink's volume alone, and reaches a surround sink's front-left and front-right
// channels only: its stream plays the sink's own channels, which no server spreads over the other speakers as
// it spreads a stereo stream.
//
// The same on a server with two sinks of one description (two identical USB interfaces): the stream plays on the
// one the server names as its default, with that sink's channels, and follows the default to its twin.
//
// The cases start a server of their own with the sink they need (tests/support/sound_server.h), in a child
// process pointed at it. A volume remembered from an earlier run is the end-to-end tests' (tests/e2e), played by
// the program itself.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio_driver.h"
#include "output/pulse_server.h"
#include "output/rtaudio_driver.h"
#include "output/sound_servers.h"
#include "tests/output/driver_playback.h"
#include "tests/support/child_checks.h"
#include "tests/support/pulse_recorder.h"
#include "tests/support/pulse_services.h"
#include "tests/support/run_program.h"
#include "tests/support/server_model.h"
#include "tests/support/sound_server.h"

using namespace sornel::test;
using sornel::PulseServer;
using sornel::PulseVolume;

namespace {

using namespace std::chrono_literals;

constexpr auto kServerWait = 2s;

// A volume of `percent` on each of `channels` channels.
PulseVolume Percent(std::size_t channels, double percent) {
  PulseVolume v;
  v.channels.assign(channels, static_cast<uint32_t>(std::lround(PulseVolume::kUnity * percent / 100.0)));
  return v;
}

// The volume of this process's newest stream on the server; nullopt when it has none.
std::optional<PulseVolume> OurStreamVolume() {
  PulseServer server(kServerWait);
  const auto stream = sornel::NewestStreamOf(server, getpid());
  if (!stream) return std::nullopt;
  return stream->volume;
}

// A stream opened the way RtAudio opens every stream, under the driver's name, not started: what the server
// gives it is what it remembers for the program.
std::unique_ptr<RtAudio> OpenPlainStream() {
  auto audio = std::make_unique<RtAudio>(RtAudio::LINUX_PULSE);
  audio->showWarnings(false);
  RtAudio::StreamParameters parameters;
  parameters.deviceId = audio->getDefaultOutputDevice();
  parameters.nChannels = 2;
  RtAudio::StreamOptions options;
  options.streamName = "Sornel";
  unsigned frames = 1024;
  audio->openStream(
      &parameters, nullptr, RTAUDIO_FLOAT32, 44100, &frames,
      [](void* out, void*, unsigned n, double, RtAudioStreamStatus, void*) {
        std::fill_n(static_cast<float*>(out), 2 * n, 0.0f);
        return 0;
      },
      nullptr, &options);
  return audio;
}

// Sets `sink`'s volume the way a user does in the desktop's settings.
bool SetSinkVolume(const std::string& sink, const std::string& volume) {
  const std::string command = "pactl set-sink-volume " + sink + " " + volume;
  return std::system(command.c_str()) == 0;
}

class StreamVolume : public testing::Test {
 protected:
  void SetUp() override {
    SORNEL_REQUIRE_PULSE();
    sornel::StartAudioModule();
  }
};

// Under flat volumes a stream's volume is absolute and the sink follows the loudest stream: 100 % would
// raise the user's device. Unity there is the sink's own volume.
TEST_F(StreamVolume, UnderFlatVolumesTheStreamTakesTheSinksVolumeAndRaisesNothing) {
  if (SoundServerKind() != "pulse") GTEST_SKIP() << "flat volumes are PulseAudio's";
  ExpectInChild([] {
    PrivateSoundServer flat("pulse", {"conf=flat-volumes=yes"});
    ASSERT_TRUE(flat.Started()) << flat.Error();
    flat.UseInThisProcess();
    ASSERT_TRUE(SetSinkVolume("sornel_null", "50%"));
    PulseServer server(kServerWait);
    const auto sink = server.Sink("sornel_null");
    ASSERT_TRUE(sink);
    ASSERT_TRUE(sink->flatVolume) << "the server does not run flat volumes";
    // The server remembers a quarter for the program.
    {
      std::unique_ptr<RtAudio> plain = OpenPlainStream();
      const auto stream = sornel::NewestStreamOf(server, getpid());
      ASSERT_TRUE(stream);
      ASSERT_TRUE(server.SetSinkInputVolume(stream->index, Percent(stream->volume.channels.size(), 25)));
      std::this_thread::sleep_for(300ms);
      plain->closeStream();
    }
    RtAudioDriver driver;
    ASSERT_EQ(driver.Startup(), 1);
    const std::optional<PulseVolume> ours = OurStreamVolume();
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->channels, sink->volume.channels) << ours->Describe();
    const auto sinkAfter = server.Sink("sornel_null");
    ASSERT_TRUE(sinkAfter);
    EXPECT_EQ(sinkAfter->volume.channels, sink->volume.channels) << "the sink's volume changed";
  });
}

// Each side on its own speaker: on a 5.1 or a 7.1 sink, under either server as installed, a side played alone sounds
// on its front channel, exactly, and nowhere else.
TEST(NoRemixing, OnASurroundSinkEachSideReachesItsFrontChannelAlone) {
  SORNEL_REQUIRE_PULSE();
  const std::string kind = SoundServerKind();
  const struct {
    const char* layout;
    int channels;
  } layouts[] = {{"layout=5.1", 6}, {"layout=7.1", 8}};
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.layout);
    ExpectInChild([kind, l] {
      PrivateSoundServer surround(kind, {l.layout});
      ASSERT_TRUE(surround.Started()) << surround.Error();
      surround.UseInThisProcess();
      setenv("PULSE_PROP", sornel::TransparentStreamProperties().c_str(), 1);
      sornel::StartAudioModule();
      RtAudioDriver driver;
      ASSERT_EQ(driver.Startup(), 1);
      const struct {
        const char* side;
        float pan;
        const char* position;
      } sides[] = {{"left", -1.0f, "front-left"}, {"right", 1.0f, "front-right"}};
      for (const auto& s : sides) {
        SCOPED_TRACE(s.side);
        const auto source = DistinctiveSignal(44100, 50);
        PulseRecorder recorder("sornel_null");
        std::string error;
        ASSERT_TRUE(recorder.Start(&error)) << error;
        IOrmixChannel* channel = CueSound(source, s.pan);
        channel->SetPaused(0);
        PlayToEnd(channel, source.size());
        const sornel::SourceCapture capture = recorder.StopWithAllChannels();
        ASSERT_EQ(capture.Channels(), l.channels);
        ExpectHeardInOrder(StereoFrames(capture), ExpectedRecording(source, s.pan));
        const int own = capture.ChannelOf(s.position);
        for (int c = 0; c < capture.Channels(); ++c) {
          if (c == own) continue;
          float peak = 0.0f;
          for (std::size_t i = 0; i < capture.Frames(); ++i)
            peak = std::max(peak, std::fabs(capture.samples[i * capture.Channels() + c]));
          EXPECT_LT(peak, 1e-4f) << capture.channelPositions[c] << " also sounds, peak "
                                 << 20.0 * std::log10(std::max(peak, 1e-12f)) << " dBFS";
        }
      }
    });
  }
}

// Two sinks of one description, as two identical interfaces have it: the suite's null sink "sornel_null" ("Null
// Output"), and "twin" of the same channels, listed after it. RtAudio takes them for one device, which carries
// the name, the channels and the default flag of the twin alone: with "sornel_null" the default, RtAudio has no
// default output on PulseAudio and gave a monitor (no stream opened), and gave the twin on PipeWire (the stream
// played there). Each case starts on one twin, plays, has the server make the other its default while the stream
// runs, and plays again: every time on the default sink alone, exactly, with its channels.
struct TwinCase {
  const char* name;
  const char* kind;
  const char* layout;  // scripts/sound-server's, for both twins
  const char* startsOn;
  const char* movesTo;
};

void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.name; }

class TwinSinks : public testing::TestWithParam<TwinCase> {
 protected:
  void SetUp() override { SORNEL_REQUIRE_PULSE(); }
};

// Plays a signal through the running stream and records both twins: `on` hears it exactly, on front-left and
// front-right, and nothing else on any channel; `other` hears nothing.
void ExpectHeardOnAlone(const std::string& on, const std::string& other, uint32_t seed) {
  const auto source = DistinctiveSignal(44100 / 2, seed);
  PulseRecorder played(on), silent(other);
  std::string error;
  ASSERT_TRUE(played.Start(&error)) << error;
  ASSERT_TRUE(silent.Start(&error)) << error;
  IOrmixChannel* channel = CueSound(source, 0.0f);
  channel->SetPaused(0);
  PlayToEnd(channel, source.size());
  const sornel::SourceCapture heard = played.StopWithAllChannels();
  const sornel::SourceCapture unheard = silent.StopWithAllChannels();
  ExpectHeardInOrder(StereoFrames(heard), ExpectedRecording(source, 0.0f));
  for (int c = 0; c < heard.Channels(); ++c) {
    const std::string& position = heard.channelPositions[static_cast<std::size_t>(c)];
    if (position == "front-left" || position == "front-right") continue;
    for (std::size_t i = 0; i < heard.Frames(); ++i)
      ASSERT_EQ(heard.samples[i * heard.Channels() + c], 0.0f) << position << " of " << on << " sounds";
  }
  EXPECT_TRUE(std::all_of(unheard.samples.begin(), unheard.samples.end(), [](float x) { return x == 0.0f; }))
      << other << ", not the default sink, sounds";
}

// The driver's stream on the server is on `sink`, with its channels, and the driver routes into the same.
void ExpectStreamOn(const RtAudioDriver& driver, const std::string& sink) {
  PulseServer server(kServerWait);
  const std::optional<sornel::PulseSinkInfo> info = server.Sink(sink);
  ASSERT_TRUE(info) << sink;
  const std::optional<sornel::PulseSinkInputInfo> stream = sornel::NewestStreamOf(server, getpid());
  ASSERT_TRUE(stream) << "no stream of ours on the server";
  EXPECT_EQ(stream->sink, info->index) << "the stream is not on " << sink;
  EXPECT_EQ(stream->channelPositions, info->channelPositions);
  EXPECT_EQ(driver.Layout().Channels(), static_cast<int>(info->channelPositions.size()));
}

TEST_P(TwinSinks, TheStreamPlaysOnTheDefaultOneAloneWithItsChannelsAndFollowsTheDefaultToTheOther) {
  const TwinCase c = GetParam();
  ExpectInChild([c] {
    PrivateSoundServer server(c.kind, {std::string("layout=") + c.layout});
    ASSERT_TRUE(server.Started()) << server.Error();
    server.UseInThisProcess();
    setenv("PULSE_PROP", sornel::TransparentStreamProperties().c_str(), 1);
    auto pactl = [](const std::vector<std::string>& arguments) {
      return RunProgram("/usr/bin/pactl", arguments, {}, 10s).status == std::optional<int>(0);
    };
    const std::optional<sornel::PulseSinkInfo> first = PulseServer(kServerWait).Sink("sornel_null");
    ASSERT_TRUE(first);
    std::string channelMap;
    for (const std::string& position : first->channelPositions)
      channelMap += (channelMap.empty() ? "" : ",") + position;
    ASSERT_TRUE(pactl({"load-module", "module-null-sink", "sink_name=twin", "rate=44100", "format=s16le",
                       "channels=" + std::to_string(first->channelPositions.size()), "channel_map=" + channelMap,
                       "sink_properties='device.description=\"" + first->description + "\"'"}));
    const std::optional<sornel::PulseSinkInfo> twin = PulseServer(kServerWait).Sink("twin");
    ASSERT_TRUE(twin);
    ASSERT_EQ(twin->description, first->description) << "not twins";
    ASSERT_EQ(twin->channelPositions, first->channelPositions);
    ASSERT_TRUE(pactl({"set-default-sink", c.startsOn}));
    sornel::StartAudioModule();
    RtAudioDriver driver;
    ASSERT_EQ(driver.Startup(), 1) << "no stream on " << c.startsOn;
    ExpectStreamOn(driver, c.startsOn);
    ExpectHeardOnAlone(c.startsOn, c.movesTo, 60);

    ASSERT_TRUE(pactl({"set-default-sink", c.movesTo}));
    testing::internal::CaptureStderr();
    // The application's timer runs Idle about twelve times a second; the watch sees the change within one.
    for (int tick = 0; tick < 24; ++tick) {
      driver.Idle();
      std::this_thread::sleep_for(83ms);
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("the default output is now Null Output (" + std::string(c.movesTo) + ")"), std::string::npos)
        << printed;
    ASSERT_EQ(driver.Running(), 1);
    ExpectStreamOn(driver, c.movesTo);
    ExpectHeardOnAlone(c.movesTo, c.startsOn, 61);
  });
}

INSTANTIATE_TEST_SUITE_P(
    DescribedAlike, TwinSinks,
    testing::Values(TwinCase{"PulseAudio_first_to_second", "pulse", "stereo", "sornel_null", "twin"},
                    TwinCase{"PulseAudio_second_to_first", "pulse", "stereo", "twin", "sornel_null"},
                    TwinCase{"PipeWire_first_to_second", "pipewire", "stereo", "sornel_null", "twin"},
                    TwinCase{"PipeWire_second_to_first", "pipewire", "stereo", "twin", "sornel_null"},
                    TwinCase{"PulseAudio_5_1_first_to_second", "pulse", "5.1", "sornel_null", "twin"},
                    TwinCase{"PipeWire_5_1_first_to_second", "pipewire", "5.1", "sornel_null", "twin"}),
    [](const testing::TestParamInfo<TwinCase>& info) { return info.param.name; });

}  // namespace
