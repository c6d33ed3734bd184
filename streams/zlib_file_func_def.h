#pragma once
// TZLibFileFuncDef: the I/O callback table the zip reader (minizip) does all its archive I/O
// through, and the archive stream the callbacks work on.
//
// minizip is given the address of `functions` and passes `functions.opaque`, the raw archive
// stream pointer, back to every callback; `keshStream` keeps that stream alive as long as the
// table. A new table's callbacks are stubs that only report failure (a null handle, 0 bytes, -1),
// because a C++ exception must never unwind through minizip's C frames.

#include <minizip/ioapi.h>

#include <memory>

class TStream;

class TZLibFileFuncDef {
 public:
  TZLibFileFuncDef();

  zlib_filefunc_def functions;
  std::shared_ptr<TStream> keshStream;
};
