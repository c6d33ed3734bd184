/*
 * Turns the application's plain calls into operations on the engine's native objects, mostly by
 * resolving a shared wrapper to its native channel or music and forwarding the call. Sources are
 * loaded first, then either copied whole into a sample, cued on a mixer channel, or handed to a
 * decoding stream that writes to memory. Both kinds of channel wrapper take their own reference on
 * the native music and also keep the TMusic alive. Calls that steer or query a channel accept any
 * TChannel and fall back to a fixed result when there is no native channel behind it.
 */
#include "engine/functions.h"

#include <mutex>

#include "engine/channel.h"
#include "engine/effect.h"
#include "engine/log.h"
#include "engine/mem_audio_stream.h"
#include "engine/mixer.h"
#include "engine/music.h"
#include "engine/notify.h"
#include "engine/ormix_wrappers.h"
#include "engine/tmusic.h"
#include "output/loader.h"
#include "output/stream_driver.h"

namespace {
// The native channel of `channel` when it is an engine channel wrapper, else null.
IOrmixChannel* NativeChannel(const std::shared_ptr<TChannel>& channel) {
  // dynamic_cast gives null both for a null pointer and for another kind of TChannel, so callers
  // need a single test for every unusable argument.
  auto* wrapper = dynamic_cast<TOrmixChannel*>(channel.get());
  return wrapper ? wrapper->Channel_() : nullptr;
}

// The music the source names: itself for a TMusic, else what the loaders make of it.
std::shared_ptr<TMusic> MusicOf(const sornel::SourceObject& source) {
  // A held TMusic pointer is passed on even when it is null, so callers test the result as well as
  // its Music.
  if (const auto* music = std::get_if<std::shared_ptr<TMusic>>(&source)) return *music;
  return OpenMusicSource(source);
}

// The native hook music names are handed to; it does nothing.
void NameHook(IOrmixMusic* /*music*/, const char* /*name*/) {}
}  // namespace

void sornel::StartOrmixEngine() {
  static std::once_flag started;
  // Callers arriving together wait here until the first has finished, so none returns with the
  // loader list still missing.
  std::call_once(started, [] {
    sornel::StartAudioModule();
    sornel::Loaders();
  });
}

int SetEngineLogging(int flag) {
  sornel::SetEngineLogSwitch(flag);
  return 0;
}

// The copy happens in a later mix, after this call has returned, so `destination` must stay valid
// until then.
int RequestMixCapture(float* destination, unsigned frames) {
  sornel::RequestCapture(destination, frames);
  return 0;
}

int SelectStreamDriver(const std::string& name) {
  TOrmixStreamDriver::SetDriver(name);
  return 0;
}

std::shared_ptr<TMusic> OpenMusicSource(const sornel::SourceObject& source) { return OrmixLoader::Load(source); }

std::string MusicFilterText(int allSupported, int allFiles) {
  return OrmixLoader::GetExtensions(allSupported, allFiles);
}

std::shared_ptr<TAudioSample> DecodeMusicSample(const sornel::SourceObject& source) {
  std::shared_ptr<TMusic> music = OpenMusicSource(source);
  if (!music || !music->Music) return nullptr;
  // Mode 1 counts frames and mode 0 bytes: 1,000 frames of 16-bit stereo give 1,000 and 4,000. The
  // same length in 32-bit stereo is 8,000 bytes, twice what a 16-bit stereo sample of 1,000 frames
  // holds, hence the frame size test below.
  const int frames = music->GetLength(1);
  const int bytes = music->GetLength(0);
  const int format = music->GetFormat();
  // The format code is chosen from channels and bits alone: a 32-bit source, or one of three
  // channels, has more bytes per frame than its code holds, and would overrun the sample.
  if (music->Music->BytesPerFrame() != sornel::FormatBytesPerFrame(format)) return nullptr;
  std::shared_ptr<TAudioSample> sample = TAudioSample::Create(frames, music->GetSampleRate(), format);
  if (!sample) return nullptr;
  // One fill delivers the whole length; never more than the sample holds.
  if (sample->capacity > 0) music->FillBuffer(sample->samples, std::min(bytes, sample->capacity));
  return sample;
}

std::shared_ptr<TOrmixChannel> PrepareMusicChannel(const sornel::SourceObject& source, int loop) {
  std::shared_ptr<TMusic> music = MusicOf(source);
  if (!music || !music->Music) return nullptr;
  IOrmixMusic* native = music->Music;
  native->SetLoopMode(loop);
  // Separate from the reference Cue takes for the channel: the two holders can let go in either
  // order.
  native->Retain();  // the wrapper's reference
  auto wrapper = std::make_shared<TOrmixChannel>();
  wrapper->_musicSource = native;
  wrapper->_music = music;
  // Cue(nullptr) makes a new channel with its playing flag at 0 and adds it to the mixer, so
  // nothing is heard until SetPaused(0).
  wrapper->_channel = sornel::MixerChannel(native->Cue(nullptr));
  // Cue resets the loop region to the whole length but does not carry over the loop mode, so the
  // channel is given it here.
  wrapper->Channel_()->SetLoopMode(loop);
  return wrapper;
}

std::shared_ptr<TOrmixChannel> StartMusicChannel(const sornel::SourceObject& source, int loop) {
  std::shared_ptr<TOrmixChannel> channel = PrepareMusicChannel(source, loop);
  if (channel) channel->SetPaused(0);
  return channel;
}

std::shared_ptr<TOrmixChannel> DecodeMusicToMemory(const sornel::SourceObject& source, void* destination,
                                                   int capacityBytes) {
  std::shared_ptr<TMusic> music;
  // Only a TMusic or a text is accepted; any other kind of source leaves `music` null and ends
  // below.
  if (const auto* given = std::get_if<std::shared_ptr<TMusic>>(&source))
    music = *given;
  else if (const auto* text = std::get_if<std::string>(&source))
    music = OpenMusicSource(*text);
  if (!music || !music->Music) return nullptr;
  IOrmixMusic* native = music->Music;
  // A TMusic passed in may already have been partly read, so it is rewound before the stream that
  // decodes it is created.
  native->LockedSeek(0, 1);
  auto wrapper = std::make_shared<TOrmixChannel>();
  native->Retain();  // the wrapper's reference
  wrapper->_musicSource = native;
  wrapper->_music = music;
  // Never in the mixer's list, so nobody else would ever destroy it: the wrapper does.
  wrapper->_channel = sornel::OwnedChannel(std::make_unique<MemAudioStream>(native, destination, capacityBytes));
  return wrapper;
}

int ChannelLength(const std::shared_ptr<TChannel>& channel, int mode) {
  IOrmixChannel* native = NativeChannel(channel);
  return native ? native->GetLength(mode) : 0;
}

int ChannelPosition(const std::shared_ptr<TChannel>& channel, int mode) {
  IOrmixChannel* native = NativeChannel(channel);
  return native ? native->GetPosition(mode) : 0;
}

int ChannelSeek(const std::shared_ptr<TChannel>& channel, int position, int mode) {
  IOrmixChannel* native = NativeChannel(channel);
  if (!native) return -1;
  // The 0 that follows means the request reached a native channel, not that the position changed.
  native->Seek(position, mode);
  return 0;
}

int ChannelSeekable(const std::shared_ptr<TChannel>& channel) {
  IOrmixChannel* native = NativeChannel(channel);
  return native ? native->IsSeekable() : -1;
}

int ChannelLoopMode(const std::shared_ptr<TChannel>& channel) {
  IOrmixChannel* native = NativeChannel(channel);
  return native ? native->GetLoopMode() : 0;
}

int ChannelSetLoopMode(const std::shared_ptr<TChannel>& channel, int loop) {
  if (IOrmixChannel* native = NativeChannel(channel)) native->SetLoopMode(loop);
  return 0;
}

int ChannelSetLoopRegion(const std::shared_ptr<TChannel>& channel, int startFrame, int lengthFrames) {
  if (IOrmixChannel* native = NativeChannel(channel)) native->SetLoopPoints(startFrame, lengthFrames);
  return 0;
}

int ChannelLevels(const std::shared_ptr<TChannel>& channel, double* left, double* right) {
  if (IOrmixChannel* native = NativeChannel(channel)) native->GetLevels(left, right);
  return 0;
}

int ChannelAddEffect(const std::shared_ptr<TChannel>& channel, const std::shared_ptr<TOrmixEffect>& effect) {
  IOrmixChannel* native = NativeChannel(channel);
  if (!native || !effect || !effect->_effect) return 0;
  IOrmixEffect* inserted = effect->_effect;
  sornel::WithMixerLock([&] {
    // The old source must be saved before it is replaced, or the effect would end up wrapping
    // itself. Adding A and then B to a channel playing S gives B, then A, then S, so the newest
    // effect is the one the channel pulls from. Attach comes last and finds both links in place.
    inserted->innerSource = native->source;
    native->source = inserted;
    inserted->Attach();
  });
  return 1;
}

int SetMixerVolume(double volume) {
  sornel::SetMasterVolume(volume);
  return 0;
}

std::monostate MusicNameHook(const sornel::SourceObject& source, const sornel::SourceObject& name) {
  std::shared_ptr<TMusic> music = OpenMusicSource(source);
  const auto* text = std::get_if<std::string>(&name);
  // A name that is not text, or is empty, skips the hook, though the source has been loaded by
  // then.
  if (music && music->Music && text && !text->empty()) NameHook(music->Music, text->c_str());
  return {};
}

int CallFillBuffer(const std::shared_ptr<TMusic>& music, void* buffer, int bytes) {
  return music ? music->FillBuffer(buffer, bytes) : 0;
}

std::shared_ptr<TOrmixChannel> CreateAudioCallbackStream() {
  Notify("CreateAudioCallbackStream will only work if threading is enabled", 0);
  return nullptr;
}
