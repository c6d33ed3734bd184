/*
 * Produces zip archives and bare deflate streams without going through a disk file. A Writer gives
 * minizip a set of callbacks that work on a growable byte vector. MakeZip has minizip compress and
 * checksum each entry, while MakeRawZip passes ready-made data through with a size and checksum
 * the caller declares. Both open an entry, write its data and close it before Finish completes the
 * archive; a minizip call that fails ends in an exception.
 */
#include "tests/streams/zip_fixture.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "streams/zlib_file_func_def.h"

namespace sornel::test {
namespace {

// A growable in-memory file for minizip's writer.
struct MemoryFile {
  Bytes bytes;
  // May lie past the end after a seek; the next write then grows the vector and the gap is filled
  // with zeros.
  size_t pos = 0;
};

// Returns the opaque pointer as the stream handle, which the other callbacks cast to MemoryFile.
// Name and mode are ignored.
voidpf ZCALLBACK MemOpen(voidpf opaque, const char*, int) { return opaque; }

uLong ZCALLBACK MemRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* file = static_cast<MemoryFile*>(stream);
  // Clamping pos to the size keeps the unsigned subtraction from wrapping: with 10 bytes held, pos
  // 7 leaves 3 to read and pos 12 leaves 0.
  const size_t n = std::min<size_t>(size, file->bytes.size() - std::min(file->pos, file->bytes.size()));
  std::memcpy(buf, file->bytes.data() + file->pos, n);
  file->pos += n;
  return n;
}

uLong ZCALLBACK MemWrite(voidpf, voidpf stream, const void* buf, uLong size) {
  auto* file = static_cast<MemoryFile*>(stream);
  // Grows only when the write passes the end. minizip seeks back to fill in an entry's header
  // after its data, and that overwrite must not cut off what follows.
  if (file->pos + size > file->bytes.size()) file->bytes.resize(file->pos + size);
  std::memcpy(file->bytes.data() + file->pos, buf, size);
  file->pos += size;
  return size;
}

long ZCALLBACK MemTell(voidpf, voidpf stream) { return static_cast<long>(static_cast<MemoryFile*>(stream)->pos); }

long ZCALLBACK MemSeek(voidpf, voidpf stream, uLong offset, int origin) {
  auto* file = static_cast<MemoryFile*>(stream);
  size_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                : origin == ZLIB_FILEFUNC_SEEK_CUR ? file->pos
                                                   : file->bytes.size();
  file->pos = base + offset;
  return 0;
}

int ZCALLBACK MemClose(voidpf, voidpf) { return 0; }
int ZCALLBACK MemError(voidpf, voidpf) { return 0; }

// The constructor hands out the address of this object's file, so a Writer has to stay where it
// was built while the archive is open.
struct Writer {
  MemoryFile file;
  zlib_filefunc_def functions{};
  zipFile zip = nullptr;

  Writer() {
    sornel::SetZipCallbacks(functions, {MemOpen, MemRead, MemWrite, MemTell, MemSeek, MemClose, MemError}, &file);
    zip = zipOpen2("memory", APPEND_STATUS_CREATE, nullptr, &functions);
    if (!zip) throw std::runtime_error("zipOpen2 failed");
  }
  // Call once, after the last entry is closed: zipClose writes the central directory and frees the
  // handle, and only then are the bytes a complete archive.
  Bytes Finish() {
    if (zipClose(zip, nullptr) != ZIP_OK) throw std::runtime_error("zipClose failed");
    return file.bytes;
  }
};

zip_fileinfo FileInfo() {
  zip_fileinfo info{};
  // A fixed time keeps the clock out of the archive. The month counts from zero, so the 1 before
  // the year is February.
  info.tmz_date = {10, 53, 1, 19, 1, 2013};
  return info;
}

void Check(int result, const char* what) {
  if (result != ZIP_OK) throw std::runtime_error(what);
}

}  // namespace

uint32_t Crc32(const Bytes& data) {
  return static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

Bytes MakeZip(const std::vector<ZipEntry>& entries) {
  Writer writer;
  for (const ZipEntry& entry : entries) {
    const zip_fileinfo info = FileInfo();
    // Negative window bits select raw deflate, since zip entries carry no zlib header. The
    // checksum is passed before any data because minizip needs it for the encryption header.
    Check(
        zipOpenNewFileInZip3(writer.zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, entry.method,
                             entry.method ? Z_DEFAULT_COMPRESSION : 0, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                             entry.password.empty() ? nullptr : entry.password.c_str(), Crc32(entry.data)),
        "zipOpenNewFileInZip3 failed");
    Check(zipWriteInFileInZip(writer.zip, entry.data.data(), static_cast<unsigned>(entry.data.size())),
          "zipWriteInFileInZip failed");
    Check(zipCloseFileInZip(writer.zip), "zipCloseFileInZip failed");
  }
  return writer.Finish();
}

Bytes MakeRawZip(const std::string& name, const Bytes& rawDeflate, uint32_t declaredSize, uint32_t declaredCrc) {
  Writer writer;
  const zip_fileinfo info = FileInfo();
  // The final 1 selects raw mode: minizip neither compresses nor measures the data, so the size
  // and checksum have to be supplied on closing.
  Check(zipOpenNewFileInZip2(writer.zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                             Z_DEFAULT_COMPRESSION, 1),
        "zipOpenNewFileInZip2 failed");
  Check(zipWriteInFileInZip(writer.zip, rawDeflate.data(), static_cast<unsigned>(rawDeflate.size())),
        "zipWriteInFileInZip failed");
  Check(zipCloseFileInZipRaw(writer.zip, declaredSize, declaredCrc), "zipCloseFileInZipRaw failed");
  return writer.Finish();
}

Bytes RawDeflate(const Bytes& data, bool finish) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // The whole input goes through a single deflate call, so the output must fit at once; the extra
  // 64 bytes leave room for the marker a full flush appends.
  Bytes out(deflateBound(&z, data.size()) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, finish ? Z_FINISH : Z_FULL_FLUSH);
  out.resize(z.total_out);
  // Released before the result is checked, so the throw below does not leak the stream state.
  deflateEnd(&z);
  if (result != (finish ? Z_STREAM_END : Z_OK)) throw std::runtime_error("deflate failed");
  return out;
}

Bytes PatternBytes(size_t count, uint32_t seed) {
  Bytes bytes(count);
  // Unsigned arithmetic wraps, so the bytes are the same everywhere. Seed 0 starts at state 1; the
  // first step gives 1103527590, whose upper half 16838 leaves 3 modulo 7, and with the 20 added
  // at index 0 the first byte is 'x'.
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    // Mostly letters from a small alphabet, so it deflates but not to nothing.
    bytes[i] = static_cast<uint8_t>('a' + ((state >> 16) % 7) + ((i % 61) == 0 ? 20 : 0));
  }
  return bytes;
}

}  // namespace sornel::test
