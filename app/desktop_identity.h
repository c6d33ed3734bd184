#pragma once

#include <string>

namespace sornel::app {

// The PULSE_PROP value that carries the program's stream properties to the sound server: application.icon_name
// and application.id (both the application id), followed by `existing`, the variable's present value (null or
// empty when unset), so that a key the user set there wins over ours. RtAudio's stream takes no property list of
// its own, so libpulse's PULSE_PROP is the only way in; the application's name comes from RtAudio's stream name.
// No media role is set: the server keeps a stream's volume between runs under its role when it has one
// (PulseAudio's stream-restore: "sink-input-by-media-role:..."), shared with every stream of that role; without
// one it is kept under the application id, Sornel's own. A reference level must not take another program's.
std::string StreamPropertiesWith(const char* existing);

// Makes the program known to the desktop and the sound server: sets PULSE_PROP as above, and names the
// application to the toolkit (name, desktop file name, window icon). Changes the environment, so it must run
// in main before any thread starts, and before the engine opens the output stream.
void IdentifyToDesktop();

}  // namespace sornel::app
