#pragma once

#include <string>

namespace sornel::app {

// The sound server's role for the program's output stream. A reference signal for calibrating speakers and levels
// is a test signal ("production" is for audio production tools, "music" for players). The role also decides
// where the server keeps the stream's volume between runs: PulseAudio's stream-restore files a stream that has a
// role under the role ("sink-input-by-media-role:test"), so Sornel shares that entry with other test-signal
// streams, apart from the players whose volume users change all day.
inline constexpr const char* kMediaRole = "test";

// The PULSE_PROP value that carries the program's stream properties to the sound server: application.icon_name
// and application.id (both the application id) and media.role, followed by `existing`, the variable's present
// value (null or empty when unset), so that a key the user set there wins over ours. RtAudio's stream takes no
// property list of its own, so libpulse's PULSE_PROP is the only way in; the application's name comes from
// RtAudio's stream name.
std::string StreamPropertiesWith(const char* existing);

// Makes the program known to the desktop and the sound server: sets PULSE_PROP as above, and names the
// application to the toolkit (name, desktop file name, window icon). Changes the environment, so it must run
// in main before any thread starts, and before the engine opens the output stream.
void IdentifyToDesktop();

}  // namespace sornel::app
