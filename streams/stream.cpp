/*
 * Routes a URL to a file or to the first factory that accepts it, and supplies the defaults for
 * streams that override only some operations.
 */
#include "streams/stream.h"

#include <cctype>
#include <mutex>
#include <utility>

#include "streams/file_stream.h"
#include "streams/ram_stream_factory.h"
#include "streams/stream_factory.h"
#include "streams/stream_wrapper.h"

TStream::~TStream() = default;

// Uses the virtual Pos and Size, so overriding those is enough; the defaults, -1 and 0, give 0.
int TStream::Eof() { return Pos() == Size() ? 1 : 0; }
int32_t TStream::Pos() { return -1; }
int32_t TStream::Size() { return 0; }
int32_t TStream::Seek(int32_t) { return -1; }
int TStream::Flush() { return 0; }
int TStream::Close() { return 0; }
int32_t TStream::Read(void*, int32_t) { throw TRuntimeException("Stream is not readable"); }
int32_t TStream::Write(const void*, int32_t) { throw TRuntimeException("Stream is not writeable"); }

std::shared_ptr<TStream> OpenUrlStream(const std::string& url, int readable, int writeable) {
  // The first "::" splits, so nested URLs stay whole: "zip::incbin::perfect.zip//perfect.wav"
  // gives "zip" and "incbin::perfect.zip//perfect.wav".
  const size_t separator = url.find("::");
  if (separator == std::string::npos) return sornel::TFileStream::Open(url, readable, writeable);
  std::string protocol = url.substr(0, separator);
  // tolower is undefined for negative char values, hence the cast to unsigned char.
  for (char& c : protocol) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string path = url.substr(separator + 2);
  for (TStreamFactory* factory : TStreamFactory::Factories()) {
    if (auto stream = factory->CreateStream(url, protocol, path, readable, writeable)) return stream;
  }
  return nullptr;
}

// The flags are ignored: the wrapped stream keeps its own access rules.
std::shared_ptr<TStream> OpenUrlStream(std::shared_ptr<TStream> stream, int, int) {
  if (!stream) return nullptr;
  return std::make_shared<TStreamStream>(std::move(stream));
}

std::shared_ptr<TStream> ReadUrlStream(const std::string& url) { return OpenUrlStream(url, 1, 0); }

void sornel::StartStreamFramework() {
  static std::once_flag started;
  // Constructing the factory is what registers it.
  std::call_once(started, [] {
    // Registered for the whole run; unlinked only when statics are destroyed at exit.
    static TRamStreamFactory factory;
  });
}
