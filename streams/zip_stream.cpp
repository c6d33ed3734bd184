#include "streams/zip_stream.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>

#include "streams/buffered_stream.h"
#include "streams/zip_stream_factory.h"

namespace {

constexpr int32_t kDiscardSize = 1024;
// Given by OpenCurrentFile_ for an encrypted entry when no password is stored.
constexpr int kBadPassword = UNZ_PARAMERROR;
// Bit 0 of the general-purpose flags: the entry is encrypted.
constexpr uLong kFlagEncrypted = 1u << 0;

// Skipped bytes land here. One per thread, so streams on different threads never share it.
thread_local std::array<uint8_t, kDiscardSize> discardBuffer;

struct PasswordTable {
  std::mutex lock;
  std::map<std::string, std::string> passwords;
};

PasswordTable& Passwords() {
  static PasswordTable table;
  return table;
}

TStream& ArchiveOf(voidpf opaque) { return *static_cast<TStream*>(opaque); }

}  // namespace

TZipStreamReadException::TZipStreamReadException(const std::string& message)
    : TStreamReadException(message), msg(message) {}

std::string TZipStreamReadException::ToString() const { return msg; }

TZipStream::TZipStream() = default;

TZipStream::~TZipStream() { Close(); }

int32_t TZipStream::Pos() { return pos_; }
int32_t TZipStream::Size() { return size_; }
int TZipStream::Flush() { return 0; }

int32_t TZipStream::Write(const void*, int32_t) { throw TRuntimeException("Stream is not writeable"); }

int TZipStream::CheckZLibError(int code) {
  switch (code) {
    case Z_ERRNO:
      throw TZipStreamReadException("Zip file error");
    case Z_STREAM_ERROR:
      throw TZipStreamReadException("Zip stream error");
    case Z_DATA_ERROR:
      throw TZipStreamReadException("Zip data error");
    case Z_MEM_ERROR:
      throw TZipStreamReadException("Zip memory error");
    case Z_BUF_ERROR:
      throw TZipStreamReadException("Zip buffer error");
    case Z_VERSION_ERROR:
      throw TZipStreamReadException("Zip version error");
    default:
      return 0;
  }
}

int32_t TZipStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || entry_ == Entry::kReadWhole) return 0;
  int32_t n = 0;
  if (entry_ == Entry::kOpen && storedAt_ >= 0) {
    n = ReadStored_(buffer, count);
  } else {
    n = unzReadCurrentFile(unzfile, buffer, static_cast<unsigned>(count));
    CheckZLibError(n);
    // The reader's own codes (a parameter error when no entry is open, after Close or a failed
    // re-open) are failures too; a negative count must never reach the position or a caller.
    if (n < 0) throw TZipStreamReadException("Zip read error " + std::to_string(n));
  }
  if (n > 0 && sizeIsRecorded_ && pos_ + n == size_) FinishEntry_();
  pos_ += n;
  return n;
}

int32_t TZipStream::ReadStored_(void* buffer, int32_t count) {
  count = std::min(count, size_ - pos_);
  if (count <= 0) return 0;
  const int64_t at = storedAt_ + pos_;
  if (at + count > std::numeric_limits<int32_t>::max()) throw TZipStreamReadException("Zip file error");
  auto* destination = static_cast<uint8_t*>(buffer);
  int32_t n = 0;
  try {
    // Nothing else moves the archive stream while the entry is read, so this seeks only after a
    // seek of this stream (or when a read came up short).
    if (innerStream->Pos() != at) innerStream->Seek(static_cast<int32_t>(at));
    while (n < count) {
      const int32_t got = innerStream->Read(destination + n, count - n);
      if (got <= 0) break;
      n += got;
    }
  } catch (const std::exception&) {
    n = -1;
  }
  // The archive ends inside bytes its directory says are there: a damaged archive, reported as
  // minizip reports a short read of the archive.
  if (n < count) throw TZipStreamReadException("Zip file error");
  // The CRC-32 of zip (and of zlib's crc32), computed with carry-less multiplication where the CPU
  // has it: several times faster than zlib's tables, and a load spends much of its time here.
  crc_ = libdeflate_crc32(static_cast<uint32_t>(crc_), destination, static_cast<size_t>(n));
  return n;
}

void TZipStream::FinishEntry_() {
  // For a deflated entry minizip compares the CRC-32 when the entry is closed after its last byte.
  const int closed = unzCloseCurrentFile(unzfile);
  entry_ = Entry::kNotOpen;
  const bool intact = storedAt_ >= 0 ? crc_ == recordedCrc_ : closed != UNZ_CRCERROR;
  if (!intact) throw TZipStreamReadException("Zip CRC error");
  entry_ = Entry::kReadWhole;
}

void TZipStream::DiscardBytes_(int32_t count) {
  while (count > 0) {
    const int32_t n = Read(discardBuffer.data(), std::min(count, kDiscardSize));
    // The end of the entry: a seek past it lands there instead of reading nothing on and on.
    if (n == 0) return;
    count -= n;
  }
}

int32_t TZipStream::Seek(int32_t position) {
  if (position == pos_) return pos_;
  if (position < pos_) {
    // Entries are read forward only: start the entry over (an entry read whole is closed already).
    if (entry_ != Entry::kReadWhole) unzCloseCurrentFile(unzfile);
    StartEntry_();
  }
  DiscardBytes_(position - pos_);
  return Pos();
}

int TZipStream::Close() {
  if (unzfile) {
    if (entry_ != Entry::kReadWhole) unzCloseCurrentFile(unzfile);
    unzClose(unzfile);  // closes the archive stream through close_file_func
    unzfile = nullptr;
  }
  entry_ = Entry::kNotOpen;
  return 0;
}

std::string TZipStream::GetCanonicalZipPath(const std::string& zipPath) {
  std::string key = zipPath;
  if (!key.empty() && key.find("::") == std::string::npos) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path path = fs::absolute(fs::path(zipPath), error);
    if (!error) {
      // The real path of an existing file; a missing tail is only normalised.
      const fs::path real = fs::weakly_canonical(path, error);
      key = (error ? path.lexically_normal() : real).string();
    }
  }
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string result;
  result.reserve(key.size());
  for (char c : key) {
    if (c == '/')
      result += "\\\\";
    else
      result += c;
  }
  return result;
}

void TZipStream::SetPassword(const std::string& zipPath, const std::string& password) {
  const std::string key = GetCanonicalZipPath(zipPath);
  std::lock_guard<std::mutex> guard(Passwords().lock);
  Passwords().passwords[key] = password;
}

void TZipStream::ClearPassword(const std::string& zipPath) {
  const std::string key = GetCanonicalZipPath(zipPath);
  std::lock_guard<std::mutex> guard(Passwords().lock);
  Passwords().passwords.erase(key);
}

std::string TZipStream::GetPassword(const std::string& zipPath) {
  const std::string key = GetCanonicalZipPath(zipPath);
  std::lock_guard<std::mutex> guard(Passwords().lock);
  auto found = Passwords().passwords.find(key);
  return found == Passwords().passwords.end() ? std::string() : found->second;
}

int TZipStream::OpenCurrentFile_() {
  if (!unzfile) return UNZ_PARAMERROR;
  unz_file_info info{};
  int result = unzGetCurrentFileInfo(unzfile, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (result != UNZ_OK) return result;
  // A stored password is used for encrypted entries only: minizip would "decrypt" a plain entry
  // with it too and deliver garbage.
  if (!(info.flag & kFlagEncrypted)) return unzOpenCurrentFile(unzfile);
  const std::string password = GetPassword(zipUrl);
  if (password.empty()) return kBadPassword;
  // Debian's minizip is built without decryption and refuses every password here, so an
  // encrypted entry never opens with it; a build with decryption takes the password as given.
  return unzOpenCurrentFilePassword(unzfile, password.c_str());
}

int TZipStream::StartEntry_() {
  entry_ = Entry::kNotOpen;
  storedAt_ = -1;
  crc_ = 0;
  pos_ = 0;
  const int result = OpenCurrentFile_();
  if (result != UNZ_OK) return result;
  entry_ = Entry::kOpen;
  unz_file_info info{};
  if (unzGetCurrentFileInfo(unzfile, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return UNZ_OK;
  recordedCrc_ = info.crc;
  if (info.compression_method == 0 && !(info.flag & kFlagEncrypted) && info.compressed_size == info.uncompressed_size) {
    // The entry's first byte in the archive, as minizip found it behind the local header.
    storedAt_ = static_cast<int64_t>(unzGetCurrentFileZStreamPos64(unzfile));
  }
  return UNZ_OK;
}

std::shared_ptr<TZipStream> TZipStream::Open_(const std::string& zipUrl, const std::string& entryPath,
                                              std::shared_ptr<TStream> archiveStream) {
  this->zipUrl = zipUrl;
  std::string entry = entryPath;
  const size_t prefixEnd = entry.rfind("::");
  if (prefixEnd != std::string::npos) entry = entry.substr(prefixEnd + 2);

  ioFileFuncDef = std::make_unique<TZLibFileFuncDef>();
  zlib_filefunc_def& functions = ioFileFuncDef->functions;
  // The write slot keeps its stub: the reader never writes.
  sornel::SetZipCallbacks(functions,
                          {open_file_func, read_file_func, functions.zwrite_file, tell_file_func, seek_file_func,
                           close_file_func, testerror_file_func},
                          archiveStream.get());
  ioFileFuncDef->keshStream = archiveStream;

  // When it gives no handle, minizip has already closed the archive stream through the callback.
  unzfile = unzOpen2(zipUrl.c_str(), &functions);
  if (!unzfile) return nullptr;

  unz_file_info info{};
  if (unzLocateFile(unzfile, entry.c_str(), 2) != UNZ_OK ||
      unzGetCurrentFileInfo(unzfile, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    Close();  // the handle, and through it the archive stream
    return nullptr;
  }
  size_ = static_cast<int32_t>(std::min<uLong>(info.uncompressed_size, std::numeric_limits<int32_t>::max()));
  sizeIsRecorded_ = static_cast<uLong>(size_) == info.uncompressed_size;
  innerStream = std::move(archiveStream);
  if (StartEntry_() != UNZ_OK) {
    Close();
    return nullptr;
  }
  return shared_from_this();
}

voidpf ZCALLBACK TZipStream::open_file_func(voidpf opaque, const char*, int) {
  // The handle stands for the archive stream itself; the name and mode are the caller's business.
  return opaque;
}

uLong ZCALLBACK TZipStream::read_file_func(voidpf opaque, voidpf, void* buf, uLong size) {
  try {
    const auto count = static_cast<int32_t>(std::min<uLong>(size, std::numeric_limits<int32_t>::max()));
    const int32_t n = ArchiveOf(opaque).Read(buf, count);
    return n > 0 ? static_cast<uLong>(n) : 0;
  } catch (...) {
    // A short read: minizip turns it into an error result, which Read then raises.
    return 0;
  }
}

uLong ZCALLBACK TZipStream::write_file_func(voidpf, voidpf, const void*, uLong) { return 0; }

long ZCALLBACK TZipStream::tell_file_func(voidpf opaque, voidpf) {
  try {
    return ArchiveOf(opaque).Pos();
  } catch (...) {
    return -1;
  }
}

long ZCALLBACK TZipStream::seek_file_func(voidpf opaque, voidpf, uLong offset, int origin) {
  try {
    TStream& archive = ArchiveOf(opaque);
    int64_t target = 0;
    switch (origin) {
      case ZLIB_FILEFUNC_SEEK_SET:
        target = 0;
        break;
      case ZLIB_FILEFUNC_SEEK_CUR:
        target = archive.Pos();
        break;
      case ZLIB_FILEFUNC_SEEK_END:
        target = archive.Size();
        break;
      default:
        return -1;  // an invalid origin; no exception may cross minizip's frames
    }
    if (offset > static_cast<uLong>(std::numeric_limits<int32_t>::max())) return -1;
    target += static_cast<int64_t>(offset);
    if (target > std::numeric_limits<int32_t>::max()) return -1;
    // A seek the stream clamps is not reported: the reads that follow come up short instead.
    archive.Seek(static_cast<int32_t>(target));
    return 0;
  } catch (...) {
    return -1;
  }
}

int ZCALLBACK TZipStream::close_file_func(voidpf opaque, voidpf) {
  try {
    ArchiveOf(opaque).Close();
  } catch (...) {
    // Nothing to report to: minizip ignores the result and the archive is done with.
  }
  return 0;
}

int ZCALLBACK TZipStream::testerror_file_func(voidpf, voidpf) { return 0; }

void sornel::StartZipStreamModule() {
  static std::once_flag started;
  std::call_once(started, [] {
    sornel::StartBufferedStreamModule();
    static TZipStreamFactory factory;  // registered for the whole run
  });
}

void SetArchivePassword(const std::string& zipPath, const std::string& password) {
  TZipStream::SetPassword(zipPath, password);
}

void ClearArchivePassword(const std::string& zipPath) { TZipStream::ClearPassword(zipPath); }
