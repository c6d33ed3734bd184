#pragma once
// TRamStream: a stream over a block of memory it does not own (an embedded blob, a test's buffer).
// The block must outlive the stream. Seeks are clamped to 0 … size; Close does nothing.
//
// Threads: one thread at a time.

#include <cstdint>
#include <memory>

#include "streams/stream.h"

class TRamStream : public TStream {
 public:
  // A stream at position 0 over size bytes at buffer; readable and writeable say what is allowed.
  // A negative size is taken as 0. Writing needs a writable block: the caller casts away const
  // only when it asks for writeable.
  static std::shared_ptr<TRamStream> Create(uint8_t* buffer, int32_t size, int readable, int writeable);
  TRamStream(uint8_t* buffer, int32_t size, int readable, int writeable);

  int32_t Pos() override;
  int32_t Size() override;
  int32_t Seek(int32_t position) override;
  // 0 without copying when count <= 0 or reading is not allowed; stops at the end of the block.
  int32_t Read(void* buffer, int32_t count) override;
  // The mirror image of Read, under the writeable flag; never grows the block.
  int32_t Write(const void* buffer, int32_t count) override;

  // For a block of read-only file-backed pages only (see RegisterImageBlob): from now on, whole
  // pages the reader has moved past are handed back to the kernel as reading goes on.
  void ReleasePagesBehindReader();
  // For a block that is the bytes at fileOffset of the file open as fd (see BlobFile): reads take
  // the bytes from the file with pread, never touching the block's pages, so reading it leaves
  // nothing resident and maps no page (on a virtual machine, mapping a page again is what costs
  // most). Reads of at least kFileWindowBytes go straight into the caller's memory; smaller ones
  // are served from a window of that size read ahead. Should the file fail to read, the stream
  // reads the block itself from then on. The descriptor stays the caller's.
  void ReadThroughFile(int fd, int64_t fileOffset);

  // Large enough that a reader going through in pieces of a few KiB makes one pread per sixteen
  // of them (a call into the kernel costs more than copying 4 KiB twice); small enough to add
  // little to a load's peak memory.
  static constexpr int32_t kFileWindowBytes = 64 * 1024;

 private:
  int32_t _pos = 0;
  int32_t _size;
  uint8_t* _buf;
  int32_t _read;
  int32_t _write;
  bool releasePages_ = false;
  int32_t releasedTo_ = 0;             // offset up to which pages behind the reader were handed back
  int fd_ = -1;                        // the block's file, or -1: read the block itself
  int64_t fileOffset_ = 0;             // file offset of the block's first byte
  std::unique_ptr<uint8_t[]> window_;  // kFileWindowBytes, made on first use: the block's bytes
                                       // windowStart_ … windowEnd_, read ahead from the file
  int32_t windowStart_ = 0;
  int32_t windowEnd_ = 0;

  void ReleasePassedPages_();
  // Copies count bytes from _pos on out of the file; false (and the file is given up) on a failure.
  bool ReadFile_(uint8_t* destination, int32_t count);
  bool PreadAll_(uint8_t* destination, int32_t count, int32_t at);
};
