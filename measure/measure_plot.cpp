// The plot of the responses: one drawing onto a cairo context, which is an image surface for a PNG and an SVG
// surface for an SVG, so both files show the same chart.

#include "measure/measure_plot.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/bands.h"
#include "measure/measure_output.h"
#include "speakers/speaker.h"

namespace sornel::measure {
namespace {

// Where the frame lies on the page: room above for the title, on the left for the dB labels, below for the
// frequency labels and the notes, on the right for the legend.
constexpr double kFrameLeft = 72.0;
constexpr double kFrameTop = 98.0;
constexpr double kFrameRightMargin = 175.0;
constexpr double kFrameBottomMargin = 78.0;

// Any rate of 40 kHz and more gives the full list; the axis is drawn by it whatever the microphone's rate.
constexpr double kBandListRateHz = 48000.0;

// The frequencies labelled under the axis (bands' nominal names), and the decades drawn stronger.
constexpr std::array<std::string_view, 10> kLabelledBands = {"20", "50", "100", "200", "500",
                                                             "1k", "2k", "5k",  "10k", "20k"};
constexpr std::array<std::string_view, 3> kDecadeBands = {"100", "1k", "10k"};

constexpr std::array<PlotColour, 10> kPalette = {{
    {0.122, 0.467, 0.706},  // blue
    {1.000, 0.498, 0.055},  // orange
    {0.173, 0.627, 0.173},  // green
    {0.839, 0.153, 0.157},  // red
    {0.580, 0.404, 0.741},  // purple
    {0.549, 0.337, 0.294},  // brown
    {0.890, 0.467, 0.761},  // pink
    {0.090, 0.745, 0.812},  // cyan
    {0.737, 0.741, 0.133},  // olive
    {0.224, 0.231, 0.475},  // indigo
}};

constexpr PlotColour kInk = {0.10, 0.10, 0.10};
constexpr PlotColour kQuietInk = {0.40, 0.40, 0.40};
constexpr PlotColour kFrameInk = {0.35, 0.35, 0.35};
constexpr PlotColour kDecadeGrid = {0.72, 0.72, 0.72};
constexpr PlotColour kBandGrid = {0.91, 0.91, 0.91};
constexpr PlotColour kDbGrid = {0.86, 0.86, 0.86};
constexpr PlotColour kZeroDbGrid = {0.55, 0.55, 0.55};

constexpr const char* kFont = "sans-serif";
constexpr const char* kMinus = "\xE2\x88\x92";  // U+2212, the minus sign, wider than a hyphen
constexpr const char* kEllipsis = "\xE2\x80\xA6";

bool Contains(const auto& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool HasFigure(const BandFigure& band) { return band.db && std::isfinite(*band.db); }

void SetColour(cairo_t* cr, const PlotColour& colour) {
  cairo_set_source_rgb(cr, colour.red, colour.green, colour.blue);
}

void SetFont(cairo_t* cr, double size, bool bold = false) {
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

double TextWidth(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  return extents.x_advance;
}

// `text` cut to `width` with an ellipsis, at a character's boundary (the text is UTF-8: a path, a source's name).
std::string Fitted(cairo_t* cr, std::string text, double width) {
  if (TextWidth(cr, text) <= width) return text;
  while (!text.empty() && TextWidth(cr, text + kEllipsis) > width) {
    // The last character: its continuation bytes (10xxxxxx), then its first byte.
    while (text.size() > 1 && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    text.pop_back();
  }
  return text + kEllipsis;
}

enum class Align { kLeft, kCentre, kRight };

// `text` with its baseline at `y`, starting, centred or ending at `x`.
void Text(cairo_t* cr, double x, double y, const std::string& text, Align align = Align::kLeft) {
  const double width = TextWidth(cr, text);
  if (align == Align::kCentre) x -= width / 2.0;
  if (align == Align::kRight) x -= width;
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
}

void Line(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_stroke(cr);
}

std::string DbLabel(double db) {
  const long whole = std::lround(db);
  if (whole == 0) return "0";
  return (whole > 0 ? "+" : kMinus) + std::to_string(std::labs(whole));
}

std::string JoinedNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

void DrawTitle(cairo_t* cr, const Measurement& measurement) {
  const double width = kPlotWidth - 2.0 * 24.0;
  SetColour(cr, kInk);
  SetFont(cr, 18.0, true);
  Text(cr, 24.0, 28.0, "Speaker response at the microphone");
  SetFont(cr, 12.0);
  Text(cr, 24.0, 48.0,
       "Third-octave bands, dB re each speaker\xE2\x80\x99s own average over 500 Hz\xE2\x80\x93"
       "2 kHz");
  std::string microphone = "Microphone: " + (measurement.micSource.empty() ? "?" : measurement.micSource);
  if (measurement.micRateHz > 0) microphone += ", " + std::to_string(measurement.micRateHz) + " Hz";
  std::string calibration = "Calibration: " + (measurement.calibration.empty() ? "none" : measurement.calibration);
  if (!measurement.sensitivityNote.empty()) calibration += " (" + measurement.sensitivityNote + ")";
  SetColour(cr, kQuietInk);
  Text(cr, 24.0, 65.0, Fitted(cr, microphone, width));
  Text(cr, 24.0, 81.0, Fitted(cr, calibration, width));
}

void DrawGrid(cairo_t* cr, const PlotFrame& frame, const std::vector<analysis::ThirdOctaveBand>& bands) {
  cairo_set_line_width(cr, 1.0);
  for (const analysis::ThirdOctaveBand& band : bands) {
    const bool decade = Contains(kDecadeBands, band.name);
    SetColour(cr, decade ? kDecadeGrid : kBandGrid);
    const double x = frame.X(band.centreHz);
    Line(cr, x, frame.top, x, frame.bottom);
  }
  for (double db = frame.lowDb; db <= frame.highDb + 1e-9; db += kPlotDbStep) {
    SetColour(cr, std::abs(db) < 1e-9 ? kZeroDbGrid : kDbGrid);
    const double y = frame.Y(db);
    Line(cr, frame.left, y, frame.right, y);
  }
}

void DrawAxes(cairo_t* cr, const PlotFrame& frame, const std::vector<analysis::ThirdOctaveBand>& bands) {
  SetColour(cr, kFrameInk);
  cairo_set_line_width(cr, 1.0);
  cairo_rectangle(cr, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top);
  cairo_stroke(cr);

  SetColour(cr, kInk);
  SetFont(cr, 12.0);
  for (const analysis::ThirdOctaveBand& band : bands) {
    if (!Contains(kLabelledBands, band.name)) continue;
    const double x = frame.X(band.centreHz);
    Line(cr, x, frame.bottom, x, frame.bottom + 4.0);
    Text(cr, x, frame.bottom + 18.0, std::string(band.name), Align::kCentre);
  }
  Text(cr, (frame.left + frame.right) / 2.0, frame.bottom + 38.0, "Frequency (Hz)", Align::kCentre);

  for (double db = frame.lowDb; db <= frame.highDb + 1e-9; db += kPlotDbStep) {
    const double y = frame.Y(db);
    Line(cr, frame.left - 4.0, y, frame.left, y);
    Text(cr, frame.left - 8.0, y + 4.0, DbLabel(db), Align::kRight);
  }
  cairo_save(cr);
  cairo_translate(cr, 24.0, (frame.top + frame.bottom) / 2.0);
  cairo_rotate(cr, -std::numbers::pi / 2.0);
  Text(cr, 0.0, 0.0, "dB", Align::kCentre);
  cairo_restore(cr);
}

// A heard speaker's response: a line through the bands with a figure, broken where one has none, and a dot on
// each figure (so a band alone between two gaps still shows).
// A position's response, among several, is a thin line without dots under the average's.
void DrawResponse(cairo_t* cr, const PlotFrame& frame, const SpeakerFigures& figures, const PlotColour& colour,
                  bool thin = false) {
  cairo_save(cr);
  cairo_rectangle(cr, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top);
  cairo_clip(cr);
  SetColour(cr, colour);
  if (thin) cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, 0.45);
  cairo_set_line_width(cr, thin ? 0.9 : 2.2);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  bool drawing = false;
  for (const BandFigure& band : figures.bands) {
    if (!HasFigure(band)) {
      drawing = false;
      continue;
    }
    const double x = frame.X(band.centreHz);
    const double y = frame.Y(*band.db);
    if (drawing) {
      cairo_line_to(cr, x, y);
    } else {
      cairo_move_to(cr, x, y);
    }
    drawing = true;
  }
  cairo_stroke(cr);
  for (const BandFigure& band : figures.bands) {
    if (thin || !HasFigure(band)) continue;
    cairo_new_sub_path(cr);
    cairo_arc(cr, frame.X(band.centreHz), frame.Y(*band.db), 3.0, 0.0, 2.0 * std::numbers::pi);
  }
  cairo_fill(cr);
  cairo_restore(cr);
}

// One entry a speaker, in the order they played: its colour and short name; a speaker not heard, or heard
// without a band above the noise, is named in grey with why it has no line.
void DrawLegend(cairo_t* cr, const PlotFrame& frame, const Measurement& measurement) {
  const double x = frame.right + 18.0;
  const double textWidth = kPlotWidth - x - 36.0 - 8.0;
  const std::size_t entries = std::max<std::size_t>(measurement.speakers.size(), 1);
  const double rowHeight = std::min(22.0, (frame.bottom - frame.top) / static_cast<double>(entries));
  SetFont(cr, std::min(13.0, rowHeight - 2.0));
  double y = frame.top + rowHeight / 2.0;
  for (std::size_t i = 0; i < measurement.speakers.size(); ++i, y += rowHeight) {
    const SpeakerFigures& figures = measurement.speakers[i];
    const bool drawn = figures.heard && std::any_of(figures.bands.begin(), figures.bands.end(), HasFigure);
    std::string label = speakers::ShortName(figures.speaker);
    cairo_set_line_width(cr, 2.2);
    if (drawn) {
      SetColour(cr, SpeakerColour(i));
      Line(cr, x, y, x + 28.0, y);
      cairo_arc(cr, x + 14.0, y, 3.0, 0.0, 2.0 * std::numbers::pi);
      cairo_fill(cr);
      SetColour(cr, kInk);
    } else {
      label += figures.heard ? "  under noise" : "  not heard";
      const double dashes[] = {3.0, 3.0};
      cairo_set_dash(cr, dashes, 2, 0.0);
      SetColour(cr, kQuietInk);
      Line(cr, x, y, x + 28.0, y);
      cairo_set_dash(cr, nullptr, 0, 0.0);
    }
    Text(cr, x + 36.0, y + 4.5, Fitted(cr, label, textWidth));
  }
}

// Under the axis: what the gaps in the lines mean, and which speakers have no line because they were not heard.
void DrawNotes(cairo_t* cr, const Measurement& measurement) {
  std::vector<std::string> notHeard;
  bool gaps = false;
  for (const SpeakerFigures& figures : measurement.speakers) {
    if (!figures.heard) {
      notHeard.push_back(speakers::ShortName(figures.speaker));
      continue;
    }
    gaps = gaps || std::any_of(figures.bands.begin(), figures.bands.end(),
                               [](const BandFigure& band) { return !HasFigure(band); });
  }
  std::string note;
  if (!notHeard.empty()) note = "Not heard by the microphone: " + JoinedNames(notHeard) + ".";
  if (gaps) {
    note += (note.empty() ? "" : "   ") + std::string("Gaps in a line: bands under ") +
            std::to_string(std::lround(kLowestSnrDb)) + " dB signal-to-noise ratio, left out.";
  }
  if (measurement.positions.size() > 1) {
    note += (note.empty() ? "" : "   ") + std::string("Thick lines: the average of ") +
            std::to_string(measurement.positions.size()) + " positions; thin lines: each position.";
  }
  if (note.empty()) return;
  SetColour(cr, kQuietInk);
  SetFont(cr, 11.0);
  Text(cr, 24.0, kPlotHeight - 12.0, Fitted(cr, note, kPlotWidth - 48.0));
}

void Draw(cairo_t* cr, const Measurement& measurement) {
  const PlotFrame frame = LayOutPlot(measurement);
  const std::vector<analysis::ThirdOctaveBand> bands = analysis::ThirdOctaveBands(kBandListRateHz);
  cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
  cairo_paint(cr);
  DrawTitle(cr, measurement);
  DrawGrid(cr, frame, bands);
  if (measurement.positions.size() > 1) {
    for (const PositionFigures& position : measurement.positions) {
      for (const SpeakerFigures& figures : position.speakers) {
        for (std::size_t i = 0; i < measurement.speakers.size(); ++i)
          if (figures.heard && measurement.speakers[i].speaker == figures.speaker)
            DrawResponse(cr, frame, figures, SpeakerColour(i), true);
      }
    }
  }
  for (std::size_t i = 0; i < measurement.speakers.size(); ++i) {
    if (measurement.speakers[i].heard) DrawResponse(cr, frame, measurement.speakers[i], SpeakerColour(i));
  }
  DrawAxes(cr, frame, bands);
  DrawLegend(cr, frame, measurement);
  DrawNotes(cr, measurement);
}

cairo_status_t AppendTo(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

bool Failed(cairo_status_t status, std::string* error) {
  if (status == CAIRO_STATUS_SUCCESS) return false;
  if (error) *error = std::string("the plot could not be drawn: ") + cairo_status_to_string(status);
  return true;
}

bool PngBytes(const Measurement& measurement, std::string* bytes, std::string* error) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPlotWidth, kPlotHeight);
  cairo_t* cr = cairo_create(surface);
  Draw(cr, measurement);
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png_stream(surface, AppendTo, bytes);
  cairo_surface_destroy(surface);
  return !Failed(status, error);
}

std::string XmlEscaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// cairo writes the text of an SVG as shapes of glyphs: a title element names the chart and its speakers in
// words, for a browser's tooltip, a screen reader and a search.
void AddTitle(const Measurement& measurement, std::string* svg) {
  const std::size_t root = svg->find("<svg");
  const std::size_t rootEnd = root == std::string::npos ? root : svg->find('>', root);
  if (rootEnd == std::string::npos) return;
  std::vector<std::string> names;
  for (const SpeakerFigures& figures : measurement.speakers) {
    names.push_back(speakers::ShortName(figures.speaker) + (figures.heard ? "" : " (not heard)"));
  }
  svg->insert(rootEnd + 1,
              "\n<title>" + XmlEscaped("Speaker response at the microphone: " + JoinedNames(names)) + "</title>");
}

bool SvgBytes(const Measurement& measurement, std::string* bytes, std::string* error) {
  cairo_surface_t* surface = cairo_svg_surface_create_for_stream(AppendTo, bytes, kPlotWidth, kPlotHeight);
  cairo_t* cr = cairo_create(surface);
  Draw(cr, measurement);
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);  // writes the document's end
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (Failed(status, error)) return false;
  AddTitle(measurement, bytes);
  return true;
}

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

double PlotFrame::X(double hz) const { return left + (right - left) * std::log(hz / lowHz) / std::log(highHz / lowHz); }

double PlotFrame::Y(double db) const { return bottom - (bottom - top) * (db - lowDb) / (highDb - lowDb); }

PlotFrame LayOutPlot(const Measurement& measurement) {
  const std::vector<analysis::ThirdOctaveBand> bands = analysis::ThirdOctaveBands(kBandListRateHz);
  PlotFrame frame;
  frame.left = kFrameLeft;
  frame.top = kFrameTop;
  frame.right = kPlotWidth - kFrameRightMargin;
  frame.bottom = kPlotHeight - kFrameBottomMargin;
  frame.lowHz = bands.front().centreHz;
  frame.highHz = bands.back().centreHz;
  frame.lowDb = -kPlotLeastDb;
  frame.highDb = kPlotLeastDb;
  for (const SpeakerFigures& figures : measurement.speakers) {
    if (!figures.heard) continue;
    for (const BandFigure& band : figures.bands) {
      if (!HasFigure(band)) continue;
      frame.lowDb = std::min(frame.lowDb, std::floor(*band.db / kPlotDbStep) * kPlotDbStep);
      frame.highDb = std::max(frame.highDb, std::ceil(*band.db / kPlotDbStep) * kPlotDbStep);
    }
  }
  frame.lowDb = std::max(frame.lowDb, -kPlotMostDb);
  frame.highDb = std::min(frame.highDb, kPlotMostDb);
  return frame;
}

PlotColour SpeakerColour(std::size_t index) { return kPalette[index % kPalette.size()]; }

bool DrawPlot(const Measurement& measurement, const std::string& path, std::string* error) {
  const std::string extension = LowerCase(std::filesystem::path(path).extension().string());
  std::string bytes;
  if (extension == ".png") {
    if (!PngBytes(measurement, &bytes, error)) return false;
  } else if (extension == ".svg") {
    if (!SvgBytes(measurement, &bytes, error)) return false;
  } else {
    if (error) *error = "the plot's file must end in .png or .svg: " + path;
    return false;
  }
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  if (!out) {
    const int cause = errno;
    if (error) *error = "cannot write " + path + (cause != 0 ? std::string(": ") + std::strerror(cause) : "");
    return false;
  }
  return true;
}

}  // namespace sornel::measure
