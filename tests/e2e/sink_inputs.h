#pragma once
// The streams playing on the test sound server, as its client API lists them (what `pactl list sink-inputs`
// shows, and what pavucontrol and the desktops' sound settings read).
//
// Threads: test thread only.

#include <map>
#include <string>
#include <vector>

namespace sornel::e2e {

// The property list of every sink input of the server at $PULSE_SERVER. Empty, with `why` set, when the
// server cannot be asked within a few seconds.
std::vector<std::map<std::string, std::string>> SinkInputProperties(std::string* why);

}  // namespace sornel::e2e
