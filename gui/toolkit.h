#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "gui/event.h"
#include "gui/rect.h"

class QWidget;

namespace sornel::gui {

// The toolkit's one event queue and the desktop services the application uses. Everything here runs on the
// main thread, the thread that first started the toolkit; Qt's own event loop runs only inside WaitEvent,
// Poll and Notify.

// Starts the toolkit (the Qt application object) if it is not running yet. The application object lives
// until the process ends and is never destroyed, so the process can end with std::exit from anywhere.
// The creation functions of gui/ call it themselves. When the window system cannot be reached (no display,
// or a display that does not answer) it writes one line naming the display to standard error and ends the
// process with exit status 1.
void StartToolkit();

// Names the program to the desktop. `name` becomes the application's name, which on X11 is the class part of
// every window's WM_CLASS (the name desktops match against a desktop entry's StartupWMClass). `desktopId` is
// the name of the program's desktop entry without ".desktop" (on Wayland the windows' app id) and the name of
// its icon in the icon theme, which the windows show when the theme has it. Call it before the toolkit starts
// or at least before the first window is created: windows created before keep what they had.
void IdentifyApplication(std::string_view name, std::string_view desktopId);

// Blocks until an event is queued and takes the oldest one. Qt's event loop runs meanwhile, so window-system
// messages, user input and timers are processed while it waits.
Event WaitEvent();

// Processes the pending window-system messages without waiting. A call made while a poll is running (from
// inside Qt's processing) does nothing and gives false; otherwise gives true.
bool Poll();

// How many events wait in the queue.
int PendingEventCount();

// For gui/ and for tests that need an event no gadget can make: appends one to the queue.
void PostEvent(const Event& event);

// For gui/: removes every queued event whose source is `source`.
void DiscardEventsFrom(const EventSource* source);

// For gui/: `area` (in `window`'s coordinates) of the top-level `window`'s backing store has been drawn into
// outside Qt's repaints. It goes to the window system, together with every other area drawn so, before the
// toolkit next waits for or polls events (WaitEvent, Poll, Notify): one write to the window system for all of
// them. A window freed meanwhile is skipped.
void ShowDrawnArea(QWidget& window, Rect area);

// Asks the desktop's browser to open a web address. Gives what the opener gives; callers may ignore it.
bool OpenAddress(std::string_view address);

// Who opens addresses. The default hands them to the desktop (QDesktopServices). Tests put a recorder here.
// Gives the previous opener.
using AddressOpener = std::function<bool(const std::string& address)>;
AddressOpener SetAddressOpener(AddressOpener opener);

// Shows an information message box kept above the other windows and returns when the user has closed it.
// `serious` shows the warning icon instead of the information icon.
void Notify(std::string_view text, bool serious);

}  // namespace sornel::gui
