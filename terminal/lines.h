#pragma once
// What the lines of the commands that play from a terminal (`sornel --play`, `sornel --measure`) share: the level
// they state the reference at and the gain a level below it asks for, a time as they write it, a speaker as they
// name it, the line a log gets when the next speaker starts to sound, and a table's rows in aligned columns. Pure
// text.
//
// Threads: any (pure functions).

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "speakers/speaker.h"

namespace sornel::terminal {

// The recording's level as it plays at the reference (0 dB), per side, in dBFS RMS.
inline constexpr double kReferenceDbfsRms = -10.0;

// The gain that plays the recording `levelDb` dB from the reference: 10^(levelDb / 20), 1 for 0 dB.
double LevelGain(double levelDb);

// A duration as h:mm:ss.t ("0:00:03.0", "1:02:03.4"), tenths cut, not rounded.
std::string ClockText(std::chrono::milliseconds duration);

// "FC front-center": a speaker as the lines name it.
std::string SpeakerName(speakers::Speaker speaker);

// The line a log gets when the next speaker starts to sound: "0:00:05.0  speaker 2 of 6: FC front-center".
std::string SpeakerLine(std::chrono::milliseconds elapsed, std::size_t turn, std::size_t speakers,
                        speakers::Speaker speaker);

// Writes `rows` a line each, every column as wide as its widest cell, two blanks apart (a row's last cell unpadded).
void WriteColumns(const std::vector<std::vector<std::string>>& rows, std::ostream& out);

}  // namespace sornel::terminal
