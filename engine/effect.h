#pragma once
// IOrmixEffect: the contract of an effect inserted in front of a channel's source. An effect is a
// music source itself: the channel plays it in place of the source it wraps and it pulls from that
// inner source in its own FillBuffer.
//
// Insertion (under the mixer lock): inner source ← the channel's source, the channel's source ←
// the effect, then Attach() once. No effect is implemented in the engine itself.
//
// Threads: Attach on the application thread under the mixer lock; FillBuffer as for any source.

#include "engine/music.h"

class IOrmixEffect : public IOrmixMusic {
 public:
  // Called once, right after the effect has been put in front of its inner source.
  virtual void Attach() = 0;

  IOrmixMusic* innerSource = nullptr;  // the source the effect wraps

 protected:
  IOrmixEffect() = default;
  ~IOrmixEffect() override = default;
};
