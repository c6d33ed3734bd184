#pragma once
// Levels in dB relative to full scale 1.0: 20 · log10(rms). The reference recording, at -10.00 dBFS on 16-bit
// samples (20 · log10(rms / 32768)), reads -10.00 dB here since its samples read as s / 32768.
//
// Threads: any thread (no state).

#include <cstddef>
#include <span>
#include <vector>

#include "analysis/signal.h"

namespace sornel::analysis {

// 20 · log10 of the root mean square of `samples`; -infinity for silence or no samples.
double RmsDb(std::span<const float> samples);

// The level of one channel that should have stayed silent: what leaked into it.
struct ChannelLeak {
  int channel = 0;  // index in the heard frame (the sink's channel map)
  double levelDb = 0.0;
};

// The level of every channel of `heard` but those in `soundingChannels`, over frames [firstFrame, firstFrame +
// frames) as far as `heard` reaches, in channel order. During a left-only pass on a 5.1 sink, `soundingChannels`
// is {front-left} and the result holds the other five.
std::vector<ChannelLeak> LeakLevels(const SignalView& heard, std::span<const int> soundingChannels,
                                    std::size_t firstFrame = 0, std::size_t frames = kToTheEnd);

}  // namespace sornel::analysis
