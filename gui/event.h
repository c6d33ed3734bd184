#pragma once

namespace sornel::gui {

// Anything that can be the source of an event: gadgets and timers. Sources are compared by identity only
// (the application's loops compare an event's source with the gadgets they hold); an event never
// dereferences its source.
class EventSource {
 public:
  EventSource() = default;
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;
  virtual ~EventSource() = default;
};

// The event ids the application acts on. The queue carries any int; every other id is ignored by the
// application's loops.
enum class EventId : int {
  // The user asked to close a window. Source: the window, which stays open until it is freed.
  WindowClose = 16387,
  // One tick of a timer. Source: the timer.
  TimerTick = 2049,
  // The user worked a gadget. Source: the gadget. Data: a check box's new state (1 or 0), a slider's new
  // value, 0 for a push button.
  GadgetAction = 8193,
};

struct Event {
  EventId id = EventId::TimerTick;
  const EventSource* source = nullptr;
  int data = 0;
};

}  // namespace sornel::gui
