// How short each speaker's turn may be and still hold the measurement's tolerances (levels within 0.1 dB, bands
// within 0.5 dB from 31.5 Hz to 16 kHz, 1 dB at 20 and 25 Hz, delays within 0.05 ms) with the room's noise 20 dB
// under the quietest speaker: the analysis of rooms made in code (tests/measure/synthetic_room.h), a plain 5.1 room
// of gains, delays and a peak and a room that rings (tests/support/room_impulse.h), over several seeds of what
// plays and of the noise, at dwells from 1 to 4 s. Prints the worst error of each figure per dwell and room, and the
// shortest dwell that holds every tolerance in both rooms.
//
//   build/bin/sornel-dwell-accuracy [SEEDS [SNR [DWELL...]]]
//     (default 6 seeds a dwell and room, a third as many for the average of positions; 20 dB, 0: no noise; dwells 1 to
//     4 s)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/bands.h"
#include "analysis/signal.h"
#include "analysis/spectrum.h"
#include "measure/room_analysis.h"
#include "tests/measure/synthetic_room.h"
#include "tests/support/room_impulse.h"

namespace {

using sornel::measure::AnalyseRoom;
using sornel::measure::Measurement;
using sornel::measure::SpeakerFigures;
using sornel::test::Path;

constexpr double kRate = 48000.0;
double snrDb = 20.0;  // 0: no noise
std::vector<double> kDwells = {1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0};

// Per speaker, per band: the figure measured and the steady state (both re the speaker's 500 Hz to 2 kHz); NaN where
// the band has no figure.
using Bands = std::vector<std::vector<std::pair<double, double>>>;

struct Errors {
  double levelDb = 0.0;
  double bandDb = 0.0;     // 31.5 Hz to 16 kHz
  double lowBandDb = 0.0;  // 20 and 25 Hz
  double delayMs = 0.0;
  void Take(const Errors& e) {
    levelDb = std::max(levelDb, e.levelDb);
    bandDb = std::max(bandDb, e.bandDb);
    lowBandDb = std::max(lowBandDb, e.lowBandDb);
    delayMs = std::max(delayMs, e.delayMs);
  }
  bool Hold() const { return levelDb <= 0.1 && bandDb <= 0.5 && lowBandDb <= 1.0 && delayMs <= 0.05; }
};

std::vector<float> Impulse(const Path& p) {
  std::vector<float> h = p.impulse.empty() ? std::vector<float>{1.0f} : p.impulse;
  if (p.peakHz) {
    h.resize(std::max<std::size_t>(h.size(), static_cast<std::size_t>(kRate)), 0.0f);
    sornel::test::Peaking(h, kRate, *p.peakHz, 4.0, 6.0);
  }
  return h;
}

const SpeakerFigures* Find(const Measurement& m, const std::string& name) {
  for (const SpeakerFigures& s : m.speakers)
    if (s.speaker == *sornel::speakers::SpeakerNamed(name)) return &s;
  return nullptr;
}

// The mean spectrum of what the turns sent.
sornel::analysis::PowerSpectrum Sent(const sornel::test::Rig& rig) {
  sornel::analysis::PowerSpectrum mean;
  const sornel::analysis::SignalView monitor{rig.monitor, rig.layout.Channels(), kRate};
  for (int channel = 0; channel < monitor.channels; ++channel) {
    const std::vector<float> samples = sornel::analysis::ChannelSamples(monitor, channel);
    const auto [first, end] = sornel::analysis::SoundingSpan(samples);
    const auto turn = sornel::analysis::EstimatePowerSpectrum(
        std::span<const float>(samples).subspan(first, end - first), kRate, 16384);
    if (mean.meanSquare.empty()) {
      mean = turn;
    } else {
      for (std::size_t k = 0; k < turn.meanSquare.size(); ++k) mean.meanSquare[k] += turn.meanSquare[k];
    }
  }
  return mean;
}

Errors Measure(const std::vector<Path>& paths, double dwell, uint32_t seed, Bands* bands = nullptr) {
  sornel::test::Conditions c;
  c.turnSeconds = dwell;
  c.seed = seed;
  // The noise 20 dB under the quietest speaker's level as heard.
  const sornel::test::Rig clean = sornel::test::Build(paths, c);
  const Measurement quiet = AnalyseRoom(clean.Recording(), {}).measurement;
  double quietest = 0.0;
  for (const SpeakerFigures& s : quiet.speakers) quietest = std::min(quietest, s.levelZ);
  if (snrDb > 0.0) c.noiseDbfs = quietest - snrDb;
  const sornel::test::Rig rig = sornel::test::Build(paths, c);
  const Measurement m = AnalyseRoom(rig.Recording(), {}).measurement;
  const sornel::analysis::PowerSpectrum sent = Sent(rig);

  Errors e;
  const SpeakerFigures* first = Find(m, paths.front().name);
  double nearest = 1.0;
  for (const Path& p : paths) nearest = std::min(nearest, std::round(p.delaySeconds * kRate) / kRate);
  const sornel::test::SteadyState firstPath(Impulse(paths.front()), kRate, paths.front().gain);
  const double firstZ = firstPath.GainForDb(sent.meanSquare, sent.resolutionHz, 10.0, 20000.0);
  for (const Path& p : paths) {
    const SpeakerFigures* f = Find(m, p.name);
    if (!f || !f->heard) {
      std::fprintf(stderr, "%s not heard (dwell %.1f s, seed %u)\n", p.name.c_str(), dwell, seed);
      return Errors{99, 99, 99, 99};
    }
    const sornel::test::SteadyState path(Impulse(p), kRate, p.gain);
    const double z = path.GainForDb(sent.meanSquare, sent.resolutionHz, 10.0, 20000.0);
    e.levelDb = std::max(e.levelDb, std::fabs((f->levelZ - first->levelZ) - (z - firstZ)));
    e.delayMs =
        std::max(e.delayMs, std::fabs(f->delayMs - (std::round(p.delaySeconds * kRate) / kRate - nearest) * 1000.0));
    const std::vector<sornel::test::SteadyStateBand> expected = path.Bands();
    if (bands) bands->emplace_back();
    for (std::size_t b = 0; b < f->bands.size() && b < expected.size(); ++b) {
      if (bands) bands->back().emplace_back(f->bands[b].db.value_or(std::nan("")), expected[b].relativeDb);
      const auto& band = f->bands[b];
      if (!band.db || band.centreHz > 16500.0) continue;
      const double error = std::fabs(*band.db - expected[b].relativeDb);
      (band.centreHz < 30.0 ? e.lowBandDb : e.bandDb) = std::max(band.centreHz < 30.0 ? e.lowBandDb : e.bandDb, error);
    }
  }
  return e;
}

std::vector<Path> PlainRoom() {
  return {{"FL", 0.50, 0.0, {}, std::nullopt},     {"FR", 0.40, 0.00041, {}, std::nullopt},
          {"FC", 0.63, 0.00091, {}, 63.0},         {"LFE", 0.30, 0.00020, {}, std::nullopt},
          {"RL", 0.25, 0.00270, {}, std::nullopt}, {"RR", 0.35, 0.00200, {}, std::nullopt}};
}

std::vector<Path> RingingRoom(uint32_t seed) {
  auto impulse = [&](unsigned which, double modeHz) {
    sornel::test::RoomImpulseOptions options;
    options.rateHz = kRate;
    options.seed = seed * 10 + which;
    options.modeHz = modeHz;
    return sornel::test::RoomImpulse(options);
  };
  return {{"FL", 0.3, 0.0005, impulse(1, 40.0 + seed), std::nullopt},
          {"FR", 0.3, 0.0, impulse(2, 52.0 + seed), std::nullopt},
          {"FC", 0.3, 0.0021, impulse(3, 64.0 + seed / 2.0), std::nullopt}};
}

// Five listening positions of the ringing room (rooms of other seeds: other reflections, tails and modes), their
// responses power-averaged as the positions' average is: the worst error of the average against the average of the
// steady states, 31.5 Hz to 16 kHz and at 20 and 25 Hz.
std::pair<double, double> AverageOfPositions(double dwell, uint32_t seed) {
  constexpr int kPositions = 5;
  std::vector<Bands> at(kPositions);
  for (int p = 0; p < kPositions; ++p)
    Measure(RingingRoom(seed * 7 + static_cast<uint32_t>(p)), dwell, 5000 + 31 * seed + p, &at[p]);
  double worst = 0.0, worstLow = 0.0;
  const std::vector<sornel::analysis::ThirdOctaveBand> bands = sornel::analysis::ThirdOctaveBands(kRate);
  for (std::size_t s = 0; s < at[0].size(); ++s) {
    for (std::size_t b = 0; b < at[0][s].size(); ++b) {
      double measured = 0.0, expected = 0.0;
      int count = 0;
      for (int p = 0; p < kPositions; ++p) {
        if (s >= at[p].size() || b >= at[p][s].size() || std::isnan(at[p][s][b].first)) continue;
        measured += std::pow(10.0, at[p][s][b].first / 10.0);
        expected += std::pow(10.0, at[p][s][b].second / 10.0);
        ++count;
      }
      if (count == 0 || bands[b].centreHz > 16500.0) continue;
      const double error = std::fabs(10.0 * std::log10(measured / expected));
      (bands[b].centreHz < 30.0 ? worstLow : worst) = std::max(bands[b].centreHz < 30.0 ? worstLow : worst, error);
    }
  }
  return {worst, worstLow};
}

}  // namespace

int main(int argc, char** argv) {
  const int seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
  if (argc > 2) snrDb = std::atof(argv[2]);
  if (argc > 3) {
    kDwells.clear();
    for (int i = 3; i < argc; ++i) kDwells.push_back(std::atof(argv[i]));
  }
  std::printf("%d seeds a dwell and room, the room's noise %.0f dB under the quietest speaker\n", seeds, snrDb);
  std::printf("dwell  room     level dB  bands dB  20-25 Hz dB  delay ms  holds\n");
  std::optional<double> shortest;
  for (const double dwell : kDwells) {
    bool both = true;
    for (const bool ringing : {false, true}) {
      Errors worst;
      for (int s = 1; s <= seeds; ++s) {
        const auto seed = static_cast<uint32_t>(s);
        worst.Take(Measure(ringing ? RingingRoom(seed) : PlainRoom(), dwell, 3000 + 17 * seed));
      }
      both = both && worst.Hold();
      std::printf("%4.1f s  %-7s  %8.3f  %8.3f  %11.3f  %8.3f  %s\n", dwell, ringing ? "ringing" : "plain",
                  worst.levelDb, worst.bandDb, worst.lowBandDb, worst.delayMs, worst.Hold() ? "yes" : "no");
      std::fflush(stdout);
    }
    double average = 0.0, averageLow = 0.0;
    for (int s = 1; s <= std::max(1, seeds / 3); ++s) {
      const auto [worst, low] = AverageOfPositions(dwell, static_cast<uint32_t>(s));
      average = std::max(average, worst);
      averageLow = std::max(averageLow, low);
    }
    std::printf("%4.1f s  ringing, the average of 5 positions: bands %.3f dB, 20-25 Hz %.3f dB\n", dwell, average,
                averageLow);
    if (both && !shortest) shortest = dwell;
  }
  if (shortest)
    std::printf("shortest dwell that holds every tolerance in both rooms: %.1f s\n", *shortest);
  else
    std::printf("no dwell up to 4 s holds every tolerance in both rooms\n");
  return 0;
}
