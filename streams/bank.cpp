#include "streams/bank.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "streams/stream.h"

namespace {

constexpr int32_t kMaxBankSize = std::numeric_limits<int32_t>::max();
// Growth step when the stream gives no useful size hint.
constexpr int32_t kMinGrowth = 64 * 1024;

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

void TBank::Resize_(int32_t size) {
    // On failure realloc leaves the old block alone, and so does this: bytes_ still owns it.
    void* resized = std::realloc(bytes_.get(), static_cast<size_t>(std::max(size, 1)));
    if (!resized) throw std::bad_alloc();
    (void)bytes_.release();
    bytes_.reset(static_cast<uint8_t*>(resized));
}

TBank::TBank() = default;

TBank::TBank(int32_t size) {
    if (size <= 0) return;
    bytes_.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1)));
    if (!bytes_) throw std::bad_alloc();
    size_ = size;
}

TBank::TBank(const uint8_t* data, int32_t size) {
    if (size <= 0) return;
    Resize_(size);
    std::memcpy(bytes_.get(), data, static_cast<size_t>(size));
    size_ = size;
}

uint8_t* TBank::Buf() { return bytes_.get(); }
const uint8_t* TBank::Buf() const { return bytes_.get(); }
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
        const int32_t n = stream->Read(bank->bytes_.get() + used, capacity - used);
        // A stream can end short of its Size (an entry that inflates to less than its recorded
        // size never reaches Eof), so a read that gives nothing also ends the load.
        if (n <= 0) break;
        used += n;
    }

    if (used < capacity) {
        if (used > 0) bank->Resize_(used);
        else bank->bytes_.reset();
    }
    bank->size_ = used;
    return bank;
}
