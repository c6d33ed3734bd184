#include "measure/run_measure.h"

#include <chrono>
#include <cmath>
#include <cstdio>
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
#include "measure/measure_output.h"
#include "measure/measure_report.h"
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
#include "terminal/lines.h"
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

}  // namespace

int RunMeasure(const MeasureOptions& options, std::ostream& out, std::ostream& progress, bool terminal) {
  terminal::CatchStopSignals();

  std::optional<analysis::MicCalibration> calibration;
  if (!options.micCalibration.empty()) {
    const analysis::ParsedCalibration parsed = analysis::ReadMicCalibration(options.micCalibration);
    if (!parsed.calibration) {
      FaultLine("--mic-cal " + options.micCalibration + ": " +
                (parsed.errorLine > 0 ? "line " + std::to_string(parsed.errorLine) + ": " : "") + parsed.error);
      return kStatusUsage;
    }
    calibration = parsed.calibration;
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
  SourceRecorder monitor;
  SourceRecorder microphone;
  std::string error;
  if (!monitor.StartMonitor("", kRecorderWait, &error, false) ||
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
                kQuietSeconds, Names(order).c_str(), options.dwellSeconds, terminal::kReferenceDbfsRms + gainDb);
  progress << "Sornel measures each speaker of the default output at the microphone " << mic.description << " ("
           << mic.name << "), " << mic.rateHz << " Hz: " << plan << " It sounds through the speakers." << std::endl;

  // The quiet pass: nothing plays.
  const std::size_t quietFirst = microphone.FrameNow();
  const Clock::time_point quietEnd =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kQuietSeconds));
  if (!terminal) progress << "quiet: the room's own noise" << std::endl;
  while (Clock::now() < quietEnd && terminal::StopSignal() == 0) std::this_thread::sleep_for(20ms);
  if (terminal::StopSignal() != 0) {
    CurrentAudioDriver()->Shutdown();
    return kStatusInterrupted;
  }

  // Each speaker in turn, as `--play --speakers --once` plays them.
  driver->Select(order.front());
  CurrentAudioDriver()->Hold();
  std::shared_ptr<TOrmixChannel> channel = PrepareMusicChannel(recording, kLoop);
  if (!channel) return CannotMeasure("no loader accepts the embedded recording");
  ChannelSetVolume(channel, static_cast<float>(terminal::LevelGain(gainDb)));
  ChannelResume(channel);
  SelectStreamDriver(kOutputDriverName);
  if (driver->Running() == 0) return CannotMeasure("the audio output does not start");
  DriverOutput output(*driver);
  terminal::SpeakerSteps steps(order, static_cast<int64_t>(std::llround(options.dwellSeconds * kRateHz)), true);
  steps.Started(output);
  auto showTurn = [&](std::size_t turn) {
    const std::string line = "speaker " + std::to_string(turn + 1) + " of " + std::to_string(order.size()) + ": " +
                             terminal::SpeakerName(order[turn]);
    if (terminal)
      progress << '\r' << line << "    " << std::flush;
    else
      progress << line << std::endl;
  };
  showTurn(0);
  while (!steps.RoundDone(output) && terminal::StopSignal() == 0 && driver->Running() != 0) {
    std::this_thread::sleep_for(kTick);
    driver->Idle();
    if (const std::optional<std::size_t> turn = steps.Update(output)) showTurn(*turn);
  }
  const bool lost = driver->Running() == 0;
  if (!lost) driver->FadeOutAndDrain();
  if (terminal) progress << '\r' << std::string(60, ' ') << '\r' << std::flush;
  CurrentAudioDriver()->Shutdown();
  channel.reset();
  if (terminal::StopSignal() != 0) return kStatusInterrupted;
  if (lost) {
    FaultLine("the audio output stopped while it measured: measure again once it is back");
    return kStatusCannotMeasure;
  }
  std::this_thread::sleep_for(kTail);
  const SourceCapture sent = monitor.Stop();
  const SourceCapture heard = microphone.Stop();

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
  {
    PulseServer server(kServerAnswerLimit);
    if (const std::optional<PulseSinkInfo> sink = server.Sink(sent.sink)) result.sinkDescription = sink->description;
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

  if (options.json) {
    WriteJson(result, out);
  } else {
    out << '\n';
    if (!result.sensitivityNote.empty())
      out << "the calibration file says: " << result.sensitivityNote << " (not taken as a level: --mic-sens is)\n";
    WriteTable(result, out);
    const std::vector<std::string> verdicts = Verdicts(result);
    if (!verdicts.empty()) out << '\n';
    for (const std::string& line : verdicts) out << line << '\n';
    out << std::flush;
  }
  if (!options.plot.empty() && !DrawPlot(result, options.plot, &error)) {
    FaultLine("--plot " + options.plot + ": " + error);
    return kStatusUsage;
  }
  for (const SpeakerFigures& figures : result.speakers)
    if (!figures.heard) return kStatusNotMeasured;
  return kStatusMeasured;
}

}  // namespace sornel::measure
