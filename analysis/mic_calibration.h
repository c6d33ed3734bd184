#pragma once
// A measurement microphone's calibration file, in the form such microphones ship with: one "frequency dB" pair a
// line (separated by spaces, tabs or a comma; more columns after them, a phase, are passed over), the frequency
// in Hz and the microphone's deviation from flat in dB at it. Lines that start with `*`, `;`, `#` or a quotation
// mark (a header) are not data, and blank lines neither; nor is a Windows line end's carriage return, or a
// byte-order mark before the first line. The numbers are read in the C locale's form ("-0.70", "+1.5", "1e3")
// whatever the process's locale. A header often states the microphone's sensitivity ("Sens Factor =-0.7dB,
// SERNO: 1234567", "* Sensitivity: -36.4 dBFS"): the first header line with a word that begins with "sens" in any
// letter case is taken for that line, and its text is kept to be shown, never taken for a level.
//
// What the microphone heard is corrected by taking DbAt off it: a microphone 1 dB hot at 10 kHz (+1.0 there in
// its file) heard 1 dB too much at 10 kHz.
//
// Threads: any (no state).

#include <istream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sornel::analysis {

struct MicCalibration {
  std::string file;  // where it was read from
  // (Hz, dB), the frequencies rising.
  std::vector<std::pair<double, double>> points;
  // The header's line that names the sensitivity, as written but without its marks (the `*`, `;`, `#` or
  // quotation mark before it, a quotation mark after it) and the blanks around it; empty when none does.
  std::string sensitivityNote;

  // The deviation at `hz`, interpolated linearly on a logarithmic frequency axis between the points, the first
  // and last point's value below and above them.
  double DbAt(double hz) const;
};

struct ParsedCalibration {
  std::optional<MicCalibration> calibration;
  // Why there is none: the line (from 1), or line 0 for the file as a whole; and what is wrong, as a phrase
  // without the file or the line ("the frequency 90 Hz is not above the one before it, 100 Hz"), for the caller
  // to put after them.
  int errorLine = 0;
  std::string error;

  // "line 3: the frequency …", or the phrase alone for the file as a whole.
  std::string Why() const { return (errorLine > 0 ? "line " + std::to_string(errorLine) + ": " : "") + error; }
};

// Reads a calibration from `in`. Refused: a data line that is not two numbers (a frequency above 0, a finite
// dB), a frequency not above the one before, and a file without a data line.
ParsedCalibration ParseMicCalibration(std::istream& in);

// The same from the file at `path`; a file that cannot be opened is refused with line 0.
ParsedCalibration ReadMicCalibration(const std::string& path);

}  // namespace sornel::analysis
