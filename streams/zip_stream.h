#pragma once
// TZipStream: one entry of a zip archive as a read-only stream, inflated on the fly by minizip.
//
// The archive is any stream (a file, an embedded blob, ...); minizip does all of its I/O through
// the callbacks of a TZLibFileFuncDef over that stream. Ownership: the stream owns one minizip
// handle (`unzfile`), and a handle has exactly one "current file", the entry this stream reads;
// the handle in turn holds the archive stream open, and closing the handle closes it. Close (or
// the destructor) releases both.
//
// Positions count inflated bytes. A seek forward inflates and throws the bytes away; a seek back
// inflates the entry again from its start, which is why the factory hands entries out inside a
// TBufferedStream. Read errors raise TZipStreamReadException.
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
    // Gives the bytes inflated into buffer, 0 at the end of the entry. Every failure of the zip
    // reader raises TZipStreamReadException and leaves the position alone.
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
    // Opens the current entry of the handle, decrypting with the archive's password when the entry
    // is encrypted. 0 on success, a negative code otherwise (a missing or wrong password included).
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
    // Skips count inflated bytes forward, stopping early at the end of the entry.
    void DiscardBytes_(int32_t count);
    // After an encrypted entry was opened: 1 when the password's check byte matches the entry.
    bool PasswordMatches_(const std::string& password, const unz_file_info& info);

    std::shared_ptr<TStream> innerStream;
    unzFile unzfile = nullptr;
    std::unique_ptr<TZLibFileFuncDef> ioFileFuncDef;
    int32_t size_ = 0;
    int32_t pos_ = 0;
    std::string zipUrl;
};

// Starts the buffered-stream module, then registers the "zip" / "zip?" factory. Runs once.
// Threads: main thread, during start-up.
void StartZipStreamModule();
// Store / remove the password of an archive URL (keyed by TZipStream::GetCanonicalZipPath).
void SetArchivePassword(const std::string& zipPath, const std::string& password);
void ClearArchivePassword(const std::string& zipPath);
