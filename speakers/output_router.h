#pragma once
// The last stage of the output: the engine's stereo mix into the sink's own channels, and the fades that only
// this stage can make sample by sample.
//
// What plays is the selection: both sides of the mix on the sink's places for them (SinkLayout::LeftSideSlot
// and RightSideSlot), or one speaker alone with its side of the mix (speakers/speaker.h). Every other channel
// is digital silence, and a steady selection is copied sample for sample: what the engine mixed reaches its
// channel bit for bit.
//
// A new selection takes over without a click and never beside the old one: the old one falls evenly in
// decibels to 60 dB below in kSwitchFade, then stops, and the new one rises the same way in kSwitchFade
// (kSwitchFade × 2 in all, the new one at its level after that). A stop fades everything the same way over
// kStopFade, then silence for good: the mixer takes a channel's volume once per block, which in long blocks
// would be a staircase.
//
// The router is made with everything it needs before the stream starts; Route allocates nothing, takes no lock
// and does no I/O. Threads: Route and PassesThrough on the output thread; the rest on any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "speakers/sink_layout.h"

namespace sornel::speakers {

class OutputRouter {
 public:
  // The selection that plays both sides.
  static constexpr int kBothSides = -1;
  static constexpr std::chrono::milliseconds kSwitchFade{20};
  // Short enough to lie within one of the terminal player's long blocks, so that a stop is silent one block after
  // it was asked for; long enough to be heard as a fade, never as a click.
  static constexpr std::chrono::milliseconds kStopFade{100};

  // Routes into a sink of `layout` at `rateHz`, playing `selection` (kBothSides or a Speaker) from the first frame.
  OutputRouter(const SinkLayout& layout, double rateHz, int selection = kBothSides);

  OutputRouter(const OutputRouter&) = delete;
  OutputRouter& operator=(const OutputRouter&) = delete;

  // What plays from the next block on: kBothSides, or a speaker (which plays nothing when the sink lacks it).
  void Select(int selection) { SelectAt(selection, 0); }
  // The same from routed frame `frame` on (Frames() counts them), to the frame: the change's fall begins there. A
  // change that has begun is made to its end; one asked for meanwhile follows it (at its frame, or at once).
  void SelectAt(int selection, int64_t frame);
  // The same without a fade; only while no Route runs (before the stream starts).
  void SelectAtOnce(int selection);
  int Selected() const { return requested_.load(std::memory_order_acquire); }
  // The frames routed so far, and the frame at which the last change began to fall (0 before any).
  int64_t Frames() const { return framesOut_.load(std::memory_order_acquire); }
  int64_t ChangedAt() const { return changedAt_.load(std::memory_order_acquire); }
  // What is routed now: the selection of the last frame routed.
  int Routed() const { return routed_.load(std::memory_order_acquire); }

  // Fades the output into silence (kStopFade), for good.
  void FadeToSilence() { stopping_.store(true, std::memory_order_release); }
  // The fade has been routed to its end: everything from here on is silence.
  bool Silent() const { return silent_.load(std::memory_order_acquire); }
  // Once Silent: the routed frame at which the silence began.
  int64_t SilentFrom() const { return silentFrom_.load(std::memory_order_acquire); }

  int Channels() const { return channels_; }

  // Route would write the mix out unchanged: a two-channel sink whose first channel is the left side's place
  // and second the right side's, both sides selected, steady. The caller may then mix straight into the output.
  bool PassesThrough() const;

  // Writes `frames` frames of the sink's channels into `out` from `frames` stereo frames of `stereo`.
  void Route(const float* stereo, float* out, std::size_t frames);
  // Counts `frames` frames the caller wrote out itself while PassesThrough held.
  void PassedThrough(std::size_t frames);

 private:
  int channels_;
  int leftSlot_;
  int rightSlot_;
  std::vector<int> slotOfSpeaker_;  // per speaker its slot, -1 where the sink has none
  std::vector<int> sideOfSpeaker_;  // per speaker the side of the mix it plays: 0 left, 1 right
  float switchDown_;                // per frame, the factor of a kSwitchFade fall by 60 dB
  float stopDown_;                  // likewise over kStopFade

  std::atomic<int> requested_;
  std::atomic<int64_t> requestedAt_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> silent_{false};
  std::atomic<int64_t> silentFrom_{0};
  std::atomic<int64_t> framesOut_{0};
  std::atomic<int64_t> changedAt_{0};
  std::atomic<int> routed_;

  // The output thread's own.
  int current_;
  bool falling_ = false;  // the current selection falls to make way for fallingTo_
  int fallingTo_ = kBothSides;
  int64_t frame_ = 0;    // frames routed
  float gain_ = 1.0f;    // of the current selection
  float master_ = 1.0f;  // the stop's fade
};

}  // namespace sornel::speakers
