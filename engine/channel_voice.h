#pragma once
// ChannelVoice: the rendering half of a channel. It keeps a small buffer of the source's raw PCM,
// walks through it at `step` source frames per output frame with cosine interpolation, adds the
// result into the output block with the channel's volume and balance, and keeps a peak meter per
// side.
//
// The channel drives it once per block: BeginBlock, then Render until it answers 0, refilling the
// buffer (at FillPointer(), FillBytes() bytes) and calling AfterFill each time Render answers 1.
//
// Threads: BeginBlock, Render and AfterFill run in the channel's Mix, under the mixer lock and the
// channel's lock (the output thread, or a thread rendering off-line). SetFormat runs in Cue on the
// application thread under the mixer lock alone, which keeps Mix, and so every other use of the voice,
// out while the format changes. The values the application thread changes without a lock (volume, gains,
// rate, rate adjuster) and the levels it reads are atomics; Render loads them once per call, never per frame.

#include <atomic>
#include <cstdint>
#include <memory>

class ChannelVoice {
 public:
  // Every voice is built for the output format: 2 channels of 32-bit float at 44,100 Hz. Its source
  // buffer is sized for that format, 2 × 4 × 128 = 1,024 bytes, whatever source is attached later.
  ChannelVoice();

  // Source format; nothing else changes unless the frame size changes (see the .cpp).
  void SetFormat(int sourceChannels, int sourceBits, double sourceRate);
  // Balance law on a pan already clamped to [-1, 1]: the centre is not attenuated, the far side
  // falls linearly to 0.
  void SetBalance(double pan);
  // Starts a block of `bytes` bytes of output (frames × 8 for stereo float). `masterVolume` scales
  // the levels measured at the end of the block.
  void BeginBlock(float* out, int bytes, double masterVolume);
  // 1: the buffer needs a fill before rendering can go on; 0: the block is finished.
  int Render();
  // Where the next fill goes and how many bytes it may write: everything after the carried frame.
  uint8_t* FillPointer() { return buffer.get() + carry; }
  int FillBytes() const { return bufferSize - carry; }
  // Takes a fill of `bytes` bytes (clamped to FillBytes()).
  void AfterFill(int bytes);

  // The byte value of silence in the source's format: 128 for unsigned 8-bit, else 0. The buffer is
  // cleared to it before every fill, so a short fill is heard as silence in every format.
  uint8_t SilenceByte() const { return sourceBits == 8 ? 0x80 : 0x00; }
  // (source bits / 8) × source channels; 0 or above half the buffer means nothing can be rendered.
  int SourceFrameBytes() const { return (sourceBits / 8) * sourceChannels; }

  static constexpr int kOutputChannels = 2;
  static constexpr int kOutputBits = 32;
  static constexpr double kOutputRate = 44100.0;
  static constexpr int kDecayPeriod = 512;

  int active = 0;  // the channel's playing flag, copied at the start of each mix
  const int bufferSize;
  // bufferSize bytes of source PCM plus a zeroed tail, so the interpolation's second neighbour can
  // never leave the allocation even if the read position sits on the last buffered frame.
  std::unique_ptr<uint8_t[]> buffer;
  int carry = 0;           // bytes kept at the buffer start from the previous fill: 0 or one frame
  int framesInBuffer = 0;  // whole frames of valid data, carry included
  int sourceChannels = 0;
  int sourceBits = 0;
  double sourceRate = 0.0;
  double readPosition = 0.0;  // fractional frame index into the buffer
  float* output = nullptr;
  int outputFrames = 0;
  int done = 0;
  int framesDone = 0;
  double leftPeak = 0.0;
  double rightPeak = 0.0;
  double step = 0.0;  // source frames per output frame

  // Shared with the application thread.
  std::atomic<double> rate{1.0};
  std::atomic<double> volume{1.0};
  std::atomic<double> leftGain{1.0};
  std::atomic<double> rightGain{1.0};
  std::atomic<double> leftLevel{0.0};
  std::atomic<double> rightLevel{0.0};
  // Temporary speed offset; decays by 0.9 every 513 output frames. Changed under the channel lock,
  // read without it by the mixer's "anything to render?" test.
  std::atomic<double> rateAdjuster{0.0};
  int decayCounter = 0;

 private:
  struct BlockParams;
  template <int Bits, int Channels>
  int RenderFrames(BlockParams& params);
  double ComputeStep(double rateNow, double adjuster) const;
  void FinishBlock();

  double masterVolume_ = 1.0;
  // Set by AfterFill, cleared when a frame is rendered: a Render that still finds the read position
  // past the data right after a fill ends the block instead of asking again (never spins).
  bool justFilled_ = false;
};
