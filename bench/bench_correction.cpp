// The design of a room's correction (measure/correction_design.h) for a 5.1 room as a measurement gives it: six
// speakers, each with its bands and its fine response (48 points an octave from 16 Hz, 1/12-octave smoothed), the
// mains with two or three room modes and a dip each in 20-300 Hz and a ripple above, the LFE a subwoofer with its
// own modes; the defaults (6 filters a speaker, 20-300 Hz). The command allows the design 0.5 s on this machine,
// after the analysis.
//
// With SORNEL_BENCH_CORRECTION_CONF set to a path, the correction designed is also written there as the command
// writes it, playing into the sink "sornel_null" (bench/correction_cost.sh loads it).

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "measure/correction_design.h"
#include "measure/correction_files.h"

namespace {

using sornel::measure::BandFigure;
using sornel::measure::FinePoint;
using sornel::measure::Measurement;
using sornel::measure::SpeakerFigures;

struct Mode {
  double hz, q, gainDb;
};

double PeakDb(const Mode& m, double hz) {
  const double a = std::pow(10.0, m.gainDb / 40.0), w0 = 2 * std::numbers::pi * m.hz / 48000.0;
  const double alpha = std::sin(w0) / (2 * m.q);
  const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * hz / 48000.0);
  const std::complex<double> h = (1 + alpha * a + -2 * std::cos(w0) * z + (1 - alpha * a) * z * z) /
                                 (1 + alpha / a + -2 * std::cos(w0) * z + (1 - alpha / a) * z * z);
  return 20 * std::log10(std::abs(h));
}

// A speaker's figures from its response in dB: the bands and fine points its power means over a third and a twelfth
// of an octave, against its mean over 500 Hz to 2 kHz.
SpeakerFigures Speaker(const char* name, double delayMs, const std::function<double(double)>& response) {
  auto mean = [&](double low, double high) {
    double sum = 0.0;
    for (int i = 0; i < 32; ++i) sum += std::pow(10.0, response(low * std::pow(high / low, (i + 0.5) / 32)) / 10.0);
    return 10 * std::log10(sum / 32);
  };
  SpeakerFigures s;
  s.speaker = *sornel::speakers::SpeakerNamed(name);
  s.heard = true;
  s.levelC = -30.0;
  s.delayMs = delayMs;
  static const char* const kNames[] = {"20",  "25",   "31.5",  "40",   "50",    "63",   "80",    "100",
                                       "125", "160",  "200",   "250",  "315",   "400",  "500",   "630",
                                       "800", "1k",   "1.25k", "1.6k", "2k",    "2.5k", "3.15k", "4k",
                                       "5k",  "6.3k", "8k",    "10k",  "12.5k", "16k",  "20k"};
  double reference = 0.0;
  for (int n = -17; n <= 13; ++n) {
    const double centre = 1000.0 * std::pow(10.0, n / 10.0);
    const double db = mean(centre / std::pow(10.0, 0.05), centre * std::pow(10.0, 0.05));
    s.bands.push_back({kNames[n + 17], centre, db > -30.0 ? std::optional<double>(db) : std::nullopt, 40.0, {}});
  }
  int count = 0;
  for (const BandFigure& b : s.bands)
    if (b.db && b.centreHz > 490 && b.centreHz < 2050) reference += std::pow(10.0, *b.db / 10.0), ++count;
  if (count == 0)
    for (const BandFigure& b : s.bands)
      if (b.db) reference += std::pow(10.0, *b.db / 10.0), ++count;
  const double referenceDb = 10 * std::log10(reference / count);
  for (BandFigure& b : s.bands)
    if (b.db) *b.db -= referenceDb;
  s.bandReferenceDb = -32.0 + referenceDb;
  for (double hz = sornel::measure::kFineLowestHz; hz < 22000.0; hz *= std::pow(2.0, 1.0 / 48)) {
    const double db = mean(hz / std::pow(2.0, 1.0 / 24), hz * std::pow(2.0, 1.0 / 24));
    s.fine.push_back({hz, db > -30.0 ? std::optional<double>(db - referenceDb) : std::nullopt});
  }
  return s;
}

std::function<double(double)> Room(std::vector<Mode> modes, double ripplePhase) {
  return [=](double hz) {
    double db = 0.8 * std::sin(std::log2(hz) * 2.0 + ripplePhase);
    for (const Mode& m : modes) db += PeakDb(m, hz);
    return db;
  };
}

Measurement FiveOneRoom() {
  Measurement m;
  m.sinkName = "sornel_null";
  m.sinkDescription = "Null Output";
  m.sinkRateHz = 48000;
  m.sinkChannels = {"front-left", "front-right", "rear-left", "rear-right", "front-center", "lfe"};
  m.micSource = "room_mic";
  m.calibration = "none";
  m.speakers = {
      Speaker("FL", 0.2, Room({{42, 5, 7}, {63, 4, 8}, {118, 6, -9}, {190, 3, 4}}, 0.0)),
      Speaker("FR", 0.0, Room({{48, 4, 6}, {140, 5, 6}, {88, 4, -7}, {240, 2, 3}}, 1.0)),
      Speaker("RL", 2.7, Room({{35, 3, 5}, {75, 6, 9}, {160, 4, -10}, {220, 5, 5}}, 2.0)),
      Speaker("RR", 2.0, Room({{55, 4, 6}, {100, 3, 4}, {130, 7, -8}, {280, 4, 4}}, 3.0)),
      Speaker("FC", 0.6, Room({{70, 4, 6}, {90, 4, -10}, {200, 1.5, 4}}, 4.0)),
      Speaker("LFE", 0.3,
              [](double hz) {
                return -20.0 * std::log10(1.0 + std::pow(hz / 100.0, 4.0)) + PeakDb({45, 3, 5}, hz) +
                       PeakDb({72, 5, 6}, hz) + PeakDb({30, 4, -4}, hz);
              }),
  };
  return m;
}

void BM_DesignFiveOneCorrection(benchmark::State& state) {
  const Measurement m = FiveOneRoom();
  std::size_t filters = 0;
  for (auto _ : state) {
    const sornel::measure::Correction c = sornel::measure::DesignCorrection(m, {});
    filters = 0;
    for (const auto& channel : c.channels) filters += channel.filters.size();
    benchmark::DoNotOptimize(c.preampDb);
  }
  state.counters["filters"] = static_cast<double>(filters);
  if (const char* path = std::getenv("SORNEL_BENCH_CORRECTION_CONF")) {
    std::string error;
    if (!sornel::measure::WriteCorrectionFile(sornel::measure::DesignCorrection(m, {}), path, &error))
      std::fprintf(stderr, "%s: %s\n", path, error.c_str());
  }
}

BENCHMARK(BM_DesignFiveOneCorrection)->Unit(benchmark::kMillisecond);

}  // namespace
