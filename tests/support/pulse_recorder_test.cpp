// The recorder against the real test sound server: a signal played with pacat in the sink's own
// format (so the server converts nothing) must come back frame for frame. If this fails, the
// driver's sound tests cannot be trusted either.

#include "tests/support/pulse_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pulse_services.h"
#include "tests/support/server_model.h"

using namespace sornel::test;

namespace {

TEST(PulseRecorder, RecordsWhatIsPlayedIntoTheNullSinkFrameForFrame) {
  SORNEL_REQUIRE_PULSE();
  const std::string sink = PulseTestSink();
  const auto signal = DistinctiveSignal(44100, 2024);  // one second

  PulseRecorder recorder(sink);
  std::string error;
  ASSERT_TRUE(recorder.Start(&error)) << error;

  const std::string command = "pacat --playback --raw --format=s16le --rate=44100 --channels=2 --device=" + sink;
  FILE* player = popen(command.c_str(), "w");
  ASSERT_NE(player, nullptr);
  // The sink may re-render its first milliseconds when a new stream joins, and its monitor then
  // loses them: the stream starts with a quarter second of silence so only silence can be lost.
  const std::vector<StereoFrame> leadIn(11025);
  ASSERT_EQ(std::fwrite(leadIn.data(), sizeof(StereoFrame), leadIn.size(), player), leadIn.size());
  ASSERT_EQ(std::fwrite(signal.data(), sizeof(StereoFrame), signal.size(), player), signal.size());
  ASSERT_EQ(pclose(player), 0);  // pacat drains the stream before it exits
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto capture = recorder.Stop();

  const CaptureMatch m = AlignAndCompare(capture, signal);
  ASSERT_TRUE(m.found) << "signal not found in " << capture.size() << " recorded frames";
  EXPECT_EQ(m.expectedStart, 0u);
  EXPECT_EQ(m.compared, signal.size());
  EXPECT_EQ(m.mismatches, 0u) << "first at " << m.firstMismatch << ": got " << m.got << ", want " << m.want;
  EXPECT_EQ(FirstSoundAfter(capture, m.captureStart + m.compared), capture.size()) << "sound after the signal";
}

TEST(PulseRecorder, StartFailsWhenThereIsNoSuchSource) {
  SORNEL_REQUIRE_PULSE();
  PulseRecorder recorder("sornel_no_such_sink");
  std::string error;
  EXPECT_FALSE(recorder.Start(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(recorder.Stop().empty());
}

}  // namespace
