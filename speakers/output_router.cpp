#include "speakers/output_router.h"

#include <algorithm>
#include <cmath>

namespace sornel::speakers {

namespace {

// 60 dB below full: where a fade ends (the step from there to nothing cannot be heard).
constexpr float kFloor = 0.001f;

float FallPerFrame(std::chrono::milliseconds fade, double rateHz) {
  const double frames = std::max(1.0, rateHz * static_cast<double>(fade.count()) / 1000.0);
  return static_cast<float>(std::pow(static_cast<double>(kFloor), 1.0 / frames));
}

}  // namespace

OutputRouter::OutputRouter(const SinkLayout& layout, double rateHz, int selection)
    : channels_(layout.Channels()),
      leftSlot_(layout.LeftSideSlot().value_or(-1)),
      rightSlot_(layout.RightSideSlot().value_or(-1)),
      slotOfSpeaker_(static_cast<std::size_t>(SpeakerCount()), -1),
      sideOfSpeaker_(static_cast<std::size_t>(SpeakerCount()), 0),
      switchDown_(FallPerFrame(kSwitchFade, rateHz)),
      stopDown_(FallPerFrame(kStopFade, rateHz)),
      requested_(selection),
      routed_(selection),
      current_(selection) {
  for (Speaker speaker = 0; speaker < SpeakerCount(); ++speaker)
    sideOfSpeaker_[static_cast<std::size_t>(speaker)] = SideOf(speaker) == Side::kLeft ? 0 : 1;
  // A position the sink names twice plays on its first channel.
  for (int slot = channels_ - 1; slot >= 0; --slot)
    if (const std::optional<Speaker> speaker = layout.slots[static_cast<std::size_t>(slot)])
      slotOfSpeaker_[static_cast<std::size_t>(*speaker)] = slot;
}

void OutputRouter::SelectAt(int selection, int64_t frame) {
  requestedAt_.store(frame, std::memory_order_release);
  requested_.store(selection, std::memory_order_release);
}

void OutputRouter::SelectAtOnce(int selection) {
  requestedAt_.store(0, std::memory_order_release);
  requested_.store(selection, std::memory_order_release);
  routed_.store(selection, std::memory_order_release);
  current_ = selection;
  falling_ = false;
  gain_ = 1.0f;
}

bool OutputRouter::PassesThrough() const {
  return channels_ == 2 && leftSlot_ == 0 && rightSlot_ == 1 && current_ == kBothSides && gain_ == 1.0f && !falling_ &&
         requested_.load(std::memory_order_relaxed) == kBothSides && !stopping_.load(std::memory_order_relaxed);
}

void OutputRouter::PassedThrough(std::size_t frames) {
  frame_ += static_cast<int64_t>(frames);
  framesOut_.store(frame_, std::memory_order_release);
}

void OutputRouter::Route(const float* stereo, float* out, std::size_t frames) {
  const std::size_t channels = static_cast<std::size_t>(channels_);
  std::fill(out, out + frames * channels, 0.0f);
  const int64_t first = frame_;
  frame_ += static_cast<int64_t>(frames);
  if (silent_.load(std::memory_order_relaxed)) {
    framesOut_.store(frame_, std::memory_order_release);
    return;
  }
  const int target = requested_.load(std::memory_order_acquire);
  const int64_t targetAt = requestedAt_.load(std::memory_order_acquire);
  const bool stopping = stopping_.load(std::memory_order_acquire);
  const float switchUp = 1.0f / switchDown_;

  // Steady through the whole block (no change due in it, no fade, no stop): a plain copy of each side it plays.
  const bool changeDue = current_ != target && first + static_cast<int64_t>(frames) > targetAt;
  // (A fall under way is not steady either.)
  if (!changeDue && !falling_ && gain_ == 1.0f && !stopping) {
    auto copy = [&](int slot, int side) {
      if (slot < 0) return;
      for (std::size_t f = 0; f < frames; ++f)
        out[f * channels + static_cast<std::size_t>(slot)] = stereo[2 * f + side];
    };
    if (current_ == kBothSides) {
      copy(leftSlot_, 0);
      copy(rightSlot_, 1);
    } else if (current_ >= 0 && current_ < static_cast<int>(slotOfSpeaker_.size())) {
      copy(slotOfSpeaker_[static_cast<std::size_t>(current_)], sideOfSpeaker_[static_cast<std::size_t>(current_)]);
    }
    routed_.store(current_, std::memory_order_release);
    framesOut_.store(frame_, std::memory_order_release);
    return;
  }

  for (std::size_t f = 0; f < frames; ++f) {
    const bool due = first + static_cast<int64_t>(f) >= targetAt;
    if (!falling_ && current_ != target && due) {
      // The change to the selection asked for begins: it is the one made, whatever is asked meanwhile (a change
      // asked for a later frame waits for this one to end).
      falling_ = true;
      fallingTo_ = target;
      changedAt_.store(first + static_cast<int64_t>(f), std::memory_order_release);
    }
    if (falling_ && current_ == target && due) falling_ = false;  // asked back before it was gone: it rises again
    if (falling_) {
      // The old selection falls first; once it is 60 dB down the new one starts from there.
      gain_ *= switchDown_;
      if (gain_ < kFloor) {
        current_ = fallingTo_;
        falling_ = false;
        gain_ = kFloor;
      }
    } else if (gain_ < 1.0f) {
      gain_ = std::min(1.0f, gain_ * switchUp);
    }
    if (stopping) {
      master_ *= stopDown_;
      if (master_ < kFloor) {
        // The rest of the block, and everything after it, stays silent.
        silentFrom_.store(first + static_cast<int64_t>(f), std::memory_order_release);
        silent_.store(true, std::memory_order_release);
        break;
      }
    }
    const float gain = gain_ * master_;
    const float* in = stereo + 2 * f;
    float* frame = out + f * channels;
    if (current_ == kBothSides) {
      if (leftSlot_ >= 0) frame[leftSlot_] = in[0] * gain;
      if (rightSlot_ >= 0) frame[rightSlot_] = in[1] * gain;
    } else if (current_ >= 0 && current_ < static_cast<int>(slotOfSpeaker_.size())) {
      const int slot = slotOfSpeaker_[static_cast<std::size_t>(current_)];
      if (slot >= 0) frame[slot] = in[sideOfSpeaker_[static_cast<std::size_t>(current_)]] * gain;
    }
  }
  routed_.store(current_, std::memory_order_release);
  framesOut_.store(frame_, std::memory_order_release);
}

}  // namespace sornel::speakers
