// `sornel --check` run as a user runs it, against real servers: the suite's own (a stereo 44.1 kHz null sink,
// PulseAudio or PipeWire as the stage says) and servers of the cases' own with the sinks a desktop may have
// (5.1, 48 kHz, a lowered volume, flat volumes). Where the report says what the server does to the sound, a
// recording of the sink's monitor taken beside the check must show the same. And where it cannot measure (no
// server, a frozen one) it says so in one line with status 3, in time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/level.h"
#include "check/run_check.h"
#include "output/source_recorder.h"
#include "tests/support/check_report.h"
#include "tests/support/pulse_recorder.h"
#include "tests/support/pulse_services.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_server.h"

namespace sornel::check {
namespace {

using namespace std::chrono_literals;
using test::PrivateSoundServer;
using test::ProgramRun;
using test::PulseTestSink;
using test::ServicesRequired;

// The check's own limit, and what a test allows beyond it for starting and ending the process.
constexpr auto kCheckLimit = std::chrono::duration_cast<std::chrono::milliseconds>(kCheckTimeLimit) + 3000ms;

ProgramRun Check(const std::map<std::string, std::optional<std::string>>& environment = {}) {
  return test::RunProgram(std::string(SORNEL_BINARY_DIR) + "/bin/sornel", {"--check"}, environment, kCheckLimit);
}

std::map<std::string, std::optional<std::string>> Environment(const PrivateSoundServer& server) {
  std::map<std::string, std::optional<std::string>> environment;
  for (const auto& [name, value] : server.Environment()) environment[name] = value;
  return environment;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string LastLine(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  return lines.empty() ? "" : lines.back();
}

// The rows of the side table: the cells after the pass and side names, for "both sides left" and so on.
std::map<std::string, std::string> SideRows(const std::string& report) {
  std::map<std::string, std::string> rows;
  for (const std::string& line : Lines(report)) {
    for (const char* pass : {"both sides", "left only", "right only"}) {
      if (line.rfind(pass, 0) != 0) continue;
      std::istringstream rest(line.substr(std::string(pass).size()));
      std::string side;
      rest >> side;
      if (side != "left" && side != "right") continue;
      std::string cells;
      std::getline(rest >> std::ws, cells);
      rows[std::string(pass) + " " + side] = cells;
    }
  }
  return rows;
}

// The channels the report names as sounding besides the side that plays ("also sounds on rear-left at ...").
std::vector<std::string> ChannelsNamedAsLeaking(const std::string& report) {
  std::vector<std::string> channels;
  const std::string marker = "also sounds on ";
  for (const std::string& line : Lines(report)) {
    const std::size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    const std::size_t from = at + marker.size();
    channels.push_back(line.substr(from, line.find(' ', from) - from));
  }
  return channels;
}

// A run NOT transparent for dropouts alone is taken once more (NotTransparentForDropoutsAlone).
ProgramRun CheckAgainAfterADropout(const std::map<std::string, std::optional<std::string>>& environment = {}) {
  ProgramRun run = Check(environment);
  if (test::NotTransparentForDropoutsAlone(run)) {
    std::printf("%s(a dropout: the check is taken again)\n", run.out.c_str());
    run = Check(environment);
  }
  return run;
}

void ExpectTransparentAndBitExact(const ProgramRun& run, bool bitExact) {
  EXPECT_EQ(run.status, std::optional<int>(kStatusTransparent)) << run.out << run.err;
  EXPECT_EQ(LastLine(run.out), "transparent") << run.out;
  const std::map<std::string, std::string> rows = SideRows(run.out);
  EXPECT_EQ(rows.size(), 4u) << run.out;
  for (const auto& [side, cells] : rows) {
    SCOPED_TRACE(side);
    if (bitExact) {
      EXPECT_NE(cells.find("  yes  "), std::string::npos) << cells;
    } else {
      EXPECT_NE(cells.find("n/a (48000 Hz)"), std::string::npos) << cells;
    }
    EXPECT_NE(cells.find("none"), std::string::npos) << "dropouts: " << cells;
  }
  EXPECT_LT(run.took, std::chrono::duration_cast<std::chrono::milliseconds>(kCheckTimeLimit));
}

class CheckCommand : public testing::Test {
 protected:
  void SetUp() override { SORNEL_REQUIRE_PULSE(); }
};

TEST_F(CheckCommand, TheSuitesStereoSinkIsTransparentAndBitExact) {
  const ProgramRun run = CheckAgainAfterADropout();
  std::printf("%s(the check took %.1f s)\n", run.out.c_str(), run.took.count() / 1000.0);
  ExpectTransparentAndBitExact(run, true);
  // What it is about to play, and where, before anything else.
  EXPECT_EQ(run.out.rfind("Sornel plays its reference recording at full level through ", 0), 0u) << run.out;
  // Appended, not inserted before the name: GCC 12 at -O3 sees an overlap that is not there in "(" + name.
  std::string sink = "(";
  sink += PulseTestSink();
  sink += ")";
  EXPECT_NE(run.out.find(sink), std::string::npos);
  EXPECT_NE(run.out.find("stream volume  100 %"), std::string::npos) << run.out;
  // Not a terminal here: one plain line per pass.
  EXPECT_NE(run.out.find("pass 2 of 3: left only\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
}

// Each side on its own speaker of a 5.1 sink, on either server: the stream plays the sink's own channels, so no
// server spreads a side over the other speakers, and the report names none; the recording of the monitor taken
// beside the check agrees.
// The sink's own volume, lowered to half here, is the user's: the report shows it. Whether it comes before the
// monitor is the server's business (PulseAudio's null sink applies it, PipeWire's monitor does not see it); the
// level the report gives is the one the monitor heard, and Sornel's own stream still plays at 100 %. Under
// PulseAudio the path is then NOT transparent for that level alone, every band 18.06 dB down.
TEST_F(CheckCommand, OnASurroundSinkTheReportAgreesWithTheMonitor) {
  const std::string kind = test::SoundServerKind();
  PrivateSoundServer server(kind, {"layout=5.1"});
  ASSERT_TRUE(server.Started()) << server.Error();
  std::string lowerSink = "pactl set-sink-volume sornel_null 50%";
  for (const auto& [name, value] : server.Environment()) lowerSink = name + "=" + value + " " + lowerSink;
  ASSERT_EQ(std::system(lowerSink.c_str()), 0);
  // The monitor recorded beside the check.
  std::vector<std::string> soundingInCapture;
  ProgramRun run;
  {
    // Recording in this process needs the server's address in its own environment; nothing else reads it now.
    const test::ServerInThisProcess pointed(server);
    SourceRecorder recorder;
    std::string error;
    const bool recording = recorder.StartMonitor("sornel_null", 5s, &error);
    run = Check(Environment(server));
    std::this_thread::sleep_for(300ms);
    const SourceCapture capture = recorder.Stop();
    ASSERT_TRUE(recording) << error;
    for (int channel = 0; channel < capture.Channels(); ++channel) {
      const std::string& position = capture.channelPositions[static_cast<std::size_t>(channel)];
      if (position == "front-left" || position == "front-right") continue;
      std::vector<float> samples;
      for (std::size_t i = 0; i < capture.Frames(); ++i)
        samples.push_back(
            capture.samples[i * static_cast<std::size_t>(capture.Channels()) + static_cast<std::size_t>(channel)]);
      if (analysis::RmsDb(samples) > -80.0) soundingInCapture.push_back(position);
    }
  }
  const bool transparent = kind != "pulse";
  EXPECT_EQ(run.status, std::optional<int>(transparent ? kStatusTransparent : kStatusNotTransparent))
      << run.out << run.err;
  EXPECT_EQ(LastLine(run.out), transparent ? "transparent" : "NOT transparent") << run.out;
  EXPECT_EQ(ChannelsNamedAsLeaking(run.out), std::vector<std::string>{}) << run.out;
  EXPECT_EQ(soundingInCapture, std::vector<std::string>{}) << "sounding besides the front channels";
  EXPECT_EQ(run.out.find("remixing-use-all-sink-channels"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("stream volume  100 % (0.00 dB)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("sink volume    50 % (-18.06 dB)"), std::string::npos) << run.out;
  if (kind == "pulse") {
    EXPECT_NE(run.out.find("plays -18.06 dB off the recording's level"), std::string::npos) << run.out;
    // The sink's volume is the one reason: every reason line is about its 18.06 dB.
    for (const std::string& reason : test::ReasonLines(run.out))
      EXPECT_NE(reason.find("-18.06 dB"), std::string::npos) << reason;
    // The stream's own volume is not the reason here, and is not named as one.
    EXPECT_EQ(run.out.find("Sornel's stream volume is"), std::string::npos) << run.out;
  }
}

// PipeWire's graph at 48 kHz resamples the recording; with the best resampler Sornel asks for, every band
// stays within 0.1 dB.
TEST_F(CheckCommand, APipeWireGraphAt48kHzIsTransparentThroughItsBestResampler) {
  if (test::SoundServerKind() != "pipewire") GTEST_SKIP() << "the pipewire stage runs it";
  PrivateSoundServer server("pipewire", {"rate=48000"});
  ASSERT_TRUE(server.Started()) << server.Error();
  const ProgramRun run = CheckAgainAfterADropout(Environment(server));
  std::printf("%s", run.out.c_str());
  ExpectTransparentAndBitExact(run, false);
}

TEST(CheckCommandCannotMeasure, WithoutAServerItSaysSoInOneLineAndEndsWithThree) {
  const ProgramRun run = Check({{"PULSE_SERVER", "unix:/nonexistent/sornel/pulse/native"}});
  EXPECT_EQ(run.status, std::optional<int>(kStatusCouldNotMeasure)) << run.out << run.err;
  EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  EXPECT_EQ(run.err.rfind("sornel: cannot check: no PulseAudio-protocol server answers", 0), 0u) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_LT(run.took, 5s);
}

// A server that stops answering, before the check or half-way through it: status 3 within the check's time,
// never a hang.
TEST_F(CheckCommand, AFrozenServerEndsTheCheckWithThreeInTime) {
  const struct {
    const char* name;
    std::chrono::milliseconds freezeAfter;
    std::chrono::milliseconds within;
  } cases[] = {{"frozen before", 0ms, 5000ms}, {"frozen while it plays", 1500ms, kCheckLimit}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateSoundServer server(test::SoundServerKind(), {});
    ASSERT_TRUE(server.Started()) << server.Error();
    if (c.freezeAfter == 0ms) {
      ASSERT_TRUE(server.Control("freeze"));
    }
    std::thread freezer([&] {
      if (c.freezeAfter == 0ms) return;
      std::this_thread::sleep_for(c.freezeAfter);
      server.Control("freeze");
    });
    const ProgramRun run = Check(Environment(server));
    freezer.join();
    server.Control("thaw");
    EXPECT_EQ(run.status, std::optional<int>(kStatusCouldNotMeasure)) << run.out << run.err;
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("sornel: cannot check: ", 0), 0u) << run.err;
    EXPECT_LT(run.took, c.within);
  }
}

}  // namespace
}  // namespace sornel::check
