#include "app/engine_startup.h"

#include <string>

#include "engine/audio_driver.h"
#include "engine/functions.h"
#include "engine/notify.h"
#include "gui/toolkit.h"
#include "output/audio_startup.h"
#include "output/rtaudio_driver.h"
#include "streams/recording.h"

namespace sornel::app {

void StartEngineModules(AudioOutput output) {
  // The blob comes first: the zip factory opens "incbin::perfect.zip" through it. A second registration (a
  // second Application in one test process) changes nothing.
  RegisterEmbeddedRecording();
  // The window system before the audio: without a display the program ends here, with one line that says so,
  // before any sound server is asked anything.
  gui::StartToolkit();
  // The engine's few user-visible messages (a driver that cannot start) become information boxes.
  SetNotifySink([](const std::string& text, int serious) { gui::Notify(text, serious != 0); });
  // Device enumeration happens here, when the driver is created and registered under its name.
  StartAudioEngine(output == AudioOutput::Device);
}

void SelectAudioOutput(AudioOutput output) {
  if (output != AudioOutput::Device) return;
  SelectAudioDriver(kOutputDriverName);
  // Finds the stream already running and does nothing more, or shows the registry's message when the driver
  // could not start.
  SelectStreamDriver(kOutputDriverName);
}

void ServiceAudioOutput(AudioOutput output) {
  if (output != AudioOutput::Device) return;
  CurrentAudioDriver()->Idle();
}

void HoldAudioOutput(AudioOutput output) {
  if (output != AudioOutput::Device) return;
  CurrentAudioDriver()->Hold();
}

void ResumeAudioOutput(AudioOutput output) {
  if (output != AudioOutput::Device) return;
  if (dynamic_cast<TOrmixRtAudioDriver*>(CurrentAudioDriver()) != nullptr) {
    // Starts the held stream, or opens a new one; the registry tells the user when it cannot.
    SelectStreamDriver(kOutputDriverName);
    return;
  }
  // The start-up found no output: try it all again, the same way.
  SelectAudioOutput(output);
}

}  // namespace sornel::app
