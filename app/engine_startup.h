#pragma once

namespace sornel::app {

// The two halves of the engine start-up, called by Application's start-up sequence.
// Threads: main only.

// Whether the start-up opens the audio output device. The program always does; in-process tests build the
// whole application without it, and then render the mixer off-line with MixAll.
enum class AudioOutput {
  Device,  // the RtAudio driver is created, registered as "Ormix RtAudio" and selected
  None,    // no output driver is created or selected: nothing calls MixAll but the caller
};

// First half, the very first actions of the process: registers the embedded archive as "perfect.zip", then
// starts, each once, the engine core and (with AudioOutput::Device) the RtAudio driver module, the WAV loader,
// and the zip entry stream with the buffered stream it needs. Also routes the engine's user messages
// (Notify) to the toolkit's information box.
void StartEngineModules(AudioOutput output);

// Second half, after the fonts and before the main window: with AudioOutput::Device, selects the audio driver
// and then the stream driver by the name "Ormix RtAudio", which opens and starts the output stream. Both
// results are ignored: without a device the stream-driver registry has told the user so, and the program
// runs on silent. With AudioOutput::None it does nothing.
void SelectAudioOutput(AudioOutput output);

// The output's housekeeping, run on every timer tick: the current driver notices a lost stream
// (and says so once) and closes a stream over which nothing has sounded for a while. With
// AudioOutput::None it does nothing.
void ServiceAudioOutput(AudioOutput output);

// Before "PINK !" loads: the output stops for the moment and drops the silence it holds, so the new
// sound is heard as soon as it is mixed. With AudioOutput::None it does nothing.
void HoldAudioOutput(AudioOutput output);

// After "PINK !" has its channel: the output runs again. A held stream starts again; a stream that
// was closed (idle) or lost, or that never opened, is opened anew with a fresh choice of sound
// system and device — the start-up's own path, with its message when nothing can play. With
// AudioOutput::None it does nothing.
void ResumeAudioOutput(AudioOutput output);

}  // namespace sornel::app
