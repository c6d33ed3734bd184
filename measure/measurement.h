#pragma once
// What `sornel --measure` found: per speaker, its level at the microphone (Z-, C- and A-weighted), its trim, its
// delay and distance relative to the nearest speaker, and its third-octave response; and what it was measured
// with. The terminal's table, the JSON document and the plot are written from this one value, so they carry the
// same numbers.
//
// Threads: any (plain data).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speakers/speaker.h"

namespace sornel::measure {

// A band's figure below this signal-to-noise ratio (against the quiet pass) is not a response: it is marked, and
// not reported.
inline constexpr double kLowestSnrDb = 10.0;

// The speed of sound the distances are reckoned with.
inline constexpr double kSpeedOfSoundMetresPerSecond = 343.0;

struct BandFigure {
  std::string_view name;  // the nominal centre: "20", "31.5", "1k", ...
  double centreHz = 0.0;  // the exact centre
  // What the microphone heard in the band against what was played in it, in dB re the speaker's own average over
  // 500 Hz to 2 kHz (over every band measured when none of those is: a subwoofer behind its crossover); nothing
  // where the band's signal-to-noise ratio is under kLowestSnrDb.
  std::optional<double> db;
  double snrDb = 0.0;  // the band's level while the speaker played against its level in the quiet pass
  // Measured at several listening positions: the highest of the positions' figures less the lowest (db is then
  // their average); nothing at one position, or where fewer than two positions measured the band.
  std::optional<double> spreadDb;
};

// A point of a speaker's response resolved finer than a third octave: what the correction's equaliser is designed
// from. The points lie kFinePointsPerOctave to the octave from kFineLowestHz up, each the response smoothed over
// kFineSmoothingOctaves around it.
inline constexpr double kFineLowestHz = 16.0;
inline constexpr int kFinePointsPerOctave = 48;
inline constexpr double kFineSmoothingOctaves = 1.0 / 12.0;

struct FinePoint {
  double hz = 0.0;
  // In dB re the same reference as the speaker's bands (BandFigure::db); nothing where the signal-to-noise ratio
  // there is under kLowestSnrDb.
  std::optional<double> db;
};

struct SpeakerFigures {
  speakers::Speaker speaker = 0;
  bool heard = false;  // false: the microphone did not hear it, and no figure below is measured
  // Its level at the microphone in dB re the microphone's full scale (20 · log10 of the RMS, the calibration
  // taken off).
  double levelZ = 0.0;
  double levelC = 0.0;
  double levelA = 0.0;
  // Its C-weighted level in dB SPL, when the microphone's level is calibrated.
  std::optional<double> splC;
  // The dB that sets its level (measure/correction_design.h's level plan): a main speaker's third-octave level over
  // 500 Hz to 2 kHz to the quietest main's (or to the target in dB SPL), the LFE's over 31.5 to 80 Hz its gain
  // above theirs; nothing where there is nothing to set it by.
  std::optional<double> trimDb;
  // Its delay relative to the nearest speaker, and the same as a distance at kSpeedOfSoundMetresPerSecond.
  double delayMs = 0.0;
  double distanceM = 0.0;
  std::vector<BandFigure> bands;  // 31 bands from 20 Hz to 20 kHz (fewer where the microphone's rate cuts them)
  // The level the bands are relative to: the speaker's mean third-octave level over those bands at the microphone,
  // in dB re the microphone's full scale, its calibration taken off. A band's own level at the microphone is its
  // db plus this.
  double bandReferenceDb = 0.0;
  // The response on the fine grid, from kFineLowestHz to the highest band's upper edge.
  std::vector<FinePoint> fine;
};

// One listening position of a measurement at several: its number (1, the main seat, first) and what each speaker
// gave there, its levels and its response against its own reference.
struct PositionFigures {
  int number = 1;
  std::vector<SpeakerFigures> speakers;
};

struct Measurement {
  // The sink measured: its name and description as the server gives them, its rate, and its channels as the
  // server names them ("front-left", "lfe", ...), in its order.
  std::string sinkName;
  std::string sinkDescription;
  unsigned sinkRateHz = 0;
  std::vector<std::string> sinkChannels;
  std::string micSource;  // the source recorded
  unsigned micRateHz = 0;
  // The source's channel that was measured (from 1), how many it has, and the channel's position as the server names
  // it ("front-right", "aux1"; empty where unknown).
  int micChannel = 1;
  int micChannels = 1;
  std::string micChannelPosition;
  // The microphone's clock against the output's, in parts per million (positive: the microphone's runs fast), as
  // the measurement found it and took out; nothing where it could not tell (a single speaker's turn too short).
  std::optional<double> micClockPpm;
  std::string calibration;          // the calibration file, or "none"
  std::string sensitivityNote;      // the calibration header's sensitivity line, or empty
  bool splCalibrated = false;       // --mic-sens or --spl: the levels are in dB SPL too
  std::optional<double> targetSpl;  // --target
  // The room's background noise, measured in the quiet pass, in dB re the microphone's full scale.
  double noiseZ = 0.0;
  double noiseC = 0.0;
  std::vector<SpeakerFigures> speakers;  // in the order they played
  // Measured at several positions (measure/positions.h): each position's figures, the main seat first. The
  // speakers' levels, trims, delays and distances above are then the main seat's, their bands and fine responses
  // the average of every position's.
  std::vector<PositionFigures> positions;
};

}  // namespace sornel::measure
