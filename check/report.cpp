#include "check/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string_view>

namespace sornel::check {

namespace {

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Dbfs(double db) { return std::isfinite(db) ? Format("%.2f dBFS", db) : "silent"; }

std::string SignedDb(double db) { return Format("%+.2f dB", db); }

const char* SideName(bool left) { return left ? "left" : "right"; }

// The sides a pass meant to sound, each with its analysis.
std::vector<std::pair<bool, const SideAnalysis*>> SoundingSides(const PassAnalysis& pass) {
  std::vector<std::pair<bool, const SideAnalysis*>> sides;
  if (pass.left.meantToSound) sides.emplace_back(true, &pass.left);
  if (pass.right.meantToSound) sides.emplace_back(false, &pass.right);
  return sides;
}

bool BitExact(const SideAnalysis& side) { return side.bitExact && side.bitExact->Exact(); }

bool LevelWithin(const SideAnalysis& side) { return std::fabs(side.levelDifferenceDb) <= kLevelToleranceDb; }

bool BandsWithin(const SideAnalysis& side) {
  const analysis::BandGainRange& r = side.bandGainRange;
  return r.valid && std::fabs(r.minDb) <= kBandToleranceDb && std::fabs(r.maxDb) <= kBandToleranceDb;
}

bool Continuous(const Continuity& c) {
  return c.gaps == 0 && c.framesMissing == 0 && c.framesExtra == 0 && c.unmatchedBlocks == 0;
}

std::string BitExactCell(const SideAnalysis& side, const PathFacts& facts) {
  if (!side.bitExact) {
    return facts.sinkRateHz != facts.playedRateHz ? "n/a (" + std::to_string(facts.sinkRateHz) + " Hz)" : "n/a";
  }
  if (side.bitExact->Exact()) return "yes";
  return "no (" + std::to_string(side.bitExact->differingFrames) + " frames differ)";
}

std::string BandsCell(const SideAnalysis& side) {
  if (!side.bandGainRange.valid) return "-";
  return Format("%+.2f", side.bandGainRange.minDb) + " to " + SignedDb(side.bandGainRange.maxDb);
}

std::string DropoutsCell(const Continuity& c) {
  if (Continuous(c)) return "none";
  std::vector<std::string> parts;
  if (c.gaps > 0)
    parts.push_back(std::to_string(c.gaps) + (c.gaps == 1 ? " gap (" : " gaps (") + std::to_string(c.silentFrames) +
                    " frames)");
  if (c.framesMissing > 0) parts.push_back(std::to_string(c.framesMissing) + " frames missing");
  if (c.framesExtra > 0) parts.push_back(std::to_string(c.framesExtra) + " frames gained");
  if (c.unmatchedBlocks > 0) parts.push_back(std::to_string(c.unmatchedBlocks) + " foreign blocks");
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// Rows of cells written with every column as wide as its widest cell, two blanks apart.
void WriteTable(const std::vector<std::vector<std::string>>& rows, std::ostream& out, std::string_view indent) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  for (const auto& row : rows) {
    std::string line(indent);
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
    }
    out << line << '\n';
  }
}

std::string Positions(const std::vector<std::string>& positions) {
  std::string text;
  for (const std::string& p : positions) text += (text.empty() ? "" : ", ") + p;
  return text;
}

// "6 channels (FL FR RL RR FC LFE)", "2 channels (FL FR)".
std::string StreamChannelsText(const std::string& shortNames) {
  std::size_t count = shortNames.empty() ? 0 : 1;
  for (char c : shortNames) count += c == ' ' ? 1 : 0;
  return std::to_string(count) + " channels (" + shortNames + ")";
}

std::string ChannelName(const PathFacts& facts, int channel) {
  return channel >= 0 && static_cast<std::size_t>(channel) < facts.sinkPositions.size()
             ? facts.sinkPositions[static_cast<std::size_t>(channel)]
             : "channel " + std::to_string(channel);
}

void WriteSideTables(const CheckReport& report, std::ostream& out);
void WriteSpeakerTable(const CheckReport& report, std::ostream& out);

}  // namespace

std::vector<std::string> Reasons(const CheckReport& report) {
  const PathFacts& facts = report.facts;
  const bool pipewire = facts.serverKind == "PipeWire";
  std::vector<std::string> reasons;
  bool levelOff = false;
  // The bands off, by their index in the band list (in order of frequency), with their names.
  std::map<std::size_t, std::string> bandsOff;
  double worstBandDb = 0.0;
  bool leaking = false;

  for (const PassResult& pass : report.passes) {
    for (const auto& [left, side] : SoundingSides(pass.analysis)) {
      const std::string who =
          pass.speaker ? pass.name : "the " + std::string(SideName(left)) + " side (" + pass.name + ")";
      if (!side->aligned) {
        reasons.push_back(who + " was not heard: nothing the sink played matches it");
        continue;
      }
      const Continuity& c = side->continuity;
      if (!Continuous(c)) {
        // A dropout moves the level and every band too; it is the reason, not they.
        reasons.push_back(who + " drops out: " + DropoutsCell(c));
        continue;
      }
      if (!BitExact(*side)) {
        if (!LevelWithin(*side)) {
          reasons.push_back(who + " plays " + SignedDb(side->levelDifferenceDb) + " off the recording's level (" +
                            Dbfs(side->levelDb) + " against " + Dbfs(side->expectedLevelDb) + ")");
          levelOff = true;
        }
        if (!BandsWithin(*side)) {
          const analysis::TransferEstimate& t = side->transfer;
          for (std::size_t b = 0; b < t.bands.size() && b < t.bandGainsDb.size(); ++b) {
            const double gain = t.bandGainsDb[b];
            if (std::isnan(gain) || std::fabs(gain) <= kBandToleranceDb) continue;
            bandsOff[b] = std::string(t.bands[b].name);
            if (std::fabs(gain) > std::fabs(worstBandDb) || !std::isfinite(gain)) worstBandDb = gain;
          }
        }
      }
    }
    if (pass.analysis.sides == PassSides::kBoth) continue;
    const bool left = pass.analysis.sides == PassSides::kLeftOnly;
    const std::string who = pass.speaker ? pass.name : "the " + std::string(SideName(left)) + " side";
    for (const analysis::ChannelLeak& leak : pass.analysis.leaks) {
      if (!(leak.levelDb > kLeakLimitDb)) continue;
      reasons.push_back(who + " also sounds on " + ChannelName(facts, leak.channel) + " at " +
                        Format("%.1f dBFS", leak.levelDb) + ": the server remixes");
      leaking = true;
    }
  }

  if (levelOff && facts.streamVolume && !facts.streamVolume->IsUnity())
    reasons.push_back("  Sornel's stream volume is " + facts.streamVolume->Describe() +
                      " in the server's mixer: set it to 100 % there");
  if (!bandsOff.empty()) {
    std::string names;
    for (const auto& [index, name] : bandsOff) names += (names.empty() ? "" : ", ") + name;
    std::string line = "the third-octave bands " + names + " are off by up to " + SignedDb(worstBandDb);
    if (facts.sinkRateHz != facts.playedRateHz)
      line += ": the server resamples the " + std::to_string(facts.playedRateHz) + " Hz recording to the sink's " +
              std::to_string(facts.sinkRateHz) + " Hz";
    reasons.push_back(line);
    if (facts.sinkRateHz != facts.playedRateHz) {
      reasons.push_back(pipewire ? "  PipeWire resamples unless its graph may run at 44.1 kHz: add 44100 to "
                                   "default.clock.allowed-rates in a pipewire.conf.d file"
                                 : "  PulseAudio resamples to the sink's rate: the sink runs at 44.1 kHz with "
                                   "default-sample-rate = 44100 in daemon.conf, where the device allows it");
    }
  }
  if (leaking && !pipewire) {
    reasons.push_back(
        "  PulseAudio spreads a stereo stream over every channel of the sink: remixing-use-all-sink-channels = no "
        "in daemon.conf ends it");
  }
  return reasons;
}

void WriteReport(const CheckReport& report, std::ostream& out) {
  const PathFacts& f = report.facts;
  std::vector<std::vector<std::string>> facts = {
      {"server", f.serverKind + " " + f.serverVersion},
      {"sink", f.sinkDescription + " (" + f.sinkName + "): " + std::to_string(f.sinkRateHz) + " Hz, " +
                   std::to_string(f.sinkPositions.size()) + " channels (" + Positions(f.sinkPositions) + "), " +
                   f.sinkFormat},
      {"output", f.outputApi + ", " + std::to_string(f.playedRateHz) + " Hz, " + StreamChannelsText(f.streamChannels) +
                     ", float32le"},
      {"stream volume", f.streamVolume ? f.streamVolume->Describe() + Format(" (%.2f dB)", f.streamVolume->MinDb())
                                       : "unknown (the stream was not found)"},
      {"sink volume", f.sinkVolume.Describe() + Format(" (%.2f dB)", f.sinkVolume.MinDb()) +
                          (f.sinkMuted ? ", muted" : "") + "; the device's own, for information"},
  };
  WriteTable(facts, out, "");
  out << '\n';

  if (report.speakers) {
    WriteSpeakerTable(report, out);
  } else {
    WriteSideTables(report, out);
  }

  const std::vector<std::string> reasons = Reasons(report);
  for (const std::string& reason : reasons) out << reason << '\n';
  out << (reasons.empty() ? "transparent" : "NOT transparent") << '\n';
}

namespace {

void WriteSideTables(const CheckReport& report, std::ostream& out) {
  const PathFacts& f = report.facts;
  std::vector<std::vector<std::string>> sides = {
      {"pass", "side", "level", "recording", "bit-exact", "bands 20 Hz to 20k", "dropouts"}};
  for (const PassResult& pass : report.passes) {
    for (const auto& [left, side] : SoundingSides(pass.analysis)) {
      if (!side->aligned) {
        sides.push_back({pass.name, SideName(left), "not heard", "", "", "", ""});
        continue;
      }
      sides.push_back({pass.name, SideName(left), Dbfs(side->levelDb), Dbfs(side->expectedLevelDb),
                       BitExactCell(*side, f), BandsCell(*side), DropoutsCell(side->continuity)});
    }
  }
  WriteTable(sides, out, "");
  out << '\n';

  std::vector<std::vector<std::string>> leaks = {{"pass", "other channels while one side plays"}};
  for (const PassResult& pass : report.passes) {
    if (pass.analysis.sides == PassSides::kBoth) continue;
    std::string cells;
    for (const analysis::ChannelLeak& leak : pass.analysis.leaks)
      cells += (cells.empty() ? "" : ", ") + ChannelName(f, leak.channel) + " " +
               (std::isfinite(leak.levelDb) ? Format("%.1f dBFS", leak.levelDb) : "silent");
    leaks.push_back({pass.name, cells.empty() ? "none" : cells});
  }
  WriteTable(leaks, out, "");
  out << '\n';
}

// One row per speaker: its side's figures and the loudest of the other channels while it played.
void WriteSpeakerTable(const CheckReport& report, std::ostream& out) {
  const PathFacts& f = report.facts;
  std::vector<std::vector<std::string>> rows = {
      {"speaker", "side", "level", "recording", "bit-exact", "bands 20 Hz to 20k", "dropouts", "other channels"}};
  for (const PassResult& pass : report.passes) {
    const bool left = pass.analysis.sides == PassSides::kLeftOnly;
    const SideAnalysis& side = left ? pass.analysis.left : pass.analysis.right;
    const analysis::ChannelLeak* loudest = nullptr;
    for (const analysis::ChannelLeak& leak : pass.analysis.leaks)
      if (std::isfinite(leak.levelDb) && (!loudest || leak.levelDb > loudest->levelDb)) loudest = &leak;
    const std::string others =
        loudest ? "loudest " + ChannelName(f, loudest->channel) + Format(" %.1f dBFS", loudest->levelDb) : "silent";
    if (!side.aligned) {
      rows.push_back({pass.name, SideName(left), "not heard", "", "", "", "", others});
      continue;
    }
    rows.push_back({pass.name, SideName(left), Dbfs(side.levelDb), Dbfs(side.expectedLevelDb), BitExactCell(side, f),
                    BandsCell(side), DropoutsCell(side.continuity), others});
  }
  WriteTable(rows, out, "");
  out << '\n';
}

}  // namespace

}  // namespace sornel::check
