/*
 * Two server queries, first for the default sink's name and then for that sink, yield channel
 * positions, from which the stream's channel count is decided.
 */
#include "output/sink_channels.h"

#include <optional>

#include "speakers/sink_layout.h"

namespace sornel {

bool SinkChannels::OwnChannels() const {
  const speakers::SinkLayout layout = speakers::SinkLayout::FromPositions(positions);
  if (layout.Channels() < 2 || layout.IsStereo()) return false;
  // A single position without a speaker sends the whole sink back to stereo.
  for (const std::optional<speakers::Speaker>& slot : layout.slots)
    if (!slot) return false;
  return true;
}

// Six positions with a speaker each give 6; were one without, 2.
unsigned SinkChannels::StreamChannels() const { return OwnChannels() ? static_cast<unsigned>(positions.size()) : 2; }

SinkChannels DefaultSinkChannels(PulseServer& server) {
  SinkChannels channels;
  const std::optional<PulseServerInfo> info = server.Server();
  // Either query failing leaves the positions empty, so StreamChannels gives 2.
  if (!info) return channels;
  const std::optional<PulseSinkInfo> sink = server.Sink(info->defaultSink);
  if (!sink) return channels;
  channels.sink = sink->name;
  channels.positions = sink->channelPositions;
  return channels;
}

}  // namespace sornel
