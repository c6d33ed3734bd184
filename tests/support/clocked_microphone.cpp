#include "tests/support/clocked_microphone.h"

#include <pulse/pulseaudio.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace sornel::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Every wait for the server lasts at most this.
constexpr std::chrono::milliseconds kServerWait = 10s;

// The monitor is recorded in fragments this long, with the sink's latency adjusted to them: the sink renders about
// this far ahead (its monitor's latency read -1 to -23 ms), and the thread hears what it played within about this
// time.
constexpr double kMonitorFragmentSeconds = 0.02;

// The stream into micbus starts once this much is queued. A microphone 300 ppm slow eats 0.3 ms of it a second,
// so it lasts over twenty minutes at that, and a thread held up for less than this by a loaded machine does not let
// it run dry.
constexpr double kPrebufferSeconds = 0.4;
// Its target length: what the server asks for and holds without refusing more. A microphone 300 ppm fast piles
// up 0.3 ms a second over the prebuffer, 0.18 s in ten minutes; this is well above that, as far as the server's
// own limit on a stream's buffer (4 MiB, 2.7 s of eight channels at 48 kHz) leaves room: 3 MiB at most.
constexpr double kTargetSeconds = 4.0;
constexpr std::size_t kMostBufferBytes = 3u << 20;
// The server asks for no less than this, and with early requests micbus's latency is this too. A null sink takes
// as much as its latency from its streams at a time, and without early requests that latency follows the target
// length: micbus ran 0.7 to 0.9 s ahead, emptied the queue 78 times in 30 s and the drift read +32 ppm for +150.
constexpr double kMinRequestSeconds = 0.02;

uint32_t Bytes(double seconds, const pa_sample_spec& spec) {
  return static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(seconds * 1e6), &spec));
}

// micbus's channel map for `channels` (see ClockedMicrophoneOptions::channels).
std::string BusChannelMap(int channels) {
  if (channels == 1) return "mono";
  if (channels == 2) return "front-left,front-right";
  std::string map;
  for (int c = 0; c < channels; ++c) map += (c ? ",aux" : "aux") + std::to_string(c);
  return map;
}

// A peaking biquad of the Audio EQ Cookbook, in transposed direct form II, in double.
class PeakingFilter {
 public:
  PeakingFilter(const RoomPeak& peak, double rateHz) {
    const double a = std::pow(10.0, peak.gainDb / 40.0), w0 = 2 * std::numbers::pi * peak.frequencyHz / rateHz;
    const double alpha = std::sin(w0) / (2 * peak.q), a0 = 1 + alpha / a;
    b0_ = (1 + alpha * a) / a0;
    b1_ = -2 * std::cos(w0) / a0;
    b2_ = (1 - alpha * a) / a0;
    a1_ = b1_;
    a2_ = (1 - alpha / a) / a0;
  }

  double Process(double x) {
    const double y = b0_ * x + z1_;
    z1_ = b1_ * x - a1_ * y + z2_;
    z2_ = b2_ * x - a2_ * y;
    return y;
  }

 private:
  double b0_, b1_, b2_, a1_, a2_;
  double z1_ = 0.0, z2_ = 0.0;
};

// One speaker as the thread hears it.
struct Speaker {
  int channel = 0;  // index in the monitor's frame
  std::size_t delayFrames = 0;
  double gain = 1.0;
  std::vector<PeakingFilter> filters;
};

// The room's speakers on the sink's channels, or nothing with `error` saying why.
std::optional<std::vector<Speaker>> RoomOf(const std::vector<HeardSpeaker>& heardSpeakers, const pa_sample_spec& spec,
                                           const pa_channel_map& map, const std::string& sink, std::string* error) {
  std::vector<Speaker> speakers;
  for (const HeardSpeaker& heard : heardSpeakers) {
    const pa_channel_position_t position = pa_channel_position_from_string(heard.channel.c_str());
    int channel = -1;
    for (int c = 0; c < map.channels && position != PA_CHANNEL_POSITION_INVALID; ++c)
      if (map.map[c] == position) channel = c;
    if (channel < 0) {
      *error = "the sink " + sink + " has no channel " + heard.channel;
      return std::nullopt;
    }
    if (!(heard.delaySeconds >= 0.0 && heard.delaySeconds < 1.0)) {
      *error = "a speaker's delay is 0 to 1 s";
      return std::nullopt;
    }
    Speaker speaker;
    speaker.channel = channel;
    speaker.delayFrames = static_cast<std::size_t>(std::llround(heard.delaySeconds * spec.rate));
    speaker.gain = heard.gain;
    for (const RoomPeak& peak : heard.peaks) speaker.filters.emplace_back(peak, spec.rate);
    speakers.push_back(std::move(speaker));
  }
  return speakers;
}

}  // namespace

// libpulse's threaded main loop with its context and the two streams, and what the thread keeps between blocks.
// The loop's lock guards the libpulse objects and every field the callbacks or Status touch; the thread takes it
// to read the monitor and to write into micbus, and hears what it read without it.
struct ClockedMicrophone::Session {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* monitor = nullptr;  // records the sink's monitor
  pa_stream* bus = nullptr;      // plays into micbus
  uint32_t module = PA_INVALID_INDEX;

  // Under the loop's lock.
  bool stopping = false;
  ClockedMicrophoneStatus status;
  // What the server answered about the sink.
  bool sinkFound = false;
  pa_sample_spec sinkSpec{};
  pa_channel_map sinkMap{};
  std::string monitorName;

  // The thread's own.
  pa_sample_spec monitorSpec{};  // float, the sink's rate and channels
  pa_sample_spec busSpec{};
  std::vector<Speaker> speakers;
  std::optional<std::vector<Speaker>> nextSpeakers;  // under the loop's lock: the room SetRoom changed to
  std::size_t longestDelayFrames = 0;
  int signalChannel = kEveryMicChannel;
  soxr_t resampler = nullptr;
  std::vector<unsigned char> received;  // bytes of the monitor not yet heard (a frame may come split)
  std::vector<double> mix;              // the heard signal of a block and, past it, what the delays carry over
  std::vector<float> heard, resampled, played;

  ~Session() {
    if (loop) pa_threaded_mainloop_stop(loop);
    for (pa_stream* stream : {monitor, bus}) {
      if (!stream) continue;
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
    if (resampler) soxr_delete(resampler);
  }

  static void Wake(void* session) { pa_threaded_mainloop_signal(static_cast<Session*>(session)->loop, 0); }

  // Waits, the loop's lock released in between, until `done` (called under the lock) holds; at most `limit`.
  template <class Done>
  bool WaitUntil(std::chrono::milliseconds limit, Done done) {
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
      pa_threaded_mainloop_lock(loop);
      const bool ok = done();
      pa_threaded_mainloop_unlock(loop);
      if (ok) return true;
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  }

  // Waits until `operation` has run (its callback with it); takes its reference. False when it could not be sent
  // or did not finish in time.
  bool Finish(pa_operation* operation, std::chrono::milliseconds limit = kServerWait) {
    if (!operation) return false;
    const bool done = WaitUntil(limit, [&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    pa_threaded_mainloop_lock(loop);
    const bool ran = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    pa_threaded_mainloop_unlock(loop);
    return done && ran;
  }

  // Under the lock: takes every fragment the monitor has sent into `received`. A hole is silence of its length.
  void TakeMonitor() {
    for (;;) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(monitor, &data, &bytes) < 0 || bytes == 0) return;
      if (data) {
        const auto* from = static_cast<const unsigned char*>(data);
        received.insert(received.end(), from, from + bytes);
      } else {
        ++status.monitorHoles;
        received.resize(received.size() + bytes, 0);  // float 0.0 is all zero bytes
      }
      pa_stream_drop(monitor);
    }
  }

  // Without the lock: hears the whole frames received (the room, the resampler, micbus's channels) into `played`;
  // returns how many frames of the sink it heard.
  std::size_t Hear() {
    const std::size_t channels = monitorSpec.channels, frameBytes = pa_frame_size(&monitorSpec);
    const std::size_t frames = received.size() / frameBytes;
    played.clear();
    if (frames == 0) return 0;
    std::vector<float> in(frames * channels);
    std::memcpy(in.data(), received.data(), frames * frameBytes);
    received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(frames * frameBytes));

    // Each speaker lands in `mix` at its delay; what lands past this block stays at the front for the next.
    mix.resize(longestDelayFrames + frames, 0.0);
    for (Speaker& speaker : speakers)
      for (std::size_t n = 0; n < frames; ++n) {
        double x = in[n * channels + static_cast<std::size_t>(speaker.channel)];
        for (PeakingFilter& filter : speaker.filters) x = filter.Process(x);
        mix[speaker.delayFrames + n] += speaker.gain * x;
      }
    heard.assign(mix.begin(), mix.begin() + static_cast<std::ptrdiff_t>(frames));
    mix.erase(mix.begin(), mix.begin() + static_cast<std::ptrdiff_t>(frames));

    // libsoxr takes the whole block and gives what its filter has ready.
    const double ratio = static_cast<double>(busSpec.rate) / monitorSpec.rate;
    resampled.resize(static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * ratio * 1.01)) + 256);
    std::size_t consumed = 0, made = 0;
    while (consumed < frames) {
      if (resampled.size() - made < 256) resampled.resize(resampled.size() * 2);
      std::size_t took = 0, gave = 0;
      if (soxr_process(resampler, heard.data() + consumed, frames - consumed, &took, resampled.data() + made,
                       resampled.size() - made, &gave) ||
          (took == 0 && gave == 0))
        break;
      consumed += took;
      made += gave;
    }

    const std::size_t busChannels = busSpec.channels;
    played.assign(made * busChannels, 0.0f);
    for (std::size_t n = 0; n < made; ++n)
      for (std::size_t c = 0; c < busChannels; ++c)
        if (signalChannel == kEveryMicChannel || c == static_cast<std::size_t>(signalChannel))
          played[n * busChannels + c] = resampled[n];
    return frames;
  }

  // The thread: waits for the monitor, hears what came and plays it into micbus, until asked to stop.
  void Run() {
    pa_threaded_mainloop_lock(loop);
    while (!stopping) {
      if (nextSpeakers) {
        speakers = std::move(*nextSpeakers);
        nextSpeakers.reset();
        for (const Speaker& speaker : speakers) longestDelayFrames = std::max(longestDelayFrames, speaker.delayFrames);
      }
      TakeMonitor();
      if (received.size() < pa_frame_size(&monitorSpec)) {
        pa_threaded_mainloop_wait(loop);  // the monitor's read callback, a state change or the stop wakes it
        continue;
      }
      pa_threaded_mainloop_unlock(loop);
      const std::size_t frames = Hear();
      const double delay = soxr_delay(resampler);
      pa_threaded_mainloop_lock(loop);
      status.sinkFrames += frames;
      status.resamplerDelaySeconds = delay / busSpec.rate;
      if (!played.empty() && bus && pa_stream_get_state(bus) == PA_STREAM_READY &&
          pa_stream_write(bus, played.data(), played.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE) == 0)
        status.micFrames += played.size() / busSpec.channels;
    }
    pa_threaded_mainloop_unlock(loop);
  }
};

bool ClockedMicrophone::SetRoom(const std::vector<HeardSpeaker>& speakers) {
  if (!started_) return false;
  Session& s = *session_;
  std::optional<std::vector<Speaker>> room = RoomOf(speakers, s.sinkSpec, s.sinkMap, options_.sink, &error_);
  if (!room) return false;
  pa_threaded_mainloop_lock(s.loop);
  s.nextSpeakers = std::move(*room);
  pa_threaded_mainloop_signal(s.loop, 0);
  pa_threaded_mainloop_unlock(s.loop);
  options_.speakers = speakers;
  return true;
}

ClockedMicrophone::ClockedMicrophone(const PrivateSoundServer& server, ClockedMicrophoneOptions options)
    : options_(std::move(options)) {
  started_ = Start_(server);
  if (!started_) {
    if (worker_.joinable()) {
      pa_threaded_mainloop_lock(session_->loop);
      session_->stopping = true;
      pa_threaded_mainloop_signal(session_->loop, 0);
      pa_threaded_mainloop_unlock(session_->loop);
      worker_.join();
    }
    if (session_ && session_->module != PA_INVALID_INDEX) Unplug();
    session_.reset();
  }
}

ClockedMicrophone::~ClockedMicrophone() {
  if (!session_) return;
  Session& s = *session_;
  pa_threaded_mainloop_lock(s.loop);
  s.stopping = true;
  pa_threaded_mainloop_signal(s.loop, 0);
  pa_threaded_mainloop_unlock(s.loop);
  if (worker_.joinable()) worker_.join();
  // The streams end before their sink does, so the server sees the microphone's own end rather than a loss.
  pa_threaded_mainloop_lock(s.loop);
  for (pa_stream** stream : {&s.bus, &s.monitor}) {
    if (!*stream) continue;
    pa_stream_disconnect(*stream);
    pa_stream_unref(*stream);
    *stream = nullptr;
  }
  pa_threaded_mainloop_unlock(s.loop);
  if (s.module != PA_INVALID_INDEX) Unplug();
  session_.reset();
}

bool ClockedMicrophone::Start_(const PrivateSoundServer& server) {
  const ClockedMicrophoneOptions& o = options_;
  if (!server.Started()) {
    error_ = "the server did not start: " + server.Error();
    return false;
  }
  if (o.channels < 1 || o.channels > static_cast<int>(PA_CHANNELS_MAX)) {
    error_ = "micbus needs 1 to " + std::to_string(PA_CHANNELS_MAX) + " channels";
    return false;
  }
  if (o.signalChannel != kEveryMicChannel && (o.signalChannel < 0 || o.signalChannel >= o.channels)) {
    error_ = "micbus has no channel " + std::to_string(o.signalChannel);
    return false;
  }
  if (!(std::abs(o.ppm) <= 10000.0) || o.micRateHz == 0 || o.speakers.empty()) {
    error_ = "the microphone needs speakers, a rate and a clock within 10,000 ppm";
    return false;
  }

  session_ = std::make_unique<Session>();
  Session& s = *session_;
  s.loop = pa_threaded_mainloop_new();
  s.context = s.loop ? pa_context_new(pa_threaded_mainloop_get_api(s.loop), "Sornel clocked microphone") : nullptr;
  if (!s.context) {
    error_ = "libpulse cannot make its main loop and context";
    return false;
  }
  pa_context_set_state_callback(
      s.context, [](pa_context*, void* session) { Session::Wake(session); }, &s);
  // The server's address is given here, so the process's environment (which other threads may read) is left
  // alone.
  const std::string address = server.Environment().at("PULSE_SERVER");
  const auto contextState = [&] { return pa_context_get_state(s.context); };
  bool connected = pa_context_connect(s.context, address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
                   pa_threaded_mainloop_start(s.loop) >= 0;
  connected = connected && s.WaitUntil(kServerWait, [&] {
    return contextState() == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(contextState());
  });
  connected = connected && s.WaitUntil(0ms, [&] { return contextState() == PA_CONTEXT_READY; });
  if (!connected) {
    error_ = "the server at " + address + " does not answer";
    return false;
  }

  // The sink: its rate, channels and monitor.
  pa_threaded_mainloop_lock(s.loop);
  pa_operation* asking = pa_context_get_sink_info_by_name(
      s.context, o.sink.c_str(),
      [](pa_context*, const pa_sink_info* info, int eol, void* session) {
        auto& self = *static_cast<Session*>(session);
        if (eol == 0 && info) {
          self.sinkFound = true;
          self.sinkSpec = info->sample_spec;
          self.sinkMap = info->channel_map;
          self.monitorName = info->monitor_source_name ? info->monitor_source_name : "";
        }
      },
      &s);
  pa_threaded_mainloop_unlock(s.loop);
  // A sink that is not there fails the operation's query but still ends it.
  s.Finish(asking);
  if (!s.sinkFound || s.monitorName.empty()) {
    error_ = "the server has no sink " + o.sink + " with a monitor";
    return false;
  }

  // The room, in the sink's frames.
  s.monitorSpec = {PA_SAMPLE_FLOAT32LE, s.sinkSpec.rate, s.sinkSpec.channels};
  std::optional<std::vector<Speaker>> room = RoomOf(o.speakers, s.sinkSpec, s.sinkMap, o.sink, &error_);
  if (!room) return false;
  s.speakers = std::move(*room);
  for (const Speaker& speaker : s.speakers) s.longestDelayFrames = std::max(s.longestDelayFrames, speaker.delayFrames);
  s.signalChannel = o.signalChannel;

  // The microphone's clock: libsoxr from the sink's rate to the rate the microphone really runs at.
  const double micTrueRateHz = o.micRateHz * (1.0 + o.ppm * 1e-6);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
  soxr_error_t soxrError = nullptr;
  s.resampler = soxr_create(s.sinkSpec.rate, micTrueRateHz, 1, &soxrError, &io, &quality, nullptr);
  if (!s.resampler) {
    error_ = std::string("libsoxr: ") + (soxrError ? soxrError : "cannot make the resampler");
    return false;
  }

  // micbus: a null sink at the microphone's nominal rate, in float.
  const std::string map = BusChannelMap(o.channels);
  const std::string arguments = "sink_name=" + o.busName + " format=float32le rate=" + std::to_string(o.micRateHz) +
                                " channels=" + std::to_string(o.channels) + " channel_map=" + map +
                                " sink_properties=device.description=Microphone";
  pa_threaded_mainloop_lock(s.loop);
  pa_operation* loading = pa_context_load_module(
      s.context, "module-null-sink", arguments.c_str(),
      [](pa_context*, uint32_t index, void* session) { static_cast<Session*>(session)->module = index; }, &s);
  pa_threaded_mainloop_unlock(s.loop);
  if (!s.Finish(loading) || s.module == PA_INVALID_INDEX) {
    error_ = "the server does not load module-null-sink " + arguments;
    return false;
  }

  // The stream into micbus: never throttled, never dry (see the constants), at the bus's volume as it is.
  s.busSpec = {PA_SAMPLE_FLOAT32LE, o.micRateHz, static_cast<uint8_t>(o.channels)};
  pa_channel_map busMap;
  pa_channel_map_parse(&busMap, map.c_str());
  pa_threaded_mainloop_lock(s.loop);
  s.bus = pa_stream_new(s.context, "Clocked microphone", &s.busSpec, &busMap);
  if (s.bus) {
    pa_stream_set_state_callback(
        s.bus, [](pa_stream*, void* session) { Session::Wake(session); }, &s);
    pa_stream_set_underflow_callback(
        s.bus, [](pa_stream*, void* session) { ++static_cast<Session*>(session)->status.underruns; }, &s);
    pa_stream_set_overflow_callback(
        s.bus, [](pa_stream*, void* session) { ++static_cast<Session*>(session)->status.overruns; }, &s);
    pa_stream_set_started_callback(
        s.bus, [](pa_stream*, void* session) { ++static_cast<Session*>(session)->status.starts; }, &s);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = std::min<uint32_t>(Bytes(kTargetSeconds, s.busSpec), kMostBufferBytes);
    attr.prebuf = Bytes(kPrebufferSeconds, s.busSpec);
    attr.minreq = Bytes(kMinRequestSeconds, s.busSpec);
    attr.fragsize = static_cast<uint32_t>(-1);
    pa_cvolume volume;
    pa_cvolume_set(&volume, s.busSpec.channels, PA_VOLUME_NORM);
    // Early requests: micbus's latency is the minimum request, not the target length (see kMinRequestSeconds).
    if (pa_stream_connect_playback(s.bus, o.busName.c_str(), &attr,
                                   static_cast<pa_stream_flags_t>(
                                       PA_STREAM_EARLY_REQUESTS | PA_STREAM_DONT_MOVE | PA_STREAM_INTERPOLATE_TIMING |
                                       PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_START_UNMUTED),
                                   &volume, nullptr) < 0) {
      pa_stream_unref(s.bus);
      s.bus = nullptr;
    }
  }
  // The sink's monitor, every channel in the sink's own map (nothing remixed), at its rate, in float.
  s.monitor = s.bus ? pa_stream_new(s.context, "Clocked microphone: the room", &s.monitorSpec, &s.sinkMap) : nullptr;
  if (s.monitor) {
    pa_stream_set_state_callback(
        s.monitor, [](pa_stream*, void* session) { Session::Wake(session); }, &s);
    pa_stream_set_read_callback(
        s.monitor, [](pa_stream*, size_t, void* session) { Session::Wake(session); }, &s);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = Bytes(kMonitorFragmentSeconds, s.monitorSpec);
    if (pa_stream_connect_record(
            s.monitor, s.monitorName.c_str(), &attr,
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                           PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE)) < 0) {
      pa_stream_unref(s.monitor);
      s.monitor = nullptr;
    }
  }
  pa_threaded_mainloop_unlock(s.loop);
  if (!s.bus || !s.monitor) {
    error_ = "the server refuses the microphone's streams";
    return false;
  }
  const auto ready = [&](pa_stream* stream) { return pa_stream_get_state(stream) == PA_STREAM_READY; };
  const auto failed = [&](pa_stream* stream) { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)); };
  s.WaitUntil(kServerWait, [&] { return (ready(s.bus) && ready(s.monitor)) || failed(s.bus) || failed(s.monitor); });
  if (!s.WaitUntil(0ms, [&] { return ready(s.bus) && ready(s.monitor); })) {
    error_ = "the server refuses the microphone's streams";
    return false;
  }

  // The chain runs; it is live once the server has started micbus's stream on the prebuffer.
  worker_ = std::thread([&s] { s.Run(); });
  if (!s.WaitUntil(kServerWait, [&] { return s.status.starts > 0; })) {
    error_ = "micbus's stream never started";
    return false;
  }
  return true;
}

bool ClockedMicrophone::Unplug() {
  if (!session_) return false;
  Session& s = *session_;
  pa_threaded_mainloop_lock(s.loop);
  const uint32_t module = s.module;
  pa_operation* unloading =
      module == PA_INVALID_INDEX
          ? nullptr
          : pa_context_unload_module(
                s.context, module, [](pa_context*, int, void* session) { Session::Wake(session); }, &s);
  s.module = PA_INVALID_INDEX;
  pa_threaded_mainloop_unlock(s.loop);
  return s.Finish(unloading);
}

ClockedMicrophoneStatus ClockedMicrophone::Status() {
  if (!session_) return {};
  Session& s = *session_;
  pa_threaded_mainloop_lock(s.loop);
  const bool busPlays = s.module != PA_INVALID_INDEX && pa_stream_get_state(s.bus) == PA_STREAM_READY;
  pa_operation* busTiming = busPlays ? pa_stream_update_timing_info(s.bus, nullptr, nullptr) : nullptr;
  pa_operation* monitorTiming = pa_stream_update_timing_info(s.monitor, nullptr, nullptr);
  pa_threaded_mainloop_unlock(s.loop);
  s.Finish(busTiming);
  s.Finish(monitorTiming);

  pa_threaded_mainloop_lock(s.loop);
  ClockedMicrophoneStatus status = s.status;
  status.plugged = busPlays;
  pa_usec_t usec = 0;
  int negative = 0;
  if (pa_stream_get_latency(s.monitor, &usec, &negative) == 0)
    status.monitorLatencySeconds = (negative ? -1.0 : 1.0) * static_cast<double>(usec) / 1e6;
  const pa_timing_info* timing = busPlays ? pa_stream_get_timing_info(s.bus) : nullptr;
  if (timing) {
    status.queuedSeconds =
        static_cast<double>(timing->write_index - timing->read_index) / pa_bytes_per_second(&s.busSpec);
    status.busLatencySeconds = timing->sink_usec / 1e6;
  }
  pa_threaded_mainloop_unlock(s.loop);
  return status;
}

}  // namespace sornel::test
