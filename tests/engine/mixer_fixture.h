#pragma once
// A fixture over the process-wide mixer: every channel a test makes through it is stopped, marked
// and swept out of the list afterwards, so each test starts from an empty list and master volume 1.

#include <gtest/gtest.h>

#include <vector>

#include "engine/channel.h"
#include "engine/channel_voice.h"
#include "engine/mixer.h"
#include "engine/music.h"

namespace sornel::test {

class MixerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sornel::ChannelCount(), 0) << "a previous test left channels in the mixer";
    sornel::SetMasterVolume(1.0);
  }

  void TearDown() override {
    for (IOrmixChannel* channel : channels_) {
      channel->Stop();
      channel->voice->rateAdjuster.store(0.0);
      channel->MarkDisposeWhenIdle();
    }
    float scratch[2];
    MixAll(scratch, 1);
    sornel::SetMasterVolume(1.0);
    EXPECT_EQ(sornel::ChannelCount(), 0);
  }

  // Cues `source` on a new channel (appended to the mixer) and keeps it for the sweep.
  IOrmixChannel* CueNew(IOrmixMusic* source) {
    IOrmixChannel* channel = source->Cue(nullptr);
    channels_.push_back(channel);
    return channel;
  }

  IOrmixChannel* PlayNew(IOrmixMusic* source) {
    IOrmixChannel* channel = CueNew(source);
    channel->SetPaused(0);
    return channel;
  }

  // Mixes `total` frames in calls of the given sizes (cycled), all into one interleaved vector.
  static std::vector<float> MixFrames(unsigned total, const std::vector<unsigned>& blockSizes = {1024}) {
    std::vector<float> out(static_cast<size_t>(total) * 2);
    unsigned done = 0;
    for (size_t call = 0; done < total; ++call) {
      const unsigned frames = std::min(blockSizes[call % blockSizes.size()], total - done);
      MixAll(out.data() + static_cast<size_t>(done) * 2, frames);
      done += frames;
    }
    return out;
  }

  std::vector<IOrmixChannel*> channels_;
};

}  // namespace sornel::test
