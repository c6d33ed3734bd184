#pragma once
// Test doubles: a stream that counts the calls reaching it, and a factory for a protocol of the
// test's own that serves byte blocks held by the test.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "streams/ram_stream.h"
#include "streams/stream.h"
#include "streams/stream_factory.h"
#include "tests/streams/zip_fixture.h"

namespace sornel::test {

// Forwards to a stream and records every Read's requested count and every Seek and Close.
class SpyStream : public TStream {
 public:
  explicit SpyStream(std::shared_ptr<TStream> inner) : inner_(std::move(inner)) {}

  int32_t Pos() override { return inner_->Pos(); }
  int32_t Size() override { return inner_->Size(); }
  int32_t Seek(int32_t position) override {
    seeks.push_back(position);
    return inner_->Seek(position);
  }
  int Close() override {
    ++closes;
    return inner_->Close();
  }
  int32_t Read(void* buffer, int32_t count) override {
    reads.push_back(count);
    return inner_->Read(buffer, count);
  }

  std::vector<int32_t> reads;
  std::vector<int32_t> seeks;
  int closes = 0;

 private:
  std::shared_ptr<TStream> inner_;
};

// A read-only spy over a copy of bytes that the stream keeps alive itself.
inline std::shared_ptr<SpyStream> SpyOver(std::shared_ptr<const Bytes> bytes) {
  auto ram = TRamStream::Create(const_cast<uint8_t*>(bytes->data()), static_cast<int32_t>(bytes->size()), 1, 0);
  struct Holder : SpyStream {
    Holder(std::shared_ptr<TStream> inner, std::shared_ptr<const Bytes> keep)
        : SpyStream(std::move(inner)), kept(std::move(keep)) {}
    std::shared_ptr<const Bytes> kept;
  };
  return std::make_shared<Holder>(ram, std::move(bytes));
}

// Serves "<protocol>::<name>" from blocks put in by the test, each open as a fresh SpyStream;
// remembers every stream it handed out. Unregisters itself when destroyed.
class SpyFactory : public TStreamFactory {
 public:
  explicit SpyFactory(std::string protocol) : protocol_(std::move(protocol)) {}

  void Put(const std::string& name, Bytes bytes) { blocks_[name] = std::make_shared<const Bytes>(std::move(bytes)); }

  std::shared_ptr<TStream> CreateStream(const std::string& url, const std::string& protocol, const std::string& path,
                                        int, int writeable) override {
    asked.push_back(url);
    if (protocol != protocol_ || writeable) return nullptr;
    auto found = blocks_.find(path);
    if (found == blocks_.end()) return nullptr;
    opened.push_back(SpyOver(found->second));
    return opened.back();
  }

  std::vector<std::string> asked;
  std::vector<std::shared_ptr<SpyStream>> opened;

 private:
  std::string protocol_;
  std::map<std::string, std::shared_ptr<const Bytes>> blocks_;
};

}  // namespace sornel::test
