#include "streams/bank.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "streams/stream.h"

namespace {

constexpr int32_t kMaxBankSize = std::numeric_limits<int32_t>::max();
// Growth step when the stream gives no useful size hint.
constexpr int32_t kMinGrowth = 64 * 1024;
// The size of a transparent huge page on x86-64, and the smallest block worth mapping on its own.
constexpr size_t kHugePageBytes = size_t{2} << 20;
constexpr size_t kMappedBlockBytes = kHugePageBytes;

size_t PageBytes() {
  static const size_t bytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return bytes;
}

size_t RoundUp(size_t value, size_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// Maps length bytes (whole pages) of zeroed anonymous memory starting on a huge-page boundary, and
// asks for huge pages there. Over-maps by one huge page and cuts off what lies outside. The range
// ends where the block does, so a partial last huge page is made of small pages and the block never
// makes more than its own bytes resident. nullptr when the system has no room.
uint8_t* MapBlock(size_t length) {
  void* raw = mmap(nullptr, length + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = RoundUp(start, kHugePageBytes);
  const uintptr_t end = start + length + kHugePageBytes;
  if (aligned > start) munmap(raw, aligned - start);
  if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  // Only a hint: where the system has no huge page free, the block is made of small pages.
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<uint8_t*>(aligned);
}

// Closes the stream however the load ends.
struct CloseOnExit {
  TStream& stream;
  ~CloseOnExit() {
    try {
      stream.Close();
    } catch (...) {
      // The load's own result or exception matters more than a failing close.
    }
  }
};

}  // namespace

void TBank::Resize_(int32_t capacity) {
  const size_t wanted = static_cast<size_t>(std::max(capacity, 1));
  if (mapped_) {
    // The pages move with the mapping; a shrink stays in place.
    const size_t length = RoundUp(wanted, PageBytes());
    void* moved = mremap(bytes_, capacity_, length, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    bytes_ = static_cast<uint8_t*>(moved);
    capacity_ = length;
  } else if (wanted >= kMappedBlockBytes) {
    const size_t length = RoundUp(wanted, PageBytes());
    uint8_t* block = MapBlock(length);
    if (!block) throw std::bad_alloc();
    if (bytes_) std::memcpy(block, bytes_, std::min(capacity_, wanted));
    std::free(bytes_);
    bytes_ = block;
    capacity_ = length;
    mapped_ = true;
  } else {
    // On failure realloc leaves the old block alone, and so does this.
    void* resized = std::realloc(bytes_, wanted);
    if (!resized) throw std::bad_alloc();
    bytes_ = static_cast<uint8_t*>(resized);
    capacity_ = wanted;
  }
}

void TBank::Release_() {
  if (mapped_)
    munmap(bytes_, capacity_);
  else
    std::free(bytes_);
  bytes_ = nullptr;
  capacity_ = 0;
  mapped_ = false;
}

TBank::TBank() = default;

TBank::~TBank() { Release_(); }

TBank::TBank(int32_t size) {
  if (size <= 0) return;
  Resize_(size);
  // Fresh mapped pages are zero already; a malloc'ed block is not.
  if (!mapped_) std::memset(bytes_, 0, static_cast<size_t>(size));
  size_ = size;
}

TBank::TBank(const uint8_t* data, int32_t size) {
  if (size <= 0) return;
  Resize_(size);
  std::memcpy(bytes_, data, static_cast<size_t>(size));
  size_ = size;
}

uint8_t* TBank::Buf() { return bytes_; }
const uint8_t* TBank::Buf() const { return bytes_; }
int32_t TBank::Size() const { return size_; }

std::shared_ptr<TBank> TBank::Load(const std::string& url) {
  std::shared_ptr<TStream> stream = ReadUrlStream(url);
  if (!stream) return nullptr;
  CloseOnExit closer{*stream};

  auto bank = std::make_shared<TBank>();
  // The remaining size is a hint only: the bytes are read straight into the block, which grows
  // if more arrives and is trimmed if less does, so a wrong hint costs time, never correctness.
  const int64_t hint = int64_t{stream->Size()} - std::max(stream->Pos(), 0);
  int32_t capacity = static_cast<int32_t>(std::clamp<int64_t>(hint, 0, kMaxBankSize));
  if (capacity > 0) bank->Resize_(capacity);
  int32_t used = 0;

  while (!stream->Eof()) {
    if (used == capacity) {
      if (capacity == kMaxBankSize) throw TStreamReadException();
      const int64_t grown = std::max<int64_t>(int64_t{capacity} * 2, kMinGrowth);
      capacity = static_cast<int32_t>(std::min<int64_t>(grown, kMaxBankSize));
      bank->Resize_(capacity);
    }
    const int32_t n = stream->Read(bank->bytes_ + used, capacity - used);
    // A stream can end short of its Size (an entry that inflates to less than its recorded
    // size never reaches Eof), so a read that gives nothing also ends the load.
    if (n <= 0) break;
    used += n;
  }

  if (used < capacity) {
    if (used > 0)
      bank->Resize_(used);
    else
      bank->Release_();
  }
  bank->size_ = used;
  return bank;
}
