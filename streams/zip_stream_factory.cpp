/*
 * Turns a zip path into an entry stream by opening the archive through the URL layer first and
 * passing that stream to a TZipStream.
 */
#include "streams/zip_stream_factory.h"

#include "streams/buffered_stream.h"
#include "streams/zip_stream.h"

namespace {
constexpr int32_t kEntryBufferCapacity = 4096;
}

std::shared_ptr<TStream> TZipStreamFactory::CreateStream(const std::string&, const std::string& protocol,
                                                         const std::string& path, int, int writeable) {
  const bool fallBack = protocol == "zip?";
  if ((protocol != "zip" && !fallBack) || writeable) return nullptr;
  // "incbin::perfect.zip//dir//a.wav" splits at 19, so the entry path keeps its own "//" as
  // "dir//a.wav".
  const size_t split = path.find("//");
  if (split == std::string::npos) return nullptr;
  const std::string zipUrl = path.substr(0, split);
  const std::string entryPath = path.substr(split + 2);

  std::shared_ptr<TStream> archive = ReadUrlStream(zipUrl);
  if (!archive) return nullptr;
  // Open_ returns this same object as a shared_ptr, so a shared_ptr must already own it.
  auto zip = std::make_shared<TZipStream>();
  if (zip->Open_(zipUrl, entryPath, archive)) return OpenBufferedStream(zip, kEntryBufferCapacity);
  return fallBack ? ReadUrlStream(entryPath) : nullptr;
}
