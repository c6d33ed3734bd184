#include "speakers/sink_layout.h"

#include <algorithm>

namespace sornel::speakers {

namespace {

// Looked up on first use, not at static start-up: a layout made by another file's static object first would
// otherwise see them unset.
Speaker FrontLeft() {
  static const Speaker speaker = *SpeakerNamed("FL");
  return speaker;
}
Speaker FrontRight() {
  static const Speaker speaker = *SpeakerNamed("FR");
  return speaker;
}
Speaker Aux(int n) { return *SpeakerNamed("AUX" + std::to_string(n)); }

}  // namespace

SinkLayout SinkLayout::FromPositions(const std::vector<std::string>& positions) {
  SinkLayout layout;
  for (const std::string& position : positions) layout.slots.push_back(SpeakerNamed(position));
  return layout;
}

SinkLayout SinkLayout::Stereo() { return SinkLayout{{FrontLeft(), FrontRight()}}; }

std::optional<int> SinkLayout::SlotOf(Speaker speaker) const {
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (slots[i] == speaker) return static_cast<int>(i);
  return std::nullopt;
}

std::optional<int> SinkLayout::LeftSideSlot() const {
  if (const std::optional<int> slot = SlotOf(FrontLeft())) return slot;
  if (SlotOf(FrontRight())) return std::nullopt;
  return SlotOf(Aux(0));
}

std::optional<int> SinkLayout::RightSideSlot() const {
  if (const std::optional<int> slot = SlotOf(FrontRight())) return slot;
  if (SlotOf(FrontLeft())) return std::nullopt;
  return SlotOf(Aux(1));
}

std::vector<Speaker> SinkLayout::InTurn() const {
  std::vector<Speaker> speakers;
  for (const std::optional<Speaker>& slot : slots)
    if (slot && std::find(speakers.begin(), speakers.end(), *slot) == speakers.end()) speakers.push_back(*slot);
  std::stable_sort(speakers.begin(), speakers.end(), [](Speaker a, Speaker b) { return Turn(a) < Turn(b); });
  return speakers;
}

bool SinkLayout::IsStereo() const { return slots.size() == 2 && slots[0] == FrontLeft() && slots[1] == FrontRight(); }

std::string SinkLayout::ShortNames() const {
  std::string names;
  for (const std::optional<Speaker>& slot : slots) {
    if (!names.empty()) names.push_back(' ');
    names.append(slot ? ShortName(*slot) : std::string("?"));
  }
  return names;
}

}  // namespace sornel::speakers
