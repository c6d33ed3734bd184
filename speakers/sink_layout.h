#pragma once
// A sink's channels as speakers, in the sink's own order: slot i is channel i of its frames.
//
// Where the two sides of the recording play on such a sink (the window, `sornel --play` without a speaker):
// the left side on front-left and the right side on front-right, every other channel silent; a sink without
// them (an interface in pro-audio mode, whose channels are AUX0, AUX1, ...) takes them on its first two AUX
// channels, as its outputs 1 and 2.
//
// Threads: any (no state of its own).

#include <optional>
#include <string>
#include <vector>

#include "speakers/speaker.h"

namespace sornel::speakers {

struct SinkLayout {
  // Per slot its speaker; nothing for a position this table does not know.
  std::vector<std::optional<Speaker>> slots;

  // The layout of a sink whose channels the server names `positions` ("front-left", "lfe", "aux0", PipeWire's
  // "FL" too).
  static SinkLayout FromPositions(const std::vector<std::string>& positions);
  // Front-left and front-right: the sink a stereo stream plays on as it is.
  static SinkLayout Stereo();

  int Channels() const { return static_cast<int>(slots.size()); }
  // The slot of `speaker`; nothing when the sink has no such channel.
  std::optional<int> SlotOf(Speaker speaker) const;
  // Where the left and the right side play, as above; nothing where the sink has no place for them.
  std::optional<int> LeftSideSlot() const;
  std::optional<int> RightSideSlot() const;
  // The sink's speakers in the order they are played one after the other (see speaker.h), those of unknown
  // positions left out.
  std::vector<Speaker> InTurn() const;
  // Exactly front-left and front-right, in that order.
  bool IsStereo() const;
  // The short names in slot order, blank-separated: "FL FR RL RR FC LFE" ("?" for an unknown position).
  std::string ShortNames() const;
};

}  // namespace sornel::speakers
