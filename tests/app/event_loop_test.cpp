// The main loop's dispatch: which target each event reaches, what it ignores, and the process ending on a
// close request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/application.h"
#include "gui/styles.h"
#include "gui/toolkit.h"
#include "gui/user_input.h"

namespace sornel::app {
namespace {

// Checks how Dispatch routes an event by its id and source. The fixture builds an application
// without audio output and swaps its targets for recorders that append to one shared list, so a
// test dispatches events and compares the list with the exact calls it expects. Events are either
// built by hand or queued as user input and drained through WaitEvent. The readout and death tests
// keep the real targets, and the death tests let Run end a child process.
constexpr const char* kAboutTitle = "SORNEL V1.0.1 - by QUORVEL AUDIO";

// Replaces every target with one that writes its name (and the slider's value) into `calls`.
void RecordTargets(Application& app, std::vector<std::string>& calls) {
  // The returned recorder refers to the caller's vector, not to this function's parameter, so it
  // stays usable after RecordTargets returns. It keeps only the pointer to the name, which is
  // enough for string literals.
  auto record = [&calls](const char* name) { return [&calls, name] { calls.push_back(name); }; };
  app.targets.refreshLevels = record("RefreshLevels");
  app.targets.onPink = record("OnPink");
  app.targets.onLeft = record("OnLeft");
  app.targets.onRight = record("OnRight");
  app.targets.showAbout = record("ShowAbout");
  app.targets.onExit = record("OnExit");
  app.targets.onStop = record("OnStop");
  // std::to_string prints six decimals, so position 7 is recorded as "OnVolume 7.000000"; the
  // expectations build their text the same way.
  app.targets.onVolume = [&calls](double position) { calls.push_back("OnVolume " + std::to_string(position)); };
}

class EventLoop : public testing::Test {
 protected:
  void SetUp() override { RecordTargets(app, calls); }
  void TearDown() override {
    app.refreshTimer.reset();  // no stray ticks in the next test
  }
  Application app{AudioOutput::None};
  // Destroyed before app, whose recorders still refer to it, so nothing may be dispatched once the
  // fixture is being torn down.
  std::vector<std::string> calls;
};

TEST_F(EventLoop, EachGadgetsActionReachesItsOwnTarget) {
  struct Case {
    const char* name;
    const gui::EventSource* source;
    // Only the slider's target receives this value; the check box rows use 0 and 1 to show that
    // the same target is called for either.
    int data;
    std::string call;
  };
  const Case cases[] = {
      {"pinkButton", app.pinkButton, 0, "OnPink"},
      {"leftCheckBox", app.leftCheckBox, 0, "OnLeft"},
      {"rightCheckBox", app.rightCheckBox, 1, "OnRight"},
      {"aboutButton", app.aboutButton, 0, "ShowAbout"},
      {"exitButton", app.exitButton, 0, "OnExit"},
      {"volumeSlider", app.volumeSlider, 7, "OnVolume " + std::to_string(7.0)},
      {"volumeSlider at 0", app.volumeSlider, 0, "OnVolume " + std::to_string(0.0)},
      {"stopButton", app.stopButton, 0, "OnStop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    app.Dispatch({gui::EventId::GadgetAction, c.source, c.data});
    // Comparing the whole list also proves that no second target ran.
    EXPECT_EQ(calls, std::vector<std::string>{c.call});
  }
}

TEST_F(EventLoop, TicksRefreshTheReadoutWhateverTheirSource) {
  // The pink button as source shows that the id is decided first: a tick from it refreshes the
  // levels and does not call OnPink.
  const gui::EventSource* sources[] = {app.refreshTimer.get(), app.pinkButton, nullptr};
  for (const gui::EventSource* source : sources) app.Dispatch({gui::EventId::TimerTick, source, 0});
  EXPECT_EQ(calls, (std::vector<std::string>(3, "RefreshLevels")));
}

TEST_F(EventLoop, OtherIdsAndOtherSourcesChangeNothing) {
  auto other = gui::CreateWindow("other", {0, 0, 200, 100}, gui::style::kWindow);
  // Carries a button caption but is not one of the application's gadgets, so its action must be
  // ignored: sources are told apart by identity, not by text.
  gui::Button& stranger = gui::CreateButton("PINK !", {0, 0, 100, 23}, *other, gui::style::kPushButton);
  const gui::Event events[] = {
      {static_cast<gui::EventId>(0), app.pinkButton, 0},
      {static_cast<gui::EventId>(8194), app.stopButton, 0},
      {static_cast<gui::EventId>(16386), app.mainWindow.get(), 0},
      {gui::EventId::GadgetAction, &stranger, 0},
      {gui::EventId::GadgetAction, other.get(), 0},
      {gui::EventId::GadgetAction, app.refreshTimer.get(), 0},
      {gui::EventId::GadgetAction, app.levelPanel, 0},
      {gui::EventId::GadgetAction, app.leftLevelLabel, 0},
      {gui::EventId::GadgetAction, app.mainWindow.get(), 0},
      {gui::EventId::GadgetAction, nullptr, 0},
  };
  for (const gui::Event& event : events) app.Dispatch(event);
  EXPECT_TRUE(calls.empty());
}

TEST_F(EventLoop, TargetsNotBuiltYetAreSkipped) {
  // This drops the recorders too, so the empty list alone proves little; the point is that every
  // Dispatch below returns normally with no target to call.
  app.targets = EventTargets{};
  const gui::EventSource* sources[] = {app.pinkButton, app.leftCheckBox, app.rightCheckBox, app.aboutButton,
                                       app.exitButton, app.volumeSlider, app.stopButton};
  for (const gui::EventSource* source : sources) app.Dispatch({gui::EventId::GadgetAction, source, 3});
  app.Dispatch({gui::EventId::TimerTick, app.refreshTimer.get(), 0});
  EXPECT_TRUE(calls.empty());
}

TEST_F(EventLoop, RealClicksAreHandledInTheOrderTheyWereMade) {
  // A tick arriving while the queue drains would add "RefreshLevels" and break the exact
  // comparison.
  app.refreshTimer.reset();
  gui::UserClick(*app.pinkButton);
  gui::UserDragSlider(*app.volumeSlider, 10);
  gui::UserClick(*app.leftCheckBox);
  gui::UserClick(*app.stopButton);
  while (gui::PendingEventCount() > 0) app.Dispatch(gui::WaitEvent());
  EXPECT_EQ(calls, (std::vector<std::string>{"OnPink", "OnVolume " + std::to_string(10.0), "OnLeft", "OnStop"}));
  // The check box flipped on its own; the loop has no say in it.
  EXPECT_EQ(app.leftCheckBox->State(), 0);
}

TEST(EventLoopReadout, TicksWithoutAChannelLeaveTheDashes) {
  Application app{AudioOutput::None};
  int ticks = 0;
  // The second tick is counted before it is dispatched, but the loop ends only afterwards, so the
  // real refresh has run twice when the labels are read.
  while (ticks < 2) {
    const gui::Event event = gui::WaitEvent();
    if (event.id == gui::EventId::TimerTick) ++ticks;
    app.Dispatch(event);
  }
  EXPECT_EQ(app.leftLevelLabel->Text(), "L = ---");
  EXPECT_EQ(app.rightLevelLabel->Text(), "R = ---");
}

using EventLoopDeathTest = testing::Test;

TEST_F(EventLoopDeathTest, ClosingTheMainWindowEndsTheProcessWithStatusZero) {
  // In this style the child starts the test program afresh and runs this test up to the death
  // statement, instead of continuing from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Application app{AudioOutput::None};
        gui::UserClose(*app.mainWindow);
        app.Run();
      },
      testing::ExitedWithCode(0), "");
}

// The stop and the drag go through the real handlers with no channel playing; Run must get past
// both to reach the close.
TEST_F(EventLoopDeathTest, ACloseWaitingBehindOtherEventsStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Application app{AudioOutput::None};
        gui::UserClick(*app.stopButton);
        gui::UserDragSlider(*app.volumeSlider, 3);
        gui::UserClose(*app.mainWindow);
        app.Run();
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(EventLoopDeathTest, ClosingTheMainWindowUnderTheAboutWindowClosesOnlyTheAboutWindow) {
  // The child repeats the whole body, about window included, before it reaches the exit statement;
  // the parent never runs that statement, so the second close is queued in the child alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Application app{AudioOutput::None};
  app.refreshTimer.reset();
  gui::UserClose(*app.mainWindow);                                 // waits in the queue for the about window's loop
  app.Dispatch({gui::EventId::GadgetAction, app.aboutButton, 0});  // returns only once it is gone
  // False means that no window with this title had an OK button left to click.
  EXPECT_FALSE(gui::UserClickButtonIn(kAboutTitle, "OK"));
  EXPECT_TRUE(app.mainWindow->IsVisible());
  // The about window's loop used up the close. Had it stayed queued, the exit below could come
  // from the first close instead of the second.
  EXPECT_EQ(gui::PendingEventCount(), 0);
  // The second close now reaches the main loop.
  EXPECT_EXIT(
      {
        gui::UserClose(*app.mainWindow);
        app.Run();
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sornel::app
