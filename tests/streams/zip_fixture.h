#pragma once
// Small zip archives built in memory with minizip's zip API, for the stream tests and fuzz seeds.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sornel::test {

using Bytes = std::vector<uint8_t>;

struct ZipEntry {
  ZipEntry(std::string name, Bytes data, int method = 8, std::string password = "")
      : name(std::move(name)), data(std::move(data)), method(method), password(std::move(password)) {}
  std::string name;
  Bytes data;
  // 8 (deflate) or 0 (stored).
  int method;
  // Non-empty: the entry is encrypted with this password.
  std::string password;
};

// An archive holding the entries in order.
Bytes MakeZip(const std::vector<ZipEntry>& entries);

// An archive of one deflated entry whose data is exactly rawDeflate (written as is) while the
// directory records declaredSize and declaredCrc: lets a test craft a corrupt deflate stream or
// an entry that inflates to fewer bytes than recorded.
Bytes MakeRawZip(const std::string& name, const Bytes& rawDeflate, uint32_t declaredSize, uint32_t declaredCrc);

// Raw deflate (no zlib header) of data, ended with a full flush and no final block when finish is
// false, so more blocks can be appended by hand.
Bytes RawDeflate(const Bytes& data, bool finish);

// Deterministic bytes that compress a little (text-like with noise).
Bytes PatternBytes(size_t count, uint32_t seed = 1);

uint32_t Crc32(const Bytes& data);

}  // namespace sornel::test
