#pragma once
// The layout of the plot DrawPlot draws (measure/measure_output.h): the size of the page, the chart's frame on
// it, where a frequency and a dB land in the frame, and each speaker's colour. The drawing places everything by
// this one layout, and a test finds a speaker's line where the layout puts its figures.
//
// Threads: any (no state).

#include <cstddef>

#include "measure/measurement.h"

namespace sornel::measure {

// The page: pixels in a PNG, points in an SVG.
inline constexpr int kPlotWidth = 1000;
inline constexpr int kPlotHeight = 600;

// The dB axis' grid step, and how far its range reaches at least and at most on either side of 0 dB (the
// speaker's own average): ±20 dB, widened in steps to take in the figures, to ±40 dB at most (a figure beyond
// is cut off at the frame).
inline constexpr double kPlotDbStep = 5.0;
inline constexpr double kPlotLeastDb = 20.0;
inline constexpr double kPlotMostDb = 40.0;

struct PlotColour {
  double red = 0.0;  // 0 to 1
  double green = 0.0;
  double blue = 0.0;
};

struct PlotFrame {
  // The chart's frame on the page, in pixels from the top left corner.
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
  // The frequency axis (logarithmic) runs from the 20 Hz band's exact centre to the 20 kHz band's, so that both
  // lie on the frame; the dB axis from lowDb at the bottom to highDb at the top.
  double lowHz = 0.0;
  double highHz = 0.0;
  double lowDb = 0.0;
  double highDb = 0.0;

  // Where `hz` and `db` land on the page.
  double X(double hz) const;
  double Y(double db) const;
};

// The frame for `measurement`: its dB range takes in the figures of every heard speaker.
PlotFrame LayOutPlot(const Measurement& measurement);

// The line colour of the speaker at `index` in Measurement::speakers (the order they played), one of ten
// colours told apart at a glance, again from the first after ten.
PlotColour SpeakerColour(std::size_t index);

}  // namespace sornel::measure
