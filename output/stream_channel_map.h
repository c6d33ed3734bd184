#pragma once
// The channel map of the PulseAudio stream RtAudio opens.
//
// RtAudio's PulseAudio API opens its stream with libpulse's simple API and hands it no channel map, so
// libpulse gives the stream's N channels its own default order (6 channels: front-left, front-left-of-center,
// front-center, front-right, front-right-of-center, rear-center), not the sink's: the server then remixes
// them into the sink, and on a 5.1 sink the stream can reach neither the LFE nor the rear speakers, nor any
// speaker at its own level (front-left alone came out 4 dB low on a PulseAudio 2.1 sink). Opened with the
// sink's own map, the stream's channels are the sink's, one for one, and the server copies them unchanged.
//
// So this program defines pa_simple_new, libpulse's function that makes such a stream, in front of libpulse's
// own (the dynamic linker looks in the program first, for RtAudio's calls too): it calls libpulse's with the
// channel map armed by a ChannelMapForNextStream on the calling thread, for a playback stream on the armed
// sink with the armed number of channels that asks for no map of its own. Any other call passes through as it
// came. The program's link exports the symbol (output/CMakeLists.txt).
//
// Threads: the thread that opens the stream (the arming is its own).

#include <string>
#include <vector>

namespace sornel {

// While it lives, the next PulseAudio playback stream opened on this thread on `sink` with as many channels as
// `positions` names gets `positions` (server names: "front-left", "lfe", "aux0", ...) as its channel map.
class ChannelMapForNextStream {
 public:
  ChannelMapForNextStream(std::string sink, const std::vector<std::string>& positions);
  ~ChannelMapForNextStream();
  ChannelMapForNextStream(const ChannelMapForNextStream&) = delete;
  ChannelMapForNextStream& operator=(const ChannelMapForNextStream&) = delete;

  // A stream was opened with the map.
  bool Used() const { return armed_.used; }

  // What is armed; the thread's pointer to it lives as long as this object.
  struct Armed {
    std::string sink;
    std::vector<int> positions;  // libpulse's channel positions; empty arms nothing
    bool used = false;
  };

 private:
  Armed armed_;
  Armed* previous_;
};

}  // namespace sornel
