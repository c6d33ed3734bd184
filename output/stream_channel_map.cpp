#include "output/stream_channel_map.h"

#include <dlfcn.h>
#include <pulse/channelmap.h>
#include <pulse/simple.h>

namespace sornel {

namespace {

// The arming of the calling thread, borrowed from the ChannelMapForNextStream that made it.
thread_local ChannelMapForNextStream::Armed* armedOnThisThread = nullptr;

}  // namespace

ChannelMapForNextStream::ChannelMapForNextStream(std::string sink, const std::vector<std::string>& positions)
    : previous_(armedOnThisThread) {
  armed_.sink = std::move(sink);
  pa_channel_map map;
  pa_channel_map_init(&map);
  map.channels = static_cast<uint8_t>(std::min<std::size_t>(positions.size(), PA_CHANNELS_MAX));
  for (uint8_t c = 0; c < map.channels; ++c) map.map[c] = pa_channel_position_from_string(positions[c].c_str());
  if (pa_channel_map_valid(&map))
    for (uint8_t c = 0; c < map.channels; ++c) armed_.positions.push_back(map.map[c]);
  armedOnThisThread = &armed_;
}

ChannelMapForNextStream::~ChannelMapForNextStream() { armedOnThisThread = previous_; }

}  // namespace sornel

// libpulse's own pa_simple_new, with the armed map where it applies (see the header).
extern "C" pa_simple* pa_simple_new(const char* server, const char* name, pa_stream_direction_t direction,
                                    const char* device, const char* streamName, const pa_sample_spec* spec,
                                    const pa_channel_map* map, const pa_buffer_attr* attributes, int* error) {
  using SimpleNew = pa_simple* (*)(const char*, const char*, pa_stream_direction_t, const char*, const char*,
                                   const pa_sample_spec*, const pa_channel_map*, const pa_buffer_attr*, int*);
  static const SimpleNew libpulse = reinterpret_cast<SimpleNew>(dlsym(RTLD_NEXT, "pa_simple_new"));
  if (!libpulse) {
    if (error) *error = PA_ERR_NOTSUPPORTED;
    return nullptr;
  }
  sornel::ChannelMapForNextStream::Armed* armed = sornel::armedOnThisThread;
  if (armed && !armed->positions.empty() && !map && direction == PA_STREAM_PLAYBACK && spec &&
      spec->channels == armed->positions.size() && device && armed->sink == device) {
    pa_channel_map sinkMap;
    pa_channel_map_init(&sinkMap);
    sinkMap.channels = static_cast<uint8_t>(armed->positions.size());
    for (uint8_t c = 0; c < sinkMap.channels; ++c)
      sinkMap.map[c] = static_cast<pa_channel_position_t>(armed->positions[c]);
    pa_simple* stream = libpulse(server, name, direction, device, streamName, spec, &sinkMap, attributes, error);
    armed->used = stream != nullptr;
    return stream;
  }
  return libpulse(server, name, direction, device, streamName, spec, map, attributes, error);
}
