/*
 * Fills minizip's callback table, starting each new one with stubs so that a call made before real
 * callbacks are set fails cleanly.
 */
#include "streams/zlib_file_func_def.h"

namespace {

voidpf ZCALLBACK StubOpen(voidpf, const char*, int) { return nullptr; }
uLong ZCALLBACK StubRead(voidpf, voidpf, void*, uLong) { return 0; }
uLong ZCALLBACK StubWrite(voidpf, voidpf, const void*, uLong) { return 0; }
long ZCALLBACK StubTell(voidpf, voidpf) { return -1; }
// minizip takes 0 from seek, close and testerror as success, so these stubs must return a nonzero
// value.
long ZCALLBACK StubSeek(voidpf, voidpf, uLong, int) { return -1; }
int ZCALLBACK StubClose(voidpf, voidpf) { return -1; }
int ZCALLBACK StubTestError(voidpf, voidpf) { return -1; }

}  // namespace

namespace sornel {

// Stores opaque as a raw pointer without owning it; the caller keeps its target alive.
void SetZipCallbacks(zlib_filefunc_def& table, const ZipCallbacks& callbacks, voidpf opaque) {
  table.zopen_file = callbacks.open;
  table.zread_file = callbacks.read;
  table.zwrite_file = callbacks.write;
  table.ztell_file = callbacks.tell;
  table.zseek_file = callbacks.seek;
  table.zclose_file = callbacks.close;
  table.zerror_file = callbacks.testError;
  table.opaque = opaque;
}

}  // namespace sornel

TZLibFileFuncDef::TZLibFileFuncDef() {
  // The list is positional, and close and testError share one signature, so swapping them would
  // still compile.
  sornel::SetZipCallbacks(functions, {StubOpen, StubRead, StubWrite, StubTell, StubSeek, StubClose, StubTestError},
                          nullptr);
}
