#include "measure/room_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "analysis/alignment.h"
#include "analysis/arrival.h"
#include "analysis/bands.h"
#include "analysis/fft.h"
#include "analysis/resample.h"
#include "analysis/spectrum.h"
#include "analysis/steady_state.h"
#include "analysis/weighted_bins.h"

namespace sornel::measure {

namespace {

constexpr double kShortestMeasuredSeconds = 1.0;
// The stretches of what was sent that are looked for in the microphone, and how far around where they are expected
// once the first speaker has been found; the first is looked for within the recorders' start apart.
constexpr double kPatternSeconds = 1.0;
constexpr double kSearchAroundSeconds = 0.5;
constexpr double kFirstSearchAroundSeconds = 2.0;
// The clocks drift this much at most, and a turn's later stretches are looked for at least this many frames around
// where its first stretch puts them.
constexpr double kMostPpm = 1000.0;
constexpr double kLeastAroundFrames = 8.0;
// Once the clocks are one, a turn's loudest arrival is looked for this close to where its stretches were found.
constexpr double kAlignedSearchSeconds = 0.01;
// The reference as sent is smoothed over this much of an octave before a level is taken on it.
constexpr double kSentSmoothingOctaves = 1.0 / 6.0;
// A drift smaller than this is not resampled away (over a minute it moves a lag by 0.03 ms); the clock's line still
// takes it out of the delays.
constexpr double kSmallestChangedPpm = 0.5;
// Samples this close to full scale count as clipped, and this many of them in the microphone's recording mean it
// clipped.
constexpr float kClipLevel = 0.9999f;
constexpr std::size_t kClippedSamples = 4;
// The bands a speaker's response and level are told against (their centres): 500 Hz to 2 kHz.
constexpr double kReferenceLowHz = 490.0;
constexpr double kReferenceHighHz = 2050.0;

double Db(double power) { return 10.0 * std::log10(power); }

bool InReference(double centreHz) { return centreHz >= kReferenceLowHz && centreHz <= kReferenceHighHz; }

// Step 1: where a speaker's turn lies on the monitor, and what it was sent there, at the microphone's rate.
struct Turn {
  speakers::Speaker speaker = 0;
  bool onMonitor = false;          // its channel is on the monitor and sounded
  std::size_t first = 0, end = 0;  // the monitor's frames measured
  std::vector<float> sent;         // those frames at the microphone's rate
};

std::vector<Turn> FindTurns(const RoomRecording& r) {
  const double sinkRate = r.monitor.rateHz;
  std::vector<Turn> turns;
  for (const speakers::Speaker speaker : r.order) {
    Turn& turn = turns.emplace_back();
    turn.speaker = speaker;
    const std::optional<int> slot = r.monitorLayout.SlotOf(speaker);
    if (!slot || *slot >= r.monitor.channels) continue;
    const std::vector<float> channel = analysis::ChannelSamples(r.monitor, *slot);
    auto [first, end] = analysis::SoundingSpan(channel);
    const auto start = static_cast<std::size_t>(kBuildUpSeconds * sinkRate);
    const auto stop = static_cast<std::size_t>(kTurnEndMarginSeconds * sinkRate);
    if (end - first > start + stop + static_cast<std::size_t>(kShortestMeasuredSeconds * sinkRate)) {
      first += start;
      end -= stop;
    }
    if (end <= first) continue;
    turn.onMonitor = true;
    turn.first = first;
    turn.end = end;
    turn.sent =
        analysis::Resample(std::span<const float>(channel).subspan(first, end - first), 1, sinkRate, r.mic.rateHz);
  }
  return turns;
}

// Step 2a: where stretches of each turn lie in the microphone's recording, about one a second from the turn's
// start to its end, and which turns were heard at all (their first stretch found).
struct TurnLags {
  std::vector<analysis::LagPoint> points;  // group: the turn's index
  std::vector<bool> heard;
};

TurnLags FindTurnLags(const std::vector<Turn>& turns, std::span<const float> mic, double micRate, double sinkRate) {
  TurnLags lags;
  lags.heard.assign(turns.size(), false);
  const double micPerSink = micRate / sinkRate;
  std::optional<double> offset;  // microphone frames from where the monitor puts a stretch to where it is found
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const Turn& turn = turns[i];
    if (!turn.onMonitor) continue;
    const std::size_t length = std::min(turn.sent.size(), static_cast<std::size_t>(kPatternSeconds * micRate));
    const std::size_t room = turn.sent.size() - length;
    const std::size_t count = 1 + std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(room / micRate)));
    std::optional<double> turnLag;  // where this turn's first stretch was found, less where the monitor puts it
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t at = room * j / (count - 1);
      const double placed = static_cast<double>(turn.first) * micPerSink + static_cast<double>(at);
      // The stretches after a turn's first are looked for where the first was found, as far around as the clocks
      // can have drifted apart since: in a room whose reflections correlate almost as well as the direct sound,
      // each stretch then follows the same arrival.
      const double around = turnLag  ? std::max(kLeastAroundFrames, kMostPpm * 1e-6 * static_cast<double>(at))
                            : offset ? kSearchAroundSeconds * micRate
                                     : kFirstSearchAroundSeconds * micRate;
      const double expected = placed + turnLag.value_or(offset.value_or(0.0));
      const auto from = static_cast<std::size_t>(std::max(0.0, expected - around));
      const auto to = std::min(mic.size(), static_cast<std::size_t>(std::max(0.0, expected + around)));
      const analysis::Alignment found =
          analysis::FindLag(std::span<const float>(turn.sent).subspan(at, length), mic, from, to);
      if (found.peak < kHeardPeak) {
        if (j == 0) break;
        continue;
      }
      const double lag = static_cast<double>(found.lagFrames) + found.lagFraction;
      lags.heard[i] = true;
      if (!offset) offset = lag - placed;
      if (!turnLag) turnLag = lag - placed;
      lags.points.push_back({placed / micPerSink, lag, static_cast<int>(i)});
    }
  }
  return lags;
}

// Step 2b: the microphone's channel on the monitor's clock, and the clock's line: microphone frames per monitor
// frame in what it gives, and where each heard turn's first stretch lies in it.
struct ClockedMic {
  analysis::ClockFit fit;
  std::vector<float> samples;
  double perSinkFrame = 1.0;
  double quietFirst = 0.0;
  std::vector<double> turnLag;  // per turn, where its sent signal's frame 0 lies in `samples` (NaN: not heard)
};

ClockedMic TakeTheClockOut(std::vector<float> mic, const RoomRecording& r, const std::vector<Turn>& turns,
                           TurnLags lags) {
  ClockedMic clocked;
  const double micRate = r.mic.rateHz, sinkRate = r.monitor.rateHz, nominal = micRate / sinkRate;
  clocked.fit = analysis::FitClock(lags.points, nominal);
  double ratio = 1.0;  // raw microphone frames per frame of `samples`
  clocked.perSinkFrame = clocked.fit.valid ? clocked.fit.heardPerPlayed : nominal;
  if (clocked.fit.valid && std::fabs(clocked.fit.ppm) >= kSmallestChangedPpm) {
    // A stretch looked for in a recording that runs apart from it is smeared by the drift over its length (300 ppm
    // over a second is 14 frames) and found a few tenths of a frame off: the clock is measured again on the
    // recording resampled by the first fit, where the stretches match, and the two fits make the drift.
    const double first = clocked.fit.ppm;
    std::vector<float> resampled = analysis::ChangeClock(mic, micRate, first);
    lags = FindTurnLags(turns, resampled, micRate, sinkRate);
    const analysis::ClockFit again = analysis::FitClock(lags.points, nominal);
    const double rest = again.valid ? again.ppm : 0.0;
    clocked.fit = again.valid ? again : clocked.fit;
    clocked.fit.ppm = ((1.0 + first * 1e-6) * (1.0 + rest * 1e-6) - 1.0) * 1e6;
    clocked.fit.heardPerPlayed = nominal * (1.0 + clocked.fit.ppm * 1e-6);
    clocked.samples = std::fabs(rest) >= kSmallestChangedPpm ? analysis::ChangeClock(mic, micRate, clocked.fit.ppm)
                                                             : std::move(resampled);
    ratio = 1.0 + first * 1e-6;
    if (std::fabs(rest) >= kSmallestChangedPpm) {
      for (analysis::LagPoint& p : lags.points) p.heardFrame /= 1.0 + rest * 1e-6;
      ratio = 1.0 + clocked.fit.ppm * 1e-6;
      clocked.perSinkFrame = nominal;
    } else {
      clocked.perSinkFrame = again.valid ? again.heardPerPlayed : nominal;
    }
  } else {
    clocked.samples = std::move(mic);
  }
  clocked.quietFirst = static_cast<double>(r.quietFirst) / ratio;
  clocked.turnLag.assign(turns.size(), std::numeric_limits<double>::quiet_NaN());
  for (const analysis::LagPoint& p : lags.points) {
    const auto i = static_cast<std::size_t>(p.group);
    if (std::isnan(clocked.turnLag[i])) clocked.turnLag[i] = p.heardFrame;  // the first stretch, at the turn's start
  }
  return clocked;
}

// Step 3: one turn's figures, on the monitor's clock: its first arrival and its path, measured over the turn.
struct TurnFigures {
  bool heard = false;
  double arrival = 0.0;  // the microphone frame that answers the turn's first sent frame along the direct sound
  analysis::PathResponse response;
  analysis::PowerSpectrum sent;  // what it was sent, at the response's resolution
};

TurnFigures MeasureTurn(const Turn& turn, double lag, std::span<const float> mic, double micRate,
                        const analysis::PowerSpectrum& noise, const analysis::MicCalibration* calibration,
                        std::size_t fftFrames) {
  TurnFigures figures;
  if (std::isnan(lag)) return figures;
  // The loudest arrival near where the stretches were found, then the first arrival before it.
  const std::size_t length = std::min(turn.sent.size(), static_cast<std::size_t>(kPatternSeconds * micRate));
  const double around = kAlignedSearchSeconds * micRate;
  const analysis::Alignment loudest = analysis::FindLag(std::span<const float>(turn.sent).first(length), mic,
                                                        static_cast<std::size_t>(std::max(0.0, lag - around)),
                                                        static_cast<std::size_t>(std::max(0.0, lag + around)));
  if (loudest.peak < kHeardPeak) return figures;
  const analysis::Arrival arrival = analysis::FindFirstArrival(turn.sent, mic, loudest.lagFrames, micRate);
  figures.heard = true;
  figures.arrival = arrival.found ? arrival.lagFrames : static_cast<double>(loudest.lagFrames) + loudest.lagFraction;

  // What the microphone heard of the turn, frame for frame beside what was sent.
  const auto start = std::min(mic.size(), static_cast<std::size_t>(std::lround(std::max(0.0, figures.arrival))));
  const std::span<const float> heard = mic.subspan(start, std::min(turn.sent.size(), mic.size() - start));
  const std::span<const float> sent = std::span<const float>(turn.sent).first(heard.size());
  figures.response = analysis::EstimatePathResponse(sent, heard, micRate, noise, calibration, fftFrames);
  figures.sent = figures.response.sent;
  return figures;
}

// The speaker's response, band by band and on the fine grid, against its own reference (its bands over 500 Hz to
// 2 kHz, or every band measured where none of those is: a subwoofer behind its crossover). Gives the reference's
// power gain (0 where nothing was measured).
double WriteResponse(const analysis::PathResponse& response, const std::vector<analysis::ThirdOctaveBand>& bands,
                     SpeakerFigures& figures) {
  std::vector<std::optional<double>> gains;
  double referencePower = 0.0, everyPower = 0.0;
  int referenceBands = 0, everyBand = 0;
  for (const analysis::ThirdOctaveBand& b : bands) {
    const analysis::PathPower power = analysis::MeasurePathPower(response, b.lowHz, b.highHz);
    BandFigure& band = figures.bands.emplace_back();
    band.name = b.name;
    band.centreHz = b.centreHz;
    band.snrDb = power.snrDb;
    const bool measured = power.gain && *power.gain > 0.0 && power.snrDb >= kLowestSnrDb;
    gains.push_back(measured ? power.gain : std::nullopt);
    if (!measured) continue;
    everyPower += *power.gain;
    ++everyBand;
    if (InReference(b.centreHz)) {
      referencePower += *power.gain;
      ++referenceBands;
    }
  }
  const double reference = referenceBands > 0 ? referencePower / referenceBands
                           : everyBand > 0    ? everyPower / everyBand
                                              : 0.0;
  if (!(reference > 0.0)) return 0.0;
  for (std::size_t b = 0; b < bands.size(); ++b)
    if (gains[b]) figures.bands[b].db = Db(*gains[b] / reference);
  const double top = bands.empty() ? 0.0 : bands.back().highHz;
  const double halfWidth = std::pow(2.0, kFineSmoothingOctaves / 2.0);
  for (int j = 0;; ++j) {
    const double hz = kFineLowestHz * std::pow(2.0, static_cast<double>(j) / kFinePointsPerOctave);
    if (hz * halfWidth > top) break;
    const analysis::PathPower power = analysis::MeasurePathPower(response, hz / halfWidth, hz * halfWidth);
    FinePoint& point = figures.fine.emplace_back();
    point.hz = hz;
    if (power.gain && *power.gain > 0.0 && power.snrDb >= kLowestSnrDb) point.db = Db(*power.gain / reference);
  }
  return reference;
}

// Step 4: the speakers against each other. The reference as sent, over every turn heard: the level a speaker gives
// is its path's steady state applied to it, so that a stretch of the recording a little louder or softer than its
// whole (pink noise wanders by some tenths of a dB over a few seconds) does not move the speaker's figure.
struct SentOverall {
  analysis::PowerSpectrum spectrum;  // the mean of the turns' sent spectra of the common resolution
  int turns = 0;
};

SentOverall AverageSent(const std::vector<TurnFigures>& figures) {
  SentOverall overall;
  std::vector<double> sum;
  for (const TurnFigures& f : figures) {
    if (!f.heard || f.sent.meanSquare.empty()) continue;
    if (overall.turns == 0) {
      overall.spectrum = f.sent;
      sum = f.sent.meanSquare;
    } else if (f.sent.meanSquare.size() == sum.size()) {
      for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += f.sent.meanSquare[k];
    } else {
      continue;
    }
    ++overall.turns;
  }
  // The reference's spectrum is smooth, a few seconds of it bin by bin are not: smoothed over a sixth of an octave,
  // so that a mode a few bins wide is weighed by the reference's power there and not by what chance put in its bins.
  std::vector<double> prefix(sum.size() + 1, 0.0);
  for (std::size_t k = 0; k < sum.size(); ++k) prefix[k + 1] = prefix[k] + sum[k];
  const double r = overall.spectrum.resolutionHz, half = std::pow(2.0, kSentSmoothingOctaves / 2.0);
  for (std::size_t k = 1; k < sum.size(); ++k) {
    const double hz = static_cast<double>(k) * r;
    const auto from = std::min(k - 1, static_cast<std::size_t>(std::max(1.0, std::floor(hz / half / r))));
    const auto to = std::max(k + 1, std::min(sum.size(), static_cast<std::size_t>(std::ceil(hz * half / r)) + 1));
    const std::size_t end = std::min(to, sum.size());
    overall.spectrum.meanSquare[k] =
        (prefix[end] - prefix[from]) / static_cast<double>(end - from) / std::max(1, overall.turns);
  }
  if (!sum.empty()) overall.spectrum.meanSquare[0] = sum[0] / std::max(1, overall.turns);
  return overall;
}

// A speaker's weighted levels and the level its bands are relative to: its path's power gain, bin by bin with the
// room's noise taken off, on the reference as sent (its own turn's where the resolutions differ).
void WriteLevels(const TurnFigures& f, double referenceGain, const SentOverall& overall,
                 const std::vector<analysis::ThirdOctaveBand>& bands, const analysis::MicCalibration* calibration,
                 SpeakerFigures& s) {
  const analysis::PowerSpectrum& sent =
      overall.spectrum.meanSquare.size() == f.response.powerGain.size() ? overall.spectrum : f.sent;
  analysis::PowerSpectrum heard = sent;
  const std::vector<double> ratio = analysis::PowerRatio(f.response);
  for (std::size_t k = 0; k < heard.meanSquare.size() && k < ratio.size(); ++k) heard.meanSquare[k] *= ratio[k];
  double* levels[3] = {&s.levelZ, &s.levelC, &s.levelA};
  const analysis::Weighting weightings[3] = {analysis::Weighting::kZ, analysis::Weighting::kC, analysis::Weighting::kA};
  for (int w = 0; w < 3; ++w) *levels[w] = Db(analysis::WeightedBins(weightings[w], calibration).Power(heard));
  double reference = 0.0;
  int count = 0;
  for (const analysis::ThirdOctaveBand& b : bands) {
    if (!InReference(b.centreHz)) continue;
    reference += sent.Power(b.lowHz, b.highHz);
    ++count;
  }
  s.bandReferenceDb = Db(referenceGain * reference / std::max(1, count));
}

bool Clipped(std::span<const float> mic) {
  std::size_t clipped = 0;
  for (const float x : mic)
    if (std::fabs(x) >= kClipLevel && ++clipped >= kClippedSamples) return true;
  return false;
}

void WriteDelays(const std::vector<double>& delays, double micRate, Measurement& m) {
  double nearest = std::numeric_limits<double>::infinity();
  for (const double delay : delays)
    if (std::isfinite(delay)) nearest = std::min(nearest, delay);
  for (std::size_t i = 0; i < m.speakers.size(); ++i) {
    if (!m.speakers[i].heard) continue;
    m.speakers[i].delayMs = (delays[i] - nearest) * 1000.0 / micRate;
    m.speakers[i].distanceM = m.speakers[i].delayMs / 1000.0 * kSpeedOfSoundMetresPerSecond;
  }
}

// Levels in dB SPL where the microphone's level is known (its sensitivity, or a meter's reading of the first speaker
// heard), and the trims: the level plan's without an equaliser (measure/correction_design.h), what a receiver's
// trims do.
void WriteSplAndTrims(const MeasureSettings& settings, Measurement& m) {
  std::optional<double> splOffset;
  if (settings.micSensitivityDbfs) splOffset = 94.0 - *settings.micSensitivityDbfs;
  if (settings.splReading) {
    for (const SpeakerFigures& figures : m.speakers) {
      if (!figures.heard) continue;
      splOffset = *settings.splReading - figures.levelC;
      break;
    }
  }
  if (splOffset)
    for (SpeakerFigures& figures : m.speakers)
      if (figures.heard) figures.splC = figures.levelC + *splOffset;

  const std::vector<std::optional<double>> trims = PlanLevels(m, {settings.targetSpl, settings.lfeGainDb});
  for (std::size_t i = 0; i < m.speakers.size(); ++i) m.speakers[i].trimDb = trims[i];
}

}  // namespace

RoomAnalysis AnalyseRoom(const RoomRecording& recording, const MeasureSettings& settings) {
  RoomAnalysis analysis;
  Measurement& m = analysis.measurement;
  const double micRate = recording.mic.rateHz;
  m.micRateHz = static_cast<unsigned>(std::lround(micRate));
  m.splCalibrated = settings.micSensitivityDbfs.has_value() || settings.splReading.has_value();
  m.targetSpl = settings.targetSpl;

  // Steps 1 and 2: the turns, and the microphone on the monitor's clock.
  std::vector<float> mic = analysis::ChannelSamples(recording.mic, recording.micChannel);
  analysis.clipped = Clipped(mic);
  const std::vector<Turn> turns = FindTurns(recording);
  TurnLags lags = FindTurnLags(turns, mic, micRate, recording.monitor.rateHz);
  const ClockedMic clocked = TakeTheClockOut(std::move(mic), recording, turns, std::move(lags));
  analysis.clock = clocked.fit;
  if (clocked.fit.valid) m.micClockPpm = clocked.fit.ppm;

  // The room's own noise in the quiet pass.
  const std::span<const float> samples(clocked.samples);
  const std::size_t quietFirst = std::min(samples.size(), static_cast<std::size_t>(std::lround(clocked.quietFirst)));
  const analysis::PowerSpectrum noise = analysis::EstimatePowerSpectrum(
      samples.subspan(quietFirst, std::min(recording.quietFrames, samples.size() - quietFirst)), micRate);
  m.noiseZ = Db(analysis::WeightedBins(analysis::Weighting::kZ, settings.calibration).Power(noise));
  m.noiseC = Db(analysis::WeightedBins(analysis::Weighting::kC, settings.calibration).Power(noise));

  // Step 3: each turn; step 4: the speakers against each other.
  const std::vector<analysis::ThirdOctaveBand> bands = analysis::ThirdOctaveBands(micRate);
  // Every turn's path at one resolution, that of the longest, so that the reference as sent is one spectrum.
  std::size_t longest = 0;
  for (const Turn& turn : turns) longest = std::max(longest, turn.sent.size());
  const std::size_t fftFrames = analysis::FastFftSize(longest);
  std::vector<TurnFigures> figures;
  std::vector<double> delays, references;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    figures.push_back(
        MeasureTurn(turns[i], clocked.turnLag[i], samples, micRate, noise, settings.calibration, fftFrames));
    SpeakerFigures& s = m.speakers.emplace_back();
    s.speaker = turns[i].speaker;
    s.heard = figures.back().heard;
    delays.push_back(s.heard ? figures.back().arrival - clocked.perSinkFrame * static_cast<double>(turns[i].first)
                             : std::numeric_limits<double>::quiet_NaN());
    references.push_back(s.heard ? WriteResponse(figures.back().response, bands, s) : 0.0);
  }
  const SentOverall overall = AverageSent(figures);
  for (std::size_t i = 0; i < m.speakers.size(); ++i)
    if (m.speakers[i].heard)
      WriteLevels(figures[i], references[i], overall, bands, settings.calibration, m.speakers[i]);
  WriteDelays(delays, micRate, m);
  WriteSplAndTrims(settings, m);
  analysis.nothingHeard =
      std::none_of(m.speakers.begin(), m.speakers.end(), [](const SpeakerFigures& f) { return f.heard; });
  return analysis;
}

bool HearsTheReference(const RoomRecording& recording, int channel) {
  if (channel < 0 || channel >= recording.mic.channels) return false;
  const std::vector<float> mic = analysis::ChannelSamples(recording.mic, channel);
  const TurnLags lags = FindTurnLags(FindTurns(recording), mic, recording.mic.rateHz, recording.monitor.rateHz);
  return std::any_of(lags.heard.begin(), lags.heard.end(), [](bool heard) { return heard; });
}

}  // namespace sornel::measure
