#include "output/stream_channel_map.h"

#include <dlfcn.h>
#include <pulse/channelmap.h>
#include <pulse/simple.h>
#include <pulse/stream.h>

namespace sornel {

namespace {

// The arming of the calling thread, borrowed from the NextStreamOnSink that made it.
thread_local NextStreamOnSink::Armed* armedOnThisThread = nullptr;

// Set on the calling thread for as long as its pa_simple_new opens an armed stream.
thread_local bool openingArmedStream = false;

}  // namespace

NextStreamOnSink::NextStreamOnSink(std::string sink, const std::vector<std::string>& positions)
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

NextStreamOnSink::~NextStreamOnSink() { armedOnThisThread = previous_; }

}  // namespace sornel

// libpulse's own pa_simple_new, on the armed sink, with the armed map where it applies and the stream kept on that
// sink (see the header).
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
  sornel::NextStreamOnSink::Armed* armed = sornel::armedOnThisThread;
  if (!armed || direction != PA_STREAM_PLAYBACK || armed->sink.empty())
    return libpulse(server, name, direction, device, streamName, spec, map, attributes, error);
  // RtAudio names the sink of the device it took for the default, which may be another sink of the same
  // description.
  device = armed->sink.c_str();
  pa_channel_map sinkMap;
  if (!armed->positions.empty() && !map && spec && spec->channels == armed->positions.size()) {
    pa_channel_map_init(&sinkMap);
    sinkMap.channels = static_cast<uint8_t>(armed->positions.size());
    for (uint8_t c = 0; c < sinkMap.channels; ++c)
      sinkMap.map[c] = static_cast<pa_channel_position_t>(armed->positions[c]);
    map = &sinkMap;
  }
  sornel::openingArmedStream = true;
  pa_simple* stream = libpulse(server, name, direction, device, streamName, spec, map, attributes, error);
  sornel::openingArmedStream = false;
  armed->used = stream != nullptr;
  return stream;
}

// libpulse's own pa_stream_connect_playback; within pa_simple_new's opening of an armed stream, the stream may
// not be moved off its sink.
extern "C" int pa_stream_connect_playback(pa_stream* stream, const char* device, const pa_buffer_attr* attributes,
                                          pa_stream_flags_t flags, const pa_cvolume* volume, pa_stream* syncWith) {
  using ConnectPlayback =
      int (*)(pa_stream*, const char*, const pa_buffer_attr*, pa_stream_flags_t, const pa_cvolume*, pa_stream*);
  static const ConnectPlayback libpulse =
      reinterpret_cast<ConnectPlayback>(dlsym(RTLD_NEXT, "pa_stream_connect_playback"));
  if (!libpulse) return -PA_ERR_NOTSUPPORTED;
  if (sornel::openingArmedStream) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
  return libpulse(stream, device, attributes, flags, volume, syncWith);
}
