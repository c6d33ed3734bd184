// IOrmixMusic::Cue: attaching a source to a channel. It belongs to the channel model (it writes the
// channel's state under the mixer lock), so it lives here rather than with the source base.

#include "engine/channel.h"
#include "engine/channel_voice.h"
#include "engine/mixer.h"
#include "engine/music.h"

IOrmixChannel* IOrmixMusic::Cue(IOrmixChannel* channel) {
  IOrmixChannel* created = nullptr;
  {
    // The mixer lock keeps the output thread out of the channel while its source and format change.
    std::lock_guard<std::mutex> guard(sornel::MixerLock());
    SetStatus(1);
    if (!channel) channel = created = new IOrmixChannel;
    // Retain before releasing the old source: re-cueing a channel's own source must not let its
    // count touch 0 in between.
    Retain();
    IOrmixMusic* old = channel->source;
    channel->source = this;
    sornel::ReleaseMusic(old);

    channel->sampleRate.store(sampleRate);
    channel->channels.store(channels);
    channel->bits.store(bits);
    channel->length.store(length);
    channel->position.store(0);
    channel->loopStart.store(0);
    channel->loopLength.store(length);
    channel->playing.store(0);
    channel->disposeWhenIdle.store(0);
    channel->sourceEnded.store(0);
    channel->voice->SetFormat(channels, bits, sampleRate);
  }
  if (created) sornel::AppendChannel(created);
  return channel;
}
