#pragma once
// How much ink a caption puts on screen, judged from pictures of the gadget as the toolkit draws it: what a user
// sees, not what a font reports about itself (a face can report weight 700 and draw regular strokes).

#include <string>

#include "gui/font.h"
#include "gui/gadget.h"

namespace sornel::ink {

// The darkness of a picture: the sum over its pixels of 255 − grey.
inline double Ink(const gui::GreyImage& image) {
  double ink = 0.0;
  for (const std::uint8_t grey : image.pixels) ink += 255.0 - grey;
  return ink;
}

// The ink of the gadget's caption drawn in `font`: the gadget drawn with its text, less the same gadget drawn
// without text, so frames, boxes and backgrounds cancel out. Leaves the gadget with its text, in `font`.
inline double CaptionInk(gui::Gadget& gadget, const gui::Font& font) {
  const std::string text = gadget.Text();
  gadget.SetFont(font);
  const double withText = Ink(gadget.Snapshot());
  gadget.SetText("");
  const double withoutText = Ink(gadget.Snapshot());
  gadget.SetText(text);
  return withText - withoutText;
}

// Bold text must look bold: at least this many times the ink of the same caption in the regular weight. Tahoma's
// emboldened outlines give about 1.45, DejaVu Sans Bold about 1.7; a "bold" face that draws regular strokes
// gives 1.0.
inline constexpr double kVisiblyBoldInkRatio = 1.2;

}  // namespace sornel::ink
