#pragma once
// Byte streams and their URLs.
//
// A TStream is a byte stream with signed 32-bit positions, sizes and counts. Streams are shared
// objects (std::shared_ptr); "no stream" is nullptr. A URL is "<protocol>::<path>": the protocol
// (lowercased) selects a TStreamFactory, newest registered first; text without "::" is a file path.
// Read errors are exceptions derived from TStreamReadException; the end of data is a Read giving 0.
//
// Threads: a stream belongs to one thread at a time. URLs may be opened from any thread once the
// start functions have run (factories register during start-up, on the main thread).

#include <cstdint>
#include <memory>
#include <string>

#include "streams/bank.h"
#include "streams/stream_exceptions.h"

class TStream {
 public:
  virtual ~TStream();

  // 1 exactly when Pos() equals Size().
  virtual int Eof();
  // The current byte offset; -1 when the stream has no position.
  virtual int32_t Pos();
  // The length in bytes; 0 when unknown.
  virtual int32_t Size();
  // Moves to position and gives the new position; -1 when the stream cannot seek.
  virtual int32_t Seek(int32_t position);
  // Both give 0 and do nothing unless a stream has something to flush or release.
  virtual int Flush();
  virtual int Close();
  // Copies at most count bytes, gives the number copied; 0 at the end of the data.
  // Raises TRuntimeException "Stream is not readable" unless overridden.
  virtual int32_t Read(void* buffer, int32_t count);
  // Raises TRuntimeException "Stream is not writeable" unless overridden.
  virtual int32_t Write(const void* buffer, int32_t count);
};

// Opens url (see above). Gives nullptr when no factory accepts it or the file does not open.
std::shared_ptr<TStream> OpenUrlStream(const std::string& url, int readable, int writeable);
// Wraps an already open stream in a TStreamStream, whose Close lets go of it without closing it.
// nullptr gives nullptr.
std::shared_ptr<TStream> OpenUrlStream(std::shared_ptr<TStream> stream, int readable, int writeable);
// OpenUrlStream(url, 1, 0).
std::shared_ptr<TStream> ReadUrlStream(const std::string& url);

namespace sornel {

// Registers the "incbin" factory (embedded blobs). Runs once; later calls do nothing.
// Threads: main thread, during start-up.
void StartStreamFramework();

}  // namespace sornel
