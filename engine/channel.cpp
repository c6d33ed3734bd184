#include "engine/channel.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "engine/channel_voice.h"
#include "engine/mixer.h"
#include "engine/music.h"

namespace {

int ClampToInt(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

}  // namespace

IOrmixChannel::IOrmixChannel() : voice(std::make_unique<ChannelVoice>()) {}

IOrmixChannel::~IOrmixChannel() {
  // The lock and the voice go with the members; the source's reference is given back last.
  IOrmixMusic* old = source;
  source = nullptr;
  sornel::ReleaseMusic(old);
}

void IOrmixChannel::Stop() {
  // Under the channel lock: Mix decides whether the channel has run dry under it too, so a stop or
  // a resume is never overwritten by a decision made on the state before it.
  std::lock_guard<std::mutex> guard(lock);
  playing.store(0);
  sourceEnded.store(0);
  if (source) source->SetStatus(0);
}

void IOrmixChannel::SetPaused(int paused) {
  if (paused == 1) {
    Stop();
    return;
  }
  std::lock_guard<std::mutex> guard(lock);
  sourceEnded.store(0);
  playing.store(1);
  if (source) source->SetStatus(1);
}

void IOrmixChannel::SetVolume(float value) {
  if (value < 0) value = 0;
  volume.store(value, std::memory_order_relaxed);
  voice->volume.store(value, std::memory_order_relaxed);
}

void IOrmixChannel::SetPan(float pan) { voice->SetBalance(std::clamp(pan, -1.0f, 1.0f)); }

void IOrmixChannel::SetDepth(float /*depth*/) {}

void IOrmixChannel::SetRate(float value) {
  rate.store(value, std::memory_order_relaxed);
  voice->rate.store(value, std::memory_order_relaxed);
  if (source) source->step.store(value);
}

int IOrmixChannel::Playing() { return playing.load(); }

int IOrmixChannel::BytesPerFrame() const { return (bits.load() / 8) * channels.load(); }

int IOrmixChannel::GetPosition(int mode) {
  if (mode == 0) return position.load();
  if (mode == 1 || mode == 2) return sornel::ConvertPcmBytes(position.load(), mode, BytesPerFrame(), sampleRate.load());
  return source ? source->GetPosition(mode) : 0;
}

int IOrmixChannel::GetLength(int mode) {
  if (mode == 0) return length.load();
  if (mode == 1 || mode == 2) return sornel::ConvertPcmBytes(length.load(), mode, BytesPerFrame(), sampleRate.load());
  return source ? source->GetLength(mode) : 0;
}

void IOrmixChannel::Seek(int newPosition, int mode) {
  if (!source) return;
  std::lock_guard<std::mutex> guard(lock);
  sourceEnded.store(0);
  source->LockedSeek(newPosition, mode);
  position.store(source->position.load());
}

int IOrmixChannel::GetLoopMode() { return loopFlag.load(); }

void IOrmixChannel::SetLoopMode(int loop) { loopFlag.store(loop != 0 ? 1 : 0); }

void IOrmixChannel::SetLoopPoints(int startFrame, int lengthFrames) {
  const int64_t frameBytes = BytesPerFrame();
  loopStart.store(ClampToInt(startFrame * frameBytes));
  loopLength.store(ClampToInt(lengthFrames * frameBytes));
}

void IOrmixChannel::GetLevels(double* left, double* right) {
  const bool live = source != nullptr && playing.load() == 1;
  if (left) *left = live ? voice->leftLevel.load(std::memory_order_relaxed) : 0.0;
  if (right) *right = live ? voice->rightLevel.load(std::memory_order_relaxed) : 0.0;
}

int IOrmixChannel::IsSeekable() { return source ? source->IsSeekable() : 0; }

int IOrmixChannel::Mix(float* out, unsigned frames) {
  if (!source) return 0;
  const int playingNow = playing.load();
  if (playingNow == 0 && voice->rateAdjuster.load(std::memory_order_relaxed) == 0.0) return 0;

  {
    std::lock_guard<std::mutex> guard(lock);
    bool ranDry = false;
    const bool draining = sourceEnded.load() != 0;
    if (!draining) {
      source->position.store(position.load());
      source->status.store(playingNow);
      source->loopStart.store(loopStart.load());
      source->loopLength.store(loopLength.load());
      source->loopMode.store(loopFlag.load());
    }
    voice->active = playingNow;

    // The voice counts its block in output bytes (8 per stereo float frame).
    const unsigned blockFrames = std::min<unsigned>(frames, INT_MAX / 8);
    voice->BeginBlock(out, static_cast<int>(blockFrames) * 8, sornel::MasterVolume());
    while (voice->Render() == 1) {
      uint8_t* fill = voice->FillPointer();
      const int fillBytes = voice->FillBytes();
      std::fill(fill, fill + fillBytes, voice->SilenceByte());
      if (sourceEnded.load() != 0) {
        // Everything the source gave has been rendered: the rest of the block is silence.
        ranDry = true;
        voice->AfterFill(0);
        continue;
      }
      source->step.store(voice->step, std::memory_order_relaxed);
      const int got = source->LockedFillBuffer(fill, fillBytes);
      voice->AfterFill(got);
      if (source->GetStatus() == 0) {
        sourceEnded.store(1);
        // Nothing came, or the voice plays backwards (it stops at the start of what it holds and
        // never asks again): nothing more will be heard after this block.
        if (got <= 0 || voice->step < 0) ranDry = true;
      }
    }
    position.store(source->position.load());
    if (ranDry) {
      playing.store(0);
      sourceEnded.store(0);
    }
  }
  return 0;
}

int IOrmixChannel::ThreadProc() { return 0; }

void IOrmixChannel::AdjustRate(double delta) {
  std::lock_guard<std::mutex> guard(lock);
  const double current = voice->rateAdjuster.load(std::memory_order_relaxed);
  const bool opposite = (delta > 0 && current < 0) || (delta < 0 && current > 0);
  voice->rateAdjuster.store(opposite ? delta : current + delta, std::memory_order_relaxed);
}

void IOrmixChannel::MarkDisposeWhenIdle() { disposeWhenIdle.store(1); }
