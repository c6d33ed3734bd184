#pragma once
// User-visible information messages ("Notify"). The engine and the output driver report the few
// messages a user must see through here; the application routes them to a message box, tests read
// them. Until a sink is installed, messages go to standard error.
//
// Threads: main thread only (the sink may open a modal box).

#include <functional>
#include <string>

// Shows `text`; `serious` 0 asks for an information box.
void Notify(const std::string& text, int serious);

namespace sornel {

using NotifySink = std::function<void(const std::string& text, int serious)>;

// Replaces the sink and gives the previous one back (an empty sink restores the default).
NotifySink SetNotifySink(NotifySink sink);

}  // namespace sornel
