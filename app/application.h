#pragma once

#include <memory>
#include <string>

#include "app/engine_startup.h"
#include "app/event_targets.h"
#include "gui/button.h"
#include "gui/event.h"
#include "gui/font.h"
#include "gui/label.h"
#include "gui/panel.h"
#include "gui/slider.h"
#include "gui/timer.h"
#include "gui/window.h"
#include "streams/recording.h"

class TBank;
class TChannel;

namespace sornel::app {

// What "PINK !" tells the user when the recording does not load or no loader accepts it.
inline constexpr const char* kRecordingFailedMessage = "Unable to load the reference recording";

// The application: its state, its main window and the main event loop. There is one per process; it lives
// until the process ends, which happens only through std::exit(0) (closing the main window, or "EXIT").
// Threads: main only.
class Application {
 public:
  // Start-up: engine start-up first half; `aboutFont` then `mainFont`; engine start-up second half;
  // `mainWindow` with `mainFont`; a 10 ms wait and a poll; the gadgets in table order, each given its font;
  // both check boxes selected; the slider's range 0 to 20 and then its value 20; `volume` 1.0;
  // `refreshTimer` at 12 ticks a second; every target wired to its handler below.
  // `output` says whether the engine start-up opens the audio device (the program) or not (in-process tests,
  // which then drive the mixer themselves).
  explicit Application(AudioOutput output);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Polls once more and runs the main event loop. Never returns.
  [[noreturn]] void Run();

  // One pass of the main loop's body for one event:
  //   WindowClose → ends the process at once with exit status 0 (source not tested);
  //   TimerTick   → refreshLevels, then serviceOutput (source not tested);
  //   GadgetAction → the first match of the source among pinkButton, leftCheckBox, rightCheckBox,
  //                  aboutButton, exitButton, volumeSlider (with the data as a double), stopButton;
  //   anything else → nothing.
  void Dispatch(const gui::Event& event);

  // One refresh of the level readout. While no channel exists it does nothing and both labels keep their
  // texts. Otherwise: polls the toolkit, reads the channel's two meter levels and its position in
  // milliseconds, and writes the labels as ShowLevels does ("---" for a level not above 0 dB, the figures
  // once the position has passed 1 ms).
  void RefreshLevels();

  // "PINK !": the slider back to 20 (`volume` unchanged); a current channel is stopped, faded out with
  // FadeOut and released; the audio output is held (it drops the silence it has queued); then the recording
  // is loaded from `recordingUrl` into `recording` (releasing the previous bank), given to PrepareMusicChannel
  // with loop mode 0, the new channel is started at volume 1.0 and pan 0, and the output runs again — reopened
  // with a fresh choice of sound system if it was closed or lost, with the start-up's message if nothing can
  // play. When the recording does not load (no such stream, a read error, memory running out, or no loader
  // accepts it) the user gets kRecordingFailedMessage and no channel exists afterwards.
  void OnPink();

  // "STOP": stops and releases the current channel, if any (`recording` stays); the slider back to 20,
  // `volume` unchanged.
  void OnStop();

  // The slider: `volume` ← position / 20 (in double, stored as float); applied to the current channel.
  void OnVolume(double position);

  // "LEFT" and "RIGHT", called after the toolkit has flipped the box. Without a channel both boxes are set
  // selected. With one: the clicked box cleared silences its side (pan +1 for LEFT, −1 for RIGHT); both
  // selected centres the pan; neither selected centres the pan and selects both boxes, LEFT first. The boxes'
  // states are read from the toolkit each time; nothing keeps a copy of them or of the pan.
  void OnLeft();
  void OnRight();

  // "EXIT": fades the current channel out, if any, then ends the process with exit status 0.
  [[noreturn]] void OnExit();

  // The fade shared by OnPink and OnExit. Starting at `volume`, while the ramp is not negative: waits 7 ms,
  // sets the ramp value as the channel's volume, and takes the single-precision 0.04 off it (from 1.0 that is
  // 25 values, 1.0 … 0.0399998, about 175 ms). Then waits 25 ms, stops the channel, waits 25 ms, polls the
  // toolkit once and waits 25 ms. Blocks the event loop throughout.
  void FadeOut(TChannel& fading);

  // What Dispatch runs: every target is wired to its handler by the constructor; tests may replace them.
  EventTargets targets;

  // Whether this application plays through the audio output device (the program) or not (in-process tests).
  const AudioOutput output;

  // Application state. `volume` is the volume setting, 0.0 to 1.0.
  float volume = 1.0f;
  // The channel of the current playback; none at start and after "STOP".
  std::shared_ptr<TChannel> channel;
  // The recording loaded by the last "PINK !"; replaced by the next one.
  std::shared_ptr<TBank> recording;
  // Where "PINK !" loads from. Fixed in the program; tests point it elsewhere to make loading fail.
  std::string recordingUrl = kRecordingUrl;

  std::unique_ptr<gui::Font> aboutFont;
  std::unique_ptr<gui::Font> mainFont;

  // The main window owns its gadgets; the pointers below borrow them and live as long as it does.
  std::unique_ptr<gui::Window> mainWindow;
  gui::Panel* levelPanel = nullptr;
  gui::Label* leftLevelLabel = nullptr;
  gui::Label* rightLevelLabel = nullptr;
  gui::Panel* panPanel = nullptr;
  gui::Button* leftCheckBox = nullptr;
  gui::Button* rightCheckBox = nullptr;
  gui::Panel* volumePanel = nullptr;
  gui::Slider* volumeSlider = nullptr;
  gui::Panel* mainPanel = nullptr;
  gui::Button* stopButton = nullptr;
  gui::Button* pinkButton = nullptr;
  gui::Button* aboutButton = nullptr;
  gui::Button* exitButton = nullptr;

  std::unique_ptr<gui::Timer> refreshTimer;

 private:
  void BuildMainWindow();
  // OnLeft and OnRight: `silencingPan` is the pan that silences the clicked box's side.
  void OnPanCheckBox(const gui::Button& clicked, float silencingPan);
};

}  // namespace sornel::app
