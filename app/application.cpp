#include "app/application.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/about_window.h"
#include "app/engine_startup.h"
#include "gui/styles.h"
#include "gui/toolkit.h"

namespace sornel::app {

namespace {

constexpr const char* kMainTitle = "SORNEL V1.0.1 - AUDIO REFERENCE PINK NOISE GENERATOR";
constexpr double kRefreshesPerSecond = 12.0;
constexpr int kSliderSteps = 20;  // positions 0..20 are volumes 0.0..1.0 in steps of 0.05

std::unique_ptr<gui::Font> LoadTahoma() { return gui::LoadFont("Tahoma", 8.0, true, false, false, false); }

template <typename Target, typename... Args>
void CallIfBuilt(const Target& target, Args... args) {
  if (target) target(args...);
}

}  // namespace

Application::Application() {
  StartEngineModules();
  aboutFont = LoadTahoma();
  mainFont = LoadTahoma();
  SelectAudioOutput();
  BuildMainWindow();
  volume = 1.0f;
  refreshTimer = gui::CreateTimer(kRefreshesPerSecond);
  targets.refreshLevels = [this] { RefreshLevels(); };
  targets.showAbout = [this] { ShowAbout(*aboutFont); };
}

void Application::BuildMainWindow() {
  namespace style = gui::style;
  mainWindow = gui::CreateWindow(kMainTitle, {40, 40, 565, 250}, style::kWindow);
  mainWindow->SetFont(*mainFont);
  // Let the window appear before it is filled.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  gui::Poll();

  levelPanel = &gui::CreatePanel({25, 25, 158, 110}, *mainWindow, style::kPanel, "dBfs (RMS +3dB)");
  levelPanel->SetFont(*mainFont);
  leftLevelLabel = &gui::CreateLabel("L = ---", {12, 22, 100, 24}, *levelPanel, style::kLabelLeft);
  leftLevelLabel->SetFont(*mainFont);
  rightLevelLabel = &gui::CreateLabel("R = ---", {12, 56, 100, 24}, *levelPanel, style::kLabelLeft);
  rightLevelLabel->SetFont(*mainFont);

  panPanel = &gui::CreatePanel({25, 150, 158, 47}, *mainWindow, style::kPanel, "PAN");
  panPanel->SetFont(*mainFont);
  leftCheckBox = &gui::CreateButton("LEFT", {10, 0, 68, 24}, *panPanel, style::kCheckBox);
  leftCheckBox->SetFont(*mainFont);
  leftCheckBox->SetState(1);
  rightCheckBox = &gui::CreateButton("RIGHT", {80, 0, 80, 24}, *panPanel, style::kCheckBox);
  rightCheckBox->SetFont(*mainFont);
  rightCheckBox->SetState(1);

  volumePanel = &gui::CreatePanel({200, 25, 335, 60}, *mainWindow, style::kPanel, "VOLUME");
  volumePanel->SetFont(*mainFont);
  // The slider keeps the toolkit's font.
  volumeSlider = &gui::CreateSlider({16, 5, 300, 38}, *volumePanel, style::kTrackBar);
  volumeSlider->SetRange(0, kSliderSteps);
  volumeSlider->SetValue(kSliderSteps);

  mainPanel = &gui::CreatePanel({200, 95, 335, 103}, *mainWindow, style::kPanel, "MAIN");
  mainPanel->SetFont(*mainFont);
  stopButton = &gui::CreateButton("STOP", {50, 8, 106, 23}, *mainPanel, style::kPushButton);
  stopButton->SetFont(*mainFont);
  pinkButton = &gui::CreateButton("PINK !", {180, 8, 106, 23}, *mainPanel, style::kPushButton);
  pinkButton->SetFont(*mainFont);
  aboutButton = &gui::CreateButton("ABOUT", {50, 50, 106, 23}, *mainPanel, style::kDefaultButton);
  aboutButton->SetFont(*mainFont);
  exitButton = &gui::CreateButton("EXIT", {180, 50, 106, 23}, *mainPanel, style::kDefaultButton);
  exitButton->SetFont(*mainFont);
}

void Application::Run() {
  gui::Poll();
  for (;;) Dispatch(gui::WaitEvent());
}

void Application::Dispatch(const gui::Event& event) {
  switch (event.id) {
    case gui::EventId::WindowClose:
      // At once: no fade, no stop. std::exit runs the end-of-run hooks, which shut the audio driver down.
      std::exit(0);
    case gui::EventId::TimerTick:
      CallIfBuilt(targets.refreshLevels);
      return;
    case gui::EventId::GadgetAction: {
      const gui::EventSource* source = event.source;
      if (source == pinkButton) {
        CallIfBuilt(targets.onPink);
      } else if (source == leftCheckBox) {
        CallIfBuilt(targets.onLeft);
      } else if (source == rightCheckBox) {
        CallIfBuilt(targets.onRight);
      } else if (source == aboutButton) {
        CallIfBuilt(targets.showAbout);
      } else if (source == exitButton) {
        CallIfBuilt(targets.onExit);
      } else if (source == volumeSlider) {
        CallIfBuilt(targets.onVolume, static_cast<double>(event.data));
      } else if (source == stopButton) {
        CallIfBuilt(targets.onStop);
      }
      return;
    }
  }
  // Any other id: nothing.
}

void Application::RefreshLevels() {
  // No channel exists until the controls create one, so there is nothing to read and both labels keep their
  // texts. With a channel: poll, read the channel's levels and its position in milliseconds, then ShowLevels.
}

}  // namespace sornel::app
