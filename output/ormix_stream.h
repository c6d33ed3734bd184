#pragma once
// IOrmixStream: the byte stream decoders read through, with its two adapters: `cfile` over a file
// opened read-only, `cmem` over a block of memory. Positions, sizes and counts are signed 32-bit
// byte counts; multi-byte values are little-endian unless the name says BE.
//
// Ownership: a stream is destroyed only by FreeStream (Close, then free). StreamPtr says "owned":
// the loader registry holds one while it offers the stream to loaders, and a decoder that accepts
// the stream moves it into itself. A `cmem` never frees its block; when it was opened with an owner
// (a bank) it shares ownership of that owner, so the block lives as long as the stream.
//
// Threads: no lock. One thread at a time: the loading thread, then the decoder's caller (which holds
// the playing channel's lock).

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class IOrmixStream;

// Close, then free. Null is ignored.
void FreeStream(IOrmixStream* stream);

namespace sornel {

struct StreamDeleter {
  void operator()(IOrmixStream* stream) const { FreeStream(stream); }
};
using StreamPtr = std::unique_ptr<IOrmixStream, StreamDeleter>;

}  // namespace sornel

class IOrmixStream {
 public:
  IOrmixStream(const IOrmixStream&) = delete;
  IOrmixStream& operator=(const IOrmixStream&) = delete;

  virtual void Close() = 0;
  virtual int Eof() = 0;                             // non-zero at the end of the data
  virtual int Size() = 0;                            // total length in bytes
  virtual int Pos() = 0;                             // current offset; −1 while Eof is set
  virtual int Seek(int offset) = 0;                  // absolute; gives the new offset
  virtual int SeekFrom(int offset, int origin) = 0;  // origin 0 start, 1 current, 2 (see adapters)
  virtual void Flush() = 0;
  virtual int Read(void* buffer, int count) = 0;  // copies up to count bytes; gives the number

  // Typed reads. A value whose bytes run past the end is assembled from zeros for the missing ones.
  int ReadByte();  // 0 … 255
  int16_t ReadShort();
  int16_t ReadShortBE();
  int32_t ReadInt();
  int32_t ReadLong();  // consumes eight bytes; the first four give the value
  float ReadFloat();
  double ReadDouble();
  // Consumes `length` bytes (fewer at the end; none for length ≤ 0) and gives them up to the first
  // zero byte. Reads in small pieces, so an untrusted length never drives an allocation: the text
  // can only grow by bytes that really exist.
  std::string ReadString(int length);

  const int kind;  // 0 file, 1 memory

 protected:
  explicit IOrmixStream(int streamKind) : kind(streamKind) {}
  virtual ~IOrmixStream() = default;
  // The byte source of the typed reads (a file reads them without looking at Eof first).
  virtual int ReadRaw_(void* buffer, int count) { return Read(buffer, count); }

 private:
  // Reads exactly `count` bytes into `bytes`, zero-filling what the stream does not have.
  void ReadZeroFilled_(uint8_t* bytes, int count);
  friend void FreeStream(IOrmixStream* stream);
};

// Read-only stream over a file. Eof is the handle's end-of-file indicator: set by a read that ran
// into the end, cleared by a successful seek.
class cfile final : public IOrmixStream {
 public:
  void Close() override;
  int Eof() override;
  int Size() override;
  int Pos() override;
  int Seek(int offset) override;
  int SeekFrom(int offset, int origin) override;  // fseek: 0 SEEK_SET, 1 SEEK_CUR, 2 SEEK_END
  void Flush() override;
  int Read(void* buffer, int count) override;  // 0 while Eof is set

 private:
  friend sornel::StreamPtr OpenFileStream(const std::string& path);
  cfile(std::FILE* handle, int sizeBytes) : IOrmixStream(0), file_(handle), size_(sizeBytes) {}
  int ReadRaw_(void* buffer, int count) override;

  std::FILE* file_;
  int size_;  // measured once at opening
};

// Read-only stream over a block somebody else owns.
class cmem final : public IOrmixStream {
 public:
  void Close() override {}
  int Eof() override { return eof_; }
  int Size() override { return size_; }
  int Pos() override { return eof_ ? -1 : pos_; }
  // offset ≥ size: stands at the end with the end flag set; otherwise SeekFrom(offset, 0).
  int Seek(int offset) override;
  // Logs "CMEM SEEK". Origin 0 and 1 stop at the end (flag set only when the target lies beyond
  // it); origin 2 steps back by `offset` from the current position; any target below 0 stops at 0.
  // Other origins change nothing and give the current offset.
  int SeekFrom(int offset, int origin) override;
  void Flush() override {}
  // Count ≤ 0 copies nothing. Whenever the position reaches the end the end flag is set, also when
  // the request ended exactly there or nothing was left.
  int Read(void* buffer, int count) override;

 private:
  friend sornel::StreamPtr OpenMemoryStream(const void* data, int size, std::shared_ptr<const void> owner);
  cmem(const uint8_t* bytes, int sizeBytes, std::shared_ptr<const void> owner)
      : IOrmixStream(1), data_(bytes), size_(sizeBytes), owner_(std::move(owner)) {}

  const uint8_t* data_;
  int size_;
  int pos_ = 0;
  int eof_ = 0;
  std::shared_ptr<const void> owner_;  // keeps the block alive; empty for blocks that live forever
};

// Opens `path` with fopen "rb"; null when that fails (nothing is logged).
sornel::StreamPtr OpenFileStream(const std::string& path);

// A stream over `size` bytes at `data`, positioned with Seek(0): a block of 0 bytes starts at its
// end. `owner`, when given, is held for as long as the stream lives. A negative size counts as 0.
sornel::StreamPtr OpenMemoryStream(const void* data, int size, std::shared_ptr<const void> owner = {});
