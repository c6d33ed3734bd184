#include "engine/fade_out.h"

#include <chrono>
#include <thread>

#include "engine/audio_driver.h"

namespace sornel {

namespace {

constexpr std::chrono::milliseconds kStepWait{7};
constexpr std::chrono::milliseconds kTailWait{25};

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

}  // namespace sornel
