#pragma once
// TBufferedStream: a read-only wrapper that holds a window of its inner stream in a buffer, so
// small reads and short seeks either way never reach the inner stream. It matters most over a zip
// entry, where each seek back inflates the entry again from its start.
//
// The window holds the inner bytes start_ … end_ (end_ excluded); between calls the inner stream
// stands at end_, so reads that carry on from the window need no inner seek. Reads of at least the
// capacity bypass the buffer and go to the inner stream in pieces of exactly the capacity, straight
// into the caller's memory. The wrapper owns the inner stream: Close closes it.
//
// Threads: one thread at a time per wrapper; no locking.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "streams/stream.h"

class TBufferedStream : public TStream {
 public:
  // Use NewBufferedStream / OpenBufferedStream; capacity is at least 1,024 here.
  TBufferedStream(std::shared_ptr<TStream> stream, int32_t capacity);

  int32_t Pos() override;
  // The inner stream's Size; Eof is Pos() == Size().
  int32_t Size() override;
  // Gives position itself, even past the end (a later Read there gives 0); a negative position
  // is taken as 0. Inside the window nothing reaches the inner stream; outside it the window is
  // refilled from a bit before the target (2/3 of the capacity before a seek back, 1/3 after a
  // seek forward), so short moves in the opposite direction stay inside.
  int32_t Seek(int32_t position) override;
  int Flush() override;
  int Close() override;
  // Gives fewer bytes than asked only when the inner stream gave fewer than it was asked for.
  // Exceptions of the inner stream pass through unchanged; a negative inner count raises
  // TStreamReadException.
  int32_t Read(void* buffer, int32_t count) override;
  // Raises TRuntimeException "Stream is not writeable".
  int32_t Write(const void* buffer, int32_t count) override;

  int32_t Capacity() const { return static_cast<int32_t>(buf.size()); }

 private:
  // Moves the window to start at start (inner seek, then one read of the capacity).
  void Refill_(int32_t start);
  int32_t InnerRead_(uint8_t* destination, int32_t count);

  std::shared_ptr<TStream> innerStream;
  int32_t pos_;
  int32_t start_;
  int32_t end_;
  std::vector<uint8_t> buf;
  uint8_t* bufPtr;
  int32_t bias1;  // window start before the target after a seek back: 2 × (capacity ÷ 3)
  int32_t bias2;  // window start before the target after a seek forward: capacity ÷ 3
};

// A capacity below 1,024 becomes 1,024. The window starts empty at the stream's own position
// (0 when it has none), so the first read comes from where the stream stands. nullptr gives nullptr.
std::shared_ptr<TBufferedStream> NewBufferedStream(std::shared_ptr<TStream> stream, int32_t capacity);
// A TBufferedStream comes back unchanged; nullptr gives nullptr; any other stream is wrapped.
std::shared_ptr<TStream> OpenBufferedStream(std::shared_ptr<TStream> stream, int32_t capacity);
// Opens url with ReadUrlStream and wraps what comes back; nullptr when it does not open.
std::shared_ptr<TStream> OpenBufferedStream(const std::string& url, int32_t capacity);

namespace sornel {

// Starts the stream framework, then registers the "buf" factory. Runs once.
// Threads: main thread, during start-up.
void StartBufferedStreamModule();

}  // namespace sornel
