#include "play/run_play.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/level_meter.h"
#include "analysis/mic_calibration.h"
#include "engine/audio_driver.h"
#include "engine/functions.h"
#include "engine/notify.h"
#include "engine/ormix_wrappers.h"
#include "output/audio_startup.h"
#include "output/pulse_server.h"
#include "output/rtaudio_driver.h"
#include "output/sound_servers.h"
#include "output/source_recorder.h"
#include "play/play_lines.h"
#include "streams/bank.h"
#include "streams/recording.h"
#include "streams/stream_exceptions.h"
#include "terminal/keys.h"
#include "terminal/lines.h"
#include "terminal/speaker_steps.h"
#include "terminal/stop_signals.h"

namespace sornel::play {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kLoop = 1;
constexpr int kPlayOnce = 0;
// The status line's rate on a terminal; without one, the housekeeping's (a lost output noticed, the pass counted).
constexpr auto kTick = std::chrono::microseconds(1'000'000 / 12);
constexpr auto kQuietTick = std::chrono::milliseconds(500);
constexpr auto kStepsTick = std::chrono::milliseconds(250);
constexpr double kRateHz = 44100.0;
// The player needs no short latency (a stop fades out either way), and each block costs the output thread and
// libpulse's a wake-up: 8,192 frames a block and 2 of them in the queue (372 ms) wake them about 11 times a second
// where the window's 1,024 frames and 3 blocks wake them 86 times. A stop then ends within the fade and the queue.
constexpr unsigned kBlockFrames = 8192;
constexpr unsigned kDeviceBuffers = 2;
// How often a lost output is looked for while it is away: each look is one connection attempt.
constexpr auto kLookForOutputEvery = 500ms;
// The frame index of the recording (loop mode: the pass is counted where the position falls back).
constexpr int kPositionInFrames = 1;
constexpr int kPositionInMilliseconds = 2;

void FaultLine(const std::string& text) {
  std::fprintf(stderr, "sornel: %s\n", text.c_str());
  std::fflush(stderr);
}

float PanOf(PlaySides sides) {
  // The pan law silences the left side at +1 and the right side at -1.
  return sides == PlaySides::kLeftOnly ? -1.0f : sides == PlaySides::kRightOnly ? 1.0f : 0.0f;
}

// The output the open stream plays into, for the first line: its speakers too where they are not a stereo pair.
std::string DescribeOutput(const RtAudioDriver& driver) {
  const std::string api = driver.StreamApiName();
  if (api == "jack") return "the JACK server, 44100 Hz";
  if (api == "alsa") return "the ALSA default device, 44100 Hz";
  std::string speakers;
  if (!driver.Layout().IsStereo()) speakers = ", speakers " + driver.Layout().ShortNames();
  PulseServer server(kServerAnswerLimit);
  if (const std::optional<PulseServerInfo> info = server.Server()) {
    if (const std::optional<PulseSinkInfo> sink = server.Sink(info->defaultSink))
      return sink->description + " (" + sink->name + "), " + std::to_string(sink->rateHz) + " Hz" + speakers;
  }
  return "the sound server's default output" + speakers;
}

// The speakers `options` asks for that the sink of `layout` has not; empty when it has them all.
std::vector<speakers::Speaker> Missing(const PlayOptions& options, const speakers::SinkLayout& layout) {
  std::vector<speakers::Speaker> wanted = options.speakerList;
  if (options.speaker) wanted.push_back(*options.speaker);
  std::vector<speakers::Speaker> missing;
  for (const speakers::Speaker speaker : wanted)
    if (!layout.SlotOf(speaker)) missing.push_back(speaker);
  return missing;
}

// Whether the sound system of a lost stream answers again. Never starts a server; a frozen one costs a wait,
// not processor time.
bool OutputAnswers(const std::string& api) {
  if (api == "pulse") return PulseServerAnswers(kServerAnswerLimit);
  if (api == "jack") return JackServerRate() == 44100u;
  return true;  // ALSA: trying to open is the only way to ask
}

class Player {
 public:
  Player(const PlayOptions& options, std::ostream& out, bool terminal)
      : options_(options),
        out_(out),
        terminal_(terminal),
        gain_(static_cast<float>(terminal::LevelGain(options.levelDb))) {}

  int Run();

 private:
  // As "PINK !" starts a sound: the output held, the channel made, set and started, then the output started
  // again, so that the channel's first frame (or `fromFrame`) is the first the server plays.
  bool StartChannel(int fromFrame);
  // One tick: the output's housekeeping (a loss noticed, the output looked for while it is away), the pass
  // counted, the status line.
  void Tick();
  // While the output is away, looks for it now and then, and plays on where the sound was once it is back.
  void WaitForOutput();
  void ShowStatus();
  void ShowLine_(std::string line);
  // Blanks the status line, so that a line written next starts at the left edge.
  void EndStatus();
  // The output followed the default sink to `where`: said in a line, and the speakers asked for checked there
  // (with --speakers and no list, the order becomes the new sink's).
  void MovedTo(const std::string& where);
  // --once: the pass (or the round of the speakers) has ended; --seconds: the time is up.
  bool Finished() const;
  // The stop: faded into silence sample by sample, then the queue played out.
  void FadeOut();
  // When the loop next has something to do: the next tick or the end of --seconds.
  Clock::time_point NextWake(Clock::time_point tick) const;

  const PlayOptions& options_;
  std::ostream& out_;
  const bool terminal_;
  const float gain_;
  RtAudioDriver* driver_ = nullptr;
  std::shared_ptr<TBank> recording_;
  std::shared_ptr<TOrmixChannel> channel_;
  std::string api_;

  // When the sound started.
  Clock::time_point start_{};
  Clock::time_point awaySince_{};
  Clock::time_point lastLook_{};
  bool away_ = false;
  int absences_ = 0;
  Clock::duration awayTotal_{0};
  int pass_ = 1;
  // The frame the channel stood at on the last tick it was heard.
  int lastFrame_ = 0;
  bool ended_ = false;  // --once: the pass has played to its end
  std::size_t statusWidth_ = 0;

  // --speakers: the turns, over the driver's output, and when the stream they count in started.
  class DriverOutput : public terminal::StepOutput {
   public:
    explicit DriverOutput(RtAudioDriver*& driver) : driver_(driver) {}
    void SelectAt(speakers::Speaker speaker, int64_t frame) override { driver_->SelectAt(speaker, frame); }
    int64_t Frames() const override { return driver_->RoutedFrames(); }
    int64_t ChangedAt() const override { return driver_->SelectionChangedAt(); }

   private:
    RtAudioDriver*& driver_;
  };
  DriverOutput output_{driver_};
  std::optional<terminal::SpeakerSteps> steps_;
  // The last change routed and not heard yet (its line waits for it), and the speaker heard now.
  struct UnheardChange {
    std::size_t turn;
    speakers::Speaker speaker;
    int64_t frame;
  };
  std::optional<UnheardChange> unheard_;
  speakers::Speaker heardSpeaker_ = 0;
  // --meter: the microphone's recording, how much of it the meter has taken, and the meter.
  std::optional<analysis::MicCalibration> calibration_;
  std::unique_ptr<SourceRecorder> microphone_;
  std::optional<analysis::LevelMeter> meter_;
  std::size_t micFramesTaken_ = 0;
  std::size_t micChannel_ = 0;  // the source's channel the meter reads
  // Starts the microphone's recording and its meter; false, with the fault said, when it cannot.
  int StartMeter_();
  void FeedMeter_();
  MeterFacts MeterNow_() const;
  Clock::time_point streamStarted_{};
  terminal::TerminalKeys keys_;
};

bool Player::StartChannel(int fromFrame) {
  CurrentAudioDriver()->Hold();
  // One round of the speakers may outlast one pass of the recording.
  channel_ = PrepareMusicChannel(recording_, options_.once && !options_.stepping ? kPlayOnce : kLoop);
  if (!channel_) return false;
  if (fromFrame > 0) ChannelSeek(channel_, fromFrame, kPositionInFrames);
  ChannelSetVolume(channel_, gain_);
  ChannelSetPan(channel_, PanOf(options_.sides));
  ChannelResume(channel_);
  SelectStreamDriver(kOutputDriverName);
  if (driver_->Running() != 0) return true;
  // Not heard: the channel must not wait in the mixer to sound beside the next try's.
  ChannelStop(channel_);
  channel_.reset();
  return false;
}

bool Player::Finished() const {
  if (options_.once) return steps_ ? steps_->RoundDone(output_) : ended_;
  return options_.seconds && Clock::now() - start_ >= std::chrono::duration<double>(*options_.seconds);
}

void Player::MovedTo(const std::string& where) {
  EndStatus();
  const speakers::SinkLayout& layout = driver_->Layout();
  std::string line = "the default output is now " + where;
  if (!layout.IsStereo()) line += ", speakers " + layout.ShortNames();
  if (steps_ && options_.speakerList.empty() && layout.InTurn() != steps_->Order()) {
    steps_.emplace(layout.InTurn(), static_cast<int64_t>(std::llround(options_.dwellSeconds * kRateHz)), options_.once);
    driver_->Select(steps_->Speaker());
    streamStarted_ = Clock::now();
    steps_->Started(output_);
    heardSpeaker_ = steps_->Speaker();
    unheard_.reset();
  }
  if (const std::vector<speakers::Speaker> missing = Missing(options_, layout); !missing.empty()) {
    std::string names;
    for (const speakers::Speaker speaker : missing) names += (names.empty() ? "" : ", ") + speakers::ShortName(speaker);
    FaultLine(line + ", which has no speaker " + names + ": nothing plays there.");
    return;
  }
  FaultLine(line + ": playing there.");
}

void Player::FadeOut() { driver_->FadeOutAndDrain(); }

Clock::time_point Player::NextWake(Clock::time_point tick) const {
  Clock::time_point wake = tick;
  if (options_.seconds)
    wake = std::min(
        wake, start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*options_.seconds)));
  return wake;
}

int Player::StartMeter_() {
  if (!options_.micCalibration.empty()) {
    const analysis::ParsedCalibration parsed = analysis::ReadMicCalibration(options_.micCalibration);
    if (!parsed.calibration) {
      FaultLine("--mic-cal " + options_.micCalibration + ": " + parsed.Why());
      return kStatusUsage;
    }
    calibration_ = parsed.calibration;
  }
  std::string why;
  PulseServer server(kServerAnswerLimit);
  if (!server.Connected()) {
    FaultLine("cannot meter: no PulseAudio-protocol server answers to record the microphone from");
    return kStatusCannotPlay;
  }
  const std::optional<PulseSourceInfo> mic = Microphone(server, options_.mic, &why);
  if (!mic) {
    FaultLine("cannot meter: " + why);
    return kStatusCannotPlay;
  }
  if (!options_.micChannel.empty()) {
    const std::optional<int> channel = SourceChannel(*mic, options_.micChannel, &why);
    if (!channel) {
      FaultLine(why);
      return kStatusUsage;
    }
    micChannel_ = static_cast<std::size_t>(*channel);
  }
  microphone_ = std::make_unique<SourceRecorder>();
  if (!microphone_->StartSource(mic->name, 3s, &why, false)) {
    FaultLine("cannot meter: " + why);
    return kStatusCannotPlay;
  }
  meter_.emplace(static_cast<double>(microphone_->RateHz()), calibration_ ? &*calibration_ : nullptr);
  return kStatusPlayed;
}

void Player::FeedMeter_() {
  if (!meter_) return;
  const std::vector<float> frames = microphone_->FramesFrom(micFramesTaken_);
  const std::size_t channels = static_cast<std::size_t>(std::max(1, microphone_->Channels()));
  std::vector<float> mono(frames.size() / channels);
  const std::size_t channel = std::min(micChannel_, channels - 1);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = frames[i * channels + channel];
  meter_->Feed(mono);
  micFramesTaken_ += mono.size();
}

MeterFacts Player::MeterNow_() const {
  MeterFacts facts;
  facts.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
  if (steps_)
    facts.what = speakers::ShortName(heardSpeaker_);
  else if (options_.speaker)
    facts.what = speakers::ShortName(*options_.speaker);
  else
    facts.what = options_.sides == PlaySides::kLeftOnly    ? "FL"
                 : options_.sides == PlaySides::kRightOnly ? "FR"
                                                           : "FL+FR";
  facts.levelDb = meter_->LevelDb();
  if (facts.levelDb && !std::isfinite(*facts.levelDb)) facts.levelDb.reset();  // nothing heard yet
  // The microphone's full scale in dB SPL: 94 dB SPL reads at its sensitivity.
  if (facts.levelDb && options_.micSensitivityDbfs) *facts.levelDb += 94.0 - *options_.micSensitivityDbfs;
  facts.spl = options_.micSensitivityDbfs.has_value();
  facts.targetDb = options_.targetDb;
  return facts;
}

int Player::Run() {
  terminal::CatchStopSignals();
  // The engine's messages are for a window; every fault the player meets it tells in its own line.
  SetNotifySink([](const std::string&, int) {});
  StartAudioEngine(true);

  // The microphone first, when the meter is asked for: a fault there plays nothing.
  if (options_.meter) {
    if (const int status = StartMeter_(); status != kStatusPlayed) return status;
  }

  // The output first, with nothing in it: where it plays, and on which speakers, is then known.
  driver_ = OutputDriver();
  if (driver_) {
    driver_->requestedBlockFrames = kBlockFrames;
    driver_->deviceBuffers = kDeviceBuffers;
  }
  SelectAudioDriver(kOutputDriverName);
  if (!driver_ || driver_->Running() == 0) {
    std::string why = "no sound server or output device answers (PulseAudio, PipeWire, JACK or ALSA)";
    if (driver_ && !driver_->Problem().empty()) why = driver_->Problem();
    FaultLine("cannot play: " + why);
    return kStatusCannotPlay;
  }
  driver_->reportLostOutput = [this](const char* what) {
    EndStatus();
    FaultLine(std::string("the audio output stopped: ") + what + ". It plays on by itself once it is back.");
  };
  driver_->reportMovedOutput = [this](const std::string& where) { MovedTo(where); };
  api_ = driver_->StreamApiName();
  const speakers::SinkLayout& layout = driver_->Layout();
  if (const std::vector<speakers::Speaker> missing = Missing(options_, layout); !missing.empty()) {
    std::string names;
    for (const speakers::Speaker speaker : missing) names += (names.empty() ? "" : ", ") + speakers::ShortName(speaker);
    FaultLine("the output has no speaker " + names + ": its speakers are " + layout.ShortNames());
    CurrentAudioDriver()->Shutdown();
    return kStatusUsage;
  }
  if (options_.stepping) {
    std::vector<speakers::Speaker> order = options_.speakerList.empty() ? layout.InTurn() : options_.speakerList;
    if (order.empty()) {
      FaultLine("the output names none of its channels as a speaker");
      CurrentAudioDriver()->Shutdown();
      return kStatusUsage;
    }
    steps_.emplace(std::move(order), static_cast<int64_t>(std::llround(options_.dwellSeconds * kRateHz)),
                   options_.once);
    driver_->Select(steps_->Speaker());
    heardSpeaker_ = steps_->Speaker();
  } else if (options_.speaker) {
    driver_->Select(*options_.speaker);
  }
  out_ << FirstLine(options_, DescribeOutput(*driver_), steps_ ? steps_->Order() : std::vector<speakers::Speaker>{},
                    keys_.Active())
       << std::endl;

  try {
    recording_ = TBank::Load(kRecordingUrl);
  } catch (const TStreamReadException&) {
  } catch (const std::bad_alloc&) {
  }
  if (!recording_ || !StartChannel(0)) {
    FaultLine(recording_ ? "cannot play: the audio output does not start" : "cannot play: the recording does not load");
    return kStatusCannotPlay;
  }
  start_ = Clock::now();
  streamStarted_ = start_;
  if (steps_) {
    steps_->Started(output_);
    if (!terminal_) out_ << terminal::SpeakerLine(0ms, 0, steps_->Order().size(), steps_->Speaker()) << std::endl;
  }

  // A log gets a line per speaker soon after it starts.
  const auto tick = terminal_ ? std::chrono::duration_cast<Clock::duration>(kTick)
                    : steps_  ? std::chrono::duration_cast<Clock::duration>(kStepsTick)
                              : std::chrono::duration_cast<Clock::duration>(kQuietTick);
  Clock::time_point next = start_;
  bool quit = false;
  while (terminal::StopSignal() == 0 && !quit && !Finished()) {
    Tick();
    if (next <= Clock::now()) next += tick;
    if (next < Clock::now()) next = Clock::now() + tick;  // a late tick is not made up for
    for (const terminal::Key key : keys_.WaitUntil(NextWake(next), terminal::StopWakeDescriptor())) {
      if (key == terminal::Key::kQuit) quit = true;
      const bool steps = key == terminal::Key::kNext || key == terminal::Key::kBack;
      if (steps_ && steps && !quit && !away_) steps_->Step(output_, key == terminal::Key::kNext);
    }
  }

  // The end: faded into silence, unless it has ended by itself or is not heard (gone, or frozen).
  if (channel_ && !ended_ && !away_ && !driver_->Stalled()) FadeOut();
  const Clock::time_point end = Clock::now();
  if (away_) awayTotal_ += end - awaySince_;
  PlayedFacts played;
  played.played = std::chrono::duration_cast<std::chrono::milliseconds>(end - start_);
  played.passes = pass_;
  played.dropouts = driver_->Dropouts();
  played.absences = absences_;
  played.away = std::chrono::duration_cast<std::chrono::milliseconds>(awayTotal_);
  CurrentAudioDriver()->Shutdown();
  channel_.reset();
  EndStatus();
  out_ << LastLine(played) << std::endl;
  return kStatusPlayed;
}

void Player::Tick() {
  if (away_) {
    WaitForOutput();
  } else {
    driver_->Idle();
    if (driver_->Running() == 0) {
      // Lost: the driver has said so in one line and stopped the channel. Whatever the channel had played
      // when it was last seen is where it goes on.
      away_ = true;
      ++absences_;
      awaySince_ = Clock::now();
      lastLook_ = awaySince_;
      channel_.reset();
    }
  }
  if (steps_ && !away_) {
    if (const std::optional<std::size_t> turn = steps_->Update(output_))
      unheard_ = UnheardChange{*turn, steps_->Speaker(), steps_->TurnBeganAt()};
    // A change is heard once what the stream had queued before it has played.
    const int64_t queued = static_cast<int64_t>(driver_->QueueDuration().count() * kRateHz / 1000);
    if (unheard_ && driver_->RoutedFrames() - queued >= unheard_->frame) {
      heardSpeaker_ = unheard_->speaker;
      if (!terminal_) {
        const auto heard = streamStarted_ - start_ +
                           std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(static_cast<double>(unheard_->frame) / kRateHz));
        out_ << terminal::SpeakerLine(std::chrono::duration_cast<std::chrono::milliseconds>(heard), unheard_->turn,
                                      steps_->Order().size(), unheard_->speaker)
             << std::endl;
      }
      unheard_.reset();
    }
  }
  if (channel_ && !away_) {
    if (options_.once && !options_.stepping && ChannelPlaying(channel_) == 0) {
      ended_ = true;
    } else {
      const int frame = ChannelPosition(channel_, kPositionInFrames);
      if (frame < lastFrame_) ++pass_;  // the loop went round
      lastFrame_ = frame;
    }
  }
  if (meter_) {
    FeedMeter_();
    // Into a log the meter's reading goes a line a tick (twice a second).
    if (!terminal_) out_ << MeterLine(MeterNow_()) << std::endl;
  }
  if (terminal_) ShowStatus();
}

void Player::WaitForOutput() {
  const Clock::time_point now = Clock::now();
  if (now - lastLook_ < kLookForOutputEvery) return;
  lastLook_ = now;
  if (!OutputAnswers(api_)) return;
  // The turn the output was lost in plays again, its dwell from the start.
  if (steps_) driver_->Select(steps_->Speaker());
  if (!StartChannel(lastFrame_)) return;
  streamStarted_ = Clock::now();
  if (steps_) {
    steps_->Started(output_);
    heardSpeaker_ = steps_->Speaker();
    unheard_.reset();
  }
  // A pass that was counted up to the loss goes on from the same frame: it is not a new one.
  awayTotal_ += Clock::now() - awaySince_;
  away_ = false;
  api_ = driver_->StreamApiName();
  EndStatus();
  FaultLine("the audio output is back: playing again.");
}

void Player::ShowStatus() {
  if (meter_) {
    ShowLine_(MeterLine(MeterNow_()));
    return;
  }
  StatusFacts facts;
  facts.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
  facts.pass = pass_;
  facts.away = away_;
  facts.speaker = steps_ ? std::optional<speakers::Speaker>(heardSpeaker_) : options_.speaker;
  if (channel_) {
    ChannelLevels(channel_, &facts.leftLevel, &facts.rightLevel);
    facts.sounding = ChannelPosition(channel_, kPositionInMilliseconds) > 1;
  }
  ShowLine_(StatusLine(facts));
}

void Player::ShowLine_(std::string line) {
  // Rewritten in place: what is left of a longer line before is blanked.
  const std::size_t width = line.size();
  if (width < statusWidth_) line.append(statusWidth_ - width, ' ');
  statusWidth_ = width;
  out_ << '\r' << line << std::flush;
}

void Player::EndStatus() {
  if (!terminal_ || statusWidth_ == 0) return;
  out_ << '\r' << std::string(statusWidth_, ' ') << '\r' << std::flush;
  statusWidth_ = 0;
}

}  // namespace

int RunPlay(const PlayOptions& options, std::ostream& out, bool terminal) {
  Player player(options, out, terminal);
  return player.Run();
}

}  // namespace sornel::play
