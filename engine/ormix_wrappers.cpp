#include "engine/ormix_wrappers.h"

#include "engine/channel.h"
#include "engine/music.h"
#include "engine/sound.h"

// --- TOrmixChannel

TOrmixChannel::~TOrmixChannel() {
  DropSource_();
  if (!_channel) return;
  if (_ownsChannel)
    delete _channel;
  else
    _channel->MarkDisposeWhenIdle();
}

void TOrmixChannel::DropSource_() {
  if (_sound) ReleaseMusic(_sound->_sound);
  ReleaseMusic(_musicSource);
  _sound.reset();
  _music.reset();
  _musicSource = nullptr;
}

int TOrmixChannel::Stop() {
  if (_channel) _channel->Stop();
  return 0;
}

int TOrmixChannel::SetPaused(int paused) {
  if (_channel) _channel->SetPaused(paused);
  return 0;
}

int TOrmixChannel::SetVolume(float volume) {
  if (_channel) _channel->SetVolume(volume);
  return 0;
}

int TOrmixChannel::SetPan(float pan) {
  if (_channel) _channel->SetPan(pan);
  return 0;
}

int TOrmixChannel::SetDepth(float depth) {
  if (_channel) _channel->SetDepth(depth);
  return 0;
}

int TOrmixChannel::SetRate(float rate) {
  if (_channel) _channel->SetRate(rate);
  return 0;
}

int TOrmixChannel::Playing() { return _channel ? _channel->Playing() : 0; }

int TOrmixChannel::SetChannelRateAdjuster(double delta) {
  if (_channel) _channel->AdjustRate(delta);
  return 0;
}

// --- TOrmixSound

TOrmixSound::~TOrmixSound() {
  ReleaseMusic(_sound);
  _sound = nullptr;
  _audiosample.reset();
}

std::shared_ptr<TChannel> TOrmixSound::Cue(std::shared_ptr<TChannel> channel) {
  if (!_sound) return nullptr;
  auto wrapper = std::dynamic_pointer_cast<TOrmixChannel>(channel);
  if (wrapper)
    wrapper->DropSource_();
  else
    wrapper = std::make_shared<TOrmixChannel>();
  wrapper->_sound = shared_from_this();
  wrapper->_channel = _sound->Cue(wrapper->_channel);
  _sound->Retain();
  return wrapper;
}

std::shared_ptr<TChannel> TOrmixSound::Play(std::shared_ptr<TChannel> channel) {
  auto wrapper = Cue(std::move(channel));
  ChannelResume(wrapper);
  return wrapper;
}
