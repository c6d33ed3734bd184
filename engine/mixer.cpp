#include "engine/mixer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/channel.h"
#include "engine/channel_voice.h"
#include "engine/log.h"
#include "engine/output_thread.h"

namespace {

struct MixerState {
  std::mutex lock;
  // Ordered; owns only the channels marked dispose-when-idle (it destroys them once they stop).
  std::vector<IOrmixChannel*> channels;
  std::atomic<double> masterVolume{1.0};
  std::atomic<uint64_t> soundingBlocks{0};
  uint64_t claim = 0;  // the newest output stream's claim, under `lock`
  // The capture request, read and cleared under `lock`.
  float* captureDestination = nullptr;
  unsigned captureCapacityFrames = 0;
  bool capturePending = false;
};

// Made on first use and never destroyed: the output thread may still call MixAll while the
// process exits, and the channels left in the list stay reachable.
MixerState& State() {
  static MixerState* state = new MixerState;
  return *state;
}

// Takes the channels that were let go and have stopped out of the list and hands each to `dispose`;
// `state.lock` is held. Erasing from a vector frees nothing.
template <class Dispose>
void TakeStoppedChannels(MixerState& state, Dispose dispose) {
  std::erase_if(state.channels, [&dispose](IOrmixChannel* channel) {
    if (channel->disposeWhenIdle.load() != 1 || channel->playing.load() != 0) return false;
    dispose(channel);
    return true;
  });
}

}  // namespace

std::mutex& sornel::MixerLock() { return State().lock; }

namespace {

// MixAll and MixAllClaimed: the block zeroed, then, unless `claim` is given and is not the newest, mixed.
void MixBlock(float* out, unsigned frames, std::optional<uint64_t> claim) {
  if (!out) return;
  MixerState& state = State();
  const size_t samples = static_cast<size_t>(frames) * 2;
  std::memset(out, 0, samples * sizeof(float));

  std::lock_guard<std::mutex> guard(state.lock);
  if (claim && *claim != state.claim) return;
  // First pass: channels that were let go and have stopped. On the output thread a channel (and whatever
  // its source's last release would free, the recording's memory among it) goes to the service thread;
  // elsewhere it is destroyed here.
  const bool realTime = sornel::OnOutputThread();
  TakeStoppedChannels(state, [realTime](IOrmixChannel* channel) {
    if (realTime)
      sornel::RetireChannel(channel);
    else
      delete channel;
  });
  bool sounding = false;
  for (IOrmixChannel* channel : state.channels) {
    if (channel->playing.load(std::memory_order_relaxed) != 0 ||
        channel->voice->rateAdjuster.load(std::memory_order_relaxed) != 0.0)
      sounding = true;
    channel->Mix(out, frames);
  }
  if (sounding) state.soundingBlocks.fetch_add(1, std::memory_order_relaxed);

  const double master = state.masterVolume.load(std::memory_order_relaxed);
  if (master == 1.0) {
    // The product is the sample itself: only the clip is left.
    for (size_t i = 0; i < samples; ++i) out[i] = out[i] > 1.0f ? 1.0f : (out[i] < -1.0f ? -1.0f : out[i]);
  } else {
    for (size_t i = 0; i < samples; ++i) {
      const float v = static_cast<float>(master * out[i]);
      out[i] = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
    }
  }

  if (state.capturePending) {
    const unsigned copied = std::min(frames, state.captureCapacityFrames);
    std::memcpy(state.captureDestination, out, static_cast<size_t>(copied) * 2 * sizeof(float));
    state.capturePending = false;
  }
}

}  // namespace

void MixAll(float* out, unsigned frames) { MixBlock(out, frames, std::nullopt); }

uint64_t sornel::ClaimMixer() {
  MixerState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return ++state.claim;
}

void sornel::MixAllClaimed(uint64_t claim, float* out, unsigned frames) { MixBlock(out, frames, claim); }

void sornel::DisposeIdleChannels() {
  std::vector<IOrmixChannel*> stopped;
  {
    std::lock_guard<std::mutex> guard(sornel::MixerLock());
    TakeStoppedChannels(State(), [&stopped](IOrmixChannel* channel) { stopped.push_back(channel); });
  }
  // Destroyed after the lock is let go: freeing a recording takes milliseconds, and the output thread
  // must not wait for it.
  for (IOrmixChannel* channel : stopped) delete channel;
}

void sornel::AppendChannel(IOrmixChannel* channel) {
  std::lock_guard<std::mutex> guard(sornel::MixerLock());
  State().channels.push_back(channel);
}

int sornel::ChannelCount() {
  std::lock_guard<std::mutex> guard(sornel::MixerLock());
  return static_cast<int>(State().channels.size());
}

IOrmixChannel* AllocChannel() {
  auto* channel = new IOrmixChannel;
  sornel::AppendChannel(channel);
  sornel::OrmixLog("AllocChannel #=", sornel::ChannelCount());
  return channel;
}

uint64_t sornel::SoundingBlockCount() { return State().soundingBlocks.load(std::memory_order_relaxed); }

int sornel::PlayingChannelCount() {
  std::lock_guard<std::mutex> guard(sornel::MixerLock());
  return static_cast<int>(std::count_if(State().channels.begin(), State().channels.end(),
                                        [](IOrmixChannel* channel) { return channel->playing.load() != 0; }));
}

void sornel::StopAllChannels() {
  std::lock_guard<std::mutex> guard(sornel::MixerLock());
  for (IOrmixChannel* channel : State().channels) {
    channel->Seek(0, 0);
    channel->Stop();
  }
}

void sornel::SetMasterVolume(double volume) { State().masterVolume.store(volume, std::memory_order_relaxed); }

double sornel::MasterVolume() { return State().masterVolume.load(std::memory_order_relaxed); }

void sornel::RequestCapture(float* destination, unsigned capacityFrames) {
  std::lock_guard<std::mutex> guard(sornel::MixerLock());
  MixerState& state = State();
  state.captureDestination = destination;
  state.captureCapacityFrames = capacityFrames;
  state.capturePending = true;
}
