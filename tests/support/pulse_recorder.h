#pragma once
// Records what the test sound server plays: runs `parec` on the monitor of the null sink and keeps
// every captured frame (16-bit signed little-endian stereo at 44,100 Hz, the sink's own format, so
// the server converts nothing on the way back).
//
// Use: Start() before playback begins, Stop() after it has ended (leave the output latency as a
// margin); Stop() gives the whole capture. One recording per object.
//
// Threads: Start, Stop and FramesSoFar on the test thread; a reader thread of the recorder's own
// drains parec's pipe so parec never blocks on a full pipe.

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/stereo_frame.h"

namespace sornel::test {

class PulseRecorder {
 public:
  // `sink` is the null sink's name; its monitor source is "<sink>.monitor".
  explicit PulseRecorder(std::string sink);
  ~PulseRecorder();  // stops parec if it still runs
  PulseRecorder(const PulseRecorder&) = delete;
  PulseRecorder& operator=(const PulseRecorder&) = delete;

  // Starts parec and waits until it delivers its first bytes and the sink has settled to the new
  // reader, so that the recording is live and steady before the caller starts playing. False (with `error` set) when
  // parec cannot be started or stays mute.
  bool Start(std::string* error);

  // Stops parec, drains what it wrote and gives every whole frame captured since Start.
  std::vector<StereoFrame> Stop();

  // Whole frames captured so far.
  std::size_t FramesSoFar();

 private:
  void ReadLoop_(int fd);

  std::string sink_;
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex bytesLock_;
  std::vector<unsigned char> bytes_;  // guarded by bytesLock_
};

}  // namespace sornel::test
