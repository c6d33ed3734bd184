#pragma once
// The files a Correction (measure/correction.h) is written as, one writer per format from the one value, and the
// writing of a file whole or not at all.
//
// PipeWire (".conf"): a configuration of PipeWire's filter-chain that makes a sink kCorrectionNodeName ("Sornel
// room correction") with the measured sink's channels in its order and map. Each channel runs through a `delay`, its
// `bq_peaking` filters and a `bq_highshelf` at Freq 0 with a Q of 1, a plain gain of its Gain in dB (at its default
// Q of 0 PipeWire 0.3.65's passes nothing; its `mixer` passes a single input at unity whatever its gain). Its
// playback stream plays into the measured sink by its name (target.object) without remixing, so that each channel
// reaches its own speaker. Only builtins PipeWire 0.3.65 has. The file loads both ways:
//   - as a client of its own, `pipewire -c FILE`: it carries the modules a client needs (the native protocol,
//     client nodes, the adapter, real-time scheduling where it may have it);
//   - as a drop-in of the user's filter-chain configuration (~/.config/pipewire/filter-chain.conf.d/, read by
//     `pipewire -c filter-chain.conf`): that configuration has loaded the same modules before, and PipeWire refuses
//     the second load of client nodes ("File exists"), which the modules' `nofail` flags make harmless.
// A comment heads it: what it is, from which measurement, and how to load it. Every string that comes from the
// server (the sink's name and description) is written as a quoted string with its quotes, backslashes and
// control characters escaped, and into the comments with every control character as '?', so that no name breaks
// or changes the file.
//
// Parametric text (".txt"), as room-EQ programs and DSP front ends exchange it:
//   Preamp: -3.0 dB
//
//   Channel: L
//   Delay: 1.250 ms
//   Gain: -1.42 dB
//   Filter 1: ON PK Fc 63 Hz Gain -5.9 dB Q 4.00
// a section per channel in the sink's order, named L R C LFE RL RR SL SR, any other by its short name (FLC, AUX0).
// The amplifiers' turn-ups are not in it (the format has no place for them): the terminal says them.
//
// Threads: any (the writers to a stream keep no state; the file functions do their own I/O).

#include <optional>
#include <ostream>
#include <string>

#include "measure/correction.h"

namespace sornel::measure {

inline constexpr const char* kCorrectionNodeName = "sornel_room_correction";
inline constexpr const char* kCorrectionDescription = "Sornel room correction";

enum class CorrectionFormat { kPipeWire, kText };

// The format a file's extension asks for (".conf", ".txt", any letter case); nothing for another.
std::optional<CorrectionFormat> CorrectionFormatOf(const std::string& path);

// PipeWire's short name of a channel the server names `serverName` ("front-left" -> "FL", "aux3" -> "AUX3");
// nothing for a position PipeWire has no name for.
std::optional<std::string> PipeWirePosition(const std::string& serverName);

// Writes the configuration; false, with `error` saying why, when a channel has no position PipeWire names.
// `path` is the file's path as the loading commands in its comment give it.
bool WritePipeWireConf(const Correction& correction, const std::string& path, std::ostream& out, std::string* error);
void WriteParametricText(const Correction& correction, std::ostream& out);

// Whether `path` can be written as WriteCorrectionFile writes it (a file beside it, then renamed over it): its
// folder exists and takes a new file, and `path` is not a folder nor anything but a regular file. False, with
// `error` saying why.
bool CorrectionPathWritable(const std::string& path, std::string* error);

// Writes `correction` into `path` in the format of its extension, whole or not at all: into a new file beside it,
// renamed over it once complete. False, with `error` saying why, and `path` as it was.
bool WriteCorrectionFile(const Correction& correction, const std::string& path, std::string* error);

}  // namespace sornel::measure
