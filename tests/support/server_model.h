#pragma once
// What the test sound server makes of the engine's output, and how to find a known signal in a
// recording of its null sink.
//
// The engine hands 32-bit float frames to the server; the null sink stores 16-bit samples, by the
// rule sornel::check::StoredSigned16 states (check/bit_exact.h). A 16-bit source sample s played at
// volume 1, pan 0, rate 1 reaches the server as the float nearest to s / 32,767, so it comes back
// as s up to about ±16,383 and one step further from 0 above that.
//
// Threads: none of these functions keep state; call them from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/stereo_frame.h"

namespace sornel::test {

// The 16-bit sample recorded when the mixer passes the 16-bit source sample `s` through unscaled
// (x = the float nearest to s / 32,767, clipped to ±1 as the mixer clips).
int16_t RecordedFromSource16(int16_t s);

// Where a known signal sits in a recording, and how well the recording matches it from there on.
struct CaptureMatch {
  bool found = false;             // a start was found
  std::size_t captureStart = 0;   // index in the capture of the first matched frame
  std::size_t expectedStart = 0;  // index in `expected` that frame corresponds to
  std::size_t compared = 0;       // frames compared (may fall short of the expected span)
  std::size_t mismatches = 0;
  std::size_t firstMismatch = 0;  // offset from the start of the match, valid when mismatches > 0
  StereoFrame got;                // at firstMismatch
  StereoFrame want;
};

// Aligns `capture` with `expected` (the frames the server should have stored): takes the run of
// `anchorFrames` frames that starts at the capture's first non-silent frame, searches `expected`
// for the first place where that run occurs exactly, and then compares every frame of the aligned
// span — as far as both the capture and `expected` reach — and counts the differences.
// Not found when the capture is silent, shorter than the anchor, or the anchor occurs nowhere.
CaptureMatch AlignAndCompare(const std::vector<StereoFrame>& capture, const std::vector<StereoFrame>& expected,
                             std::size_t anchorFrames = 32);

// A recording of a live stream can hold dropouts: when the player falls behind the server, the
// server plays silence and may discard some of the late frames when the stream resumes; when it
// re-renders the sink to bring the late frames in sooner, the monitor can even lose frames with no
// silence in their place. What a correct player still guarantees: the recording is the expected
// signal in runs of exact frames, each starting at or after where the previous one ended, with
// only silence between them; nothing is altered, repeated, reordered or foreign.
struct DropoutMatch {
  bool found = false;            // the start of the signal was found
  std::size_t captureStart = 0;  // as in CaptureMatch
  std::size_t expectedStart = 0;
  std::size_t expectedEnd = 0;   // one past the last expected frame heard
  std::size_t captureEnd = 0;    // one past the capture frame that carried it
  std::size_t heardFrames = 0;   // expected frames heard exactly
  std::size_t dropouts = 0;      // breaks after which the signal resumed further on
  std::size_t silentFrames = 0;  // silent capture frames in those breaks
  std::size_t lostFrames = 0;    // expected frames skipped across them
  bool broken = false;           // sound that does not continue the signal further on
  std::size_t brokenAt = 0;      // its capture index
  StereoFrame got;               // at brokenAt
  StereoFrame want;              // the expected frame at that point
};

// Walks `capture` against `expected` as above. The start is found as in AlignAndCompare; after a
// break the signal must resume with `anchorFrames` frames that occur in `expected` at or after the
// point reached. The walk ends at the end of the capture, at the end of `expected`, or at the
// first broken frame. Silence that runs to the end of the capture ends the walk without a dropout.
DropoutMatch CompareAcrossDropouts(const std::vector<StereoFrame>& capture, const std::vector<StereoFrame>& expected,
                                   std::size_t anchorFrames = 32);

// As CompareAcrossDropouts, for a recording of a signal that was played to its end. A dropout can fall on
// the signal's last frames: the server discards them, and the walk runs into silence that lasts to the end
// of the capture before the signal's last frame. That is counted as one more dropout that lost the rest of
// the signal (expectedEnd stays where the sound ended).
DropoutMatch CompareWholeSignalAcrossDropouts(const std::vector<StereoFrame>& capture,
                                              const std::vector<StereoFrame>& expected, std::size_t anchorFrames = 32);

// Whether a walk lost no more to dropouts than the test server causes by itself. Measured with
// bench/dropouts.sh (a 3-second signal, ten runs each): none on an idle machine and none with a busy
// loop on every core; while both cores compiled, up to one dropout a second. Allowed, with a margin: one
// dropout per second of `spanFrames` (the stretch of signal the walk covered) plus one. Every dropout
// costs a fixed stretch of silence however short the stall was: the server plays nothing until the
// stream holds its prebuffer again: its queue (tlength, the program's 3 blocks of 1,024 frames) less what
// the server asks for at a time (minreq, a quarter of the queue), 2,304 frames, also the stream's steady
// "buffer latency" on the server (52.2 ms). Beyond that refill, 5 % of the span may be silent or lost.
// A player that starves the output drops out every block or so and fails; one that stalls for long
// fails on the frames; when it fails, `why` says by how much.
inline constexpr std::size_t kStreamQueueFrames = 3 * 1024;
inline constexpr std::size_t kRefillFrames = kStreamQueueFrames - kStreamQueueFrames / 4;
bool WithinServerDropouts(const DropoutMatch& match, std::size_t spanFrames, std::string* why);

// Index of the first non-silent frame at or after `from`; capture.size() when there is none.
std::size_t FirstSoundAfter(const std::vector<StereoFrame>& capture, std::size_t from);

// A reproducible pseudo-random 16-bit stereo signal that covers the whole sample range and has no
// silent frame (so every frame of it is recognisable in a recording).
std::vector<StereoFrame> DistinctiveSignal(std::size_t frames, uint32_t seed);

}  // namespace sornel::test
