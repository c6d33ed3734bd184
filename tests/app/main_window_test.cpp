// The main window as start-up leaves it, read back from the widgets: a gadget in the wrong place, with the
// wrong text, style, font or starting state fails here.
#include <gtest/gtest.h>

#include <string>

#include "app/application.h"
#include "gui/styles.h"
#include "gui/toolkit.h"
#include "tests/gui/ink.h"

namespace sornel::app {
namespace {

TEST(MainWindow, EveryGadgetIsWhereItsTableSays) {
  Application app{AudioOutput::None};
  const gui::FontInfo mainFont = app.mainFont->Matched();
  // The slider keeps the toolkit's own font, which is not the bold face.
  ASSERT_TRUE(mainFont.bold);

  struct Case {
    const char* name;
    const gui::Gadget* gadget;
    const gui::Gadget* parent;
    gui::Rect rect;
    int style;
    std::string text;
    bool hasMainFont;
  };
  namespace style = gui::style;
  const Case cases[] = {
      {"mainWindow",
       app.mainWindow.get(),
       nullptr,
       {40, 40, 565, 250},
       style::kWindow,
       "SORNEL V1.0.1 - AUDIO REFERENCE PINK NOISE GENERATOR",
       true},
      {"levelPanel", app.levelPanel, app.mainWindow.get(), {25, 25, 158, 110}, style::kPanel, "dBfs (RMS +3dB)", true},
      {"leftLevelLabel", app.leftLevelLabel, app.levelPanel, {12, 22, 100, 24}, style::kLabelLeft, "L = ---", true},
      {"rightLevelLabel", app.rightLevelLabel, app.levelPanel, {12, 56, 100, 24}, style::kLabelLeft, "R = ---", true},
      {"panPanel", app.panPanel, app.mainWindow.get(), {25, 150, 158, 47}, style::kPanel, "PAN", true},
      {"leftCheckBox", app.leftCheckBox, app.panPanel, {10, 0, 68, 24}, style::kCheckBox, "LEFT", true},
      {"rightCheckBox", app.rightCheckBox, app.panPanel, {80, 0, 80, 24}, style::kCheckBox, "RIGHT", true},
      {"volumePanel", app.volumePanel, app.mainWindow.get(), {200, 25, 335, 60}, style::kPanel, "VOLUME", true},
      {"volumeSlider", app.volumeSlider, app.volumePanel, {16, 5, 300, 38}, style::kTrackBar, "", false},
      {"mainPanel", app.mainPanel, app.mainWindow.get(), {200, 95, 335, 103}, style::kPanel, "MAIN", true},
      {"stopButton", app.stopButton, app.mainPanel, {50, 8, 106, 23}, style::kPushButton, "STOP", true},
      {"pinkButton", app.pinkButton, app.mainPanel, {180, 8, 106, 23}, style::kPushButton, "PINK !", true},
      {"aboutButton", app.aboutButton, app.mainPanel, {50, 50, 106, 23}, style::kDefaultButton, "ABOUT", true},
      {"exitButton", app.exitButton, app.mainPanel, {180, 50, 106, 23}, style::kDefaultButton, "EXIT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.gadget, nullptr);
    EXPECT_EQ(c.gadget->Geometry(), c.rect);
    EXPECT_EQ(c.gadget->Style(), c.style);
    EXPECT_EQ(c.gadget->Text(), c.text);
    EXPECT_TRUE(c.gadget->IsVisible());
    EXPECT_EQ(&c.gadget->OwnerWindow(), app.mainWindow.get());
    if (c.hasMainFont) {
      EXPECT_EQ(c.gadget->ShownFont(), mainFont);
    } else {
      EXPECT_NE(c.gadget->ShownFont(), mainFont);
    }
    if (c.parent != nullptr && c.parent != app.mainWindow.get()) {
      // Inside its panel's client area: the panel's window position plus the child's offset, and more.
      const gui::Rect panel = c.parent->GeometryInWindow();
      const gui::Rect child = c.gadget->GeometryInWindow();
      EXPECT_GT(child.x, panel.x + c.rect.x - 1);
      EXPECT_GT(child.y, panel.y + c.rect.y);
    }
  }
}

TEST(MainWindow, StartsIdleWithBothSidesSelectedAndTheSliderAtFullVolume) {
  Application app{AudioOutput::None};
  EXPECT_EQ(app.leftCheckBox->State(), 1);
  EXPECT_EQ(app.rightCheckBox->State(), 1);
  EXPECT_EQ(app.volumeSlider->Minimum(), 0);
  EXPECT_EQ(app.volumeSlider->Maximum(), 20);
  EXPECT_EQ(app.volumeSlider->Value(), 20);
  EXPECT_EQ(app.volume, 1.0f);
  ASSERT_NE(app.refreshTimer, nullptr);
  EXPECT_EQ(app.refreshTimer->PeriodInMilliseconds(), 83);
  // Building the window reported nothing: no gadget action and no close is waiting.
  gui::Poll();
  while (gui::PendingEventCount() > 0) EXPECT_EQ(gui::WaitEvent().id, gui::EventId::TimerTick);
}

TEST(MainWindow, BothFontsAreTahomaEightPointBoldLoadedSeparately) {
  Application app{AudioOutput::None};
  ASSERT_NE(app.aboutFont, nullptr);
  ASSERT_NE(app.mainFont, nullptr);
  EXPECT_NE(app.aboutFont.get(), app.mainFont.get());
  EXPECT_EQ(app.aboutFont->Matched(), app.mainFont->Matched());
  const gui::FontInfo font = app.mainFont->Matched();
  EXPECT_TRUE(font.bold);
  EXPECT_FALSE(font.italic || font.underline || font.strikeOut);
  EXPECT_NEAR(font.pointSize, 8.0, 0.5);
}

TEST(MainWindow, EveryCaptionInTheMainFontIsVisiblyBold) {
  Application app{AudioOutput::None};
  const auto regular = gui::LoadFont("Tahoma", 8.0, false, false, false, false);
  gui::Gadget* const gadgets[] = {app.levelPanel,   app.leftLevelLabel, app.rightLevelLabel, app.panPanel,
                                  app.leftCheckBox, app.rightCheckBox,  app.volumePanel,     app.mainPanel,
                                  app.stopButton,   app.pinkButton,     app.aboutButton,     app.exitButton};
  for (gui::Gadget* gadget : gadgets) {
    SCOPED_TRACE(gadget->Text());
    const double regularInk = ink::CaptionInk(*gadget, *regular);
    const double boldInk = ink::CaptionInk(*gadget, *app.mainFont);  // leaves the gadget in its own font
    ASSERT_GT(regularInk, 0.0);
    EXPECT_GE(boldInk / regularInk, ink::kVisiblyBoldInkRatio) << "bold " << boldInk << ", regular " << regularInk;
  }
}

}  // namespace
}  // namespace sornel::app
