#include "check/continuity.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "analysis/fft.h"

namespace sornel::check {
namespace {

// A block is found where its normalised correlation peaks at this or more; further off, where a stretch of
// unrelated noise can come close by chance, a clearer peak is asked for.
constexpr double kNearMatchPeak = 0.5;
constexpr double kFarMatchPeak = 0.8;
// The alignment moves by this much or more only when frames went missing or came in extra: a steady fractional
// delay leaves it within half a frame of the start, and the peak interpolation errs by a few hundredths.
constexpr double kJumpFrames = 0.75;

// Silent runs of heard frames, and whether the played signal sounds under them.
class GapCounter {
 public:
  GapCounter(std::span<const float> played, std::span<const float> heard, const ContinuityOptions& options,
             Continuity& result)
      : played_(played),
        heard_(heard),
        threshold_(std::pow(10.0, options.silenceDb / 20.0)),
        minGapFrames_(options.minGapFrames),
        result_(result) {}

  bool Silent(float x) const { return std::fabs(x) < threshold_; }

  // Scans heard frames [first, end), reading the played frame under each at `lagFrames`.
  void Scan(std::size_t first, std::size_t end, std::ptrdiff_t lagFrames) {
    for (std::size_t h = first; h < end; ++h) {
      if (!Silent(heard_[h])) {
        Close();
        continue;
      }
      ++runFrames_;
      const std::ptrdiff_t p = static_cast<std::ptrdiff_t>(h) - lagFrames;
      if (p >= 0 && p < std::ssize(played_) && !Silent(played_[static_cast<std::size_t>(p)])) ++runSoundingFrames_;
    }
  }

  // Ends the current run: a gap when long enough and mostly over sound.
  void Close() {
    if (runFrames_ >= minGapFrames_ && 2 * runSoundingFrames_ > runFrames_) {
      ++result_.gaps;
      result_.silentFrames += runFrames_;
    }
    runFrames_ = 0;
    runSoundingFrames_ = 0;
  }

 private:
  std::span<const float> played_;
  std::span<const float> heard_;
  double threshold_;
  std::size_t minGapFrames_;
  Continuity& result_;
  std::size_t runFrames_ = 0;
  std::size_t runSoundingFrames_ = 0;
};

struct BlockMatch {
  bool found = false;
  double lagFrames = 0.0;  // heard index of the block's first frame minus the played index it answers
  // Whether the lag has its fraction. A peak on the first or last offset of the played signal itself (a block
  // that answers the span's very start or end) has no neighbour on one side: its lag is the nearest whole frame
  // on that side, which may be a frame off.
  bool fractional = true;
};

// Looks for the heard `block`, which starts at heard frame `heardStart`, in the played frames within
// ±`searchFrames` of where `expectedLag` puts it. A peak on an edge of the searched stretch inside the played
// signal is no match: the true one may lie beyond it.
BlockMatch FindBlock(analysis::Correlator& correlator, std::vector<double>& r, std::span<const float> block,
                     std::ptrdiff_t heardStart, std::span<const float> played, std::ptrdiff_t expectedLag,
                     std::size_t searchFrames, double minPeak) {
  const auto search = static_cast<std::ptrdiff_t>(searchFrames);
  const std::ptrdiff_t centre = heardStart - expectedLag;
  const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, centre - search);
  const std::ptrdiff_t hi = std::min(std::ssize(played), centre + search + std::ssize(block));
  if (hi - lo < std::ssize(block)) return {};
  correlator.Correlate(block, played.subspan(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo)), r);
  const auto peak = std::max_element(r.begin(), r.end());
  if (peak == r.end() || *peak < minPeak) return {};
  const auto index = static_cast<std::size_t>(peak - r.begin());
  const bool first = index == 0;
  const bool last = index + 1 == r.size();
  if ((first && lo > 0) || (last && hi < std::ssize(played))) return {};
  const double playedStart = static_cast<double>(lo) + static_cast<double>(index) + analysis::ParabolicOffset(r, index);
  return {true, static_cast<double>(heardStart) - playedStart, !first && !last};
}

}  // namespace

Continuity CheckContinuity(std::span<const float> played, std::span<const float> heard,
                           const ContinuityOptions& options) {
  Continuity result;
  const std::size_t blockFrames = std::max<std::size_t>(options.blockFrames, 1);
  GapCounter gaps(played, heard, options, result);
  analysis::Correlator near(blockFrames + 2 * options.searchFrames);
  std::unique_ptr<analysis::Correlator> far;  // made the first time a block is not found near
  std::vector<double> r;

  double lag = 0.0;             // where the last matched block was heard, minus where it was played
  std::ptrdiff_t wholeLag = 0;  // the same, rounded
  // Heard block by heard block, as long as the played frames they answer are inside the played span.
  std::size_t start = 0;
  while (start < heard.size()) {
    const std::ptrdiff_t playedStart = static_cast<std::ptrdiff_t>(start) - wholeLag;
    if (playedStart >= std::ssize(played)) break;
    const std::size_t frames =
        std::min({blockFrames, heard.size() - start,
                  static_cast<std::size_t>(std::ssize(played) - std::max<std::ptrdiff_t>(playedStart, 0))});
    const std::span<const float> block = heard.subspan(start, frames);
    ++result.blocks;

    const auto silent = std::count_if(block.begin(), block.end(), [&](float x) { return gaps.Silent(x); });
    if (2 * static_cast<std::size_t>(silent) < frames) {  // mostly silent blocks leave the alignment alone
      const auto at = static_cast<std::ptrdiff_t>(start);
      BlockMatch match = FindBlock(near, r, block, at, played, wholeLag, options.searchFrames, kNearMatchPeak);
      if (!match.found && options.wideSearchFrames > options.searchFrames) {
        if (!far) far = std::make_unique<analysis::Correlator>(blockFrames + 2 * options.wideSearchFrames);
        match = FindBlock(*far, r, block, at, played, wholeLag, options.wideSearchFrames, kFarMatchPeak);
      }
      if (match.found) {
        const double move = match.lagFrames - lag;
        const bool jumped = std::fabs(move) >= (match.fractional ? kJumpFrames : kJumpFrames + 1.0);
        if (jumped) {
          ++result.lagJumps;
          (move < 0 ? result.framesMissing : result.framesExtra) +=
              static_cast<std::size_t>(std::llround(std::fabs(move)));
        }
        if (jumped || match.fractional) {
          lag = match.lagFrames;
          wholeLag = std::llround(lag);
        }
      } else {
        ++result.unmatchedBlocks;
      }
    }
    gaps.Scan(start, start + frames, wholeLag);
    start += frames;
    result.playedFrames = static_cast<std::size_t>(
        std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(start) - wholeLag, 0, std::ssize(played)));
  }
  gaps.Close();
  result.finalLagFrames = lag;
  return result;
}

}  // namespace sornel::check
