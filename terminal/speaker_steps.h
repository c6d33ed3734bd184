#pragma once
// The turns of `sornel --play --speakers`: which speaker of the order plays, when the next takes over, and what
// the keys do.
//
// A turn lasts its dwell to the frame of the output: each change is asked of the output's last stage
// (speakers/output_router.h) for the frame at which the change before it began plus the dwell, as soon as that
// change has begun, so the time a block takes to be mixed never lengthens or shortens a turn. A key changes at
// once (the next block), and the dwell starts again from there. With one round, the round ends when the last
// speaker's dwell has.
//
// Threads: main (pure logic over the output's counters).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "speakers/speaker.h"

namespace sornel::terminal {

// What the steps need of the output: OutputRouter's SelectAt, Frames and ChangedAt, through the driver.
class StepOutput {
 public:
  virtual void SelectAt(speakers::Speaker speaker, int64_t frame) = 0;
  virtual int64_t Frames() const = 0;
  virtual int64_t ChangedAt() const = 0;

 protected:
  ~StepOutput() = default;
};

class SpeakerSteps {
 public:
  // `order` is not empty; `dwellFrames` is above 0.
  SpeakerSteps(std::vector<speakers::Speaker> order, int64_t dwellFrames, bool oneRound);

  const std::vector<speakers::Speaker>& Order() const { return order_; }
  // The turn the output plays now (its index in the order).
  std::size_t Turn() const { return turn_; }
  speakers::Speaker Speaker() const { return order_[turn_]; }

  // A stream of the output has started, playing the current turn's speaker from its frame 0 (the first stream,
  // or a new one after the output came back): the next change is asked for.
  void Started(StepOutput& output);
  // Looks at the output: when the change asked for has begun, the turn is the new one and the change after it is
  // asked for. Gives the new turn when there is one.
  std::optional<std::size_t> Update(StepOutput& output);
  // A key: the next speaker, or the one before, from the next block on.
  void Step(StepOutput& output, bool forward);
  // One round: the last speaker has played its dwell (or a key stepped past it).
  bool RoundDone(const StepOutput& output) const;
  // The frame at which the change that made the current turn began (0 for the first turn of a stream).
  int64_t TurnBeganAt() const { return began_; }

 private:
  void AskNext_(StepOutput& output);

  std::vector<speakers::Speaker> order_;
  int64_t dwellFrames_;
  bool oneRound_;
  std::size_t turn_ = 0;
  std::optional<std::size_t> asked_;  // the turn asked of the output and not yet begun
  int64_t began_ = 0;
  bool steppedPastLast_ = false;
};

}  // namespace sornel::terminal
