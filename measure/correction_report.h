#pragma once
// What `sornel --measure` says on the terminal after its table: the settings a receiver takes (per speaker its
// level trim in the 0.5 dB steps receivers take, its distance in metres and feet), and with --correct what was
// written, its preamp, the amplifiers to turn up, what the equaliser left alone, and the commands that load the
// file and make its sink the default output.
//
// Threads: any (no state).

#include <optional>
#include <ostream>
#include <string>

#include "measure/correction.h"
#include "measure/measurement.h"

namespace sornel::measure {

// Per heard speaker its trim (SpeakerFigures::trimDb) to the nearest 0.5 dB and its distance: relative to the
// nearest speaker ("+0.31 m  +1.0 ft"), or with `nearestM` (the nearest speaker's distance, measured with a tape)
// absolute.
void WriteReceiverSettings(const Measurement& measurement, std::optional<double> nearestM, std::ostream& out);

// The sound server the file is meant for, as output/pulse_server.h's PulseServerInfo names it.
struct ServerKind {
  bool pipewire = true;
  std::string version;  // "0.3.65", "16.1"; empty when unknown
};

// The lines after a correction was written into `path` (absolute, as the commands give it).
void WriteCorrectionSummary(const Correction& correction, const std::string& path, const ServerKind& server,
                            std::ostream& out);

// `word` quoted for the shell: in single quotes, each single quote of its own as '\''.
std::string ShellQuoted(const std::string& word);

}  // namespace sornel::measure
