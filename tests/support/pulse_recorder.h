#pragma once
// Records what the test sound server plays into its null sink, as 16-bit stereo frames: the sink's
// monitor recorded by the program's own recorder (output/source_recorder.h), in the sink's own format,
// its front-left and front-right channels taken as the frames' left and right. A 16-bit sink's
// samples come back as they are; a float sink's (PipeWire's) as a 16-bit sink would have stored them
// (tests/support/server_model.h), so that both are judged the same way.
//
// Use: Start() before playback begins, Stop() after it has ended (leave the output latency as a
// margin); Stop() gives the whole capture. One recording per object.
//
// Threads: Start, Stop and FrameNow on the test thread.

#include <cstddef>
#include <string>
#include <vector>

#include "output/source_recorder.h"
#include "tests/support/stereo_frame.h"

namespace sornel::test {

class PulseRecorder {
 public:
  // `sink` is the null sink's name.
  explicit PulseRecorder(std::string sink);

  // Starts recording and waits until it is live and steady (see SourceRecorder::Start), so that the
  // caller can start playing. False (with `error` set) when the server does not answer, has no such sink
  // or sends nothing.
  bool Start(std::string* error);

  // Stops and gives every whole frame captured since Start.
  std::vector<StereoFrame> Stop();

  // Stops and gives the capture with every channel of the sink.
  SourceCapture StopWithAllChannels();

  // The index in the capture of the frame the sink plays now (see SourceRecorder::FrameNow): what marks
  // the moment of an action in the recording.
  std::size_t FrameNow() const;

 private:
  std::string sink_;
  SourceRecorder recorder_;
};

// The front-left and front-right channels of a capture as 16-bit frames (see above).
std::vector<StereoFrame> StereoFrames(const SourceCapture& capture);

}  // namespace sornel::test
