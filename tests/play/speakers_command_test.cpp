// Every speaker of a surround sink played exactly, end to end: `sornel --play --speaker NAME`, `--speakers` and
// `--check` run as a user runs them, on servers of the cases' own (of the kind the stage runs: PulseAudio or
// PipeWire) with the sinks a desktop may have (5.1, 7.1, 2.1, quad, 48 kHz, an interface's AUX channels, two sinks of
// one description), and the default sink changed while it plays. What it plays is judged on a recording of the sink's
// monitor taken beside it: the speaker's channel is the recording's side for it bit for bit, and every other channel is
// digital silence.
//
// A case's server serves all its runs, and a case's runs share one recording of the monitor where they can.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/alignment.h"
#include "analysis/level.h"
#include "analysis/resample.h"
#include "analysis/transfer.h"
#include "check/bit_exact.h"
#include "check/run_check.h"
#include "output/pulse_server.h"
#include "output/sound_servers.h"
#include "output/source_recorder.h"
#include "play/play_options.h"
#include "speakers/output_router.h"
#include "tests/play/play_session.h"
#include "tests/support/check_report.h"
#include "tests/support/pulse_recorder.h"
#include "tests/support/pulse_services.h"
#include "tests/support/run_program.h"
#include "tests/support/server_model.h"
#include "tests/support/sound_server.h"
#include "tools/recording_layout.h"

namespace sornel::play {
namespace {

using namespace std::chrono_literals;
using namespace test;  // the macros of tests/support name its helpers unqualified

constexpr double kRate = 44100.0;

enum class Side { kLeft, kRight };

// A channel of a sink's layout: the name --speaker takes, the position the server gives the channel, and the side
// of the recording it plays when it plays alone (the left side on the left and on the centre line, the right side
// on the right).
struct LayoutChannel {
  const char* speaker;
  const char* position;
  Side side;
};

std::vector<LayoutChannel> FivePointOne() {
  return {{"FL", "front-left", Side::kLeft},  {"FR", "front-right", Side::kRight}, {"RL", "rear-left", Side::kLeft},
          {"RR", "rear-right", Side::kRight}, {"FC", "front-center", Side::kLeft}, {"LFE", "lfe", Side::kLeft}};
}

// The two channels a 7.1 sink has beyond a 5.1 one; the others sit in the same channels of both (scripts/sound-server).
std::vector<LayoutChannel> SevenPointOneSides() {
  return {{"SL", "side-left", Side::kLeft}, {"SR", "side-right", Side::kRight}};
}

// A sample of a capture as a 16-bit sink stores it (a float sink's as a 16-bit one would have: see
// tests/support/pulse_recorder.h), so that both kinds of server are judged alike.
int16_t Stored16(const SourceCapture& capture, float x) {
  return capture.sampleFormat == "s16le" ? static_cast<int16_t>(std::lround(x * 32768.0f)) : check::StoredSigned16(x);
}

// One channel of a capture as the left side of 16-bit frames, the right side 0: what one side of the recording is
// walked against.
std::vector<StereoFrame> AsLeftSide(const SourceCapture& capture, int channel, std::size_t first = 0,
                                    std::size_t frames = analysis::kToTheEnd) {
  std::vector<StereoFrame> out;
  for (const float x : Channel(capture, channel, first, frames)) out.push_back({Stored16(capture, x), 0});
  return out;
}

// The recording's `side` as a 16-bit sink stores it when the program plays it at unity, as the left side of the
// frames (the right side 0).
std::vector<StereoFrame> ExpectedSide(std::size_t frames, Side side) {
  std::vector<StereoFrame> expected = ExpectedStart(frames, PlaySides::kBoth);
  for (StereoFrame& f : expected) f = {side == Side::kLeft ? f.left : f.right, 0};
  return expected;
}

std::size_t SamplesNotZero(const SourceCapture& capture, int channel) {
  const std::vector<float> samples = Channel(capture, channel);
  return static_cast<std::size_t>(std::count_if(samples.begin(), samples.end(), [](float x) { return x != 0.0f; }));
}

// Frames [from, to) of a capture, with its sink, rate and channels.
SourceCapture Stretch(const SourceCapture& capture, std::size_t from, std::size_t to) {
  SourceCapture part = capture;
  const std::size_t channels = static_cast<std::size_t>(capture.Channels());
  to = std::min(to, capture.Frames());
  from = std::min(from, to);
  part.samples.assign(capture.samples.begin() + static_cast<std::ptrdiff_t>(from * channels),
                      capture.samples.begin() + static_cast<std::ptrdiff_t>(to * channels));
  return part;
}

// Runs of `sornel --play` with each of `runs`' arguments on `server`, one after the other, heard on the monitor of
// its sink recorded across them all: each run with its own stretch of the recording, from just before it started to
// just before the next one did (a run has ended, and its last blocks have reached the sink, before the next starts).
struct HeardRun {
  ProgramRun run;
  SourceCapture heard;
};
std::vector<HeardRun> PlayEach(const PrivateSoundServer& server, const std::vector<std::vector<std::string>>& runs,
                               std::string* error) {
  const ServerInThisProcess pointed(server);
  SourceRecorder recorder;
  std::vector<HeardRun> heard;
  if (!recorder.StartMonitor("sornel_null", 5s, error)) return heard;
  std::vector<std::size_t> marks;
  for (const std::vector<std::string>& arguments : runs) {
    marks.push_back(recorder.FrameNow());
    std::vector<std::string> words{"--play"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    heard.push_back({RunProgram(Program(), words, NoDisplay(&server), 30s), {}});
    std::this_thread::sleep_for(400ms);  // the output latency: the last blocks reach the sink
  }
  const SourceCapture all = recorder.Stop();
  marks.push_back(all.Frames());
  for (std::size_t i = 0; i < heard.size(); ++i) heard[i].heard = Stretch(all, marks[i], marks[i + 1]);
  return heard;
}

// pactl with `arguments` on `server`; true when it succeeded.
bool Pactl(const PrivateSoundServer& server, const std::vector<std::string>& arguments, std::string* out = nullptr) {
  const ProgramRun run = RunProgram("/usr/bin/pactl", arguments, NoDisplay(&server), 10s);
  if (out) *out = run.out;
  return run.status == std::optional<int>(0);
}

// `sornel --check` with `arguments` on `server`, its sink's monitor recorded beside it, within the check's own
// limit for `passes` passes. A dropout on the loaded test machine is a real one, and the report rightly calls the
// path NOT transparent for it: a run whose only reasons are dropouts is taken once more.
PlayedAndHeard CheckAndRecord(const PrivateSoundServer& server, const std::vector<std::string>& arguments, int passes) {
  std::vector<std::string> words{"--check"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(check::kCheckTimeLimit +
                                                                           check::kSpeakerPassTimeLimit * passes + 3s);
  PlayedAndHeard checked = RunAndRecord(words, &server, limit);
  if (NotTransparentForDropoutsAlone(checked.run)) {
    std::printf("%s(a dropout: the check is taken again)\n", checked.run.out.c_str());
    checked = RunAndRecord(words, &server, limit);
  }
  return checked;
}

// The row of a report's table that starts with `first` and goes on with `rest` (the columns' padding aside).
bool HasRow(const std::string& report, const std::string& first, const std::string& rest) {
  for (const std::string& line : Lines(report)) {
    if (line.rfind(first + " ", 0) != 0) continue;
    const std::size_t at = line.find_first_not_of(' ', first.size());
    if (at != std::string::npos && line.substr(at) == rest) return true;
  }
  return false;
}

// The rows of a speaker check's table, each split into its words.
std::vector<std::vector<std::string>> SpeakerRows(const std::string& report) {
  std::vector<std::vector<std::string>> rows;
  bool inTable = false;
  for (const std::string& line : Lines(report)) {
    if (!inTable) {
      inTable = line.rfind("speaker ", 0) == 0 && line.find("other channels") != std::string::npos;
      continue;
    }
    if (line.empty()) break;
    std::istringstream words(line);
    rows.emplace_back();
    for (std::string word; words >> word;) rows.back().push_back(word);
  }
  return rows;
}

// A fall into silence without a step, judged as the stop's fade is (tests/play/play_command_test.cpp): over the
// last 50 ms before the sound ends, 5 ms apart, the level never rises by more than pink noise wanders over 5 ms, and
// its last window is far below the steady level.
void ExpectFallWithoutAStep(const std::vector<double>& envelope, const std::string& what) {
  ASSERT_EQ(envelope.size(), 10u) << what << ": not 50 ms of it heard";
  std::ostringstream dbs;
  for (const double db : envelope) dbs << ' ' << std::lround(db);
  for (std::size_t w = 1; w < envelope.size(); ++w)
    EXPECT_LT(envelope[w], envelope[w - 1] + 8.0) << what << ", 5 ms apart in dB:" << dbs.str();
  EXPECT_LT(envelope.back(), -20.0) << what << " ends from a high level:" << dbs.str();
}

class SpeakersCommand : public testing::Test {
 protected:
  void SetUp() override {
    SORNEL_REQUIRE_PULSE();
    ASSERT_EQ(Recording().size(), static_cast<std::size_t>(kRecordingFrames)) << "the recording does not load";
  }
};

struct Layout {
  const char* label;
  const char* layout;                   // scripts/sound-server's layout=
  std::vector<LayoutChannel> speakers;  // those played alone
};
void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.layout; }

class EachSpeakerAlone : public SpeakersCommand, public testing::WithParamInterface<Layout> {};

// Each speaker of the sink alone (--speaker NAME), and each side as the window plays it with the other box cleared
// (--left, --right, on front-left or front-right): from the recording's frame 0 its channel is the recording's side
// for it, bit for bit, until the fade at the end, and no other channel has a sample other than 0. Every speaker of a
// 5.1 sink; of a 7.1 sink, whose stream has two channels more, its side speakers and the sides.
TEST_P(EachSpeakerAlone, PlaysItsSideBitForBitAndEveryOtherChannelStaysSilent) {
  const Layout& layout = GetParam();
  PrivateSoundServer server(SoundServerKind(), {std::string("layout=") + layout.layout});
  ASSERT_TRUE(server.Started()) << server.Error();
  struct Run {
    std::string name;
    std::vector<std::string> arguments;
    const char* position;
    Side side;
  };
  std::vector<Run> runs;
  for (const LayoutChannel& c : layout.speakers)
    runs.push_back(
        {std::string("--speaker ") + c.speaker, {"--speaker", c.speaker, "--seconds", "3"}, c.position, c.side});
  runs.push_back({"--left", {"--left", "--seconds", "3"}, "front-left", Side::kLeft});
  runs.push_back({"--right", {"--seconds", "3", "--right"}, "front-right", Side::kRight});

  std::vector<const Run*> pending;
  for (const Run& run : runs) pending.push_back(&run);
  for (int round = 1; round <= kPlaysOfAMissedStart && !pending.empty(); ++round) {
    std::vector<std::vector<std::string>> arguments;
    for (const Run* run : pending) arguments.push_back(run->arguments);
    std::string error;
    const std::vector<HeardRun> heard = PlayEach(server, arguments, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(heard.size(), pending.size());
    std::vector<const Run*> again;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const Run& run = *pending[i];
      const SourceCapture& capture = heard[i].heard;
      SCOPED_TRACE(run.name);
      const int own = capture.ChannelOf(run.position);
      ASSERT_GE(own, 0) << "the sink has no " << run.position;
      const DropoutMatch m = CompareAcrossDropouts(AsLeftSide(capture, own), ExpectedSide(5 * 44100, run.side));
      if (PlayAgainForAMissedStart(m, round, run.name)) {
        again.push_back(&run);
        continue;
      }
      ExpectPlainRun(heard[i].run);
      EXPECT_EQ(capture.rateHz, 44100u);
      EXPECT_TRUE(m.found) << "the recording's side is not in the " << capture.Frames() << " frames of "
                           << run.position;
      if (m.found) ExpectWholeRunFromTheFirstFrame(m);
      for (int c = 0; c < capture.Channels(); ++c) {
        if (c == own) continue;
        EXPECT_EQ(SamplesNotZero(capture, c), 0u)
            << "samples other than 0 on " << capture.channelPositions[static_cast<std::size_t>(c)];
      }
    }
    pending = again;
  }
}

INSTANTIATE_TEST_SUITE_P(SurroundSinks, EachSpeakerAlone,
                         testing::Values(Layout{"FivePointOne", "5.1", FivePointOne()},
                                         Layout{"SevenPointOne", "7.1", SevenPointOneSides()}),
                         [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.label); });

// --speakers --dwell 2 --once on a 5.1 sink: the speakers sound one at a time in their turn (FL FC FR RR RL LFE),
// each for its 2 s, each its own side of the recording exactly, never two at once; each change fades the old one
// out and the new one in without a step; and a log gets one line per change, in order.
TEST_F(SpeakersCommand, InTurnEachSpeakerSoundsAloneForItsDwellAndChangesWithoutAStep) {
  PrivateSoundServer server(SoundServerKind(), {"layout=5.1"});
  ASSERT_TRUE(server.Started()) << server.Error();
  // The first turn starts with the recording: a start the monitor missed is played again.
  PlayedAndHeard played;
  for (int play = 1;; ++play) {
    played = PlayAndRecord({"--speakers", "--dwell", "2", "--once"}, &server);
    ASSERT_EQ(played.error, "");
    const int first = played.capture.ChannelOf("front-left");
    if (first < 0 || !PlayAgainForAMissedStart(
                         CompareAcrossDropouts(AsLeftSide(played.capture, first), ExpectedSide(3 * 44100, Side::kLeft)),
                         play, "--speakers"))
      break;
  }
  const ProgramRun& run = played.run;
  EXPECT_EQ(run.status, std::optional<int>(0)) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  const std::vector<std::string> changes = {
      "0:00:00.0  speaker 1 of 6: FL front-left",  "0:00:02.0  speaker 2 of 6: FC front-center",
      "0:00:04.0  speaker 3 of 6: FR front-right", "0:00:06.0  speaker 4 of 6: RR rear-right",
      "0:00:08.0  speaker 5 of 6: RL rear-left",   "0:00:10.0  speaker 6 of 6: LFE lfe"};
  ASSERT_EQ(lines.size(), changes.size() + 2) << run.out;
  EXPECT_NE(lines.front().find("on each speaker alone in turn, 2 s each: FL FC FR RR RL LFE"), std::string::npos)
      << lines.front();
  for (std::size_t i = 0; i < changes.size(); ++i) EXPECT_EQ(lines[i + 1], changes[i]);
  EXPECT_EQ(lines.back().rfind("Played 0:00:1", 0), 0u) << lines.back();

  const SourceCapture& heard = played.capture;
  ASSERT_EQ(heard.rateHz, 44100u);
  const struct {
    const char* position;
    Side side;
  } order[] = {{"front-left", Side::kLeft},  {"front-center", Side::kLeft}, {"front-right", Side::kRight},
               {"rear-right", Side::kRight}, {"rear-left", Side::kLeft},    {"lfe", Side::kLeft}};
  struct Turn {
    int channel = -1;
    std::vector<float> samples;
    std::size_t start = 0;  // its first sample other than 0
    std::size_t end = 0;    // one past its last
    double steadyDb = 0.0;
  };
  std::vector<Turn> turns;
  for (const auto& o : order) {
    Turn turn;
    turn.channel = heard.ChannelOf(o.position);
    ASSERT_GE(turn.channel, 0) << o.position;
    turn.samples = Channel(heard, turn.channel);
    const auto sounding = [](float x) { return x != 0.0f; };
    turn.start = static_cast<std::size_t>(std::find_if(turn.samples.begin(), turn.samples.end(), sounding) -
                                          turn.samples.begin());
    turn.end = turn.samples.size() -
               static_cast<std::size_t>(std::find_if(turn.samples.rbegin(), turn.samples.rend(), sounding) -
                                        turn.samples.rbegin());
    ASSERT_LT(turn.start + static_cast<std::size_t>(kRate), turn.end) << o.position << " sounds for under a second";
    turn.steadyDb = analysis::RmsDb(std::span<const float>(turn.samples)
                                        .subspan(turn.start + static_cast<std::size_t>(0.25 * kRate),
                                                 turn.end - turn.start - static_cast<std::size_t>(0.5 * kRate)));
    std::printf("%-12s sounds from %.3f s to %.3f s (%.3f s) at %.2f dBFS\n", o.position, turn.start / kRate,
                turn.end / kRate, (turn.end - turn.start) / kRate, turn.steadyDb);
    turns.push_back(std::move(turn));
  }

  std::size_t lastExpectedStart = 0;
  for (std::size_t k = 0; k < turns.size(); ++k) {
    const Turn& turn = turns[k];
    SCOPED_TRACE(order[k].position);
    if (k > 0) {
      EXPECT_LT(turns[k - 1].start, turn.start) << "out of turn";
    }
    // The last one's dwell ends in the stop's fade, which is as long as a stop's always is.
    const std::size_t stopFade =
        k + 1 == turns.size()
            ? static_cast<std::size_t>(std::chrono::duration<double>(speakers::OutputRouter::kStopFade).count() * kRate)
            : 0;
    EXPECT_NEAR(static_cast<double>(turn.end - stopFade - turn.start) / kRate, 2.0, 0.1) << "seconds it sounds";
    // Its own side of the recording, exactly, between its fades, where the recording has got to by then.
    const std::size_t margin = static_cast<std::size_t>(0.05 * kRate);
    const DropoutMatch m = CompareAcrossDropouts(
        AsLeftSide(heard, turn.channel, turn.start + margin, turn.end - stopFade - turn.start - 2 * margin),
        ExpectedSide(15 * 44100, order[k].side));
    EXPECT_TRUE(m.found) << "not the recording's side for it";
    EXPECT_FALSE(m.broken) << "heard " << m.got << " instead of " << m.want << " at frame " << m.brokenAt;
    if (k > 0) {
      EXPECT_GT(m.expectedStart, lastExpectedStart) << "the recording went back";
    }
    lastExpectedStart = m.expectedStart;
    // The fall at its end (the last one's is the stop's) and, mirrored in time, the rise at its start (the first one
    // starts with the recording, as a press of "PINK !" does).
    ExpectFallWithoutAStep(EndingEnvelope(turn.samples, turn.steadyDb, turn.end), "its fall");
    if (k > 0) {
      const std::vector<float> backwards(turn.samples.rbegin(), turn.samples.rend());
      ExpectFallWithoutAStep(EndingEnvelope(backwards, turn.steadyDb, backwards.size() - turn.start), "its rise");
    }
  }

  // Never two at once: at no frame do two channels sound above 60 dB below their steady level.
  std::vector<double> threshold;
  for (const Turn& turn : turns) threshold.push_back(std::pow(10.0, (turn.steadyDb - 60.0) / 20.0));
  std::size_t together = 0, firstTogether = 0;
  for (std::size_t i = 0; i < heard.Frames(); ++i) {
    int sounding = 0;
    for (std::size_t k = 0; k < turns.size(); ++k) sounding += std::fabs(turns[k].samples[i]) > threshold[k] ? 1 : 0;
    if (sounding > 1 && together++ == 0) firstTogether = i;
  }
  EXPECT_EQ(together, 0u) << "frames where two speakers sound, the first at " << firstTogether / kRate << " s";
}

// A 48 kHz 5.1 sink: the server resamples what it is given, and what it hears on front-center with
// --speaker FC is the recording's left side within 0.1 dB in every third-octave band from 20 Hz to 20 kHz
// (played, resampled to 48 kHz by the check's own resampler, aligned and compared as the check compares); every
// other channel is silent.
TEST_F(SpeakersCommand, OnA48kHzSinkTheSpeakerIsTheSideWithinATenthOfADecibelInEveryBand) {
  std::vector<std::string> options = {"layout=5.1", "rate=48000"};
  // PulseAudio's stock resampler (speex-float-1) takes 3.4 dB off the 16k and 20k bands, which the check reports
  // with its remedy; a user who cares sets its best one. PipeWire resamples Sornel's stream with its best already.
  if (SoundServerKind() == "pulse") options.push_back("conf=resample-method=soxr-vhq");
  PrivateSoundServer server(SoundServerKind(), options);
  ASSERT_TRUE(server.Started()) << server.Error();
  const PlayedAndHeard played = PlayAndRecord({"--speaker", "FC", "--seconds", "4"}, &server);
  ASSERT_EQ(played.error, "");
  ExpectPlainRun(played.run);
  const SourceCapture& heard = played.capture;
  ASSERT_EQ(heard.rateHz, 48000u);
  const int centre = heard.ChannelOf("front-center");
  ASSERT_GE(centre, 0);
  for (int c = 0; c < heard.Channels(); ++c) {
    if (c == centre) continue;
    EXPECT_EQ(SamplesNotZero(heard, c), 0u) << "on " << heard.channelPositions[static_cast<std::size_t>(c)];
  }

  // What the engine sent: each 16-bit sample s as the float nearest to s / 32,767.
  std::vector<float> sent;
  for (std::size_t i = 0; i < static_cast<std::size_t>(5 * kRate); ++i)
    sent.push_back(static_cast<float>(Recording()[i].left / 32767.0));
  const std::vector<float> resampled = analysis::Resample(sent, 1, kRate, 48000.0);
  const std::vector<float> got = Channel(heard, centre);
  ASSERT_GT(got.size(), 48000u);
  const analysis::Alignment at =
      analysis::FindLag(std::span<const float>(resampled).first(48000), got, 0, got.size() - 48000);
  ASSERT_GT(at.peak, analysis::kMinAlignedPeak) << "the recording is not in what front-center heard";
  // Up to the stop's fade, which comes 4 s after the sound started.
  std::size_t end = got.size();
  while (end > 0 && got[end - 1] == 0.0f) --end;
  const std::size_t fade = static_cast<std::size_t>(0.3 * 48000);
  ASSERT_GT(end, at.lagFrames + fade + 2 * 48000) << "not 2 s of sound heard before the fade";
  const std::size_t frames = std::min(resampled.size(), end - fade - at.lagFrames);
  const analysis::TransferEstimate transfer =
      analysis::EstimateTransfer(std::span<const float>(resampled).first(frames),
                                 std::span<const float>(got).subspan(at.lagFrames, frames), 48000.0);
  ASSERT_EQ(transfer.bands.size(), 31u) << "the bands from 20 Hz to 20 kHz";
  for (std::size_t b = 0; b < transfer.bands.size(); ++b)
    EXPECT_NEAR(transfer.bandGainsDb[b], 0.0, 0.1) << "the " << transfer.bands[b].name << " band";
  const analysis::BandGainRange range = analysis::GainRange(transfer);
  std::printf("front-center at 48 kHz over %.2f s: every band from %+.3f to %+.3f dB\n", frames / 48000.0, range.minDb,
              range.maxDb);
}

// Bad input, end to end: exit status 2, one line on standard error that names what is wrong, nothing on standard
// output and nothing heard. A speaker the sink lacks is known only once the output is open; nothing plays then
// either.
TEST_F(SpeakersCommand, BadInputEndsWithStatus2InOneLineAndNothingSounds) {
  PrivateSoundServer server(SoundServerKind(), {"layout=5.1"});
  ASSERT_TRUE(server.Started()) << server.Error();
  // Each with a time, so that a run wrongly accepted ends soon by itself.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string line;  // the line, or what it names
    bool whole;        // `line` is the whole line
  } cases[] = {
      {"an unknown name", {"--speaker", "XY", "--seconds", "1"}, "--speaker XY", false},
      {"--speaker with --left", {"--speaker", "FC", "--left", "--seconds", "1"}, "--left", false},
      {"--dwell 0", {"--speakers", "--dwell", "0", "--seconds", "1"}, "--dwell 0", false},
      {"an empty entry", {"--speakers", "FL,,FR", "--seconds", "1"}, "FL,,FR", false},
      {"an unknown entry", {"--speakers", "FL,XX", "--seconds", "1"}, "'XX'", false},
      {"a speaker the sink lacks",
       {"--speaker", "SL", "--seconds", "1"},
       "sornel: the output has no speaker SL: its speakers are FL FR RL RR FC LFE",
       true},
  };
  std::vector<std::vector<std::string>> arguments;
  for (const auto& c : cases) arguments.push_back(c.arguments);
  std::string error;
  const std::vector<HeardRun> heard = PlayEach(server, arguments, &error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(heard.size(), std::size(cases));
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const auto& c = cases[i];
    const ProgramRun& run = heard[i].run;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run.status, std::optional<int>(2)) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> faults = Lines(run.err);
    ASSERT_EQ(faults.size(), 1u) << run.err;
    if (c.whole) {
      EXPECT_EQ(faults[0], c.line);
    } else {
      EXPECT_EQ(faults[0].rfind("sornel: ", 0), 0u) << faults[0];
      EXPECT_NE(faults[0].find(c.line), std::string::npos) << faults[0];
    }
    EXPECT_EQ(EndOfSound(heard[i].heard), 0u) << "sound on the monitor";
  }
}

// What the sink the sound moved to (`where`, recorded as `to`) holds: from its first sound on, the recording exactly,
// on front-left and front-right alone (across the gap while the output opens there); and a second after that first
// sound (the player looks twice a second, and opens there what plays from then on) the stream opened there, with no
// more dropouts than the server causes by itself.
void ExpectTheRecordingMovedThere(const SourceCapture& to, const std::string& where) {
  const std::vector<StereoFrame> frames = StereoFrames(to);
  ASSERT_FALSE(frames.empty()) << where << " has no front-left and front-right";
  const std::size_t arrived = FirstSoundAfter(frames, 0);
  ASSERT_LT(arrived, frames.size()) << "nothing on " << where;
  const std::vector<StereoFrame> recording = ExpectedStart(10 * 44100, PlaySides::kBoth);
  const DropoutMatch after = CompareAcrossDropouts(frames, recording);
  EXPECT_TRUE(after.found) << "what " << where << " heard first is not the recording";
  EXPECT_GE(after.expectedEnd - after.expectedStart, static_cast<std::size_t>(2 * kRate))
      << "heard exactly from recording frame " << after.expectedStart << " to " << after.expectedEnd
      << (after.broken ? ", then " : "") << (after.broken ? "frame " : "")
      << (after.broken ? std::to_string(after.brokenAt) : "") << " " << after.got << " instead of " << after.want;
  const std::size_t settled = std::min(frames.size(), arrived + static_cast<std::size_t>(kRate));
  const DropoutMatch own = CompareAcrossDropouts(
      std::vector<StereoFrame>(frames.begin() + static_cast<std::ptrdiff_t>(settled), frames.end()), recording);
  EXPECT_TRUE(own.found) << "what " << where << " heard a second after its first sound is not the recording";
  EXPECT_GE(own.expectedEnd - own.expectedStart, static_cast<std::size_t>(2 * kRate));
  std::string why;
  EXPECT_TRUE(WithinServerDropouts(own, own.expectedEnd - own.expectedStart, &why)) << why;
  for (int ch = 0; ch < to.Channels(); ++ch) {
    const std::string& position = to.channelPositions[static_cast<std::size_t>(ch)];
    if (position == "front-left" || position == "front-right") continue;
    EXPECT_EQ(SamplesNotZero(to, ch), 0u) << "on " << position << " of " << where;
  }
  std::printf(
      "%s heard the recording from frame %zu on (%zu dropouts, %zu silent frames, %zu frames lost), and "
      "from a second later to frame %zu\n",
      where.c_str(), after.expectedStart, after.dropouts, after.silentFrames, after.lostFrames, own.expectedEnd);
}

// The default sink changes while it plays (a receiver switched on, a headset plugged in, the user's choice): the
// sound moves to the new sink, exactly, on its front-left and front-right, every other channel of it silent; the
// old one falls silent; and one line says where it plays now. From a stereo sink to a 5.1 one and back.
TEST_F(SpeakersCommand, WhenTheDefaultSinkChangesTheSoundMovesThereExactly) {
  PrivateSoundServer server(SoundServerKind(), {"layout=5.1"});
  ASSERT_TRUE(server.Started()) << server.Error();
  // A description of its own, which the line that says where it plays shows.
  std::string module;
  ASSERT_TRUE(Pactl(server,
                    {"load-module", "module-null-sink", "sink_name=second", "channels=2", "rate=44100", "format=s16le",
                     "sink_properties=device.description=Second"},
                    &module));
  const struct {
    const char* name;
    const char* from;
    const char* to;
    std::string line;
  } cases[] = {
      {"stereo to 5.1", "second", "sornel_null",
       "sornel: the default output is now Null Output (sornel_null), speakers FL FR RL RR FC LFE: playing there."},
      {"5.1 to stereo", "sornel_null", "second", "sornel: the default output is now Second (second): playing there."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Pactl(server, {"set-default-sink", c.from}));
    SourceCapture from, to;
    std::size_t fromSwitch = 0;
    ProgramRun run;
    {
      const ServerInThisProcess pointed(server);
      SourceRecorder fromRecorder, toRecorder;
      std::string error;
      ASSERT_TRUE(fromRecorder.StartMonitor(c.from, 5s, &error, false)) << error;
      ASSERT_TRUE(toRecorder.StartMonitor(c.to, 5s, &error, false)) << error;
      ASSERT_TRUE(fromRecorder.WaitUntilLive(5s, &error)) << error;
      ASSERT_TRUE(toRecorder.WaitUntilLive(5s, &error)) << error;
      StartedProgram program(Program(), {"--play", "--seconds", "6"}, NoDisplay(&server));
      std::this_thread::sleep_for(2s);
      fromSwitch = fromRecorder.FrameNow();
      EXPECT_TRUE(Pactl(server, {"set-default-sink", c.to}));
      run = program.Wait(15s);
      std::this_thread::sleep_for(400ms);
      from = fromRecorder.Stop();
      to = toRecorder.Stop();
    }
    EXPECT_EQ(run.status, std::optional<int>(0)) << run.out << run.err;
    EXPECT_EQ(Lines(run.out).size(), 2u) << run.out;
    EXPECT_EQ(Lines(run.err), std::vector<std::string>{c.line}) << run.err;

    // Where it started: the recording from its beginning, then silence from a second after the change on (the
    // player looks twice a second, and what the old stream had queued may still play out).
    const DropoutMatch before = CompareAcrossDropouts(StereoFrames(from), ExpectedStart(10 * 44100, PlaySides::kBoth));
    EXPECT_TRUE(before.found) << "the recording is not on " << c.from;
    const std::size_t fromEnd = EndOfSound(from);
    EXPECT_LT(fromEnd, fromSwitch + static_cast<std::size_t>(1.0 * kRate))
        << c.from << " still sounds " << (static_cast<double>(fromEnd) - fromSwitch) / kRate << " s after the change";
    EXPECT_GT(from.Frames(), fromSwitch + static_cast<std::size_t>(3 * kRate)) << "not 3 s heard after the change";

    std::printf("%s: %s heard recording frames %zu to %zu\n", c.name, c.from, before.expectedStart, before.expectedEnd);
    ExpectTheRecordingMovedThere(to, c.to);
  }
  Pactl(server, {"set-default-sink", "sornel_null"});
  Pactl(server, {"unload-module", module.substr(0, module.find('\n'))});
}

// The sink it plays on goes away (a USB interface unplugged): the server makes another sink its default output, and
// the sound goes on there, exactly, on that sink's front-left and front-right alone (not the old stream remixed
// into it), with one line that says where it plays now and none that says the output was lost.
TEST_F(SpeakersCommand, WhenItsSinkGoesAwayTheSoundGoesOnExactlyOnTheNewDefault) {
  PrivateSoundServer server(SoundServerKind(), {"layout=5.1"});
  ASSERT_TRUE(server.Started()) << server.Error();
  std::string module;
  ASSERT_TRUE(Pactl(server,
                    {"load-module", "module-null-sink", "sink_name=second", "channels=2", "rate=44100", "format=s16le",
                     "sink_properties=device.description=Second"},
                    &module));
  ASSERT_TRUE(Pactl(server, {"set-default-sink", "second"}));
  SourceCapture to;
  ProgramRun run;
  {
    const ServerInThisProcess pointed(server);
    SourceRecorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.StartMonitor("sornel_null", 5s, &error, false)) << error;
    ASSERT_TRUE(recorder.WaitUntilLive(5s, &error)) << error;
    StartedProgram program(Program(), {"--play", "--seconds", "6"}, NoDisplay(&server));
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(Pactl(server, {"unload-module", module.substr(0, module.find('\n'))}));
    run = program.Wait(15s);
    std::this_thread::sleep_for(400ms);
    to = recorder.Stop();
  }
  EXPECT_EQ(run.status, std::optional<int>(0)) << run.out << run.err;
  EXPECT_EQ(Lines(run.out).size(), 2u) << run.out;
  EXPECT_EQ(Lines(run.err),
            std::vector<std::string>{
                "sornel: the default output is now Null Output (sornel_null), speakers FL FR RL RR FC LFE: playing "
                "there."})
      << run.err;
  ExpectTheRecordingMovedThere(to, "sornel_null");
}

// Two sinks of one description, as two identical interfaces have it (the server's null sink and a twin listed after
// it, both "Null Output"), either of them the default: --play plays on it, --check finds the path to it transparent,
// and the other twin stays silent. RtAudio takes the two for one device with the twin's name, so with the first the
// default the program could not play on PulseAudio (status 3) and played on the twin under PipeWire.
TEST_F(SpeakersCommand, OnTwinSinksTheDefaultOneIsPlayedAndCheckedAndTheOtherStaysSilent) {
  PrivateSoundServer server(SoundServerKind(), {});
  ASSERT_TRUE(server.Started()) << server.Error();
  ASSERT_TRUE(Pactl(server, {"load-module", "module-null-sink", "sink_name=twin", "channels=2", "rate=44100",
                             "format=s16le", "sink_properties='device.description=\"Null Output\"'"}));
  {
    const ServerInThisProcess pointed(server);
    PulseServer pulse(kServerAnswerLimit);
    const std::optional<PulseSinkInfo> first = pulse.Sink("sornel_null"), twin = pulse.Sink("twin");
    ASSERT_TRUE(first && twin);
    ASSERT_EQ(twin->description, first->description) << "not twins";
  }
  const auto checkLimit = std::chrono::duration_cast<std::chrono::milliseconds>(check::kCheckTimeLimit + 3s);
  const struct {
    const char* name;
    std::vector<std::string> words;
    const char* on;
    const char* other;
    std::chrono::milliseconds limit;
  } cases[] = {
      {"--play, the first the default", {"--play", "--seconds", "2"}, "sornel_null", "twin", 30s},
      {"--play, the second the default", {"--play", "--seconds", "2"}, "twin", "sornel_null", 30s},
      {"--check, the first the default", {"--check"}, "sornel_null", "twin", checkLimit},
      {"--check, the second the default", {"--check"}, "twin", "sornel_null", checkLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Pactl(server, {"set-default-sink", c.on}));
    ProgramRun run;
    SourceCapture heard, unheard;
    // A check that failed for a dropout alone is taken once more, as the other checks here are.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      const ServerInThisProcess pointed(server);
      SourceRecorder played, silent;
      std::string error;
      ASSERT_TRUE(played.StartMonitor(c.on, 5s, &error)) << error;
      ASSERT_TRUE(silent.StartMonitor(c.other, 5s, &error)) << error;
      run = RunProgram(Program(), c.words, NoDisplay(&server), c.limit);
      std::this_thread::sleep_for(400ms);  // the output latency: the last blocks reach the sink
      heard = played.Stop();
      unheard = silent.Stop();
      if (!NotTransparentForDropoutsAlone(run)) break;
      std::printf("%s(a dropout: the check is taken again)\n", run.out.c_str());
    }
    EXPECT_EQ(run.status, std::optional<int>(0)) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("through Null Output (" + std::string(c.on) + ")"), std::string::npos)
        << lines.front();
    if (c.words.front() == "--check") {
      EXPECT_EQ(lines.back(), "transparent") << run.out;
    }
    // The recording, for the run's 2 s (less the start a null sink may take in late) or the check's passes.
    const DropoutMatch m = CompareAcrossDropouts(StereoFrames(heard), ExpectedStart(5 * 44100, PlaySides::kBoth));
    ASSERT_TRUE(m.found) << "the recording is not on " << c.on;
    EXPECT_GT(EndOfSound(heard) - m.captureStart, static_cast<std::size_t>(kRate)) << "not the whole run heard";
    EXPECT_EQ(EndOfSound(unheard), 0u) << c.other << ", not the default, sounds";
    EXPECT_GT(unheard.Frames(), static_cast<std::size_t>(2 * kRate)) << "not recorded while it ran";
  }
}

// --check --speakers on a 5.1 sink: each speaker checked alone, one row each in their turn, each bit-exact with the
// other channels silent, and the path transparent; the monitor recorded beside it never holds two at once.
TEST_F(SpeakersCommand, TheCheckOfEachSpeakerOfA51SinkIsTransparentRowByRow) {
  PrivateSoundServer server(SoundServerKind(), {"layout=5.1"});
  ASSERT_TRUE(server.Started()) << server.Error();
  const PlayedAndHeard checked = CheckAndRecord(server, {"--speakers"}, 6);
  ASSERT_EQ(checked.error, "");
  const ProgramRun& run = checked.run;
  std::printf("%s(the check took %.1f s)\n", run.out.c_str(), run.took.count() / 1000.0);
  EXPECT_EQ(run.status, std::optional<int>(check::kStatusTransparent)) << run.out << run.err;
  EXPECT_EQ(Lines(run.out).back(), "transparent");
  EXPECT_EQ(run.err, "");
  const std::vector<std::vector<std::string>> rows = SpeakerRows(run.out);
  const std::vector<std::vector<std::string>> expected = {
      {"FL", "front-left", "left"},  {"FC", "front-center", "left"}, {"FR", "front-right", "right"},
      {"RR", "rear-right", "right"}, {"RL", "rear-left", "left"},    {"LFE", "lfe", "left"}};
  ASSERT_EQ(rows.size(), expected.size()) << run.out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i][0]);
    ASSERT_GE(rows[i].size(), 3u);
    EXPECT_EQ(std::vector<std::string>(rows[i].begin(), rows[i].begin() + 3), expected[i]);
    EXPECT_NE(std::find(rows[i].begin(), rows[i].end(), "yes"), rows[i].end()) << "not bit-exact";
    EXPECT_EQ(rows[i].back(), "silent") << "other channels";
  }

  const SourceCapture& heard = checked.capture;
  ASSERT_EQ(heard.Channels(), 6);
  for (int c = 0; c < heard.Channels(); ++c)
    EXPECT_GT(SamplesNotZero(heard, c), static_cast<std::size_t>(kRate))
        << heard.channelPositions[static_cast<std::size_t>(c)] << " was not checked";
  std::size_t together = 0;
  const std::size_t channels = static_cast<std::size_t>(heard.Channels());
  for (std::size_t i = 0; i < heard.Frames(); ++i) {
    int sounding = 0;
    for (std::size_t c = 0; c < channels; ++c) sounding += heard.samples[i * channels + c] != 0.0f ? 1 : 0;
    together += sounding > 1 ? 1 : 0;
  }
  EXPECT_EQ(together, 0u) << "frames where two speakers sound";
}

// An interface in PipeWire's pro-audio mode names its channels AUX0, AUX1, ...: the plain check plays the sides on
// its outputs 1 and 2 (AUX0 and AUX1), exactly, the others silent, and the path is transparent.
TEST_F(SpeakersCommand, OnAProAudioSinkThePlainCheckPlaysTheSidesOnAux0AndAux1) {
  if (SoundServerKind() != "pipewire") GTEST_SKIP() << "the pipewire stage runs it";
  PrivateSoundServer server("pipewire", {"layout=aux4"});
  ASSERT_TRUE(server.Started()) << server.Error();
  const PlayedAndHeard checked = CheckAndRecord(server, {}, 0);
  ASSERT_EQ(checked.error, "");
  const ProgramRun& run = checked.run;
  std::printf("%s", run.out.c_str());
  EXPECT_EQ(run.status, std::optional<int>(check::kStatusTransparent)) << run.out << run.err;
  EXPECT_EQ(Lines(run.out).back(), "transparent");
  EXPECT_TRUE(HasRow(run.out, "left only", "aux1 silent, aux2 silent, aux3 silent")) << run.out;
  EXPECT_TRUE(HasRow(run.out, "right only", "aux0 silent, aux2 silent, aux3 silent")) << run.out;

  const SourceCapture& heard = checked.capture;
  const int aux0 = heard.ChannelOf("aux0"), aux1 = heard.ChannelOf("aux1");
  ASSERT_GE(aux0, 0);
  ASSERT_GE(aux1, 0);
  // The first pass, both sides, from the recording's frame 0 on.
  std::vector<StereoFrame> frames = AsLeftSide(heard, aux0);
  const std::vector<StereoFrame> right = AsLeftSide(heard, aux1);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i].right = right[i].left;
  const DropoutMatch m = CompareAcrossDropouts(frames, ExpectedStart(5 * 44100, PlaySides::kBoth));
  EXPECT_TRUE(m.found) << "the recording is not on aux0 and aux1";
  EXPECT_EQ(m.expectedStart, 0u);
  EXPECT_GE(m.expectedEnd, static_cast<std::size_t>(1.5 * kRate));
  for (const char* other : {"aux2", "aux3"}) EXPECT_EQ(SamplesNotZero(heard, heard.ChannelOf(other)), 0u) << other;
}

struct CheckedLayout {
  const char* label;
  const char* layout;
  const char* leftOnlyOthers;  // the check's row of the other channels while the left side plays
  const char* rightOnlyOthers;
};
void PrintTo(const CheckedLayout& layout, std::ostream* out) { *out << layout.layout; }

class PlainCheck : public SpeakersCommand, public testing::WithParamInterface<CheckedLayout> {};

// The plain check on the sinks a desktop may have besides stereo and 5.1 (the check's own tests have those) and 7.1
// (whose sides EachSpeakerAlone plays): transparent, bit-exact, each side on its front channel alone.
TEST_P(PlainCheck, IsTransparentWithEachSideOnItsFrontChannelAlone) {
  const CheckedLayout& layout = GetParam();
  PrivateSoundServer server(SoundServerKind(), {std::string("layout=") + layout.layout});
  ASSERT_TRUE(server.Started()) << server.Error();
  const PlayedAndHeard checked = CheckAndRecord(server, {}, 0);
  ASSERT_EQ(checked.error, "");
  const ProgramRun& run = checked.run;
  std::printf("%s", run.out.c_str());
  EXPECT_EQ(run.status, std::optional<int>(check::kStatusTransparent)) << run.out << run.err;
  EXPECT_EQ(Lines(run.out).back(), "transparent");
  const struct {
    const char* pass;
    const char* side;
  } sides[] = {{"both sides", "left"}, {"both sides", "right"}, {"left only", "left"}, {"right only", "right"}};
  for (const auto& s : sides) {
    bool exact = false;
    for (const std::string& line : Lines(run.out)) {
      if (line.rfind(std::string(s.pass) + " ", 0) != 0) continue;
      std::istringstream rest(line.substr(std::string(s.pass).size()));
      std::string side;
      rest >> side;
      exact = exact || (side == s.side && line.find("  yes  ") != std::string::npos);
    }
    EXPECT_TRUE(exact) << s.pass << ", " << s.side << " side: not bit-exact";
  }
  EXPECT_TRUE(HasRow(run.out, "left only", layout.leftOnlyOthers)) << run.out;
  EXPECT_TRUE(HasRow(run.out, "right only", layout.rightOnlyOthers)) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    DesktopSinks, PlainCheck,
    testing::Values(CheckedLayout{"TwoPointOne", "2.1", "front-right silent, lfe silent",
                                  "front-left silent, lfe silent"},
                    CheckedLayout{"Quad", "quad", "front-right silent, rear-left silent, rear-right silent",
                                  "front-left silent, rear-left silent, rear-right silent"}),
    [](const testing::TestParamInfo<CheckedLayout>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace sornel::play
