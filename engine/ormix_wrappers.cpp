/*
 * Ties application-held sounds and channels to the native mixer objects while keeping the
 * reference counts balanced. Cueing a sound first empties the channel wrapper of its earlier
 * source, then joins wrapper, sound and native channel and takes one reference, which DropSource_
 * later gives back. The control methods look up the native channel through Channel_ on each call
 * and answer 0 when there is none.
 */
#include "engine/ormix_wrappers.h"

#include <type_traits>

#include "engine/channel.h"
#include "engine/music.h"
#include "engine/sound.h"

void sornel::DisposeWhenIdle::operator()(IOrmixChannel* channel) const { channel->MarkDisposeWhenIdle(); }

// --- TOrmixChannel

TOrmixChannel::~TOrmixChannel() {
  DropSource_();
  // The channel goes after the references on its source.
  _channel = std::monostate{};
}

IOrmixChannel* TOrmixChannel::Channel_() const {
  return std::visit(
      [](const auto& held) -> IOrmixChannel* {
        // std::monostate has no get(), so the choice must be made at compile time for the visitor
        // to build.
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::monostate>)
          return nullptr;
        else
          return held.get();
      },
      _channel);
}

void TOrmixChannel::DropSource_() {
  // The native pointer is read through the sound wrapper, so this must come before _sound.reset(),
  // which may destroy that wrapper.
  if (_sound) sornel::ReleaseMusic(_sound->_sound);
  sornel::ReleaseMusic(_musicSource);
  _sound.reset();
  _music.reset();
  _musicSource = nullptr;
}

int TOrmixChannel::Stop() {
  if (IOrmixChannel* channel = Channel_()) channel->Stop();
  return 0;
}

int TOrmixChannel::SetPaused(int paused) {
  if (IOrmixChannel* channel = Channel_()) channel->SetPaused(paused);
  return 0;
}

int TOrmixChannel::SetVolume(float volume) {
  if (IOrmixChannel* channel = Channel_()) channel->SetVolume(volume);
  return 0;
}

int TOrmixChannel::SetPan(float pan) {
  if (IOrmixChannel* channel = Channel_()) channel->SetPan(pan);
  return 0;
}

int TOrmixChannel::SetDepth(float depth) {
  if (IOrmixChannel* channel = Channel_()) channel->SetDepth(depth);
  return 0;
}

int TOrmixChannel::SetRate(float rate) {
  if (IOrmixChannel* channel = Channel_()) channel->SetRate(rate);
  return 0;
}

int TOrmixChannel::Playing() {
  IOrmixChannel* channel = Channel_();
  return channel ? channel->Playing() : 0;
}

int TOrmixChannel::SetChannelRateAdjuster(double delta) {
  if (IOrmixChannel* channel = Channel_()) channel->AdjustRate(delta);
  return 0;
}

// --- TOrmixSound

TOrmixSound::~TOrmixSound() {
  sornel::ReleaseMusic(_sound);
  _sound = nullptr;
  _audiosample.reset();
}

std::shared_ptr<TChannel> TOrmixSound::Cue(std::shared_ptr<TChannel> channel) {
  // Returning before DropSource_ leaves a passed-in channel with the sound it already had.
  if (!_sound) return nullptr;
  auto wrapper = std::dynamic_pointer_cast<TOrmixChannel>(channel);
  if (wrapper)
    wrapper->DropSource_();
  else
    wrapper = std::make_shared<TOrmixChannel>();
  wrapper->_sound = shared_from_this();
  IOrmixChannel* held = wrapper->Channel_();
  // Cueing a held channel attaches the sound to it; without one, Cue makes a channel of the mixer's list.
  IOrmixChannel* cued = _sound->Cue(held);
  // Wrapping the held pointer a second time would run the old holder's deleter on the very channel
  // just cued.
  if (cued != held) wrapper->_channel = sornel::MixerChannel(cued);
  // This reference belongs to the channel wrapper and is separate from the one ~TOrmixSound gives
  // back.
  _sound->Retain();
  return wrapper;
}

std::shared_ptr<TChannel> TOrmixSound::Play(std::shared_ptr<TChannel> channel) {
  auto wrapper = Cue(std::move(channel));
  ChannelResume(wrapper);
  return wrapper;
}
