#pragma once
// TBank: a block of bytes in memory, typically a whole resource loaded with TBank::Load.

#include <cstddef>
#include <cstdint>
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

  TBank(const TBank&) = delete;
  TBank& operator=(const TBank&) = delete;
  ~TBank();

 private:
  // The block. Below kMappedBlockBytes it is malloc'ed. From there on it is anonymous memory mapped
  // for this bank alone, starting on a 2 MiB boundary and marked for transparent huge pages: filling
  // a 42 MB recording then takes a few dozen page faults instead of ten thousand, and releasing the
  // bank gives every page back to the system at once.
  uint8_t* bytes_ = nullptr;
  size_t capacity_ = 0;  // bytes the block holds room for; 0 with no block
  bool mapped_ = false;  // true: munmap'ed, capacity_ rounded up to whole pages; false: free'd
  int32_t size_ = 0;     // the bank's bytes, what Size() gives: at most capacity_

  // Gives the block room for capacity bytes (at least 1), keeping its contents: a malloc'ed block is
  // realloc'ed, or mapped once it reaches kMappedBlockBytes; a mapped block is remapped, its pages moved,
  // never copied. Raises std::bad_alloc and then leaves the block as it was.
  void Resize_(int32_t capacity);
  void Release_();
};
