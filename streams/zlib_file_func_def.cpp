#include "streams/zlib_file_func_def.h"

namespace {

voidpf ZCALLBACK StubOpen(voidpf, const char*, int) { return nullptr; }
uLong ZCALLBACK StubRead(voidpf, voidpf, void*, uLong) { return 0; }
uLong ZCALLBACK StubWrite(voidpf, voidpf, const void*, uLong) { return 0; }
long ZCALLBACK StubTell(voidpf, voidpf) { return -1; }
long ZCALLBACK StubSeek(voidpf, voidpf, uLong, int) { return -1; }
int ZCALLBACK StubClose(voidpf, voidpf) { return -1; }
int ZCALLBACK StubTestError(voidpf, voidpf) { return -1; }

}  // namespace

TZLibFileFuncDef::TZLibFileFuncDef() {
  functions.zopen_file = StubOpen;
  functions.zread_file = StubRead;
  functions.zwrite_file = StubWrite;
  functions.ztell_file = StubTell;
  functions.zseek_file = StubSeek;
  functions.zclose_file = StubClose;
  functions.zerror_file = StubTestError;
  functions.opaque = nullptr;
}
