#pragma once

namespace sornel::app {

// The two halves of the engine start-up, called by Application's start-up sequence.
// Threads: main only.

// First half, the very first actions of the process: register the embedded archive, then start the engine,
// output, loader and stream modules in their fixed order.
// EMPTY UNTIL THE ENGINE IS BUILT: the window then comes up the same way, without sound.
void StartEngineModules();

// Second half, after the fonts and before the main window: select the audio output driver by its name.
// EMPTY UNTIL THE ENGINE IS BUILT.
void SelectAudioOutput();

}  // namespace sornel::app
