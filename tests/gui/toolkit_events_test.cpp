// The one event queue: what user input, timers and the application's own calls put in it, in which order,
// and what freeing a window or a timer takes out of it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gui/button.h"
#include "gui/panel.h"
#include "gui/slider.h"
#include "gui/styles.h"
#include "gui/timer.h"
#include "gui/toolkit.h"
#include "gui/user_input.h"
#include "gui/window.h"

namespace sornel::gui {
namespace {

// Every test starts and ends with an empty queue.
class ToolkitEvents : public testing::Test {
 protected:
  // Polling first lets work left waiting in the toolkit run, so anything it queues is caught here
  // and not blamed on the test that follows.
  void SetUp() override {
    StartToolkit();
    Poll();
    ASSERT_EQ(PendingEventCount(), 0);
  }
  // Runs after the test's local windows and timers are destroyed, so events dropped with them no
  // longer count.
  void TearDown() override { EXPECT_EQ(PendingEventCount(), 0) << "a test left events behind"; }

  // Takes `count` events; only call with at least that many queued.
  static std::vector<Event> Take(int count) {
    std::vector<Event> events;
    for (int i = 0; i < count; ++i) events.push_back(WaitEvent());
    return events;
  }
};

TEST_F(ToolkitEvents, UserInputIsQueuedInTheOrderItHappened) {
  auto window = CreateWindow("order", {0, 0, 400, 300}, style::kWindow);
  Panel& panel = CreatePanel({0, 0, 380, 250}, *window, style::kPanel, "P");
  Button& stop = CreateButton("STOP", {0, 0, 100, 23}, panel, style::kPushButton);
  Button& about = CreateButton("ABOUT", {0, 30, 100, 23}, panel, style::kDefaultButton);
  Button& left = CreateButton("LEFT", {0, 60, 68, 24}, panel, style::kCheckBox);
  Slider& slider = CreateSlider({0, 100, 300, 38}, panel, style::kTrackBar);
  slider.SetRange(0, 20);
  slider.SetValue(20);
  // Set to 1 so that the user's click flips it to 0, the value its event must carry.
  left.SetState(1);

  UserClick(stop);
  UserDragSlider(slider, 7);
  UserClick(left);
  UserClose(*window);
  UserClick(about);
  // Exactly five: the range, value and state set above queue nothing, and each user action queues
  // one event.
  ASSERT_EQ(PendingEventCount(), 5);

  const std::vector<Event> events = Take(5);
  // What data carries depends on the source: the new value for a slider, the new state for a check
  // box, and 0 for push buttons and for a window close.
  struct Expected {
    EventId id;
    const EventSource* source;
    int data;
  };
  const Expected expected[] = {{EventId::GadgetAction, &stop, 0},
                               {EventId::GadgetAction, &slider, 7},
                               {EventId::GadgetAction, &left, 0},
                               {EventId::WindowClose, window.get(), 0},
                               {EventId::GadgetAction, &about, 0}};
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].id, expected[i].id);
    EXPECT_EQ(events[i].source, expected[i].source);
    EXPECT_EQ(events[i].data, expected[i].data);
  }
}

TEST_F(ToolkitEvents, ACheckBoxIsFlippedBeforeItsActionIsReported) {
  auto window = CreateWindow("check", {0, 0, 200, 100}, style::kWindow);
  Button& box = CreateButton("RIGHT", {80, 0, 80, 24}, *window, style::kCheckBox);
  // Starting from 1, three clicks give 0, 1, 0. The event's data and the box's own state are both
  // compared, so reporting the old state or flipping late would fail.
  box.SetState(1);
  const int expectedStates[] = {0, 1, 0};
  for (int expected : expectedStates) {
    UserClick(box);
    const Event event = WaitEvent();
    EXPECT_EQ(event.source, &box);
    EXPECT_EQ(event.data, expected);
    EXPECT_EQ(box.State(), expected);
  }
}

TEST_F(ToolkitEvents, TheApplicationsOwnSetsReportNothing) {
  auto window = CreateWindow("sets", {0, 0, 400, 100}, style::kWindow);
  Button& box = CreateButton("LEFT", {0, 0, 68, 24}, *window, style::kCheckBox);
  Slider& slider = CreateSlider({0, 30, 300, 38}, *window, style::kTrackBar);
  box.SetState(1);
  box.SetState(0);
  slider.SetRange(0, 20);
  slider.SetValue(20);
  slider.SetValue(3);
  slider.SetRange(5, 10);  // moves the value to 5 without a report
  // Beyond the range of 5 to 10, so the value is held at 10, again without a report.
  slider.SetValue(20);
  // Gives a report that was only deferred the chance to reach the queue before it is counted.
  Poll();
  EXPECT_EQ(PendingEventCount(), 0);
  EXPECT_EQ(slider.Value(), 10);
}

TEST_F(ToolkitEvents, ASliderReportsOnlyWhenTheUserChangesItsValue) {
  auto window = CreateWindow("slider", {0, 0, 400, 100}, style::kWindow);
  Slider& slider = CreateSlider({16, 5, 300, 38}, *window, style::kTrackBar);
  slider.SetRange(0, 20);
  slider.SetValue(20);
  // The slider is already at 20: an event stands for a changed value, not for a finished drag.
  UserDragSlider(slider, 20);  // let go where it was
  EXPECT_EQ(PendingEventCount(), 0);
  UserDragSlider(slider, 10);
  ASSERT_EQ(PendingEventCount(), 1);
  const Event event = WaitEvent();
  EXPECT_EQ(event.id, EventId::GadgetAction);
  EXPECT_EQ(event.source, &slider);
  EXPECT_EQ(event.data, 10);
}

TEST_F(ToolkitEvents, AClosedWindowStaysOpenUntilFreed) {
  auto window = CreateWindow("close", {0, 0, 200, 100}, style::kWindow);
  UserClose(*window);
  // The first close leaves the window open, so a second one is reported as well; the application
  // decides when to free it.
  UserClose(*window);
  const std::vector<Event> events = Take(2);
  for (const Event& event : events) {
    EXPECT_EQ(event.id, EventId::WindowClose);
    EXPECT_EQ(event.source, window.get());
  }
  // Lets any hiding put off by the close requests happen before visibility is checked.
  Poll();
  EXPECT_TRUE(window->IsVisible());
}

TEST_F(ToolkitEvents, FreeingAWindowDropsTheEventsOfItAndItsGadgetsOnly) {
  auto kept = CreateWindow("kept", {0, 0, 200, 100}, style::kWindow);
  Button& keptButton = CreateButton("kept", {0, 0, 80, 23}, *kept, style::kPushButton);
  auto freed = CreateWindow("freed", {0, 0, 200, 100}, style::kWindow);
  Panel& panel = CreatePanel({0, 0, 190, 90}, *freed, style::kPanel, "P");
  Button& inner = CreateButton("inner", {0, 0, 80, 23}, panel, style::kPushButton);

  // The two windows' events alternate, so freeing one must take out the first and third and keep
  // the other two in order. The button sits in a panel, so the search has to go deeper than the
  // window's direct children.
  UserClick(inner);
  UserClick(keptButton);
  UserClose(*freed);
  UserClose(*kept);
  ASSERT_EQ(PendingEventCount(), 4);
  // Events hold plain pointers to their sources; any that stayed queued would point at destroyed
  // objects.
  freed.reset();
  const std::vector<Event> events = Take(2);
  EXPECT_EQ(events[0].source, &keptButton);
  EXPECT_EQ(events[1].source, kept.get());
  EXPECT_EQ(events[1].id, EventId::WindowClose);
}

TEST_F(ToolkitEvents, PostedEventsKeepTheirIdSourceAndData) {
  // An id with no name in this test, a null source and negative data: the queue must pass all
  // three on unchanged.
  const int otherId = 4242;
  PostEvent({static_cast<EventId>(otherId), nullptr, -7});
  const Event event = WaitEvent();
  EXPECT_EQ(static_cast<int>(event.id), otherId);
  EXPECT_EQ(event.source, nullptr);
  EXPECT_EQ(event.data, -7);
}

TEST(ToolkitTimer, PeriodIsTheRateTurnedIntoWholeMilliseconds) {
  struct Case {
    double ticksPerSecond;
    int period;
  };
  // The period is 1000 divided by the rate, cut and not rounded: 1000 / 7 is 142.86 and gives 142.
  // It is at least 1 ms for a finite positive rate, and 1e-9 would need 1e12 ms, so it is held at
  // the largest int. Zero, negative, infinite and NaN rates give 0, which means no timer.
  const Case cases[] = {
      {12.0, 83},
      {1.0, 1000},
      {3.0, 333},
      {7.0, 142},
      {1000.0, 1},
      {4000.0, 1},  // would cut to 0 ms
      {1e-9, std::numeric_limits<int>::max()},
      {0.0, 0},
      {-12.0, 0},
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticksPerSecond);
    EXPECT_EQ(TimerPeriodInMilliseconds(c.ticksPerSecond), c.period);
  }
}

TEST(ToolkitTimer, TheRunningTimerUsesThePeriod) {
  auto timer = CreateTimer(12.0);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->PeriodInMilliseconds(), 83);
  // A rate without a usable period yields no timer at all, so callers must be ready for null.
  EXPECT_EQ(CreateTimer(0.0), nullptr);
}

TEST_F(ToolkitEvents, TicksComeFromTheirTimerUntilItIsDestroyed) {
  auto timer = CreateTimer(200.0);
  const auto start = std::chrono::steady_clock::now();
  // Nothing is queued yet: WaitEvent waits, and the running timer supplies each tick, one every 5
  // ms at 200 a second.
  const std::vector<Event> events = Take(3);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  for (const Event& event : events) {
    EXPECT_EQ(event.id, EventId::TimerTick);
    EXPECT_EQ(event.source, timer.get());
  }
  // Three 5 ms periods: not delivered all at once.
  EXPECT_GE(elapsed, std::chrono::milliseconds(10));
  // Ticks queued before the timer goes are dropped with it.
  while (PendingEventCount() == 0) Poll();
  // The loop above has made sure that at least one tick is waiting, so an empty queue afterwards
  // shows that the reset removed it.
  timer.reset();
  EXPECT_EQ(PendingEventCount(), 0);
}

TEST_F(ToolkitEvents, APollStartedInsideAPollDoesNothing) {
  int nestedRuns = 0;
  // Starts as true so that only a nested poll that really ran and was refused can make it false.
  bool nestedResult = true;
  RunInsideQtLoop([&] {
    ++nestedRuns;
    nestedResult = Poll();
  });
  // The lambda waits for the Qt loop and runs inside this poll, which itself still succeeds.
  EXPECT_TRUE(Poll());
  EXPECT_EQ(nestedRuns, 1);
  EXPECT_FALSE(nestedResult);
  // Once the outer poll is over, polling works again.
  EXPECT_TRUE(Poll());
}

TEST(ToolkitDesktop, OpenAddressGoesToTheReplaceableOpener) {
  std::vector<std::string> opened;
  // The opener is shared by the whole program and this one refers to a local list, so the previous
  // one is put back before the test ends.
  AddressOpener previous = SetAddressOpener([&](const std::string& address) {
    opened.push_back(address);
    return false;
  });
  EXPECT_TRUE(previous);
  // The false comes from the opener itself: OpenAddress passes its answer on.
  EXPECT_FALSE(OpenAddress("https://example.invalid/a"));
  OpenAddress("https://example.invalid/b");
  SetAddressOpener(previous);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.invalid/a", "https://example.invalid/b"}));
}

TEST(ToolkitDesktop, NotifyShowsAnInformationBoxKeptOnTopUntilClosed) {
  struct Case {
    const char* text;
    bool serious;
  };
  const Case cases[] = {{"Unable to start ormix audio stream driver \"x\"", false}, {"serious", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ShownMessageBox shown;
    bool found = false;
    // The box runs its own loop; it is read and closed from inside that loop.
    RunInsideQtLoop([&] { found = TakeMessageBox(shown); });
    // Returns only once the box is closed, so the lambda that closes it has to be scheduled
    // beforehand; otherwise the test would hang here.
    Notify(c.text, c.serious);
    ASSERT_TRUE(found);
    EXPECT_EQ(shown.text, c.text);
    EXPECT_TRUE(shown.keptOnTop);
    // The serious flag only chooses the icon; the text and staying on top are the same either way.
    EXPECT_EQ(shown.warningIcon, c.serious);
  }
}

}  // namespace
}  // namespace sornel::gui
