#pragma once
// The process-wide mixer: an ordered list of channels rendered into every output block.
//
// What the output thread may touch: MixAll, and through it each listed channel's Mix and its
// source's FillBuffer, under the mixer lock. It allocates nothing, frees nothing and does no I/O:
// on the output thread (engine/output_thread.h) a disposed channel goes to the engine's service
// thread to be destroyed.
//
// Threads: MixAll on the output thread; everything else on the application thread.

#include <cstdint>
#include <mutex>

class IOrmixChannel;

// Renders `frames` interleaved stereo float frames into `out` (every float written), applies the
// master volume, clips to ±1 and serves a pending capture request. Channels marked
// dispose-when-idle that have stopped leave the list first: destroyed here, or on the output
// thread handed to the service thread. Threads: the output thread, or any thread rendering
// off-line (one at a time: it takes the mixer lock).
void MixAll(float* out, unsigned frames);

namespace sornel {

// Which output stream mixes. A stream claims the mixer when it starts, and a driver that lets go of a
// stream claims it again; MixAllClaimed renders only for the newest claim and gives silence to any other. A
// stream that is being replaced keeps calling until it is closed (on a thread of its own, late on a loaded
// machine): unclaimed, it would take the first block of whatever starts playing meanwhile into a stream that
// is about to be thrown away, and that block would never be heard.
// Threads: application (ClaimMixer), output (MixAllClaimed).
uint64_t ClaimMixer();
void MixAllClaimed(uint64_t claim, float* out, unsigned frames);

}  // namespace sornel

// A new channel appended to the list (logs "AllocChannel #=" and the list's length).
IOrmixChannel* AllocChannel();

namespace sornel {

// MixAll's first pass, on the calling thread: destroys the listed channels that are marked
// dispose-when-idle and have stopped. For the application thread when it wants what they hold gone
// now (the recording's memory before the next one is loaded), not a block later.
// Threads: application (never the output thread).
void DisposeIdleChannels();

// Appends an existing channel to the list, under the mixer lock.
void AppendChannel(IOrmixChannel* channel);

// Counts the list, under the mixer lock.
int ChannelCount();

// How many blocks MixAll has rendered with at least one channel playing (or still running out on
// its rate adjuster). The output driver compares it between ticks to tell whether anything has
// sounded lately. Threads: any.
uint64_t SoundingBlockCount();

// How many listed channels are playing, under the mixer lock. Threads: application.
int PlayingChannelCount();

// Every listed channel stops and goes back to the start of its source, as at the end of its data:
// the output is gone, nothing is heard, and what shows the channel's level and position must say
// so. Threads: application.
void StopAllChannels();

// Master volume, 1.0 at start; no clamping.
void SetMasterVolume(double volume);
double MasterVolume();

// The next MixAll copies min(its frames, `capacityFrames`) frames of its finished block to
// `destination` once; a second request before that block replaces the first.
void RequestCapture(float* destination, unsigned capacityFrames);

// The mixer lock, first in the lock order (mixer, channel, source). Held by MixAll for both of its
// passes; taken by Cue, appending, counting, capture requests and effect insertion.
std::mutex& MixerLock();

// Runs `body` with the mixer lock held.
template <class Body>
void WithMixerLock(Body&& body) {
  std::lock_guard<std::mutex> guard(MixerLock());
  body();
}

}  // namespace sornel
