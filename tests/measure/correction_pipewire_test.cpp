// What PipeWire does with a correction's .conf, measured before anything relies on it: a Correction made in code
// (known gains, delays, a cut, a boost, a filter chained after another) written as the command writes it, loaded on
// a PipeWire server of the case's own at 48 kHz whose null sink has 5.1 channels, in both ways a user loads it (a
// client of its own, and a drop-in of filter-chain.conf), and played through with independent noise on every
// channel while that sink's monitor is recorded. Each channel must come out of its own channel of the sink with its
// gain to 0.05 dB, its delay to the frame and, sample by sample, what its filters as written give (the Audio EQ
// Cookbook's peaking biquads, run here).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/alignment.h"
#include "analysis/signal.h"
#include "analysis/transfer.h"
#include "measure/correction_files.h"
#include "output/source_recorder.h"
#include "tests/support/pulse_services.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_server.h"

namespace sornel::test {
namespace {

using namespace std::chrono_literals;
using measure::ChannelCorrection;
using measure::Correction;
using measure::PeakingFilter;

constexpr double kRate = 48000.0;
constexpr double kSeconds = 4.0;
const char* const kChannelMap = "front-left,front-right,rear-left,rear-right,front-center,lfe";

speakers::Speaker Named(const char* name) { return *speakers::SpeakerNamed(name); }

// The correction: every channel its own gain and delay; FC a cut at 63 Hz followed by a boost at 250 Hz, RL a
// boost at 1 kHz.
Correction Known() {
  Correction c;
  c.sinkName = "sornel_null";
  c.sinkDescription = "Null Output";
  c.rateHz = 48000;
  c.micSource = "none";
  c.calibration = "none";
  c.preampDb = -2.0;
  auto channel = [](const char* name, double gainDb, int frames, std::vector<PeakingFilter> filters) {
    ChannelCorrection ch;
    ch.speaker = Named(name);
    ch.measured = true;
    ch.gainDb = gainDb;
    ch.levelDb = gainDb;
    ch.delayFrames = frames;
    ch.delayMs = frames * 1000.0 / kRate;
    ch.filters = std::move(filters);
    return ch;
  };
  c.channels = {channel("FL", -1.5, 0, {}),
                channel("FR", -4.0, 17, {}),
                channel("RL", 0.0, 101, {{1000.0, 2.0, 3.0}}),
                channel("RR", -6.0, 5, {}),
                channel("FC", -2.25, 48, {{63.0, 4.0, -6.0}, {250.0, 1.41, 2.5}}),
                channel("LFE", -0.5, 250, {})};
  return c;
}

// What a channel should give for `sent`: its filters (the cookbook's biquads, run here in double precision from
// silence, as PipeWire's start) one after the other, then the preamp and its gain.
std::vector<double> Expected(const Correction& c, const ChannelCorrection& channel, const std::vector<float>& sent) {
  std::vector<double> x(sent.begin(), sent.end());
  for (const PeakingFilter& f : channel.filters) {
    const double a = std::pow(10.0, f.gainDb / 40.0), w0 = 2 * std::numbers::pi * f.hz / kRate;
    const double alpha = std::sin(w0) / (2 * f.q);
    const double b0 = 1 + alpha * a, b1 = -2 * std::cos(w0), b2 = 1 - alpha * a;
    const double a0 = 1 + alpha / a, a1 = -2 * std::cos(w0), a2 = 1 - alpha / a;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : x) {
      const double y = (b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2) / a0;
      x2 = x1, x1 = v, y2 = y1, y1 = y;
      v = y;
    }
  }
  const double gain = std::pow(10.0, (c.preampDb + channel.gainDb) / 20.0);
  for (double& v : x) v *= gain;
  return x;
}

EnvironmentChanges Environment(const PrivateSoundServer& server, const std::string& configHome) {
  EnvironmentChanges changes{{"DISPLAY", std::nullopt},
                             {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                             {"PIPEWIRE_REMOTE", std::nullopt},
                             {"XDG_CONFIG_HOME", configHome}};
  for (const auto& [name, value] : server.Environment()) changes[name] = value;
  return changes;
}

// Independent white noise on each of 6 channels at -20 dBFS RMS, interleaved.
std::vector<float> Noise(std::size_t frames) {
  std::mt19937 random(34);
  std::normal_distribution<float> white(0.0f, 0.1f);
  std::vector<float> samples(frames * 6);
  for (float& s : samples) s = white(random);
  return samples;
}

// How the case loads the file.
enum class Loading { kClientOfItsOwn, kFilterChainDropIn };

class CorrectionThroughPipeWire : public testing::TestWithParam<Loading> {
 protected:
  void SetUp() override {
    SORNEL_REQUIRE_PULSE();
    server_ = std::make_unique<PrivateSoundServer>("pipewire", std::vector<std::string>{"rate=48000", "layout=5.1"});
    ASSERT_TRUE(server_->Started()) << server_->Error();
    folder_ = server_->Folder() + "/correction";
    std::filesystem::create_directories(folder_ + "/pipewire/filter-chain.conf.d");
  }

  // Starts PipeWire with the file as the case loads it; true once the server shows its sink.
  bool Load(const Correction& c) {
    std::string error;
    std::vector<std::string> arguments;
    if (GetParam() == Loading::kClientOfItsOwn) {
      const std::string path = folder_ + "/room.conf";
      EXPECT_TRUE(measure::WriteCorrectionFile(c, path, &error)) << error;
      arguments = {"-c", path};
    } else {
      // The user's filter-chain.conf, as PipeWire's releases after 0.3.65 ship it (Debian 12's ships none): the
      // modules a client needs, which the drop-in loads a second time.
      std::ofstream(folder_ + "/pipewire/filter-chain.conf")
          << "context.properties = { log.level = 0 }\n"
             "context.spa-libs = {\n"
             "    audio.convert.* = audioconvert/libspa-audioconvert\n"
             "    support.*       = support/libspa-support\n"
             "}\n"
             "context.modules = [\n"
             "    { name = libpipewire-module-rt flags = [ ifexists nofail ] }\n"
             "    { name = libpipewire-module-protocol-native }\n"
             "    { name = libpipewire-module-client-node }\n"
             "    { name = libpipewire-module-adapter }\n"
             "]\n";
      EXPECT_TRUE(measure::WriteCorrectionFile(c, folder_ + "/pipewire/filter-chain.conf.d/room.conf", &error))
          << error;
      arguments = {"-c", "filter-chain.conf"};
    }
    loaded_ = std::make_unique<StartedProgram>("/usr/bin/pipewire", arguments, Environment(*server_, folder_));
    for (int i = 0; i < 200; ++i) {
      const ProgramRun sinks =
          RunProgram("/usr/bin/pactl", {"list", "short", "sinks"}, Environment(*server_, folder_), 5s);
      if (sinks.out.find(measure::kCorrectionNodeName) != std::string::npos) return true;
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "no sink " << measure::kCorrectionNodeName << ": " << loaded_->ErrorSoFar();
    return false;
  }

  // Plays `played` (6 channels) into the correction's sink and gives what the null sink's monitor recorded.
  SourceCapture PlayThrough(const std::vector<float>& played) {
    const std::string file = folder_ + "/noise.raw";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(played.data()), static_cast<std::streamsize>(played.size() * 4));
    const ServerInThisProcess pointed(*server_);
    SourceRecorder recorder;
    std::string error;
    EXPECT_TRUE(recorder.StartMonitor("sornel_null", 5s, &error)) << error;
    const ProgramRun run = RunProgram("/usr/bin/pacat",
                                      {"-d", measure::kCorrectionNodeName, "--format=float32le", "--rate=48000",
                                       "--channels=6", "--channel-map=" + std::string(kChannelMap), "--raw", file},
                                      Environment(*server_, folder_), 30s);
    EXPECT_EQ(run.status, std::optional<int>(0)) << run.err;
    std::this_thread::sleep_for(500ms);  // the graph's latency: the last of it reaches the sink
    return recorder.Stop();
  }

  std::unique_ptr<PrivateSoundServer> server_;
  std::string folder_;
  std::unique_ptr<StartedProgram> loaded_;
};

TEST_P(CorrectionThroughPipeWire, EachChannelComesOutOnItsOwnWithItsGainDelayAndFilters) {
  const Correction c = Known();
  ASSERT_TRUE(Load(c));
  const auto frames = static_cast<std::size_t>(kSeconds * kRate);
  const std::vector<float> played = Noise(frames);
  const SourceCapture heard = PlayThrough(played);
  ASSERT_EQ(heard.rateHz, 48000u);
  ASSERT_EQ(heard.Channels(), 6);
  const analysis::SignalView playedView{played, 6, kRate};
  const analysis::SignalView heardView{heard.samples, heard.Channels(), kRate};

  // Where each channel's noise came out: on its own channel of the sink (nowhere else), at its delay.
  std::vector<long> lags(6);
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(speakers::ShortName(c.channels[k].speaker));
    ASSERT_EQ(heard.channelPositions[k], speakers::ServerName(c.channels[k].speaker));
    const std::vector<float> sent = analysis::ChannelSamples(playedView, k);
    const std::span<const float> pattern = std::span<const float>(sent).subspan(frames / 4, frames / 4);
    for (int j = 0; j < 6; ++j) {
      const std::vector<float> out = analysis::ChannelSamples(heardView, j);
      const analysis::Alignment found = analysis::FindLag(pattern, out, 0, out.size());
      if (j == k) {
        EXPECT_GT(found.peak, 0.9);
        lags[k] = static_cast<long>(found.lagFrames) - static_cast<long>(frames / 4);
      } else {
        EXPECT_LT(found.peak, 0.2) << "heard on " << heard.channelPositions[j];
      }
    }
  }
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(speakers::ShortName(c.channels[k].speaker));
    EXPECT_EQ(lags[k] - lags[0], c.channels[k].delayFrames - c.channels[0].delayFrames) << "frames";

    // What came out against what its gain and filters give, sample by sample from the first: any other gain, a
    // filter of another frequency, Q or gain, or a missing or extra one leaves far more than this.
    const std::vector<float> sent = analysis::ChannelSamples(playedView, k);
    const std::vector<float> out = analysis::ChannelSamples(heardView, k);
    ASSERT_GE(lags[k], 0);
    ASSERT_GT(out.size(), static_cast<std::size_t>(lags[k]) + frames);
    const std::vector<double> expected = Expected(c, c.channels[k], sent);
    double power = 0.0, error = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
      const double e = out[static_cast<std::size_t>(lags[k]) + i] - expected[i];
      power += expected[i] * expected[i];
      error += e * e;
    }
    const double residualDb = 10 * std::log10(error / power);
    EXPECT_LT(residualDb, -60.0) << "what came out is not what was written";
    // And the gain as a figure.
    const std::vector<float> answer(out.begin() + lags[k], out.begin() + lags[k] + static_cast<long>(frames));
    const std::vector<float> ideal(expected.begin(), expected.end());
    EXPECT_NEAR(analysis::EstimateTransfer(sent, answer, kRate).broadbandGainDb,
                analysis::EstimateTransfer(sent, ideal, kRate).broadbandGainDb, 0.05);
    std::printf("%-4s delay %3ld frames, residual %.1f dB, gain %+.3f dB (written %+.2f)\n",
                speakers::ShortName(c.channels[k].speaker).c_str(), lags[k] - lags[0], residualDb,
                analysis::EstimateTransfer(sent, answer, kRate).broadbandGainDb, c.preampDb + c.channels[k].gainDb);
  }
}

INSTANTIATE_TEST_SUITE_P(Loaded, CorrectionThroughPipeWire,
                         testing::Values(Loading::kClientOfItsOwn, Loading::kFilterChainDropIn),
                         [](const testing::TestParamInfo<Loading>& info) {
                           return info.param == Loading::kClientOfItsOwn ? "AsAClientOfItsOwn"
                                                                         : "AsADropInOfFilterChainConf";
                         });

}  // namespace
}  // namespace sornel::test
