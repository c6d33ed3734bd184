#include "tests/play/play_session.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <thread>

#include "analysis/level.h"
#include "output/audio_startup.h"
#include "streams/bank.h"
#include "streams/recording.h"
#include "tests/support/pulse_services.h"
#include "tools/recording_layout.h"

namespace sornel::test {

namespace {
using namespace std::chrono_literals;
constexpr double kRate = 44100.0;
}  // namespace

std::string Program() { return std::string(SORNEL_BINARY_DIR) + "/bin/sornel"; }

EnvironmentChanges NoDisplay(const PrivateSoundServer* server) {
  EnvironmentChanges changes{{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
  if (server)
    for (const auto& [name, value] : server->Environment()) changes[name] = value;
  return changes;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::vector<StereoFrame>& Recording() {
  static const std::vector<StereoFrame> frames = [] {
    StartAudioEngine(false);
    const std::shared_ptr<TBank> bank = TBank::Load(kRecordingUrl);
    std::vector<StereoFrame> all;
    if (!bank || bank->Size() != kRecordingWavBytes) return all;
    const auto* samples = reinterpret_cast<const int16_t*>(bank->Buf() + kRecordingDataStart);
    all.resize(static_cast<std::size_t>(kRecordingFrames));
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = {samples[2 * i], samples[2 * i + 1]};
    return all;
  }();
  return frames;
}

std::vector<StereoFrame> ExpectedStart(std::size_t frames, play::PlaySides sides) {
  std::vector<StereoFrame> expected(std::min(frames, Recording().size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    expected[i].left = sides == play::PlaySides::kRightOnly ? 0 : RecordedFromSource16(Recording()[i].left);
    expected[i].right = sides == play::PlaySides::kLeftOnly ? 0 : RecordedFromSource16(Recording()[i].right);
  }
  return expected;
}

std::vector<float> Channel(const SourceCapture& capture, int channel, std::size_t first, std::size_t frames) {
  return analysis::ChannelSamples({capture.samples, capture.Channels(), static_cast<double>(capture.rateHz)}, channel,
                                  first, frames);
}

PlayedAndHeard RunAndRecord(const std::vector<std::string>& words, const PrivateSoundServer* server,
                            std::chrono::milliseconds limit) {
  std::optional<ServerInThisProcess> pointed;
  if (server) pointed.emplace(*server);
  PlayedAndHeard result;
  SourceRecorder recorder;
  if (recorder.StartMonitor(server ? "sornel_null" : PulseTestSink(), 5s, &result.error)) {
    result.run = RunProgram(Program(), words, NoDisplay(server), limit);
    std::this_thread::sleep_for(400ms);  // the output latency: the last blocks reach the sink
    result.capture = recorder.Stop();
  }
  return result;
}

PlayedAndHeard PlayAndRecord(const std::vector<std::string>& arguments, const PrivateSoundServer* server) {
  std::vector<std::string> words{"--play"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return RunAndRecord(words, server, 30s);
}

void ExpectPlainRun(const ProgramRun& run) {
  EXPECT_EQ(run.status, std::optional<int>(0)) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0].rfind("Playing the reference pink noise, ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("It sounds through the speakers."), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("Played 0:00:0", 0), 0u) << lines[1];
  EXPECT_EQ(run.out.find('\r'), std::string::npos) << "a status line where no terminal is";
}

bool PlayAgainForAMissedStart(const DropoutMatch& m, int play, const std::string& what) {
  if (play >= kPlaysOfAMissedStart || !m.found || m.expectedStart == 0 || m.expectedStart > kMonitorMayMiss)
    return false;
  std::printf("the monitor missed the first %zu frames (%s); played again\n", m.expectedStart, what.c_str());
  return true;
}

void ExpectWholeRunFromTheFirstFrame(const DropoutMatch& m) {
  EXPECT_EQ(m.expectedStart, 0u) << "the start of the recording is missing";
  EXPECT_GE(m.expectedEnd, static_cast<std::size_t>(1.5 * kRate))
      << "heard exactly up to frame " << m.expectedEnd << (m.broken ? ", then " : "") << (m.broken ? "frame " : "")
      << (m.broken ? std::to_string(m.brokenAt - m.captureStart) : "") << " " << m.got << " instead of " << m.want
      << "; " << m.dropouts << " dropouts (" << m.silentFrames << " silent frames, " << m.lostFrames << " lost)";
  // The fade begins in the first block the player mixes after its 3 s, and it mixes up to its queue of two
  // 8,192-frame blocks ahead of what is heard, and one more while it waits to hand a block over.
  constexpr std::size_t kPlayerMixesAhead = 3 * 8192;
  EXPECT_LE(m.expectedEnd, static_cast<std::size_t>(3.0 * kRate) + kPlayerMixesAhead);
  std::string why;
  EXPECT_TRUE(WithinServerDropouts(m, m.expectedEnd, &why)) << why;
}

std::size_t EndOfSound(const SourceCapture& heard) {
  const std::size_t channels = static_cast<std::size_t>(heard.Channels());
  std::size_t end = heard.Frames();
  auto silent = [&](std::size_t frame) {
    for (std::size_t c = 0; c < channels; ++c)
      if (heard.samples[frame * channels + c] != 0.0f) return false;
    return true;
  };
  while (end > 0 && silent(end - 1)) --end;
  return end;
}

bool WaitUntilSoundedFor(const SourceRecorder& recorder, std::chrono::milliseconds sounding,
                         std::chrono::milliseconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  std::optional<std::size_t> onset;  // the frame of the first sound
  std::size_t looked = 0;            // frames looked through for it
  while (std::chrono::steady_clock::now() < giveUp) {
    const std::size_t channels = static_cast<std::size_t>(recorder.Channels());
    if (!onset && channels > 0) {
      const std::vector<float> samples = recorder.FramesFrom(looked);
      const auto sound = std::find_if(samples.begin(), samples.end(), [](float s) { return s != 0.0f; });
      if (sound != samples.end())
        onset = looked + static_cast<std::size_t>(sound - samples.begin()) / channels;
      else
        looked += samples.size() / channels;
    }
    if (onset &&
        recorder.FramesSoFar() >=
            *onset + static_cast<std::size_t>(std::chrono::duration<double>(sounding).count() * recorder.RateHz()))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<double> EndingEnvelope(const std::vector<float>& samples, double steadyDb, std::size_t end) {
  const std::size_t window = static_cast<std::size_t>(0.005 * kRate), windows = 10;
  std::vector<double> envelope;
  if (end < windows * window || end > samples.size()) return envelope;
  for (std::size_t w = 0; w < windows; ++w) {
    const std::span<const float> part(samples.data() + end - (windows - w) * window, window);
    envelope.push_back(analysis::RmsDb(part) - steadyDb);
  }
  return envelope;
}

}  // namespace sornel::test
