#pragma once
// TZipStream: one entry of a zip archive as a read-only stream.
//
// The archive is any stream (a file, an embedded blob, ...); minizip finds and opens the entry and
// inflates a deflated one on the fly, doing all of its I/O through the callbacks of a
// TZLibFileFuncDef over that stream. A stored (not compressed), unencrypted entry is read straight
// from the archive stream into the caller's buffer instead: one copy, where minizip's read would
// copy every byte twice. Ownership: the stream owns one minizip handle (`unzfile`), and a handle
// has exactly one "current file", the entry this stream reads; the handle in turn holds the
// archive stream open, and closing the handle closes it. Close (or the destructor) releases both.
//
// Positions count the entry's (uncompressed) bytes. A seek forward reads the bytes and throws them
// away; a seek back starts the entry again from its start, which is why the factory hands entries
// out inside a TBufferedStream. Reading the entry to its end from its start checks the CRC-32 of
// the bytes delivered against the one the archive records, for either method. Read errors raise
// TZipStreamReadException.
//
// Threads: one thread at a time per stream. The password table is locked; each thread has its
// own discard buffer.

#include <minizip/unzip.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "streams/stream.h"
#include "streams/zlib_file_func_def.h"

// A failure of the zip reader or of inflate, with its message ("Zip data error", ...).
class TZipStreamReadException : public TStreamReadException {
 public:
  explicit TZipStreamReadException(const std::string& message);
  std::string ToString() const override;

  std::string msg;
};

class TZipStream : public TStream, public std::enable_shared_from_this<TZipStream> {
 public:
  TZipStream();
  // Closes what Close would.
  ~TZipStream() override;

  int32_t Pos() override;
  int32_t Size() override;
  // Lands on position, on Size() for a request beyond the end (or wherever the entry really
  // ends), and on 0 for a negative request.
  int32_t Seek(int32_t position) override;
  int Flush() override;
  // Closes the entry, the handle and, through the close callback, the archive stream. A second
  // call does nothing. Reading afterwards raises TZipStreamReadException.
  int Close() override;
  // Gives the entry's next bytes, 0 at the end of the entry. Every failure of the zip reader
  // raises TZipStreamReadException and leaves the position alone; so does a CRC-32 that differs
  // from the recorded one, raised ("Zip CRC error") by the read that would complete the entry.
  int32_t Read(void* buffer, int32_t count) override;
  // Raises TRuntimeException "Stream is not writeable".
  int32_t Write(const void* buffer, int32_t count) override;

  // The password key of an archive URL: a file path (no "::") becomes its real path; then the
  // whole text is lowercased and every "/" becomes two backslashes. "incbin::perfect.zip" keeps
  // its form.
  static std::string GetCanonicalZipPath(const std::string& zipPath);
  static void SetPassword(const std::string& zipPath, const std::string& password);
  static void ClearPassword(const std::string& zipPath);
  // The stored password, or "" when there is none.
  static std::string GetPassword(const std::string& zipPath);
  // Raises TZipStreamReadException for zlib's codes -1 … -6; gives 0 for every other code.
  static int CheckZLibError(int code);

  // Opens entryPath (text after its last "::" when it holds one) of the archive read from
  // archiveStream, whose URL is zipUrl. Gives this stream, or nullptr; on failure everything
  // opened here is closed again, the archive stream included.
  std::shared_ptr<TZipStream> Open_(const std::string& zipUrl, const std::string& entryPath,
                                    std::shared_ptr<TStream> archiveStream);
  // Opens the current entry of the handle. The archive's password is handed to minizip only for
  // an encrypted entry; an encrypted entry without a password fails. 0 on success, else negative.
  int OpenCurrentFile_();

  // The minizip callbacks; `opaque` is the archive stream. None lets an exception escape.
  static voidpf ZCALLBACK open_file_func(voidpf opaque, const char* filename, int mode);
  static uLong ZCALLBACK read_file_func(voidpf opaque, voidpf stream, void* buf, uLong size);
  static uLong ZCALLBACK write_file_func(voidpf opaque, voidpf stream, const void* buf, uLong size);
  static long ZCALLBACK tell_file_func(voidpf opaque, voidpf stream);
  static long ZCALLBACK seek_file_func(voidpf opaque, voidpf stream, uLong offset, int origin);
  static int ZCALLBACK close_file_func(voidpf opaque, voidpf stream);
  static int ZCALLBACK testerror_file_func(voidpf opaque, voidpf stream);

 private:
  // Where reads of the entry come from.
  enum class Entry {
    kNotOpen,   // no current file (closed, or a re-open failed): minizip's read reports it
    kOpen,      // open and not yet read to its end
    kReadWhole  // read to its end, CRC checked and closed: reads give 0 until a seek back
  };

  // Skips count bytes forward, stopping early at the end of the entry.
  void DiscardBytes_(int32_t count);
  // Opens the current entry and starts its reading (and its CRC-32) at byte 0.
  int StartEntry_();
  // Reads a stored entry's next bytes straight out of the archive stream.
  int32_t ReadStored_(void* buffer, int32_t count);
  // Called by the read that delivers the entry's last bytes, before the position moves: closes the
  // entry and raises when the CRC-32 of what was delivered differs from the recorded one.
  void FinishEntry_();

  std::shared_ptr<TStream> innerStream;
  unzFile unzfile = nullptr;
  std::unique_ptr<TZLibFileFuncDef> ioFileFuncDef;
  int32_t size_ = 0;
  int32_t pos_ = 0;
  std::string zipUrl;
  Entry entry_ = Entry::kNotOpen;
  // A stored, unencrypted entry whose sizes agree: the archive offset of its first byte; else -1.
  int64_t storedAt_ = -1;
  uLong recordedCrc_ = 0;
  uLong crc_ = 0;                // CRC-32 of the stored entry's bytes 0 … pos_ delivered so far
  bool sizeIsRecorded_ = false;  // size_ is the recorded size itself (not cut to 32 bits)
};

namespace sornel {

// Starts the buffered-stream module, then registers the "zip" / "zip?" factory. Runs once.
// Threads: main thread, during start-up.
void StartZipStreamModule();

}  // namespace sornel

// Store / remove the password of an archive URL (keyed by TZipStream::GetCanonicalZipPath).
void SetArchivePassword(const std::string& zipPath, const std::string& password);
void ClearArchivePassword(const std::string& zipPath);
