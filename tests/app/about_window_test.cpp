// The about window: its layout, its ways of closing, the addresses it opens, and the main window's events it
// swallows while it is open.
#include "app/about_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/application.h"
#include "app/maker_pages.h"
#include "gui/styles.h"
#include "gui/toolkit.h"
#include "gui/user_input.h"
#include "tests/gui/ink.h"

namespace sornel::app {
namespace {

constexpr const char* kAboutTitle = "SORNEL V1.0.1 - by QUORVEL AUDIO";

// Clicks the about window's button `text` from inside the about window's own loop, as soon as the window is on
// screen (its first poll comes before the window exists). Gives up after about a second and closes whatever
// loop is waiting, so a broken window fails the test instead of hanging it.
void ClickInAboutWindowWhenShown(const char* text, bool& clicked, int triesLeft = 200) {
  gui::RunInsideQtLoop(
      [text, &clicked, triesLeft] {
        if (gui::UserClickButtonIn(kAboutTitle, text)) {
          clicked = true;
        } else if (triesLeft > 0) {
          ClickInAboutWindowWhenShown(text, clicked, triesLeft - 1);
        } else {
          gui::PostEvent({gui::EventId::WindowClose, nullptr, 0});
        }
      },
      5);
}

// Records the addresses the about window asks to open, and puts the desktop back afterwards.
class About : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = gui::SetAddressOpener([this](const std::string& address) {
      opened.push_back(address);
      return false;  // not opened: the window must close anyway
    });
    font = gui::LoadFont("Tahoma", 8.0, true, false, false, false);
  }
  void TearDown() override {
    gui::SetAddressOpener(previous_);
    EXPECT_EQ(gui::PendingEventCount(), 0);
  }

  std::vector<std::string> opened;
  std::unique_ptr<gui::Font> font;

 private:
  gui::AddressOpener previous_;
};

TEST_F(About, EveryGadgetIsWhereItsTableSays) {
  AboutWindow about(*font);
  namespace style = gui::style;
  struct Case {
    const char* name;
    const gui::Gadget* gadget;
    gui::Rect rect;
    int style;
    std::string text;
  };
  const Case cases[] = {
      {"aboutWindow", about.aboutWindow.get(), {220, 220, 364, 285}, style::kWindow, kAboutTitle},
      {"okButton", about.okButton, {146, 218, 75, 23}, style::kDefaultButton, "OK"},
      {"title", about.titleLabel, {52, 20, 250, 14}, style::kLabelCentred, "SORNEL V1.0.1"},
      {"subtitle",
       about.subtitleLabel,
       {52, 45, 270, 14},
       style::kLabelCentred,
       "AUDIO REFERENCE PINK NOISE GENERATOR"},
      {"siteButton", about.siteButton, {80, 106, 200, 23}, style::kPushButton, "WWW.QUORVELAUDIO.COM"},
      {"facebookButton", about.facebookButton, {80, 138, 200, 23}, style::kPushButton, "Quorvel Audio @ FACEBOOK"},
      {"twitterButton", about.twitterButton, {80, 170, 200, 23}, style::kPushButton, "Quorvel Audio @ TWITTER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.gadget, nullptr);
    EXPECT_EQ(c.gadget->Geometry(), c.rect);
    EXPECT_EQ(c.gadget->Style(), c.style);
    EXPECT_EQ(c.gadget->Text(), c.text);
    EXPECT_TRUE(c.gadget->IsVisible());
    if (c.gadget != about.aboutWindow.get()) {
      EXPECT_EQ(c.gadget->ShownFont(), font->Matched());
    }
  }
  // The window itself keeps the toolkit's font.
  EXPECT_NE(about.aboutWindow->ShownFont(), font->Matched());
}

TEST_F(About, EveryCaptionInTheAboutFontIsVisiblyBold) {
  Application app{AudioOutput::None};
  AboutWindow about(*app.aboutFont);
  const auto regular = gui::LoadFont("Tahoma", 8.0, false, false, false, false);
  gui::Gadget* const gadgets[] = {about.okButton,   about.titleLabel,     about.subtitleLabel,
                                  about.siteButton, about.facebookButton, about.twitterButton};
  for (gui::Gadget* gadget : gadgets) {
    SCOPED_TRACE(gadget->Text());
    const double regularInk = ink::CaptionInk(*gadget, *regular);
    const double boldInk = ink::CaptionInk(*gadget, *app.aboutFont);  // leaves the gadget in its own font
    ASSERT_GT(regularInk, 0.0);
    EXPECT_GE(boldInk / regularInk, ink::kVisiblyBoldInkRatio) << "bold " << boldInk << ", regular " << regularInk;
  }
}

TEST_F(About, EachWayOutClosesTheWindowAfterAtMostOneOpenRequest) {
  struct Case {
    const char* name;
    gui::Button* AboutWindow::*button;  // nullptr: the close box
    const char* address;                // nullptr: nothing opened
  };
  const Case cases[] = {
      {"OK", &AboutWindow::okButton, nullptr},
      {"site", &AboutWindow::siteButton, maker::kSiteAddress},
      {"facebook", &AboutWindow::facebookButton, maker::kFacebookAddress},
      {"twitter", &AboutWindow::twitterButton, maker::kTwitterAddress},
      {"close box", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    opened.clear();
    AboutWindow about(*font);
    if (c.button != nullptr) {
      gui::UserClick(*(about.*c.button));
      gui::UserClick(*about.siteButton);  // a second click behind the first must not open a page
    } else {
      gui::UserClose(*about.aboutWindow);
    }
    about.RunUntilClosed();
    EXPECT_FALSE(about.IsOpen());
    EXPECT_FALSE(gui::UserClickButtonIn(kAboutTitle, "OK"));
    if (c.address != nullptr) {
      EXPECT_EQ(opened, std::vector<std::string>{c.address});
    } else {
      EXPECT_TRUE(opened.empty());
    }
  }
}

TEST_F(About, TheMainWindowsTicksAndActionsAreDroppedWhileItIsOpen) {
  Application app{AudioOutput::None};
  std::vector<std::string> calls;
  auto record = [&calls](const char* name) { return [&calls, name] { calls.push_back(name); }; };
  app.targets.refreshLevels = record("RefreshLevels");
  app.targets.onPink = record("OnPink");
  app.targets.onLeft = record("OnLeft");
  app.targets.onStop = record("OnStop");
  app.targets.onExit = record("OnExit");
  app.targets.onVolume = [&calls](double) { calls.push_back("OnVolume"); };

  AboutWindow about(*font);
  gui::PostEvent({gui::EventId::TimerTick, app.refreshTimer.get(), 0});
  gui::UserClick(*app.pinkButton);
  gui::UserClick(*app.leftCheckBox);
  gui::UserDragSlider(*app.volumeSlider, 4);
  gui::UserClick(*app.stopButton);
  gui::UserClick(*app.exitButton);
  gui::PostEvent({static_cast<gui::EventId>(777), about.okButton, 0});  // an unknown id, even from OK
  gui::UserClick(*about.okButton);
  about.RunUntilClosed();

  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(opened.empty());
  // The gadgets themselves moved: the toolkit flips and slides them whoever reads the events.
  EXPECT_EQ(app.leftCheckBox->State(), 0);
  EXPECT_EQ(app.volumeSlider->Value(), 4);

  // Back in the main loop, the next tick refreshes the readout again.
  for (;;) {
    const gui::Event event = gui::WaitEvent();
    app.Dispatch(event);
    if (event.id == gui::EventId::TimerTick) break;
  }
  EXPECT_EQ(calls, std::vector<std::string>{"RefreshLevels"});
  app.refreshTimer.reset();
}

TEST_F(About, TheAboutButtonShowsTheWindowAndOkReturnsToTheMainLoop) {
  Application app{AudioOutput::None};
  app.refreshTimer.reset();
  bool clicked = false;
  // Clicked from inside the about window's own loop, once the window is on screen.
  ClickInAboutWindowWhenShown("OK", clicked);
  gui::UserClick(*app.aboutButton);
  app.Dispatch(gui::WaitEvent());
  EXPECT_TRUE(clicked);
  EXPECT_FALSE(gui::UserClickButtonIn(kAboutTitle, "OK"));
  EXPECT_TRUE(opened.empty());
}

TEST_F(About, APageButtonFromTheAboutButtonOpensItsPageOnce) {
  Application app{AudioOutput::None};
  app.refreshTimer.reset();
  bool clicked = false;
  ClickInAboutWindowWhenShown("Quorvel Audio @ TWITTER", clicked);
  ShowAbout(*app.aboutFont);
  EXPECT_TRUE(clicked);
  EXPECT_EQ(opened, std::vector<std::string>{maker::kTwitterAddress});
}

}  // namespace
}  // namespace sornel::app
