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
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "measure/correction_design.h"
#include "measure/correction_files.h"
#include "tests/measure/response_room.h"

namespace {

using sornel::measure::Measurement;
using sornel::test::Mode;
using sornel::test::ModesDb;
using sornel::test::SpeakerHeardThrough;

std::function<double(double)> Room(std::vector<Mode> modes, double ripplePhase) {
  return [=](double hz) {
    double db = 0.8 * std::sin(std::log2(hz) * 2.0 + ripplePhase);
    return db + ModesDb(modes, hz);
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
      SpeakerHeardThrough("FL", -32.0, 0.2, Room({{42, 5, 7}, {63, 4, 8}, {118, 6, -9}, {190, 3, 4}}, 0.0)),
      SpeakerHeardThrough("FR", -31.0, 0.0, Room({{48, 4, 6}, {140, 5, 6}, {88, 4, -7}, {240, 2, 3}}, 1.0)),
      SpeakerHeardThrough("RL", -34.0, 2.7, Room({{35, 3, 5}, {75, 6, 9}, {160, 4, -10}, {220, 5, 5}}, 2.0)),
      SpeakerHeardThrough("RR", -33.0, 2.0, Room({{55, 4, 6}, {100, 3, 4}, {130, 7, -8}, {280, 4, 4}}, 3.0)),
      SpeakerHeardThrough("FC", -31.5, 0.6, Room({{70, 4, 6}, {90, 4, -10}, {200, 1.5, 4}}, 4.0)),
      SpeakerHeardThrough("LFE", -38.0, 0.3,
                          [](double hz) {
                            return -20.0 * std::log10(1.0 + std::pow(hz / 100.0, 4.0)) +
                                   ModesDb({{45, 3, 5}, {72, 5, 6}, {30, 4, -4}}, hz);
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
