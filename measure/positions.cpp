#include "measure/positions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sornel::measure {

namespace {

double Power(double db) { return std::pow(10.0, db / 10.0); }

std::string Db(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

const SpeakerFigures* Find(const std::vector<SpeakerFigures>& speakers, speakers::Speaker speaker) {
  for (const SpeakerFigures& s : speakers)
    if (s.speaker == speaker) return &s;
  return nullptr;
}

// The power average of the figures that are there, and their spread (highest less lowest, where two or more are).
struct Averaged {
  std::optional<double> db;
  std::optional<double> spreadDb;
};

Averaged Average(const std::vector<std::optional<double>>& figures) {
  double sum = 0.0, lowest = 0.0, highest = 0.0;
  int count = 0;
  for (const std::optional<double>& db : figures) {
    if (!db) continue;
    sum += Power(*db);
    lowest = count == 0 ? *db : std::min(lowest, *db);
    highest = count == 0 ? *db : std::max(highest, *db);
    ++count;
  }
  Averaged a;
  if (count == 0) return a;
  a.db = 10.0 * std::log10(sum / count);
  if (count >= 2) a.spreadDb = highest - lowest;
  return a;
}

// The speaker's figures at every position, the main seat's first; null where a position did not hear it.
std::vector<const SpeakerFigures*> AtEveryPosition(const std::vector<Measurement>& positions,
                                                   speakers::Speaker speaker) {
  std::vector<const SpeakerFigures*> at;
  for (const Measurement& m : positions) {
    const SpeakerFigures* s = Find(m.speakers, speaker);
    at.push_back(s && s->heard ? s : nullptr);
  }
  return at;
}

void AverageSpeaker(const std::vector<const SpeakerFigures*>& at, SpeakerFigures& s) {
  for (std::size_t b = 0; b < s.bands.size(); ++b) {
    std::vector<std::optional<double>> figures;
    for (const SpeakerFigures* p : at) figures.push_back(p && b < p->bands.size() ? p->bands[b].db : std::nullopt);
    const Averaged a = Average(figures);
    s.bands[b].db = a.db;
    s.bands[b].spreadDb = a.spreadDb;
  }
  for (std::size_t j = 0; j < s.fine.size(); ++j) {
    std::vector<std::optional<double>> figures;
    for (const SpeakerFigures* p : at) figures.push_back(p && j < p->fine.size() ? p->fine[j].db : std::nullopt);
    s.fine[j].db = Average(figures).db;
  }
  // The average against its own reference again, as each position's was.
  double reference = 0.0;
  int count = 0;
  for (const BandFigure& band : s.bands) {
    if (!band.db || band.centreHz < 490.0 || band.centreHz > 2050.0) continue;
    reference += Power(*band.db);
    ++count;
  }
  if (count == 0) return;
  const double offset = 10.0 * std::log10(reference / count);
  for (BandFigure& band : s.bands)
    if (band.db) *band.db -= offset;
  for (FinePoint& point : s.fine)
    if (point.db) *point.db -= offset;
  s.bandReferenceDb += offset;
}

}  // namespace

std::optional<std::string> PositionRefused(const Measurement& mainSeat, const RoomAnalysis& position, int number) {
  const std::string which = "position " + std::to_string(number);
  if (position.clipped) return which + ": the microphone clips there (its recording reaches full scale)";
  if (position.nothingHeard) return which + ": the microphone hears none of the reference there";
  for (const SpeakerFigures& main : mainSeat.speakers) {
    if (!main.heard) continue;
    const SpeakerFigures* here = Find(position.measurement.speakers, main.speaker);
    const std::string name = speakers::ShortName(main.speaker);
    if (!here || !here->heard) return which + ": the microphone does not hear " + name + " there";
    const double apart = here->levelC - main.levelC;
    if (std::fabs(apart) > kFarFromMainSeatDb)
      return which + ": " + name + " is " + Db(std::fabs(apart)) + " dB " + (apart < 0 ? "below" : "above") +
             " its level at the main seat (a microphone knocked over, a speaker that stopped?)";
  }
  return std::nullopt;
}

Measurement AveragePositions(const std::vector<Measurement>& positions) {
  if (positions.empty()) return {};
  Measurement averaged = positions.front();
  averaged.positions.clear();
  for (std::size_t p = 0; p < positions.size(); ++p)
    averaged.positions.push_back({static_cast<int>(p) + 1, positions[p].speakers});
  if (positions.size() < 2) return averaged;
  for (SpeakerFigures& s : averaged.speakers)
    if (s.heard) AverageSpeaker(AtEveryPosition(positions, s.speaker), s);
  return averaged;
}

std::vector<std::pair<speakers::Speaker, std::vector<std::pair<double, double>>>> SpreadBands(
    const Measurement& averaged) {
  std::vector<std::pair<speakers::Speaker, std::vector<std::pair<double, double>>>> spread;
  for (const SpeakerFigures& s : averaged.speakers) {
    std::vector<std::pair<double, double>> ranges;
    for (const BandFigure& band : s.bands) {
      if (!band.spreadDb || *band.spreadDb <= kLeftAloneSpreadDb) continue;
      // The band's edges, base 10 (analysis/bands.h): centre · 10^(±1/20).
      ranges.emplace_back(band.centreHz * std::pow(10.0, -0.05), band.centreHz * std::pow(10.0, 0.05));
    }
    if (!ranges.empty()) spread.emplace_back(s.speaker, std::move(ranges));
  }
  return spread;
}

}  // namespace sornel::measure
