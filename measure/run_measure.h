#pragma once
// `sornel --measure`: what each speaker of the default sink gives at the listening position, heard by a measurement
// microphone there (a source of the PulseAudio-protocol server: a USB measurement microphone, an interface's input).
//
// First a quiet pass (2 s, nothing played: the room's own noise), then each speaker alone in turn (every speaker
// of the sink in the order `--play --speakers` plays them, or those of --speakers), --dwell seconds each, at the
// reference level or --level, through the program's own engine and output. Meanwhile it records the microphone and
// the sink's monitor (output/source_recorder.h): the monitor is the timeline of what each speaker was sent, only
// the microphone is measured (measure/room_analysis.h). Then it writes the table and its verdicts
// (measure/measure_report.h), or with --json the JSON document alone, and with --plot the plot
// (measure/measure_output.h).
//
// Standard output gets the plan, a line per speaker as it plays (on a terminal one line rewritten in place), and
// the result; with --json the plan and progress go to standard error and standard output holds the document
// alone. Faults are one line on standard error. Ctrl-C, SIGTERM and SIGHUP fade the sound out and end it with
// kStatusInterrupted and no result.
//
// Threads: main thread (it runs the engine the way the application does).

#include <ostream>

#include "measure/measure_options.h"

namespace sornel::measure {

inline constexpr int kStatusMeasured = 0;
inline constexpr int kStatusNotMeasured = 1;    // a speaker or the whole reference unheard, or the microphone clips
inline constexpr int kStatusUsage = 2;          // a wrong option or value, a calibration file it cannot read, a
                                                // speaker the sink does not have
inline constexpr int kStatusCannotMeasure = 3;  // no sound server, no microphone, no output
inline constexpr int kStatusInterrupted = 130;  // stopped by a signal

// How long the quiet pass lasts.
inline constexpr double kQuietSeconds = 2.0;

// Measures as `options` say and gives one of the statuses above. The stream properties (PULSE_PROP) must be set
// before, as for the program itself.
int RunMeasure(const MeasureOptions& options, std::ostream& out, std::ostream& progress, bool terminal);

}  // namespace sornel::measure
