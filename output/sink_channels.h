#pragma once
// The channels the output stream opens on the PulseAudio-protocol server's default sink.
//
// A stereo sink (front-left, front-right) gets a stereo stream, as it always has. A sink of other channels
// gets a stream of its own channels in its own order (output/stream_channel_map.h), into which the driver
// routes the engine's stereo mix (speakers/output_router.h): the server then copies every channel unchanged,
// where it would spread a stereo stream over every speaker of a surround sink. A mono sink, or one whose
// channels the server does not name, keeps the stereo stream.
//
// Threads: any thread but the output thread.

#include <string>
#include <vector>

#include "output/pulse_server.h"

namespace sornel {

struct SinkChannels {
  std::string sink;                    // the default sink's name; empty when the server did not say
  std::vector<std::string> positions;  // its channels, as the server names them

  // The stream opens the sink's own channels, as above.
  bool OwnChannels() const;
  // How many channels the stream opens.
  unsigned StreamChannels() const;
};

// The server's default sink and its channels; empty when the server does not answer.
SinkChannels DefaultSinkChannels(PulseServer& server);

}  // namespace sornel
