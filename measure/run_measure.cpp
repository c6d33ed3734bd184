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

#include "check/monitor_recorder.h"
#include "engine/audio_driver.h"
#include "engine/functions.h"
#include "engine/notify.h"
#include "engine/ormix_wrappers.h"
#include "measure/correction_design.h"
#include "measure/correction_files.h"
#include "measure/correction_report.h"
#include "measure/measure_output.h"
#include "measure/measure_report.h"
#include "measure/mic_calibration.h"
#include "measure/room_analysis.h"
#include "output/audio_startup.h"
#include "output/pulse_server.h"
#include "output/rtaudio_driver.h"
#include "output/sound_servers.h"
#include "play/option_words.h"
#include "play/play_options.h"
#include "play/speaker_steps.h"
#include "play/stop_signals.h"
#include "play/terminal_lines.h"
#include "speakers/output_router.h"
#include "streams/bank.h"
#include "streams/recording.h"
#include "streams/stream_exceptions.h"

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

// The output driver's counters, for the turns (play/speaker_steps.h).
class DriverOutput : public play::StepOutput {
 public:
  explicit DriverOutput(RtAudioDriver& driver) : driver_(driver) {}
  void SelectAt(speakers::Speaker speaker, int64_t frame) override { driver_.SelectAt(speaker, frame); }
  int64_t Frames() const override { return driver_.RoutedFrames(); }
  int64_t ChangedAt() const override { return driver_.SelectionChangedAt(); }

 private:
  RtAudioDriver& driver_;
};

}  // namespace

int RunMeasure(const MeasureOptions& options, std::ostream& out, std::ostream& progress, bool terminal) {
  play::CatchStopSignals();

  std::optional<MicCalibration> calibration;
  if (!options.micCalibration.empty()) {
    const ParsedCalibration parsed = ReadMicCalibration(options.micCalibration);
    if (!parsed.calibration) {
      FaultLine("--mic-cal " + options.micCalibration + ": " +
                (parsed.errorLine > 0 ? "line " + std::to_string(parsed.errorLine) + ": " : "") + parsed.error);
      return kStatusUsage;
    }
    calibration = parsed.calibration;
  }
  // The correction's file is written after a measurement of half a minute: one it cannot write is said now.
  std::string correctPath;
  if (!options.correct.empty()) {
    std::error_code absoluteError;
    correctPath = std::filesystem::absolute(options.correct, absoluteError).string();
    std::string why;
    if (absoluteError || !CorrectionPathWritable(correctPath, &why)) {
      FaultLine("--correct " + play::Printable(options.correct) + ": " +
                (absoluteError ? absoluteError.message() : why));
      return kStatusUsage;
    }
  }

  // The server, the microphone and the sink, before anything plays.
  PulseSourceInfo mic;
  {
    PulseServer server(kServerAnswerLimit);
    if (!server.Connected())
      return CannotMeasure("no PulseAudio-protocol server answers (PulseAudio, or PipeWire's pipewire-pulse)");
    std::string why;
    const std::optional<PulseSourceInfo> found = Microphone(server, options.mic, &why);
    if (!found) return CannotMeasure(why);
    mic = *found;
  }

  SetNotifySink([](const std::string&, int) {});
  StartAudioEngine(true);
  RtAudioDriver* driver = OutputDriver();
  if (driver) {
    driver->requestedBlockFrames = kBlockFrames;
    driver->deviceBuffers = kDeviceBuffers;
    // The speakers measured are those of the sink it started on.
    driver->followDefaultSink = false;
  }
  SelectAudioDriver(kOutputDriverName);
  if (!driver || driver->Running() == 0) return CannotMeasure("the audio output does not start");
  if (std::string(driver->StreamApiName()) != "pulse")
    return CannotMeasure(std::string("Sornel plays through ") + driver->StreamApiName() +
                         " here, not through the server the microphone is recorded from");

  const speakers::SinkLayout layout = driver->Layout();
  std::vector<speakers::Speaker> order = options.speakerList.empty() ? layout.InTurn() : options.speakerList;
  for (const speakers::Speaker speaker : order) {
    if (layout.SlotOf(speaker)) continue;
    FaultLine("the output has no speaker " + speakers::ShortName(speaker) + ": its speakers are " +
              layout.ShortNames());
    CurrentAudioDriver()->Shutdown();
    return kStatusUsage;
  }
  if (order.empty()) {
    CurrentAudioDriver()->Shutdown();
    return CannotMeasure("the output names none of its channels as a speaker");
  }

  // Both recordings, from before the quiet pass to after the last speaker.
  check::MonitorRecorder monitor;
  check::MonitorRecorder microphone;
  std::string error;
  if (!monitor.Start("", kRecorderWait, &error, false) ||
      !microphone.StartSource(mic.name, kRecorderWait, &error, false))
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

  const double gainDb = options.levelDb;
  char plan[160];
  std::snprintf(plan, sizeof plan, "%g s of the room's own noise, then %s alone, %g s each, at %.2f dBFS RMS.",
                kQuietSeconds, Names(order).c_str(), options.dwellSeconds, play::kReferenceDbfsRms + gainDb);
  progress << "Sornel measures each speaker of the default output at the microphone " << mic.description << " ("
           << mic.name << "), " << mic.rateHz << " Hz: " << plan << " It sounds through the speakers." << std::endl;

  // The quiet pass: nothing plays.
  const std::size_t quietFirst = microphone.FrameNow();
  const Clock::time_point quietEnd =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kQuietSeconds));
  if (!terminal) progress << "quiet: the room's own noise" << std::endl;
  while (Clock::now() < quietEnd && play::StopSignal() == 0) std::this_thread::sleep_for(20ms);
  if (play::StopSignal() != 0) {
    CurrentAudioDriver()->Shutdown();
    return kStatusInterrupted;
  }

  // Each speaker in turn, as `--play --speakers --once` plays them.
  driver->Select(order.front());
  CurrentAudioDriver()->Hold();
  std::shared_ptr<TOrmixChannel> channel = PrepareMusicChannel(recording, kLoop);
  if (!channel) return CannotMeasure("no loader accepts the embedded recording");
  ChannelSetVolume(channel, static_cast<float>(play::LevelGain(gainDb)));
  ChannelResume(channel);
  SelectStreamDriver(kOutputDriverName);
  if (driver->Running() == 0) return CannotMeasure("the audio output does not start");
  DriverOutput output(*driver);
  play::SpeakerSteps steps(order, static_cast<int64_t>(std::llround(options.dwellSeconds * kRateHz)), true);
  steps.Started(output);
  auto showTurn = [&](std::size_t turn) {
    const std::string line = "speaker " + std::to_string(turn + 1) + " of " + std::to_string(order.size()) + ": " +
                             play::SpeakerName(order[turn]);
    if (terminal)
      progress << '\r' << line << "    " << std::flush;
    else
      progress << line << std::endl;
  };
  showTurn(0);
  while (!steps.RoundDone(output) && play::StopSignal() == 0 && driver->Running() != 0) {
    std::this_thread::sleep_for(kTick);
    driver->Idle();
    if (const std::optional<std::size_t> turn = steps.Update(output)) showTurn(*turn);
  }
  const bool lost = driver->Running() == 0;
  if (!lost) driver->FadeOutAndDrain();
  if (terminal) progress << '\r' << std::string(60, ' ') << '\r' << std::flush;
  CurrentAudioDriver()->Shutdown();
  channel.reset();
  if (play::StopSignal() != 0) return kStatusInterrupted;
  if (lost) {
    FaultLine("the audio output stopped while it measured: measure again once it is back");
    return kStatusCannotMeasure;
  }
  std::this_thread::sleep_for(kTail);
  const check::MonitorCapture sent = monitor.Stop();
  const check::MonitorCapture heard = microphone.Stop();

  RoomRecording room;
  room.monitor = {sent.samples, sent.Channels(), static_cast<double>(sent.rateHz)};
  room.monitorLayout = speakers::SinkLayout::FromPositions(sent.channelPositions);
  room.mic = {heard.samples, heard.Channels(), static_cast<double>(heard.rateHz)};
  room.quietFirst = quietFirst;
  room.quietFrames = static_cast<std::size_t>(kQuietMeasuredSeconds * heard.rateHz);
  room.order = order;
  MeasureSettings settings;
  settings.calibration = calibration ? &*calibration : nullptr;
  settings.micSensitivityDbfs = options.micSensitivityDbfs;
  settings.splReading = options.splReading;
  settings.targetSpl = options.targetSpl;
  RoomAnalysis analysis = AnalyseRoom(room, settings);
  Measurement& result = analysis.measurement;
  result.sinkName = sent.sink;
  result.sinkRateHz = sent.rateHz;
  result.sinkChannels = sent.channelPositions;
  ServerKind serverKind;
  {
    PulseServer server(kServerAnswerLimit);
    if (const std::optional<PulseSinkInfo> sink = server.Sink(sent.sink)) result.sinkDescription = sink->description;
    if (const std::optional<PulseServerInfo> info = server.Server()) {
      serverKind.pipewire = info->Kind() == "PipeWire";
      serverKind.version = info->KindVersion();
    }
  }
  result.micSource = mic.name;
  result.calibration = calibration ? calibration->file : "none";
  result.sensitivityNote = calibration ? calibration->sensitivityNote : "";

  if (analysis.clipped) {
    FaultLine("the microphone clips (its recording reaches full scale): lower its gain, or --level");
    return kStatusNotMeasured;
  }
  if (analysis.nothingHeard) {
    FaultLine("the microphone " + mic.name +
              " hears none of the reference: is it in the room and switched on, and is it the source to record "
              "(--mic)?");
    return kStatusNotMeasured;
  }

  // A measurement that measured every speaker is corrected; its levels are the table's trims.
  const bool everyoneHeard =
      std::all_of(result.speakers.begin(), result.speakers.end(), [](const SpeakerFigures& f) { return f.heard; });
  std::optional<Correction> correction;
  if (!options.correct.empty() && everyoneHeard) {
    CorrectionOptions design;
    design.levels = {options.targetSpl, options.lfeGainDb};
    design.eqFilters = options.eqFilters;
    design.eqRange = options.eqRange;
    correction = DesignCorrection(result, design);
    for (SpeakerFigures& figures : result.speakers)
      for (const ChannelCorrection& channel : correction->channels)
        if (channel.speaker == figures.speaker && channel.measured) figures.trimDb = channel.levelDb;
  }

  if (options.json) {
    WriteJson(result, out, correction ? &*correction : nullptr);
  } else {
    out << '\n';
    if (!result.sensitivityNote.empty())
      out << "the calibration file says: " << result.sensitivityNote << " (not taken as a level: --mic-sens is)\n";
    WriteTable(result, out);
    const std::vector<std::string> verdicts = Verdicts(result);
    if (!verdicts.empty()) out << '\n';
    for (const std::string& line : verdicts) out << line << '\n';
    WriteReceiverSettings(result, options.distanceM, out);
    out << std::flush;
  }
  if (correction) {
    if (!WriteCorrectionFile(*correction, correctPath, &error)) {
      FaultLine("--correct " + play::Printable(options.correct) + ": " + error);
      return kStatusUsage;
    }
    std::ostream& said = options.json ? progress : out;
    WriteCorrectionSummary(*correction, correctPath, serverKind, said);
    said << std::flush;
  }
  if (!options.plot.empty() && !DrawPlot(result, options.plot, &error)) {
    FaultLine("--plot " + options.plot + ": " + error);
    return kStatusUsage;
  }
  return everyoneHeard ? kStatusMeasured : kStatusNotMeasured;
}

}  // namespace sornel::measure
