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
// The blob's first byte, or nullptr when no blob has that name.
const uint8_t* BlobAddress(const std::string& name);
// The blob's length, or 0 when no blob has that name.
int32_t BlobLength(const std::string& name);
