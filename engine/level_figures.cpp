#include "engine/level_figures.h"

#include <cmath>
#include <cstdio>

namespace sornel {

namespace {

constexpr float kDecibelOffset = 0.314f;  // a single-precision constant: its widened value is what is taken off
constexpr std::size_t kFigureLength = 5;

}  // namespace

double LevelDecibels(double level) { return 20.0 * std::log10(level) - static_cast<double>(kDecibelOffset); }

std::string LevelFigure(double decibels) {
  // 17 significant digits, sign, point and exponent fit easily; "-inf" and "nan" too.
  char text[64];
  std::snprintf(text, sizeof text, "%#.17lg", decibels);
  std::string figure(text);
  if (figure.size() > kFigureLength) figure.resize(kFigureLength);
  return figure;
}

}  // namespace sornel
