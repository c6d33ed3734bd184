#pragma once
// Checks that need a process of their own: the audio driver, RtAudio, the engine's service thread and
// the environment they read are process-wide, and some cases need a process where none has started.
//
// Threads: test thread.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace sornel::test {

// Runs `checks` in a freshly started child process and fails with the child's failed checks unless
// there are none. The child's test events are not forwarded, so its failures are collected there and
// written to standard error, which the parent shows.
inline void ExpectInChild(const std::function<void()>& checks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::TestPartResultArray results;
        {
          testing::ScopedFakeTestPartResultReporter reporter(
              testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
          checks();
        }
        for (int i = 0; i < results.size(); ++i) {
          const testing::TestPartResult& r = results.GetTestPartResult(i);
          std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
        }
        std::exit(results.size() == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Leaves this process no PulseAudio server (an address where none listens) and no ALSA device that
// could play (an empty ALSA configuration). JACK is left as it is.
inline void CutOffPulseAudioAndAlsa() {
  const std::string empty = testing::TempDir() + "sornel-empty-alsa.conf";
  std::fclose(std::fopen(empty.c_str(), "w"));
  setenv("PULSE_SERVER", "unix:/nonexistent/sornel/pulse/native", 1);
  setenv("ALSA_CONFIG_PATH", empty.c_str(), 1);
}

}  // namespace sornel::test
