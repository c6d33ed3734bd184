#include "engine/fade_out.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "engine/audio_driver.h"

namespace sornel {

namespace {

constexpr std::chrono::milliseconds kStepWait{7};
constexpr std::chrono::milliseconds kTailWait{25};
// FadeOutToSilence: 36 volumes from 0 dB to -60 dB, 7 ms apart, then 0 for two blocks' time.
constexpr int kSilenceSteps = 36;
constexpr double kSilenceDepthDb = 60.0;
constexpr std::chrono::milliseconds kSilenceHold{50};

}  // namespace

void FadeOut(TChannel& channel, float from, float step, const std::function<void()>& whileStopped) {
  // Single precision throughout, so the ramp from 1.0 ends at 0.0399998 and never reaches 0.
  for (float ramp = from; ramp >= 0.0f;) {
    std::this_thread::sleep_for(kStepWait);
    channel.SetVolume(ramp);
    const float next = ramp - step;
    if (!(next < ramp)) break;  // a step too small to lower the ramp would never end it
    ramp = next;
  }
  std::this_thread::sleep_for(kTailWait);
  channel.Stop();
  std::this_thread::sleep_for(kTailWait);
  if (whileStopped) whileStopped();
  std::this_thread::sleep_for(kTailWait);
}

void FadeOutToSilence(TChannel& channel, float from) {
  for (int k = 0; k < kSilenceSteps; ++k) {
    std::this_thread::sleep_for(kStepWait);
    const double db = -kSilenceDepthDb * k / (kSilenceSteps - 1);
    channel.SetVolume(static_cast<float>(from * std::pow(10.0, db / 20.0)));
  }
  std::this_thread::sleep_for(kStepWait);
  channel.SetVolume(0.0f);
  std::this_thread::sleep_for(kSilenceHold);
  channel.Stop();
}

}  // namespace sornel
