// Feeds arbitrary bytes as a zip archive through the "zip::" URL path, then reads each entry that
// opens to its end with seeks back and forth. Any crash, sanitizer report or hang is a finding;
// read errors must come as TStreamReadException.
//
// Each input is served by a factory of the fuzzer's own protocol ("fuzzmem") as a memory stream,
// since the blob registry would keep one registration per input forever.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "streams/ram_stream.h"
#include "streams/stream.h"
#include "streams/stream_factory.h"
#include "streams/zip_stream.h"

namespace {

const uint8_t* currentData = nullptr;
size_t currentSize = 0;

class FuzzMemoryFactory : public TStreamFactory {
 public:
  std::shared_ptr<TStream> CreateStream(const std::string&, const std::string& protocol, const std::string&, int,
                                        int writeable) override {
    if (protocol != "fuzzmem" || writeable) return nullptr;
    return TRamStream::Create(const_cast<uint8_t*>(currentData), static_cast<int32_t>(currentSize), 1, 0);
  }
};

void Exercise(const std::string& url) {
  std::shared_ptr<TStream> stream = ReadUrlStream(url);
  if (!stream) return;
  try {
    uint8_t buffer[5000];
    const int32_t size = stream->Size();
    int32_t total = 0;
    for (int i = 0; i < 10000; ++i) {
      const int32_t n = stream->Read(buffer, 1 + (i * 977) % sizeof buffer);
      if (n < 0) __builtin_trap();
      if (n == 0) break;
      total += n;
    }
    stream->Seek(total / 2);
    stream->Read(buffer, 100);
    stream->Seek(3);
    stream->Read(buffer, 4999);
    // Past the end; an entry may declare a size near INT32_MAX.
    stream->Seek(static_cast<int32_t>(std::min<int64_t>(int64_t{size} + 100, INT32_MAX)));
    stream->Read(buffer, 10);
    stream->Seek(-1);
    stream->Read(buffer, 1);
  } catch (const TStreamReadException&) {
    // A corrupt archive may fail any read; that is the expected way.
  }
  stream->Close();
  stream->Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::once_flag started;
  std::call_once(started, [] {
    sornel::StartZipStreamModule();
    static FuzzMemoryFactory factory;  // registered for the whole run
  });
  if (size > (1u << 24)) return 0;
  currentData = data;
  currentSize = size;
  Exercise("zip::fuzzmem::x//perfect.wav");
  Exercise("zip?::fuzzmem::x//a.txt");
  Exercise("zip::fuzzmem::x//dir/b.bin");
  Exercise("zip::fuzzmem::x//PERFECT.WAV");
  return 0;
}
