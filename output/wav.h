#pragma once
// The WAV decoder: WavPlayer, a music source over a RIFF/WAVE byte stream of uncompressed PCM that
// reads the header once and then hands out the sample bytes unchanged, looping when asked to.
//
// Sample data runs from `dataStart` to `dataStart` + the "data" chunk's declared length, or to the
// end of the stream if that comes first. Bytes of chunks after the sample data are never handed out.
//
// Threads: LoadWavPlayer on the loading thread. FillBuffer and Seek only from the channel that plays
// the source, under that channel's lock; the WavPlayer has no lock of its own.

#include "engine/music.h"
#include "output/ormix_stream.h"

class WavPlayer final : public IOrmixMusic {
 public:
  // Copies the next bytes of sample data to `buffer`. At the end of the data the stream goes back to
  // `dataStart` and position to 0; without looping the fill then sets status 0 and gives what it
  // copied, with looping it continues from the start. A looping source with no sample data at all
  // gives what it has and sets status 0 rather than spin.
  int FillBuffer(void* buffer, int bytes) override;
  // mode 0: byte offset into the data (rounded down to a frame), 1: frame index, other: frame 0.
  // Stops at the end of the data. Status becomes 1. Gives the stream offset reached.
  int Seek(int position, int mode) override;

  int byteRate = 0;    // kept from the format chunk, not used
  int blockAlign = 0;  // kept from the format chunk, not used
  int dataStart = 0;   // stream offset of the first sample byte
  int dataEnd = 0;     // stream offset just past the last sample byte
  sornel::StreamPtr stream;

 private:
  friend WavPlayer* LoadWavPlayer(sornel::StreamPtr& stream);
  WavPlayer();
  ~WavPlayer();
  static void Free_(IOrmixMusic* music);
  void Rewind_();

  int readOffset_ = 0;  // stream offset of the next byte to read; the stream is ours alone
};

// Parses the header of `stream` from byte 0. On success moves the stream into a new WavPlayer
// (reference count 0, status 1, seekable) and gives it; on refusal gives null and leaves `stream`
// with the caller, open. Refused: not "RIFF"/"WAVE" with "fmt " first, or 0 channels, or fewer than
// 8 bits ("Wav rejected"); a format tag other than 1 ("Wav rejected - compression not supported");
// no "data" chunk before the end, or a chunk whose size is negative or runs past the end.
WavPlayer* LoadWavPlayer(sornel::StreamPtr& stream);

#include <memory>
#include <string>

#include "engine/tmusic.h"

// The music wrapper the WAV loader gives: `Music` holds the WavPlayer (one counted reference, given
// back when the wrapper goes) and `Stream` names the stream the WavPlayer owns.
class TMusicWav : public TMusic {
 public:
  ~TMusicWav() override;
  // The loader registered for WAV: a TMusicWav over `stream` (which the WavPlayer then owns), or
  // null with `stream` left to the caller. The source text is not used.
  static std::shared_ptr<TMusic> Loader(sornel::StreamPtr& stream, const std::string& url);
};

namespace sornel {

// Registers the WAV loader ("Waveform audio \".wav\"", extension "wav") once.
// Threads: main, at start-up.
void StartWavModule();

}  // namespace sornel
