#pragma once
// TBank: a block of bytes in memory, typically a whole resource loaded with TBank::Load.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

class TBank {
public:
    // An empty bank.
    TBank();
    // size zeroed bytes (a negative size gives an empty bank).
    explicit TBank(int32_t size);
    // A copy of size bytes at data.
    TBank(const uint8_t* data, int32_t size);

    // Opens url for reading, reads it to its end, closes it and gives a bank of exactly the bytes read.
    // nullptr when the url doesn't open. Read errors of the stream pass through (TStreamReadException);
    // the stream is closed in that case too.
    // Threads: any thread; the stream is used only inside the call.
    static std::shared_ptr<TBank> Load(const std::string& url);

    uint8_t* Buf();
    const uint8_t* Buf() const;
    int32_t Size() const;

private:
    struct FreeBytes {
        void operator()(uint8_t* bytes) const { std::free(bytes); }
    };
    // malloc'ed so that Load can grow the block with realloc, which moves large blocks by remapping
    // pages instead of copying them.
    std::unique_ptr<uint8_t, FreeBytes> bytes_;
    // Gives bytes_ room for size bytes (at least 1), keeping its contents; raises std::bad_alloc.
    int32_t size_ = 0;

    void Resize_(int32_t size);
};
