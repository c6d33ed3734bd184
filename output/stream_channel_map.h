#pragma once
// The sink and the channel map of the PulseAudio stream RtAudio opens.
//
// RtAudio's PulseAudio API opens its stream with libpulse's simple API and hands it no channel map, so
// libpulse gives the stream's N channels its own default order (6 channels: front-left, front-left-of-center,
// front-center, front-right, front-right-of-center, rear-center), not the sink's: the server then remixes
// them into the sink, and on a 5.1 sink the stream can reach neither the LFE nor the rear speakers, nor any
// speaker at its own level (front-left alone came out 4 dB low on a PulseAudio 2.1 sink). Opened with the
// sink's own map, the stream's channels are the sink's, one for one, and the server copies them unchanged.
//
// Nor may the server move the stream: its channels are those of the sink it was opened on. A stream the
// application named a sink for still follows the default output when that changes, and PulseAudio remixes it
// into the new sink (a stereo stream moved onto a 5.1 sink sounded on the rear and centre speakers until the
// program opened its own stream there); so the stream is opened with PA_STREAM_DONT_MOVE, and the driver opens
// a stream of the new sink's own channels itself when the default output changes or its sink goes away.
//
// Nor can RtAudio be trusted with the sink's name: it names its devices by their descriptions and takes sinks of
// one description for one device, which carries the name of only one of them (two identical USB interfaces; two
// null sinks, both "Null Output"). The stream is opened on the sink the driver names, by that name, whatever
// device RtAudio opens it for.
//
// So this program defines pa_simple_new, libpulse's function that makes such a stream, in front of libpulse's
// own (the dynamic linker looks in the program first, for RtAudio's calls too): a playback stream opened while a
// NextStreamOnSink is armed on the calling thread opens on the armed sink, whichever device RtAudio asks for, and
// gets the armed channel map when it has the armed number of channels and asks for no map of its own.
// pa_stream_connect_playback, which libpulse's pa_simple_new calls to connect it, is defined the same way and adds
// PA_STREAM_DONT_MOVE within such a call. Any other call passes through as it came, and so does every call while
// the armed sink is empty (the server named no default sink). The program's link exports both symbols
// (output/CMakeLists.txt).
//
// Threads: the thread that opens the stream (the arming is its own).

#include <string>
#include <vector>

namespace sornel {

// While it lives, the next PulseAudio playback stream opened on this thread opens on `sink` (whatever device its
// caller names) and stays there, and gets `positions` (server names: "front-left", "lfe", "aux0", ...) as its
// channel map when it has as many channels (no positions: the stream keeps libpulse's map, as for a stereo pair).
// An empty `sink` arms nothing: the stream opens where its caller asks.
class NextStreamOnSink {
 public:
  NextStreamOnSink(std::string sink, const std::vector<std::string>& positions);
  ~NextStreamOnSink();
  NextStreamOnSink(const NextStreamOnSink&) = delete;
  NextStreamOnSink& operator=(const NextStreamOnSink&) = delete;

  // A stream was opened on the sink (with the map, where one is armed).
  bool Used() const { return armed_.used; }

  // What is armed; the thread's pointer to it lives as long as this object.
  struct Armed {
    std::string sink;
    std::vector<int> positions;  // libpulse's channel positions; empty arms no map
    bool used = false;
  };

 private:
  Armed armed_;
  Armed* previous_;
};

}  // namespace sornel
