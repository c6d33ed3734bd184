#include "terminal/speaker_steps.h"

#include <utility>

namespace sornel::terminal {

SpeakerSteps::SpeakerSteps(std::vector<speakers::Speaker> order, int64_t dwellFrames, bool oneRound)
    : order_(std::move(order)), dwellFrames_(dwellFrames), oneRound_(oneRound) {}

void SpeakerSteps::AskNext_(StepOutput& output) {
  asked_.reset();
  if (oneRound_ && turn_ + 1 == order_.size()) return;  // the round ends with this turn
  const std::size_t next = (turn_ + 1) % order_.size();
  if (next == turn_) return;  // one speaker: nothing to change to
  asked_ = next;
  output.SelectAt(order_[next], began_ + dwellFrames_);
}

void SpeakerSteps::Started(StepOutput& output) {
  began_ = 0;
  AskNext_(output);
}

std::optional<std::size_t> SpeakerSteps::Update(StepOutput& output) {
  if (!asked_) return std::nullopt;
  // The output names the frame its last change began at: one after the current turn's own beginning is the change
  // asked for.
  const int64_t changedAt = output.ChangedAt();
  if (changedAt <= began_) return std::nullopt;
  turn_ = *asked_;
  began_ = changedAt;
  AskNext_(output);
  return turn_;
}

void SpeakerSteps::Step(StepOutput& output, bool forward) {
  const std::size_t n = order_.size();
  if (forward && oneRound_ && turn_ + 1 == n) {
    steppedPastLast_ = true;
    return;
  }
  const std::size_t next = forward ? (turn_ + 1) % n : (turn_ + n - 1) % n;
  if (next == turn_) return;
  asked_ = next;
  output.SelectAt(order_[next], 0);
}

bool SpeakerSteps::RoundDone(const StepOutput& output) const {
  if (!oneRound_) return false;
  return steppedPastLast_ || (turn_ + 1 == order_.size() && !asked_ && output.Frames() >= began_ + dwellFrames_);
}

}  // namespace sornel::terminal
