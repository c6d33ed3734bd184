#pragma once
// The engine start-up that the window, `sornel --check` and `sornel --play` share: the embedded recording
// registered, the modules started in their order, the output driver found by its name.
//
// Threads: main only.

class RtAudioDriver;

namespace sornel {

// The name the RtAudio output driver is registered and selected under.
inline constexpr const char* kOutputDriverName = "Ormix RtAudio";

// Registers the embedded archive as "perfect.zip" (a second registration changes nothing), then starts, each
// once: the engine core, the RtAudio output driver when `withOutputDevice` (it is created here, which
// enumerates the devices, and registered as kOutputDriverName), the WAV music loader, and the zip entry stream
// with the buffered stream it needs. Nothing opens an output stream yet.
void StartAudioEngine(bool withOutputDevice);

// The RtAudio driver StartAudioEngine made, whether it is the current audio driver or not (it is not when it
// could not start); null before, or when the engine was started without an output device.
RtAudioDriver* OutputDriver();

}  // namespace sornel
