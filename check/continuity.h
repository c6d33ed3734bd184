#pragma once
// Whether what was heard ran without a break: silent gaps inside it, and frames the sound skipped or gained.
//
// Threads: any thread (no state of its own; see analysis/fft.h for the FFT planner).

#include <cstddef>
#include <span>

namespace sornel::check {

struct ContinuityOptions {
  double silenceDb = -90.0;       // a heard sample with |x| below this level (dB re full scale) is silent
  std::size_t minGapFrames = 32;  // shorter silent runs are not gaps
  // The alignment is tracked block by block of the heard signal, each block looked for this far either side of
  // where the previous one was found, and, when it is not found there, this far:
  std::size_t blockFrames = 4096;
  std::size_t searchFrames = 4096;
  std::size_t wideSearchFrames = 65536;
};

struct Continuity {
  // Runs of at least minGapFrames silent heard frames where the played signal sounds.
  std::size_t gaps = 0;
  std::size_t silentFrames = 0;  // in those runs
  // Moves of the alignment from one block to the next (by 0.75 frames or more, rounded to whole frames):
  std::size_t lagJumps = 0;
  std::size_t framesMissing = 0;  // played frames skipped over (the lag fell): never heard
  // Heard frames the played signal was pushed back by (the lag rose): silence an underrun slipped in (then also
  // a gap of as many silent frames) or frames heard twice.
  std::size_t framesExtra = 0;
  std::size_t blocks = 0;           // heard blocks walked
  std::size_t unmatchedBlocks = 0;  // heard blocks with sound that is nowhere in the played signal near them
  std::size_t playedFrames = 0;     // played frames the walk reached (fewer than given when the capture ends first)
  double finalLagFrames = 0.0;      // where the alignment ended: heard index minus played index
};

// Walks `heard` (one channel) against `played` (the same channel at the same rate), aligned at the start:
// heard[0] answers played[0]; the walk ends where the heard frames reach the end of the played span. Each heard
// block that is not mostly silent is found in `played` by normalised cross-correlation, to a fraction of a frame;
// a move of 0.75 frames or more from the previous block counts as a jump of its rounded size, so the steady
// fractional delay of a resampled path (even half a frame, where the best whole-frame lag may flip between two
// neighbours from block to block) counts none. Nothing is assumed exact: it works on resampled or filtered paths.
Continuity CheckContinuity(std::span<const float> played, std::span<const float> heard,
                           const ContinuityOptions& options = {});

}  // namespace sornel::check
