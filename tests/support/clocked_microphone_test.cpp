// The microphone on a crystal of its own (tests/support/clocked_microphone.h) held to what it says, on a 5.1
// PulseAudio server of each case's own: 30 s of pink noise, played with pacat on one speaker after another, heard
// on micbus.monitor drifts against what was played by the ppm asked (a 1 s stretch aligned near the start and one
// near the end), with a microphone of the sink's rate and of 48 kHz; once the drift is taken out, the speakers'
// delays, gains and peaking filters are the room's, and the recording runs without a gap or a jump. A bus of
// several channels carries the signal on the chosen one alone, or on all; a speaker the room leaves out is not
// heard; Unplug and the object's end take micbus away.

#include "tests/support/clocked_microphone.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/alignment.h"
#include "analysis/bands.h"
#include "analysis/level.h"
#include "analysis/resample.h"
#include "analysis/signal.h"
#include "analysis/transfer.h"
#include "check/continuity.h"
#include "output/source_recorder.h"
#include "tests/support/pulse_services.h"
#include "tests/support/room_impulse.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_server.h"

namespace sornel::test {
namespace {

using namespace std::chrono_literals;

constexpr double kSinkRate = 44100.0;
// PrivateSoundServer's 5.1 null sink, "sornel_null", in its order.
const std::vector<std::string> kSinkChannels = {"front-left", "front-right",  "rear-left",
                                                "rear-right", "front-center", "lfe"};

std::size_t Frames(double seconds, double rateHz) { return static_cast<std::size_t>(std::lround(seconds * rateHz)); }

int SinkChannel(const std::string& name) {
  for (std::size_t c = 0; c < kSinkChannels.size(); ++c)
    if (kSinkChannels[c] == name) return static_cast<int>(c);
  ADD_FAILURE() << "the sink has no " << name;
  return 0;
}

// A peaking biquad's power gain at `hz` at the sink's rate (the Audio EQ Cookbook's).
double PeakPower(const RoomPeak& p, double hz) {
  const double a = std::pow(10.0, p.gainDb / 40.0), w0 = 2 * std::numbers::pi * p.frequencyHz / kSinkRate;
  const double alpha = std::sin(w0) / (2 * p.q);
  const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * hz / kSinkRate);
  const std::complex<double> h = (1 + alpha * a + -2 * std::cos(w0) * z + (1 - alpha * a) * z * z) /
                                 (1 + alpha / a + -2 * std::cos(w0) * z + (1 - alpha / a) * z * z);
  return std::norm(h);
}

// What a speaker makes of a third-octave band of pink noise: its gain and its peaks' power gain averaged over the
// band with pink noise's 1/f weight, in dB.
double BandGainDb(const HeardSpeaker& speaker, const analysis::ThirdOctaveBand& band) {
  double heard = 0.0, sent = 0.0;
  for (double hz = band.lowHz; hz < band.highHz; hz *= 1.001) {
    double gain = 1.0;
    for (const RoomPeak& p : speaker.peaks) gain *= PeakPower(p, hz);
    heard += gain;  // equal steps in log frequency carry equal pink power
    sent += 1.0;
  }
  return 20 * std::log10(speaker.gain) + 10 * std::log10(heard / sent);
}

// The room's delay of a speaker as the microphone makes it: whole frames of the sink's rate, the nearest.
double RoomDelaySeconds(const HeardSpeaker& s) { return std::round(s.delaySeconds * kSinkRate) / kSinkRate; }

// Every channel of the sink, one speaker's turn after another: each turn its own pink noise, the other channels
// silent. Held as the sink holds it (16-bit) and as the analysis reads it (the same samples as floats).
struct Turn {
  std::string channel;
  double seconds;
};

class Playlist {
 public:
  explicit Playlist(const std::vector<Turn>& turns) {
    std::size_t frames = 0;
    for (const Turn& turn : turns) frames += test::Frames(turn.seconds, kSinkRate);
    channels_.assign(kSinkChannels.size(), std::vector<float>(frames, 0.0f));
    std::size_t at = 0;
    for (std::size_t t = 0; t < turns.size(); ++t) {
      const std::vector<float> noise =
          PinkNoise(test::Frames(turns[t].seconds, kSinkRate), 100 + static_cast<uint32_t>(t), -20.0);
      std::vector<float>& channel = channels_[SinkChannel(turns[t].channel)];
      for (std::size_t i = 0; i < noise.size(); ++i) {
        // Rounded to 16 bits as the sink stores it, so that what was played is known to the sample.
        const long sample = std::clamp(std::lround(noise[i] * 32768.0), -32768L, 32767L);
        channel[at + i] = static_cast<float>(sample) / 32768.0f;
      }
      starts_.push_back(at);
      at += noise.size();
    }
  }

  // One channel of the whole stream, at the sink's rate.
  const std::vector<float>& Channel(const std::string& name) const { return channels_[SinkChannel(name)]; }
  std::size_t Frames() const { return channels_[0].size(); }
  // Where turn `t` starts, in frames of the sink's rate.
  std::size_t TurnStart(std::size_t t) const { return starts_[t]; }

  // Plays the whole stream into the sink with pacat (16-bit, the sink's map), to its end; pacat drains the
  // stream before it exits.
  ::testing::AssertionResult Play(const PrivateSoundServer& server) const {
    TempFile file;
    {
      std::ofstream out(file.Path(), std::ios::binary);
      for (std::size_t i = 0; i < Frames(); ++i)
        for (const std::vector<float>& channel : channels_) {
          const auto sample = static_cast<int16_t>(std::lround(channel[i] * 32768.0f));
          out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
        }
    }
    std::string map;
    for (const std::string& name : kSinkChannels) map += (map.empty() ? "" : ",") + name;
    const ProgramRun run = RunProgram("/usr/bin/pacat",
                                      {"--playback", "--raw", "--device=sornel_null", "--format=s16le", "--rate=44100",
                                       "--channels=6", "--channel-map=" + map, file.Path()},
                                      ClientOf(server), 120s);
    if (run.status == std::optional<int>(0)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pacat failed: " << run.err;
  }

 private:
  std::vector<std::vector<float>> channels_;
  std::vector<std::size_t> starts_;
};

// The sources or sinks the server lists ("sources", "sinks"), with their specs ("float32le 1ch 48000Hz") by name.
std::vector<std::pair<std::string, std::string>> Listed(const PrivateSoundServer& server, const std::string& what) {
  const ProgramRun run = RunProgram("/usr/bin/pactl", {"list", "short", what}, ClientOf(server), 10s);
  std::vector<std::pair<std::string, std::string>> listed;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    if (fields.size() >= 4) listed.emplace_back(fields[1], fields[3]);
  }
  return listed;
}

std::string SpecOf(const PrivateSoundServer& server, const std::string& what, const std::string& name) {
  for (const auto& [listedName, spec] : Listed(server, what))
    if (listedName == name) return spec;
  return "";
}

// Records the microphone (micbus.monitor, every channel, as the server has it) from Start to Stop, in this
// process.
class MicRecording {
 public:
  explicit MicRecording(const PrivateSoundServer& server) : inThisProcess_(server) {}

  ::testing::AssertionResult Start(const std::string& source) {
    std::string error;
    if (recorder_.StartSource(source, 10s, &error)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cannot record " << source << ": " << error;
  }
  SourceCapture Stop() { return recorder_.Stop(); }

 private:
  ServerInThisProcess inThisProcess_;
  SourceRecorder recorder_;
};

void PrintStatus(const char* when, const ClockedMicrophoneStatus& s) {
  std::printf(
      "%s: chain %.2f ms (monitor %.2f, resampler %.2f, queued %.2f, micbus %.2f); %zu sink frames in, %zu out; "
      "%zu starts, %zu underruns, %zu overruns, %zu monitor holes\n",
      when, 1e3 * s.ChainSeconds(), 1e3 * s.monitorLatencySeconds, 1e3 * s.resamplerDelaySeconds, 1e3 * s.queuedSeconds,
      1e3 * s.busLatencySeconds, s.sinkFrames, s.micFrames, s.starts, s.underruns, s.overruns, s.monitorHoles);
}

class ClockedMicrophoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SORNEL_REQUIRE_PULSE();
    server_.emplace("pulse", std::vector<std::string>{"layout=5.1"});
    ASSERT_TRUE(server_->Started()) << server_->Error();
  }

  std::optional<PrivateSoundServer> server_;
};

// The room of the drift cases: speakers at delays that fall between frames of the sink's rate (18.08 and 119.07
// frames), the centre through a boost and a dip; the rear right is heard but never played.
const std::vector<HeardSpeaker> kRoom = {
    {"front-left", 0.0, 0.5, {}},
    {"front-right", 0.00041, 0.4, {}},
    {"front-center", 0.00091, 0.63, {{100.0, 2.0, 6.0}, {4000.0, 2.0, -4.0}}},
    {"rear-left", 0.0027, 0.25, {}},
    {"rear-right", 0.0020, 0.35, {}},
};
// The turns: the front left first and last, so that the drift is measured on one speaker across the whole run, and
// three others between.
constexpr double kTurnSeconds = 6.0;
const std::vector<Turn> kTurns = {{"front-left", kTurnSeconds},
                                  {"front-right", kTurnSeconds},
                                  {"front-center", kTurnSeconds},
                                  {"rear-left", kTurnSeconds},
                                  {"front-left", kTurnSeconds}};

const HeardSpeaker& RoomSpeaker(const std::string& channel) {
  for (const HeardSpeaker& s : kRoom)
    if (s.channel == channel) return s;
  ADD_FAILURE() << channel;
  return kRoom.front();
}

struct ClockCase {
  const char* label;
  double ppm;
  unsigned micRateHz;
};
void PrintTo(const ClockCase& c, std::ostream* out) { *out << c.label; }

class MicrophoneClock : public ClockedMicrophoneTest, public ::testing::WithParamInterface<ClockCase> {};

// Where a second of one turn's signal (from `fromSeconds` into the run) is in the recording, as the lag of the
// recording's frame over the played one, both at the microphone's nominal rate, to a fraction of a frame; and the
// played frame at the middle of the second, where a stretch drifting across the second is aligned on average.
struct Located {
  double lagFrames = 0.0;
  double playedFrame = 0.0;
  double peak = 0.0;
};

Located Locate(const std::vector<float>& played, const std::vector<float>& heard, double rateHz, double fromSeconds,
               std::size_t firstLag, std::size_t lastLag) {
  const std::size_t from = Frames(fromSeconds, rateHz), frames = Frames(1.0, rateHz);
  const std::span<const float> pattern = std::span<const float>(played).subspan(from, frames);
  const analysis::Alignment found = analysis::FindLag(pattern, heard, firstLag, lastLag);
  return {static_cast<double>(found.lagFrames) + found.lagFraction - static_cast<double>(from),
          static_cast<double>(from) + 0.5 * static_cast<double>(frames), found.peak};
}

// The lags a located second may have once one near it is known: its own within 50 ms (the speakers' delays differ
// by under 3 ms, a drift of 300 ppm moves 9 ms in 30 s).
std::pair<std::size_t, std::size_t> Near(const Located& known, double fromSeconds, double rateHz) {
  const double at = known.lagFrames + static_cast<double>(Frames(fromSeconds, rateHz));
  const double slack = 0.05 * rateHz;
  return {static_cast<std::size_t>(std::max(0.0, at - slack)), static_cast<std::size_t>(at + slack)};
}

TEST_P(MicrophoneClock, DriftsByItsPpmAndHearsTheRoomOtherwiseExactly) {
  const ClockCase& clock = GetParam();
  ClockedMicrophoneOptions options;
  options.speakers = kRoom;
  options.ppm = clock.ppm;
  options.micRateHz = clock.micRateHz;
  ClockedMicrophone mic(*server_, options);
  ASSERT_TRUE(mic.Started()) << mic.Error();
  EXPECT_EQ(SpecOf(*server_, "sources", mic.Source()), "float32le 1ch " + std::to_string(clock.micRateHz) + "Hz");

  const Playlist playlist(kTurns);
  MicRecording recording(*server_);
  ASSERT_TRUE(recording.Start(mic.Source()));
  const ClockedMicrophoneStatus before = mic.Status();
  PrintStatus("before", before);
  ASSERT_TRUE(playlist.Play(*server_));
  const ClockedMicrophoneStatus after = mic.Status();
  PrintStatus("after", after);
  std::this_thread::sleep_for(1s);  // the chain's delay, for the end of the last turn
  const SourceCapture capture = recording.Stop();
  ASSERT_EQ(capture.Channels(), 1);
  ASSERT_EQ(capture.rateHz, clock.micRateHz);
  const std::vector<float>& heard = capture.samples;
  ASSERT_GT(heard.size(), Frames(31.0, clock.micRateHz));

  // The server reported no underrun or overrun of the stream into micbus and no hole in the monitor, and started
  // the stream once.
  EXPECT_EQ(after.starts, 1u);
  EXPECT_EQ(after.underruns, 0u);
  EXPECT_EQ(after.overruns, 0u);
  EXPECT_EQ(after.monitorHoles, 0u);
  EXPECT_TRUE(after.plugged);

  // The drift, from the front left's second at 2 s and at 26.5 s, against what was played brought to the
  // microphone's nominal rate.
  const double micRate = clock.micRateHz;
  const std::vector<float> frontLeft = analysis::Resample(playlist.Channel("front-left"), 1, kSinkRate, micRate);
  const Located first = Locate(frontLeft, heard, micRate, 2.0, 0, heard.size());
  ASSERT_GT(first.peak, analysis::kMinAlignedPeak) << "the front left's first turn is not in the recording";
  const auto [lastFrom, lastTo] = Near(first, 26.5, micRate);
  const Located last = Locate(frontLeft, heard, micRate, 26.5, lastFrom, lastTo);
  ASSERT_GT(last.peak, analysis::kMinAlignedPeak);
  const double drift = (last.lagFrames - first.lagFrames) / (last.playedFrame - first.playedFrame);
  std::printf("%s: drift %+.3f ppm (asked %+.1f), over %.1f frames; peaks %.4f, %.4f\n", clock.label, drift * 1e6,
              clock.ppm, last.lagFrames - first.lagFrames, first.peak, last.peak);
  EXPECT_NEAR(drift * 1e6, clock.ppm, 2.0);

  // The other speakers' delays against the front left's, the drift taken out: each is its lag less the front
  // left's at the same played frame (on the line through the two), in seconds of the microphone's own clock. (The
  // centre's filters move where its noise correlates best by their own phase: its delay is not the room's alone.)
  for (const auto& [channel, fromSeconds] : {std::pair<std::string, double>{"front-right", 8.0}, {"rear-left", 20.0}}) {
    SCOPED_TRACE(channel);
    const std::vector<float> played = analysis::Resample(playlist.Channel(channel), 1, kSinkRate, micRate);
    const auto [from, to] = Near(first, fromSeconds, micRate);
    const Located found = Locate(played, heard, micRate, fromSeconds, from, to);
    ASSERT_GT(found.peak, analysis::kMinAlignedPeak);
    const double frontLeftLag = first.lagFrames + drift * (found.playedFrame - first.playedFrame);
    const double delaySeconds = (found.lagFrames - frontLeftLag) / (micRate * (1.0 + drift));
    const double roomSeconds = RoomDelaySeconds(RoomSpeaker(channel)) - RoomDelaySeconds(RoomSpeaker("front-left"));
    std::printf("%s %s: %.4f ms after the front left (the room: %.4f ms), peak %.4f\n", clock.label, channel.c_str(),
                delaySeconds * 1e3, roomSeconds * 1e3, found.peak);
    EXPECT_NEAR(delaySeconds * 1e3, roomSeconds * 1e3, 0.02);
  }

  // The drift taken out of the whole recording: brought from the rate the microphone ran at to the sink's, it
  // lies on the sink's timeline. Each turn's middle five seconds there: the speaker's gain and peaks band by band,
  // and not a frame lost or gained.
  const std::vector<float> onSinkClock = analysis::Resample(heard, 1, micRate * (1.0 + drift), kSinkRate);
  const std::vector<analysis::ThirdOctaveBand> bands = analysis::ThirdOctaveBands(kSinkRate);
  const Located anchor = Locate(playlist.Channel("front-left"), onSinkClock, kSinkRate, 2.0, 0, onSinkClock.size());
  ASSERT_GT(anchor.peak, 0.9) << "the drift is not out of the recording";
  for (std::size_t t = 0; t < kTurns.size(); ++t) {
    const HeardSpeaker& speaker = RoomSpeaker(kTurns[t].channel);
    SCOPED_TRACE(std::to_string(t) + ": " + speaker.channel);
    const std::vector<float>& played = playlist.Channel(speaker.channel);
    const double fromSeconds = static_cast<double>(playlist.TurnStart(t)) / kSinkRate + 0.5;
    const auto [from, to] = Near(anchor, fromSeconds, kSinkRate);
    const Located found = Locate(played, onSinkClock, kSinkRate, fromSeconds, from, to);
    ASSERT_GT(found.peak, 0.9);
    const std::size_t playedFrom = Frames(fromSeconds, kSinkRate), frames = Frames(kTurnSeconds - 1.0, kSinkRate);
    const auto heardFrom = static_cast<std::size_t>(std::lround(static_cast<double>(playedFrom) + found.lagFrames));
    ASSERT_LE(heardFrom + frames, onSinkClock.size());
    const std::span<const float> sent = std::span<const float>(played).subspan(playedFrom, frames);
    const std::span<const float> got = std::span<const float>(onSinkClock).subspan(heardFrom, frames);

    // Band by band against the speaker's gain and its filters' power gain averaged over the band with pink noise's
    // weight: the flat bands read within 0.002 dB of it; on the filters' skirts, where a band's few bins weigh the
    // slope by the noise's own power in them rather than by a smooth 1/f, up to 0.08 dB off.
    const analysis::TransferEstimate transfer = analysis::EstimateTransfer(sent, got, kSinkRate);
    double worstDb = 0.0;
    std::string worstBand;
    for (std::size_t b = 0; b < transfer.bands.size(); ++b) {
      const analysis::ThirdOctaveBand& band = transfer.bands[b];
      if (band.centreHz < 30.0 || band.centreHz > 16500.0) continue;
      const double offDb = transfer.bandGainsDb[b] - BandGainDb(speaker, band);
      EXPECT_NEAR(offDb, 0.0, 0.1) << "band " << band.name << ": " << transfer.bandGainsDb[b] << " dB";
      if (std::abs(offDb) >= std::abs(worstDb)) {
        worstDb = offDb;
        worstBand = band.name;
      }
    }

    const check::Continuity continuity = check::CheckContinuity(sent, got);
    std::printf(
        "%s turn %zu (%s): gain %.4f dB (the room's %.4f dB), bands at most %+.4f dB off (%s); %zu gaps, "
        "%zu jumps, %zu unmatched of %zu blocks\n",
        clock.label, t, speaker.channel.c_str(), transfer.broadbandGainDb, 20 * std::log10(speaker.gain), worstDb,
        worstBand.c_str(), continuity.gaps, continuity.lagJumps, continuity.unmatchedBlocks, continuity.blocks);
    EXPECT_EQ(continuity.gaps, 0u);
    EXPECT_EQ(continuity.lagJumps, 0u);
    EXPECT_EQ(continuity.unmatchedBlocks, 0u);
    EXPECT_GE(continuity.playedFrames, frames - Frames(0.1, kSinkRate));
  }
}

INSTANTIATE_TEST_SUITE_P(Clocks, MicrophoneClock,
                         ::testing::Values(ClockCase{"fast150", 150.0, 44100}, ClockCase{"slow150", -150.0, 44100},
                                           ClockCase{"fast150at48k", 150.0, 48000}),
                         [](const auto& info) { return std::string(info.param.label); });

// A bus of several channels, as a stereo USB microphone or an interface's inputs: the signal on the chosen channel
// alone, the others digital silence, or the same signal on every channel. The room has the front left alone: what
// is played on the LFE after it is not heard.
struct BusCase {
  const char* label;
  int channels;
  int signalChannel;
  std::vector<std::string> positions;
};
void PrintTo(const BusCase& c, std::ostream* out) { *out << c.label; }

class MicrophoneBus : public ClockedMicrophoneTest, public ::testing::WithParamInterface<BusCase> {};

TEST_P(MicrophoneBus, CarriesTheSignalOnTheChosenChannelsAlone) {
  const BusCase& bus = GetParam();
  constexpr unsigned kMicRate = 48000;
  constexpr double kGain = 0.5;
  ClockedMicrophoneOptions options;
  options.speakers = {{"front-left", 0.001, kGain, {}}};
  options.ppm = 0.0;
  options.micRateHz = kMicRate;
  options.channels = bus.channels;
  options.signalChannel = bus.signalChannel;
  ClockedMicrophone mic(*server_, options);
  ASSERT_TRUE(mic.Started()) << mic.Error();

  const Playlist playlist({{"front-left", 2.0}, {"lfe", 2.0}});
  MicRecording recording(*server_);
  ASSERT_TRUE(recording.Start(mic.Source()));
  ASSERT_TRUE(playlist.Play(*server_));
  std::this_thread::sleep_for(1s);
  const SourceCapture capture = recording.Stop();
  ASSERT_EQ(capture.channelPositions, bus.positions);
  ASSERT_EQ(capture.rateHz, kMicRate);

  const std::vector<float> played = analysis::Resample(playlist.Channel("front-left"), 1, kSinkRate, kMicRate);
  const analysis::SignalView view{capture.samples, capture.Channels(), static_cast<double>(kMicRate)};
  const std::size_t second = Frames(1.0, kMicRate);
  for (int c = 0; c < capture.Channels(); ++c) {
    SCOPED_TRACE("channel " + std::to_string(c) + " (" + capture.channelPositions[c] + ")");
    const std::vector<float> heard = analysis::ChannelSamples(view, c);
    ASSERT_GT(heard.size(), Frames(4.5, kMicRate));
    if (bus.signalChannel != kEveryMicChannel && c != bus.signalChannel) {
      EXPECT_EQ(std::count(heard.begin(), heard.end(), 0.0f), static_cast<std::ptrdiff_t>(heard.size()))
          << "a silent channel carries sound";
      continue;
    }
    const Located found = Locate(played, heard, kMicRate, 0.5, 0, heard.size());
    ASSERT_GT(found.peak, 0.9) << "the front left is not on this channel";
    const auto at = static_cast<std::size_t>(std::lround(found.lagFrames)) + Frames(0.5, kMicRate);
    const double heardDb = analysis::RmsDb(std::span<const float>(heard).subspan(at, second));
    const double playedDb = analysis::RmsDb(std::span<const float>(played).subspan(Frames(0.5, kMicRate), second));
    // What was played is brought to 48 kHz through the same band limit as the microphone's resampler has.
    EXPECT_NEAR(heardDb - playedDb, 20 * std::log10(kGain), 0.1);
    // The LFE's turn, from a tenth of a second after the front left's end (the resampler's tail) to its end: not a
    // sample of it reaches the microphone.
    const std::size_t lfeFrom = at + Frames(1.6, kMicRate), lfeFrames = Frames(1.8, kMicRate);
    ASSERT_LE(lfeFrom + lfeFrames, heard.size());
    const auto lfe = std::span<const float>(heard).subspan(lfeFrom, lfeFrames);
    EXPECT_EQ(std::count(lfe.begin(), lfe.end(), 0.0f), static_cast<std::ptrdiff_t>(lfe.size()))
        << "the microphone hears the LFE, which the room leaves out";
    std::printf("%s, channel %d: peak %.4f, %.4f dB re what was played (gain %.4f dB)\n", bus.label, c, found.peak,
                heardDb - playedDb, 20 * std::log10(kGain));
    if (bus.signalChannel == kEveryMicChannel && c > 0) {
      EXPECT_EQ(heard, analysis::ChannelSamples(view, 0)) << "the channels of a stereo microphone differ";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Buses, MicrophoneBus,
                         ::testing::Values(BusCase{"mono", 1, kEveryMicChannel, {"mono"}},
                                           BusCase{"stereoUsb", 2, kEveryMicChannel, {"front-left", "front-right"}},
                                           BusCase{"secondInput", 2, 1, {"front-left", "front-right"}},
                                           BusCase{"thirdOfFourInputs", 4, 2, {"aux0", "aux1", "aux2", "aux3"}}),
                         [](const auto& info) { return std::string(info.param.label); });

bool Lists(const PrivateSoundServer& server, const std::string& what, const std::string& name) {
  return !SpecOf(server, what, name).empty();
}

// Unplug takes micbus and its monitor away while the chain runs, and only once: a microphone plugged in again
// under the same name comes up, and neither the unplugged one's end nor a second Unplug takes it; its own end does.
TEST_F(ClockedMicrophoneTest, UnplugAndTheEndTakeTheirOwnBusAway) {
  ClockedMicrophoneOptions options;
  options.speakers = {{"front-left", 0.0, 1.0, {}}};
  std::optional<ClockedMicrophone> first;
  first.emplace(*server_, options);
  ASSERT_TRUE(first->Started()) << first->Error();
  EXPECT_EQ(SpecOf(*server_, "sinks", "micbus"), "float32le 1ch 48000Hz");
  EXPECT_TRUE(Lists(*server_, "sources", "micbus.monitor"));
  EXPECT_TRUE(first->Status().plugged);

  EXPECT_TRUE(first->Unplug());
  EXPECT_FALSE(Lists(*server_, "sinks", "micbus"));
  EXPECT_FALSE(Lists(*server_, "sources", "micbus.monitor"));
  const ClockedMicrophoneStatus unplugged = first->Status();
  EXPECT_FALSE(unplugged.plugged);
  // The thread goes on hearing the sink (and drops what it hears).
  std::this_thread::sleep_for(300ms);
  EXPECT_GT(first->Status().sinkFrames, unplugged.sinkFrames);

  std::optional<ClockedMicrophone> second;
  options.channels = 2;
  second.emplace(*server_, options);
  ASSERT_TRUE(second->Started()) << second->Error();
  EXPECT_FALSE(first->Unplug()) << "unplugged twice";
  first.reset();
  EXPECT_EQ(SpecOf(*server_, "sinks", "micbus"), "float32le 2ch 48000Hz")
      << "the unplugged microphone took another's bus";
  EXPECT_TRUE(second->Status().plugged);
  second.reset();
  EXPECT_FALSE(Lists(*server_, "sinks", "micbus"));
  EXPECT_FALSE(Lists(*server_, "sources", "micbus.monitor"));
}

// A room that names a channel the sink does not have does not come up, and leaves no bus behind.
TEST_F(ClockedMicrophoneTest, ARoomOfAChannelTheSinkLacksDoesNotStart) {
  ClockedMicrophoneOptions options;
  options.speakers = {{"front-left", 0.0, 1.0, {}}, {"side-left", 0.0, 1.0, {}}};
  ClockedMicrophone mic(*server_, options);
  EXPECT_FALSE(mic.Started());
  EXPECT_NE(mic.Error().find("side-left"), std::string::npos) << mic.Error();
  EXPECT_FALSE(Lists(*server_, "sinks", "micbus"));
}

}  // namespace
}  // namespace sornel::test
