#include "output/source_recorder.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "output/pulse_server.h"

namespace sornel {

int SourceCapture::ChannelOf(const std::string& position) const {
  const auto at = std::find(channelPositions.begin(), channelPositions.end(), position);
  return at == channelPositions.end() ? -1 : static_cast<int>(at - channelPositions.begin());
}

namespace {

using Clock = std::chrono::steady_clock;

// A reader that joins a sink makes the server re-render what the sink had queued; the monitor may skip
// or repeat a few milliseconds meanwhile. Playing starts only after that has passed.
constexpr std::chrono::milliseconds kSettleTime{300};

// The formats recorded as they are; any other is recorded as float (the server converts it).
bool RecordedAsIs(pa_sample_format_t format) { return format == PA_SAMPLE_S16LE || format == PA_SAMPLE_FLOAT32LE; }

}  // namespace

// libpulse's threaded main loop, its context and the record stream. The loop's thread runs every
// callback; the caller's thread takes the loop's lock for every call it makes into libpulse, and waits
// for answers on `changed` (never under the loop's lock).
struct SourceRecorder::Session {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  pa_sample_spec spec{};

  std::mutex lock;  // guards what follows; taken by callbacks too
  std::condition_variable changed;
  std::chrono::milliseconds lag = kPulseAudioMonitorLag;
  bool answered = false;  // the server has answered the question about the sink or source
  bool found = false;
  pa_sample_spec sourceSpec{};  // of the source recorded (a sink's monitor has its sink's)
  pa_channel_map sourceMap{};
  std::string sinkName;     // of the sink whose monitor is recorded; empty for another source
  std::string monitorName;  // the source recorded: a sink's monitor, or the source asked for
  bool sourceIsMonitor = true;
  std::vector<float> samples;
  Clock::time_point lastArrival{};  // when the latest data came
  std::size_t bytesPending = 0;     // of a frame split between two reads
  unsigned char pendingFrame[PA_CHANNELS_MAX * 4] = {};

  ~Session() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (stream) {
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }

  void Notify() {
    std::lock_guard<std::mutex> guard(lock);
    changed.notify_all();
  }

  template <class Predicate>
  bool WaitUntil(Clock::time_point deadline, Predicate done) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_until(guard, deadline, done);
  }

  pa_context_state_t ContextState() {
    pa_threaded_mainloop_lock(loop);
    const pa_context_state_t state = pa_context_get_state(context);
    pa_threaded_mainloop_unlock(loop);
    return state;
  }

  pa_stream_state_t StreamState() {
    pa_threaded_mainloop_lock(loop);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    pa_threaded_mainloop_unlock(loop);
    return state;
  }

  std::size_t Frames() {
    std::lock_guard<std::mutex> guard(lock);
    return spec.channels == 0 ? 0 : samples.size() / spec.channels;
  }

  // On the loop's thread: takes every fragment the server has sent.
  void Read() {
    for (;;) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      Append(static_cast<const unsigned char*>(data), bytes);
      pa_stream_drop(stream);
    }
  }

  void Append(const unsigned char* data, std::size_t bytes) {
    const std::size_t sampleBytes = pa_sample_size(&spec);
    const std::size_t frameBytes = pa_frame_size(&spec);
    std::lock_guard<std::mutex> guard(lock);
    // A hole (data == null) is silence the server could not deliver.
    auto take = [&](const unsigned char* frame) {
      for (unsigned c = 0; c < spec.channels; ++c) {
        if (!data) {
          samples.push_back(0.0f);
          continue;
        }
        const unsigned char* at = frame + c * sampleBytes;
        if (spec.format == PA_SAMPLE_S16LE) {
          samples.push_back(static_cast<float>(static_cast<int16_t>(at[0] | (at[1] << 8))) / 32768.0f);
        } else {
          float value;
          std::memcpy(&value, at, sizeof value);
          samples.push_back(value);
        }
      }
    };
    std::size_t at = 0;
    if (bytesPending > 0) {
      const std::size_t need = std::min(frameBytes - bytesPending, bytes);
      if (data) std::memcpy(pendingFrame + bytesPending, data, need);
      bytesPending += need;
      at = need;
      if (bytesPending == frameBytes) {
        take(pendingFrame);
        bytesPending = 0;
      }
    }
    for (; at + frameBytes <= bytes; at += frameBytes) take(data ? data + at : nullptr);
    if (at < bytes) {
      if (data) std::memcpy(pendingFrame, data + at, bytes - at);
      bytesPending = bytes - at;
    }
    lastArrival = Clock::now();
    changed.notify_all();
  }
};

SourceRecorder::SourceRecorder() = default;

SourceRecorder::~SourceRecorder() = default;

namespace {

// Connects the session's context, waiting at most `limit`; false with `error` set when no server answers.
bool Connect(SourceRecorder::Session& s, std::chrono::milliseconds limit, std::string& error) {
  s.loop = pa_threaded_mainloop_new();
  if (!s.loop) {
    error = "libpulse cannot make its main loop";
    return false;
  }
  s.context = pa_context_new(pa_threaded_mainloop_get_api(s.loop), "Sornel");
  if (!s.context) {
    error = "libpulse cannot make a context";
    return false;
  }
  pa_context_set_state_callback(
      s.context, [](pa_context*, void* session) { static_cast<SourceRecorder::Session*>(session)->Notify(); }, &s);
  // No autospawn: recording must not start a server the user did not run.
  error = "no PulseAudio-protocol server answers";
  if (pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(s.loop) < 0)
    return false;
  // libpulse changes the context's state on its own thread and wakes us; the state is read under its lock.
  const Clock::time_point connectDeadline = Clock::now() + limit;
  for (pa_context_state_t state; (state = s.ContextState()) != PA_CONTEXT_READY;) {
    if (!PA_CONTEXT_IS_GOOD(state) || Clock::now() > connectDeadline) return false;
    s.WaitUntil(Clock::now() + std::chrono::milliseconds(20), [] { return false; });
  }
  error.clear();
  return true;
}

// Asks the server what `ask` asks (called under the loop's lock) and waits at most `limit` for its callback to say
// the answer is complete (`answered`); false when the question could not be sent or no answer came.
template <class Ask>
bool AskServer(SourceRecorder::Session& s, std::chrono::milliseconds limit, Ask ask) {
  pa_threaded_mainloop_lock(s.loop);
  pa_operation* asking = ask();
  pa_threaded_mainloop_unlock(s.loop);
  if (asking) pa_operation_unref(asking);
  return asking && s.WaitUntil(Clock::now() + limit, [&] { return s.answered; });
}

// Whether the server is PipeWire (whose monitors are read closer behind the sink); nullopt when it does not answer.
std::optional<bool> ServerIsPipeWire(std::chrono::milliseconds limit) {
  PulseServer server(limit);
  const std::optional<PulseServerInfo> info = server.Connected() ? server.Server() : std::nullopt;
  if (!info) return std::nullopt;
  return info->Kind() == "PipeWire";
}

// Ends the session that failed, with `why` as the error; false.
bool Failed(std::unique_ptr<SourceRecorder::Session>& session, std::string* error, const std::string& why) {
  *error = why;
  session.reset();
  return false;
}

}  // namespace

bool SourceRecorder::StartMonitor(const std::string& sink, std::chrono::milliseconds limit, std::string* error,
                                  bool live) {
  session_ = std::make_unique<Session>();
  Session& s = *session_;
  auto fail = [&](const std::string& why) { return Failed(session_, error, why); };
  std::string why;
  if (!Connect(s, limit, why)) return fail(why);

  // The server: how far behind the sink to read.
  const std::optional<bool> pipeWire = ServerIsPipeWire(limit);
  if (!pipeWire) return fail("the sound server does not answer");
  s.lag = *pipeWire ? kPipeWireMonitorLag : kPulseAudioMonitorLag;

  // The sink: its format, rate, channels and monitor.
  const bool answered = AskServer(s, limit, [&] {
    return pa_context_get_sink_info_by_name(
        s.context, sink.empty() ? "@DEFAULT_SINK@" : sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* session) {
          auto& self = *static_cast<Session*>(session);
          std::lock_guard<std::mutex> guard(self.lock);
          if (eol == 0 && info) {
            self.found = true;
            self.sourceSpec = info->sample_spec;
            self.sourceMap = info->channel_map;
            self.sinkName = info->name ? info->name : "";
            self.monitorName = info->monitor_source_name ? info->monitor_source_name : "";
          }
          if (eol != 0) self.answered = true;
          self.changed.notify_all();
        },
        &s);
  });
  if (!answered) return fail("the sound server does not answer");
  if (!s.found)
    return fail(sink.empty() ? "the sound server has no default sink" : "the sound server has no sink " + sink);
  if (s.monitorName.empty()) return fail("the sink " + s.sinkName + " has no monitor");
  if (!Record_(limit, error)) return false;
  return !live || WaitUntilLive(limit, error);
}

bool SourceRecorder::StartSource(const std::string& source, std::chrono::milliseconds limit, std::string* error,
                                 bool live) {
  session_ = std::make_unique<Session>();
  Session& s = *session_;
  auto fail = [&](const std::string& why) { return Failed(session_, error, why); };
  std::string why;
  if (!Connect(s, limit, why)) return fail(why);

  const bool answered = AskServer(s, limit, [&] {
    return pa_context_get_source_info_by_name(
        s.context, source.empty() ? "@DEFAULT_SOURCE@" : source.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* session) {
          auto& self = *static_cast<Session*>(session);
          std::lock_guard<std::mutex> guard(self.lock);
          if (eol == 0 && info) {
            self.found = true;
            self.sourceSpec = info->sample_spec;
            self.sourceMap = info->channel_map;
            self.monitorName = info->name ? info->name : "";
            self.sourceIsMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
          }
          if (eol != 0) self.answered = true;
          self.changed.notify_all();
        },
        &s);
  });
  if (!answered) return fail("the sound server does not answer");
  if (!s.found)
    return fail(source.empty() ? "the sound server has no default source" : "the sound server has no source " + source);
  // Only a sink's monitor is re-rendered under PulseAudio (see the header).
  s.lag = kPipeWireMonitorLag;
  if (s.sourceIsMonitor && ServerIsPipeWire(limit) == false) s.lag = kPulseAudioMonitorLag;
  if (!Record_(limit, error)) return false;
  return !live || WaitUntilLive(limit, error);
}

bool SourceRecorder::Record_(std::chrono::milliseconds limit, std::string* error) {
  Session& s = *session_;
  auto fail = [&](const std::string& why) { return Failed(session_, error, why); };
  s.spec = s.sourceSpec;
  if (!RecordedAsIs(s.spec.format)) s.spec.format = PA_SAMPLE_FLOAT32LE;
  pa_threaded_mainloop_lock(s.loop);
  s.stream = pa_stream_new(s.context, s.sinkName.empty() ? "Microphone" : "Sink monitor", &s.spec, &s.sourceMap);
  if (s.stream) {
    pa_stream_set_state_callback(
        s.stream, [](pa_stream*, void* session) { static_cast<Session*>(session)->Notify(); }, &s);
    pa_stream_set_read_callback(
        s.stream, [](pa_stream*, size_t, void* session) { static_cast<Session*>(session)->Read(); }, &s);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(
        static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(s.lag).count()), &s.spec));
    // Read in the source's own spec and map (nothing remixed or resampled), never moved to another source.
    if (pa_stream_connect_record(
            s.stream, s.monitorName.c_str(), &attr,
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                           PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE)) < 0) {
      pa_stream_unref(s.stream);
      s.stream = nullptr;
    }
  }
  pa_threaded_mainloop_unlock(s.loop);
  if (!s.stream) return fail("the sound server refuses a recording of " + s.monitorName);

  const Clock::time_point deadline = Clock::now() + limit;
  for (pa_stream_state_t state; (state = s.StreamState()) != PA_STREAM_READY;) {
    if (!PA_STREAM_IS_GOOD(state) || Clock::now() > deadline)
      return fail("the sound server refuses a recording of " + s.monitorName);
    s.WaitUntil(Clock::now() + std::chrono::milliseconds(20), [] { return false; });
  }
  return true;
}

unsigned SourceRecorder::RateHz() const { return session_ ? session_->spec.rate : 0; }

int SourceRecorder::Channels() const { return session_ ? session_->spec.channels : 0; }

std::vector<float> SourceRecorder::FramesFrom(std::size_t first) const {
  if (!session_) return {};
  Session& s = *session_;
  std::lock_guard<std::mutex> guard(s.lock);
  const std::size_t from = first * s.spec.channels;
  if (s.spec.channels == 0 || from >= s.samples.size()) return {};
  return {s.samples.begin() + static_cast<std::ptrdiff_t>(from), s.samples.end()};
}

bool SourceRecorder::WaitUntilLive(std::chrono::milliseconds limit, std::string* error, bool settle) {
  if (!session_) {
    *error = "the recording has not started";
    return false;
  }
  Session& s = *session_;
  if (!s.WaitUntil(Clock::now() + limit + 3 * s.lag, [&] { return !s.samples.empty(); })) {
    *error = (s.sinkName.empty() ? "the source " : "the monitor ") + s.monitorName + " delivers nothing";
    session_.reset();
    return false;
  }
  if (settle) std::this_thread::sleep_for(kSettleTime);
  return true;
}

bool SourceRecorder::Lost() const {
  if (!session_ || !session_->stream) return true;
  Session& s = *session_;
  pa_threaded_mainloop_lock(s.loop);
  const bool lost =
      !PA_STREAM_IS_GOOD(pa_stream_get_state(s.stream)) || !PA_CONTEXT_IS_GOOD(pa_context_get_state(s.context));
  pa_threaded_mainloop_unlock(s.loop);
  return lost;
}

std::size_t SourceRecorder::FramesSoFar() const { return session_ ? session_->Frames() : 0; }

std::size_t SourceRecorder::FrameNow() const {
  if (!session_) return 0;
  Session& s = *session_;
  // The server sends what the sink has just played, in fragments as long as the lag at most: the newest frame
  // received was played about when it arrived, and every moment since adds a frame at the sink's rate. (The
  // server's own latency figure for a monitor is no better: PulseAudio's counts the sink's queue too, which
  // is ahead of what it plays.)
  std::lock_guard<std::mutex> guard(s.lock);
  const std::size_t frames = s.spec.channels == 0 ? 0 : s.samples.size() / s.spec.channels;
  if (frames == 0) return 0;
  const double since = std::chrono::duration<double>(Clock::now() - s.lastArrival).count();
  return frames + static_cast<std::size_t>(since * s.spec.rate);
}

SourceCapture SourceRecorder::Stop() {
  SourceCapture capture;
  if (!session_) return capture;
  Session& s = *session_;
  // What the sink played up to now is still on its way, for up to the recorder's lag and the time the
  // server takes to send it: up to the frame the sink plays now (or, when nothing has arrived yet, as many
  // frames as could be on their way).
  const std::chrono::milliseconds inFlight = s.lag + std::chrono::milliseconds(100);
  const std::size_t frames = s.Frames();
  std::size_t upToNow = FrameNow();
  if (upToNow <= frames)
    upToNow = frames + static_cast<std::size_t>(s.spec.rate) * static_cast<std::size_t>(inFlight.count()) / 1000;
  s.WaitUntil(Clock::now() + 3 * inFlight,
              [&] { return s.spec.channels > 0 && s.samples.size() / s.spec.channels >= upToNow; });
  pa_threaded_mainloop_stop(s.loop);
  {
    std::lock_guard<std::mutex> guard(s.lock);
    capture.samples = std::move(s.samples);
  }
  capture.sink = s.sinkName;
  capture.source = s.monitorName;
  capture.rateHz = s.spec.rate;
  capture.sampleFormat = pa_sample_format_to_string(s.sourceSpec.format);
  for (uint8_t c = 0; c < s.sourceMap.channels; ++c)
    capture.channelPositions.emplace_back(pa_channel_position_to_string(s.sourceMap.map[c]));
  session_.reset();
  return capture;
}

}  // namespace sornel
