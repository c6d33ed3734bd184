/*
 * Hands the path to ReadUrlStream and wraps the result; a path that does not open gives nullptr,
 * as do writing and other protocols.
 */
#include "streams/buffered_stream_factory.h"

#include "streams/buffered_stream.h"

namespace {
constexpr int32_t kBufCapacity = 4096;
}

std::shared_ptr<TStream> TBufferedStreamFactory::CreateStream(const std::string&, const std::string& protocol,
                                                              const std::string& path, int, int writeable) {
  if (protocol != "buf" || writeable) return nullptr;
  return OpenBufferedStream(ReadUrlStream(path), kBufCapacity);
}
