#pragma once
// `sornel --check`: measures the path from Sornel to the default sink and says whether it is transparent.
//
// It plays the embedded recording through the program's own engine, output driver and server path, the way
// "PINK !" plays it (the output held, the recording loaded, its channel started, the output started: every pass
// from recording frame 0, at full level and unity stream volume), three times: both sides, then the left side
// alone, then the right side alone; or, with --speakers, once for each speaker of the sink alone. Meanwhile it records
// the default sink's monitor at the sink's own rate, channels and format (output/source_recorder.h), and then measures
// what was heard against what was played (check/pass_analysis.h) and writes the report (check/report.h). It needs no
// display, and takes at most kCheckTimeLimit (and kSpeakerPassTimeLimit more per speaker) whatever the server does.
//
// Threads: main thread (it runs the engine the way the application does).

#include <chrono>
#include <ostream>

namespace sornel::check {

// Exit statuses.
inline constexpr int kStatusTransparent = 0;
inline constexpr int kStatusNotTransparent = 1;
inline constexpr int kStatusCouldNotMeasure = 3;

inline constexpr std::chrono::seconds kCheckTimeLimit{15};
// With --speakers, a pass per speaker of the sink, each this long, and the time limit grows by as much per pass.
inline constexpr std::chrono::milliseconds kSpeakerPassLength{2500};
inline constexpr std::chrono::seconds kSpeakerPassTimeLimit{4};

struct CheckOptions {
  // --speakers: each speaker of the default sink alone (speakers/speaker.h), in their turn, in place of the
  // sides.
  bool speakers = false;
};

// Runs the check: the plan, progress (on a terminal one line rewritten in place, else plain lines) and the
// report on `out`; one line saying why on standard error (through stdio: the audio libraries' std::cerr is
// silenced) when it cannot measure. Gives one of the statuses above. The stream properties (PULSE_PROP) must
// be set before, as for the program itself.
int RunCheck(std::ostream& out, bool terminal, const CheckOptions& options = {});

}  // namespace sornel::check
