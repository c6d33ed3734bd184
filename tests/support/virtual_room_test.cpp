// The virtual room that the measurement's tests run in (tests/support/virtual_room.h, scripts/virtual-room), held to
// what it says it is, on a PipeWire server of each case's own: played one speaker at a time, its microphone hears
// that speaker alone at its gain, late by its delay to the frame, through its own peaking filters; the noise input
// at its gain with no delay; a gain changed while a stream plays within that stream; a microphone of a rate of
// its own hears the same room resampled; and a room that rings, each speaker convolved with an impulse response,
// has the steady state of those responses and their direct sounds at the speakers' delays. Streams are played with
// pacat and the microphone recorded with parec, at the graph's rate, in float: nothing on the way is converted but by
// the room itself.

#include "tests/support/virtual_room.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/alignment.h"
#include "analysis/fft.h"
#include "analysis/level.h"
#include "tests/support/pulse_services.h"
#include "tests/support/room_impulse.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_server.h"

namespace sornel::test {
namespace {

using namespace std::chrono_literals;

constexpr double kAmplitude = 0.5;  // of every sine played

std::size_t Frames(double seconds, double rateHz) { return static_cast<std::size_t>(std::lround(seconds * rateHz)); }

std::vector<float> Sine(double frequencyHz, double rateHz, std::size_t frames) {
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i)
    samples[i] = static_cast<float>(kAmplitude * std::sin(2.0 * M_PI * frequencyHz * static_cast<double>(i) / rateHz));
  return samples;
}

// Gaussian white noise of `rms`, the same for the same seed.
std::vector<float> WhiteNoise(unsigned seed, std::size_t frames, double rms) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, rms);
  std::vector<float> samples(frames);
  for (float& x : samples) x = static_cast<float>(normal(generator));
  return samples;
}

// The level of a sine of kAmplitude heard at `gain`: 20 · log10(kAmplitude · gain / √2).
double SineLevelDb(double gain) { return 20.0 * std::log10(kAmplitude * gain / std::sqrt(2.0)); }

// About `seconds` of frames holding a whole number of periods of `frequencyHz`, so that a sine's RMS over them is
// its amplitude / √2 whatever its phase.
std::size_t WholePeriods(double frequencyHz, double rateHz, double seconds) {
  const double periods = std::round(seconds * frequencyHz);
  return Frames(periods / frequencyHz, rateHz);
}

// Frames of `channels` interleaved channels, all silent, that signals are placed into.
struct Stream {
  int channels;
  std::vector<float> samples;

  Stream(int channelCount, std::size_t frames)
      : channels(channelCount), samples(frames * static_cast<std::size_t>(channelCount), 0.0f) {}
  void Place(int channel, std::size_t atFrame, std::span<const float> signal) {
    for (std::size_t i = 0; i < signal.size(); ++i)
      samples[(atFrame + i) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)] = signal[i];
  }
};

// pacat playing `samples` (float32le at `rateHz`) with `options` (the sink, the channels, the map), started; the
// caller waits for it. Its file lives as long as the object.
class Player {
 public:
  Player(const PrivateSoundServer& server, std::vector<std::string> options, unsigned rateHz,
         const std::vector<float>& samples) {
    std::ofstream(file_.Path(), std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    options.insert(options.end(),
                   {"--playback", "--raw", "--format=float32le", "--rate=" + std::to_string(rateHz), file_.Path()});
    pacat_.emplace("/usr/bin/pacat", options, ClientOf(server));
  }
  // True when pacat played everything (it drains the stream before it exits) within `timeout`.
  bool Finish(std::chrono::seconds timeout = 30s) {
    const ProgramRun run = pacat_->Wait(timeout);
    error_ = run.err;
    return run.status == std::optional<int>(0);
  }
  const std::string& Error() const { return error_; }

 private:
  TempFile file_;
  std::optional<StartedProgram> pacat_;
  std::string error_;
};

// Plays a stream of every channel of the room's sink (the default sink when `toDefaultSink`) to its end.
::testing::AssertionResult PlayAll(const PrivateSoundServer& server, const VirtualRoom& room, unsigned rateHz,
                                   const Stream& stream, bool toDefaultSink = false) {
  std::vector<std::string> options = {"--channels=" + std::to_string(stream.channels),
                                      "--channel-map=" + room.ChannelMap()};
  if (!toDefaultSink) options.push_back("--device=" + room.SinkName());
  Player player(server, options, rateHz, stream.samples);
  const auto seconds = std::chrono::seconds(stream.samples.size() / stream.channels / rateHz);
  if (player.Finish(seconds + 30s)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pacat failed: " << player.Error();
}

// parec recording a source in mono float at `rateHz` into a file, from construction to Stop().
class MicRecording {
 public:
  // `source` "" records the server's default source.
  MicRecording(const PrivateSoundServer& server, const std::string& source, unsigned rateHz) {
    std::vector<std::string> options = {
        "--record",         "--raw", "--format=float32le", "--channels=1", "--rate=" + std::to_string(rateHz),
        "--latency-msec=20"};
    if (!source.empty()) options.push_back("--device=" + source);
    options.push_back(file_.Path());
    parec_.emplace("/usr/bin/parec", options, ClientOf(server));
    // The source sends silence while nothing plays: once a tenth of a second has come, the recording is live.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      if (std::filesystem::file_size(file_.Path(), error) >= 4 * static_cast<std::uintmax_t>(rateHz) / 10) {
        live_ = true;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  bool Live() const { return live_; }

  // Ends the recording once what was played last has reached the microphone, and gives every sample.
  std::vector<float> Stop() {
    std::this_thread::sleep_for(400ms);
    parec_->Signal(SIGINT);
    parec_->Wait(5s);
    std::ifstream in(file_.Path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
  }

 private:
  TempFile file_;
  std::optional<StartedProgram> parec_;
  bool live_ = false;
};

// The first sample that is not silent; heard.size() when all are.
std::size_t FirstSound(const std::vector<float>& heard) {
  std::size_t i = 0;
  while (i < heard.size() && heard[i] == 0.0f) ++i;
  return i;
}

// A source's format, channels and rate as pactl lists them ("float32le 1ch 44100Hz"); "" when the server has no such
// source.
std::string SourceSpec(const PrivateSoundServer& server, const std::string& source) {
  const ProgramRun run = RunProgram("/usr/bin/pactl", {"list", "short", "sources"}, ClientOf(server), 10s);
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    if (fields.size() >= 4 && fields[1] == source) return fields[3];
  }
  return "";
}

std::span<const float> Stretch(const std::vector<float>& heard, std::size_t from, std::size_t frames) {
  return std::span<const float>(heard).subspan(from, frames);
}

// A room of `speakers`, with a noise input at `noiseGain` when it has a value, its microphone at `micRateHz` (0: the
// graph's rate).
RoomLayout Room(std::vector<RoomSpeaker> speakers, std::optional<double> noiseGain = std::nullopt,
                unsigned micRateHz = 0) {
  return {std::move(speakers), noiseGain, micRateHz};
}

class VirtualRoomTest : public ::testing::Test {
 protected:
  void SetUp() override { SORNEL_REQUIRE_PULSE(); }
};

// 0.6 s of a 1 kHz sine on each speaker in turn, in one stream into the server's default sink, recorded from its
// default source: each speaker alone at its own gain, so a channel routed to another's path, or the default sink or
// source left elsewhere, shows.
TEST_F(VirtualRoomTest, TheMicHearsEachSpeakerAloneAtItsGain) {
  constexpr unsigned kRate = 44100;
  PrivateSoundServer server("pipewire", {});
  ASSERT_TRUE(server.Started()) << server.Error();
  const RoomLayout layout = Room({{"FL", 0.0021, 0.5, {}},
                                  {"FR", 0.0025, 0.7, {}},
                                  {"FC", 0.0030, 0.8, {}},
                                  {"LFE", 0.0010, 0.25, {}},
                                  {"SL", 0.0, 0.1, {}}});
  VirtualRoom room(server, "room", layout);
  ASSERT_TRUE(room.Started()) << room.Error();
  EXPECT_EQ(room.ChannelMap(), "front-left,front-right,front-center,lfe,side-left");
  EXPECT_EQ(room.NoiseChannel(), "");
  EXPECT_EQ(SourceSpec(server, room.MicName()), "float32le 1ch 44100Hz");

  const std::size_t segment = Frames(0.6, kRate);
  const int speakers = static_cast<int>(layout.speakers.size());
  Stream stream(speakers, segment * layout.speakers.size());
  for (int k = 0; k < speakers; ++k) stream.Place(k, segment * k, Sine(1000.0, kRate, segment));
  MicRecording mic(server, "", kRate);
  ASSERT_TRUE(mic.Live());
  ASSERT_TRUE(PlayAll(server, room, kRate, stream, /*toDefaultSink=*/true));
  const std::vector<float> heard = mic.Stop();

  // The speakers' delays differ by a few milliseconds: each is measured well inside its own stretch.
  const std::size_t onset = FirstSound(heard), window = WholePeriods(1000.0, kRate, 0.4);
  ASSERT_LT(onset, heard.size()) << "the microphone heard nothing";
  for (int k = 0; k < speakers; ++k) {
    const RoomSpeaker& speaker = layout.speakers[k];
    SCOPED_TRACE(speaker.position);
    const std::size_t from = onset + segment * k + Frames(0.1, kRate);
    ASSERT_LE(from + window, heard.size());
    const double levelDb = analysis::RmsDb(Stretch(heard, from, window));
    std::printf("%s: heard %.4f dB, its gain gives %.4f dB\n", speaker.position.c_str(), levelDb,
                SineLevelDb(speaker.gain));
    EXPECT_NEAR(levelDb, SineLevelDb(speaker.gain), 0.05);
  }
}

// Each speaker's delay, in frames of the graph's rate, at 44,100 and 48,000 Hz: a noise burst on a speaker played
// together with another on the noise input, which has none, arrives exactly the speaker's delay after it (FC's
// peaking filter at 63 Hz leaves a broadband burst's arrival where the delay puts it). The pairs are measured one
// by one, so that a dropout of the loaded machine between two of them moves both bursts of a pair alike.
class RoomDelays : public VirtualRoomTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(RoomDelays, AreTheSpeakersDelaysToTheFrameOfTheGraphRate) {
  const unsigned rate = GetParam();
  PrivateSoundServer server("pipewire", {"rate=" + std::to_string(rate)});
  ASSERT_TRUE(server.Started()) << server.Error();
  // 0.0021 s is 92.61 frames at 44,100 Hz and 100.8 at 48,000: a delay truncated to frames would be one short.
  const RoomLayout layout = Room(
      {{"FL", 0.0021, 0.5, {}}, {"FR", 0.0025, 0.7, {}}, {"FC", 0.0030, 0.8, {{63.0, 4.0, 6.0}}}, {"SL", 0.0, 0.6, {}}},
      /*noiseGain=*/1.0);
  VirtualRoom room(server, "room", layout);
  ASSERT_TRUE(room.Started()) << room.Error();
  EXPECT_EQ(SourceSpec(server, room.MicName()), "float32le 1ch " + std::to_string(rate) + "Hz");

  const int speakers = static_cast<int>(layout.speakers.size()), noise = speakers;
  const std::size_t burst = 2048, spacing = Frames(0.3, rate), first = Frames(0.2, rate);
  Stream stream(speakers + 1, first + spacing * layout.speakers.size());
  std::vector<std::vector<float>> speakerBursts, noiseBursts;
  for (int k = 0; k < speakers; ++k) {
    speakerBursts.push_back(WhiteNoise(10 + k, burst, 0.2));
    noiseBursts.push_back(WhiteNoise(20 + k, burst, 0.2));
    stream.Place(k, first + spacing * k, speakerBursts.back());
    stream.Place(noise, first + spacing * k, noiseBursts.back());
  }
  MicRecording mic(server, room.MicName(), rate);
  ASSERT_TRUE(mic.Live());
  ASSERT_TRUE(PlayAll(server, room, rate, stream));
  const std::vector<float> heard = mic.Stop();
  ASSERT_GT(heard.size(), stream.samples.size() / stream.channels);

  // Where the stream's first frame was heard, from the first pair's undelayed burst.
  const analysis::Alignment start = analysis::FindLag(noiseBursts[0], heard, 0, heard.size());
  ASSERT_GT(start.peak, 0.5) << "the first burst was not heard";
  const std::size_t streamStart = start.lagFrames - first, slack = Frames(0.05, rate);
  for (int k = 0; k < speakers; ++k) {
    const RoomSpeaker& speaker = layout.speakers[k];
    SCOPED_TRACE(speaker.position);
    const std::size_t at = streamStart + first + spacing * k;
    const analysis::Alignment reference = analysis::FindLag(noiseBursts[k], heard, at - slack, at + slack);
    const analysis::Alignment heardSpeaker =
        analysis::FindLag(speakerBursts[k], heard, reference.lagFrames, reference.lagFrames + slack);
    // Each burst is heard beside the other: its normalised peak is about its share of the two (0.44 to 0.9 here),
    // where a lag of unrelated noise peaks near 0.1.
    ASSERT_GT(reference.peak, 0.3);
    ASSERT_GT(heardSpeaker.peak, 0.3);
    const long delayFrames = static_cast<long>(heardSpeaker.lagFrames - reference.lagFrames);
    std::printf("%s at %u Hz: %ld frames after the noise input (peaks %.3f, %.3f; fraction %+.3f)\n",
                speaker.position.c_str(), rate, delayFrames, heardSpeaker.peak, reference.peak,
                heardSpeaker.lagFraction - reference.lagFraction);
    EXPECT_EQ(delayFrames, std::lround(speaker.delaySeconds * rate));
  }
}

INSTANTIATE_TEST_SUITE_P(GraphRates, RoomDelays, ::testing::Values(44100u, 48000u));

// A speaker's peaking filters, heard with steady sines: the boost or the dip at each filter's frequency, next to
// nothing between them, and nothing on a speaker that has none.
TEST_F(VirtualRoomTest, PeakingFiltersShapeTheirOwnSpeakerOnly) {
  constexpr unsigned kRate = 44100;
  PrivateSoundServer server("pipewire", {});
  ASSERT_TRUE(server.Started()) << server.Error();
  const RoomLayout layout = Room({{"FL", 0.0, 1.0, {}}, {"FC", 0.0030, 0.8, {{63.0, 4.0, 6.0}, {4000.0, 2.0, -4.0}}}});
  VirtualRoom room(server, "room", layout);
  ASSERT_TRUE(room.Started()) << room.Error();

  const struct {
    int speaker;  // index in layout.speakers
    double frequencyHz;
    double changeDb;  // what the filters do at that frequency
    double toleranceDb;
  } cases[] = {
      {1, 63.0, 6.0, 0.3},
      {1, 4000.0, -4.0, 0.3},
      // Three octaves from the one, two and a half from the other, as good as flat (-0.03 dB by the cookbook's
      // formulas).
      {1, 700.0, 0.0, 0.1},
      {0, 63.0, 0.0, 0.05},
  };
  // 0.8 s for each case: the narrowest filter (63 Hz at Q 4, some 20 ms to settle) has long settled by the
  // window, a quarter of a second in.
  const std::size_t segment = Frames(0.8, kRate);
  Stream stream(static_cast<int>(layout.speakers.size()), segment * std::size(cases));
  for (std::size_t c = 0; c < std::size(cases); ++c)
    stream.Place(cases[c].speaker, segment * c, Sine(cases[c].frequencyHz, kRate, segment));
  MicRecording mic(server, room.MicName(), kRate);
  ASSERT_TRUE(mic.Live());
  ASSERT_TRUE(PlayAll(server, room, kRate, stream));
  const std::vector<float> heard = mic.Stop();

  const std::size_t onset = FirstSound(heard);
  ASSERT_LT(onset, heard.size()) << "the microphone heard nothing";
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    const RoomSpeaker& speaker = layout.speakers[cases[c].speaker];
    SCOPED_TRACE(speaker.position + " at " + std::to_string(cases[c].frequencyHz) + " Hz");
    const std::size_t from = onset + segment * c + Frames(0.25, kRate);
    const std::size_t window = WholePeriods(cases[c].frequencyHz, kRate, 0.5);
    ASSERT_LE(from + window, heard.size());
    const double changeDb = analysis::RmsDb(Stretch(heard, from, window)) - SineLevelDb(speaker.gain);
    std::printf("%s at %g Hz: %+.4f dB\n", speaker.position.c_str(), cases[c].frequencyHz, changeDb);
    EXPECT_NEAR(changeDb, cases[c].changeDb, cases[c].toleranceDb);
  }
}

// A speaker's gain changed halfway through a stream that plays on it: the microphone hears the old gain before and
// the new one after, in the same stream. The speaker is the middle one of three, so a change made on another
// speaker's control shows too.
TEST_F(VirtualRoomTest, AGainChangedWhileAStreamPlaysTakesEffect) {
  constexpr unsigned kRate = 44100;
  PrivateSoundServer server("pipewire", {});
  ASSERT_TRUE(server.Started()) << server.Error();
  const RoomLayout layout = Room({{"FL", 0.0021, 0.5, {}}, {"FR", 0.0025, 0.7, {}}, {"FC", 0.0030, 0.8, {}}});
  VirtualRoom room(server, "room", layout);
  ASSERT_TRUE(room.Started()) << room.Error();

  const std::size_t played = Frames(3.0, kRate);
  Stream stream(3, played);
  stream.Place(1, 0, Sine(1000.0, kRate, played));
  MicRecording mic(server, room.MicName(), kRate);
  ASSERT_TRUE(mic.Live());
  Player player(server, {"--device=" + room.SinkName(), "--channels=3", "--channel-map=" + room.ChannelMap()}, kRate,
                stream.samples);
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(room.SetGain("FR", 0.175));
  ASSERT_TRUE(player.Finish()) << player.Error();
  const std::vector<float> heard = mic.Stop();

  // The stream reaches the microphone a few tenths of a second after pacat starts, so the first half second heard
  // is before the change and the last before the stream's end after it.
  const std::size_t onset = FirstSound(heard), window = WholePeriods(1000.0, kRate, 0.5);
  ASSERT_LT(onset, heard.size()) << "the microphone heard nothing";
  const std::size_t before = onset + Frames(0.1, kRate), after = onset + played - Frames(0.1, kRate) - window;
  ASSERT_LE(after + window, heard.size());
  const double beforeDb = analysis::RmsDb(Stretch(heard, before, window));
  const double afterDb = analysis::RmsDb(Stretch(heard, after, window));
  std::printf("FR before %.4f dB (gain 0.7: %.4f), after %.4f dB (gain 0.175: %.4f)\n", beforeDb, SineLevelDb(0.7),
              afterDb, SineLevelDb(0.175));
  EXPECT_NEAR(beforeDb, SineLevelDb(0.7), 0.05);
  EXPECT_NEAR(afterDb, SineLevelDb(0.175), 0.05);
  EXPECT_FALSE(room.SetGain("RR", 0.5)) << "the room has no RR";
}

// The noise input, played as a test plays background noise (a mono stream of its own on that channel alone),
// beside named speakers and beside AUX ones: the microphone hears exactly the noise at its gain, so none of it went
// to a speaker (whose delayed copy would blur it and raise its level).
struct NoiseCase {
  const char* label;
  std::vector<RoomSpeaker> speakers;
  const char* noiseChannel;
};
void PrintTo(const NoiseCase& c, std::ostream* out) { *out << c.label; }

class RoomNoise : public VirtualRoomTest, public ::testing::WithParamInterface<NoiseCase> {};

TEST_P(RoomNoise, ReachesTheMicAtItsGainAndNothingElse) {
  constexpr unsigned kRate = 44100;
  constexpr double kNoiseGain = 0.1;
  PrivateSoundServer server("pipewire", {});
  ASSERT_TRUE(server.Started()) << server.Error();
  VirtualRoom room(server, "room", Room(GetParam().speakers, kNoiseGain));
  ASSERT_TRUE(room.Started()) << room.Error();
  EXPECT_EQ(room.NoiseChannel(), GetParam().noiseChannel);

  const std::vector<float> noise = WhiteNoise(7, Frames(1.5, kRate), 0.2);
  MicRecording mic(server, room.MicName(), kRate);
  ASSERT_TRUE(mic.Live());
  Player player(server, room.NoiseStreamOptions(), kRate, noise);
  ASSERT_TRUE(player.Finish()) << player.Error();
  const std::vector<float> heard = mic.Stop();

  const std::span<const float> pattern = std::span<const float>(noise).first(Frames(0.5, kRate));
  const analysis::Alignment found = analysis::FindLag(pattern, heard, 0, heard.size());
  EXPECT_GT(found.peak, 0.9999) << "the noise was not heard as it was played";
  const std::size_t measured = Frames(1.0, kRate);
  ASSERT_LE(found.lagFrames + measured, heard.size());
  const double heardDb = analysis::RmsDb(Stretch(heard, found.lagFrames, measured));
  const double expectedDb =
      analysis::RmsDb(std::span<const float>(noise).first(measured)) + 20.0 * std::log10(kNoiseGain);
  std::printf("noise on %s: peak %.6f, heard %.4f dB, its gain gives %.4f dB\n", room.NoiseChannel().c_str(),
              found.peak, heardDb, expectedDb);
  EXPECT_NEAR(heardDb, expectedDb, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RoomNoise,
    ::testing::Values(NoiseCase{"named", {{"FL", 0.0021, 0.5, {}}, {"FR", 0.0, 1.0, {}}}, "top-center"},
                      NoiseCase{"aux", {{"AUX0", 0.0021, 0.5, {}}, {"AUX1", 0.0, 1.0, {}}}, "aux2"}),
    [](const auto& info) { return std::string(info.param.label); });

// A microphone of 48 kHz in a 44.1 kHz graph: the source has its own rate, and what it hears of a 1 kHz sine is
// resampled (still 1 kHz at that rate, at the speaker's gain), not relabelled.
TEST_F(VirtualRoomTest, AMicOfItsOwnRateHearsTheRoomResampled) {
  constexpr unsigned kGraphRate = 44100, kMicRate = 48000;
  PrivateSoundServer server("pipewire", {});
  ASSERT_TRUE(server.Started()) << server.Error();
  const RoomLayout layout = Room({{"FL", 0.0021, 0.5, {}}, {"FR", 0.0, 1.0, {}}}, std::nullopt, kMicRate);
  VirtualRoom room(server, "room", layout);
  ASSERT_TRUE(room.Started()) << room.Error();
  EXPECT_EQ(SourceSpec(server, room.MicName()), "float32le 1ch 48000Hz");

  const std::size_t played = Frames(1.2, kGraphRate);
  Stream stream(2, played);
  stream.Place(0, 0, Sine(1000.0, kGraphRate, played));
  MicRecording mic(server, room.MicName(), kMicRate);
  ASSERT_TRUE(mic.Live());
  ASSERT_TRUE(PlayAll(server, room, kGraphRate, stream));
  const std::vector<float> heard = mic.Stop();

  const std::size_t onset = FirstSound(heard), second = Frames(1.0, kMicRate);
  ASSERT_LT(onset, heard.size()) << "the microphone heard nothing";
  const std::size_t from = onset + Frames(0.1, kMicRate);
  ASSERT_LE(from + second, heard.size());
  const double levelDb = analysis::RmsDb(Stretch(heard, from, second));
  int rising = 0;
  for (std::size_t i = from + 1; i < from + second; ++i) rising += heard[i - 1] < 0.0f && heard[i] >= 0.0f ? 1 : 0;
  std::printf("at %u Hz: %.4f dB (gain 0.5: %.4f), %d upward zero crossings in a second\n", kMicRate, levelDb,
              SineLevelDb(0.5), rising);
  EXPECT_NEAR(levelDb, SineLevelDb(0.5), 0.05);
  EXPECT_NEAR(rising, 1000, 1) << "zero crossings upwards in a second at " << kMicRate << " Hz";
}

// Pink noise of about `rms`: Gaussian white noise through first-order sections, each a pole and, a quarter decade
// above it, a zero, one every half decade from 2 Hz: a fall of 10 dB a decade, within 0.1 dB from 20 Hz to 5 kHz
// (0.3 dB high at 10 kHz, 1.2 dB at 20 kHz, where the last zeros lie beyond the Nyquist frequency). The measurement
// below divides each bin by what was sent, so the shape matters little. The same for the same seed.
std::vector<float> PinkNoise(unsigned seed, std::size_t frames, double rateHz, double rms) {
  std::vector<double> poles, zeros;
  for (double hz = 2.0; hz < rateHz / 2.0; hz *= std::sqrt(10.0)) {
    poles.push_back(std::exp(-2.0 * M_PI * hz / rateHz));
    zeros.push_back(std::exp(-2.0 * M_PI * hz * std::pow(10.0, 0.25) / rateHz));
  }
  std::vector<double> inputs(poles.size(), 0.0), outputs(poles.size(), 0.0), samples(frames);
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  double energy = 0.0;
  for (double& sample : samples) {
    double x = normal(generator);
    for (std::size_t s = 0; s < poles.size(); ++s) {
      const double y = x - zeros[s] * inputs[s] + poles[s] * outputs[s];
      inputs[s] = x;
      outputs[s] = y;
      x = y;
    }
    sample = x;
    energy += x * x;
  }
  const double scale = rms / std::sqrt(energy / static_cast<double>(frames));
  std::vector<float> noise(frames);
  for (std::size_t i = 0; i < frames; ++i) noise[i] = static_cast<float>(samples[i] * scale);
  return noise;
}

// A path's input and output as Welch's method sees them over the same frames: Hann segments of 65,536 frames (1.37 s
// at 48 kHz, as long as the room's decay) overlapping by half, per bin the input's and the output's power and the
// cross spectrum, summed over the segments.
struct PathSpectra {
  double resolutionHz = 0.0;
  std::vector<double> sent, heard;
  std::vector<std::complex<double>> cross;  // Σ conj(X) · Y
  std::size_t segments = 0;
};

PathSpectra MeasurePath(std::span<const float> sent, std::span<const float> heard, double rateHz) {
  constexpr std::size_t kSegment = 65536;
  analysis::RealFft in(kSegment), out(kSegment);
  PathSpectra spectra;
  spectra.resolutionHz = rateHz / kSegment;
  spectra.sent.assign(in.Bins(), 0.0);
  spectra.heard.assign(in.Bins(), 0.0);
  spectra.cross.assign(in.Bins(), 0.0);
  const std::size_t frames = std::min(sent.size(), heard.size());
  for (std::size_t start = 0; start + kSegment <= frames; start += kSegment / 2) {
    for (std::size_t n = 0; n < kSegment; ++n) {
      const double window = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(n) / kSegment);
      in.Time()[n] = window * sent[start + n];
      out.Time()[n] = window * heard[start + n];
    }
    in.Forward();
    out.Forward();
    for (std::size_t k = 0; k < in.Bins(); ++k) {
      spectra.sent[k] += std::norm(in.Spectrum()[k]);
      spectra.heard[k] += std::norm(out.Spectrum()[k]);
      spectra.cross[k] += std::conj(in.Spectrum()[k]) * out.Spectrum()[k];
    }
    ++spectra.segments;
  }
  return spectra;
}

// The sum of `power`'s bins in [lowHz, highHz).
double BandSum(const std::vector<double>& power, double resolutionHz, double lowHz, double highHz) {
  double sum = 0.0;
  for (std::size_t k = static_cast<std::size_t>(std::ceil(lowHz / resolutionHz));
       k < power.size() && static_cast<double>(k) * resolutionHz < highHz; ++k)
    sum += power[k];
  return sum;
}

// Where the path's first arrival lies, in frames after the input: the first sample of its impulse response (the
// inverse FFT of Pxy / Pxx, over the first half of a segment) that reaches half the response's largest. That is the
// direct sound, not the loudest reflection, as long as the direct sound is the loudest. Also that sample's value.
std::pair<std::size_t, double> FirstArrival(const PathSpectra& spectra) {
  analysis::RealFft fft(2 * (spectra.sent.size() - 1));
  for (std::size_t k = 0; k < fft.Bins(); ++k)
    fft.Spectrum()[k] = spectra.sent[k] > 0.0 ? spectra.cross[k] / spectra.sent[k] : 0.0;
  fft.Inverse();
  const std::span<const double> response = fft.Time().first(fft.Size() / 2);
  double largest = 0.0;
  for (double x : response) largest = std::max(largest, std::fabs(x));
  std::size_t first = 0;
  while (std::fabs(response[first]) < 0.5 * largest) ++first;
  return {first, response[first] / static_cast<double>(fft.Size())};
}

// The room in its reverberant form: three speakers at 48 kHz, each convolved with a room's impulse response of its
// own (tests/support/room_impulse.h: its seed, its mode at 40, 50 or 63 Hz), at its own delay, one with a gain and a
// peaking filter besides. 12 s of pink noise on each speaker in turn, 0.3 s after a burst on the noise input that
// says where that part of the stream is heard. Over the steady part of each (from 0.5 s after the noise starts, once
// the room has built up, to its end), each band's heard against sent power, the path's |H|² per bin averaged over
// the band with pink noise's 1/f weight, is within 0.3 dB (1 dB at 20 and 25 Hz) the steady state computed from the
// impulse response, the speaker's peaking filter and gain: the convolver took the response as it was written, at
// its rate and gain. And the path's first arrival is the direct sound, on the frame of the speaker's delay.
//
// Why per bin: a band's heard power over its sent power, summed over the band's bins, also weighs |H|² by how much
// of this noise fell into each bin, and over 12 s a random noise's own spectrum varies from bin to bin by more than
// a room's band can hide. Offline, with the convolution done in memory (five seeds), that ratio missed the steady
// state by up to 1.3 dB in a band from 31.5 Hz up (0.8 dB with 30 s of noise), where the ratio per bin kept within
// 0.2 dB. Both are printed.
TEST_F(VirtualRoomTest, ARoomThatRingsHasTheSteadyStateOfItsImpulseResponses) {
  constexpr unsigned kRate = 48000;
  struct Path {
    RoomSpeaker speaker;
    RoomImpulseOptions impulse;
  };
  std::vector<Path> paths = {
      {{"FL", 0.0021, 1.0, {}}, {.seed = 11, .modeHz = 40.0}},
      {{"FR", 0.0004, 0.5, {{2000.0, 2.0, 4.0}}}, {.seed = 12, .modeHz = 50.0}},
      {{"FC", 0.0030, 0.8, {}}, {.seed = 13, .modeHz = 63.0}},
  };
  std::vector<RoomSpeaker> speakers;
  for (Path& path : paths) {
    path.impulse.rateHz = kRate;
    path.speaker.impulseResponse = RoomImpulse(path.impulse);
    speakers.push_back(path.speaker);
  }
  PrivateSoundServer server("pipewire", {"rate=" + std::to_string(kRate)});
  ASSERT_TRUE(server.Started()) << server.Error();
  VirtualRoom room(server, "room", Room(speakers, /*noiseGain=*/1.0));
  ASSERT_TRUE(room.Started()) << room.Error();

  const int count = static_cast<int>(paths.size()), noise = count;
  const std::size_t burst = 2048, lead = Frames(0.3, kRate), played = Frames(12.0, kRate);
  const std::size_t first = Frames(0.2, kRate), turn = lead + played + Frames(1.5, kRate);  // the room rings out
  Stream stream(count + 1, first + turn * paths.size());
  std::vector<std::vector<float>> bursts, pinks;
  for (int k = 0; k < count; ++k) {
    bursts.push_back(WhiteNoise(30 + k, burst, 0.2));
    pinks.push_back(PinkNoise(40 + k, played, kRate, 0.1));
    stream.Place(noise, first + turn * k, bursts.back());
    stream.Place(k, first + turn * k + lead, pinks.back());
  }
  MicRecording mic(server, room.MicName(), kRate);
  ASSERT_TRUE(mic.Live());
  ASSERT_TRUE(PlayAll(server, room, kRate, stream));
  const std::vector<float> heard = mic.Stop();

  const analysis::Alignment start = analysis::FindLag(bursts[0], heard, 0, heard.size());
  ASSERT_GT(start.peak, 0.99) << "the first burst was not heard";
  const std::size_t streamStart = start.lagFrames - first, slack = Frames(0.05, kRate), steady = Frames(0.5, kRate);
  for (int k = 0; k < count; ++k) {
    const Path& path = paths[k];
    SCOPED_TRACE(path.speaker.position);
    // Where this turn's burst was heard: a dropout of the loaded machine before it moves the whole turn alike.
    const std::size_t at = streamStart + first + turn * k;
    const analysis::Alignment found = analysis::FindLag(bursts[k], heard, at - slack, at + slack);
    ASSERT_GT(found.peak, 0.99);
    const std::size_t noiseHeard = found.lagFrames + lead;
    ASSERT_LE(noiseHeard + played, heard.size());

    const PathSpectra spectra = MeasurePath(std::span<const float>(pinks[k]).subspan(steady),
                                            Stretch(heard, noiseHeard + steady, played - steady), kRate);
    const SteadyState state(path.speaker.impulseResponse, kRate, path.speaker.gain, path.speaker.peaks);
    std::printf(
        "%s (mode %.0f Hz, seed %u, gain %.2f): %zu segments; steady state, then measured per bin and per band\n",
        path.speaker.position.c_str(), path.impulse.modeHz, path.impulse.seed, path.speaker.gain, spectra.segments);
    std::vector<double> ratio(spectra.sent.size());
    for (std::size_t b = 0; b < ratio.size(); ++b) ratio[b] = spectra.heard[b] / spectra.sent[b];
    for (const SteadyStateBand& band : state.Bands()) {
      SCOPED_TRACE(std::string(band.name));
      const double lowHz = band.centreHz / std::pow(10.0, 0.05),
                   highHz = std::min(band.centreHz * std::pow(10.0, 0.05), kRate / 2.0);
      const double perBinDb = PinkWeightedMeanDb(ratio, spectra.resolutionHz, lowHz, highHz);
      const double perBandDb = 10.0 * std::log10(BandSum(spectra.heard, spectra.resolutionHz, lowHz, highHz) /
                                                 BandSum(spectra.sent, spectra.resolutionHz, lowHz, highHz));
      std::printf("  %5s Hz: %+7.3f dB (%+6.2f re 500 Hz-2 kHz); per bin %+7.3f (%+.3f), per band %+7.3f (%+.3f)\n",
                  std::string(band.name).c_str(), band.gainDb, band.relativeDb, perBinDb, perBinDb - band.gainDb,
                  perBandDb, perBandDb - band.gainDb);
      if (band.centreHz > 17000.0) continue;  // 20 kHz: beyond what the room is held to
      EXPECT_NEAR(perBinDb, band.gainDb, band.centreHz < 28.0 ? 1.0 : 0.3);
    }

    const auto [arrival, height] = FirstArrival(spectra);
    const long expected = std::lround(path.speaker.delaySeconds * kRate);
    std::printf("  first arrival %zu frames after the noise (%+.3f), the delay %ld frames\n", arrival, height,
                expected);
    EXPECT_EQ(static_cast<long>(arrival), expected);
  }
}

}  // namespace
}  // namespace sornel::test
