#include "check/run_check.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "check/pass_analysis.h"
#include "check/report.h"
#include "engine/audio_driver.h"
#include "engine/background_threads.h"
#include "engine/functions.h"
#include "engine/notify.h"
#include "engine/ormix_wrappers.h"
#include "output/audio_startup.h"
#include "output/pulse_server.h"
#include "output/rtaudio_driver.h"
#include "output/sound_servers.h"
#include "output/source_recorder.h"
#include "speakers/output_router.h"
#include "speakers/sink_layout.h"
#include "streams/bank.h"
#include "streams/recording.h"
#include "streams/stream_exceptions.h"

namespace sornel::check {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPlayOnce = 0;
constexpr unsigned kPlayedRateHz = 44100;

struct Pass {
  std::string name;
  PassSides sides;
  float pan;  // -1: the right side silent, +1: the left side silent
  std::chrono::milliseconds length;
  // A speaker's pass: it alone plays its side of the recording (both sides are mixed, the output routes one).
  std::optional<speakers::Speaker> speaker;
};

// The passes: the sides, or every speaker of `layout` alone in its turn.
std::vector<Pass> Passes(const CheckOptions& options, const speakers::SinkLayout& layout) {
  if (!options.speakers) {
    return {{"both sides", PassSides::kBoth, 0.0f, 3000ms, std::nullopt},
            {"left only", PassSides::kLeftOnly, -1.0f, 3000ms, std::nullopt},
            {"right only", PassSides::kRightOnly, 1.0f, 3000ms, std::nullopt}};
  }
  std::vector<Pass> passes;
  for (const speakers::Speaker speaker : layout.InTurn()) {
    const bool left = speakers::SideOf(speaker) == speakers::Side::kLeft;
    passes.push_back({speakers::ShortName(speaker) + " " + speakers::ServerName(speaker),
                      left ? PassSides::kLeftOnly : PassSides::kRightOnly, left ? -1.0f : 1.0f, kSpeakerPassLength,
                      speaker});
  }
  return passes;
}

// After a pass stops, what it played is still on its way to the sink for up to the stream's latency.
constexpr std::chrono::milliseconds kPassTail{250};

// How long the recorder may take to deliver its first data (it reads far behind the sink, see
// output/source_recorder.h).
constexpr std::chrono::milliseconds kRecorderWait{3000};

// The end of the check whatever happens: a server that stops answering half-way can keep a call into it waiting
// beyond every limit of ours (the RtAudio stream's lock, say). It stands down when the process ends first.
void StartWatchdog(std::chrono::seconds limit) {
  struct Watch {
    std::mutex lock;
    std::condition_variable wake;
    bool standDown = false;
  };
  auto watch = std::make_shared<Watch>();
  StartBackgroundThread(
      [watch, limit] {
        std::unique_lock<std::mutex> guard(watch->lock);
        if (watch->wake.wait_for(guard, limit, [&watch] { return watch->standDown; })) return;
        std::fprintf(stderr,
                     "sornel: cannot check: the sound server stopped answering (the check ended after %lld s)\n",
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(kStatusCouldNotMeasure);
      },
      [watch] {
        const std::lock_guard<std::mutex> guard(watch->lock);
        watch->standDown = true;
        watch->wake.notify_all();
      });
}

// The 16-bit stereo frames of perfect.wav as loaded into `wav`: the "data" chunk, found by walking the chunks.
std::span<const int16_t> RecordingFrames(const TBank& wav) {
  const uint8_t* bytes = wav.Buf();
  const std::size_t size = static_cast<std::size_t>(wav.Size());
  auto word = [bytes](std::size_t at) {
    return static_cast<uint32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24));
  };
  if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return {};
  for (std::size_t at = 12; at + 8 <= size;) {
    const std::size_t length = word(at + 4);
    if (std::memcmp(bytes + at, "data", 4) == 0) {
      const std::size_t available = std::min(length, size - at - 8);
      return {reinterpret_cast<const int16_t*>(bytes + at + 8), available / sizeof(int16_t)};
    }
    at += 8 + length + (length & 1);
  }
  return {};
}

// What the engine sends for the first `frames` frames of the recording at volume 1, rate 1 and `pan` ∈ {-1, 0, 1}:
// each sample s as the float nearest to s / 32,767, a silenced side exactly 0.
std::vector<float> PlayedFrames(std::span<const int16_t> recording, std::size_t frames, float pan) {
  frames = std::min(frames, recording.size() / 2);
  std::vector<float> played(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    played[2 * i] = pan > 0 ? 0.0f : static_cast<float>(recording[2 * i] / 32767.0);
    played[2 * i + 1] = pan < 0 ? 0.0f : static_cast<float>(recording[2 * i + 1] / 32767.0);
  }
  return played;
}

std::optional<SinkSampleFormat> StoringRule(const SourceCapture& capture) {
  if (capture.rateHz != kPlayedRateHz) return std::nullopt;
  if (capture.sampleFormat == "s16le") return SinkSampleFormat::kSigned16;
  if (capture.sampleFormat == "float32le") return SinkSampleFormat::kFloat32;
  return std::nullopt;
}

// Progress: on a terminal one line rewritten in place, else a plain line per pass.
class Progress {
 public:
  Progress(std::ostream& out, bool terminal, std::size_t passes) : out_(out), terminal_(terminal), passes_(passes) {}
  void Pass(int number, const std::string& name, std::chrono::milliseconds left) {
    const std::string pass = "pass " + std::to_string(number) + " of " + std::to_string(passes_) + ": " + name;
    if (!terminal_) {
      if (number != shown_) out_ << pass << std::endl;
      shown_ = number;
      return;
    }
    char line[160];
    std::snprintf(line, sizeof line, "\r%-40s %4.1f s left ", pass.c_str(), static_cast<double>(left.count()) / 1000.0);
    out_ << line << std::flush;
  }
  void Done() {
    if (terminal_) out_ << "\r" << std::string(60, ' ') << "\r" << std::flush;
  }

 private:
  std::ostream& out_;
  bool terminal_;
  std::size_t passes_;
  int shown_ = 0;
};

}  // namespace

int RunCheck(std::ostream& out, bool terminal, const CheckOptions& options) {
  auto cannot = [&out](const std::string& why) {
    out << std::flush;
    std::fprintf(stderr, "sornel: cannot check: %s\n", why.c_str());
    std::fflush(stderr);
    return kStatusCouldNotMeasure;
  };

  // The path as the server describes it.
  PathFacts facts;
  std::string monitor;
  {
    PulseServer server(kServerAnswerLimit);
    if (!server.Connected())
      return cannot(
          "no PulseAudio-protocol server answers (PulseAudio, or PipeWire's pipewire-pulse): the check records the "
          "sink's monitor through one");
    const std::optional<PulseServerInfo> info = server.Server();
    if (!info) return cannot("the sound server does not answer");
    const std::optional<PulseSinkInfo> sink = server.Sink(info->defaultSink);
    if (!sink) return cannot("the sound server has no default sink");
    if (sink->monitorSource.empty()) return cannot("the default sink " + sink->name + " has no monitor");
    facts.serverKind = info->Kind();
    facts.serverVersion = info->KindVersion();
    facts.sinkName = sink->name;
    facts.sinkDescription = sink->description;
    facts.sinkRateHz = sink->rateHz;
    facts.sinkFormat = sink->sampleFormat;
    facts.sinkPositions = sink->channelPositions;
    facts.sinkVolume = sink->volume;
    facts.sinkMuted = sink->muted;
    facts.playedRateHz = kPlayedRateHz;
  }
  const speakers::SinkLayout sinkLayout = speakers::SinkLayout::FromPositions(facts.sinkPositions);
  const std::vector<Pass> passes = Passes(options, sinkLayout);
  if (passes.empty()) return cannot("the sink " + facts.sinkName + " names none of its channels as a speaker");
  StartWatchdog(kCheckTimeLimit +
                (options.speakers ? kSpeakerPassTimeLimit * static_cast<int>(passes.size()) : std::chrono::seconds{0}));
  std::chrono::milliseconds total{0};
  for (const Pass& pass : passes) total += pass.length;
  std::string order;
  for (const Pass& pass : passes)
    if (pass.speaker) order += (order.empty() ? "" : " ") + speakers::ShortName(*pass.speaker);
  const std::string what = options.speakers ? "each speaker alone in its turn (" + order + ")"
                                            : "both sides, then the left side alone, then the right side alone";
  out << "Sornel plays its reference recording at full level through " << facts.sinkDescription << " ("
      << facts.sinkName << ") for about " << (total.count() + 500) / 1000 << " s: " << what << ".\n"
      << "It sounds through the speakers at the reference level.\n"
      << std::flush;

  // The engine, as the program starts it, but without a window.
  std::vector<std::string> messages;
  SetNotifySink([&messages](const std::string& text, int) { messages.push_back(text); });
  StartAudioEngine(true);

  // The output first: a sink that plays a stream already renders in short steps, and a reader joining it
  // later changes nothing of its latency. It stays on the sink the check measures.
  if (RtAudioDriver* output = OutputDriver()) output->followDefaultSink = false;
  SelectAudioDriver(kOutputDriverName);
  RtAudioDriver* driver = OutputDriver();
  if (!driver || driver->Running() == 0) {
    std::string why = "the audio output does not start";
    if (driver && !driver->Problem().empty()) why += ": " + driver->Problem();
    for (const std::string& message : messages) why += " (" + message + ")";
    return cannot(why);
  }
  facts.outputApi = driver->StreamApiName();
  if (facts.outputApi != "pulse")
    return cannot("Sornel plays through " + facts.outputApi + " here, not through the server whose monitor it records");
  facts.outputApi = "PulseAudio protocol (RtAudio's pulse API)";
  facts.streamChannels = driver->Layout().ShortNames();

  // The recorder's first data takes a while; the recording loads meanwhile.
  SourceRecorder recorder;
  std::string error;
  if (!recorder.StartMonitor(facts.sinkName, kRecorderWait, &error, false)) return cannot(error);
  std::shared_ptr<TBank> wav;
  try {
    wav = TBank::Load(kRecordingUrl);
  } catch (const TStreamReadException&) {
  }
  const std::span<const int16_t> recording = wav ? RecordingFrames(*wav) : std::span<const int16_t>{};
  if (recording.empty()) return cannot("the embedded recording does not load");
  if (!recorder.WaitUntilLive(kRecorderWait, &error, false)) return cannot(error);

  // How many frames of the recording each pass played.
  std::vector<std::size_t> played;
  Progress progress(out, terminal, passes.size());
  int number = 0;
  for (const Pass& pass : passes) {
    ++number;
    // As "PINK !" does it: the output held, the channel made and started, then the output, whose new stream
    // starts with the pass's speaker.
    driver->Select(pass.speaker ? *pass.speaker : speakers::OutputRouter::kBothSides);
    CurrentAudioDriver()->Hold();
    std::shared_ptr<TOrmixChannel> channel = PrepareMusicChannel(wav, kPlayOnce);
    if (!channel) return cannot("no loader accepts the embedded recording");
    ChannelSetPan(channel, pass.speaker ? 0.0f : pass.pan);
    ChannelResume(channel);
    SelectStreamDriver(kOutputDriverName);
    if (driver->Running() == 0) return cannot("the audio output stopped");
    const Clock::time_point start = Clock::now();
    bool volumeRead = facts.streamVolume.has_value();
    for (Clock::time_point now = start; now - start < pass.length; now = Clock::now()) {
      progress.Pass(number, pass.name,
                    std::chrono::duration_cast<std::chrono::milliseconds>(pass.length - (now - start)));
      if (!volumeRead && now - start > 500ms) {
        PulseServer server(kServerAnswerLimit);
        if (const auto stream = NewestStreamOf(server, getpid())) facts.streamVolume = stream->volume;
        volumeRead = true;
      }
      std::this_thread::sleep_for(100ms);
    }
    played.push_back(static_cast<std::size_t>(std::max(0, ChannelPosition(channel, 1))));
    ChannelStop(channel);
    channel.reset();
    std::this_thread::sleep_for(kPassTail);
  }
  progress.Done();
  const SourceCapture capture = recorder.Stop();
  CurrentAudioDriver()->Shutdown();
  driver->Select(speakers::OutputRouter::kBothSides);

  // Where each side is heard: the sink's places for the two sides, or a pass's own speaker.
  const speakers::SinkLayout heardLayout = speakers::SinkLayout::FromPositions(capture.channelPositions);
  const std::optional<int> leftSlot = heardLayout.LeftSideSlot();
  const std::optional<int> rightSlot = heardLayout.RightSideSlot();
  if (!options.speakers && (!leftSlot || !rightSlot))
    return cannot("the sink " + facts.sinkName + " has no front-left and front-right channels to hear each side on");
  if (capture.Channels() < 2) return cannot("the sink " + facts.sinkName + " has one channel: no side plays alone");

  // Each pass against the capture from where the one before it ended (its start for the first): the pass is
  // found by its sound, which begins within the analysis's search of that point. What the channel had read when
  // it stopped runs ahead of what was heard by its source buffer and the blocks then on their way (two blocks of
  // 1024 frames have been seen on a loaded machine); the last 4096 frames played are left out.
  constexpr std::size_t kReadAhead = 4096;
  const double heardPerPlayed = static_cast<double>(capture.rateHz) / kPlayedRateHz;
  const std::size_t channels = static_cast<std::size_t>(capture.Channels());
  CheckReport report;
  report.facts = facts;
  report.speakers = options.speakers;
  std::size_t from = 0;
  for (std::size_t i = 0; i < played.size(); ++i) {
    const Pass& pass = passes[i];
    const std::size_t frames = played[i] > kReadAhead ? played[i] - kReadAhead : 0;
    const std::vector<float> sent = PlayedFrames(recording, frames, pass.pan);
    HeardCapture heard;
    heard.signal = {std::span<const float>(capture.samples).subspan(std::min(from, capture.Frames()) * channels),
                    capture.Channels(), static_cast<double>(capture.rateHz)};
    if (pass.speaker) {
      // The speaker's channel for its side; the other side's stands for any other channel (it is not measured).
      const std::optional<int> slot = heardLayout.SlotOf(*pass.speaker);
      if (!slot) return cannot("the sink's monitor has no channel for " + pass.name);
      const int own = *slot;
      const int other = own == 0 ? 1 : 0;
      heard.frontLeftChannel = pass.sides == PassSides::kLeftOnly ? own : other;
      heard.frontRightChannel = pass.sides == PassSides::kLeftOnly ? other : own;
    } else {
      heard.frontLeftChannel = *leftSlot;
      heard.frontRightChannel = *rightSlot;
    }
    heard.sampleFormat = StoringRule(capture);
    const PassAnalysis analysis = AnalysePass({sent, 2, static_cast<double>(kPlayedRateHz)}, pass.sides, heard);
    // The next pass is looked for after this one: after its sound where it was found, else after where it
    // should have been.
    const SideAnalysis& side = pass.sides == PassSides::kRightOnly ? analysis.right : analysis.left;
    const std::size_t span = static_cast<std::size_t>(static_cast<double>(frames) * heardPerPlayed);
    from += (side.aligned ? side.alignment.lagFrames : 0) + span;
    report.passes.push_back({pass.name, analysis, pass.speaker});
  }
  out << '\n';
  WriteReport(report, out);
  return Reasons(report).empty() ? kStatusTransparent : kStatusNotTransparent;
}

}  // namespace sornel::check
