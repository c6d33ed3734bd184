/*
 * Each call goes to the held stream, or to the TStream default when there is none.
 */
#include "streams/stream_wrapper.h"

#include <utility>

TStreamWrapper::TStreamWrapper(std::shared_ptr<TStream> stream) : stream_(std::move(stream)) {}

int TStreamWrapper::Eof() { return stream_ ? stream_->Eof() : TStream::Eof(); }
int32_t TStreamWrapper::Pos() { return stream_ ? stream_->Pos() : TStream::Pos(); }
int32_t TStreamWrapper::Size() { return stream_ ? stream_->Size() : TStream::Size(); }
int32_t TStreamWrapper::Seek(int32_t position) { return stream_ ? stream_->Seek(position) : TStream::Seek(position); }
int TStreamWrapper::Flush() { return stream_ ? stream_->Flush() : TStream::Flush(); }
// Closes the held stream but keeps the pointer, so later calls still reach it.
int TStreamWrapper::Close() { return stream_ ? stream_->Close() : TStream::Close(); }

int32_t TStreamWrapper::Read(void* buffer, int32_t count) {
  return stream_ ? stream_->Read(buffer, count) : TStream::Read(buffer, count);
}

int32_t TStreamWrapper::Write(const void* buffer, int32_t count) {
  return stream_ ? stream_->Write(buffer, count) : TStream::Write(buffer, count);
}

TStreamStream::TStreamStream(std::shared_ptr<TStream> stream) : TStreamWrapper(std::move(stream)) {}

int TStreamStream::Close() {
  // Drops only this reference; the stream lives on while others hold it. Afterwards Pos gives -1,
  // Size 0, and Read and Write throw TRuntimeException.
  stream_.reset();
  return 0;
}
