#pragma once
// The registry of named embedded blobs: read-only bytes of the program image, registered once at
// start and looked up by exact (case-sensitive) name. The first registration of a name wins and
// entries are never removed, so an address handed out stays valid for the whole run.
//
// Threads: register on the main thread before other threads exist; lookups from any thread after.

#include <cstdint>
#include <string>

// 1 when the entry was added, 0 when an entry of that name already exists (it stays).
int RegisterBlob(const std::string& name, const uint8_t* address, int32_t length);

namespace sornel {

// RegisterBlob for bytes that are pages of a file mapped read-only and never written, such as the
// program file itself (an .incbin'd archive). A large blob read once must then cost no resident
// memory: streams over it read the bytes from the file with pread (see BlobFile), which never maps
// the pages, and where the file cannot be read they give the pages they have read past back to the
// kernel, which reads them again from the file if they are needed once more. Never use it for heap
// or writable memory, whose pages the kernel would replace with zeros.
int RegisterImageBlob(const std::string& name, const uint8_t* address, int32_t length);
// 1 when the blob of that name was registered with RegisterImageBlob.
int BlobIsImagePages(const std::string& name);

// Where the bytes of an image blob lie in the file they are pages of.
struct BlobFileBytes {
  int fd = -1;         // open for reading for the whole run; -1: read the blob through its pages
  int64_t offset = 0;  // file offset of the blob's first byte
};
// Found when the blob is registered, from the mapping that holds it: the blob must lie within one
// mapping of a file that is still the one mapped (same device and inode). fd -1 for any other blob.
BlobFileBytes BlobFile(const std::string& name);

}  // namespace sornel

// The blob's first byte, or nullptr when no blob has that name.
const uint8_t* BlobAddress(const std::string& name);
// The blob's length, or 0 when no blob has that name.
int32_t BlobLength(const std::string& name);
