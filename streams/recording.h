#pragma once
// The program's reference recording: the archive perfect.zip (one stored entry, perfect.wav),
// built by the recording generator and included in the program image at build time.
//
// Threads: any thread; the bytes are read-only and never change.

#include <cstdint>

namespace sornel {

// Where the recording is loaded from: the entry perfect.wav of the embedded archive.
inline constexpr const char* kRecordingUrl = "zip::incbin::perfect.zip//perfect.wav";

// The embedded perfect.zip, part of the program image for the whole run.
const uint8_t* EmbeddedRecordingAddress();
int32_t EmbeddedRecordingLength();  // end minus start of the included bytes

// Registers the embedded archive as the blob "perfect.zip", so that "incbin::perfect.zip" and
// "zip::incbin::perfect.zip//perfect.wav" open. Its bytes are pages of the program file: streams
// read them from the file rather than through the pages (see RegisterImageBlob), so the archive
// costs no memory between loads. The first registration wins; gives 1 when this call added it, 0
// when the name was already registered.
int RegisterEmbeddedRecording();

}  // namespace sornel
