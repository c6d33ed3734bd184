#include "gui/toolkit.h"

#include <QApplication>
#include <QBackingStore>
#include <QDesktopServices>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QRegion>
#include <QString>
#include <QStyle>
#include <QStyleFactory>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "gui/qt_text.h"

namespace sornel::gui {

namespace {

// Areas of a top-level window's backing store drawn outside Qt's repaints and not yet sent to the window system.
struct DrawnAreas {
  QPointer<QWidget> window;
  QRegion region;
};

struct ToolkitState {
  std::deque<Event> queue;
  bool polling = false;
  AddressOpener opener;
  std::string iconName;  // the windows' icon in the icon theme; none when empty
  std::vector<DrawnAreas> drawn;
};

ToolkitState& State() {
  // Never destroyed: events, timers and windows may outlive any static destructor order.
  static ToolkitState* state = new ToolkitState;
  return *state;
}

bool OpenInDesktop(const std::string& address) {
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

// Qt's message handler while the application object is made. When the window system cannot be reached, Qt
// warns about it in several lines and then aborts the process; the user gets one line instead, and exit
// status 1. Warnings of the platform layer that come before that end are the same story and are dropped;
// every other message goes to the handler that was there before.
QtMessageHandler previousHandler = nullptr;

void StartUpMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool wayland = platform.startsWith("wayland");
    const QByteArray display = qgetenv(wayland ? "WAYLAND_DISPLAY" : "DISPLAY");
    if (display.isEmpty())
      std::fprintf(stderr, "sornel: cannot open a display: %s is not set\n", wayland ? "WAYLAND_DISPLAY" : "DISPLAY");
    else
      std::fprintf(stderr, "sornel: cannot open the display \"%s\"\n", display.constData());
    std::fflush(stderr);
    // Nothing else has started yet; ending here leaves no half-made window system behind.
    std::_Exit(1);
  }
  const char* category = context.category ? context.category : "";
  if (std::strncmp(category, "qt.qpa.", 7) == 0) return;
  if (previousHandler) previousHandler(type, context, message);
}

// Sends the areas ShowDrawnArea collected to the window system, one flush per window.
void FlushDrawnAreas() {
  ToolkitState& state = State();
  if (state.drawn.empty()) return;
  for (const DrawnAreas& areas : state.drawn) {
    QWidget* window = areas.window;
    if (window == nullptr) continue;
    QWindow* handle = window->windowHandle();
    QBackingStore* store = window->backingStore();
    if (handle != nullptr && store != nullptr && handle->isExposed()) store->flush(areas.region, handle);
  }
  state.drawn.clear();
}

void ApplyWindowIcon() {
  const std::string& name = State().iconName;
  if (name.empty()) return;
  // A program run from its build folder finds no installed icon; its windows then keep the toolkit's default.
  const QIcon icon = QIcon::fromTheme(QString::fromStdString(name));
  if (!icon.isNull()) QApplication::setWindowIcon(icon);
}

}  // namespace

void IdentifyApplication(std::string_view name, std::string_view desktopId) {
  // Both are kept by Qt when set before the application object exists.
  QCoreApplication::setApplicationName(ToQString(name));
  QGuiApplication::setDesktopFileName(ToQString(desktopId));
  State().iconName = std::string(desktopId);
  if (QApplication::instance() != nullptr) ApplyWindowIcon();
}

void StartToolkit() {
  if (QApplication::instance() != nullptr) return;
  // Qt keeps references to argc and argv for the application's lifetime.
  static int argc = 1;
  static char name[] = "sornel";
  static char* argv[] = {name, nullptr};
  // On X11 the backing store is sent to the server as plain image requests, not through shared memory: with
  // shared memory every paint first waits for the server to have read the last flush (a round trip each time
  // a label changes), and what is sent is small (a few changed characters, a window now and then). A value set
  // by the user is kept.
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
  previousHandler = qInstallMessageHandler(&StartUpMessages);
  // Deliberately never deleted: ending the process with std::exit (the application's two ways out) must not
  // run the application object's destructor under windows that are still alive.
  static QApplication* application = new QApplication(argc, argv);
  qInstallMessageHandler(previousHandler);
  // The classic look: 3D push buttons and group frames with the caption on the frame line.
  if (QStyle* classic = QStyleFactory::create(QStringLiteral("Windows"))) application->setStyle(classic);
  ApplyWindowIcon();
}

Event WaitEvent() {
  StartToolkit();
  ToolkitState& state = State();
  while (state.queue.empty()) {
    FlushDrawnAreas();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  Event event = state.queue.front();
  state.queue.pop_front();
  return event;
}

bool Poll() {
  StartToolkit();
  ToolkitState& state = State();
  if (state.polling) return false;
  state.polling = true;
  FlushDrawnAreas();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // Deferred deletions are not run by processEvents outside an exec loop; Qt's own helpers use them.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  state.polling = false;
  return true;
}

int PendingEventCount() { return static_cast<int>(State().queue.size()); }

void PostEvent(const Event& event) { State().queue.push_back(event); }

void DiscardEventsFrom(const EventSource* source) {
  std::erase_if(State().queue, [source](const Event& event) { return event.source == source; });
}

void ShowDrawnArea(QWidget& window, Rect area) {
  std::vector<DrawnAreas>& drawn = State().drawn;
  auto same = std::find_if(drawn.begin(), drawn.end(), [&window](const DrawnAreas& d) { return d.window == &window; });
  if (same == drawn.end()) same = drawn.insert(drawn.end(), {&window, QRegion()});
  same->region += QRect(area.x, area.y, area.width, area.height);
}

bool OpenAddress(std::string_view address) {
  StartToolkit();
  const std::string text(address);
  ToolkitState& state = State();
  return state.opener ? state.opener(text) : OpenInDesktop(text);
}

AddressOpener SetAddressOpener(AddressOpener opener) {
  AddressOpener previous = std::move(State().opener);
  State().opener = std::move(opener);
  if (!previous) previous = OpenInDesktop;
  return previous;
}

void Notify(std::string_view text, bool serious) {
  StartToolkit();
  FlushDrawnAreas();
  QMessageBox box(serious ? QMessageBox::Warning : QMessageBox::Information, QString(), ToQString(text),
                  QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  box.exec();
}

}  // namespace sornel::gui
