/*
 * Puts the stream interface on a C FILE, which the object owns from Open until Close or its
 * destructor. Close sets file_ to null and the other methods test for that: Pos and Seek then give
 * -1, Size gives 0, and Read and Write throw.
 */
#include "streams/file_stream.h"

#include <sys/stat.h>

#include <limits>

namespace sornel {

TFileStream::TFileStream(std::FILE* file, int readable, int writeable)
    : file_(file), readable_(readable), writeable_(writeable) {}

std::shared_ptr<TFileStream> TFileStream::Open(const std::string& path, int readable, int writeable) {
  if (!readable && !writeable) return nullptr;
  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) return nullptr;
  // Reading with writing keeps an existing file's bytes and creates a missing file; writing alone
  // empties what was there.
  const char* mode = "rb";
  if (readable && writeable)
    mode = exists ? "r+b" : "w+b";
  else if (writeable)
    mode = "wb";
  std::FILE* file = std::fopen(path.c_str(), mode);
  if (!file) return nullptr;
  auto stream = std::shared_ptr<TFileStream>(new TFileStream(file, readable, writeable));
  // Positions are int32_t, so a file of more than 2,147,483,647 bytes is refused, as is one that
  // cannot seek. The last fseek returns to the start.
  if (std::fseek(file, 0, SEEK_END) != 0 || std::ftell(file) > std::numeric_limits<int32_t>::max() ||
      std::fseek(file, 0, SEEK_SET) != 0) {
    return nullptr;  // the destructor closes the file
  }
  return stream;
}

TFileStream::~TFileStream() { Close(); }

int32_t TFileStream::Pos() {
  if (!file_) return -1;
  return static_cast<int32_t>(std::ftell(file_));
}

int32_t TFileStream::Size() {
  if (!file_) return 0;
  // fstat does not see bytes still in the FILE's buffer, so they are flushed first.
  std::fflush(file_);
  struct stat info {};
  if (::fstat(fileno(file_), &info) != 0) return 0;
  return static_cast<int32_t>(info.st_size);
}

int32_t TFileStream::Seek(int32_t position) {
  if (!file_) return -1;
  if (position < 0) position = 0;
  const int32_t size = Size();
  // Unlike TBufferedStream, this stops at the end: Seek(500) in a 100-byte file gives 100.
  if (position > size) position = size;
  std::fseek(file_, position, SEEK_SET);
  return Pos();
}

int TFileStream::Flush() { return file_ ? std::fflush(file_) : 0; }

int TFileStream::Close() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  return 0;
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  if (!readable_ || !file_) throw TRuntimeException("Stream is not readable");
  if (count <= 0) return 0;
  const size_t n = std::fread(buffer, 1, static_cast<size_t>(count), file_);
  // A short count without an error is the end of the file and is returned as it is. Clearing the
  // error keeps it from being blamed on a later short read.
  if (n < static_cast<size_t>(count) && std::ferror(file_)) {
    std::clearerr(file_);
    throw TStreamReadException();
  }
  return static_cast<int32_t>(n);
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  if (!writeable_ || !file_) throw TRuntimeException("Stream is not writeable");
  if (count <= 0) return 0;
  const size_t n = std::fwrite(buffer, 1, static_cast<size_t>(count), file_);
  if (n < static_cast<size_t>(count)) {
    std::clearerr(file_);
    throw TStreamWriteException();
  }
  return count;
}

}  // namespace sornel
