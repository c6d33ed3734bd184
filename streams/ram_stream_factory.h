#pragma once
// TRamStreamFactory: the "incbin" protocol. "incbin::<name>" opens the embedded blob registered
// under that exact name as a read-only TRamStream at position 0. Declines writing, unknown names
// and other protocols. One instance is registered by StartStreamFramework.

#include "streams/stream_factory.h"

class TRamStreamFactory : public TStreamFactory {
 public:
  std::shared_ptr<TStream> CreateStream(const std::string& url, const std::string& protocol, const std::string& path,
                                        int readable, int writeable) override;
};
