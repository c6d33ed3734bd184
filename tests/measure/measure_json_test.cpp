// The JSON document of a measurement, read back as a script reads it: its keys in their order, its figures
// rounded, and null wherever a figure was not measured.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "measure/measure_output.h"
#include "tests/measure/measurement_fixture.h"

using Json = nlohmann::ordered_json;
using sornel::measure::BandFigure;
using sornel::measure::Measurement;
using sornel::measure::SpeakerFigures;
using sornel::measure::WriteJson;
using sornel::test::ExampleMeasurement;
using sornel::test::HeardSpeaker;
using sornel::test::SpeakerCalled;

namespace {

std::string JsonText(const Measurement& measurement) {
  std::ostringstream out;
  WriteJson(measurement, out);
  return out.str();
}

Json Document(const Measurement& measurement) { return Json::parse(JsonText(measurement)); }

std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

using Keys_ = std::vector<std::string>;
const Keys_ kSpeakerKeys = {"speaker", "level_dbfs_z", "level_dbfs_c", "level_dbfs_a", "spl_c",
                            "trim_db", "delay_ms",     "distance_m",   "bands"};

TEST(WriteJson, WritesTheDocumentsKeysInTheirOrderForEverySpeakerAndBand) {
  const Measurement measurement = ExampleMeasurement();
  const Json document = Document(measurement);
  EXPECT_EQ(Keys(document), (Keys_{"microphone", "output", "noise", "speakers"}));
  EXPECT_EQ(Keys(document["microphone"]),
            (Keys_{"source", "rate_hz", "calibration", "spl_calibrated", "channel", "channel_position", "clock_ppm"}));
  EXPECT_EQ(Keys(document["output"]), (Keys_{"sink", "description", "rate_hz", "channels"}));
  EXPECT_EQ(Keys(document["noise"]), (Keys_{"level_dbfs_z", "level_dbfs_c"}));
  ASSERT_TRUE(document["speakers"].is_array());
  ASSERT_EQ(document["speakers"].size(), measurement.speakers.size());
  const char* names[] = {"FL", "FR", "FC", "LFE", {}};  // in the order they played
  for (std::size_t i = 0; i < measurement.speakers.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const Json& speaker = document["speakers"][i];
    EXPECT_EQ(speaker["speaker"], names[i]);
    EXPECT_EQ(Keys(speaker), kSpeakerKeys);
    ASSERT_TRUE(speaker["bands"].is_array());
    EXPECT_EQ(speaker["bands"].size(), measurement.speakers[i].heard ? 31u : 0u);
    for (const Json& band : speaker["bands"]) EXPECT_EQ(Keys(band), (Keys_{"hz", "db", "snr_db"}));
  }
  EXPECT_EQ(document["microphone"]["source"], measurement.micSource);
  EXPECT_EQ(document["microphone"]["rate_hz"], 48000);
  EXPECT_TRUE(document["microphone"]["rate_hz"].is_number_integer());
  EXPECT_EQ(document["microphone"]["calibration"], "/home/me/mic/7012345.txt");
  EXPECT_EQ(document["microphone"]["spl_calibrated"], false);
}

// The terminal prints dB to 0.1 and ms to 0.01: the document carries dB and ms to 0.01 and metres to 0.001,
// written as those decimals, with no -0.
TEST(WriteJson, RoundsDbAndMillisecondsToHundredthsAndMetresToThousandths) {
  Measurement measurement;
  measurement.noiseZ = -62.4449;
  measurement.noiseC = -0.004;
  SpeakerFigures fl = HeardSpeaker("FL", {{"1k", 1000.0, 3.14159, 37.777, {}}});
  fl.levelZ = -23.456789;
  fl.levelC = -3.20449;
  fl.levelA = -24.0049;
  fl.splC = 79.996;
  fl.trimDb = -1.2345;
  fl.delayMs = 1.23456;
  fl.distanceM = 0.4234567;
  measurement.speakers = {fl};

  const std::string text = JsonText(measurement);
  const Json document = Json::parse(text);
  EXPECT_DOUBLE_EQ(document["noise"]["level_dbfs_z"].get<double>(), -62.44);
  EXPECT_DOUBLE_EQ(document["noise"]["level_dbfs_c"].get<double>(), 0.0);
  const Json& speaker = document["speakers"][0];
  EXPECT_DOUBLE_EQ(speaker["level_dbfs_z"].get<double>(), -23.46);
  EXPECT_DOUBLE_EQ(speaker["level_dbfs_c"].get<double>(), -3.2);
  EXPECT_DOUBLE_EQ(speaker["level_dbfs_a"].get<double>(), -24.0);
  EXPECT_DOUBLE_EQ(speaker["spl_c"].get<double>(), 80.0);
  EXPECT_DOUBLE_EQ(speaker["trim_db"].get<double>(), -1.23);
  EXPECT_DOUBLE_EQ(speaker["delay_ms"].get<double>(), 1.23);
  EXPECT_DOUBLE_EQ(speaker["distance_m"].get<double>(), 0.423);
  EXPECT_DOUBLE_EQ(speaker["bands"][0]["db"].get<double>(), 3.14);
  EXPECT_DOUBLE_EQ(speaker["bands"][0]["snr_db"].get<double>(), 37.78);
  // As a reader sees the text: the decimals themselves, not the binary fractions nearest them.
  EXPECT_NE(text.find("\"level_dbfs_z\": -23.46,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"level_dbfs_c\": -3.2,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"distance_m\": 0.423,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"level_dbfs_c\": 0.0\n"), std::string::npos) << text;  // the noise's -0.004: no "-0.0"
  EXPECT_EQ(text.find("000000"), std::string::npos) << text;
  EXPECT_EQ(text.find("999999"), std::string::npos) << text;
}

TEST(WriteJson, WritesNullWhereAFigureWasNotMeasured) {
  Measurement measurement = ExampleMeasurement();  // not calibrated: no SPL
  SpeakerFigures sub = HeardSpeaker("LFE", {{"31.5", 31.62, 12.5, 30.0, {}}, {"1k", 1000.0, std::nullopt, 4.25, {}}});
  sub.trimDb.reset();  // no figure in 31.5 to 80 Hz to set its trim by
  measurement.speakers[3] = sub;
  // A speaker not heard whose figures hold numbers: none of them is measured, none may be written.
  SpeakerFigures unheard = HeardSpeaker("SL", sornel::test::Bands([](double) { return 1.0; }));
  unheard.heard = false;
  unheard.splC = 70.0;
  unheard.trimDb = 1.0;
  unheard.delayMs = 2.0;
  unheard.distanceM = 0.7;
  measurement.speakers.push_back(unheard);

  const Json document = Document(measurement);
  const Json& speakers = document["speakers"];
  ASSERT_EQ(speakers.size(), 5u);
  const Json& fl = speakers[0];
  EXPECT_TRUE(fl["spl_c"].is_null());  // not calibrated
  EXPECT_DOUBLE_EQ(fl["trim_db"].get<double>(), -1.4);
  EXPECT_TRUE(fl["bands"][0]["db"].is_null());  // 20 Hz, under the lowest signal-to-noise ratio
  EXPECT_DOUBLE_EQ(fl["bands"][0]["snr_db"].get<double>(), 6.0);
  EXPECT_TRUE(fl["bands"][17]["db"].is_number());  // 1 kHz

  const Json& lfe = speakers[3];
  EXPECT_EQ(lfe["speaker"], "LFE");
  EXPECT_TRUE(lfe["trim_db"].is_null());
  EXPECT_DOUBLE_EQ(lfe["level_dbfs_z"].get<double>(), -30.0);
  EXPECT_DOUBLE_EQ(lfe["bands"][0]["db"].get<double>(), 12.5);
  EXPECT_TRUE(lfe["bands"][1]["db"].is_null());
  EXPECT_DOUBLE_EQ(lfe["bands"][1]["snr_db"].get<double>(), 4.25);

  const Json& notHeard = speakers[4];
  EXPECT_EQ(notHeard["speaker"], "SL");
  EXPECT_EQ(Keys(notHeard), kSpeakerKeys);
  for (const std::string& key : kSpeakerKeys) {
    if (key == "speaker" || key == "bands") continue;
    EXPECT_TRUE(notHeard[key].is_null()) << key;
  }
  EXPECT_EQ(notHeard["bands"], Json::array());
}

TEST(WriteJson, CarriesTheCalibratedLevelWhenThereIsOne) {
  Measurement measurement = ExampleMeasurement();
  measurement.splCalibrated = true;
  for (SpeakerFigures& figures : measurement.speakers) {
    if (figures.heard) figures.splC = figures.levelC + 110.0;
  }
  const Json document = Document(measurement);
  EXPECT_EQ(document["microphone"]["spl_calibrated"], true);
  EXPECT_DOUBLE_EQ(document["speakers"][0]["spl_c"].get<double>(), 79.5);
  EXPECT_TRUE(document["speakers"][3]["spl_c"].is_null());  // the LFE, not heard
}

// "hz" is the nominal centre a person reads ("31.5", "1k"), as a number; the exact centre (31.62, 1000.0) is not
// what a script looks a band up by.
TEST(WriteJson, NamesEachBandByItsNominalCentreAsANumber) {
  const Json document = Document(ExampleMeasurement());
  const Json& bands = document["speakers"][0]["bands"];
  ASSERT_EQ(bands.size(), 31u);
  const double nominal[] = {20,   25,   31.5, 40,   50,   63,    80,    100,   125,  160,  200,
                            250,  315,  400,  500,  630,  800,   1000,  1250,  1600, 2000, 2500,
                            3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};
  for (std::size_t i = 0; i < bands.size(); ++i) {
    SCOPED_TRACE(nominal[i]);
    EXPECT_EQ(bands[i]["hz"].get<double>(), nominal[i]);
  }
  EXPECT_TRUE(bands[17]["hz"].is_number_integer());  // 1000, not 1000.0
  EXPECT_TRUE(bands[2]["hz"].is_number_float());     // 31.5
  EXPECT_EQ(bands[22]["hz"].dump(), "3150");
}

}  // namespace
