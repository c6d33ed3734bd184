#include "measure/correction_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "measure/correction_design.h"
#include "measure/correction_files.h"
#include "speakers/speaker.h"
#include "terminal/lines.h"

namespace sornel::measure {

namespace {

constexpr double kFeetPerMetre = 1.0 / 0.3048;
// A dip left alone this deep or deeper is named.
constexpr double kNamedDipDb = -3.0;

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value + 0.0);
  return text;
}

std::string Range(const LeftAlone& left) {
  if (std::lround(left.lowHz) == std::lround(left.highHz)) return Format("%.0f Hz", left.lowHz);
  return Format("%.0f", left.lowHz) + Format("-%.0f Hz", left.highHz);
}

}  // namespace

std::string ShellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void WriteReceiverSettings(const Measurement& m, std::optional<double> nearestM, std::ostream& out) {
  out << "\nfor a receiver: trims in its 0.5 dB steps, distances "
      << (nearestM ? Format("with the nearest speaker at %.2f m", *nearestM) : std::string("from the nearest speaker"))
      << '\n';
  std::vector<std::vector<std::string>> rows = {{"speaker", "trim", "distance"}};
  for (const SpeakerFigures& s : m.speakers) {
    if (!s.heard) continue;
    std::vector<std::string> row = {speakers::ShortName(s.speaker)};
    row.push_back(s.trimDb ? Format("%+.1f dB", std::round(*s.trimDb * 2.0) / 2.0) : "");
    const double metres = s.distanceM + nearestM.value_or(0.0);
    row.push_back(Format(nearestM ? "%.2f m" : "%+.2f m", metres));
    row.push_back(Format(nearestM ? "%.1f ft" : "%+.1f ft", metres * kFeetPerMetre));
    rows.push_back(row);
  }
  terminal::WriteColumns(rows, out);
}

void WriteCorrectionSummary(const Correction& c, const std::string& path, const ServerKind& server, std::ostream& out) {
  const bool conf = CorrectionFormatOf(path) == CorrectionFormat::kPipeWire;
  out << "\nthe correction is in " << path
      << (conf ? " (PipeWire's filter-chain, a sink \"" + std::string(kCorrectionDescription) + "\")"
               : std::string(" (parametric text, for a room-EQ program or a DSP's front end)"))
      << Format(": preamp %.1f dB", c.preampDb) << '\n';
  for (const ChannelCorrection& channel : c.channels) {
    const std::string name = speakers::ShortName(channel.speaker);
    if (!channel.measured) {
      out << name << " was not measured: its channel passes at the preamp alone\n";
      continue;
    }
    if (channel.amplifierDb > 0.0)
      out << "turn " << name << "'s own amplifier"
          << (speakers::IsLfe(channel.speaker) ? " (the subwoofer's gain)" : "")
          << Format(" up by %.1f dB", channel.amplifierDb) << ": its channel stays at 0 dB, short of its level\n";
    for (const LeftAlone& left : channel.leftAlone) {
      if (left.reason == LeftAloneReason::kDip && left.deviationDb <= kNamedDipDb)
        out << name << ": the dip at " << Range(left) << Format(" (%.1f dB) is left", left.deviationDb)
            << Format(" (a boost of at most %+.0f dB", kLargestBoostDb) << ": no gain fills a null of the position)\n";
      if (left.reason == LeftAloneReason::kAsked)
        out << name << ": " << Range(left)
            << " is left alone: the listening positions disagree there by over 6 dB, and what it shows belongs to "
               "the seat, not to the speaker\n";
      if (left.reason == LeftAloneReason::kOutOfFilters)
        out << name << ": " << Range(left) << Format(" stays %+.1f dB from flat", left.deviationDb)
            << " (every filter allowed is used: --eq-filters)\n";
    }
  }
  if (!conf) return;
  const std::string file = ShellQuoted(path);
  if (!server.pipewire) {
    out << "this server is PulseAudio" << (server.version.empty() ? "" : " " + server.version)
        << ": it cannot load the file, which is for PipeWire's filter-chain\n";
    return;
  }
  out << "to load it as a client of its own, for as long as that runs:\n"
      << "  pipewire -c " << file << '\n'
      << "or as a drop-in of PipeWire's filter-chain.conf, where PipeWire ships it with its filter-chain service\n"
      << "(Debian 12's PipeWire 0.3.65 ships neither):\n"
      << "  mkdir -p ~/.config/pipewire/filter-chain.conf.d && cp " << file
      << " ~/.config/pipewire/filter-chain.conf.d/\n"
      << "  systemctl --user restart filter-chain.service\n"
      << "then make it the default output:\n"
      << "  pactl set-default-sink " << kCorrectionNodeName << '\n';
}

}  // namespace sornel::measure
