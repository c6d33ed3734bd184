#include "measure/run_measure.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/mic_calibration.h"
#include "engine/audio_driver.h"
#include "engine/functions.h"
#include "engine/notify.h"
#include "engine/ormix_wrappers.h"
#include "measure/correction_design.h"
#include "measure/correction_files.h"
#include "measure/correction_report.h"
#include "measure/measure_output.h"
#include "measure/measure_report.h"
#include "measure/positions.h"
#include "measure/room_analysis.h"
#include "output/audio_startup.h"
#include "output/pulse_server.h"
#include "output/rtaudio_driver.h"
#include "output/sound_servers.h"
#include "output/source_recorder.h"
#include "speakers/output_router.h"
#include "streams/bank.h"
#include "streams/recording.h"
#include "streams/stream_exceptions.h"
#include "terminal/keys.h"
#include "terminal/lines.h"
#include "terminal/option_words.h"
#include "terminal/speaker_steps.h"
#include "terminal/stop_signals.h"

namespace sornel::measure {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kLoop = 1;
constexpr double kRateHz = 44100.0;
// The output's blocks: the player's long ones (nothing here needs a short latency, and the turns are timed to the
// frame by the output itself).
constexpr unsigned kBlockFrames = 8192;
constexpr unsigned kDeviceBuffers = 2;
// How long the recorders may take to deliver their first data.
constexpr auto kRecorderWait = 3000ms;
// After the last turn, the room's delay and the microphone recorder's lag are waited for.
constexpr auto kTail = 400ms;
constexpr auto kTick = 100ms;
// Of the quiet pass, what is measured: clear of its start, of the output's and the room's first sound.
constexpr double kQuietMeasuredSeconds = 1.6;

void FaultLine(const std::string& text) {
  std::fprintf(stderr, "sornel: %s\n", text.c_str());
  std::fflush(stderr);
}

int CannotMeasure(const std::string& why) {
  FaultLine("cannot measure: " + why);
  return kStatusCannotMeasure;
}

std::string Names(const std::vector<speakers::Speaker>& order) {
  std::string names;
  for (const speakers::Speaker speaker : order) {
    if (!names.empty()) names.push_back(' ');
    names.append(speakers::ShortName(speaker));
  }
  return names;
}

// The output driver's counters, for the turns (terminal/speaker_steps.h).
class DriverOutput : public terminal::StepOutput {
 public:
  explicit DriverOutput(RtAudioDriver& driver) : driver_(driver) {}
  void SelectAt(speakers::Speaker speaker, int64_t frame) override { driver_.SelectAt(speaker, frame); }
  int64_t Frames() const override { return driver_.RoutedFrames(); }
  int64_t ChangedAt() const override { return driver_.SelectionChangedAt(); }

 private:
  RtAudioDriver& driver_;
};

// What one pass of the speakers left: both recordings, and where the quiet pass lies in the microphone's.
struct Take {
  SourceCapture sent;
  SourceCapture heard;
  std::size_t quietFirst = 0;
};

// One measurement, step by step: what it is asked, the microphone and the output found before anything plays, the
// speakers played and recorded, the recordings analysed and the result written.
class Measurer {
 public:
  Measurer(const MeasureOptions& options, std::ostream& out, std::ostream& progress, bool terminal)
      : options_(options), out_(out), progress_(progress), terminal_(terminal) {}

  int Run() {
    if (const int status = ReadCalibration_(); status != kStatusMeasured) return status;
    if (const int status = CheckCorrectionFile_(); status != kStatusMeasured) return status;
    if (const int status = FindMicrophone_(); status != kStatusMeasured) return status;
    if (const int status = StartOutput_(); status != kStatusMeasured) return status;
    Take take;
    if (const int status = PlayEverySpeaker_(take, options_.dwellSeconds, 1); status != kStatusMeasured) return status;
    RoomAnalysis mainSeat = Analyse_(take);
    if (const int status = Refused_(mainSeat, take); status != kStatusMeasured) return status;
    std::vector<Measurement> positions = {mainSeat.measurement};
    if (const int status = MeasurePositions_(positions); status != kStatusMeasured) return status;
    Measurement result = positions.size() > 1 ? AveragePositions(positions) : positions.front();
    return Report_(result);
  }

 private:
  int ReadCalibration_();
  int CheckCorrectionFile_();
  int FindMicrophone_();
  int StartOutput_();
  int PlayEverySpeaker_(Take& take, double dwellSeconds, int position);
  bool WaitQuietly_(SourceRecorder& microphone);
  RoomAnalysis Analyse_(const Take& take) const;
  int Refused_(const RoomAnalysis& analysis, const Take& take);
  enum class Answer { kMeasure, kSkip, kEnd, kInterrupted };
  Answer AskForPosition_(terminal::TerminalKeys& keys, int position, bool again);
  int MeasurePositions_(std::vector<Measurement>& positions);
  std::optional<Correction> Correct_(Measurement& result) const;
  int Report_(Measurement& result);
  void ShowTurn_(std::size_t turn);
  std::string MicrophoneLost_() const;

  const MeasureOptions& options_;
  std::ostream& out_;
  std::ostream& progress_;
  bool terminal_;
  std::optional<analysis::MicCalibration> calibration_;
  std::string correctPath_;  // --correct's file, absolute
  PulseSourceInfo mic_;
  int micChannel_ = 0;
  RtAudioDriver* driver_ = nullptr;
  std::vector<speakers::Speaker> order_;
};

int Measurer::ReadCalibration_() {
  if (options_.micCalibration.empty()) return kStatusMeasured;
  const analysis::ParsedCalibration parsed = analysis::ReadMicCalibration(options_.micCalibration);
  if (!parsed.calibration) {
    FaultLine("--mic-cal " + options_.micCalibration + ": " + parsed.Why());
    return kStatusUsage;
  }
  calibration_ = parsed.calibration;
  return kStatusMeasured;
}

// The correction's file is written after a measurement of half a minute: one it cannot write is said now.
int Measurer::CheckCorrectionFile_() {
  if (options_.correct.empty()) return kStatusMeasured;
  std::error_code absoluteError;
  correctPath_ = std::filesystem::absolute(options_.correct, absoluteError).string();
  std::string why;
  if (absoluteError || !CorrectionPathWritable(correctPath_, &why)) {
    FaultLine("--correct " + terminal::Printable(options_.correct) + ": " +
              (absoluteError ? absoluteError.message() : why));
    return kStatusUsage;
  }
  return kStatusMeasured;
}

// The server, the microphone and the channel of it that is measured, before anything plays.
int Measurer::FindMicrophone_() {
  PulseServer server(kServerAnswerLimit);
  if (!server.Connected())
    return CannotMeasure("no PulseAudio-protocol server answers (PulseAudio, or PipeWire's pipewire-pulse)");
  std::string why;
  const std::optional<PulseSourceInfo> found = Microphone(server, options_.mic, &why);
  if (!found) return CannotMeasure(why);
  mic_ = *found;
  if (options_.micChannel.empty()) return kStatusMeasured;
  const std::optional<int> channel = SourceChannel(mic_, options_.micChannel, &why);
  if (!channel) {
    FaultLine(why);
    return kStatusUsage;
  }
  micChannel_ = *channel;
  return kStatusMeasured;
}

// The output on the default sink, and the speakers of it that are measured.
int Measurer::StartOutput_() {
  SetNotifySink([](const std::string&, int) {});
  StartAudioEngine(true);
  driver_ = OutputDriver();
  if (driver_) {
    driver_->requestedBlockFrames = kBlockFrames;
    driver_->deviceBuffers = kDeviceBuffers;
    // The speakers measured are those of the sink it started on.
    driver_->followDefaultSink = false;
  }
  SelectAudioDriver(kOutputDriverName);
  if (!driver_ || driver_->Running() == 0) return CannotMeasure("the audio output does not start");
  if (std::string(driver_->StreamApiName()) != "pulse")
    return CannotMeasure(std::string("Sornel plays through ") + driver_->StreamApiName() +
                         " here, not through the server the microphone is recorded from");

  const speakers::SinkLayout layout = driver_->Layout();
  order_ = options_.speakerList.empty() ? layout.InTurn() : options_.speakerList;
  for (const speakers::Speaker speaker : order_) {
    if (layout.SlotOf(speaker)) continue;
    FaultLine("the output has no speaker " + speakers::ShortName(speaker) + ": its speakers are " +
              layout.ShortNames());
    CurrentAudioDriver()->Shutdown();
    return kStatusUsage;
  }
  if (order_.empty()) {
    CurrentAudioDriver()->Shutdown();
    return CannotMeasure("the output names none of its channels as a speaker");
  }
  return kStatusMeasured;
}

std::string Measurer::MicrophoneLost_() const {
  return "the microphone " + mic_.description + " (" + mic_.name +
         ") went away while it measured: nothing was measured; measure again once it is back";
}

// The quiet pass: nothing plays for kQuietSeconds. False when a signal or the microphone's loss ended it.
bool Measurer::WaitQuietly_(SourceRecorder& microphone) {
  const Clock::time_point quietEnd =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kQuietSeconds));
  if (!terminal_) progress_ << "quiet: the room's own noise" << std::endl;
  while (Clock::now() < quietEnd && terminal::StopSignal() == 0 && !microphone.Lost())
    std::this_thread::sleep_for(20ms);
  return terminal::StopSignal() == 0 && !microphone.Lost();
}

void Measurer::ShowTurn_(std::size_t turn) {
  const std::string line = "speaker " + std::to_string(turn + 1) + " of " + std::to_string(order_.size()) + ": " +
                           terminal::SpeakerName(order_[turn]);
  if (terminal_)
    progress_ << '\r' << line << "    " << std::flush;
  else
    progress_ << line << std::endl;
}

// Both recordings, from before the quiet pass to after the last speaker, with each speaker in turn as
// `--play --speakers --once` plays them. A microphone that goes away meanwhile ends it at once: the sound fades
// out, and nothing is measured from half a pass.
int Measurer::PlayEverySpeaker_(Take& take, double dwellSeconds, int position) {
  SourceRecorder monitor;
  SourceRecorder microphone;
  std::string error;
  if (!monitor.StartMonitor("", kRecorderWait, &error, false) ||
      !microphone.StartSource(mic_.name, kRecorderWait, &error, false))
    return CannotMeasure(error);
  std::shared_ptr<TBank> recording;
  try {
    recording = TBank::Load(kRecordingUrl);
  } catch (const TStreamReadException&) {
  } catch (const std::bad_alloc&) {
  }
  if (!recording) return CannotMeasure("the recording does not load");
  if (!monitor.WaitUntilLive(kRecorderWait, &error, false) || !microphone.WaitUntilLive(kRecorderWait, &error, false))
    return CannotMeasure(error);

  char plan[160];
  std::snprintf(plan, sizeof plan, "%g s of the room's own noise, then %s alone, %g s each, at %.2f dBFS RMS.",
                kQuietSeconds, Names(order_).c_str(), dwellSeconds, terminal::kReferenceDbfsRms + options_.levelDb);
  if (position == 1) {
    progress_ << "Sornel measures each speaker of the default output at the microphone " << mic_.description << " ("
              << mic_.name << "), " << mic_.rateHz << " Hz"
              << (options_.positions > 1
                      ? ", at " + std::to_string(options_.positions) + " listening positions, the main seat first"
                      : "")
              << ": " << plan << " It sounds through the speakers." << std::endl;
  } else {
    progress_ << "position " << position << " of " << options_.positions << ": " << plan << std::endl;
  }

  take.quietFirst = microphone.FrameNow();
  if (!WaitQuietly_(microphone)) {
    CurrentAudioDriver()->Shutdown();
    if (terminal::StopSignal() != 0) return kStatusInterrupted;
    return CannotMeasure(MicrophoneLost_());
  }

  driver_->Select(order_.front());
  CurrentAudioDriver()->Hold();
  std::shared_ptr<TOrmixChannel> channel = PrepareMusicChannel(recording, kLoop);
  if (!channel) return CannotMeasure("no loader accepts the embedded recording");
  ChannelSetVolume(channel, static_cast<float>(terminal::LevelGain(options_.levelDb)));
  ChannelResume(channel);
  SelectStreamDriver(kOutputDriverName);
  if (driver_->Running() == 0) return CannotMeasure("the audio output does not start");
  DriverOutput output(*driver_);
  terminal::SpeakerSteps steps(order_, static_cast<int64_t>(std::llround(dwellSeconds * kRateHz)), true);
  steps.Started(output);
  ShowTurn_(0);
  bool micLost = false;
  while (!steps.RoundDone(output) && terminal::StopSignal() == 0 && driver_->Running() != 0 &&
         !(micLost = microphone.Lost())) {
    std::this_thread::sleep_for(kTick);
    driver_->Idle();
    if (const std::optional<std::size_t> turn = steps.Update(output)) ShowTurn_(*turn);
  }
  const bool lost = driver_->Running() == 0;
  if (!lost) driver_->FadeOutAndDrain();
  if (terminal_) progress_ << '\r' << std::string(60, ' ') << '\r' << std::flush;
  // Stopped before the output goes: the mixer keeps a looped channel that is only let go, and the next position's
  // output would play it through its quiet pass.
  ChannelStop(channel);
  CurrentAudioDriver()->Shutdown();
  channel.reset();
  if (terminal::StopSignal() != 0) return kStatusInterrupted;
  if (micLost) return CannotMeasure(MicrophoneLost_());
  if (lost) {
    FaultLine("the audio output stopped while it measured: measure again once it is back");
    return kStatusCannotMeasure;
  }
  std::this_thread::sleep_for(kTail);
  take.sent = monitor.Stop();
  take.heard = microphone.Stop();
  return kStatusMeasured;
}

RoomAnalysis Measurer::Analyse_(const Take& take) const {
  RoomRecording room;
  room.monitor = {take.sent.samples, take.sent.Channels(), static_cast<double>(take.sent.rateHz)};
  room.monitorLayout = speakers::SinkLayout::FromPositions(take.sent.channelPositions);
  room.mic = {take.heard.samples, take.heard.Channels(), static_cast<double>(take.heard.rateHz)};
  room.micChannel = micChannel_;
  room.quietFirst = take.quietFirst;
  room.quietFrames = static_cast<std::size_t>(kQuietMeasuredSeconds * take.heard.rateHz);
  room.order = order_;
  MeasureSettings settings;
  settings.calibration = calibration_ ? &*calibration_ : nullptr;
  settings.micSensitivityDbfs = options_.micSensitivityDbfs;
  settings.splReading = options_.splReading;
  settings.targetSpl = options_.targetSpl;
  settings.lfeGainDb = options_.lfeGainDb;
  RoomAnalysis analysis = AnalyseRoom(room, settings);
  Measurement& result = analysis.measurement;
  result.sinkName = take.sent.sink;
  result.sinkRateHz = take.sent.rateHz;
  result.sinkChannels = take.sent.channelPositions;
  {
    PulseServer server(kServerAnswerLimit);
    if (const std::optional<PulseSinkInfo> sink = server.Sink(take.sent.sink))
      result.sinkDescription = sink->description;
  }
  result.micSource = mic_.name;
  result.micChannel = micChannel_ + 1;
  result.micChannels = take.heard.Channels();
  if (static_cast<std::size_t>(micChannel_) < take.heard.channelPositions.size())
    result.micChannelPosition = take.heard.channelPositions[static_cast<std::size_t>(micChannel_)];
  result.calibration = calibration_ ? calibration_->file : "none";
  result.sensitivityNote = calibration_ ? calibration_->sensitivityNote : "";
  return analysis;
}

bool EveryoneHeard(const Measurement& m) {
  return std::all_of(m.speakers.begin(), m.speakers.end(), [](const SpeakerFigures& f) { return f.heard; });
}

// Where the measured channel heard nothing, another channel of the source that hears the reference, if one does.
std::optional<int> HeardOnAnotherChannel(const Take& take, const RoomAnalysis& analysis, int measured,
                                         const std::vector<speakers::Speaker>& order) {
  if (!analysis.nothingHeard) return std::nullopt;
  RoomRecording room;
  room.monitor = {take.sent.samples, take.sent.Channels(), static_cast<double>(take.sent.rateHz)};
  room.monitorLayout = speakers::SinkLayout::FromPositions(take.sent.channelPositions);
  room.mic = {take.heard.samples, take.heard.Channels(), static_cast<double>(take.heard.rateHz)};
  room.order = order;
  for (int channel = 0; channel < take.heard.Channels(); ++channel)
    if (channel != measured && HearsTheReference(room, channel)) return channel;
  return std::nullopt;
}

// A measurement whose microphone clipped or heard nothing is said in one line, with no figures.
int Measurer::Refused_(const RoomAnalysis& analysis, const Take& take) {
  if (analysis.clipped) {
    FaultLine("the microphone clips (its recording reaches full scale): lower its gain, or --level");
    return kStatusNotMeasured;
  }
  if (!analysis.nothingHeard) return kStatusMeasured;
  const std::optional<int> elsewhere =
      options_.micChannel.empty() ? HeardOnAnotherChannel(take, analysis, micChannel_, order_) : std::nullopt;
  if (elsewhere) {
    FaultLine("the microphone's signal is on channel " + SourceChannelName(mic_, *elsewhere) + " of " + mic_.name +
              ", not on channel " + std::to_string(micChannel_ + 1) + ": add --mic-channel " +
              std::to_string(*elsewhere + 1));
  } else {
    FaultLine("the microphone " + mic_.name +
              " hears none of the reference: is it in the room and switched on, and is it the source to record "
              "(--mic)?");
  }
  return kStatusNotMeasured;
}

// Before a listening position after the first: on a terminal the user moves the microphone and presses Enter (s
// skips the position, q ends the measurement with the positions measured so far); without one, the next position
// begins --position-wait seconds after its line.
Measurer::Answer Measurer::AskForPosition_(terminal::TerminalKeys& keys, int position, bool again) {
  const std::string which = "position " + std::to_string(position) + " of " + std::to_string(options_.positions);
  if (!keys.Active()) {
    char wait[32];
    std::snprintf(wait, sizeof wait, "%g s", options_.positionWaitSeconds);
    progress_ << which << (again ? " again" : "") << " in " << wait << std::endl;
    const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(options_.positionWaitSeconds));
    while (Clock::now() < until && terminal::StopSignal() == 0) keys.WaitUntil(until, terminal::StopWakeDescriptor());
    return terminal::StopSignal() != 0 ? Answer::kInterrupted : Answer::kMeasure;
  }
  if (again)
    progress_ << "press Enter to measure " << which << " again, s to skip it, q to end the measurement" << std::endl;
  else
    progress_ << "move the microphone to " << which
              << ", about half a metre away, at ear height, and press Enter (s skips it, q ends the measurement)"
              << std::endl;
  for (;;) {
    for (const terminal::Key key : keys.WaitUntil(Clock::now() + 1s, terminal::StopWakeDescriptor())) {
      if (key == terminal::Key::kNext) return Answer::kMeasure;
      if (key == terminal::Key::kSkip) return Answer::kSkip;
      if (key == terminal::Key::kQuit) return Answer::kEnd;
    }
    if (terminal::StopSignal() != 0) return Answer::kInterrupted;
  }
}

// The listening positions after the first, each measured with every speaker again; a position that went wrong is
// said in one line and measured again or skipped, and never enters the average unasked (without a terminal it is
// measured once more, and skipped when it goes wrong again).
int Measurer::MeasurePositions_(std::vector<Measurement>& positions) {
  if (options_.positions < 2) return kStatusMeasured;
  terminal::TerminalKeys keys;
  for (int number = 2; number <= options_.positions; ++number) {
    for (int tries = 0;; ++tries) {
      const Answer answer = AskForPosition_(keys, number, tries > 0);
      if (answer == Answer::kInterrupted) return kStatusInterrupted;
      if (answer == Answer::kEnd) return kStatusMeasured;
      if (answer == Answer::kSkip) {
        progress_ << "position " << number << " skipped: it does not enter the average" << std::endl;
        break;
      }
      if (const int status = StartOutput_(); status != kStatusMeasured) return status;
      Take take;
      if (const int status = PlayEverySpeaker_(take, options_.positionDwellSeconds, number); status != kStatusMeasured)
        return status;
      RoomAnalysis analysis = Analyse_(take);
      if (const std::optional<std::string> refused = PositionRefused(positions.front(), analysis, number)) {
        progress_ << *refused << std::endl;
        if (!keys.Active() && tries > 0) {
          progress_ << "position " << number << " skipped: it does not enter the average" << std::endl;
          break;
        }
        continue;
      }
      positions.push_back(std::move(analysis.measurement));
      break;
    }
  }
  return kStatusMeasured;
}

// A measurement that measured every speaker is corrected, designed from the average of the positions where there are
// several (the bands they disagree on left alone); the correction's levels are the table's trims.
std::optional<Correction> Measurer::Correct_(Measurement& result) const {
  if (options_.correct.empty() || !EveryoneHeard(result)) return std::nullopt;
  CorrectionOptions design;
  design.levels = {options_.targetSpl, options_.lfeGainDb};
  design.eqFilters = options_.eqFilters;
  design.eqRange = options_.eqRange;
  for (const auto& [speaker, stretches] : SpreadBands(result)) {
    std::vector<FrequencyRange> ranges;
    for (const auto& [lowHz, highHz] : stretches) ranges.push_back({lowHz, highHz});
    design.leaveAlone.emplace_back(speaker, ranges);
  }
  Correction correction = DesignCorrection(result, design);
  for (SpeakerFigures& figures : result.speakers)
    for (const ChannelCorrection& channel : correction.channels)
      if (channel.speaker == figures.speaker && channel.measured) figures.trimDb = channel.levelDb;
  return correction;
}

int Measurer::Report_(Measurement& result) {
  const std::optional<Correction> correction = Correct_(result);
  if (options_.json) {
    WriteJson(result, out_, correction ? &*correction : nullptr);
  } else {
    out_ << '\n';
    if (!result.sensitivityNote.empty())
      out_ << "the calibration file says: " << result.sensitivityNote << " (not taken as a level: --mic-sens is)\n";
    WriteTable(result, out_);
    WritePositionsTable(result, out_);
    const std::vector<std::string> verdicts = Verdicts(result);
    if (!verdicts.empty()) out_ << '\n';
    for (const std::string& line : verdicts) out_ << line << '\n';
    WriteReceiverSettings(result, options_.distanceM, out_);
    out_ << std::flush;
  }
  std::string error;
  if (!options_.plot.empty() && !DrawPlot(result, options_.plot, &error)) {
    FaultLine("--plot " + options_.plot + ": " + error);
    return kStatusUsage;
  }
  if (correction) {
    if (!WriteCorrectionFile(*correction, correctPath_, &error)) {
      FaultLine("--correct " + terminal::Printable(options_.correct) + ": " + error);
      return kStatusUsage;
    }
    ServerKind server;
    {
      PulseServer connection(kServerAnswerLimit);
      if (const std::optional<PulseServerInfo> info = connection.Server()) {
        server.pipewire = info->Kind() == "PipeWire";
        server.version = info->KindVersion();
      }
    }
    std::ostream& said = options_.json ? progress_ : out_;
    WriteCorrectionSummary(*correction, correctPath_, server, said);
    said << std::flush;
  }
  return EveryoneHeard(result) ? kStatusMeasured : kStatusNotMeasured;
}

}  // namespace

int RunMeasure(const MeasureOptions& options, std::ostream& out, std::ostream& progress, bool terminal) {
  terminal::CatchStopSignals();
  return Measurer(options, out, progress, terminal).Run();
}

}  // namespace sornel::measure
