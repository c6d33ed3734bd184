#pragma once
// The program's reference recording: the archive perfect.zip (one deflated entry, perfect.wav),
// built by the recording generator and included in the program image at build time.
//
// Threads: any thread; the bytes are read-only and never change.

#include <cstdint>

// The embedded perfect.zip, part of the program image for the whole run.
const uint8_t* EmbeddedRecordingAddress();
int32_t EmbeddedRecordingLength();  // end minus start of the included bytes
