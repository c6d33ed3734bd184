#pragma once
// What `sornel --measure` writes from a Measurement (measure/measurement.h): the JSON document for scripts, and
// the plot of the responses.
//
// The JSON document (one object, written whole):
//   {"microphone": {"source", "rate_hz", "calibration", "spl_calibrated", "channel" (the source's channel measured,
//                   from 1), "channel_position" (as the server names it; null where unknown), "clock_ppm" (the
//                   microphone's clock against the output's, null where it could not tell)},
//    "output": {"sink" (the sink measured, by name), "description", "rate_hz", "channels" (its channels as the
//               server names them, in its order)},
//    "noise": {"level_dbfs_z", "level_dbfs_c"},
//    "speakers": [{"speaker" (the short name, "FL"), "level_dbfs_z", "level_dbfs_c", "level_dbfs_a",
//                  "spl_c" (null when not calibrated), "trim_db" (the dB that matches its level: the mains' to one
//                  another, the LFE's to theirs; measure/correction_design.h), "delay_ms", "distance_m",
//                  "bands": [{"hz" (the nominal centre, a number: 31.5, 1000), "db" (null under the lowest
//                             signal-to-noise ratio), "snr_db", and at several positions "spread_db"}]}],
//    measured at several listening positions (measure/positions.h), where "speakers" has the main seat's levels,
//    trims, delays and distances and the positions' average of the bands:
//    "positions": [{"position" (1, the main seat, first), "speakers": [{"speaker", "level_dbfs_z", "level_dbfs_c",
//                   "level_dbfs_a", "bands": [{"hz", "db", "snr_db"}]}]}],
//    "correction" (with --correct only): {"preamp_db",
//                  "speakers": [{"speaker", "gain_db", "delay_ms", "amplifier_db",
//                                "filters": [{"type": "peaking", "hz", "q", "gain_db"}]}]}}
// The correction's speakers are the sink's channels in its order (measure/correction.h), with the numbers its files
// carry: its delays to 0.001 ms (whole frames of the sink's rate), the rest as the correction holds them.
// A speaker the microphone did not hear has null for every figure and no bands (an empty list). The figures are
// rounded as finely as the terminal prints them or finer: dB to 0.01, ms to 0.01, metres to 0.001, ppm to 0.1; a whole
// "hz" is written without a fraction (1000, not 1000.0). A figure that is not finite is null.
//
// The plot: each heard speaker's response (BandFigure::db against the band's centre) as a line with its name, on
// a logarithmic frequency axis from 20 Hz to 20 kHz with a grid in dB; bands without a figure are left out (the
// line breaks there); at several positions each position's response as a thin line of the speaker's colour under
// the average's; a legend with each speaker's short name, in the order they played, and a note naming those not
// heard. PNG or SVG, by the file's extension, drawn once by cairo onto either surface; the SVG also names the
// speakers in its title element, as cairo writes its text as glyphs' shapes. Its layout: measure/measure_plot.h.
//
// Threads: any (no state).

#include <ostream>
#include <string>

#include "measure/correction.h"
#include "measure/measurement.h"

namespace sornel::measure {

// With `correction`, the document has its "correction" object.
void WriteJson(const Measurement& measurement, std::ostream& out, const Correction* correction = nullptr);

// Draws the plot into `path` (".png" or ".svg", any letter case). False, with `error` saying why, for another
// extension or a file that cannot be written.
bool DrawPlot(const Measurement& measurement, const std::string& path, std::string* error);

}  // namespace sornel::measure
