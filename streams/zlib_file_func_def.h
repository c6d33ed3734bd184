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

namespace sornel {

// minizip's seven I/O callbacks, in the order of its table.
struct ZipCallbacks {
  open_file_func open;
  read_file_func read;
  write_file_func write;
  tell_file_func tell;
  seek_file_func seek;
  close_file_func close;
  testerror_file_func testError;
};

// Fills minizip's table with `callbacks` and the value minizip hands back to each of them. Every table the
// program or its tests give minizip (to read or to write an archive) is filled here.
void SetZipCallbacks(zlib_filefunc_def& table, const ZipCallbacks& callbacks, voidpf opaque);

}  // namespace sornel

class TZLibFileFuncDef {
 public:
  TZLibFileFuncDef();

  zlib_filefunc_def functions;
  std::shared_ptr<TStream> keshStream;
};
