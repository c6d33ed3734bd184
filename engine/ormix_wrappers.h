#pragma once
// The application-side wrappers of the engine's native objects: TOrmixSound (an in-memory sound),
// TOrmixChannel (a playing voice) and TOrmixEffect. Each holds counted references on native music
// sources and gives each one back exactly once when it is destroyed.
//
// Threads: main thread only. The native calls they reach take the engine's locks themselves.

#include <memory>
#include <variant>

#include "engine/audio_driver.h"

class IOrmixChannel;
class IOrmixMusic;
class IOrmixEffect;
class IOrmixSound;
class TMusic;
class TOrmixSound;

namespace sornel {

// Lets go of a channel of the mixer's list: marks it dispose-when-idle, and the mixer destroys it once it
// has stopped playing.
struct DisposeWhenIdle {
  void operator()(IOrmixChannel* channel) const;
};

// A channel of the mixer's list, held until the holder lets go of it.
using MixerChannel = std::unique_ptr<IOrmixChannel, DisposeWhenIdle>;
// A channel that is never in the mixer's list (a decoding stream): nobody else would destroy it, so its
// holder does, which stops and joins its worker.
using OwnedChannel = std::unique_ptr<IOrmixChannel>;

}  // namespace sornel

// A channel as the application holds it. It plays either an in-memory sound (`_sound`) or a music
// (`_music`), and holds one counted reference on that one's native source.
//
// Destruction gives that reference back, then lets the native channel go as its type says: a channel
// of the mixer's list (sornel::MixerChannel) is marked dispose-when-idle; a decoding stream
// (sornel::OwnedChannel) is destroyed.
class TOrmixChannel : public TChannel {
 public:
  TOrmixChannel() = default;
  ~TOrmixChannel() override;
  TOrmixChannel(const TOrmixChannel&) = delete;
  TOrmixChannel& operator=(const TOrmixChannel&) = delete;

  // Forward to the native channel; without one they do nothing. Each gives 0 except Playing.
  int Stop() override;
  int SetPaused(int paused) override;
  int SetVolume(float volume) override;
  int SetPan(float pan) override;
  int SetDepth(float depth) override;
  int SetRate(float rate) override;
  int Playing() override;
  int Lock() { return 0; }
  int Unlock() { return 0; }
  // The native channel's AdjustRate(delta), under its lock.
  int SetChannelRateAdjuster(double delta);

  // Gives back the reference held on the current sound's or music's native source and forgets both.
  void DropSource_();
  // The native channel, whoever destroys it; null without one.
  IOrmixChannel* Channel_() const;

  std::shared_ptr<TOrmixSound> _sound;  // the sound last cued on this channel
  std::variant<std::monostate, sornel::MixerChannel, sornel::OwnedChannel> _channel;
  std::shared_ptr<TMusic> _music;       // the music it plays
  IOrmixMusic* _musicSource = nullptr;  // the native source of `_music` this wrapper retained
};

// A sound made by TOrmixDriver::CreateSound over a TAudioSample's PCM. Holds one reference on its
// native sound and keeps the sample (its memory) alive.
class TOrmixSound : public TSound, public std::enable_shared_from_this<TOrmixSound> {
 public:
  TOrmixSound() = default;
  ~TOrmixSound() override;
  TOrmixSound(const TOrmixSound&) = delete;
  TOrmixSound& operator=(const TOrmixSound&) = delete;

  // Attaches this sound to `channel` when it is a TOrmixChannel (giving back what that wrapper held),
  // else to a new channel wrapper; the channel is left paused. Null when there is no native sound.
  std::shared_ptr<TChannel> Cue(std::shared_ptr<TChannel> channel) override;
  // Cue, then resume.
  std::shared_ptr<TChannel> Play(std::shared_ptr<TChannel> channel) override;

  std::shared_ptr<TAudioSample> _audiosample;
  IOrmixSound* _sound = nullptr;
};

// Holds a native effect; nothing in the engine sets one. Destruction leaves the effect alone.
class TOrmixEffect {
 public:
  IOrmixEffect* _effect = nullptr;
};
