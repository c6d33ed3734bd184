#pragma once
// Playing known signals through the output driver into the test sound server, and judging what its
// null sink received. Shared by the driver's tests on the server.
//
// Threads: test thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/channel.h"
#include "engine/log.h"
#include "engine/sound.h"
#include "tests/support/pulse_recorder.h"
#include "tests/support/pulse_services.h"
#include "tests/support/server_model.h"

namespace sornel::test {

using namespace std::chrono_literals;

// Streams currently playing into the server, as the server counts them.
inline int ServerPlaybackStreams() {
  FILE* pactl = popen("pactl list short sink-inputs", "r");
  if (!pactl) return -1;
  int lines = 0;
  for (int c; (c = std::fgetc(pactl)) != EOF;)
    if (c == '\n') ++lines;
  return pclose(pactl) == 0 ? lines : -1;
}

// The server learns of a new or closed stream asynchronously; give it a moment (`limit`).
inline int ServerPlaybackStreamsSettled(int expected, std::chrono::milliseconds limit = 1s) {
  int now = ServerPlaybackStreams();
  for (auto waited = 0ms; waited < limit && now != expected; waited += 25ms) {
    std::this_thread::sleep_for(25ms);
    now = ServerPlaybackStreams();
  }
  return now;
}

// How far ahead of the moment the server has rendered what `sink` plays (its latency as pactl reports it): how
// long a stream that joins it may wait for the server's next request. 0 when it cannot be read.
inline std::chrono::milliseconds SinkRenderedAhead(const std::string& sink) {
  FILE* pactl = popen("pactl list sinks", "r");
  if (!pactl) return 0ms;
  std::chrono::milliseconds ahead{0};
  bool inSink = false;
  char line[512];
  while (std::fgets(line, sizeof line, pactl)) {
    const std::string text = line;
    if (text.find("Name: ") != std::string::npos) inSink = text.find("Name: " + sink + "\n") != std::string::npos;
    unsigned long usec = 0;
    if (inSink && std::sscanf(line, " Latency: %lu usec", &usec) == 1) ahead = std::chrono::milliseconds(usec / 1000);
  }
  pclose(pactl);
  return ahead;
}

// The engine log written while `body` runs.
template <class Body>
std::string LogOf(Body&& body) {
  sornel::SetEngineLogSwitch(1);
  testing::internal::CaptureStdout();
  body();
  std::string log = testing::internal::GetCapturedStdout();
  sornel::SetEngineLogSwitch(0);
  return log;
}

// What the null sink should store for `source` played at volume 1, rate 1 and `pan` ∈ {−1, 0, 1}.
inline std::vector<StereoFrame> ExpectedRecording(const std::vector<StereoFrame>& source, float pan) {
  std::vector<StereoFrame> expected(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    expected[i].left = pan > 0 ? 0 : RecordedFromSource16(source[i].left);
    expected[i].right = pan < 0 ? 0 : RecordedFromSource16(source[i].right);
  }
  return expected;
}

// Silence after the signal, so that how the engine ends a sound cannot touch the signal: the
// channel is stopped halfway through it, well before the end of the data.
inline constexpr std::size_t kTrailingSilenceFrames = 44100;

// A 16-bit stereo in-memory sound at 44,100 Hz on a new channel of the mixer, paused, at `pan`. The
// sound and its channel stay with the engine, and the output thread may read the PCM until it sees the
// channel stopped, so the PCM is kept for the rest of the process.
inline IOrmixChannel* CueSound(const std::vector<StereoFrame>& source, float pan) {
  static std::vector<std::unique_ptr<std::vector<int16_t>>> keptPcm;
  auto pcm = std::make_unique<std::vector<int16_t>>();
  pcm->reserve(2 * (source.size() + kTrailingSilenceFrames));
  for (const StereoFrame& f : source) {
    pcm->push_back(f.left);
    pcm->push_back(f.right);
  }
  pcm->resize(pcm->size() + 2 * kTrailingSilenceFrames, 0);
  IOrmixSound* native = Ormix_CreateSound(2, 16, 44100, static_cast<int>(pcm->size() * 2), pcm->data(), 0);
  keptPcm.push_back(std::move(pcm));
  native->Retain();
  IOrmixChannel* channel = native->Cue(nullptr);
  channel->SetPan(pan);
  return channel;
}

// Waits until the channel has read `frames` frames of its source; false on time-out.
inline bool WaitUntilRead(IOrmixChannel* channel, std::size_t frames, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (static_cast<std::size_t>(channel->GetPosition(1)) < frames) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Lets a started channel play `source` to its end, stops it and waits for the output latency.
inline void PlayToEnd(IOrmixChannel* channel, std::size_t sourceFrames) {
  const auto seconds = std::chrono::milliseconds(sourceFrames * 1000 / 44100);
  EXPECT_TRUE(WaitUntilRead(channel, sourceFrames + kTrailingSilenceFrames / 2, seconds + 5s))
      << "the channel stopped advancing at frame " << channel->GetPosition(1);
  channel->Stop();
  std::this_thread::sleep_for(400ms);  // the output latency: let the last blocks reach the sink
}

// Plays `source` through whatever stream is running and returns what the sink got.
inline std::vector<StereoFrame> PlayToEndAndRecord(const std::vector<StereoFrame>& source, float pan) {
  PulseRecorder recorder(PulseTestSink());
  std::string error;
  EXPECT_TRUE(recorder.Start(&error)) << error;
  IOrmixChannel* channel = CueSound(source, pan);
  channel->SetPaused(0);
  PlayToEnd(channel, source.size());
  return recorder.Stop();
}

// The recording holds the expected frames, from the first to the last, exact and in order, with
// silence before and after and at most the allowed dropouts in between (one that discarded the
// signal's last frames among them).
inline void ExpectHeardInOrder(const std::vector<StereoFrame>& capture, const std::vector<StereoFrame>& expected) {
  const DropoutMatch m = CompareWholeSignalAcrossDropouts(capture, expected);
  ASSERT_TRUE(m.found) << "the signal is not in the " << capture.size() << " recorded frames";
  EXPECT_EQ(m.expectedStart, 0u) << "the start of the signal is missing";
  EXPECT_FALSE(m.broken) << "recorded frame " << m.brokenAt << " is " << m.got << ", expected " << m.want << " ("
                         << m.heardFrames << " frames heard before it)";
  EXPECT_TRUE(m.captureEnd < capture.size() || m.expectedEnd == expected.size())
      << "the recording stopped while the signal still sounded";
  EXPECT_EQ(FirstSoundAfter(capture, m.captureEnd), capture.size()) << "sound after the signal ended";
  std::string why;
  EXPECT_TRUE(WithinServerDropouts(m, expected.size(), &why)) << why;
  std::printf(
      "heard from recording frame %zu, %zu of %zu frames exactly; %zu dropouts (%zu silent frames, %zu frames "
      "lost)\n",
      m.expectedStart, m.heardFrames, expected.size(), m.dropouts, m.silentFrames, m.lostFrames);
}

}  // namespace sornel::test
