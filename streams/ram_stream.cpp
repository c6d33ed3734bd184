/*
 * Reads and writes share one position, _pos, which stays within 0 … _size. Read has two sources:
 * after ReadThroughFile, ReadFile_ supplies the bytes through its window or a direct pread, and if
 * that fails the same call copies them from the block. Only copies from the block can lead to
 * ReleasePassedPages_, and only once ReleasePagesBehindReader has been called.
 */
#include "streams/ram_stream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

std::shared_ptr<TRamStream> TRamStream::Create(uint8_t* buffer, int32_t size, int readable, int writeable) {
  return std::make_shared<TRamStream>(buffer, size, readable, writeable);
}

// The size must not be negative: the clamp in Seek needs an upper bound of at least 0.
TRamStream::TRamStream(uint8_t* buffer, int32_t size, int readable, int writeable)
    : _size(std::max(size, 0)), _buf(buffer), _read(readable), _write(writeable) {}

int32_t TRamStream::Pos() { return _pos; }
int32_t TRamStream::Size() { return _size; }

int32_t TRamStream::Seek(int32_t position) {
  _pos = std::clamp(position, 0, _size);
  // Pages before a position sought back to come back on their own when read; start handing back
  // from here again.
  releasedTo_ = std::min(releasedTo_, _pos);
  return _pos;
}

void TRamStream::ReleasePagesBehindReader() {
  releasePages_ = true;
  releasedTo_ = _pos;
}

void TRamStream::ReleasePassedPages_() {
  // Hand back in steps of a few hundred pages, not on every small read.
  constexpr int32_t kStep = 1 << 20;
  if (_pos - releasedTo_ < kStep) return;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<uintptr_t>(_buf);
  // Only pages wholly inside the block: its first and last pages may hold other data.
  const uintptr_t blockFirst = (base + page - 1) & ~(page - 1);
  // With 4096-byte pages, a block starting 100 bytes into a page, releasedTo_ 0 and _pos 1048576,
  // this range runs from 4096 to 1048576, counted from that page's start.
  const uintptr_t from = std::max(blockFirst, (base + static_cast<uintptr_t>(releasedTo_) + page - 1) & ~(page - 1));
  const uintptr_t to = (base + static_cast<uintptr_t>(_pos)) & ~(page - 1);
  // MADV_DONTNEED drops the contents. Unmodified file-backed pages are loaded again on the next
  // access; changes to private memory would be lost.
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  releasedTo_ = _pos;
}

void TRamStream::ReadThroughFile(int fd, int64_t fileOffset) {
  fd_ = fd;
  fileOffset_ = fileOffset;
}

bool TRamStream::PreadAll_(uint8_t* destination, int32_t count, int32_t at) {
  while (count > 0) {
    const ssize_t n = pread(fd_, destination, static_cast<size_t>(count), fileOffset_ + at);
    if (n < 0 && errno == EINTR) continue;
    // 0 means the file ended early. The destination may be partly filled by then, which Read makes
    // good by copying the whole range from the block.
    if (n <= 0) return false;
    destination += n;
    count -= static_cast<int32_t>(n);
    at += static_cast<int32_t>(n);
  }
  return true;
}

bool TRamStream::ReadFile_(uint8_t* destination, int32_t count) {
  int32_t at = _pos;
  while (count > 0) {
    // The window is kept by block offset, so it survives seeks. With a window of 0 … 65536, a read
    // of 10000 at 60000 takes 5536 bytes here, then refills at 65536 for the other 4464.
    if (at >= windowStart_ && at < windowEnd_) {
      const int32_t n = std::min(count, windowEnd_ - at);
      std::memcpy(destination, window_.get() + (at - windowStart_), static_cast<size_t>(n));
      destination += n;
      count -= n;
      at += n;
    } else if (count >= kFileWindowBytes) {
      if (!PreadAll_(destination, count, at)) break;
      return true;
    } else {
      if (!window_) window_.reset(new uint8_t[kFileWindowBytes]);
      const int32_t n = std::min(kFileWindowBytes, _size - at);
      // Emptied first, so a partly overwritten window never counts as valid.
      windowStart_ = windowEnd_ = at;
      if (!PreadAll_(window_.get(), n, at)) break;
      windowEnd_ = at + n;
    }
  }
  if (count == 0) return true;
  // The file no longer reads (or ends early): from now on the block itself is read.
  fd_ = -1;
  window_.reset();
  windowStart_ = windowEnd_ = 0;
  return false;
}

int32_t TRamStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || !_read) return 0;
  count = std::min(count, _size - _pos);
  if (count == 0) return 0;
  // ReadFile_ leaves _pos alone, so the fallback copy starts at the same byte.
  const bool fromFile = fd_ >= 0 && ReadFile_(static_cast<uint8_t*>(buffer), count);
  if (!fromFile) std::memcpy(buffer, _buf + _pos, static_cast<size_t>(count));
  _pos += count;
  if (!fromFile && releasePages_) ReleasePassedPages_();
  return count;
}

int32_t TRamStream::Write(const void* buffer, int32_t count) {
  if (count <= 0 || !_write) return 0;
  count = std::min(count, _size - _pos);
  if (count == 0) return 0;
  std::memcpy(_buf + _pos, buffer, static_cast<size_t>(count));
  _pos += count;
  return count;
}
