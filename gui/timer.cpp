#include "gui/timer.h"

#include <QTimer>
#include <climits>
#include <cmath>

#include "gui/toolkit.h"

namespace sornel::gui {

Timer::Timer(int periodInMilliseconds) : timer_(std::make_unique<QTimer>()) {
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(periodInMilliseconds);
  QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { PostEvent({EventId::TimerTick, this, 0}); });
  timer_->start();
}

Timer::~Timer() {
  timer_.reset();
  DiscardEventsFrom(this);
}

int Timer::PeriodInMilliseconds() const { return timer_->interval(); }

int TimerPeriodInMilliseconds(double ticksPerSecond) {
  if (!std::isfinite(ticksPerSecond) || ticksPerSecond <= 0.0) return 0;
  // Cut toward zero, as the rate's owner expects (12.0 per second gives 83 ms); a rate above 1000 per second
  // would cut to 0, which Qt treats as "whenever idle", so it is held at 1 ms.
  const double period = 1000.0 / ticksPerSecond;
  if (period < 1.0) return 1;
  if (period >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(period);
}

std::unique_ptr<Timer> CreateTimer(double ticksPerSecond) {
  StartToolkit();
  const int period = TimerPeriodInMilliseconds(ticksPerSecond);
  if (period == 0) return nullptr;
  return std::make_unique<Timer>(period);
}

}  // namespace sornel::gui
