/*
 * Answers reads from a buffered window and turns to the inner stream only when the window falls
 * short. Seek just sets pos_ while the target is inside the window or at its end, and otherwise
 * refills around it. Read uses up the window first, then either fills the caller's memory directly
 * or loads the next window. Both move start_, end_ and pos_ together with the inner stream, so
 * nobody else may seek or read that stream meanwhile.
 */
#include "streams/buffered_stream.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "streams/buffered_stream_factory.h"

namespace {
constexpr int32_t kMinCapacity = 1024;
}

// The stream must not be null. buf is declared before bufPtr and the biases, so it has its final
// size when they are computed: 1,024 bytes give biases of 682 and 341.
TBufferedStream::TBufferedStream(std::shared_ptr<TStream> stream, int32_t capacity)
    : innerStream(std::move(stream)),
      buf(static_cast<size_t>(std::max(capacity, kMinCapacity))),
      bufPtr(buf.data()),
      bias1(2 * (Capacity() / 3)),
      bias2(Capacity() / 3) {
  // Start the empty window where the inner stream stands: a window at 0 over a stream standing
  // elsewhere would let a first Seek(0) do nothing and the next read come from the wrong place.
  pos_ = std::max(innerStream->Pos(), 0);
  start_ = end_ = pos_;
}

int32_t TBufferedStream::Pos() { return pos_; }
int32_t TBufferedStream::Size() { return innerStream->Size(); }
int TBufferedStream::Flush() { return innerStream->Flush(); }
int TBufferedStream::Close() { return innerStream->Close(); }

int32_t TBufferedStream::Write(const void*, int32_t) { throw TRuntimeException("Stream is not writeable"); }

int32_t TBufferedStream::InnerRead_(uint8_t* destination, int32_t count) {
  const int32_t n = innerStream->Read(destination, count);
  if (n < 0) throw TStreamReadException();
  return n;
}

// end_ follows the count really read, so a short read near the end gives a shorter window.
void TBufferedStream::Refill_(int32_t start) {
  start_ = start;
  innerStream->Seek(start_);
  end_ = start_ + InnerRead_(bufPtr, Capacity());
}

int32_t TBufferedStream::Seek(int32_t position) {
  // Negative positions would index before the buffer on the next read.
  pos_ = std::max(position, 0);
  // With a window of 5,000 to 6,024, Seek(4000) refills from 3,318 and Seek(7000) from 6,659. A
  // target equal to end_ needs no refill: the next read carries on there.
  if (pos_ < start_) {
    Refill_(std::max(pos_ - bias1, 0));
  } else if (pos_ > end_) {
    Refill_(std::max(pos_ - bias2, 0));
  }
  return pos_;
}

int32_t TBufferedStream::Read(void* buffer, int32_t count) {
  auto* destination = static_cast<uint8_t*>(buffer);
  const int32_t start = pos_;
  if (count <= 0) return 0;
  for (;;) {
    // Negative after a seek past the end of the data; nothing is then copied from the window.
    const int32_t available = end_ - pos_;
    if (count <= available) {
      std::memcpy(destination, bufPtr + (pos_ - start_), static_cast<size_t>(count));
      pos_ += count;
      return pos_ - start;
    }
    if (available > 0) {
      std::memcpy(destination, bufPtr + (pos_ - start_), static_cast<size_t>(available));
      destination += available;
      count -= available;
      // Emptied before the inner read, so the window still matches the position if that read
      // throws.
      pos_ = start_ = end_;
    }
    // Judged on what is left to read: at capacity 1,024 with 100 bytes in the window, a read of
    // 1,100 leaves 1,000 and goes through the buffer.
    if (count >= Capacity()) {
      // Large reads go straight into the caller's memory, a capacity at a time.
      const int32_t n = InnerRead_(destination, Capacity());
      destination += n;
      pos_ += n;
      start_ = end_ = pos_;
      count -= n;
      // A short piece ends the call. After a full piece that leaves count at 0, the next round
      // returns at the first test.
      if (n < Capacity()) return pos_ - start;
      continue;
    }
    start_ = pos_;
    const int32_t n = InnerRead_(bufPtr, Capacity());
    end_ = pos_ + n;
    count = std::min(count, n);
    std::memcpy(destination, bufPtr, static_cast<size_t>(count));
    pos_ += count;
    return pos_ - start;
  }
}

std::shared_ptr<TBufferedStream> NewBufferedStream(std::shared_ptr<TStream> stream, int32_t capacity) {
  if (!stream) return nullptr;
  return std::make_shared<TBufferedStream>(std::move(stream), capacity);
}

std::shared_ptr<TStream> OpenBufferedStream(std::shared_ptr<TStream> stream, int32_t capacity) {
  if (!stream) return nullptr;
  if (std::dynamic_pointer_cast<TBufferedStream>(stream)) return stream;
  return NewBufferedStream(std::move(stream), capacity);
}

std::shared_ptr<TStream> OpenBufferedStream(const std::string& url, int32_t capacity) {
  return OpenBufferedStream(ReadUrlStream(url), capacity);
}

void sornel::StartBufferedStreamModule() {
  static std::once_flag started;
  std::call_once(started, [] {
    sornel::StartStreamFramework();
    // Built on this first call, after the framework has started, not at program load.
    static TBufferedStreamFactory factory;  // registered for the whole run
  });
}
