#pragma once
// TZipStreamFactory: the "zip" and "zip?" protocols, "zip::<archive url>//<entry path>".
//
// The first "//" splits the archive URL from the entry path; the archive is opened with
// ReadUrlStream exactly as written and the entry (found without regard to ASCII case) comes back
// inside a 4,096-byte TBufferedStream. When the entry does not open, "zip" gives nullptr and
// "zip?" falls back to opening the entry path as a URL of its own, unbuffered. Declines writing,
// paths without "//" and archive URLs that do not open (for "zip?" too).

#include "streams/stream_factory.h"

class TZipStreamFactory : public TStreamFactory {
 public:
  std::shared_ptr<TStream> CreateStream(const std::string& url, const std::string& protocol, const std::string& path,
                                        int readable, int writeable) override;
};
