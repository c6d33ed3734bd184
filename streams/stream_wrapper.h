#pragma once
// TStreamWrapper forwards every operation to the stream it holds. TStreamStream is the wrapper
// OpenUrlStream makes for a stream object: its Close lets go of the wrapped stream without closing
// it, since whoever opened that stream still owns it.
//
// Threads: like the wrapped stream, one thread at a time.

#include <memory>

#include "streams/stream.h"

class TStreamWrapper : public TStream {
 public:
  explicit TStreamWrapper(std::shared_ptr<TStream> stream);

  int Eof() override;
  int32_t Pos() override;
  int32_t Size() override;
  int32_t Seek(int32_t position) override;
  int Flush() override;
  int Close() override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;

 protected:
  // nullptr once let go; the operations then behave as those of a bare TStream.
  std::shared_ptr<TStream> stream_;
};

class TStreamStream : public TStreamWrapper {
 public:
  explicit TStreamStream(std::shared_ptr<TStream> stream);
  // Lets go of the wrapped stream; gives 0.
  int Close() override;
};
