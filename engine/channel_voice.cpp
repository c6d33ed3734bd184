#include "engine/channel_voice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Zeroed bytes after the buffer proper: two frames of the widest format the voice renders
// (32-bit stereo), enough for the neighbour of a neighbour.
constexpr int kBufferSlack = 16;

template <int Bits>
inline double LoadSample(const uint8_t* data, int index) {
  if constexpr (Bits == 8) {
    return static_cast<double>(data[index]) - 128.0;
  } else if constexpr (Bits == 16) {
    int16_t value;  // little-endian PCM on a little-endian host
    std::memcpy(&value, data + index * 2, sizeof value);
    return value;
  } else {
    float value;
    std::memcpy(&value, data + index * 4, sizeof value);
    return value;
  }
}

// Divides rather than multiplying by a reciprocal, so that a pass-through at rate 1 gives exactly
// sample / 32767 (or / 127).
template <int Bits>
inline double Scale(double value) {
  if constexpr (Bits == 8)
    return value / 127.0;
  else if constexpr (Bits == 16)
    return value / 32767.0;
  else
    return value;
}

inline double Interpolate(double a, double b, double mu) {
  // At mu == 0 the formula gives a exactly; skipping the cosine there is what makes rate 1 cheap.
  if (mu == 0.0) return a;
  const double mu2 = (1.0 - std::cos(mu * std::numbers::pi)) * 0.5;
  return a * (1.0 - mu2) + b * mu2;
}

}  // namespace

struct ChannelVoice::BlockParams {
  double rate;
  double adjuster;
  double volume;
  double leftGain;
  double rightGain;
};

ChannelVoice::ChannelVoice()
    : bufferSize(kOutputChannels * (kOutputBits / 8) * 128), buffer(new uint8_t[bufferSize + kBufferSlack]()) {}

void ChannelVoice::SetFormat(int newChannels, int newBits, double newRate) {
  const int oldFrameBytes = SourceFrameBytes();
  const uint8_t oldSilence = SilenceByte();
  sourceChannels = newChannels;
  sourceBits = newBits;
  sourceRate = newRate;
  // The buffered frames, the carry and the read position are counted in frames of the old format.
  // Read with another frame size they could point past the buffer, so a new frame size starts
  // the buffer afresh (silent); the same format keeps them, so a re-cue does not click.
  if (SourceFrameBytes() != oldFrameBytes || SilenceByte() != oldSilence) {
    std::memset(buffer.get(), SilenceByte(), bufferSize + kBufferSlack);
    carry = 0;
    framesInBuffer = 0;
    readPosition = 0.0;
  }
}

void ChannelVoice::SetBalance(double pan) {
  if (pan < 0) {
    leftGain.store(1.0, std::memory_order_relaxed);
    rightGain.store(1.0 - std::fabs(pan), std::memory_order_relaxed);
  } else if (pan > 0) {
    leftGain.store(1.0 - pan, std::memory_order_relaxed);
    rightGain.store(1.0, std::memory_order_relaxed);
  } else {
    leftGain.store(1.0, std::memory_order_relaxed);
    rightGain.store(1.0, std::memory_order_relaxed);
  }
}

void ChannelVoice::BeginBlock(float* out, int bytes, double masterVolume) {
  output = out;
  outputFrames = bytes / (kOutputBits / 8) / kOutputChannels;
  done = 0;
  framesDone = 0;
  leftPeak = 0.0;
  rightPeak = 0.0;
  masterVolume_ = masterVolume;
}

double ChannelVoice::ComputeStep(double rateNow, double adjuster) const {
  const double ratio = sourceRate / kOutputRate;
  return active == 1 ? ratio * (rateNow + adjuster) : ratio * adjuster;
}

void ChannelVoice::AfterFill(int bytes) {
  if (bytes < 0) bytes = 0;
  if (bytes > FillBytes()) bytes = FillBytes();  // a source may not claim more than it was given
  const int frameBytes = SourceFrameBytes();
  framesInBuffer = frameBytes > 0 ? (bytes + carry) / frameBytes : 0;
  if (step < 0) readPosition = framesInBuffer - 2;
  justFilled_ = true;
}

int ChannelVoice::Render() {
  if (readPosition > framesInBuffer) {
    if (!justFilled_) return 1;
    // A fill did not bring the read position back into the data: nothing more can be rendered
    // in this block.
    framesDone = outputFrames;
  }
  if (done == 1) return 0;

  BlockParams params{rate.load(std::memory_order_relaxed), rateAdjuster.load(std::memory_order_relaxed),
                     volume.load(std::memory_order_relaxed), leftGain.load(std::memory_order_relaxed),
                     rightGain.load(std::memory_order_relaxed)};
  step = ComputeStep(params.rate, params.adjuster);

  const int frameBytes = SourceFrameBytes();
  if (frameBytes <= 0 || frameBytes > bufferSize / 2) {
    // No whole frames to walk through (0 channels, fewer than 8 bits) or frames too wide for the
    // buffer: silence, and no fill (it would divide by the frame size).
    framesDone = outputFrames;
  } else if (framesDone < outputFrames && readPosition >= 0) {
    int needsFill = 0;
    if (sourceBits == 16 && sourceChannels == 2)
      needsFill = RenderFrames<16, 2>(params);
    else if (sourceBits == 16 && sourceChannels == 1)
      needsFill = RenderFrames<16, 1>(params);
    else if (sourceBits == 8 && sourceChannels == 2)
      needsFill = RenderFrames<8, 2>(params);
    else if (sourceBits == 8 && sourceChannels == 1)
      needsFill = RenderFrames<8, 1>(params);
    else if (sourceBits == 32 && sourceChannels == 2)
      needsFill = RenderFrames<32, 2>(params);
    else if (sourceBits == 32 && sourceChannels == 1)
      needsFill = RenderFrames<32, 1>(params);
    else
      needsFill = RenderFrames<0, 0>(params);  // time advances, nothing is added
    if (needsFill) return 1;
  }
  FinishBlock();
  return 0;
}

template <int Bits, int Channels>
int ChannelVoice::RenderFrames(BlockParams& params) {
  const uint8_t* data = buffer.get();
  const int frameBytes = SourceFrameBytes();
  const int frames = outputFrames;
  float* out = output;
  // The per-frame state lives in locals for the loop and is written back once.
  double position = readPosition;
  double stepNow = step;
  double adjuster = params.adjuster;
  int counter = decayCounter;
  int produced = framesDone;
  double peakL = leftPeak;
  double peakR = rightPeak;
  const double volumeNow = params.volume;
  const double gainL = params.leftGain;
  const double gainR = params.rightGain;
  int needsFill = 0;

  // At rate 1 on a whole frame, with no speed offset, every frame is a plain copy of its source frame (the
  // interpolation gives its first neighbour exactly, the step stays 1 and the decay has nothing to decay): the
  // frames up to the one that asks for a fill are rendered without the per-frame bookkeeping, to the same
  // results, and the loop below takes that one.
  if constexpr (Bits != 0) {
    if (stepNow == 1.0 && adjuster == 0.0 && position >= 0 && position == std::floor(position)) {
      const int first = static_cast<int>(position);
      const int run = std::min(frames - produced, framesInBuffer - first - 2);
      if (run > 0) {
        float* frameOut = out + static_cast<size_t>(produced) * kOutputChannels;
        for (int n = 0; n < run; ++n, frameOut += kOutputChannels) {
          const int i = first + n;
          if constexpr (Channels == 1) {
            const double v = Scale<Bits>(LoadSample<Bits>(data, i) * volumeNow);
            frameOut[0] += static_cast<float>(v * gainL);
            frameOut[1] += static_cast<float>(v * gainR);
            const double magnitude = std::fabs(v);
            if (magnitude * gainL > peakL) peakL = magnitude * gainL;
            if (magnitude * gainR > peakR) peakR = magnitude * gainR;
          } else {
            const double l = Scale<Bits>(LoadSample<Bits>(data, 2 * i) * volumeNow * gainL);
            const double r = Scale<Bits>(LoadSample<Bits>(data, 2 * i + 1) * volumeNow * gainR);
            frameOut[0] += static_cast<float>(l);
            frameOut[1] += static_cast<float>(r);
            peakL = std::max(peakL, std::fabs(l));
            peakR = std::max(peakR, std::fabs(r));
          }
        }
        produced += run;
        position += run;
        counter = (counter + run) % (kDecayPeriod + 1);
      }
    }
  }

  while (produced < frames && position >= 0) {
    const int i = static_cast<int>(position);
    const double mu = position - i;

    if (counter == kDecayPeriod) {
      counter = 0;
      adjuster *= 0.9;
      stepNow = ComputeStep(params.rate, adjuster);
    } else {
      ++counter;
    }

    float* frameOut = out + static_cast<size_t>(produced) * kOutputChannels;
    if constexpr (Bits != 0 && Channels == 1) {
      const double value = Interpolate(LoadSample<Bits>(data, i), LoadSample<Bits>(data, i + 1), mu);
      const double v = Scale<Bits>(value * volumeNow);
      frameOut[0] += static_cast<float>(v * gainL);
      frameOut[1] += static_cast<float>(v * gainR);
      const double magnitude = std::fabs(v);
      if (magnitude * gainL > peakL) peakL = magnitude * gainL;
      if (magnitude * gainR > peakR) peakR = magnitude * gainR;
    } else if constexpr (Bits != 0 && Channels == 2) {
      const double left = Interpolate(LoadSample<Bits>(data, 2 * i), LoadSample<Bits>(data, 2 * i + 2), mu);
      const double right = Interpolate(LoadSample<Bits>(data, 2 * i + 1), LoadSample<Bits>(data, 2 * i + 3), mu);
      const double l = Scale<Bits>(left * volumeNow * gainL);
      const double r = Scale<Bits>(right * volumeNow * gainR);
      frameOut[0] += static_cast<float>(l);
      frameOut[1] += static_cast<float>(r);
      if (std::fabs(l) > peakL) peakL = std::fabs(l);
      if (std::fabs(r) > peakR) peakR = std::fabs(r);
    } else {
      (void)frameOut;
      (void)mu;
    }

    ++produced;
    position += stepNow;
    if (stepNow > 0) {
      if (framesInBuffer <= position + 1) {
        // Keep the frame under the read position, the next one to render, as the first
        // neighbour of the next fill. After a full fill that is the buffer's last frame; after the
        // source's short final fill it is its last real frame (so that frame is still heard), and
        // past it the zeroed rest of the buffer (so nothing is heard twice).
        const int lastFrame = bufferSize / frameBytes - 1;
        const int keep = std::min(static_cast<int>(position), lastFrame);
        std::memmove(buffer.get(), buffer.get() + static_cast<size_t>(keep) * frameBytes, frameBytes);
        carry = frameBytes;
        double whole;
        position = std::modf(position, &whole);
        needsFill = 1;
        break;
      }
    } else if (stepNow < 0) {
      if (position < 1) {
        needsFill = 1;
        break;
      }
    }
  }

  if (produced != framesDone) justFilled_ = false;
  readPosition = position;
  step = stepNow;
  decayCounter = counter;
  framesDone = produced;
  leftPeak = peakL;
  rightPeak = peakR;
  // The adjuster is changed by AdjustRate only under the channel lock, which Mix holds now.
  if (adjuster != params.adjuster) rateAdjuster.store(adjuster, std::memory_order_relaxed);
  params.adjuster = adjuster;
  return needsFill;
}

void ChannelVoice::FinishBlock() {
  const auto settle = [this](double& peak, std::atomic<double>& level) {
    peak *= masterVolume_;
    if (peak > 1.0) peak = 1.0;
    double current = level.load(std::memory_order_relaxed);
    if (peak > current)
      current = peak;
    else
      current += (peak - current) * 0.25;
    level.store(current, std::memory_order_relaxed);
  };
  settle(leftPeak, leftLevel);
  settle(rightPeak, rightLevel);
  done = 1;
}
