#include "streams/recording.h"

#include "streams/blobs.h"

// Both labels are defined around the included bytes in recording.S.
extern "C" const uint8_t sornel_recording_zip_start[];
extern "C" const uint8_t sornel_recording_zip_end[];

namespace sornel {

const uint8_t* EmbeddedRecordingAddress() { return sornel_recording_zip_start; }

int32_t EmbeddedRecordingLength() {
  return static_cast<int32_t>(sornel_recording_zip_end - sornel_recording_zip_start);
}

int RegisterEmbeddedRecording() {
  return RegisterImageBlob("perfect.zip", EmbeddedRecordingAddress(), EmbeddedRecordingLength());
}

}  // namespace sornel
