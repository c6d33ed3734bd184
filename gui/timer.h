#pragma once

#include <memory>

#include "gui/event.h"

class QTimer;

namespace sornel::gui {

// Queues a TimerTick event, whose source is this timer, once per period until the timer is destroyed.
// Destroying it also drops its ticks still waiting in the queue.
// Threads: main only.
class Timer final : public EventSource {
 public:
  explicit Timer(int periodInMilliseconds);
  ~Timer() override;

  // The period the running Qt timer uses.
  int PeriodInMilliseconds() const;

 private:
  std::unique_ptr<QTimer> timer_;
};

// The period a rate turns into: 1000 / rate milliseconds cut to a whole number (83 for 12.0), at least 1.
// Gives 0 when the rate is not a positive finite number.
int TimerPeriodInMilliseconds(double ticksPerSecond);

// Starts a timer that ticks `ticksPerSecond` times a second, with the period above. Gives nullptr when the
// rate is not a positive finite number.
std::unique_ptr<Timer> CreateTimer(double ticksPerSecond);

}  // namespace sornel::gui
