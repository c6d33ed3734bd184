#include "tests/measure/measurement_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <utility>

#include "analysis/bands.h"

namespace sornel::test {

speakers::Speaker SpeakerCalled(std::string_view shortName) {
  const std::optional<speakers::Speaker> speaker = speakers::SpeakerNamed(shortName);
  EXPECT_TRUE(speaker.has_value()) << shortName;
  return speaker.value_or(0);
}

std::vector<measure::BandFigure> Bands(const std::function<std::optional<double>(double centreHz)>& response) {
  std::vector<measure::BandFigure> bands;
  for (const analysis::ThirdOctaveBand& band : analysis::ThirdOctaveBands(48000.0)) {
    const std::optional<double> db = response(band.centreHz);
    bands.push_back({band.name, band.centreHz, db, db ? 40.0 : 6.0, {}});
  }
  return bands;
}

measure::SpeakerFigures HeardSpeaker(std::string_view shortName, std::vector<measure::BandFigure> bands) {
  measure::SpeakerFigures figures;
  figures.speaker = SpeakerCalled(shortName);
  figures.heard = true;
  figures.levelZ = -30.0;
  figures.levelC = -30.5;
  figures.levelA = -32.0;
  figures.bands = std::move(bands);
  return figures;
}

namespace {

// A bell of `gainDb` at `hz`, about a third of an octave wide each side.
double Bell(double atHz, double hz, double gainDb) {
  const double octaves = std::log2(atHz / hz);
  return gainDb * std::exp(-octaves * octaves / (2.0 * 0.3 * 0.3));
}

// A small speaker in a room: rolled off below 60 Hz and above 12 kHz, a ripple of a dB or two between.
double SpeakerResponse(double hz, double rippleDb, double phase) {
  const double lowRolloff = -12.0 * std::log2(1.0 + std::pow(60.0 / hz, 2.0)) / 2.0;
  const double highRolloff = -6.0 * std::log2(1.0 + std::pow(hz / 12000.0, 2.0)) / 2.0;
  return lowRolloff + highRolloff + rippleDb * std::sin(std::log2(hz) * 1.7 + phase);
}

}  // namespace

measure::Measurement ExampleMeasurement() {
  measure::Measurement measurement;
  measurement.micSource = "alsa_input.usb-Measurement_Mic-00.analog-stereo";
  measurement.micRateHz = 48000;
  measurement.calibration = "/home/me/mic/7012345.txt";
  measurement.sensitivityNote = "Sens Factor =-0.7dB, SERNO: 7012345";
  measurement.noiseZ = -62.4;
  measurement.noiseC = -66.1;
  const auto weakEnds = [](double hz) { return hz < 22.0 || hz > 14000.0; };
  const auto withEnds = [weakEnds](double rippleDb, double phase, double modeDb) {
    return Bands([=](double hz) -> std::optional<double> {
      if (weakEnds(hz)) return std::nullopt;
      return SpeakerResponse(hz, rippleDb, phase) + Bell(63.0, hz, modeDb);
    });
  };
  measure::SpeakerFigures fl = HeardSpeaker("FL", withEnds(1.2, 0.0, 0.0));
  fl.trimDb = -1.4;
  fl.delayMs = 0.21;
  fl.distanceM = 0.072;
  measure::SpeakerFigures fr = HeardSpeaker("FR", withEnds(1.5, 2.0, 9.0));
  fr.levelZ = -28.6;
  fr.trimDb = 0.0;
  measure::SpeakerFigures centre = HeardSpeaker("FC", withEnds(1.0, 4.0, 0.0));
  centre.levelZ = -31.9;
  centre.trimDb = -2.7;
  centre.delayMs = 0.58;
  centre.distanceM = 0.199;
  measure::SpeakerFigures lfe;
  lfe.speaker = SpeakerCalled("LFE");
  measurement.speakers = {fl, fr, centre, lfe};
  return measurement;
}

std::string TempPath(std::string_view name) {
  return testing::TempDir() + "sornel-measure-" + std::to_string(::getpid()) + "-" + std::string(name);
}

}  // namespace sornel::test
