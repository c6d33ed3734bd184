#include "measure/room_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "analysis/alignment.h"
#include "analysis/bands.h"
#include "analysis/resample.h"
#include "analysis/spectrum.h"
#include "analysis/transfer.h"
#include "analysis/weighting.h"

namespace sornel::measure {

namespace {

// Of a speaker's turn, what is measured: clear of the fades at either end and of the room's tail of the turn
// before (its reflections), as long as a second remains.
constexpr double kTurnMarginSeconds = 0.25;
constexpr double kShortestMeasuredSeconds = 1.0;
// The stretch of what was sent that is looked for in the microphone, and how far around where the turn before
// was found the next is looked for.
constexpr double kPatternSeconds = 1.0;
constexpr double kSearchAroundSeconds = 0.5;
// The two recordings start within a few hundred milliseconds of each other; a room's own delay is milliseconds.
constexpr double kFirstSearchAroundSeconds = 2.0;
// The weighted levels are summed over the bins from here to 20 kHz (IEC 61672's range; Z is flat in it).
constexpr double kLowestLevelHz = 10.0;
constexpr double kHighestLevelHz = 20000.0;
// A band whose noise in the quiet pass was nothing at all (digital silence) has this signal-to-noise ratio.
constexpr double kSnrOfSilenceDb = 150.0;
// Samples this close to full scale count as clipped, and this many of them in the microphone's recording mean it
// clipped.
constexpr float kClipLevel = 0.9999f;
constexpr std::size_t kClippedSamples = 4;

double Db(double power) { return 10.0 * std::log10(power); }

// One channel of an interleaved signal.
std::vector<float> Channel(const analysis::SignalView& signal, int channel) {
  return analysis::ChannelSamples(signal, channel);
}

// The frames [first, end) where `samples` is not silent; empty (first == end) when it is silent throughout.
std::pair<std::size_t, std::size_t> SoundingSpan(const std::vector<float>& samples) {
  std::size_t first = 0;
  while (first < samples.size() && samples[first] == 0.0f) ++first;
  std::size_t end = samples.size();
  while (end > first && samples[end - 1] == 0.0f) --end;
  return {first, end};
}

// Per bin of spectra of one geometry, a weighting with the calibration taken off, over the level range: worked out
// once, since every spectrum of a measurement has the same bins.
class WeightedBins {
 public:
  WeightedBins(analysis::Weighting weighting, const analysis::MicCalibration* calibration)
      : weighting_(weighting), calibration_(calibration) {}

  // The weighted mean square of `spectrum`.
  double Power(const analysis::PowerSpectrum& spectrum) {
    if (spectrum.meanSquare.size() != factors_.size() || spectrum.resolutionHz != resolutionHz_) {
      resolutionHz_ = spectrum.resolutionHz;
      factors_.assign(spectrum.meanSquare.size(), 0.0);
      for (std::size_t k = 1; k < factors_.size(); ++k) {
        const double hz = spectrum.FrequencyOf(k);
        if (hz < kLowestLevelHz || hz > kHighestLevelHz) continue;
        double db = analysis::WeightingDb(weighting_, hz);
        if (calibration_) db -= calibration_->DbAt(hz);
        factors_[k] = std::pow(10.0, db / 10.0);
      }
    }
    double sum = 0.0;
    for (std::size_t k = 0; k < factors_.size(); ++k) sum += spectrum.meanSquare[k] * factors_[k];
    return sum;
  }

 private:
  analysis::Weighting weighting_;
  const analysis::MicCalibration* calibration_;
  double resolutionHz_ = 0.0;
  std::vector<double> factors_;
};

bool Clipped(std::span<const float> mic) {
  std::size_t clipped = 0;
  for (const float x : mic)
    if (std::fabs(x) >= kClipLevel && ++clipped >= kClippedSamples) return true;
  return false;
}

}  // namespace

RoomAnalysis AnalyseRoom(const RoomRecording& recording, const MeasureSettings& settings) {
  RoomAnalysis analysis;
  Measurement& m = analysis.measurement;
  const double micRate = recording.mic.rateHz;
  const double sinkRate = recording.monitor.rateHz;
  m.micRateHz = static_cast<unsigned>(std::lround(micRate));
  m.splCalibrated = settings.micSensitivityDbfs.has_value() || settings.splReading.has_value();
  m.targetSpl = settings.targetSpl;

  const std::vector<float> mic = Channel(recording.mic, 0);
  analysis.clipped = Clipped(mic);
  const std::span<const float> quiet = std::span<const float>(mic).subspan(
      std::min(recording.quietFirst, mic.size()),
      std::min(recording.quietFrames, mic.size() - std::min(recording.quietFirst, mic.size())));
  // Z, C and A, as heard by the microphone (its calibration taken off) and as sent (nothing to take off).
  WeightedBins heardBins[3] = {{analysis::Weighting::kZ, settings.calibration},
                               {analysis::Weighting::kC, settings.calibration},
                               {analysis::Weighting::kA, settings.calibration}};
  WeightedBins sentBins[3] = {
      {analysis::Weighting::kZ, nullptr}, {analysis::Weighting::kC, nullptr}, {analysis::Weighting::kA, nullptr}};
  const analysis::PowerSpectrum noise = analysis::EstimatePowerSpectrum(quiet, micRate);
  const double noiseZ = heardBins[0].Power(noise);
  const double noiseC = heardBins[1].Power(noise);
  const double noiseA = heardBins[2].Power(noise);
  m.noiseZ = Db(noiseZ);
  m.noiseC = Db(noiseC);

  const std::vector<analysis::ThirdOctaveBand> bands = analysis::ThirdOctaveBands(micRate);
  // Where the microphone's recording stands against the monitor's, once the first speaker has been found.
  std::optional<double> offsetFrames;
  std::vector<double> delays;  // per speaker, in the microphone's frames (NaN: not heard)
  // Per speaker, the weighted powers heard (less the room's noise) and sent, Z, C and A; and the sent powers over
  // every turn.
  struct Powers {
    double heard[3] = {0, 0, 0};
    double sent[3] = {0, 0, 0};
  };
  std::vector<Powers> powers;
  double sentOverall[3] = {0, 0, 0};
  int turnsSent = 0;
  const double noisePower[3] = {noiseZ, noiseC, noiseA};

  for (const speakers::Speaker speaker : recording.order) {
    SpeakerFigures figures;
    figures.speaker = speaker;
    delays.push_back(std::numeric_limits<double>::quiet_NaN());
    powers.emplace_back();
    const std::optional<int> slot = recording.monitorLayout.SlotOf(speaker);
    if (!slot || *slot >= recording.monitor.channels) {
      m.speakers.push_back(figures);
      continue;
    }
    // What it was sent, clear of its turn's ends, at the microphone's rate.
    const std::vector<float> sentAtSink = Channel(recording.monitor, *slot);
    auto [first, end] = SoundingSpan(sentAtSink);
    const auto margin = static_cast<std::size_t>(kTurnMarginSeconds * sinkRate);
    if (end - first > 2 * margin + static_cast<std::size_t>(kShortestMeasuredSeconds * sinkRate)) {
      first += margin;
      end -= margin;
    }
    if (end <= first) {
      m.speakers.push_back(figures);
      continue;
    }
    const std::vector<float> sent =
        analysis::Resample(std::span<const float>(sentAtSink).subspan(first, end - first), 1, sinkRate, micRate);
    const double sentAt = static_cast<double>(first) * micRate / sinkRate;  // in the microphone's frames
    {
      const analysis::PowerSpectrum sentSpectrum = analysis::EstimatePowerSpectrum(sent, micRate);
      for (int w = 0; w < 3; ++w) {
        powers.back().sent[w] = sentBins[w].Power(sentSpectrum);
        sentOverall[w] += powers.back().sent[w];
      }
      ++turnsSent;
    }

    // Found in the microphone: first within the recorders' start apart and the room's delay, then near where the
    // speakers before were.
    const std::size_t pattern = std::min(sent.size(), static_cast<std::size_t>(kPatternSeconds * micRate));
    const double expected = sentAt + offsetFrames.value_or(0.0);
    const double around = (offsetFrames ? kSearchAroundSeconds : kFirstSearchAroundSeconds) * micRate;
    const auto from = static_cast<std::size_t>(std::max(0.0, expected - around));
    const auto to = static_cast<std::size_t>(std::max(0.0, expected + around));
    const analysis::Alignment found =
        analysis::FindLag(std::span<const float>(sent).first(pattern), mic, from, std::min(to, mic.size()));
    if (found.peak < kHeardPeak) {
      m.speakers.push_back(figures);
      continue;
    }
    figures.heard = true;
    const double lag = static_cast<double>(found.lagFrames) + found.lagFraction;
    if (!offsetFrames) offsetFrames = lag - sentAt;
    delays.back() = lag - sentAt;

    // The stretch of the microphone that answers what was sent.
    const std::size_t heardFrames = std::min(sent.size(), mic.size() - found.lagFrames);
    const std::span<const float> heard = std::span<const float>(mic).subspan(found.lagFrames, heardFrames);
    const std::span<const float> played = std::span<const float>(sent).first(heardFrames);

    const analysis::PowerSpectrum spectrum = analysis::EstimatePowerSpectrum(heard, micRate);
    for (int w = 0; w < 3; ++w) {
      const double power = heardBins[w].Power(spectrum);
      powers.back().heard[w] = power > noisePower[w] ? power - noisePower[w] : power;
    }

    // The response: the gain in each band, its calibration taken off, against the gains over 500 Hz to 2 kHz.
    const analysis::TransferEstimate transfer = analysis::EstimateTransfer(played, heard, micRate);
    std::vector<double> gains(bands.size(), std::numeric_limits<double>::quiet_NaN());
    double referencePower = 0.0;
    int referenceBands = 0;
    for (std::size_t b = 0; b < bands.size(); ++b) {
      BandFigure band;
      band.name = bands[b].name;
      band.centreHz = bands[b].centreHz;
      const double speakerPower = spectrum.Power(bands[b].lowHz, bands[b].highHz);
      const double noisePower = noise.Power(bands[b].lowHz, bands[b].highHz);
      band.snrDb = noisePower > 0.0 ? std::min(kSnrOfSilenceDb, Db(speakerPower / noisePower)) : kSnrOfSilenceDb;
      if (b < transfer.bandGainsDb.size() && std::isfinite(transfer.bandGainsDb[b]) && band.snrDb >= kLowestSnrDb) {
        gains[b] = transfer.bandGainsDb[b] - (settings.calibration ? settings.calibration->DbAt(band.centreHz) : 0.0);
        if (bands[b].centreHz >= 490.0 && bands[b].centreHz <= 2050.0) {
          referencePower += std::pow(10.0, gains[b] / 10.0);
          ++referenceBands;
        }
      }
      figures.bands.push_back(band);
    }
    // A speaker that gives nothing there to measure (a subwoofer behind its crossover) is against its own
    // average over every band measured.
    if (referenceBands == 0) {
      for (const double gain : gains) {
        if (!std::isfinite(gain)) continue;
        referencePower += std::pow(10.0, gain / 10.0);
        ++referenceBands;
      }
    }
    const double reference = referenceBands > 0 ? Db(referencePower / referenceBands) : 0.0;
    for (std::size_t b = 0; b < bands.size(); ++b)
      if (std::isfinite(gains[b])) figures.bands[b].db = gains[b] - reference;
    m.speakers.push_back(std::move(figures));
  }

  // Levels: each speaker's weighted gain for what it was sent, applied to the reference's level over every turn,
  // so that a stretch of the recording a little louder or softer than its whole (pink noise wanders by some tenths
  // of a dB over a few seconds) does not move the speaker's figure.
  for (std::size_t i = 0; i < m.speakers.size(); ++i) {
    if (!m.speakers[i].heard) continue;
    double levels[3];
    for (int w = 0; w < 3; ++w)
      levels[w] = Db(powers[i].heard[w] / powers[i].sent[w] * (sentOverall[w] / std::max(1, turnsSent)));
    m.speakers[i].levelZ = levels[0];
    m.speakers[i].levelC = levels[1];
    m.speakers[i].levelA = levels[2];
  }

  // Delays against the nearest speaker heard.
  double nearest = std::numeric_limits<double>::infinity();
  for (const double delay : delays)
    if (std::isfinite(delay)) nearest = std::min(nearest, delay);
  for (std::size_t i = 0; i < m.speakers.size(); ++i) {
    if (!m.speakers[i].heard) continue;
    m.speakers[i].delayMs = (delays[i] - nearest) * 1000.0 / micRate;
    m.speakers[i].distanceM = m.speakers[i].delayMs / 1000.0 * kSpeedOfSoundMetresPerSecond;
  }

  // Levels in dB SPL where the microphone's level is known: its sensitivity, or a meter's reading of the first
  // speaker heard.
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

  // Trims: to the quietest speaker's C-weighted level, or to the target; the LFE is left out of the matching.
  double quietest = std::numeric_limits<double>::infinity();
  for (const SpeakerFigures& figures : m.speakers)
    if (figures.heard && !speakers::IsLfe(figures.speaker)) quietest = std::min(quietest, figures.levelC);
  for (SpeakerFigures& figures : m.speakers) {
    if (!figures.heard || speakers::IsLfe(figures.speaker)) continue;
    if (settings.targetSpl && figures.splC)
      figures.trimDb = *settings.targetSpl - *figures.splC;
    else if (!settings.targetSpl && std::isfinite(quietest))
      figures.trimDb = quietest - figures.levelC;
  }

  analysis.nothingHeard =
      std::none_of(m.speakers.begin(), m.speakers.end(), [](const SpeakerFigures& f) { return f.heard; });
  return analysis;
}

}  // namespace sornel::measure
