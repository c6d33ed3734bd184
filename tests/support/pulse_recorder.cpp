#include "tests/support/pulse_recorder.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "check/bit_exact.h"

namespace sornel::test {

namespace {
constexpr std::chrono::seconds kServerWait{5};
}  // namespace

PulseRecorder::PulseRecorder(std::string sink) : sink_(std::move(sink)) {}

bool PulseRecorder::Start(std::string* error) { return recorder_.StartMonitor(sink_, kServerWait, error); }

std::vector<StereoFrame> PulseRecorder::Stop() { return StereoFrames(recorder_.Stop()); }

SourceCapture PulseRecorder::StopWithAllChannels() { return recorder_.Stop(); }

std::size_t PulseRecorder::FrameNow() const { return recorder_.FrameNow(); }

std::vector<StereoFrame> StereoFrames(const SourceCapture& capture) {
  const int left = capture.ChannelOf("front-left");
  const int right = capture.ChannelOf("front-right");
  if (left < 0 || right < 0) return {};
  const bool sixteenBit = capture.sampleFormat == "s16le";
  auto sample = [sixteenBit](float x) {
    return sixteenBit ? static_cast<int16_t>(std::lround(x * 32768.0f)) : check::StoredSigned16(x);
  };
  const std::size_t channels = static_cast<std::size_t>(capture.Channels());
  std::vector<StereoFrame> frames(capture.Frames());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i].left = sample(capture.samples[i * channels + static_cast<std::size_t>(left)]);
    frames[i].right = sample(capture.samples[i * channels + static_cast<std::size_t>(right)]);
  }
  return frames;
}

}  // namespace sornel::test
