#pragma once

#include <string>

namespace sornel::app {

// The PULSE_PROP value that carries the program's stream properties to the sound server: application.icon_name
// and application.id (both the application id), the output's own (TransparentStreamProperties: no remixing, the
// best resampler), followed by `existing`, the variable's present value (null or empty when unset), so that a key
// the user set there wins over ours. RtAudio's stream takes no property list of its own, so libpulse's PULSE_PROP
// is the only way in; the application's name comes from RtAudio's stream name.
// No media role is set: the server keeps a stream's volume between runs under its role when it has one
// (PulseAudio's stream-restore: "sink-input-by-media-role:..."), shared with every stream of that role; without
// one it is kept under the application id, Sornel's own. A reference level must not take another program's.
std::string StreamPropertiesWith(const char* existing);

// Sets PULSE_PROP as above. Changes the environment, so it must run in main before any thread starts, and
// before the engine opens the output stream.
void SetStreamProperties();

// Makes the program known to the desktop and the sound server: SetStreamProperties, and names the application
// to the toolkit (name, desktop file name, window icon). The same rule: in main, before any thread starts.
void IdentifyToDesktop();

}  // namespace sornel::app
