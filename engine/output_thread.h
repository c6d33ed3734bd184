#pragma once
// The output (real-time) thread and what it must not do itself.
//
// The thread that runs the driver's callback marks itself with an OutputThreadScope around MixAll.
// While marked, the engine does nothing there that can take long: the channels MixAll disposes of
// (with their voices, their sources, the sources' streams and the memory under those) are handed to
// the engine's service thread to be destroyed, and engine log lines are queued for the service
// thread to write, in order. MixAll called on an unmarked thread (off-line rendering, tests)
// destroys what it disposes of itself.
//
// What may run on the output thread: MixAll and, through it, IOrmixChannel::Mix, ChannelVoice's
// rendering and the sources' FillBuffer (memory copies only: no source reads a file there), the
// mixer lock, a channel's lock and a source's lock (held elsewhere only for a single store or one
// fill), RetireChannel, OrmixLog (queued) and WakeEngineService. Nothing else.

class IOrmixChannel;

namespace sornel {

// Marks the calling thread as the output thread for its lifetime. Threads: the output thread.
class OutputThreadScope {
 public:
  OutputThreadScope();
  ~OutputThreadScope();
  OutputThreadScope(const OutputThreadScope&) = delete;
  OutputThreadScope& operator=(const OutputThreadScope&) = delete;

 private:
  bool previous_;
};

// Whether the calling thread is marked. Threads: any.
bool OnOutputThread();

// Starts the service thread once (later calls do nothing). The output driver starts it before it
// opens a stream; until then retired channels and queued lines wait for DrainEngineService.
// Threads: application.
void StartEngineService();

// Hands a channel that is out of the mixer's list to the service thread, which destroys it. Never
// blocks, never allocates. Threads: any (the output thread in practice).
void RetireChannel(IOrmixChannel* channel);

// Wakes the service thread: there is work. Never blocks. Threads: any.
void WakeEngineService();

// Does the service thread's pending work now, on the calling thread: writes the queued log lines
// and destroys the retired channels. Returns once both are done. Also runs at process exit.
// Threads: any thread but the output thread.
void DrainEngineService();

}  // namespace sornel
