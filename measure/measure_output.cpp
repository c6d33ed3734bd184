#include "measure/measure_output.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

#include "speakers/speaker.h"

namespace sornel::measure {
namespace {

using Json = nlohmann::ordered_json;  // keeps the keys in the order the document's description gives

// The figures are rounded here, as finely as the terminal prints them or finer (it prints dB to 0.1 and ms to
// 0.01): dB to 0.01, ms to 0.01, metres to 0.001. Each is held as the steps in a unit: a whole count of steps
// divided by it is the double nearest the decimal, which JSON writes as that decimal ("-3.2", never
// "-3.2000000000000003").
constexpr double kDbSteps = 100.0;
constexpr double kMsSteps = 100.0;
constexpr double kMetreSteps = 1000.0;
constexpr double kPpmSteps = 10.0;
// A correction's delays are whole frames: to 0.001 ms, a twentieth of a frame at 48 kHz.
constexpr double kDelaySteps = 1000.0;

// Adding 0 turns the -0 that a small negative figure rounds to into 0.
double Rounded(double value, double stepsPerUnit) { return std::round(value * stepsPerUnit) / stepsPerUnit + 0.0; }

Json Figure(double value, double stepsPerUnit) {
  // A figure that is not finite (the level of a silent capture) is no number JSON can carry.
  if (!std::isfinite(value)) return nullptr;
  return Rounded(value, stepsPerUnit);
}

Json Figure(const std::optional<double>& value, double stepsPerUnit) {
  if (!value) return nullptr;
  return Figure(*value, stepsPerUnit);
}

// A band's nominal centre as a number: "31.5" -> 31.5, "1k" -> 1000, "12.5k" -> 12500; a whole number is written
// without a fraction. A name that is not of that form (none of the band list's) gives the exact centre to 0.1 Hz.
Json NominalHz(const BandFigure& band) {
  std::string_view name = band.name;
  double scale = 1.0;
  if (name.ends_with('k')) {
    name.remove_suffix(1);
    scale = 1000.0;
  }
  double value = 0.0;
  const auto [stop, error] = std::from_chars(name.data(), name.data() + name.size(), value, std::chars_format::fixed);
  if (name.empty() || error != std::errc() || stop != name.data() + name.size()) {
    return Rounded(band.centreHz, 10.0);
  }
  // "3.15" · 1000 is 3150 only to within a rounding of the binary fraction: round to the name's own precision.
  const double hz = Rounded(value * scale, 100.0);
  if (hz == std::floor(hz)) return static_cast<std::int64_t>(hz);
  return hz;
}

// A speaker's bands; with `spread`, each band's spread across the positions too.
Json BandsJson(const SpeakerFigures& figures, bool spread) {
  Json bands = Json::array();
  if (!figures.heard) return bands;
  for (const BandFigure& band : figures.bands) {
    Json b;
    b["hz"] = NominalHz(band);
    b["db"] = Figure(band.db, kDbSteps);
    b["snr_db"] = Figure(band.snrDb, kDbSteps);
    if (spread) b["spread_db"] = Figure(band.spreadDb, kDbSteps);
    bands.push_back(std::move(b));
  }
  return bands;
}

Json SpeakerJson(const SpeakerFigures& figures, bool spread) {
  Json speaker;
  speaker["speaker"] = speakers::ShortName(figures.speaker);
  const bool heard = figures.heard;
  speaker["level_dbfs_z"] = heard ? Figure(figures.levelZ, kDbSteps) : nullptr;
  speaker["level_dbfs_c"] = heard ? Figure(figures.levelC, kDbSteps) : nullptr;
  speaker["level_dbfs_a"] = heard ? Figure(figures.levelA, kDbSteps) : nullptr;
  speaker["spl_c"] = heard ? Figure(figures.splC, kDbSteps) : nullptr;
  speaker["trim_db"] = heard ? Figure(figures.trimDb, kDbSteps) : nullptr;
  speaker["delay_ms"] = heard ? Figure(figures.delayMs, kMsSteps) : nullptr;
  speaker["distance_m"] = heard ? Figure(figures.distanceM, kMetreSteps) : nullptr;
  speaker["bands"] = BandsJson(figures, spread);
  return speaker;
}

Json CorrectionJson(const Correction& correction) {
  Json object;
  object["preamp_db"] = Figure(correction.preampDb, kDbSteps);
  Json speakers = Json::array();
  for (const ChannelCorrection& channel : correction.channels) {
    Json speaker;
    speaker["speaker"] = speakers::ShortName(channel.speaker);
    speaker["gain_db"] = Figure(channel.gainDb, kDbSteps);
    speaker["delay_ms"] = Figure(channel.delayMs, kDelaySteps);
    speaker["amplifier_db"] = Figure(channel.amplifierDb, kDbSteps);
    Json filters = Json::array();
    for (const PeakingFilter& f : channel.filters)
      filters.push_back({{"type", "peaking"},
                         {"hz", Figure(f.hz, 10.0)},
                         {"q", Figure(f.q, 100.0)},
                         {"gain_db", Figure(f.gainDb, 10.0)}});
    speaker["filters"] = std::move(filters);
    speakers.push_back(std::move(speaker));
  }
  object["speakers"] = std::move(speakers);
  return object;
}

// Each position's speakers: their levels and their bands as measured there.
Json PositionsJson(const Measurement& measurement) {
  Json positions = Json::array();
  for (const PositionFigures& position : measurement.positions) {
    Json p;
    p["position"] = position.number;
    Json speakers = Json::array();
    for (const SpeakerFigures& figures : position.speakers) {
      Json speaker;
      speaker["speaker"] = speakers::ShortName(figures.speaker);
      speaker["level_dbfs_z"] = figures.heard ? Figure(figures.levelZ, kDbSteps) : nullptr;
      speaker["level_dbfs_c"] = figures.heard ? Figure(figures.levelC, kDbSteps) : nullptr;
      speaker["level_dbfs_a"] = figures.heard ? Figure(figures.levelA, kDbSteps) : nullptr;
      speaker["bands"] = BandsJson(figures, false);
      speakers.push_back(std::move(speaker));
    }
    p["speakers"] = std::move(speakers);
    positions.push_back(std::move(p));
  }
  return positions;
}

}  // namespace

void WriteJson(const Measurement& measurement, std::ostream& out, const Correction* correction) {
  Json document;
  Json& microphone = document["microphone"];
  microphone["source"] = measurement.micSource;
  microphone["rate_hz"] = measurement.micRateHz;
  microphone["calibration"] = measurement.calibration;
  microphone["spl_calibrated"] = measurement.splCalibrated;
  microphone["channel"] = measurement.micChannel;
  microphone["channel_position"] =
      measurement.micChannelPosition.empty() ? Json(nullptr) : Json(measurement.micChannelPosition);
  microphone["clock_ppm"] = Figure(measurement.micClockPpm, kPpmSteps);
  Json& output = document["output"];
  output["sink"] = measurement.sinkName;
  output["description"] = measurement.sinkDescription;
  output["rate_hz"] = measurement.sinkRateHz;
  output["channels"] = measurement.sinkChannels;
  Json& noise = document["noise"];
  noise["level_dbfs_z"] = Figure(measurement.noiseZ, kDbSteps);
  noise["level_dbfs_c"] = Figure(measurement.noiseC, kDbSteps);
  Json speakers = Json::array();
  const bool several = measurement.positions.size() > 1;
  for (const SpeakerFigures& figures : measurement.speakers) speakers.push_back(SpeakerJson(figures, several));
  document["speakers"] = std::move(speakers);
  if (several) document["positions"] = PositionsJson(measurement);
  if (correction) document["correction"] = CorrectionJson(*correction);
  // A name or a file that is not UTF-8 (a source's description, a calibration's path) is written with the
  // replacement character rather than refused: the document must still come out.
  out << document.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace sornel::measure
