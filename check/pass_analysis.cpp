#include "check/pass_analysis.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "analysis/resample.h"

namespace sornel::check {
namespace {

constexpr int kLeft = 0;
constexpr int kRight = 1;

std::size_t Frames(double seconds, double rateHz) {
  return static_cast<std::size_t>(std::llround(std::max(seconds, 0.0) * rateHz));
}

void Validate(const analysis::SignalView& played, const HeardCapture& heard) {
  if (played.channels != 2) throw std::invalid_argument("AnalysePass: what was played must be stereo");
  if (!(played.rateHz > 0.0) || !(heard.signal.rateHz > 0.0))
    throw std::invalid_argument("AnalysePass: rates must be positive");
  const int channels = heard.signal.channels;
  const auto inCapture = [channels](int c) { return c >= 0 && c < channels; };
  if (!inCapture(heard.frontLeftChannel) || !inCapture(heard.frontRightChannel) ||
      heard.frontLeftChannel == heard.frontRightChannel)
    throw std::invalid_argument("AnalysePass: front-left and front-right must be two channels of the capture");
}

// `side` of what was played (`played` at its own rate, `resampled` at the heard rate) against its heard channel.
SideAnalysis AnalyseSide(const analysis::SignalView& played, const analysis::SignalView& resampled, int side,
                         const HeardCapture& heard, const PassOptions& options) {
  SideAnalysis result;
  result.meantToSound = true;
  result.heardChannel = side == kLeft ? heard.frontLeftChannel : heard.frontRightChannel;
  const double rateHz = heard.signal.rateHz;
  const std::vector<float> sent = analysis::ChannelSamples(resampled, side);
  const std::vector<float> got = analysis::ChannelSamples(heard.signal, result.heardChannel);

  const std::span<const float> start(sent.data(), std::min(sent.size(), Frames(options.alignmentSeconds, rateHz)));
  result.alignment = analysis::FindLag(start, got, 0, Frames(options.maxLatencySeconds, rateHz));
  result.aligned = result.alignment.peak >= analysis::kMinAlignedPeak;
  if (!result.aligned) return result;

  const std::size_t lag = result.alignment.lagFrames;
  const std::size_t frames = std::min(sent.size(), got.size() - lag);
  const std::span<const float> sentSpan(sent.data(), frames);
  const std::span<const float> gotSpan(got.data() + lag, frames);
  result.measuredFrames = frames;
  result.levelDb = analysis::RmsDb(gotSpan);
  // The played frames that those heard frames answer, at the played rate.
  const std::size_t playedFrames = std::min(played.Frames(), Frames(frames / rateHz, played.rateHz));
  result.expectedLevelDb = analysis::RmsDb(analysis::ChannelSamples(played, side, 0, playedFrames));
  result.levelDifferenceDb = result.levelDb - result.expectedLevelDb;

  if (heard.sampleFormat && played.rateHz == rateHz)
    result.bitExact = CompareBitExact(sentSpan, gotSpan, *heard.sampleFormat);
  result.transfer = analysis::EstimateTransfer(sentSpan, gotSpan, rateHz);
  result.bandGainRange = analysis::GainRange(result.transfer);
  result.continuity = CheckContinuity(sent, std::span<const float>(got).subspan(lag), options.continuity);
  return result;
}

}  // namespace

PassAnalysis AnalysePass(const analysis::SignalView& played, PassSides sides, const HeardCapture& heard,
                         const PassOptions& options) {
  Validate(played, heard);
  PassAnalysis analysis;
  analysis.sides = sides;
  analysis.heardRateHz = heard.signal.rateHz;

  const std::vector<float> resampledSamples =
      analysis::Resample(played.samples.first(played.Frames() * 2), 2, played.rateHz, heard.signal.rateHz);
  const analysis::SignalView resampled{resampledSamples, 2, heard.signal.rateHz};

  std::vector<int> sounding;
  if (sides != PassSides::kRightOnly) {
    analysis.left = AnalyseSide(played, resampled, kLeft, heard, options);
    sounding.push_back(heard.frontLeftChannel);
  } else {
    analysis.left.heardChannel = heard.frontLeftChannel;
  }
  if (sides != PassSides::kLeftOnly) {
    analysis.right = AnalyseSide(played, resampled, kRight, heard, options);
    sounding.push_back(heard.frontRightChannel);
  } else {
    analysis.right.heardChannel = heard.frontRightChannel;
  }

  const SideAnalysis* measured = nullptr;
  for (const SideAnalysis* side : {&analysis.left, &analysis.right})
    if (!measured && side->aligned) measured = side;
  analysis.leaks =
      measured ? analysis::LeakLevels(heard.signal, sounding, measured->alignment.lagFrames, measured->measuredFrames)
               : analysis::LeakLevels(heard.signal, sounding);
  return analysis;
}

}  // namespace sornel::check
