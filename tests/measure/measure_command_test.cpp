// `sornel --measure` and `sornel --play --meter` run as a user runs them, in a virtual room (tests/support/
// virtual_room.h): a PipeWire server of the case's own at 48 kHz, whose filter-chain sink is six speakers and whose
// microphone hears each through a delay, a gain and peaking filters the case sets. What the command finds is held
// to what the room was set to.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/bands.h"
#include "output/pulse_server.h"
#include "output/sound_servers.h"
#include "output/source_recorder.h"
#include "tests/support/clocked_microphone.h"
#include "tests/support/pulse_recorder.h"
#include "tests/support/pulse_services.h"
#include "tests/support/room_impulse.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_server.h"
#include "tests/support/virtual_room.h"

namespace sornel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr double kRate = 48000.0;

std::string Program() { return std::string(SORNEL_BINARY_DIR) + "/bin/sornel"; }

EnvironmentChanges Environment(const PrivateSoundServer& server) {
  EnvironmentChanges changes{{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
  for (const auto& [name, value] : server.Environment()) changes[name] = value;
  return changes;
}

// The room's speakers: their gains, delays and, for FC, a peak at 63 Hz.
const std::vector<RoomSpeaker> kSpeakers = {
    {"FL", 0.0, 0.50, {}},
    {"FR", 0.0004, 0.40, {}},
    {"RL", 0.0027, 0.25, {}},
    {"RR", 0.0020, 0.35, {}},
    {"FC", 0.0009, 0.63, {{63.0, 4.0, 6.0}}},
    {"LFE", 0.0002, 0.30, {}},
};
const char* const kMeasured = "FL,FR,FC,RL,RR,LFE";

const RoomSpeaker& Speaker(const std::vector<RoomSpeaker>& room, const std::string& position) {
  for (const RoomSpeaker& s : room)
    if (s.position == position) return s;
  ADD_FAILURE() << position;
  return room.front();
}

// The room's delay as it makes it: whole frames of its rate, the nearest.
double RoomDelayMs(const RoomSpeaker& s) { return std::round(s.delaySeconds * kRate) * 1000.0 / kRate; }

// A peaking biquad's power gain at `hz` (the filter-chain's bq_peaking, the Audio EQ Cookbook's).
double PeakPower(const RoomPeak& p, double hz, double rateHz = kRate) {
  const double a = std::pow(10.0, p.gainDb / 40.0), w0 = 2 * std::numbers::pi * p.frequencyHz / rateHz;
  const double alpha = std::sin(w0) / (2 * p.q);
  const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * hz / rateHz);
  const std::complex<double> h = (1 + alpha * a + -2 * std::cos(w0) * z + (1 - alpha * a) * z * z) /
                                 (1 + alpha / a + -2 * std::cos(w0) * z + (1 - alpha / a) * z * z);
  return std::norm(h);
}

// What a speaker's peaks do to a third-octave band of pink noise: the power gain averaged over the band with pink
// noise's 1/f weight, in dB.
double BandGainDb(const std::vector<RoomPeak>& peaks, double lowHz, double highHz, double rateHz = kRate) {
  double heard = 0.0, sent = 0.0;
  for (double hz = lowHz; hz < highHz; hz *= 1.001) {
    double gain = 1.0;
    for (const RoomPeak& p : peaks) gain *= PeakPower(p, hz, rateHz);
    heard += gain;  // equal steps in log frequency carry equal pink power
    sent += 1.0;
  }
  return 10 * std::log10(heard / sent);
}

// The expected response of a speaker: each band's gain re the mean over 500 Hz to 2 kHz, in dB, by the band's name.
// The peaks run at `pathRateHz`; the bands are those a microphone of `micRateHz` measures.
std::map<std::string, double> ExpectedResponse(const std::vector<RoomPeak>& peaks, double pathRateHz = kRate,
                                               double micRateHz = kRate) {
  std::map<std::string, double> gains;
  double reference = 0.0;
  int count = 0;
  const std::vector<analysis::ThirdOctaveBand> bands = analysis::ThirdOctaveBands(micRateHz);
  for (const analysis::ThirdOctaveBand& band : bands) {
    const double db = BandGainDb(peaks, band.lowHz, std::min(band.highHz, pathRateHz / 2), pathRateHz);
    gains[std::string(band.name)] = db;
    if (band.centreHz >= 490.0 && band.centreHz <= 2050.0) {
      reference += std::pow(10.0, db / 10.0);
      ++count;
    }
  }
  for (auto& [name, db] : gains) db -= 10 * std::log10(reference / count);
  return gains;
}

std::string BandName(const json& band) {
  const double hz = band["hz"].get<double>();
  char text[16];
  if (hz >= 1000.0)
    std::snprintf(text, sizeof text, "%gk", hz / 1000.0);
  else
    std::snprintf(text, sizeof text, "%g", hz);
  return text;
}

const json& Figures(const json& document, const std::string& speaker) {
  for (const json& s : document["speakers"])
    if (s["speaker"] == speaker) return s;
  static const json none;
  ADD_FAILURE() << speaker << " is not in the document";
  return none;
}

struct Measured {
  ProgramRun run;
  json document;  // with --json
};

Measured Measure(const PrivateSoundServer& server, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "--measure");
  Measured m;
  m.run = RunProgram(Program(), arguments, Environment(server), 90s);
  if (std::find(arguments.begin(), arguments.end(), "--json") != arguments.end() && m.run.status == 0) {
    try {
      m.document = json::parse(m.run.out);
    } catch (const json::exception& e) {
      ADD_FAILURE() << "not a JSON document: " << e.what() << "\n" << m.run.out;
    }
  }
  return m;
}

class MeasureCommand : public testing::Test {
 protected:
  void SetUp() override { SORNEL_REQUIRE_PULSE(); }

  // A PipeWire server at 48 kHz with the room of `speakers` in it.
  void Room(std::vector<RoomSpeaker> speakers, std::optional<double> noiseGain = std::nullopt) {
    room_.reset();
    server_ = std::make_unique<PrivateSoundServer>("pipewire", std::vector<std::string>{"rate=48000"});
    ASSERT_TRUE(server_->Started()) << server_->Error();
    RoomLayout layout;
    layout.speakers = std::move(speakers);
    layout.noiseGain = noiseGain;
    room_ = std::make_unique<VirtualRoom>(*server_, "room", layout);
    ASSERT_TRUE(room_->Started()) << room_->Error();
  }

  // The correction `file` loaded beside the room as a user loads it (pipewire -c FILE), its sink the default output.
  void LoadCorrection(const std::string& file) {
    const std::string config = server_->Folder() + "/correction-config";
    std::filesystem::create_directories(config);
    EnvironmentChanges environment = Environment(*server_);
    environment["XDG_CONFIG_HOME"] = config;
    correction_ =
        std::make_unique<StartedProgram>("/usr/bin/pipewire", std::vector<std::string>{"-c", file}, environment);
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
      up = RunProgram("/usr/bin/pactl", {"list", "short", "sinks"}, environment, 5s)
               .out.find("sornel_room_correction") != std::string::npos;
      if (!up) std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(up) << correction_->ErrorSoFar();
    ASSERT_EQ(RunProgram("/usr/bin/pactl", {"set-default-sink", "sornel_room_correction"}, environment, 5s).status,
              std::optional<int>(0));
  }

  std::unique_ptr<PrivateSoundServer> server_;
  std::unique_ptr<VirtualRoom> room_;
  std::unique_ptr<StartedProgram> correction_;
};

// The correction's filters for `speaker` in a measurement's JSON, as the room's peaks are given.
std::vector<RoomPeak> CorrectionFilters(const json& document, const std::string& speaker) {
  std::vector<RoomPeak> filters;
  for (const json& c : document["correction"]["speakers"])
    if (c["speaker"] == speaker)
      for (const json& f : c["filters"])
        filters.push_back({f["hz"].get<double>(), f["q"].get<double>(), f["gain_db"].get<double>()});
  return filters;
}

// One measurement of the room: the levels' differences are the gains', the trims match them (the LFE's 10 dB over
// the mains), the delays are the room's, and FC's peak is found where it is, every other band flat. The table says the
// same as the document.
TEST_F(MeasureCommand, FindsTheRoomsGainsDelaysAndPeak) {
  Room(kSpeakers);
  const std::string plot = std::filesystem::temp_directory_path() / "sornel-measure-room.png";
  const Measured m = Measure(*server_, {"--speakers", kMeasured, "--dwell", "2.5", "--json", "--plot", plot});
  ASSERT_EQ(m.run.status, std::optional<int>(0)) << m.run.err;
  const json& d = m.document;
  EXPECT_EQ(d["microphone"]["source"], "room_mic");
  EXPECT_EQ(d["microphone"]["rate_hz"], 48000);
  EXPECT_EQ(d["microphone"]["spl_calibrated"], false);
  ASSERT_EQ(d["speakers"].size(), 6u);
  // RL is the quietest main speaker.
  const json& quietest = Figures(d, "RL");
  for (const RoomSpeaker& s : kSpeakers) {
    SCOPED_TRACE(s.position);
    const json& f = Figures(d, s.position);
    ASSERT_FALSE(f["level_dbfs_c"].is_null());
    if (s.peaks.empty()) {
      const double expected = 20 * std::log10(s.gain / Speaker(kSpeakers, "RL").gain);
      EXPECT_NEAR(f["level_dbfs_z"].get<double>() - quietest["level_dbfs_z"].get<double>(), expected, 0.1);
      EXPECT_NEAR(f["level_dbfs_c"].get<double>() - quietest["level_dbfs_c"].get<double>(), expected, 0.1);
    }
    // The trims match the mains' levels over 500 Hz to 2 kHz (FC's peak is not there) to RL's, and stand the LFE's
    // over 31.5 to 80 Hz 10 dB above them.
    const double trim = 20 * std::log10(Speaker(kSpeakers, "RL").gain / s.gain) + (s.position == "LFE" ? 10.0 : 0.0);
    EXPECT_NEAR(f["trim_db"].get<double>(), trim, 0.1);
    EXPECT_NEAR(f["delay_ms"].get<double>(), RoomDelayMs(s), 0.05);
    EXPECT_NEAR(f["distance_m"].get<double>(), RoomDelayMs(s) / 1000.0 * 343.0, 0.02);
    const std::map<std::string, double> expected = ExpectedResponse(s.peaks);
    ASSERT_EQ(f["bands"].size(), 31u);
    for (const json& band : f["bands"]) {
      SCOPED_TRACE(BandName(band));
      ASSERT_FALSE(band["db"].is_null()) << "a room without noise: every band is measured";
      EXPECT_NEAR(band["db"].get<double>(), expected.at(BandName(band)), 0.5);
    }
  }
  for (const json& band : Figures(d, "FC")["bands"]) {
    if (band["hz"] == 63) {
      EXPECT_GT(band["db"].get<double>(), 4.0) << "the peak, in its band";
    }
  }
  ASSERT_TRUE(std::filesystem::exists(plot));
  std::printf("the plot of this measurement: %s\n", plot.c_str());
}

// The proof of a correction: a 5.1 room of peaks, a dip, gains and delays measured with --correct, its .conf loaded
// beside the room (pipewire -c FILE) and its sink made the default output, the room measured again through it. The
// mains then stand within 0.5 dB of each other, the LFE 10 dB over them (or short by what its amplifier is to give),
// every speaker arrives with the others, the peaks of 20-300 Hz (the LFE's 20-120 Hz) are within 1.5 dB of flat,
// the dip is boosted by 3 dB at most, and nothing above the range has moved by more than 0.5 dB.
TEST_F(MeasureCommand, ACorrectionLoadedAndMeasuredThroughKeepsItsPromises) {
  const std::vector<RoomSpeaker> room = {
      {"FL", 0.0, 0.50, {{63.0, 4.0, 8.0}}},
      {"FR", 0.0004, 0.40, {{140.0, 5.0, 6.0}}},
      {"RL", 0.0027, 0.25, {}},
      {"RR", 0.0020, 0.35, {{90.0, 4.0, -10.0}}},
      {"FC", 0.0009, 0.63, {{45.0, 3.0, 5.0}, {200.0, 2.0, 4.0}}},
      {"LFE", 0.0002, 0.30, {{50.0, 3.0, 6.0}}},
  };
  Room(room);
  const std::string file = std::filesystem::temp_directory_path() / "sornel-measure-correction.conf";
  std::filesystem::remove(file);
  const Measured before = Measure(*server_, {"--speakers", kMeasured, "--dwell", "2.5", "--json", "--correct", file});
  ASSERT_EQ(before.run.status, std::optional<int>(0)) << before.run.err;
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_NE(before.run.err.find("pipewire -c '" + file + "'"), std::string::npos) << before.run.err;
  const json& correction = before.document["correction"];
  ASSERT_EQ(correction["speakers"].size(), 6u);

  LoadCorrection(file);
  if (HasFatalFailure()) return;
  const Measured after = Measure(*server_, {"--speakers", kMeasured, "--dwell", "2.5", "--json"});
  ASSERT_EQ(after.run.status, std::optional<int>(0)) << after.run.err;

  double lowestMain = 1e9, highestMain = -1e9;
  for (const RoomSpeaker& s : room) {
    SCOPED_TRACE(s.position);
    const json& was = Figures(before.document, s.position);
    const json& is = Figures(after.document, s.position);
    const bool lfe = s.position == "LFE";
    const json* corrected = nullptr;
    for (const json& c : correction["speakers"])
      if (c["speaker"] == s.position) corrected = &c;
    ASSERT_NE(corrected, nullptr);
    const std::vector<RoomPeak> filters = CorrectionFilters(before.document, s.position);
    std::printf(
        "%-4s before: trim %+6.2f dB, delay %.2f ms; after: trim %+6.2f dB, delay %.2f ms; %zu filters, "
        "amplifier %+.2f dB\n",
        s.position.c_str(), was["trim_db"].get<double>(), was["delay_ms"].get<double>(), is["trim_db"].get<double>(),
        is["delay_ms"].get<double>(), filters.size(), (*corrected)["amplifier_db"].get<double>());

    // Levels: the trims measured through the correction are what is left to do.
    if (lfe) {
      EXPECT_NEAR(is["trim_db"].get<double>(), (*corrected)["amplifier_db"].get<double>(), 0.5);
    } else {
      lowestMain = std::min(lowestMain, is["trim_db"].get<double>());
      highestMain = std::max(highestMain, is["trim_db"].get<double>());
    }
    EXPECT_LT(is["delay_ms"].get<double>(), 0.05);

    // The response: what the room does with the correction's filters after it, on a grid finer than its modes, and
    // the bands measured through it.
    const double high = lfe ? 120.0 : 300.0;
    std::vector<RoomPeak> path = s.peaks;
    path.insert(path.end(), filters.begin(), filters.end());
    auto db = [](const std::vector<RoomPeak>& peaks, double hz) {
      double power = 1.0;
      for (const RoomPeak& p : peaks) power *= PeakPower(p, hz);
      return 10 * std::log10(power);
    };
    double flat = 0.0;  // the LFE's own level: its corrected bands' mean over 31.5 to 80 Hz
    if (lfe) {
      double sum = 0.0;
      for (const json& band : is["bands"])
        if (band["hz"].get<double>() >= 31.5 && band["hz"].get<double>() <= 80.0)
          sum += std::pow(10.0, band["db"].get<double>() / 10.0);
      flat = 10 * std::log10(sum / 5.0);
    }
    for (double hz = 20.0; hz <= high; hz *= std::pow(2.0, 1.0 / 48.0)) {
      EXPECT_LE(db(path, hz) - flat, 1.5) << hz << " Hz: a peak left";
      EXPECT_LE(db(filters, hz), 3.0) << hz << " Hz: boosted past 3 dB";
    }
    for (double hz = high * 1.3; hz < 20000.0; hz *= std::pow(2.0, 1.0 / 12.0))
      EXPECT_LE(std::fabs(db(filters, hz)), 0.5) << hz << " Hz, above the range";
    for (std::size_t b = 0; b < is["bands"].size(); ++b) {
      const double hz = is["bands"][b]["hz"].get<double>();
      SCOPED_TRACE(hz);
      const double now = is["bands"][b]["db"].get<double>(), then = was["bands"][b]["db"].get<double>();
      if (hz >= 25.0 && hz <= high * 0.85) {
        EXPECT_LE(now - flat, 1.5) << "measured through the correction";
      }
      if (hz >= high * 1.6) {
        EXPECT_NEAR(now, then, 0.5) << "above the range, measured through the correction";
      }
    }
  }
  EXPECT_LE(highestMain - lowestMain, 0.5) << "the mains' levels";
  std::filesystem::remove(file);
}

// A speaker's bands as a room that rings holds them: each one measured, within 0.5 dB of the steady state from
// 31.5 Hz to 16 kHz and within 1 dB at 20 and 25 Hz.
void ExpectTheSteadyState(const json& figures, const std::vector<SteadyStateBand>& expected) {
  ASSERT_EQ(figures["bands"].size(), expected.size());
  for (std::size_t b = 0; b < expected.size(); ++b) {
    const json& band = figures["bands"][b];
    SCOPED_TRACE(BandName(band));
    ASSERT_FALSE(band["db"].is_null());
    const double hz = band["hz"].get<double>();
    if (hz > 16000.0) continue;
    EXPECT_NEAR(band["db"].get<double>(), expected[b].relativeDb, hz < 30.0 ? 1.0 : 0.5);
  }
}

// A room that rings (the virtual room's reverberant form: each speaker's path convolved with a room's impulse
// response, its reflections, a diffuse tail of RT60 0.45 s and a low mode of RT60 0.9 s), measured at the default
// dwell: every band is the path's steady state, computed from the impulse response itself, within 0.5 dB from
// 31.5 Hz to 16 kHz and 1 dB at 20 and 25 Hz, and every delay the direct sound's, also FR's, one of whose
// reflections is louder than its direct sound.
std::vector<RoomSpeaker> RingingRoom() {
  auto ringing = [](unsigned seed, double modeHz) {
    RoomImpulseOptions options;
    options.rateHz = kRate;
    options.seed = seed;
    options.modeHz = modeHz;
    return RoomImpulse(options);
  };
  std::vector<float> right = ringing(2, 55.0);
  right[static_cast<std::size_t>(0.004 * kRate)] += 1.3f;
  return {{"FL", 0.0005, 0.3, {}, ringing(1, 40.0)},
          {"FR", 0.0, 0.3, {}, right},
          {"FC", 0.0021, 0.3, {}, ringing(3, 68.0)}};
}

TEST_F(MeasureCommand, InARoomThatRingsTheBandsAreTheSteadyStateAndTheDelaysTheDirectSounds) {
  const std::vector<RoomSpeaker> speakers = RingingRoom();
  Room(speakers);
  // 10 dB under the reference: the room's mode would take the microphone to its full scale.
  const Measured m = Measure(*server_, {"--json", "--level", "-10"});
  ASSERT_EQ(m.run.status, std::optional<int>(0)) << m.run.err;
  double nearest = 1.0;
  for (const RoomSpeaker& s : speakers) nearest = std::min(nearest, RoomDelayMs(s));
  std::printf("band      speaker  measured  steady state  (dB re 500 Hz-2 kHz)\n");
  for (const RoomSpeaker& s : speakers) {
    SCOPED_TRACE(s.position);
    const json& f = Figures(m.document, s.position);
    EXPECT_NEAR(f["delay_ms"].get<double>(), RoomDelayMs(s) - nearest, 0.05);
    const std::vector<SteadyStateBand> expected = SteadyState(s.impulseResponse, kRate, s.gain).Bands();
    ASSERT_NO_FATAL_FAILURE(ExpectTheSteadyState(f, expected));
    for (std::size_t b = 0; b < expected.size(); ++b) {
      const json& band = f["bands"][b];
      if (band["hz"].get<double>() < 500.0)
        std::printf("%-8s  %-7s  %+8.2f  %+12.2f\n", BandName(band).c_str(), s.position.c_str(),
                    band["db"].get<double>(), expected[b].relativeDb);
    }
  }
}

// The correction of a room that rings, loaded and measured through in the same room: what it promises holds there
// too. Each speaker then arrives with the others and the mains stand within 0.5 dB of each other; every band
// measured through it is the steady state of the room's path followed by the correction's own filters (as the
// bands of a room that rings are held above); from 31.5 to 250 Hz the worst band over flat is 2 dB lower at least,
// and no band stands higher over flat than it did (or than 1.5 dB over it, what the design holds a peak to).
TEST_F(MeasureCommand, TheCorrectionOfARoomThatRingsMeasuredThroughInItIsWhatItsFiltersMake) {
  const std::vector<RoomSpeaker> speakers = RingingRoom();
  Room(speakers);
  const std::string file = std::filesystem::temp_directory_path() / "sornel-measure-ringing-correction.conf";
  std::filesystem::remove(file);
  const Measured before = Measure(*server_, {"--json", "--level", "-10", "--correct", file});
  ASSERT_EQ(before.run.status, std::optional<int>(0)) << before.run.err;
  LoadCorrection(file);
  if (HasFatalFailure()) return;
  const Measured after = Measure(*server_, {"--json", "--level", "-10"});
  ASSERT_EQ(after.run.status, std::optional<int>(0)) << after.run.err;

  double lowestMain = 1e9, highestMain = -1e9;
  for (const RoomSpeaker& s : speakers) {
    SCOPED_TRACE(s.position);
    const json& is = Figures(after.document, s.position);
    const std::vector<RoomPeak> filters = CorrectionFilters(before.document, s.position);
    EXPECT_FALSE(filters.empty()) << "a room that rings has modes to take down";
    EXPECT_LT(is["delay_ms"].get<double>(), 0.05);
    lowestMain = std::min(lowestMain, is["trim_db"].get<double>());
    highestMain = std::max(highestMain, is["trim_db"].get<double>());

    const std::vector<SteadyStateBand> room = SteadyState(s.impulseResponse, kRate, s.gain).Bands();
    const std::vector<SteadyStateBand> corrected = SteadyState(s.impulseResponse, kRate, s.gain, filters).Bands();
    ASSERT_NO_FATAL_FAILURE(ExpectTheSteadyState(is, corrected));
    double worstBefore = -1e9, worstAfter = -1e9;
    for (std::size_t b = 0; b < corrected.size(); ++b) {
      if (corrected[b].centreHz < 30.0 || corrected[b].centreHz > 260.0) continue;
      SCOPED_TRACE(corrected[b].name);
      worstBefore = std::max(worstBefore, room[b].relativeDb);
      worstAfter = std::max(worstAfter, corrected[b].relativeDb);
      EXPECT_LE(corrected[b].relativeDb, std::max(room[b].relativeDb, 1.5) + 0.1);
    }
    std::printf(
        "%-3s %zu filters; the worst band over flat from 31.5 to 250 Hz %+.2f dB, through the correction "
        "%+.2f dB\n",
        s.position.c_str(), filters.size(), worstBefore, worstAfter);
    EXPECT_LE(worstAfter, worstBefore - 2.0);
  }
  EXPECT_LE(highestMain - lowestMain, 0.5) << "the mains' levels";
  std::filesystem::remove(file);
}

// A calibration file with a known deviation is taken off, and the levels become dB SPL as --mic-sens and --spl
// imply. The microphone's own deviation is a broad +5 dB bump at 6 kHz on every path of the room, which its file
// says: taken off, the responses are flat again.
TEST_F(MeasureCommand, TakesTheCalibrationOffAndGivesDbSplAsTheOptionsImply) {
  const RoomPeak bump{6000.0, 0.5, 5.0};
  std::vector<RoomSpeaker> speakers = {{"FL", 0.0, 0.5, {bump}}, {"FR", 0.0, 0.35, {bump}}};
  Room(speakers);
  const std::string file = std::filesystem::temp_directory_path() / "sornel-measure-mic.txt";
  {
    std::ofstream cal(file);
    cal << "\"Sens Factor =-1.2dB, SERNO: 7000001\"\n* a test microphone\n";
    for (double hz = 10.0; hz < 24000.0; hz *= std::pow(2.0, 1.0 / 12.0))
      cal << hz << "\t" << 10 * std::log10(PeakPower(bump, hz)) << "\n";
  }
  const Measured calibrated = Measure(*server_, {"--dwell", "2.5", "--json", "--mic-cal", file, "--mic-sens", "-30.0"});
  ASSERT_EQ(calibrated.run.status, std::optional<int>(0)) << calibrated.run.err;
  EXPECT_EQ(calibrated.document["microphone"]["calibration"], file);
  EXPECT_EQ(calibrated.document["microphone"]["spl_calibrated"], true);
  for (const json& f : calibrated.document["speakers"]) {
    SCOPED_TRACE(f["speaker"].get<std::string>());
    for (const json& band : f["bands"]) EXPECT_NEAR(band["db"].get<double>(), 0.0, 0.5) << BandName(band);
    EXPECT_NEAR(f["spl_c"].get<double>(), f["level_dbfs_c"].get<double>() + 30.0 + 94.0, 0.1);
  }
  // The level is the microphone's with its deviation taken off: the bump's energy is not in it.
  const Measured plain = Measure(*server_, {"--dwell", "2.5", "--json", "--speakers", "FL"});
  ASSERT_EQ(plain.run.status, std::optional<int>(0)) << plain.run.err;
  EXPECT_GT(Figures(plain.document, "FL")["level_dbfs_z"].get<double>(),
            Figures(calibrated.document, "FL")["level_dbfs_z"].get<double>() + 0.5);

  // An SPL meter read 85.0 dB (C, slow) during the first speaker; the table names the header's sensitivity but does
  // not take it for a level.
  const Measured read = Measure(*server_, {"--dwell", "2.5", "--spl", "85", "--mic-cal", file, "--json"});
  ASSERT_EQ(read.run.status, std::optional<int>(0)) << read.run.err;
  const json& first = read.document["speakers"][0];
  EXPECT_NEAR(first["spl_c"].get<double>(), 85.0, 0.01);
  for (const json& f : read.document["speakers"])
    EXPECT_NEAR(f["spl_c"].get<double>() - 85.0, f["level_dbfs_c"].get<double>() - first["level_dbfs_c"].get<double>(),
                0.02);
  const Measured table = Measure(*server_, {"--dwell", "2.5", "--mic-cal", file, "--speakers", "FR"});
  ASSERT_EQ(table.run.status, std::optional<int>(0)) << table.run.err;
  EXPECT_NE(table.run.out.find("the calibration file says: Sens Factor =-1.2dB, SERNO: 7000001"), std::string::npos)
      << table.run.out;
  EXPECT_EQ(table.run.out.find("dB SPL"), std::string::npos) << "a sensitivity word is no calibration";
  std::filesystem::remove(file);
}

// Pink noise of `rms` at 48 kHz, low-passed at `lowPassHz` (a two-pole filter, twice) when given, as a mono float
// WAV file for the room's noise input.
void WriteNoise(const std::string& path, double seconds, double rms, std::optional<double> lowPassHz) {
  std::mt19937 random(21);
  std::normal_distribution<double> white(0.0, 1.0);
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  std::vector<double> x(frames);
  double b0 = 0, b1 = 0, b2 = 0;
  for (double& v : x) {
    const double w = white(random);
    b0 = 0.99765 * b0 + w * 0.0990460;
    b1 = 0.96300 * b1 + w * 0.2965164;
    b2 = 0.57000 * b2 + w * 1.0526913;
    v = b0 + b1 + b2 + w * 0.1848;
  }
  if (lowPassHz) {
    for (int pass = 0; pass < 2; ++pass) {
      const double w0 = 2 * std::numbers::pi * *lowPassHz / kRate, alpha = std::sin(w0) / (2 * std::sqrt(0.5));
      const double b = (1 - std::cos(w0)) / 2, a0 = 1 + alpha, a1 = -2 * std::cos(w0), a2 = 1 - alpha;
      double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
      for (double& v : x) {
        const double y = (b * v + 2 * b * x1 + b * x2 - a1 * y1 - a2 * y2) / a0;
        x2 = x1, x1 = v, y2 = y1, y1 = y;
        v = y;
      }
    }
  }
  double power = 0.0;
  for (const double v : x) power += v * v;
  const double scale = rms / std::sqrt(power / static_cast<double>(frames));
  std::ofstream out(path, std::ios::binary);
  auto word = [&out](uint32_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) out.put(static_cast<char>((v >> (8 * b)) & 0xff));
  };
  const uint32_t data = static_cast<uint32_t>(frames * 4);
  out << "RIFF";
  word(36 + data, 4);
  out << "WAVEfmt ";
  word(16, 4);
  word(3, 2);  // IEEE float
  word(1, 2);
  word(static_cast<uint32_t>(kRate), 4);
  word(static_cast<uint32_t>(kRate) * 4, 4);
  word(4, 2);
  word(32, 2);
  out << "data";
  word(data, 4);
  for (const double v : x) {
    const float f = static_cast<float>(v * scale);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    word(bits, 4);
  }
}

// Noise played on the room's noise input for as long as the object lives.
class RoomNoise {
 public:
  RoomNoise(const VirtualRoom& room, const PrivateSoundServer& server, const std::string& file) {
    std::vector<std::string> options = room.NoiseStreamOptions();
    options.push_back(file);
    playing_ = std::make_unique<StartedProgram>("/usr/bin/paplay", options, Environment(server));
    std::this_thread::sleep_for(1s);
  }
  ~RoomNoise() { playing_->Signal(SIGTERM); }

 private:
  std::unique_ptr<StartedProgram> playing_;
};

// The room's noise, 20 dB under the quietest speaker: the levels stay. Heavier noise at the low end covers the low
// bands, which are marked, never reported as response.
TEST_F(MeasureCommand, NoiseUnderTheSpeakersLeavesTheLevelsAndMarksTheBandsItCovers) {
  const std::vector<RoomSpeaker> speakers = {{"FL", 0.0, 0.5, {}}, {"FR", 0.0003, 0.25, {}}};
  Room(speakers, 1.0);
  const Measured clean = Measure(*server_, {"--speakers", "FL,FR", "--dwell", "3", "--json"});
  ASSERT_EQ(clean.run.status, std::optional<int>(0)) << clean.run.err;
  const double quietest = Figures(clean.document, "FR")["level_dbfs_z"].get<double>();
  const std::string file = std::filesystem::temp_directory_path() / "sornel-measure-noise.wav";

  WriteNoise(file, 30.0, std::pow(10.0, (quietest - 20.0) / 20.0), std::nullopt);
  {
    RoomNoise noise(*room_, *server_, file);
    const Measured noisy = Measure(*server_, {"--speakers", "FL,FR", "--dwell", "3", "--json"});
    ASSERT_EQ(noisy.run.status, std::optional<int>(0)) << noisy.run.err;
    EXPECT_NEAR(noisy.document["noise"]["level_dbfs_z"].get<double>(), quietest - 20.0, 1.0) << "the noise as played";
    for (const char* speaker : {"FL", "FR"}) {
      SCOPED_TRACE(speaker);
      for (const char* level : {"level_dbfs_z", "level_dbfs_c", "level_dbfs_a"})
        EXPECT_NEAR(Figures(noisy.document, speaker)[level].get<double>(),
                    Figures(clean.document, speaker)[level].get<double>(), 0.2)
            << level;
    }
  }

  // Low-passed at 40 Hz and 10 dB under FR: the bands up to 40 Hz are under 10 dB signal-to-noise.
  WriteNoise(file, 30.0, std::pow(10.0, (quietest - 10.0) / 20.0), 40.0);
  RoomNoise noise(*room_, *server_, file);
  const Measured covered = Measure(*server_, {"--speakers", "FR", "--dwell", "3", "--json"});
  ASSERT_EQ(covered.run.status, std::optional<int>(0)) << covered.run.err;
  std::size_t marked = 0;
  for (const json& band : Figures(covered.document, "FR")["bands"]) {
    const double hz = band["hz"].get<double>();
    SCOPED_TRACE(hz);
    if (band["db"].is_null()) {
      ++marked;
      EXPECT_LT(band["snr_db"].get<double>(), 10.0);
    } else {
      EXPECT_GE(band["snr_db"].get<double>(), 10.0);
    }
    // (The 20 Hz band's noise, over a quiet pass of 1.6 s, is known to a few dB only.)
    if (hz >= 25.0 && hz <= 31.5) {
      EXPECT_TRUE(band["db"].is_null()) << "under the noise, yet reported";
    }
    if (hz >= 500.0) {
      EXPECT_FALSE(band["db"].is_null()) << "far above the noise";
    }
  }
  EXPECT_GE(marked, 3u);
  const Measured table = Measure(*server_, {"--speakers", "FR", "--dwell", "2.5"});
  ASSERT_EQ(table.run.status, std::optional<int>(0)) << table.run.err;
  const std::size_t line = table.run.out.find(" Hz under 10 dB signal-to-noise: not measured");
  ASSERT_NE(line, std::string::npos) << table.run.out;
  const std::size_t from = table.run.out.rfind('\n', line) + 1;
  const std::string named = table.run.out.substr(from, line - from);
  EXPECT_EQ(named.rfind("FR: ", 0), 0u) << named;
  EXPECT_NE(named.find("25, 31.5"), std::string::npos) << named;
  EXPECT_EQ(named.find("1k"), std::string::npos) << named;
  std::filesystem::remove(file);
}

// Two sinks of one description, as two identical interfaces have it: the room's sink and a twin of it ("Virtual room",
// the same channels), listed before the room or after it. The measurement plays on the room, the default sink, and
// finds its gains; the twin stays silent. RtAudio takes the two for one device with the name and the default flag of
// the one listed last: with the twin listed after the room, RtAudio had no default output and the measurement ended
// with status 3, its output not started.
TEST_F(MeasureCommand, OnTwinSinksItMeasuresTheDefaultOneAndTheOtherStaysSilent) {
  const std::vector<RoomSpeaker> speakers = {{"FL", 0.0, 0.50, {}}, {"FR", 0.0, 0.25, {}}};
  const struct {
    const char* name;
    bool twinFirst;
  } cases[] = {{"the twin listed before the room", true}, {"the twin listed after the room", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    room_.reset();
    server_ = std::make_unique<PrivateSoundServer>("pipewire", std::vector<std::string>{"rate=48000"});
    ASSERT_TRUE(server_->Started()) << server_->Error();
    auto loadTwin = [&] {
      return RunProgram("/usr/bin/pactl",
                        {"load-module", "module-null-sink", "sink_name=twin", "channels=2",
                         "channel_map=front-left,front-right", "rate=48000",
                         "sink_properties='device.description=\"Virtual room\"'"},
                        Environment(*server_), 10s)
                 .status == std::optional<int>(0);
    };
    if (c.twinFirst) {
      ASSERT_TRUE(loadTwin());
    }
    RoomLayout layout;
    layout.speakers = speakers;
    room_ = std::make_unique<VirtualRoom>(*server_, "room", layout);
    ASSERT_TRUE(room_->Started()) << room_->Error();
    if (!c.twinFirst) {
      ASSERT_TRUE(loadTwin());
    }
    const ServerInThisProcess pointed(*server_);
    {
      PulseServer pulse(kServerAnswerLimit);
      const std::optional<PulseServerInfo> info = pulse.Server();
      const std::optional<PulseSinkInfo> room = pulse.Sink("room"), twin = pulse.Sink("twin");
      ASSERT_TRUE(info && room && twin);
      ASSERT_EQ(info->defaultSink, "room");
      ASSERT_EQ(twin->description, room->description) << "not twins";
      ASSERT_EQ(twin->channelPositions, room->channelPositions);
    }
    PulseRecorder other("twin");
    std::string error;
    ASSERT_TRUE(other.Start(&error)) << error;
    const Measured m = Measure(*server_, {"--speakers", "FL,FR", "--dwell", "2", "--json"});
    const SourceCapture unheard = other.StopWithAllChannels();
    ASSERT_EQ(m.run.status, std::optional<int>(0)) << m.run.out << m.run.err;
    EXPECT_NEAR(Figures(m.document, "FL")["level_dbfs_z"].get<double>() -
                    Figures(m.document, "FR")["level_dbfs_z"].get<double>(),
                20 * std::log10(0.50 / 0.25), 0.1);
    EXPECT_TRUE(std::all_of(unheard.samples.begin(), unheard.samples.end(), [](float x) { return x == 0.0f; }))
        << "the twin, not the default, sounds";
    EXPECT_GT(unheard.Frames(), static_cast<std::size_t>(4 * kRate)) << "not recorded while it measured";
  }
}

// What goes wrong is said in one line, with its status, and no table.
TEST_F(MeasureCommand, FaultsEndItWithTheirStatusAndOneLine) {
  Room({{"FL", 0.0, 0.0, {}}, {"FR", 0.0, 0.0, {}}});  // a microphone that hears nothing of the speakers
  const std::string bad = std::filesystem::temp_directory_path() / "sornel-measure-bad.txt";
  const std::string folder = std::filesystem::temp_directory_path() / "sornel-measure-folder.conf";
  std::filesystem::create_directories(folder);
  {
    std::ofstream cal(bad);
    cal << "* a test file\n20 0.5\n100 zero\n";
  }
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* line;
  } cases[] = {
      {"a microphone that hears nothing", {"--dwell", "2"}, 1, "hears none of the reference"},
      {"a source that does not exist", {"--mic", "nosuch"}, 3, "cannot measure: the sound server has no source nosuch"},
      {"a calibration file it cannot read", {"--mic-cal", bad}, 2, ": line 3: "},
      {"a calibration file that is not there", {"--mic-cal", bad + ".missing"}, 2, "--mic-cal"},
      {"a wrong value", {"--dwell", "0"}, 2, "--dwell 0"},
      {"a target without dB SPL", {"--target", "85"}, 2, "--target is in dB SPL"},
      {"a speaker the sink lacks", {"--speakers", "FC"}, 2, "the output has no speaker FC"},
      {"a correction it cannot write",
       {"--correct", "/nonexistent/room.conf"},
       2,
       "--correct /nonexistent/room.conf: cannot write into /nonexistent"},
      {"a correction into a folder", {"--correct", folder}, 2, ": is a folder"},
      {"a correction of no format", {"--correct", "room.pdf"}, 2, "--correct room.pdf: the correction is a file"},
      {"too few filters", {"--correct", "room.conf", "--eq-filters", "0"}, 2, "--eq-filters 0: "},
      {"too many filters", {"--correct", "room.conf", "--eq-filters", "100"}, 2, "--eq-filters 100: "},
      {"a reversed range", {"--correct", "room.conf", "--eq-range", "300-20"}, 2, "--eq-range 300-20: "},
      {"an LFE gain out of range", {"--lfe-gain", "25"}, 2, "--lfe-gain 25: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Measured m = Measure(*server_, c.arguments);
    EXPECT_EQ(m.run.status, std::optional<int>(c.status)) << m.run.out << m.run.err;
    EXPECT_NE(m.run.err.find(c.line), std::string::npos) << m.run.err;
    EXPECT_EQ(std::count(m.run.err.begin(), m.run.err.end(), '\n'), 1) << m.run.err;
    EXPECT_EQ(m.run.out.find("trim"), std::string::npos) << "no table";
  }
  std::filesystem::remove(bad);
  std::filesystem::remove(folder);

  // A measurement that does not measure writes no correction.
  const std::string correction = std::filesystem::temp_directory_path() / "sornel-measure-unheard.conf";
  std::filesystem::remove(correction);
  const Measured unheard = Measure(*server_, {"--dwell", "2", "--correct", correction});
  EXPECT_EQ(unheard.run.status, std::optional<int>(1)) << unheard.run.err;
  EXPECT_FALSE(std::filesystem::exists(correction));

  // Too loud for the microphone: the room's gains of 10 take the reference past its full scale.
  Room({{"FL", 0.0, 10.0, {}}, {"FR", 0.0, 10.0, {}}});
  const Measured loud = Measure(*server_, {"--dwell", "2"});
  EXPECT_EQ(loud.run.status, std::optional<int>(1)) << loud.run.err;
  EXPECT_NE(loud.run.err.find("the microphone clips"), std::string::npos) << loud.run.err;

  // Stopped by Ctrl-C: the sound fades out, status 130, no table.
  Room({{"FL", 0.0, 0.5, {}}, {"FR", 0.0, 0.5, {}}});
  StartedProgram measuring(Program(), {"--measure"}, Environment(*server_));
  std::this_thread::sleep_for(4s);
  measuring.Signal(SIGINT);
  const ProgramRun stopped = measuring.Wait(5s);
  EXPECT_EQ(stopped.status, std::optional<int>(130)) << stopped.err;
  EXPECT_EQ(stopped.out.find("trim"), std::string::npos) << stopped.out;

  // No microphone at all: a PulseAudio server whose only source is its sink's monitor.
  PrivateSoundServer plain("pulse", {});
  ASSERT_TRUE(plain.Started()) << plain.Error();
  const ProgramRun none = RunProgram(Program(), {"--measure"}, Environment(plain), 30s);
  EXPECT_EQ(none.status, std::optional<int>(3)) << none.err;
  EXPECT_NE(none.err.find("not a microphone"), std::string::npos) << none.err;
}

// A microphone on a crystal of its own (tests/support/clocked_microphone.h), on PulseAudio, which adapts neither
// clock to the other: a 5.1 null sink at 44.1 kHz, the room applied to what it plays, resampled by a known ppm and
// played into the microphone's bus. The figures hold as with one clock: delays within 0.05 ms, bands within 0.5 dB,
// levels within 0.1 dB, and the drift is said within 5 ppm.
struct ClockCase {
  const char* name;
  double ppm;
  unsigned micRateHz;
};

class MicrophoneOnItsOwnClock : public testing::TestWithParam<ClockCase> {
 protected:
  void SetUp() override { SORNEL_REQUIRE_PULSE(); }
};

const std::vector<HeardSpeaker> kHeardRoom = {
    {"front-left", 0.0, 0.50, {}},
    {"front-right", 0.00041, 0.40, {}},
    {"rear-left", 0.00270, 0.25, {}},
    {"rear-right", 0.00200, 0.35, {}},
    {"front-center", 0.00091, 0.63, {{63.0, 4.0, 6.0}}},
    {"lfe", 0.00020, 0.30, {}},
};

TEST_P(MicrophoneOnItsOwnClock, DelaysBandsAndLevelsHoldAsWithOneClock) {
  const ClockCase& c = GetParam();
  constexpr double kSinkRate = 44100.0;
  PrivateSoundServer server("pulse", {"layout=5.1"});
  ASSERT_TRUE(server.Started()) << server.Error();
  ClockedMicrophoneOptions options;
  options.speakers = kHeardRoom;
  options.ppm = c.ppm;
  options.micRateHz = c.micRateHz;
  ClockedMicrophone mic(server, options);
  ASSERT_TRUE(mic.Started()) << mic.Error();
  const Measured m = Measure(server, {"--mic", mic.Source(), "--json", "--dwell", "3"});
  ASSERT_EQ(m.run.status, std::optional<int>(0)) << m.run.err;
  const ClockedMicrophoneStatus status = mic.Status();
  ASSERT_EQ(status.underruns + status.overruns + status.monitorHoles, 0u) << "the microphone's chain broke";
  const json& d = m.document;
  ASSERT_FALSE(d["microphone"]["clock_ppm"].is_null());
  EXPECT_NEAR(d["microphone"]["clock_ppm"].get<double>(), c.ppm, 5.0);
  EXPECT_EQ(d["microphone"]["rate_hz"], c.micRateHz);
  const std::map<std::string, std::string> names = {{"front-left", "FL"}, {"front-right", "FR"},  {"rear-left", "RL"},
                                                    {"rear-right", "RR"}, {"front-center", "FC"}, {"lfe", "LFE"}};
  auto delayMs = [&](const HeardSpeaker& s) { return std::round(s.delaySeconds * kSinkRate) * 1000.0 / kSinkRate; };
  const json& quietest = Figures(d, "RL");
  for (const HeardSpeaker& s : kHeardRoom) {
    const std::string name = names.at(s.channel);
    SCOPED_TRACE(name);
    const json& f = Figures(d, name);
    EXPECT_NEAR(f["delay_ms"].get<double>(), delayMs(s), 0.05);
    if (s.peaks.empty()) {
      EXPECT_NEAR(f["level_dbfs_z"].get<double>() - quietest["level_dbfs_z"].get<double>(),
                  20 * std::log10(s.gain / 0.25), 0.1);
    }
    const std::map<std::string, double> expected = ExpectedResponse(s.peaks, kSinkRate, c.micRateHz);
    for (const json& band : f["bands"]) {
      SCOPED_TRACE(BandName(band));
      ASSERT_FALSE(band["db"].is_null());
      EXPECT_NEAR(band["db"].get<double>(), expected.at(BandName(band)), 0.5);
    }
  }
  const Measured table = Measure(server, {"--mic", mic.Source(), "--dwell", "2", "--speakers", "FL,FR"});
  ASSERT_EQ(table.run.status, std::optional<int>(0)) << table.run.err;
  EXPECT_NE(table.run.out.find(" ppm against the output's"), std::string::npos) << table.run.out;
  std::printf("%s\n%s", c.name, table.run.out.c_str());
}

INSTANTIATE_TEST_SUITE_P(Clocks, MicrophoneOnItsOwnClock,
                         testing::Values(ClockCase{"plus150", 150.0, 44100}, ClockCase{"minus150", -150.0, 44100},
                                         ClockCase{"rate48k", 40.0, 48000}),
                         [](const testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

// On a PulseAudio server the correction is still written, for a PipeWire desktop, and the lines say that this
// server cannot load it instead of how to.
TEST(CorrectionOnPulseAudio, IsWrittenAndTheLinesSayThisServerCannotLoadIt) {
  SORNEL_REQUIRE_PULSE();
  PrivateSoundServer server("pulse", {});
  ASSERT_TRUE(server.Started()) << server.Error();
  ClockedMicrophoneOptions options;
  options.speakers = {{"front-left", 0.0, 0.5, {{63.0, 4.0, 6.0}}}, {"front-right", 0.0005, 0.4, {}}};
  options.micRateHz = 44100;
  ClockedMicrophone mic(server, options);
  ASSERT_TRUE(mic.Started()) << mic.Error();
  const std::string file = std::filesystem::temp_directory_path() / "sornel-measure-pulse.conf";
  std::filesystem::remove(file);
  const Measured m = Measure(server, {"--mic", mic.Source(), "--dwell", "2", "--correct", file});
  ASSERT_EQ(m.run.status, std::optional<int>(0)) << m.run.err;
  std::ifstream in(file);
  const std::string conf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(conf.find("target.object    = \"sornel_null\""), std::string::npos) << conf;
  EXPECT_NE(conf.find("label = bq_peaking"), std::string::npos) << "FL's peak";
  EXPECT_NE(m.run.out.find("this server is PulseAudio"), std::string::npos) << m.run.out;
  EXPECT_NE(m.run.out.find(": it cannot load the file"), std::string::npos) << m.run.out;
  EXPECT_EQ(m.run.out.find("pipewire -c"), std::string::npos) << m.run.out;
  std::filesystem::remove(file);
}

// The microphone in the second input of an interface, the first silent: without --mic-channel the line says where the
// signal is and how to measure it; with it (by number or by the server's name) the room measures; a channel the
// source lacks is refused with the list of those it has; and --play --meter reads the room on that channel.
TEST(MicrophoneChannel, TheChannelMeasuredIsTheOneThatHearsTheRoom) {
  SORNEL_REQUIRE_PULSE();
  PrivateSoundServer server("pulse", {"layout=5.1"});
  ASSERT_TRUE(server.Started()) << server.Error();
  ClockedMicrophoneOptions options;
  options.speakers = kHeardRoom;
  options.micRateHz = 44100;
  options.channels = 2;
  options.signalChannel = 1;
  ClockedMicrophone mic(server, options);
  ASSERT_TRUE(mic.Started()) << mic.Error();
  const std::vector<std::string> speakers = {"--speakers", "FL,RL", "--dwell", "2"};
  auto measure = [&](std::vector<std::string> more) {
    std::vector<std::string> arguments = {"--mic", mic.Source()};
    arguments.insert(arguments.end(), speakers.begin(), speakers.end());
    arguments.insert(arguments.end(), more.begin(), more.end());
    return Measure(server, arguments);
  };

  const Measured without = measure({});
  EXPECT_EQ(without.run.status, std::optional<int>(1)) << without.run.err;
  EXPECT_EQ(without.run.err,
            "sornel: the microphone's signal is on channel 2 (front-right) of micbus.monitor, not on "
            "channel 1: add --mic-channel 2\n");
  EXPECT_EQ(without.run.out.find("trim"), std::string::npos) << "no figures";

  for (const char* channel : {"2", "front-right", "FRONT-RIGHT"}) {
    SCOPED_TRACE(channel);
    const Measured with = measure({"--mic-channel", channel, "--json"});
    ASSERT_EQ(with.run.status, std::optional<int>(0)) << with.run.err;
    EXPECT_EQ(with.document["microphone"]["channel"], 2);
    EXPECT_EQ(with.document["microphone"]["channel_position"], "front-right");
    EXPECT_NEAR(Figures(with.document, "RL")["delay_ms"].get<double>(), 2.70, 0.05);
    EXPECT_NEAR(Figures(with.document, "FL")["level_dbfs_z"].get<double>() -
                    Figures(with.document, "RL")["level_dbfs_z"].get<double>(),
                20 * std::log10(0.50 / 0.25), 0.1);
  }
  const Measured table = measure({"--mic-channel", "2"});
  ASSERT_EQ(table.run.status, std::optional<int>(0)) << table.run.err;
  EXPECT_NE(table.run.out.find("measured on channel 2 of 2 (front-right) of the microphone micbus.monitor"),
            std::string::npos)
      << table.run.out;

  const Measured third = measure({"--mic-channel", "3"});
  EXPECT_EQ(third.run.status, std::optional<int>(2));
  EXPECT_EQ(third.run.err,
            "sornel: the microphone micbus.monitor has no channel 3: its channels are 1 (front-left), 2 "
            "(front-right)\n");

  // The live meter on that channel reads the room: FL at 0.5 of the reference.
  const ProgramRun metered = RunProgram(
      Program(),
      {"--play", "--speaker", "FL", "--seconds", "6", "--meter", "--mic", mic.Source(), "--mic-channel", "2"},
      Environment(server), 30s);
  ASSERT_EQ(metered.status, std::optional<int>(0)) << metered.err;
  const double fl = Figures(measure({"--mic-channel", "2", "--json"}).document, "FL")["level_dbfs_c"].get<double>();
  double last = 0.0;
  std::istringstream lines(metered.out);
  for (std::string l; std::getline(lines, l);) {
    int h = 0, mm = 0;
    double sec = 0.0, db = 0.0;
    char what[8];
    if (std::sscanf(l.c_str(), "%d:%d:%lf %7s %lf dBFS C", &h, &mm, &sec, what, &db) == 5) last = db;
  }
  EXPECT_NEAR(last, fl, 0.5) << metered.out;
}

// Several listening positions (the microphone moved between them: tests/support/clocked_microphone.h changes the room
// it hears once the line that announces a position is out). FL has a mode at 100 Hz at every position and one at
// 50 Hz that moves: 9 dB up at the main seat, gone at the second, 4 dB down at the third.
std::vector<HeardSpeaker> Seat(int position) {
  const double moving[] = {9.0, 0.0, -4.0};
  std::vector<RoomPeak> fl = {{100.0, 4.0, 8.0}};
  if (moving[position - 1] != 0.0) fl.push_back({50.0, 5.0, moving[position - 1]});
  return {{"front-left", 0.0, 0.5, fl}, {"front-right", 0.0006, 0.4 + 0.05 * position, {}}};
}

// Waits until the program's standard error (or output) holds `text`; false after `limit`.
bool WaitForLine(const StartedProgram& program, const std::string& text, std::chrono::milliseconds limit,
                 bool output = false) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if ((output ? program.OutputSoFar() : program.ErrorSoFar()).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class ListeningPositions : public testing::Test {
 protected:
  void SetUp() override {
    SORNEL_REQUIRE_PULSE();
    server_ = std::make_unique<PrivateSoundServer>("pulse", std::vector<std::string>{});
    ASSERT_TRUE(server_->Started()) << server_->Error();
    ClockedMicrophoneOptions options;
    options.speakers = Seat(1);
    options.micRateHz = 44100;
    mic_ = std::make_unique<ClockedMicrophone>(*server_, options);
    ASSERT_TRUE(mic_->Started()) << mic_->Error();
  }

  std::unique_ptr<PrivateSoundServer> server_;
  std::unique_ptr<ClockedMicrophone> mic_;
};

// Without a terminal each position follows its line after --position-wait: the average's bands are the power average
// of what the positions were set to, the moving mode's band has its spread and no filter, the common one a filter.
TEST_F(ListeningPositions, TheAverageOfThePositionsAndTheBandsTheyDisagreeOnLeftAlone) {
  const std::string file = std::filesystem::temp_directory_path() / "sornel-positions.txt";
  StartedProgram measuring(Program(),
                           {"--measure", "--mic", mic_->Source(), "--positions", "3", "--position-wait", "3", "--dwell",
                            "2.5", "--json", "--correct", file},
                           Environment(*server_));
  for (int position = 2; position <= 3; ++position) {
    ASSERT_TRUE(WaitForLine(measuring, "position " + std::to_string(position) + " of 3 in 3 s", 60s))
        << measuring.ErrorSoFar();
    ASSERT_TRUE(mic_->SetRoom(Seat(position))) << mic_->Error();
  }
  const ProgramRun run = measuring.Wait(90s);
  ASSERT_EQ(run.status, std::optional<int>(0)) << run.err;
  const json d = json::parse(run.out);
  ASSERT_EQ(d["positions"].size(), 3u);
  const std::map<std::string, double> seats[] = {ExpectedResponse(Seat(1)[0].peaks, 44100.0, 44100.0),
                                                 ExpectedResponse(Seat(2)[0].peaks, 44100.0, 44100.0),
                                                 ExpectedResponse(Seat(3)[0].peaks, 44100.0, 44100.0)};
  const json& fl = Figures(d, "FL");
  for (const json& band : fl["bands"]) {
    const std::string name = BandName(band);
    SCOPED_TRACE(name);
    double power = 0.0;
    for (const auto& seat : seats) power += std::pow(10.0, seat.at(name) / 10.0);
    // The average of the positions' responses, each against its own reference, taken against its own again.
    ASSERT_FALSE(band["db"].is_null());
    EXPECT_NEAR(band["db"].get<double>(), 10 * std::log10(power / 3), 0.5);
    if (name == "50") {
      EXPECT_GT(band["spread_db"].get<double>(), 6.0);
    }
    if (name == "1k") {
      EXPECT_NEAR(band["spread_db"].get<double>(), 0.0, 0.3);
    }
  }
  bool common = false;
  for (const json& channel : d["correction"]["speakers"]) {
    if (channel["speaker"] != "FL") continue;
    for (const json& filter : channel["filters"]) {
      const double hz = filter["hz"].get<double>();
      EXPECT_FALSE(hz > 44.7 && hz < 56.2) << "a filter in the band the positions disagree on: " << filter.dump();
      common = common || (hz > 80.0 && hz < 125.0 && filter["gain_db"].get<double>() < -3.0);
    }
  }
  EXPECT_TRUE(common) << d["correction"].dump();
  EXPECT_NE(run.err.find("is left alone: the listening positions disagree there by over 6 dB"), std::string::npos)
      << run.err;
  std::filesystem::remove(file);
}

// A position where the microphone hears nothing is said in one line and measured again; it never enters the average.
TEST_F(ListeningPositions, APositionWhereTheMicrophoneHearsNothingIsMeasuredAgain) {
  StartedProgram measuring(
      Program(),
      {"--measure", "--mic", mic_->Source(), "--positions", "2", "--position-wait", "3", "--dwell", "2", "--json"},
      Environment(*server_));
  ASSERT_TRUE(WaitForLine(measuring, "position 2 of 2 in 3 s", 60s)) << measuring.ErrorSoFar();
  std::vector<HeardSpeaker> deaf = Seat(2);
  for (HeardSpeaker& s : deaf) s.gain = 0.0;
  ASSERT_TRUE(mic_->SetRoom(deaf));
  ASSERT_TRUE(WaitForLine(measuring, "position 2 of 2 again in 3 s", 60s)) << measuring.ErrorSoFar();
  ASSERT_TRUE(mic_->SetRoom(Seat(2)));
  const ProgramRun run = measuring.Wait(90s);
  ASSERT_EQ(run.status, std::optional<int>(0)) << run.err;
  EXPECT_NE(run.err.find("position 2: the microphone hears none of the reference there\n"), std::string::npos)
      << run.err;
  const json d = json::parse(run.out);
  ASSERT_EQ(d["positions"].size(), 2u);
  EXPECT_FALSE(d["positions"][1]["speakers"][0]["level_dbfs_z"].is_null()) << "the second try measured it";
}

// On a terminal the user moves the microphone and answers: s skips a position, Enter measures it, q ends the
// measurement with the positions measured so far. The terminal is script(1)'s, the keys typed into it.
TEST_F(ListeningPositions, OnATerminalEnterMeasuresSSkipsAndQEnds) {
  const std::string command = Program() + " --measure --mic " + mic_->Source() + " --positions 4 --dwell 2";
  StartedProgram measuring("/usr/bin/script", {"-qefc", command, "/dev/null"}, Environment(*server_), true);
  const std::string prompt = ", about half a metre away, at ear height, and press Enter";
  ASSERT_TRUE(WaitForLine(measuring, "position 2 of 4" + prompt, 60s, true)) << measuring.OutputSoFar();
  ASSERT_TRUE(measuring.Type("s"));
  ASSERT_TRUE(WaitForLine(measuring, "position 3 of 4" + prompt, 20s, true)) << measuring.OutputSoFar();
  ASSERT_TRUE(mic_->SetRoom(Seat(3)));
  ASSERT_TRUE(measuring.Type("\r"));
  ASSERT_TRUE(WaitForLine(measuring, "position 4 of 4" + prompt, 60s, true)) << measuring.OutputSoFar();
  ASSERT_TRUE(measuring.Type("q"));
  const ProgramRun run = measuring.Wait(30s);
  ASSERT_EQ(run.status, std::optional<int>(0)) << run.out;
  EXPECT_NE(run.out.find("position 2 skipped: it does not enter the average"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("the responses averaged over 2 listening positions"), std::string::npos) << run.out;
}

// A microphone that goes away while it measures (unplugged; here a null sink's monitor, its module unloaded 4 s in)
// ends the measurement at once: the sound fades out, status 3, one line that names the microphone, no table, no
// document.
TEST_F(MeasureCommand, AMicrophoneThatGoesAwayEndsItAtOnceWithNothingMeasured) {
  PrivateSoundServer server("pulse", {});
  ASSERT_TRUE(server.Started()) << server.Error();
  const ProgramRun loaded =
      RunProgram("/usr/bin/pactl",
                 {"load-module", "module-null-sink", "sink_name=micbus", "sink_properties=device.description=Micbus"},
                 Environment(server), 10s);
  ASSERT_EQ(loaded.status, std::optional<int>(0)) << loaded.err;
  std::string module = loaded.out;
  module.erase(module.find_last_not_of("\n") + 1);
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "the table");
    std::vector<std::string> arguments = {"--measure", "--mic", "micbus.monitor", "--dwell", "3"};
    if (json) arguments.push_back("--json");
    StartedProgram measuring(Program(), arguments, Environment(server));
    std::this_thread::sleep_for(4s);
    const auto unplugged = std::chrono::steady_clock::now();
    ASSERT_EQ(RunProgram("/usr/bin/pactl", {"unload-module", module}, Environment(server), 10s).status,
              std::optional<int>(0));
    const ProgramRun run = measuring.Wait(20s);
    const auto took = std::chrono::steady_clock::now() - unplugged;
    EXPECT_EQ(run.status, std::optional<int>(3)) << run.out << run.err;
    EXPECT_NE(run.err.find("sornel: cannot measure: the microphone "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(micbus.monitor) went away while it measured"), std::string::npos) << run.err;
    // One fault line (with --json the plan and the progress are on standard error too, before it).
    std::size_t faults = 0;
    for (std::size_t at = run.err.find("sornel: "); at != std::string::npos; at = run.err.find("sornel: ", at + 1))
      ++faults;
    EXPECT_EQ(faults, 1u) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
    EXPECT_EQ(run.err.rfind('\n', run.err.size() - 2) + 1, run.err.rfind("sornel: ")) << "the fault is the last line";
    EXPECT_EQ(run.out.find("trim"), std::string::npos) << "no table";
    EXPECT_EQ(run.out.find("{"), std::string::npos) << "no document";
    EXPECT_LT(took, 3s) << "it stops at once, not at the end of the speakers";
    // The next run has a microphone again.
    const ProgramRun again =
        RunProgram("/usr/bin/pactl",
                   {"load-module", "module-null-sink", "sink_name=micbus", "sink_properties=device.description=Micbus"},
                   Environment(server), 10s);
    ASSERT_EQ(again.status, std::optional<int>(0)) << again.err;
    module = again.out;
    module.erase(module.find_last_not_of("\n") + 1);
  }
}

// The live meter reads the room's level once settled, as the measurement does, and follows a change of the room's
// gain as an SPL meter set to slow follows it: a time constant of one second.
TEST_F(MeasureCommand, TheLiveMeterReadsTheRoomAndFollowsAGainChangeAsASlowMeter) {
  Room({{"FL", 0.0, 0.5, {}}, {"FR", 0.0, 0.5, {}}});
  const Measured measured = Measure(*server_, {"--speakers", "FL", "--dwell", "3", "--json"});
  ASSERT_EQ(measured.run.status, std::optional<int>(0)) << measured.run.err;
  const double roomLevel = Figures(measured.document, "FL")["level_dbfs_c"].get<double>();

  // Not on a terminal: a line of the meter's reading twice a second, "0:00:04.5  FL  -21.2 dBFS C".
  StartedProgram metering(Program(), {"--play", "--speaker", "FL", "--meter", "--seconds", "14"},
                          Environment(*server_));
  std::this_thread::sleep_for(7s);
  ASSERT_TRUE(room_->SetGain("FL", 0.25));  // 6.02 dB down
  const ProgramRun run = metering.Wait(20s);
  ASSERT_EQ(run.status, std::optional<int>(0)) << run.err;
  std::vector<std::pair<double, double>> readings;  // (seconds, dB)
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    int h = 0, m = 0;
    double s = 0.0, db = 0.0;
    char what[8];
    if (std::sscanf(line.c_str(), "%d:%d:%lf %7s %lf dBFS C", &h, &m, &s, what, &db) == 5 && std::string(what) == "FL")
      readings.emplace_back(h * 3600 + m * 60 + s, db);
  }
  ASSERT_GE(readings.size(), 20u) << run.out;
  auto at = [&](double seconds) {
    for (const auto& [t, db] : readings)
      if (t >= seconds) return db;
    return readings.back().second;
  };
  // Settled before the change (its last 2 s), and settled again after it.
  EXPECT_NEAR(at(5.5), roomLevel, 0.2) << run.out;
  const double newLevel = roomLevel - 20 * std::log10(2.0);
  EXPECT_NEAR(at(13.0), newLevel, 0.2) << run.out;
  // Between them, the power falls as exp(-t / 1 s): find when the reading crosses the level 63 % of the way down in
  // power, which comes one time constant after the change began to be heard.
  const double before = std::pow(10.0, roomLevel / 10.0), after = std::pow(10.0, newLevel / 10.0);
  const double oneTau = 10 * std::log10(after + (before - after) * std::exp(-1.0));
  double start = 0.0, crossed = 0.0;
  for (const auto& [t, db] : readings) {
    if (start == 0.0 && t > 6.0 && db < roomLevel - 0.3) start = t;
    if (crossed == 0.0 && t > 6.0 && db < oneTau) crossed = t;
  }
  ASSERT_GT(start, 0.0) << run.out;
  ASSERT_GT(crossed, 0.0) << run.out;
  // The reading's first fall below the settled level comes a little after the change; the time from there to one
  // time constant down is about a second less that little: between 0.5 and 1.5 s.
  EXPECT_GT(crossed - start, 0.4) << run.out;
  EXPECT_LT(crossed - start, 1.6) << run.out;
}

}  // namespace
}  // namespace sornel::test
