#pragma once
// The fade-out that "EXIT", "PINK !" and the terminal player's stop share: the channel's volume ramps down in
// steps of 7 ms, then the channel stops.

#include <functional>

class TChannel;

namespace sornel {

// Starting at `from`, while the ramp is not negative: waits 7 ms, sets the ramp value as the channel's volume,
// and takes `step` off it, in single precision (from 1.0 in steps of 0.04 that is 25 values, 1.0 … 0.0399998,
// about 175 ms). Then waits 25 ms, stops the channel, waits 25 ms, runs `whileStopped` (the window polls its
// toolkit there) and waits 25 ms. Blocks the caller throughout. Threads: main.
void FadeOut(TChannel& channel, float from, float step, const std::function<void()>& whileStopped = {});

}  // namespace sornel
