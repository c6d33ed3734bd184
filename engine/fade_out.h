#pragma once
// The fade-outs: the channel's volume ramps down in steps of 7 ms, then the channel stops.

#include <functional>

class TChannel;

namespace sornel {

// The window's fade ("EXIT", "PINK !"). Starting at `from`, while the ramp is not negative: waits 7 ms, sets the
// ramp value as the channel's volume, and takes `step` off it, in single precision (from 1.0 in steps of 0.04
// that is 25 values, 1.0 … 0.0399998, about 175 ms). Then waits 25 ms, stops the channel, waits 25 ms, runs
// `whileStopped` (the window polls its toolkit there) and waits 25 ms. Blocks the caller throughout.
// Threads: main.
void FadeOut(TChannel& channel, float from, float step, const std::function<void()>& whileStopped = {});

// A fade that ends in silence before the channel stops, for `sornel --play`. The mixer takes a volume at each
// block it renders (23 ms), so a ramp that stops at a few per cent still ends in a step from there to nothing,
// up to -16 dB below the level played on a server that renders two blocks at once: a click. Here the volume falls
// evenly in decibels, from `from` to 60 dB below it in 245 ms (steps of 7 ms), then is 0 for two blocks' time
// before the channel stops, so that the last block heard is already far below the level played.
// Blocks the caller throughout, about 300 ms. Threads: main.
void FadeOutToSilence(TChannel& channel, float from);

}  // namespace sornel
