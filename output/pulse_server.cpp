#include "output/pulse_server.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

namespace sornel {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint32_t> ChannelVolumes(const pa_cvolume& v) { return {v.values, v.values + v.channels}; }

pa_cvolume ToCvolume(const PulseVolume& v) {
  pa_cvolume out{};
  out.channels = static_cast<uint8_t>(std::min<std::size_t>(v.channels.size(), PA_CHANNELS_MAX));
  for (uint8_t c = 0; c < out.channels; ++c) out.values[c] = v.channels[c];
  return out;
}

std::vector<std::string> Positions(const pa_channel_map& map) {
  std::vector<std::string> positions;
  for (uint8_t c = 0; c < map.channels; ++c) positions.emplace_back(pa_channel_position_to_string(map.map[c]));
  return positions;
}

pa_channel_map ToChannelMap(const std::vector<std::string>& positions) {
  pa_channel_map map{};
  map.channels = static_cast<uint8_t>(std::min<std::size_t>(positions.size(), PA_CHANNELS_MAX));
  for (uint8_t c = 0; c < map.channels; ++c) map.map[c] = pa_channel_position_from_string(positions[c].c_str());
  return map;
}

std::map<std::string, std::string> Properties(pa_proplist* list) {
  std::map<std::string, std::string> properties;
  void* state = nullptr;
  while (const char* key = pa_proplist_iterate(list, &state)) {
    const char* value = pa_proplist_gets(list, key);
    if (value) properties[key] = value;
  }
  return properties;
}

}  // namespace

bool PulseVolume::IsUnity() const {
  return !channels.empty() && std::all_of(channels.begin(), channels.end(), [](uint32_t v) { return v == kUnity; });
}

double PulseVolume::MaxDb() const {
  if (channels.empty()) return -std::numeric_limits<double>::infinity();
  return pa_sw_volume_to_dB(*std::max_element(channels.begin(), channels.end()));
}

double PulseVolume::MinDb() const {
  if (channels.empty()) return -std::numeric_limits<double>::infinity();
  return pa_sw_volume_to_dB(*std::min_element(channels.begin(), channels.end()));
}

std::string PulseVolume::Describe() const {
  auto percent = [](uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%.0f %%", 100.0 * v / kUnity);
    return std::string(text);
  };
  if (channels.empty()) return "unknown";
  if (std::all_of(channels.begin(), channels.end(), [&](uint32_t v) { return v == channels.front(); }))
    return percent(channels.front());
  std::string text;
  for (uint32_t v : channels) text += (text.empty() ? "" : " / ") + percent(v);
  return text;
}

std::string PulseServerInfo::Kind() const {
  return name.find("PipeWire") != std::string::npos ? "PipeWire" : "PulseAudio";
}

std::string PulseServerInfo::KindVersion() const {
  // pipewire-pulse names itself "PulseAudio (on PipeWire 0.3.65)" and gives the protocol's version.
  const std::string marker = "on PipeWire ";
  const std::size_t at = name.find(marker);
  if (at == std::string::npos) return version;
  const std::size_t from = at + marker.size();
  return name.substr(from, name.find(')', from) - from);
}

// libpulse's main loop and context. Driven only inside WaitFor, on the caller's thread.
struct PulseServer::Connection {
  std::chrono::milliseconds limit;
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;

  explicit Connection(std::chrono::milliseconds wait) : limit(wait) {
    loop = pa_mainloop_new();
    if (!loop) return;
    context = pa_context_new(pa_mainloop_get_api(loop), "Sornel");
    // No autospawn: asking must not start a server the user did not run.
    if (!context || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    WaitFor([this] { return pa_context_get_state(context) == PA_CONTEXT_READY; });
  }

  ~Connection() {
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_mainloop_free(loop);
  }

  bool Up() const { return context && pa_context_get_state(context) == PA_CONTEXT_READY; }

  // Runs the loop until `done` holds (true), the context fails or `limit` has passed (false).
  bool WaitFor(const std::function<bool()>& done) {
    if (!context) return false;
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
      if (done()) return true;
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) return false;
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
          pa_mainloop_dispatch(loop) < 0)
        return false;
    }
  }

  // Waits for an operation started on the context; cancels it when it does not finish in time.
  bool Finish(pa_operation* operation) {
    if (!operation) return false;
    const bool done = WaitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
  }
};

PulseServer::PulseServer(std::chrono::milliseconds limit) : connection_(std::make_unique<Connection>(limit)) {}

PulseServer::~PulseServer() = default;

bool PulseServer::Connected() const { return connection_->Up(); }

std::optional<PulseServerInfo> PulseServer::Server() {
  if (!Connected()) return std::nullopt;
  std::optional<PulseServerInfo> info;
  auto answer = [](pa_context*, const pa_server_info* i, void* out) {
    if (!i) return;
    PulseServerInfo got;
    got.name = i->server_name ? i->server_name : "";
    got.version = i->server_version ? i->server_version : "";
    got.defaultSink = i->default_sink_name ? i->default_sink_name : "";
    got.defaultSource = i->default_source_name ? i->default_source_name : "";
    *static_cast<std::optional<PulseServerInfo>*>(out) = got;
  };
  if (!connection_->Finish(pa_context_get_server_info(connection_->context, answer, &info))) return std::nullopt;
  return info;
}

namespace {
void TakeSinkInfo(pa_context*, const pa_sink_info* i, int eol, void* out) {
  if (eol != 0 || !i) return;
  PulseSinkInfo got;
  got.index = i->index;
  got.name = i->name ? i->name : "";
  got.description = i->description ? i->description : "";
  got.monitorSource = i->monitor_source_name ? i->monitor_source_name : "";
  got.rateHz = i->sample_spec.rate;
  got.sampleFormat = pa_sample_format_to_string(i->sample_spec.format);
  got.channelPositions = Positions(i->channel_map);
  got.volume.channels = ChannelVolumes(i->volume);
  got.muted = i->mute != 0;
  got.flatVolume = (i->flags & PA_SINK_FLAT_VOLUME) != 0;
  *static_cast<std::optional<PulseSinkInfo>*>(out) = got;
}
}  // namespace

std::optional<PulseSinkInfo> PulseServer::Sink(const std::string& name) {
  if (!Connected()) return std::nullopt;
  std::optional<PulseSinkInfo> info;
  if (!connection_->Finish(pa_context_get_sink_info_by_name(connection_->context, name.c_str(), &TakeSinkInfo, &info)))
    return std::nullopt;
  return info;
}

std::optional<PulseSinkInfo> PulseServer::Sink(uint32_t index) {
  if (!Connected()) return std::nullopt;
  std::optional<PulseSinkInfo> info;
  if (!connection_->Finish(pa_context_get_sink_info_by_index(connection_->context, index, &TakeSinkInfo, &info)))
    return std::nullopt;
  return info;
}

std::optional<PulseSourceInfo> PulseServer::Source(const std::string& name) {
  if (!Connected()) return std::nullopt;
  std::optional<PulseSourceInfo> info;
  auto answer = [](pa_context*, const pa_source_info* i, int eol, void* out) {
    if (eol != 0 || !i) return;
    PulseSourceInfo got;
    got.name = i->name ? i->name : "";
    got.description = i->description ? i->description : "";
    got.rateHz = i->sample_spec.rate;
    got.channels = i->sample_spec.channels;
    got.channelPositions = Positions(i->channel_map);
    got.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
    *static_cast<std::optional<PulseSourceInfo>*>(out) = got;
  };
  if (!connection_->Finish(pa_context_get_source_info_by_name(connection_->context, name.c_str(), answer, &info)))
    return std::nullopt;
  return info;
}

std::vector<PulseSinkInputInfo> PulseServer::SinkInputs() {
  if (!Connected()) return {};
  std::vector<PulseSinkInputInfo> inputs;
  auto answer = [](pa_context*, const pa_sink_input_info* i, int eol, void* out) {
    if (eol != 0 || !i) return;
    PulseSinkInputInfo got;
    got.index = i->index;
    got.sink = i->sink;
    got.volume.channels = ChannelVolumes(i->volume);
    got.muted = i->mute != 0;
    got.resampleMethod = i->resample_method ? i->resample_method : "";
    got.properties = Properties(i->proplist);
    got.channelPositions = Positions(i->channel_map);
    static_cast<std::vector<PulseSinkInputInfo>*>(out)->push_back(std::move(got));
  };
  if (!connection_->Finish(pa_context_get_sink_input_info_list(connection_->context, answer, &inputs))) return {};
  return inputs;
}

bool PulseServer::SetSinkInputVolume(uint32_t index, const PulseVolume& volume) {
  if (!Connected() || volume.channels.empty()) return false;
  const pa_cvolume v = ToCvolume(volume);
  int success = 0;
  auto answer = [](pa_context*, int ok, void* out) { *static_cast<int*>(out) = ok; };
  return connection_->Finish(pa_context_set_sink_input_volume(connection_->context, index, &v, answer, &success)) &&
         success != 0;
}

bool PulseServer::KillSinkInput(uint32_t index) {
  if (!Connected()) return false;
  int success = 0;
  auto answer = [](pa_context*, int ok, void* out) { *static_cast<int*>(out) = ok; };
  return connection_->Finish(pa_context_kill_sink_input(connection_->context, index, answer, &success)) && success != 0;
}

std::optional<PulseSinkInputInfo> NewestStreamOf(PulseServer& server, pid_t pid) {
  std::optional<PulseSinkInputInfo> newest;
  const std::string ours = std::to_string(pid);
  for (PulseSinkInputInfo& input : server.SinkInputs()) {
    const auto process = input.properties.find("application.process.id");
    if (process == input.properties.end() || process->second != ours) continue;
    if (!newest || input.index > newest->index) newest = std::move(input);
  }
  return newest;
}

std::optional<PulseSourceInfo> Microphone(PulseServer& server, const std::string& named, std::string* why) {
  const std::optional<PulseServerInfo> info = server.Server();
  if (!info) {
    *why = "the sound server does not answer";
    return std::nullopt;
  }
  const std::string name = named.empty() ? info->defaultSource : named;
  std::optional<PulseSourceInfo> source = name.empty() ? std::nullopt : server.Source(name);
  if (!source) {
    *why = named.empty() ? "the sound server has no microphone (no default source): connect one, or name it with --mic"
                         : "the sound server has no source " + named + " (pactl list short sources lists them)";
    return std::nullopt;
  }
  if (named.empty() && source->monitor) {
    *why = "the sound server's default source is " + source->name +
           ", a sink's monitor, not a microphone: connect one, or name it with --mic";
    return std::nullopt;
  }
  return source;
}

std::optional<int> SourceChannel(const PulseSourceInfo& source, const std::string& word, std::string* why) {
  const int channels = source.channels;
  if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos && word.size() < 4) {
    const int number = std::stoi(word);
    if (number >= 1 && number <= channels) return number - 1;
  }
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  for (int c = 0; c < static_cast<int>(source.channelPositions.size()) && c < channels; ++c)
    if (lower(source.channelPositions[static_cast<std::size_t>(c)]) == lower(word)) return c;
  std::string have;
  for (int c = 0; c < channels; ++c) have += (c > 0 ? ", " : "") + SourceChannelName(source, c);
  *why = "the microphone " + source.name + " has no channel " + word + ": its channels are " + have;
  return std::nullopt;
}

std::string SourceChannelName(const PulseSourceInfo& source, int channel) {
  std::string name = std::to_string(channel + 1);
  if (channel >= 0 && static_cast<std::size_t>(channel) < source.channelPositions.size())
    name += " (" + source.channelPositions[static_cast<std::size_t>(channel)] + ")";
  return name;
}

bool EndOwnStream(PulseServer& server, uint32_t index) {
  const std::string ours = std::to_string(getpid());
  for (const PulseSinkInputInfo& input : server.SinkInputs()) {
    if (input.index != index) continue;
    const auto process = input.properties.find("application.process.id");
    return process != input.properties.end() && process->second == ours && server.KillSinkInput(index);
  }
  return false;
}

UnityVolumeOutcome UnityStreamVolume(PulseServer& server) {
  UnityVolumeOutcome outcome;
  const std::optional<PulseSinkInputInfo> stream = NewestStreamOf(server, getpid());
  if (!stream) return outcome;
  outcome.found = true;
  outcome.index = stream->index;
  outcome.before = stream->volume;
  outcome.channelPositions = stream->channelPositions;

  // Unity: 100 % on every channel of the stream. Under flat volumes a stream's volume is absolute (the
  // sink's volume times the stream's own), so unity is the sink's volume, spread over the stream's channels.
  PulseVolume target;
  target.channels.assign(stream->volume.channels.size(), PulseVolume::kUnity);
  if (const std::optional<PulseSinkInfo> sink = server.Sink(stream->sink); sink && sink->flatVolume) {
    pa_cvolume sinkVolume = ToCvolume(sink->volume);
    const pa_channel_map sinkMap = ToChannelMap(sink->channelPositions);
    const pa_channel_map streamMap = ToChannelMap(stream->channelPositions);
    if (pa_cvolume_remap(&sinkVolume, &sinkMap, &streamMap)) target.channels = ChannelVolumes(sinkVolume);
  }
  if (stream->volume.channels == target.channels) {
    outcome.unity = true;
    return outcome;
  }
  outcome.changed = server.SetSinkInputVolume(stream->index, target);
  outcome.unity = outcome.changed;
  return outcome;
}

}  // namespace sornel
