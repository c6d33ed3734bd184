/*
 * Builds a small window and runs a nested event loop over it, so the caller gets control back only
 * when that window is gone. The window pointer doubles as the loop's condition: the constructor
 * sets it, Free resets it, and the loop tests it before each wait. Clicks are told apart by
 * comparing the event's source with the borrowed gadget pointers.
 */
#include "app/about_window.h"

#include "app/maker_pages.h"
#include "gui/styles.h"
#include "gui/toolkit.h"

namespace sornel::app {

AboutWindow::AboutWindow(const gui::Font& aboutFont) {
  namespace style = gui::style;
  aboutWindow = gui::CreateWindow("SORNEL V1.0.1 - by QUORVEL AUDIO", {220, 220, 364, 285}, style::kWindow);
  okButton = &gui::CreateButton("OK", {146, 218, 75, 23}, *aboutWindow, style::kDefaultButton);
  okButton->SetFont(aboutFont);
  titleLabel = &gui::CreateLabel("SORNEL V1.0.1", {52, 20, 250, 14}, *aboutWindow, style::kLabelCentred);
  titleLabel->SetFont(aboutFont);
  subtitleLabel =
      &gui::CreateLabel("AUDIO REFERENCE PINK NOISE GENERATOR", {52, 45, 270, 14}, *aboutWindow, style::kLabelCentred);
  subtitleLabel->SetFont(aboutFont);
  siteButton = &gui::CreateButton(maker::kSiteCaption, {80, 106, 200, 23}, *aboutWindow, style::kPushButton);
  siteButton->SetFont(aboutFont);
  facebookButton = &gui::CreateButton("Quorvel Audio @ FACEBOOK", {80, 138, 200, 23}, *aboutWindow, style::kPushButton);
  facebookButton->SetFont(aboutFont);
  twitterButton = &gui::CreateButton("Quorvel Audio @ TWITTER", {80, 170, 200, 23}, *aboutWindow, style::kPushButton);
  twitterButton->SetFont(aboutFont);
}

// The borrowed pointers are cleared before the window that owns the gadgets goes, so none is left
// dangling. The reset makes IsOpen false, which is what ends RunUntilClosed.
void AboutWindow::Free() {
  okButton = siteButton = facebookButton = twitterButton = nullptr;
  titleLabel = subtitleLabel = nullptr;
  aboutWindow.reset();
}

void AboutWindow::RunUntilClosed(const std::function<void()>& onTick) {
  while (IsOpen()) {
    const gui::Event event = gui::WaitEvent();
    if (event.id == gui::EventId::TimerTick) {
      if (onTick) onTick();
    } else if (event.id == gui::EventId::WindowClose) {
      Free();
    } else if (event.id == gui::EventId::GadgetAction) {
      const gui::EventSource* source = event.source;
      // Stays null for a source that is none of the three page buttons, and the window then stays
      // open.
      const char* address = nullptr;
      if (source == okButton) {
        // The gadget pointers are null from here on, so the comparisons below are skipped and the
        // loop test ends the loop.
        Free();
        continue;
      }
      if (source == siteButton) {
        address = maker::kSiteAddress;
      } else if (source == facebookButton) {
        address = maker::kFacebookAddress;
      } else if (source == twitterButton) {
        address = maker::kTwitterAddress;
      }
      if (address != nullptr) {
        gui::OpenAddress(address);  // a page that cannot be opened is not reported
        Free();
      }
    }
  }
}

void ShowAbout(const gui::Font& aboutFont, const std::function<void()>& onTick) {
  gui::Poll();
  AboutWindow about(aboutFont);
  gui::Poll();
  about.RunUntilClosed(onTick);
  gui::Poll();
}

}  // namespace sornel::app
