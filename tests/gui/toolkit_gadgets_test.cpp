// Gadgets as they come out on screen: what is read back here is asked of the Qt widgets, so these tests catch
// a gadget built with the wrong widget, alignment, position, font or state.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/button.h"
#include "gui/font.h"
#include "gui/label.h"
#include "gui/panel.h"
#include "gui/slider.h"
#include "gui/styles.h"
#include "gui/toolkit.h"
#include "gui/window.h"
#include "tests/gui/ink.h"

namespace sornel::gui {
namespace {

// Builds windows and the panels, labels, buttons and sliders inside them through the toolkit's
// Create functions, then compares what the gadgets report or paint with what was asked for. A test
// holds its window in a smart pointer and gets the inner gadgets as references, so the window is
// made first and stays alive while they are used. For fonts, Matched() gives the face LoadFont
// found and ShownFont() what a gadget ended up with. Boldness and label drawing are judged from
// pixels instead, by the amount of ink or against a plain QLabel.
TEST(ToolkitFont, TahomaBoldIsServedByTheWineFaceOrFallsBackToDejaVuSans) {
  const auto font = LoadFont("Tahoma", 8.0, true, false, false, false);
  const FontInfo matched = font->Matched();
  // The expected family follows the machine the test runs on, so it holds with and without the
  // Wine font installed.
  const bool wineFace = std::filesystem::exists("/usr/share/wine/fonts/tahoma.ttf");
  EXPECT_EQ(matched.family, wineFace ? "Tahoma" : "DejaVu Sans");
  EXPECT_TRUE(matched.bold);
  EXPECT_FALSE(matched.italic);
  // Sizes are matched to whole pixels, so 8 points may come out a quarter point off.
  EXPECT_NEAR(matched.pointSize, 8.0, 0.5);
}

// The main window's captions in one label, in the font the program asks for, bold and not bold.
struct BoldAndRegularInk {
  std::string family;  // the face the desktop matched for the bold font
  // Ink of the same label in each weight. A regular value of zero means that nothing was drawn,
  // and must be ruled out before it is used as a divisor.
  double bold = 0.0;
  double regular = 0.0;
};

// Both weights are measured on one label, so text, size and place are equal and a difference in
// ink comes from the font. The window ends with this function, so the result carries copied values
// and no reference to a gadget.
BoldAndRegularInk InkOfTahomaCaptions() {
  auto window = CreateWindow("ink", {0, 0, 420, 60}, style::kWindow);
  Label& label =
      CreateLabel("PINK !  STOP  ABOUT  EXIT  LEFT  RIGHT  L = -6.33", {4, 4, 400, 30}, *window, style::kLabelLeft);
  const auto bold = LoadFont("Tahoma", 8.0, true, false, false, false);
  const auto regular = LoadFont("Tahoma", 8.0, false, false, false, false);
  return {bold->Matched().family, ink::CaptionInk(label, *bold), ink::CaptionInk(label, *regular)};
}

TEST(ToolkitFont, BoldTahomaIsVisiblyBolderThanRegularTahoma) {
  const BoldAndRegularInk measured = InkOfTahomaCaptions();
  // Stops the test here, since the ratio below would divide by zero.
  ASSERT_GT(measured.regular, 0.0) << "the captions drew nothing";
  EXPECT_GE(measured.bold / measured.regular, ink::kVisiblyBoldInkRatio)
      << measured.family << ": bold " << measured.bold << ", regular " << measured.regular;
}

// The child process answers in two ways: its exit status is 0 when the ink ratio reaches the
// threshold, and its stderr names the matched face. The comma in the expected pattern closes the
// family name, so "DejaVu Sans Mono" would not pass for "DejaVu Sans".
TEST(ToolkitFontDeathTest, WithoutTheWineFaceTahomaFallsBackToAVisiblyBoldDejaVuSans) {
  // This style runs the test binary afresh for the child instead of just forking, so a face
  // registered by an earlier test is not carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a process of its own, since the Tahoma face is registered once per process.
  EXPECT_EXIT(
      {
        SetTahomaFolderForTesting("/nonexistent/sornel-fonts");
        const BoldAndRegularInk measured = InkOfTahomaCaptions();
        const double ratio = measured.regular > 0.0 ? measured.bold / measured.regular : 0.0;
        std::fprintf(stderr, "matched %s, bold/regular ink %.2f\n", measured.family.c_str(), ratio);
        std::exit(ratio >= ink::kVisiblyBoldInkRatio ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "matched DejaVu Sans,");
}

TEST(ToolkitFont, EveryAttributeReachesTheGadgetThatShowsIt) {
  struct Case {
    bool bold, italic, underline, strikeOut;
  };
  // One attribute at a time shows up flags that are swapped on the way, since LoadFont takes four
  // bools in a row; the last case shows that they combine.
  const Case cases[] = {{true, false, false, false},
                        {false, true, false, false},
                        {false, false, true, false},
                        {false, false, false, true},
                        {true, true, true, true}};
  auto window = CreateWindow("fonts", {0, 0, 200, 100}, style::kWindow);
  // One label serves all the cases, so a new font must also clear what the last one set: after the
  // bold case, the italic case expects bold to be false.
  Label& label = CreateLabel("Aa", {0, 0, 100, 30}, *window, style::kLabelLeft);
  for (const Case& c : cases) {
    // The flags are printed without separators, so the bold case reads "truefalsefalsefalse".
    SCOPED_TRACE(testing::Message() << c.bold << c.italic << c.underline << c.strikeOut);
    const auto font = LoadFont("DejaVu Sans", 12.0, c.bold, c.italic, c.underline, c.strikeOut);
    label.SetFont(*font);
    const FontInfo shown = label.ShownFont();
    EXPECT_EQ(shown.bold, c.bold);
    EXPECT_EQ(shown.italic, c.italic);
    EXPECT_EQ(shown.underline, c.underline);
    EXPECT_EQ(shown.strikeOut, c.strikeOut);
    EXPECT_NEAR(shown.pointSize, 12.0, 0.5);
  }
}

TEST(ToolkitFont, AWindowsFontDoesNotSpreadToItsGadgets) {
  auto window = CreateWindow("fonts", {0, 0, 300, 200}, style::kWindow);
  Label& before = CreateLabel("before", {0, 0, 100, 20}, *window, style::kLabelLeft);
  // Taken before the window's font changes, as the baseline for the gadgets made before and after
  // it.
  const FontInfo toolkitDefault = before.ShownFont();
  const auto big = LoadFont("DejaVu Sans", 20.0, true, true, false, false);
  window->SetFont(*big);
  Label& after = CreateLabel("after", {0, 30, 100, 20}, *window, style::kLabelLeft);
  Slider& slider = CreateSlider({0, 60, 100, 30}, *window, style::kTrackBar);
  // Compared with the matched size and not with 20.0, which rounding to whole pixels may miss.
  EXPECT_EQ(window->ShownFont().pointSize, big->Matched().pointSize);
  // Qt by default hands a parent's font down to its child widgets, both those already there and
  // those added later, so one label of each kind is checked.
  EXPECT_EQ(before.ShownFont(), toolkitDefault);
  EXPECT_EQ(after.ShownFont(), toolkitDefault);
  EXPECT_EQ(slider.ShownFont(), toolkitDefault);
}

TEST(ToolkitGadgets, StylesTextsAndPlacesReadBackFromTheWidgets) {
  auto window = CreateWindow("Styles", {10, 20, 400, 300}, style::kWindow);
  Panel& panel = CreatePanel({5, 5, 300, 250}, *window, style::kPanel, "GROUP");
  Label& left = CreateLabel("left", {1, 2, 50, 20}, panel, style::kLabelLeft);
  Label& centred = CreateLabel("centred", {3, 30, 60, 21}, panel, style::kLabelCentred);
  Button& push = CreateButton("push", {4, 60, 70, 22}, panel, style::kPushButton);
  // A style number that is none of the button styles used here; the table below expects it to read
  // back as kPushButton.
  Button& fallback = CreateButton("other", {4, 90, 70, 22}, panel, 12345);
  Button& def = CreateButton("default", {5, 120, 71, 23}, panel, style::kDefaultButton);
  Button& check = CreateButton("check", {6, 150, 72, 24}, panel, style::kCheckBox);
  Slider& track = CreateSlider({7, 180, 200, 38}, panel, style::kTrackBar);
  // Unlike the button's unknown style, a slider's 0 is kept and reads back as 0.
  Slider& plain = CreateSlider({7, 220, 200, 20}, panel, 0);

  struct Case {
    const char* name;
    const Gadget* gadget;
    int style;
    std::string text;
    // Relative to the parent: the left label reads back {1, 2, 50, 20} although its panel itself
    // lies at 5, 5 in the window.
    Rect rect;
  };
  const Case cases[] = {
      {"window", window.get(), style::kWindow, "Styles", {10, 20, 400, 300}},
      {"panel", &panel, style::kPanel, "GROUP", {5, 5, 300, 250}},
      {"left label", &left, style::kLabelLeft, "left", {1, 2, 50, 20}},
      {"centred label", &centred, style::kLabelCentred, "centred", {3, 30, 60, 21}},
      {"push button", &push, style::kPushButton, "push", {4, 60, 70, 22}},
      {"unknown style is a push button", &fallback, style::kPushButton, "other", {4, 90, 70, 22}},
      {"default button", &def, style::kDefaultButton, "default", {5, 120, 71, 23}},
      {"check box", &check, style::kCheckBox, "check", {6, 150, 72, 24}},
      {"track bar", &track, style::kTrackBar, "", {7, 180, 200, 38}},
      {"slider without ticks", &plain, 0, "", {7, 220, 200, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.gadget->Style(), c.style);
    EXPECT_EQ(c.gadget->Text(), c.text);
    EXPECT_EQ(c.gadget->Geometry(), c.rect);
    EXPECT_TRUE(c.gadget->IsVisible());
    // Gadgets nested in the panel name the window and not the panel, and the window names itself.
    EXPECT_EQ(&c.gadget->OwnerWindow(), window.get());
  }
}

// A label's pixels are those of Qt's own label with the same text, font, place and alignment (plain text, its own
// background): the level readout's texts one after another, as the readout writes them into one label, and the
// about window's centred captions. A label that drew a cached text, a shifted baseline or another colour differs.
TEST(ToolkitGadgets, ALabelDrawsTheSamePixelsAsQtsLabel) {
  auto window = CreateWindow("labels", {0, 0, 320, 160}, style::kWindow);
  Panel& panel = CreatePanel({10, 10, 300, 140}, *window, style::kPanel, "dBfs (RMS +3dB)");
  const auto tahoma = LoadFont("Tahoma", 8.0, true, false, false, false);
  panel.SetFont(*tahoma);
  struct Case {
    Rect rect;
    int style;
    bool tahoma;
    std::vector<const char*> texts;  // set one after another, each compared
  };
  // The first list returns to "L = ---" after other texts and an empty one, so leftovers of an
  // earlier text would show up as differing pixels.
  const Case cases[] = {
      {{12, 22, 100, 24},
       style::kLabelLeft,
       true,
       {"L = ---", "L = -3.21", "L = -3.27", "L = -12.3", "L = -inf", "L = 5.706", "L = -0.31", "", "L = ---"}},
      {{12, 56, 100, 24}, style::kLabelLeft, true, {"R = ---", "R = -120.", "R = -3.21"}},
      {{0, 80, 280, 14}, style::kLabelCentred, true, {"SORNEL V1.0.1", "AUDIO REFERENCE PINK NOISE GENERATOR"}},
      {{0, 100, 280, 20}, style::kLabelCentred, false, {"centred", "<b>as written</b> & more"}},
  };
  for (const Case& c : cases) {
    Label& label = CreateLabel(c.texts.front(), c.rect, panel, c.style);
    // The last case skips this although its panel has Tahoma, so it covers a label left in its own
    // font.
    if (c.tahoma) label.SetFont(*tahoma);
    // Shares the label's parent, so both get the same surroundings. It is destroyed at the end of
    // each case, which takes it out of the panel again.
    QLabel reference(label.Widget().parentWidget());
    // QLabel guesses the format by default and would render "<b>as written</b>" as bold text.
    reference.setTextFormat(Qt::PlainText);
    reference.setAutoFillBackground(true);
    reference.setAlignment((c.style == style::kLabelCentred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    reference.setGeometry(c.rect.x, c.rect.y, c.rect.width, c.rect.height);
    // Copied from the label, so this has to come after the label's SetFont above.
    reference.setFont(label.Widget().font());
    reference.show();
    for (const char* text : c.texts) {
      SCOPED_TRACE(testing::Message() << "\"" << text << "\"");
      label.SetText(text);
      reference.setText(QString::fromUtf8(text));
      // grab() paints the widget itself into an image, so it does not matter that the two labels
      // lie on top of each other.
      const QImage drawn = label.Widget().grab().toImage();
      const QImage expected = reference.grab().toImage();
      // The loops below use one size to index both images, so a mismatch has to end the test here.
      ASSERT_EQ(drawn.size(), expected.size());
      int differing = 0;
      int background = 0;  // pixels of the background colour: all of them when no text is drawn
      for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
          differing += drawn.pixel(x, y) != expected.pixel(x, y) ? 1 : 0;
          // The corner pixel is taken as the background colour, which relies on no text reaching
          // it.
          background += drawn.pixel(x, y) == drawn.pixel(0, 0) ? 1 : 0;
        }
      }
      EXPECT_EQ(differing, 0) << "pixels that differ from Qt's label";
      // Two blank labels would also agree in each pixel. In a 100 by 24 label at one image pixel
      // per unit, all 2400 pixels must match the corner for "", and fewer for "L = ---".
      EXPECT_EQ(background == drawn.width() * drawn.height(), text[0] == '\0') << "text drawn, or not";
    }
  }
}

TEST(ToolkitGadgets, SetTextShowsAtOnce) {
  auto window = CreateWindow("old title", {0, 0, 200, 200}, style::kWindow);
  Panel& panel = CreatePanel({0, 0, 150, 150}, *window, style::kPanel, "old caption");
  Label& label = CreateLabel("old", {0, 0, 100, 20}, panel, style::kLabelLeft);
  Button& button = CreateButton("old", {0, 30, 100, 20}, panel, style::kPushButton);
  // Markup and ampersands are shown as written.
  window->SetText("new title");
  panel.SetText("new caption");
  label.SetText("<b>L = -6.33</b>");
  button.SetText("PINK !");
  // Nothing runs between the writes and these reads, so a text that waited for the event loop
  // would fail.
  EXPECT_EQ(window->Text(), "new title");
  EXPECT_EQ(panel.Text(), "new caption");
  EXPECT_EQ(label.Text(), "<b>L = -6.33</b>");
  EXPECT_EQ(button.Text(), "PINK !");
}

TEST(ToolkitGadgets, APanelsChildrenLieBelowItsCaptionInsideTheFrame) {
  auto window = CreateWindow("panel", {0, 0, 300, 200}, style::kWindow);
  Panel& panel = CreatePanel({25, 150, 158, 47}, *window, style::kPanel, "PAN");
  const auto font = LoadFont("Tahoma", 8.0, true, false, false, false);
  panel.SetFont(*font);
  Button& box = CreateButton("LEFT", {10, 0, 68, 24}, panel, style::kCheckBox);
  // Geometry() gives back the rectangle asked for, without the shift that the panel's frame and
  // caption add; GeometryInWindow() includes it.
  EXPECT_EQ(box.Geometry(), (Rect{10, 0, 68, 24}));
  const Rect inWindow = box.GeometryInWindow();
  EXPECT_GT(inWindow.x, 25 + 10);            // inside the frame's left edge
  EXPECT_GT(inWindow.y, 150);                // below the caption, not on it
  // The limit is 179, so the box's lower edge stays under 203, less than 6 pixels past the panel's
  // edge at 197.
  EXPECT_LT(inWindow.y, 150 + 47 - 24 + 6);  // still (nearly) within the panel
}

TEST(ToolkitGadgets, ButtonStateIsACheckBoxsOnly) {
  auto window = CreateWindow("state", {0, 0, 200, 100}, style::kWindow);
  Button& check = CreateButton("check", {0, 0, 80, 20}, *window, style::kCheckBox);
  Button& push = CreateButton("push", {0, 30, 80, 20}, *window, style::kPushButton);
  EXPECT_EQ(check.State(), 0);
  check.SetState(1);
  EXPECT_EQ(check.State(), 1);
  check.SetState(0);
  EXPECT_EQ(check.State(), 0);
  // A push button accepts the call, but its state still reads 0.
  push.SetState(1);
  EXPECT_EQ(push.State(), 0);
}

TEST(ToolkitGadgets, SliderValueStaysInItsRange) {
  auto window = CreateWindow("slider", {0, 0, 400, 100}, style::kWindow);
  Slider& slider = CreateSlider({16, 5, 300, 38}, *window, style::kTrackBar);
  slider.SetRange(0, 20);
  slider.SetValue(20);
  EXPECT_EQ(slider.Value(), 20);
  // A value past the end is held at the maximum, 20, and not refused or wrapped.
  slider.SetValue(99);
  EXPECT_EQ(slider.Value(), 20);
  slider.SetRange(0, 10);  // the value follows the shrunken range
  EXPECT_EQ(slider.Value(), 10);
  EXPECT_EQ(slider.Minimum(), 0);
  EXPECT_EQ(slider.Maximum(), 10);
}

TEST(ToolkitWindow, TheOuterFrameCoversTheRectangleAskedFor) {
  auto window = CreateWindow("frame", {40, 40, 565, 250}, style::kWindow);
  Poll();
  // Read after Poll(), so the rectangle must still hold then, not just straight after creation as
  // in the styles test.
  EXPECT_EQ(window->Geometry(), (Rect{40, 40, 565, 250}));
  EXPECT_EQ(window->Style(), style::kWindow);  // title with close box, fixed size, no bars
  EXPECT_TRUE(window->IsVisible());
}

}  // namespace
}  // namespace sornel::gui
