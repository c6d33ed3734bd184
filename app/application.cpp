#include "app/application.h"

#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "app/about_window.h"
#include "app/engine_startup.h"
#include "app/level_readout.h"
#include "engine/audio_driver.h"
#include "engine/fade_out.h"
#include "engine/functions.h"
#include "engine/mixer.h"
#include "engine/ormix_wrappers.h"
#include "gui/styles.h"
#include "gui/toolkit.h"
#include "streams/bank.h"
#include "streams/stream_exceptions.h"

namespace sornel::app {

namespace {

constexpr const char* kMainTitle = "SORNEL V1.0.1 - AUDIO REFERENCE PINK NOISE GENERATOR";
constexpr double kRefreshesPerSecond = 12.0;
constexpr int kSliderSteps = 20;  // positions 0..20 are volumes 0.0..1.0 in steps of 0.05
constexpr int kPlayOnce = 0;      // loop mode: the recording plays once and its channel then stops by itself
constexpr float kFadeStep = 0.04f;
constexpr float kPanCentre = 0.0f;
constexpr float kPanSilenceLeft = 1.0f;    // left gain 1 − p = 0
constexpr float kPanSilenceRight = -1.0f;  // right gain 1 − |p| = 0

std::unique_ptr<gui::Font> LoadTahoma() { return gui::LoadFont("Tahoma", 8.0, true, false, false, false); }

template <typename Target, typename... Args>
void CallIfBuilt(const Target& target, Args... args) {
  if (target) target(args...);
}

}  // namespace

Application::Application(AudioOutput audioOutput) : output(audioOutput) {
  StartEngineModules(output);
  aboutFont = LoadTahoma();
  mainFont = LoadTahoma();
  SelectAudioOutput(output);
  BuildMainWindow();
  volume = 1.0f;
  channel.reset();
  recording.reset();
  refreshTimer = gui::CreateTimer(kRefreshesPerSecond);
  targets.refreshLevels = [this] { RefreshLevels(); };
  targets.serviceOutput = [this] { ServiceAudioOutput(output); };
  targets.onPink = [this] { OnPink(); };
  targets.onLeft = [this] { OnLeft(); };
  targets.onRight = [this] { OnRight(); };
  // The readout stands still while the about window is open, but the output's housekeeping goes on.
  targets.showAbout = [this] { ShowAbout(*aboutFont, [this] { ServiceAudioOutput(output); }); };
  targets.onExit = [this] { OnExit(); };
  targets.onVolume = [this](double position) { OnVolume(position); };
  targets.onStop = [this] { OnStop(); };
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
      CallIfBuilt(targets.serviceOutput);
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
  if (!channel) return;
  gui::Poll();
  double left = 0.0;
  double right = 0.0;
  ChannelLevels(channel, &left, &right);
  ShowLevels(left, right, ChannelPosition(channel, 2), *leftLevelLabel, *rightLevelLabel);
}

void Application::OnPink() {
  volumeSlider->SetValue(kSliderSteps);
  if (channel) {
    // Silent at once; the fade then only sets volumes on a stopped channel, which is the pause the user
    // hears between the old sound and the new one.
    ChannelStop(channel);
    FadeOut(*channel);
    channel.reset();
  }
  // Nothing plays now. The output stops and drops the silence it has queued, so that once the new channel
  // plays, its first block is the first thing the device gets.
  HoldAudioOutput(output);
  // The previous bank goes before the new one is read: no channel uses it any more, and holding it through the
  // load would keep a second copy's worth of memory at the peak. The released channel, which still holds it through
  // its music, goes now rather than at the next block (the held output mixes none).
  DisposeIdleChannels();
  recording.reset();
  try {
    recording = TBank::Load(recordingUrl);
  } catch (const TStreamReadException&) {
    recording.reset();
  } catch (const std::bad_alloc&) {
    recording.reset();
  }
  if (recording) channel = PrepareMusicChannel(recording, kPlayOnce);
  if (channel) ChannelResume(channel);
  // Starts the held output again, or opens it anew when it was closed or lost (telling the user when nothing
  // can play).
  ResumeAudioOutput(output);
  if (!channel) {
    // Nothing to play: say so and stay idle. The other handlers and the readout cope with no channel.
    gui::Notify(kRecordingFailedMessage, false);
  }
}

void Application::OnStop() {
  if (channel) {
    ChannelStop(channel);
    channel.reset();
  }
  volumeSlider->SetValue(kSliderSteps);
}

void Application::OnVolume(double position) {
  volume = static_cast<float>(position / static_cast<double>(kSliderSteps));
  if (channel) ChannelSetVolume(channel, volume);
}

void Application::OnLeft() { OnPanCheckBox(*leftCheckBox, kPanSilenceLeft); }

void Application::OnRight() { OnPanCheckBox(*rightCheckBox, kPanSilenceRight); }

void Application::OnPanCheckBox(const gui::Button& clicked, float silencingPan) {
  if (!channel) {
    leftCheckBox->SetState(1);
    rightCheckBox->SetState(1);
    return;
  }
  if (clicked.State() == 0) ChannelSetPan(channel, silencingPan);
  const bool leftSelected = leftCheckBox->State() != 0;
  const bool rightSelected = rightCheckBox->State() != 0;
  if (leftSelected && rightSelected) ChannelSetPan(channel, kPanCentre);
  if (!leftSelected && !rightSelected) {
    // Both sides silenced would be no sound at all: back to both.
    ChannelSetPan(channel, kPanCentre);
    leftCheckBox->SetState(1);
    rightCheckBox->SetState(1);
  }
}

void Application::OnExit() {
  if (channel) FadeOut(*channel);
  // std::exit runs the end-of-run hooks, which shut the audio driver down.
  std::exit(0);
}

void Application::FadeOut(TChannel& fading) {
  sornel::FadeOut(fading, volume, kFadeStep, [] { gui::Poll(); });
}

}  // namespace sornel::app
