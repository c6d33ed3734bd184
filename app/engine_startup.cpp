#include "app/engine_startup.h"

namespace sornel::app {

void StartEngineModules() {
  // Engine hook: registering "perfect.zip" and starting the modules go here.
}

void SelectAudioOutput() {
  // Engine hook: selecting the audio and stream drivers by the name "Ormix RtAudio" goes here.
}

}  // namespace sornel::app
