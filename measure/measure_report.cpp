#include "measure/measure_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "measure/positions.h"
#include "terminal/lines.h"

namespace sornel::measure {

namespace {

// Below this the low bands of a room are its modes; above, a band far from the average is the speaker's or the
// room's reflections.
constexpr double kRoomModeBelowHz = 300.0;
// A trim smaller than this is no trim.
constexpr double kSmallestTrimDb = 0.05;

// Figures are shown from the hundredths the JSON document carries, so that both say the same.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, std::isfinite(value) ? std::round(value * 100.0) / 100.0 : value);
  return text;
}

// A trim as the table shows it: from its hundredths too, as the verdicts show it, and a hair under 0 as "+0.0".
std::string TrimCell(double db) {
  const double hundredths = std::round(db * 100.0) / 100.0;
  return Format("%+.1f dB", std::fabs(hundredths) < 0.05 ? 0.0 : hundredths);
}

}  // namespace

void WriteTable(const Measurement& m, std::ostream& out) {
  if (m.micChannels > 1) {
    out << "measured on channel " << m.micChannel << " of " << m.micChannels;
    if (!m.micChannelPosition.empty()) out << " (" << m.micChannelPosition << ")";
    out << " of the microphone " << m.micSource << '\n';
  }
  std::vector<std::string> head = {"speaker", "Z dBFS", "C dBFS", "A dBFS"};
  if (m.splCalibrated) head.push_back("dB SPL (C)");
  for (const char* column : {"trim", "delay", "distance"}) head.push_back(column);
  std::vector<std::vector<std::string>> rows = {head};
  for (const SpeakerFigures& s : m.speakers) {
    std::vector<std::string> row = {speakers::ShortName(s.speaker)};
    if (!s.heard) {
      row.push_back("not heard");
      rows.push_back(row);
      continue;
    }
    for (const double level : {s.levelZ, s.levelC, s.levelA}) row.push_back(Format("%.1f", level));
    if (m.splCalibrated) row.push_back(s.splC ? Format("%.1f", *s.splC) : "");
    row.push_back(s.trimDb ? TrimCell(*s.trimDb) : "");
    row.push_back(Format("%.2f ms", s.delayMs));
    row.push_back(Format("%.2f m", s.distanceM));
    rows.push_back(row);
  }
  terminal::WriteColumns(rows, out);
  auto level = [](double db, const char* weighting) {
    return std::isfinite(db) ? Format("%.1f dBFS ", db) + weighting : std::string("silent ") + weighting;
  };
  out << "room noise (quiet pass): " << level(m.noiseZ, "Z") << ", " << level(m.noiseC, "C") << '\n';
  if (m.micClockPpm) {
    const double ppm = std::round(*m.micClockPpm);
    out << "microphone clock: " << (ppm == 0.0 ? std::string("0") : Format("%+.0f", ppm))
        << " ppm against the output's\n";
  }
}

void WritePositionsTable(const Measurement& m, std::ostream& out) {
  if (m.positions.size() < 2) return;
  out << "\nthe responses averaged over " << m.positions.size()
      << " listening positions (dB against each speaker's 500 Hz to 2 kHz; in brackets the spread, the highest less "
         "the lowest):\n";
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> head = {"band"};
  std::vector<const SpeakerFigures*> heard;
  for (const SpeakerFigures& s : m.speakers) {
    if (!s.heard) continue;
    head.push_back(speakers::ShortName(s.speaker));
    heard.push_back(&s);
  }
  rows.push_back(head);
  bool marked = false;
  for (std::size_t b = 0; !heard.empty() && b < heard.front()->bands.size(); ++b) {
    std::vector<std::string> row = {std::string(heard.front()->bands[b].name)};
    for (const SpeakerFigures* s : heard) {
      if (b >= s->bands.size() || !s->bands[b].db) {
        row.push_back("-");
        continue;
      }
      const BandFigure& band = s->bands[b];
      std::string cell = Format("%+.1f", *band.db);
      if (band.spreadDb) cell += Format(" (%.1f)", *band.spreadDb);
      if (band.spreadDb && *band.spreadDb > kLeftAloneSpreadDb) {
        cell += "*";
        marked = true;
      }
      row.push_back(cell);
    }
    rows.push_back(row);
  }
  terminal::WriteColumns(rows, out);
  if (marked)
    out << "* the positions disagree by over " << Format("%.0f", kLeftAloneSpreadDb)
        << " dB: what the band shows belongs to the seat, and a correction leaves it alone\n";
}

std::vector<std::string> Verdicts(const Measurement& m) {
  std::vector<std::string> lines;
  for (const SpeakerFigures& s : m.speakers) {
    const std::string name = speakers::ShortName(s.speaker);
    if (!s.heard) {
      lines.push_back(name + " was not heard at the microphone: is it connected and switched on?");
      continue;
    }
    if (s.trimDb && std::fabs(*s.trimDb) >= kSmallestTrimDb) {
      if (speakers::IsLfe(s.speaker)) {
        lines.push_back(name + " is " + Format("%.1f dB ", std::fabs(*s.trimDb)) +
                        (*s.trimDb > 0 ? "short of" : "past") + " its level over the main speakers (--lfe-gain)" +
                        Format(": trim %+.1f dB", *s.trimDb));
      } else if (m.targetSpl) {
        lines.push_back(name + " is " + Format("%.1f dB ", std::fabs(*s.trimDb)) + (*s.trimDb < 0 ? "above" : "below") +
                        Format(" the target of %.1f dB SPL", *m.targetSpl) + Format(": trim %+.1f dB", *s.trimDb));
      } else {
        lines.push_back(name + " is " + Format("%.1f dB louder than the quietest", -*s.trimDb) +
                        Format(": trim %+.1f dB", *s.trimDb));
      }
    }
    std::string noisy;
    for (const BandFigure& band : s.bands) {
      if (!band.db) {
        noisy += (noisy.empty() ? "" : ", ") + std::string(band.name);
        continue;
      }
      if (std::fabs(*band.db) < kBandVerdictDb) continue;
      const bool above = *band.db > 0;
      std::string line = name + ": " + std::string(band.name) + " Hz is " + Format("%.1f dB ", std::fabs(*band.db)) +
                         (above ? "above" : "below") + " the speaker's average";
      if (above && band.centreHz < kRoomModeBelowHz) line += ": a room mode?";
      lines.push_back(line);
    }
    if (!noisy.empty()) lines.push_back(name + ": " + noisy + " Hz under 10 dB signal-to-noise: not measured");
  }
  return lines;
}

}  // namespace sornel::measure
