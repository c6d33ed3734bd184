#include "output/ormix_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/log.h"

void FreeStream(IOrmixStream* stream) {
  if (!stream) return;
  stream->Close();
  delete stream;
}

// --- typed reads, shared by both adapters

void IOrmixStream::ReadZeroFilled_(uint8_t* bytes, int count) {
  std::memset(bytes, 0, static_cast<size_t>(count));
  int got = 0;
  while (got < count) {
    const int n = ReadRaw_(bytes + got, count - got);
    if (n <= 0) break;
    got += n;
  }
}

int IOrmixStream::ReadByte() {
  uint8_t b[1];
  ReadZeroFilled_(b, 1);
  return b[0];
}

int16_t IOrmixStream::ReadShort() {
  uint8_t b[2];
  ReadZeroFilled_(b, 2);
  return static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
}

int16_t IOrmixStream::ReadShortBE() {
  uint8_t b[2];
  ReadZeroFilled_(b, 2);
  return static_cast<int16_t>(static_cast<uint16_t>((b[0] << 8) | b[1]));
}

namespace {
uint32_t LittleEndian32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}
}  // namespace

int32_t IOrmixStream::ReadInt() {
  uint8_t b[4];
  ReadZeroFilled_(b, 4);
  return static_cast<int32_t>(LittleEndian32(b));
}

int32_t IOrmixStream::ReadLong() {
  uint8_t b[8];
  ReadZeroFilled_(b, 8);
  return static_cast<int32_t>(LittleEndian32(b));
}

float IOrmixStream::ReadFloat() {
  uint8_t b[4];
  ReadZeroFilled_(b, 4);
  const uint32_t bits = LittleEndian32(b);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double IOrmixStream::ReadDouble() {
  uint8_t b[8];
  ReadZeroFilled_(b, 8);
  const uint64_t bits = LittleEndian32(b) | (static_cast<uint64_t>(LittleEndian32(b + 4)) << 32);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string IOrmixStream::ReadString(int length) {
  std::string text;
  bool zeroSeen = false;
  char piece[256];
  while (length > 0) {
    const int n = ReadRaw_(piece, std::min<int>(length, sizeof piece));
    if (n <= 0) break;
    length -= n;
    if (zeroSeen) continue;  // the rest is consumed, not kept
    const void* zero = std::memchr(piece, 0, static_cast<size_t>(n));
    const int keep = zero ? static_cast<int>(static_cast<const char*>(zero) - piece) : n;
    text.append(piece, static_cast<size_t>(keep));
    zeroSeen = zero != nullptr;
  }
  return text;
}

// --- cfile

sornel::StreamPtr OpenFileStream(const std::string& path) {
  std::FILE* handle = std::fopen(path.c_str(), "rb");
  if (!handle) return nullptr;
  long size = -1;
  if (std::fseek(handle, 0, SEEK_END) == 0) size = std::ftell(handle);
  // A directory opens on Linux but has no length; a file beyond 2 GiB has no 32-bit one.
  if (size < 0 || size > INT_MAX || std::fseek(handle, 0, SEEK_SET) != 0) {
    std::fclose(handle);
    return nullptr;
  }
  return sornel::StreamPtr(new cfile(handle, static_cast<int>(size)));
}

void cfile::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

int cfile::Eof() { return file_ && std::feof(file_) ? 1 : 0; }
int cfile::Size() { return size_; }

int cfile::Pos() {
  if (!file_ || Eof()) return -1;
  return static_cast<int>(std::ftell(file_));
}

int cfile::Seek(int offset) { return SeekFrom(offset, 0); }

int cfile::SeekFrom(int offset, int origin) {
  if (!file_) return -1;
  static constexpr int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin >= 0 && origin <= 2) std::fseek(file_, offset, kOrigins[origin]);
  return static_cast<int>(std::ftell(file_));
}

void cfile::Flush() {
  if (file_) std::fflush(file_);
}

int cfile::Read(void* buffer, int count) {
  if (Eof()) return 0;
  return ReadRaw_(buffer, count);
}

int cfile::ReadRaw_(void* buffer, int count) {
  if (!file_ || count <= 0) return 0;
  return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(count), file_));
}

// --- cmem

sornel::StreamPtr OpenMemoryStream(const void* data, int size, std::shared_ptr<const void> owner) {
  sornel::StreamPtr stream(new cmem(static_cast<const uint8_t*>(data), std::max(size, 0), std::move(owner)));
  stream->Seek(0);
  return stream;
}

int cmem::Seek(int offset) {
  if (offset >= size_) {
    pos_ = size_;
    eof_ = 1;
    return size_;
  }
  return SeekFrom(offset, 0);
}

int cmem::SeekFrom(int offset, int origin) {
  sornel::OrmixLog("CMEM SEEK");
  // 64-bit so that no offset can overflow the sum.
  long long target;
  switch (origin) {
    case 0:
      target = offset;
      break;
    case 1:
      target = static_cast<long long>(pos_) + offset;
      break;
    case 2:
      target = static_cast<long long>(pos_) - offset;
      break;
    default:
      return pos_;
  }
  if (target < 0) {
    pos_ = 0;
    eof_ = 0;
    return 0;
  }
  if (origin != 2 && target > size_) {
    pos_ = size_;
    eof_ = 1;
    return size_;
  }
  // Origin 2 steps back, but a negative offset would step forward: stop at the end there too.
  if (target > size_) target = size_;
  pos_ = static_cast<int>(target);
  eof_ = 0;
  return pos_;
}

int cmem::Read(void* buffer, int count) {
  if (count <= 0) return 0;
  const int n = std::min(count, size_ - pos_);
  if (n > 0) {
    std::memcpy(buffer, data_ + pos_, static_cast<size_t>(n));
    pos_ += n;
  }
  if (pos_ >= size_) eof_ = 1;
  return n > 0 ? n : 0;
}
