// The plot of the responses: the files it writes, the ones it refuses, its dB range, and its lines where the
// figures put them (read back from the PNG's pixels).

#include "measure/measure_plot.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "analysis/bands.h"
#include "measure/measure_output.h"
#include "tests/measure/measurement_fixture.h"

using sornel::measure::BandFigure;
using sornel::measure::DrawPlot;
using sornel::measure::kPlotHeight;
using sornel::measure::kPlotWidth;
using sornel::measure::LayOutPlot;
using sornel::measure::Measurement;
using sornel::measure::PlotColour;
using sornel::measure::PlotFrame;
using sornel::measure::SpeakerColour;
using sornel::measure::SpeakerFigures;
using sornel::test::Bands;
using sornel::test::ExampleMeasurement;
using sornel::test::HeardSpeaker;
using sornel::test::TempPath;

namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The PNG read back by cairo; destroyed with the value.
class Png {
 public:
  explicit Png(const std::string& path) : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Png() { cairo_surface_destroy(surface_); }
  Png(const Png&) = delete;
  Png& operator=(const Png&) = delete;

  cairo_status_t Status() const { return cairo_surface_status(surface_); }
  int Width() const { return cairo_image_surface_get_width(surface_); }
  int Height() const { return cairo_image_surface_get_height(surface_); }

  // The pixel's colour, 0 to 1 (the PNG is opaque: its pixels are not premultiplied by anything but 1).
  PlotColour At(int x, int y) const {
    cairo_surface_flush(surface_);
    const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    const std::uint32_t pixel = reinterpret_cast<const std::uint32_t*>(row)[x];
    return {((pixel >> 16) & 0xFF) / 255.0, ((pixel >> 8) & 0xFF) / 255.0, (pixel & 0xFF) / 255.0};
  }

  // Whether a pixel within `radius` of (x, y) is `colour` (to a few percent, for the edges' smoothing).
  bool HasNear(double x, double y, const PlotColour& colour, int radius = 2) const {
    const int cx = static_cast<int>(std::lround(x));
    const int cy = static_cast<int>(std::lround(y));
    for (int py = std::max(0, cy - radius); py <= std::min(Height() - 1, cy + radius); ++py) {
      for (int px = std::max(0, cx - radius); px <= std::min(Width() - 1, cx + radius); ++px) {
        const PlotColour c = At(px, py);
        if (std::abs(c.red - colour.red) < 0.04 && std::abs(c.green - colour.green) < 0.04 &&
            std::abs(c.blue - colour.blue) < 0.04) {
          return true;
        }
      }
    }
    return false;
  }

 private:
  cairo_surface_t* surface_;
};

double CentreHz(std::string_view name) {
  for (const auto& band : sornel::analysis::ThirdOctaveBands(48000.0)) {
    if (band.name == name) return band.centreHz;
  }
  ADD_FAILURE() << "no band " << name;
  return 1000.0;
}

TEST(DrawPlot, WritesAPngOfThePlotsSizeWhateverTheExtensionsLetterCase) {
  for (const char* name : {"plot.png", "plot.PNG"}) {
    SCOPED_TRACE(name);
    const std::string path = TempPath(name);
    std::string error;
    ASSERT_TRUE(DrawPlot(ExampleMeasurement(), path, &error)) << error;
    EXPECT_EQ(FileText(path).substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
    const Png png(path);
    std::filesystem::remove(path);
    ASSERT_EQ(png.Status(), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(png.Width(), kPlotWidth);
    EXPECT_EQ(png.Height(), kPlotHeight);
  }
}

// cairo writes text as the glyphs' shapes: the speakers are named in the document's title.
TEST(DrawPlot, WritesAnSvgDocumentThatNamesItsSpeakers) {
  const std::string path = TempPath("plot.Svg");
  std::string error;
  ASSERT_TRUE(DrawPlot(ExampleMeasurement(), path, &error)) << error;
  const std::string svg = FileText(path);
  std::filesystem::remove(path);
  EXPECT_TRUE(svg.starts_with("<?xml")) << svg.substr(0, 80);
  const std::size_t root = svg.find("<svg");
  const std::size_t title = svg.find("<title>Speaker response at the microphone: FL, FR, FC, LFE (not heard)</title>");
  ASSERT_NE(root, std::string::npos);
  ASSERT_NE(title, std::string::npos);
  EXPECT_LT(root, title);
  EXPECT_EQ(svg.find("<title>", title + 1), std::string::npos);  // one title
  EXPECT_NE(svg.find("viewBox=\"0 0 1000 600\""), std::string::npos);
  EXPECT_NE(svg.find("<path"), std::string::npos);  // drawn, not an empty page
  EXPECT_TRUE(svg.ends_with("</svg>\n")) << svg.substr(svg.size() - 40);
}

TEST(DrawPlot, RefusesAnotherExtensionAndAFileItCannotWrite) {
  const std::string folder = TempPath("folder.png");
  std::filesystem::create_directory(folder);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {TempPath("plot.pdf"), "the plot's file must end in .png or .svg: " + TempPath("plot.pdf")},
      {TempPath("plot"), "the plot's file must end in .png or .svg: " + TempPath("plot")},
      {TempPath("plot.png.txt"), "the plot's file must end in .png or .svg: " + TempPath("plot.png.txt")},
      {"/nonexistent-folder/plot.png", "cannot write /nonexistent-folder/plot.png: No such file or directory"},
      {"/nonexistent-folder/plot.svg", "cannot write /nonexistent-folder/plot.svg: No such file or directory"},
      {folder, "cannot write " + folder + ": Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(DrawPlot(ExampleMeasurement(), c.path, &error));
    EXPECT_EQ(error, c.error);
    if (c.path != folder) {
      EXPECT_FALSE(std::filesystem::exists(c.path));
    }
  }
  std::filesystem::remove(folder);
}

TEST(LayOutPlot, TheDbRangeIsTwentyEachSideWidenedInFiveDbStepsToTheFiguresUpToForty) {
  const struct {
    const char* what;
    double lowestDb;
    double highestDb;
    double lowDb;
    double highDb;
  } cases[] = {
      {"within ±20", -12.0, 8.0, -20.0, 20.0},  {"a mode above", -3.0, 22.5, -20.0, 25.0},
      {"on a step", -25.0, 1.0, -25.0, 20.0},   {"a deep roll-off", -33.3, 5.0, -35.0, 20.0},
      {"beyond ±40", -70.0, 55.0, -40.0, 40.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Measurement measurement;
    measurement.speakers = {
        HeardSpeaker("FL", {{"31.5", 31.62, c.lowestDb, 30.0, {}}, {"63", 63.1, c.highestDb, 30.0, {}}})};
    // What is not a response does not widen it: a band without a figure, a speaker not heard.
    measurement.speakers[0].bands.push_back({"1k", 1000.0, std::nullopt, 3.0, {}});
    SpeakerFigures unheard = HeardSpeaker("FR", {{"1k", 1000.0, 60.0, 30.0, {}}});
    unheard.heard = false;
    measurement.speakers.push_back(unheard);
    const PlotFrame frame = LayOutPlot(measurement);
    EXPECT_EQ(frame.lowDb, c.lowDb);
    EXPECT_EQ(frame.highDb, c.highDb);
  }
}

// The axes themselves: the frequency logarithmic from the 20 Hz band at the left edge to the 20 kHz band at the
// right, each decade as wide as the next; the dB rising upwards, its range from the bottom edge to the top.
TEST(LayOutPlot, FrequencyRunsLogarithmicallyLeftToRightAndDbUpwardsInsideThePage) {
  const PlotFrame frame = LayOutPlot(ExampleMeasurement());
  EXPECT_GT(frame.left, 0.0);
  EXPECT_LT(frame.right, kPlotWidth);
  EXPECT_GT(frame.top, 0.0);
  EXPECT_LT(frame.bottom, kPlotHeight);
  EXPECT_NEAR(frame.X(CentreHz("20")), frame.left, 1e-9);
  EXPECT_NEAR(frame.X(CentreHz("20k")), frame.right, 1e-9);
  const double decade = frame.X(1000.0) - frame.X(100.0);
  EXPECT_GT(decade, 0.0);
  EXPECT_NEAR(frame.X(10000.0) - frame.X(1000.0), decade, 1e-9);
  EXPECT_NEAR(frame.X(CentreHz("20k")) - frame.X(CentreHz("20")), 3.0 * decade, 1e-9);
  EXPECT_NEAR(frame.Y(frame.lowDb), frame.bottom, 1e-9);
  EXPECT_NEAR(frame.Y(frame.highDb), frame.top, 1e-9);
  EXPECT_NEAR(frame.Y(0.0), (frame.top + frame.bottom) / 2.0, 1e-9);  // ±20 dB: 0 dB halfway
}

// FL flat at 0 dB but for +15 dB at 63 Hz and no figure at 8 kHz; FR at -8 dB but for -18 dB at 4 kHz. Each
// line must be found in its own colour at its figures, and nowhere its figures do not put it.
TEST(DrawPlot, DrawsEachSpeakersLineInItsColourWhereItsFiguresAre) {
  Measurement measurement;
  measurement.speakers = {
      HeardSpeaker("FL", Bands([](double hz) -> std::optional<double> {
                     if (std::abs(hz - 63.1) < 1.0) return 15.0;
                     if (std::abs(hz - 7943.3) < 1.0) return std::nullopt;
                     return 0.0;
                   })),
      HeardSpeaker("FR", Bands([](double hz) { return std::abs(hz - 3981.1) < 1.0 ? -18.0 : -8.0; })),
  };
  const std::string path = TempPath("lines.png");
  std::string error;
  ASSERT_TRUE(DrawPlot(measurement, path, &error)) << error;
  const Png png(path);
  std::filesystem::remove(path);
  ASSERT_EQ(png.Status(), CAIRO_STATUS_SUCCESS);

  const PlotFrame frame = LayOutPlot(measurement);
  const PlotColour fl = SpeakerColour(0);
  const PlotColour fr = SpeakerColour(1);
  EXPECT_TRUE(png.HasNear(frame.X(CentreHz("63")), frame.Y(15.0), fl));
  EXPECT_FALSE(png.HasNear(frame.X(CentreHz("63")), frame.Y(0.0), fl, 4));    // the peak, not the flat
  EXPECT_FALSE(png.HasNear(frame.X(CentreHz("63")), frame.Y(-15.0), fl, 4));  // not upside down
  EXPECT_TRUE(png.HasNear(frame.X(CentreHz("1k")), frame.Y(0.0), fl));
  EXPECT_TRUE(png.HasNear(frame.X(CentreHz("5k")), frame.Y(0.0), fl));
  EXPECT_FALSE(png.HasNear(frame.X(CentreHz("8k")), frame.Y(0.0), fl, 4));  // the line breaks at the gap
  EXPECT_TRUE(png.HasNear(frame.X(CentreHz("12.5k")), frame.Y(0.0), fl));   // and goes on after it
  EXPECT_TRUE(png.HasNear(frame.X(CentreHz("4k")), frame.Y(-18.0), fr));
  EXPECT_TRUE(png.HasNear(frame.X(CentreHz("250")), frame.Y(-8.0), fr));
  EXPECT_FALSE(png.HasNear(frame.X(CentreHz("250")), frame.Y(-8.0), fl, 4));
}

}  // namespace
