// The end of the process beside background threads: the teardown (static destructors, the libraries' own)
// never runs while one of them is still working, and a thread that cannot finish does not keep the process
// from ending with the status it meant. Each case is a process of its own, ended by std::exit: a "teardown"
// line is written by a static object's destructor, which runs only once the exit handlers have let the teardown
// begin. Also run under ThreadSanitizer.

#include "engine/background_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Writes "teardown" when the process's static objects are destroyed.
struct TeardownWitness {
  ~TeardownWitness() { std::fputs("teardown\n", stderr); }
};

// Made before the first background thread starts, so its destructor runs after the end's handler.
void WitnessTeardown() { static TeardownWitness witness; }

class BackgroundThreadsAtExit : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The crash this prevents: a thread still inside a library while the libraries tear down.
TEST_F(BackgroundThreadsAtExit, TheTeardownWaitsUntilAThreadStillWorkingHasFinished) {
  EXPECT_EXIT(
      {
        WitnessTeardown();
        sornel::StartBackgroundThread([] {
          std::this_thread::sleep_for(200ms);
          std::fputs("thread finished\n", stderr);
        });
        std::exit(7);
      },
      testing::ExitedWithCode(7), "^thread finished\nteardown\n$");
}

// A stream's close stuck on a frozen server: the process ends anyway, with its status and with what it wrote,
// but without a teardown that the stuck thread could trip over; at once where the program has already given up
// on the thread, else after the end's wait.
TEST_F(BackgroundThreadsAtExit, AThreadThatCannotFinishEndsTheProcessWithItsStatusAndNoTeardown) {
  for (const bool givenUp : {false, true}) {
    SCOPED_TRACE(givenUp ? "given up on" : "still waited for");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
          WitnessTeardown();
          // Buffered, so what was written reaches the parent only if the end flushes it.
          static char buffer[256];
          std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
          const sornel::BackgroundThreadId stuck = sornel::StartBackgroundThread([] {
            std::promise<void> never;
            never.get_future().wait();
          });
          if (givenUp) sornel::GiveUpOnBackgroundThread(stuck);
          std::fputs("written before the end\n", stderr);
          std::exit(5);
        },
        testing::ExitedWithCode(5), "^written before the end\n$");
    // The child's start and the end's wait, with a generous margin for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, sornel::kProcessEndWait + 1500ms);
  }
}

// The hooks run before the wait, newest first (the driver closes its stream there, and the close is a
// background thread), and a thread that runs until asked is asked.
TEST_F(BackgroundThreadsAtExit, HooksRunNewestFirstThenThreadsAreAskedToStopAndJoined) {
  EXPECT_EXIT(
      {
        WitnessTeardown();
        struct Gate {
          std::mutex lock;
          std::condition_variable open;
          bool stop = false;
        };
        static Gate gate;
        sornel::StartBackgroundThread(
            [] {
              std::unique_lock<std::mutex> guard(gate.lock);
              gate.open.wait(guard, [] { return gate.stop; });
              std::fputs("asked to stop\n", stderr);
            },
            [] {
              const std::lock_guard<std::mutex> guard(gate.lock);
              gate.stop = true;
              gate.open.notify_all();
            });
        sornel::AtProcessEnd([] { std::fputs("older hook\n", stderr); });
        sornel::AtProcessEnd([] {
          std::fputs("newer hook\n", stderr);
          // Started by a hook, as a driver's close is: waited for too.
          sornel::StartBackgroundThread([] {
            std::this_thread::sleep_for(100ms);
            std::fputs("close finished\n", stderr);
          });
        });
        std::exit(3);
      },
      testing::ExitedWithCode(3),
      "^newer hook\nolder hook\n(asked to stop\nclose finished|close finished\nasked to stop)\nteardown\n$");
}

// Threads that end are joined, not piled up: a long run starts a few with every press.
TEST(BackgroundThreads, FinishedThreadsAreCountedOutAndWaitedFor) {
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i) sornel::StartBackgroundThread([&ran] { ran.fetch_add(1); });
  EXPECT_TRUE(sornel::WaitForBackgroundThreads(5s));
  EXPECT_EQ(ran.load(), 50);
  EXPECT_EQ(sornel::RunningBackgroundThreads(), 0);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  sornel::StartBackgroundThread([released] { released.wait(); });
  EXPECT_EQ(sornel::RunningBackgroundThreads(), 1);
  EXPECT_FALSE(sornel::WaitForBackgroundThreads(50ms));
  release.set_value();
  EXPECT_TRUE(sornel::WaitForBackgroundThreads(5s));
}

}  // namespace
