#pragma once
// TFileStream: a file of the file system, for URLs without "::".
//
// The path is handed to the C library as its UTF-8 bytes. Files of 2 GiB or more do not open,
// since positions are signed 32-bit. Close releases the file; the destructor closes a file left open.
//
// Threads: one thread at a time.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "streams/stream.h"

namespace sornel {

class TFileStream : public TStream {
 public:
  // readable only: an existing file for reading; writeable only: a new or truncated file;
  // both: an existing file for update, created when missing. Directories never open.
  // nullptr when the file cannot be opened so, or when neither flag is set.
  static std::shared_ptr<TFileStream> Open(const std::string& path, int readable, int writeable);
  ~TFileStream() override;

  int32_t Pos() override;
  int32_t Size() override;
  // Clamps to 0 … Size and gives the position reached.
  int32_t Seek(int32_t position) override;
  int Flush() override;
  int Close() override;
  // Raises TStreamReadException when the file reports an error.
  int32_t Read(void* buffer, int32_t count) override;
  // Raises TStreamWriteException when not all bytes could be written.
  int32_t Write(const void* buffer, int32_t count) override;

 private:
  TFileStream(std::FILE* file, int readable, int writeable);
  std::FILE* file_;
  int readable_;
  int writeable_;
};

}  // namespace sornel
