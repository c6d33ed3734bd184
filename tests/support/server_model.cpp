/*
 * Compares a recording with the signal that was played and judges the gaps. AlignAndCompare
 * locates the first sound of the capture in the expected signal and counts differing frames.
 * CompareAcrossDropouts starts from that alignment and finds its place again after each gap;
 * CompareWholeSignalAcrossDropouts also counts a missing tail. WithinServerDropouts turns those
 * counts into a verdict, and DistinctiveSignal supplies noise in which a short run of frames is
 * enough to find a position.
 */
#include "tests/support/server_model.h"

#include <algorithm>

#include "check/bit_exact.h"

namespace sornel::test {

int16_t RecordedFromSource16(int16_t s) {
  float x = static_cast<float>(s / 32767.0);
  // Dividing by 32767 puts -32768 slightly below -1, so the clamp is needed for that one input.
  x = std::clamp(x, -1.0f, 1.0f);
  return check::StoredSigned16(x);
}

std::size_t FirstSoundAfter(const std::vector<StereoFrame>& capture, std::size_t from) {
  for (std::size_t i = from; i < capture.size(); ++i)
    if (!capture[i].IsSilent()) return i;
  return capture.size();
}

CaptureMatch AlignAndCompare(const std::vector<StereoFrame>& capture, const std::vector<StereoFrame>& expected,
                             std::size_t anchorFrames) {
  CaptureMatch match;
  // An empty anchor would match at the start of any signal. With at least one frame, an all-silent
  // capture also fails the length test below, because c is then the capture's size.
  if (anchorFrames == 0) anchorFrames = 1;
  const std::size_t c = FirstSoundAfter(capture, 0);
  if (c + anchorFrames > capture.size() || anchorFrames > expected.size()) return match;

  const auto anchor = capture.begin() + static_cast<std::ptrdiff_t>(c);
  const auto hit =
      std::search(expected.begin(), expected.end(), anchor, anchor + static_cast<std::ptrdiff_t>(anchorFrames));
  if (hit == expected.end()) return match;

  match.found = true;
  match.captureStart = c;
  match.expectedStart = static_cast<std::size_t>(hit - expected.begin());
  // Only the overlap is compared: 80 frames left in the capture against 60 left in the signal
  // gives 60. A short capture is therefore no mismatch, and callers have to look at compared as
  // well.
  match.compared = std::min(capture.size() - c, expected.size() - match.expectedStart);
  for (std::size_t k = 0; k < match.compared; ++k) {
    const StereoFrame& got = capture[c + k];
    const StereoFrame& want = expected[match.expectedStart + k];
    if (got == want) continue;
    if (match.mismatches++ == 0) {
      match.firstMismatch = k;
      match.got = got;
      match.want = want;
    }
  }
  return match;
}

// Traced with an anchor of 2: expected A B C D E and captured A B, two silent frames, D E gives 4
// heard frames, 1 dropout, 2 silent frames and 1 lost frame (C).
DropoutMatch CompareAcrossDropouts(const std::vector<StereoFrame>& capture, const std::vector<StereoFrame>& expected,
                                   std::size_t anchorFrames) {
  DropoutMatch match;
  const CaptureMatch start = AlignAndCompare(capture, expected, anchorFrames);
  if (!start.found) return match;
  match.found = true;
  match.captureStart = start.captureStart;
  match.expectedStart = start.expectedStart;

  std::size_t i = start.captureStart;
  std::size_t e = start.expectedStart;
  while (i < capture.size() && e < expected.size()) {
    if (capture[i] == expected[e]) {
      ++i;
      ++e;
      ++match.heardFrames;
      // Both ends are one past the last matching frame, so they stay put through trailing silence.
      match.captureEnd = i;
      match.expectedEnd = e;
      continue;
    }
    // A dropout: silence (possibly none, when the server re-rendered over it), then the signal
    // resumes at or after the frame it had reached.
    const std::size_t resume = FirstSoundAfter(capture, i);
    if (resume == capture.size()) break;  // silence to the end: the recording is over
    // Near the end of the capture fewer frames than the anchor may remain, so the search makes do
    // with those.
    const std::size_t anchor = std::min(anchorFrames, capture.size() - resume);
    const auto from = capture.begin() + static_cast<std::ptrdiff_t>(resume);
    // Searching from e onwards means the signal can only move forward; a repeat of frames already
    // heard is not accepted as a resumption unless they also occur later.
    const auto hit = std::search(expected.begin() + static_cast<std::ptrdiff_t>(e), expected.end(), from,
                                 from + static_cast<std::ptrdiff_t>(anchor));
    if (hit != expected.end()) {
      const std::size_t next = static_cast<std::size_t>(hit - expected.begin());
      ++match.dropouts;
      match.silentFrames += resume - i;
      match.lostFrames += next - e;
      i = resume;
      e = next;
      continue;
    }
    i = resume;  // what sounds here is not the rest of the signal
    match.broken = true;
    match.brokenAt = i;
    match.got = capture[i];
    match.want = expected[e];
    break;
  }
  return match;
}

DropoutMatch CompareWholeSignalAcrossDropouts(const std::vector<StereoFrame>& capture,
                                              const std::vector<StereoFrame>& expected, std::size_t anchorFrames) {
  DropoutMatch match = CompareAcrossDropouts(capture, expected, anchorFrames);
  const bool endedInSilence = match.captureEnd < capture.size();  // else the capture stopped first
  // Silence after the last match shows that the recorder outlived the sound, so the missing tail
  // is one more dropout: a 1000-frame signal matched up to 900 adds 100 lost frames. A capture
  // that ends on a matching frame proves nothing about the rest.
  if (match.found && !match.broken && endedInSilence && match.expectedEnd < expected.size()) {
    ++match.dropouts;
    match.lostFrames += expected.size() - match.expectedEnd;
  }
  return match;
}

std::vector<StereoFrame> DistinctiveSignal(std::size_t frames, uint32_t seed) {
  std::vector<StereoFrame> signal(frames);
  // Xorshift never leaves zero, so seed 0 is replaced by 1 and gives the same signal as seed 1.
  uint32_t state = seed ? seed : 1u;
  auto next = [&state] {
    // xorshift32: cheap, reproducible, and its 16-bit halves take every value.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (StereoFrame& f : signal) {
    // Silent frames are drawn again, since the comparisons would take them for a gap or skip them
    // when looking for the first sound.
    do {
      const uint32_t r = next();
      f.left = static_cast<int16_t>(r & 0xFFFF);
      f.right = static_cast<int16_t>(r >> 16);
    } while (f.IsSilent());
  }
  return signal;
}

bool WithinServerDropouts(const DropoutMatch& match, std::size_t spanFrames, std::string* why) {
  constexpr std::size_t kRate = 44100;
  // One dropout is allowed at the start and one more for each full second: 88200 frames allow 3.
  const std::size_t allowedDropouts = 1 + spanFrames / kRate;
  const std::size_t missing = match.silentFrames + match.lostFrames;
  const std::size_t refills = match.dropouts * kRefillFrames;
  // The test keeps the unsigned subtraction from wrapping when the gaps are shorter than the
  // refills allowed for them.
  const std::size_t beyondRefills = missing > refills ? missing - refills : 0;
  // Multiplying by 20 expresses the 5 % limit without rounding: a span of 88200 frames tolerates
  // 4410 beyond the refills.
  const bool ok = match.dropouts <= allowedDropouts && 20 * beyondRefills <= spanFrames;
  if (why) {
    *why = std::to_string(match.dropouts) + " dropouts (at most " + std::to_string(allowedDropouts) + "), " +
           std::to_string(match.silentFrames) + " frames of silence and " + std::to_string(match.lostFrames) +
           " frames lost of " + std::to_string(spanFrames) + " (at most " + std::to_string(kRefillFrames) +
           " a dropout and 5 % more)";
  }
  return ok;
}

}  // namespace sornel::test
