/*
 * Looks up an embedded blob by name and wraps its bytes in a stream, choosing the way of reading
 * by whether the blob consists of image pages.
 */
#include "streams/ram_stream_factory.h"

#include "streams/blobs.h"
#include "streams/ram_stream.h"

std::shared_ptr<TStream> TRamStreamFactory::CreateStream(const std::string&, const std::string& protocol,
                                                         const std::string& path, int readable, int writeable) {
  if (protocol != "incbin" || writeable) return nullptr;
  const uint8_t* address = BlobAddress(path);
  if (!address) return nullptr;
  // The blob is read-only program data; the stream never writes it since writeable is 0 here.
  auto stream = TRamStream::Create(const_cast<uint8_t*>(address), BlobLength(path), readable, 0);
  if (sornel::BlobIsImagePages(path)) {
    const sornel::BlobFileBytes file = sornel::BlobFile(path);
    if (file.fd >= 0) stream->ReadThroughFile(file.fd, file.offset);
    // Set even when reads go through the file: should those fail, the stream turns to the block
    // and then releases pages.
    stream->ReleasePagesBehindReader();
  }
  return stream;
}
