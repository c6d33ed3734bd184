#include "output/audio_startup.h"

#include "engine/functions.h"
#include "output/rtaudio_driver.h"
#include "output/wav.h"
#include "streams/recording.h"
#include "streams/zip_stream.h"

namespace sornel {

void StartAudioEngine(bool withOutputDevice) {
  // The blob first: the zip factory registered below opens "incbin::perfect.zip" through it.
  RegisterEmbeddedRecording();
  StartOrmixEngine();
  if (withOutputDevice) StartRtAudioDriverModule();
  StartWavModule();
  StartZipStreamModule();  // starts the buffered stream first
}

RtAudioDriver* OutputDriver() {
  TOrmixRtAudioDriver* frontEnd = TOrmixRtAudioDriver::Existing();
  return frontEnd ? dynamic_cast<RtAudioDriver*>(frontEnd->_driver.get()) : nullptr;
}

}  // namespace sornel
