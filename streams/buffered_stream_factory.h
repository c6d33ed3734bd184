#pragma once
// TBufferedStreamFactory: the "buf" protocol. "buf::<url>" opens url for reading and gives it
// wrapped in a 4,096-byte TBufferedStream (or unchanged when it already is one). Declines writing.

#include "streams/stream_factory.h"

class TBufferedStreamFactory : public TStreamFactory {
 public:
  std::shared_ptr<TStream> CreateStream(const std::string& url, const std::string& protocol, const std::string& path,
                                        int readable, int writeable) override;
};
