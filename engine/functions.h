#pragma once
// The engine functions the application calls: start-up, logging, loading music, making channels
// from music, querying and steering a channel, the master volume and a capture of the mixed output.
//
// A channel argument counts only when it is a TOrmixChannel with a native channel; anything else,
// null included, gets the fallback result named below and nothing happens.
//
// Threads: application thread. The native operations take the engine's locks as they need.

#include <memory>
#include <string>

#include "engine/audio_driver.h"
#include "engine/source_object.h"

class TOrmixChannel;
class TOrmixEffect;

namespace sornel {

// Once: starts the audio-driver framework and creates the loader list. Later calls do nothing.
void StartOrmixEngine();

}  // namespace sornel

// Log switch ← flag (only 1 turns logging on). Gives 0.
int SetEngineLogging(int flag);
// The next mixed block copies min(its frames, `frames`) frames to `destination`, once. Gives 0.
int RequestMixCapture(float* destination, unsigned frames);
// Selects the output stream driver by name (messages and effects are the registry's). Gives 0.
int SelectStreamDriver(const std::string& name);

// OrmixLoader::Load(source).
std::shared_ptr<TMusic> OpenMusicSource(const sornel::SourceObject& source);
// OrmixLoader::GetExtensions(a, b).
std::string MusicFilterText(int allSupported, int allFiles);
// The whole of a loaded source in a new sample whose format fits it (8- or 16-bit, 1 or 2
// channels); null when nothing loads it or its layout has no sample format.
std::shared_ptr<TAudioSample> DecodeMusicSample(const sornel::SourceObject& source);

// A channel wrapper over a new mixer channel playing `source` (a TMusic as it is, else loaded),
// attached and paused, with `loop` as loop mode; null when nothing loads. The wrapper holds one
// reference on the music's source.
std::shared_ptr<TOrmixChannel> PrepareMusicChannel(const sornel::SourceObject& source, int loop);
// PrepareMusicChannel, then resumed.
std::shared_ptr<TOrmixChannel> StartMusicChannel(const sornel::SourceObject& source, int loop);
// Decodes `source` (a TMusic, or a text to load) from its start into `destination` on a worker
// thread, never writing at or past destination + capacityBytes. The wrapper owns the decoding
// stream: discarding it stops and joins the worker. Null when nothing loads.
std::shared_ptr<TOrmixChannel> DecodeMusicToMemory(const sornel::SourceObject& source, void* destination,
                                                   int capacityBytes);

// Queries and settings of a channel [fallback].
int ChannelLength(const std::shared_ptr<TChannel>& channel, int mode);              // [0]
int ChannelPosition(const std::shared_ptr<TChannel>& channel, int mode);            // [0]
int ChannelSeek(const std::shared_ptr<TChannel>& channel, int position, int mode);  // [−1]
int ChannelSeekable(const std::shared_ptr<TChannel>& channel);                      // [−1]
int ChannelLoopMode(const std::shared_ptr<TChannel>& channel);                      // [0]
int ChannelSetLoopMode(const std::shared_ptr<TChannel>& channel, int loop);         // 0
int ChannelSetLoopRegion(const std::shared_ptr<TChannel>& channel, int startFrame,
                         int lengthFrames);  // 0
// Writes the two meter levels; leaves them alone for a non-channel. Gives 0.
int ChannelLevels(const std::shared_ptr<TChannel>& channel, double* left, double* right);
// Puts the effect in front of the channel's source (under the mixer lock) and attaches it: 1;
// 0 for a non-channel or an effect wrapper without an effect.
int ChannelAddEffect(const std::shared_ptr<TChannel>& channel, const std::shared_ptr<TOrmixEffect>& effect);
// Master volume ← volume, no clamping. Gives 0.
int SetMixerVolume(double volume);

// Loads `source` and hands it with the name to an empty hook. Gives nothing.
std::monostate MusicNameHook(const sornel::SourceObject& source, const sornel::SourceObject& name);
// music->FillBuffer(buffer, bytes); 0 for null.
int CallFillBuffer(const std::shared_ptr<TMusic>& music, void* buffer, int bytes);
// Unavailable: shows "CreateAudioCallbackStream will only work if threading is enabled" and gives
// null.
std::shared_ptr<TOrmixChannel> CreateAudioCallbackStream();
