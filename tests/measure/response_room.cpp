#include "tests/measure/response_room.h"

#include <cmath>
#include <complex>
#include <numbers>

#include "analysis/bands.h"

namespace sornel::test {

namespace {

constexpr double kUnmeasuredBelowDb = -30.0;

}  // namespace

double ModesDb(const std::vector<Mode>& modes, double hz, double rateHz) {
  double db = 0.0;
  for (const Mode& m : modes) {
    const double a = std::pow(10.0, m.gainDb / 40.0), w0 = 2 * std::numbers::pi * m.hz / rateHz;
    const double alpha = std::sin(w0) / (2 * m.q);
    const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * hz / rateHz);
    const std::complex<double> h = (1 + alpha * a + -2 * std::cos(w0) * z + (1 - alpha * a) * z * z) /
                                   (1 + alpha / a + -2 * std::cos(w0) * z + (1 - alpha / a) * z * z);
    db += 20 * std::log10(std::abs(h));
  }
  return db;
}

double MeanDb(const std::function<double(double hz)>& responseDb, double lowHz, double highHz) {
  double sum = 0.0;
  constexpr int kSteps = 64;
  for (int i = 0; i < kSteps; ++i)
    sum += std::pow(10.0, responseDb(lowHz * std::pow(highHz / lowHz, (i + 0.5) / kSteps)) / 10.0);
  return 10 * std::log10(sum / kSteps);
}

measure::SpeakerFigures SpeakerHeardThrough(std::string_view shortName, double levelDb, double delayMs,
                                            const std::function<double(double hz)>& responseDb) {
  measure::SpeakerFigures s;
  s.speaker = speakers::SpeakerNamed(shortName).value_or(0);
  s.heard = true;
  s.levelZ = -30.0;
  s.levelC = -30.5;
  s.levelA = -32.0;
  s.delayMs = delayMs;
  s.distanceM = delayMs / 1000.0 * measure::kSpeedOfSoundMetresPerSecond;
  std::vector<double> raw;
  double reference = 0.0, every = 0.0;
  int inReference = 0, measured = 0;
  for (const analysis::ThirdOctaveBand& band : analysis::ThirdOctaveBands(48000.0)) {
    const double db = MeanDb(responseDb, band.lowHz, band.highHz);
    raw.push_back(db);
    s.bands.push_back({band.name, band.centreHz, std::nullopt, 40.0, {}});
    if (db <= kUnmeasuredBelowDb) continue;
    every += std::pow(10.0, db / 10.0);
    ++measured;
    if (band.centreHz >= 490.0 && band.centreHz <= 2050.0) {
      reference += std::pow(10.0, db / 10.0);
      ++inReference;
    }
  }
  const double referenceDb =
      inReference > 0 ? 10 * std::log10(reference / inReference) : 10 * std::log10(every / std::max(measured, 1));
  for (std::size_t b = 0; b < s.bands.size(); ++b)
    if (raw[b] > kUnmeasuredBelowDb) s.bands[b].db = raw[b] - referenceDb;
  s.bandReferenceDb = levelDb;
  const double halfWidth = std::pow(2.0, measure::kFineSmoothingOctaves / 2.0);
  for (double hz = measure::kFineLowestHz; hz < 22000.0; hz *= std::pow(2.0, 1.0 / measure::kFinePointsPerOctave)) {
    const double db = MeanDb(responseDb, hz / halfWidth, hz * halfWidth);
    s.fine.push_back({hz, db > kUnmeasuredBelowDb ? std::optional<double>(db - referenceDb) : std::nullopt});
  }
  return s;
}

}  // namespace sornel::test
