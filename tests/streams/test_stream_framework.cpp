// The stream framework: URL dispatch, the blob registry and "incbin", TRamStream, file streams,
// the stream-object wrapper and TBank::Load.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "streams/blobs.h"
#include "streams/file_stream.h"
#include "streams/ram_stream.h"
#include "streams/stream.h"
#include "streams/stream_wrapper.h"
#include "tests/streams/spy_stream.h"
#include "tests/streams/zip_fixture.h"

using namespace sornel::test;

namespace {

std::string ReadAll(TStream& stream) {
  std::string out;
  char chunk[777];
  for (;;) {
    const int32_t n = stream.Read(chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  return out;
}

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A blob that lives for the whole run, registered once under name.
const Bytes& Blob(const std::string& name, Bytes bytes) {
  static std::map<std::string, Bytes>* blobs = new std::map<std::string, Bytes>();
  auto [it, added] = blobs->emplace(name, std::move(bytes));
  if (added) RegisterBlob(name, it->second.data(), static_cast<int32_t>(it->second.size()));
  return it->second;
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/sornel-streams-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name, const Bytes& bytes) const {
    const std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

TEST(UrlDispatch, NewestFactoryFirstProtocolLoweredPathUnchanged) {
  SpyFactory older("dup");
  older.Put("x", Bytes{'o'});
  older.Put("only-old", Bytes{'O'});
  older.Put("a::b", Bytes{'c'});
  SpyFactory newer("dup");
  newer.Put("x", Bytes{'n'});
  newer.Put("X", Bytes{'N'});

  struct Case {
    const char* url;
    bool opens;
    const char* content;
  };
  const Case cases[] = {
      {"dup::x", true, "n"},         // both accept: the newer one wins
      {"DuP::x", true, "n"},         // the protocol is lowercased
      {"dup::X", true, "N"},         // the path is not
      {"dup::only-old", true, "O"},  // the newer declines, the older is asked next
      {"dup::a::b", true, "c"},      // the protocol ends at the first "::"
      {"dup::missing", false, ""},  {"nosuchprotocol::x", false, ""}, {"::x", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto stream = ReadUrlStream(c.url);
    ASSERT_EQ(stream != nullptr, c.opens);
    if (stream) {
      EXPECT_EQ(ReadAll(*stream), c.content);
    }
    // Every factory gets the url exactly as written.
    ASSERT_FALSE(newer.asked.empty());
    EXPECT_EQ(newer.asked.back(), c.url);
  }
  // The newer factory answered "dup::x" itself, so the older was never asked for it.
  for (const std::string& asked : older.asked) EXPECT_NE(asked, "dup::x");
}

TEST(UrlDispatch, TextWithoutSeparatorIsAFile) {
  TempDir dir;
  const Bytes bytes = PatternBytes(5000);
  const std::string path = dir.File("plain.bin", bytes);
  SpyFactory spy("file");  // must not be asked for a plain path

  auto stream = ReadUrlStream(path);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Size(), 5000);
  EXPECT_EQ(ReadAll(*stream), AsString(bytes));
  EXPECT_EQ(stream->Eof(), 1);
  EXPECT_TRUE(spy.asked.empty());

  EXPECT_EQ(ReadUrlStream(dir.Path() + "/missing.bin"), nullptr);
  EXPECT_EQ(ReadUrlStream(dir.Path()), nullptr);  // a directory is no file stream
}

TEST(UrlDispatch, FileStreamWritesAndReadsBack) {
  TempDir dir;
  const std::string path = dir.Path() + "/written.bin";
  {
    auto out = OpenUrlStream(path, 0, 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->Write("hello world", 11), 11);
    EXPECT_THROW(out->Read(nullptr, 1), TRuntimeException);
    out->Close();
  }
  auto in = ReadUrlStream(path);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->Seek(6), 6);
  EXPECT_EQ(ReadAll(*in), "world");
  EXPECT_EQ(in->Seek(-3), 0);
  EXPECT_EQ(in->Seek(1000), 11);
  EXPECT_THROW(in->Write("x", 1), TRuntimeException);
}

TEST(StreamObject, WrapperForwardsAndItsCloseOnlyLetsGo) {
  const auto bytes = std::make_shared<const Bytes>(PatternBytes(300));
  auto spy = SpyOver(bytes);
  auto wrapped = OpenUrlStream(spy, 1, 0);
  ASSERT_NE(wrapped, nullptr);
  EXPECT_NE(wrapped.get(), spy.get());
  EXPECT_EQ(wrapped->Size(), 300);
  EXPECT_EQ(wrapped->Seek(200), 200);
  EXPECT_EQ(ReadAll(*wrapped), AsString(Bytes(bytes->begin() + 200, bytes->end())));
  EXPECT_EQ(wrapped->Close(), 0);
  EXPECT_EQ(spy->closes, 0);
  // Let go: the wrapper no longer reaches the stream.
  EXPECT_THROW(wrapped->Read(nullptr, 1), TRuntimeException);
  EXPECT_EQ(spy->reads.size(), 2u);  // the two reads of ReadAll above (data, then the end)

  EXPECT_EQ(OpenUrlStream(std::shared_ptr<TStream>(), 1, 0), nullptr);
}

TEST(StreamObject, BareStreamRefusesReadAndWrite) {
  TStream bare;
  try {
    bare.Read(nullptr, 1);
    FAIL() << "Read did not raise";
  } catch (const TRuntimeException& e) {
    EXPECT_STREQ(e.what(), "Stream is not readable");
  }
  try {
    bare.Write(nullptr, 1);
    FAIL() << "Write did not raise";
  } catch (const TRuntimeException& e) {
    EXPECT_STREQ(e.what(), "Stream is not writeable");
  }
  // No position (-1) against a size of 0: never at the end, so a read-until-Eof loop must
  // also stop on a read of 0.
  EXPECT_EQ(bare.Eof(), 0);
}

TEST(BlobRegistry, FirstRegistrationWinsAndNamesAreExact) {
  static const uint8_t first[] = {1, 2, 3};
  static const uint8_t second[] = {9, 9};
  EXPECT_EQ(RegisterBlob("registry-test", first, 3), 1);
  EXPECT_EQ(RegisterBlob("registry-test", second, 2), 0);
  EXPECT_EQ(BlobAddress("registry-test"), first);
  EXPECT_EQ(BlobLength("registry-test"), 3);
  EXPECT_EQ(BlobAddress("Registry-Test"), nullptr);
  EXPECT_EQ(BlobLength("Registry-Test"), 0);
  EXPECT_EQ(BlobAddress("registry-tes"), nullptr);
}

TEST(Incbin, OpensRegisteredBlobsReadOnly) {
  sornel::StartStreamFramework();
  const Bytes& bytes = Blob("incbin-test.zip", PatternBytes(1000));
  struct Case {
    const char* url;
    int writeable;
    bool opens;
  };
  const Case cases[] = {
      {"incbin::incbin-test.zip", 0, true},   {"INCBIN::incbin-test.zip", 0, true},
      {"incbin::INCBIN-TEST.ZIP", 0, false},  {"incbin::incbin-test.zip", 1, false},
      {"incbin::never-registered", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.writeable ? " for writing" : ""));
    auto stream = OpenUrlStream(c.url, 1, c.writeable);
    ASSERT_EQ(stream != nullptr, c.opens);
    if (!stream) continue;
    EXPECT_EQ(stream->Size(), 1000);
    EXPECT_EQ(stream->Pos(), 0);
    EXPECT_EQ(ReadAll(*stream), AsString(bytes));
    EXPECT_EQ(stream->Close(), 0);
  }
}

TEST(RamStream, SeeksClampAndReadsStopAtTheEnd) {
  Bytes bytes = PatternBytes(100);
  auto stream = TRamStream::Create(bytes.data(), 100, 1, 0);
  struct Case {
    int32_t seek;
    int32_t expectedPos;
    int32_t readCount;
    int32_t expectedRead;
  };
  const Case cases[] = {
      {-5, 0, 10, 10},
      {std::numeric_limits<int32_t>::min(), 0, 0, 0},
      {95, 95, 10, 5},  // lowered to what is left
      {100, 100, 10, 0},
      {50000000, 100, 1, 0},
      {std::numeric_limits<int32_t>::max(), 100, 1, 0},
      {40, 40, -3, 0},  // a negative count reads nothing
      {40, 40, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "seek " << c.seek << " read " << c.readCount);
    EXPECT_EQ(stream->Seek(c.seek), c.expectedPos);
    uint8_t out[16] = {};
    ASSERT_EQ(stream->Read(out, c.readCount), c.expectedRead);
    EXPECT_EQ(stream->Pos(), c.expectedPos + c.expectedRead);
    for (int32_t i = 0; i < c.expectedRead; ++i) EXPECT_EQ(out[i], bytes[c.expectedPos + i]);
    EXPECT_EQ(stream->Eof(), stream->Pos() == 100 ? 1 : 0);
  }
}

TEST(RamStream, WriteOnlyWhenAllowed) {
  Bytes bytes(8, 0);
  auto readOnly = TRamStream::Create(bytes.data(), 8, 1, 0);
  EXPECT_EQ(readOnly->Write("abc", 3), 0);
  EXPECT_EQ(bytes[0], 0);
  auto writable = TRamStream::Create(bytes.data(), 8, 0, 1);
  writable->Seek(6);
  EXPECT_EQ(writable->Write("abc", 3), 2);  // never past the block
  EXPECT_EQ(bytes[6], 'a');
  EXPECT_EQ(bytes[7], 'b');
  uint8_t out[2];
  EXPECT_EQ(writable->Read(out, 2), 0);  // not readable
}

namespace {

// A stream without position or size, like a pipe: Eof never becomes 1.
class PipeStream : public TStream {
 public:
  explicit PipeStream(Bytes bytes, int32_t failAfter = -1) : bytes_(std::move(bytes)), failAfter_(failAfter) {}
  int32_t Read(void* buffer, int32_t count) override {
    if (failAfter_ >= 0 && pos_ >= static_cast<size_t>(failAfter_)) throw TStreamReadException();
    const size_t n = std::min(static_cast<size_t>(count), bytes_.size() - pos_);
    if (n > 0) std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<int32_t>(n);
  }
  int Close() override {
    ++closes;
    return 0;
  }
  int closes = 0;

 private:
  Bytes bytes_;
  size_t pos_ = 0;
  int32_t failAfter_;
};

// "pipe::<n>" gives a PipeStream of n pattern bytes; "pipe::fail" one that fails after 70,000;
// "pipe::large" one of 5,000,001 bytes of another pattern.
class PipeFactory : public TStreamFactory {
 public:
  std::shared_ptr<TStream> CreateStream(const std::string&, const std::string& protocol, const std::string& path, int,
                                        int) override {
    if (protocol != "pipe") return nullptr;
    last = path == "fail"    ? std::make_shared<PipeStream>(PatternBytes(200000), 70000)
           : path == "large" ? std::make_shared<PipeStream>(PatternBytes(5000001, 3))
                             : std::make_shared<PipeStream>(PatternBytes(std::stoul(path)));
    return last;
  }
  std::shared_ptr<PipeStream> last;
};

}  // namespace

TEST(BankLoad, GivesExactlyTheBytesAndClosesTheStream) {
  sornel::StartStreamFramework();
  const Bytes& blob = Blob("bank-test.bin", PatternBytes(70001));
  static const uint8_t emptyBlob[1] = {0};
  RegisterBlob("bank-empty.bin", emptyBlob, 0);
  const Bytes empty;
  TempDir dir;
  const Bytes fileBytes = PatternBytes(12345, 7);
  const std::string file = dir.File("bank.bin", fileBytes);
  PipeFactory pipes;

  struct Case {
    std::string url;
    const Bytes* expected;
  };
  const Bytes pipeBytes = PatternBytes(300000);  // no size hint: the bank grows several times
  const Bytes pipeEmpty;
  // Grows past 2 MiB, where the block moves from the heap to pages of its own and is then grown
  // (and finally trimmed) by remapping: the bytes must survive every move.
  const Bytes pipeLarge = PatternBytes(5000001, 3);
  const Case cases[] = {
      {"incbin::bank-test.bin", &blob},
      {"incbin::bank-empty.bin", &empty},
      {file, &fileBytes},
      {"pipe::300000", &pipeBytes},
      {"pipe::0", &pipeEmpty},
      {"pipe::large", &pipeLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto bank = TBank::Load(c.url);
    ASSERT_NE(bank, nullptr);
    ASSERT_EQ(bank->Size(), static_cast<int32_t>(c.expected->size()));
    EXPECT_EQ(AsString(Bytes(bank->Buf(), bank->Buf() + bank->Size())), AsString(*c.expected));
  }
  ASSERT_NE(pipes.last, nullptr);
  EXPECT_EQ(pipes.last->closes, 1);

  EXPECT_EQ(TBank::Load("incbin::bank-never-registered"), nullptr);
  EXPECT_EQ(TBank::Load(dir.Path() + "/missing"), nullptr);
}

TEST(BankLoad, ReadErrorPassesThroughAndStillCloses) {
  PipeFactory pipes;
  EXPECT_THROW(TBank::Load("pipe::fail"), TStreamReadException);
  ASSERT_NE(pipes.last, nullptr);
  EXPECT_EQ(pipes.last->closes, 1);
}

TEST(BankConstruction, SizedAndCopied) {
  // Below and above 2 MiB, where a block stops being malloc'ed and gets pages of its own.
  for (const int32_t size : {5, (2 << 20) - 1, 2 << 20, (3 << 20) + 7}) {
    SCOPED_TRACE(size);
    TBank zeroed(size);
    ASSERT_EQ(zeroed.Size(), size);
    EXPECT_EQ(std::count(zeroed.Buf(), zeroed.Buf() + size, 0), size);
    const Bytes data = PatternBytes(static_cast<size_t>(size), 5);
    TBank copy(data.data(), size);
    ASSERT_EQ(copy.Size(), size);
    EXPECT_NE(copy.Buf(), data.data());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), copy.Buf()));
  }
  EXPECT_EQ(TBank(-4).Size(), 0);
}

namespace {

// Resident kilobytes of the mapping that starts at `start`, from /proc/self/smaps.
long ResidentKb(const void* start) {
  std::ifstream smaps("/proc/self/smaps");
  char head[32];
  std::snprintf(head, sizeof head, "%lx-", reinterpret_cast<unsigned long>(start));
  std::string line;
  bool inMapping = false;
  while (std::getline(smaps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos)
      inMapping = line.rfind(head, 0) == 0;
    else if (inMapping && line.rfind("Rss:", 0) == 0)
      return std::stol(line.substr(4));
  }
  return -1;
}

// A read-only private mapping of a file of `bytes` bytes whose byte i is i * 7 + i / 4096.
struct MappedFile {
  explicit MappedFile(const std::string& path, size_t bytes) : size(bytes) {
    {
      std::ofstream out(path, std::ios::binary);
      for (size_t i = 0; i < bytes; ++i) out.put(static_cast<char>(i * 7 + i / 4096));
    }
    const int fd = open(path.c_str(), O_RDONLY);
    data = static_cast<uint8_t*>(mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, 0));
    close(fd);
  }
  ~MappedFile() { munmap(data, size); }
  uint8_t* data;
  size_t size;
};

}  // namespace

// An archive included in the program image is read once per load and must not stay resident. A
// stream over such a blob reads its bytes from the file (pread) without mapping its pages; when the
// file cannot be opened (here: deleted after it was mapped) it reads the pages and hands back those it
// has read past. Either way almost nothing stays resident and the bytes are right when read again,
// through reads of every size: single bytes, pieces smaller and larger than the file window, and
// pieces that cross the window's end. An ordinary blob over the same kind of mapping keeps its pages.
TEST(Incbin, ImagePagesReadPastAreHandedBackAndReadAgainIntact) {
  TempDir dir;
  constexpr size_t kBytes = 8 << 20;
  MappedFile image(dir.Path() + "/image.bin", kBytes);
  MappedFile deleted(dir.Path() + "/deleted.bin", kBytes);
  MappedFile plain(dir.Path() + "/plain.bin", kBytes);
  ASSERT_NE(image.data, MAP_FAILED);
  ASSERT_NE(deleted.data, MAP_FAILED);
  ASSERT_NE(plain.data, MAP_FAILED);
  std::filesystem::remove(dir.Path() + "/deleted.bin");
  ASSERT_EQ(sornel::RegisterImageBlob("image-pages-test", image.data, int32_t(kBytes)), 1);
  ASSERT_EQ(sornel::RegisterImageBlob("deleted-pages-test", deleted.data, int32_t(kBytes)), 1);
  ASSERT_EQ(RegisterBlob("plain-pages-test", plain.data, int32_t(kBytes)), 1);
  sornel::StartStreamFramework();
  EXPECT_GE(sornel::BlobFile("image-pages-test").fd, 0);
  EXPECT_EQ(sornel::BlobFile("deleted-pages-test").fd, -1);
  EXPECT_EQ(sornel::BlobFile("plain-pages-test").fd, -1);

  const int32_t window = TRamStream::kFileWindowBytes;
  const int32_t pieces[] = {64 << 10, 1, window + 3, window - 1, 4096, 2 * window};
  for (const char* name : {"image-pages-test", "deleted-pages-test", "plain-pages-test"}) {
    SCOPED_TRACE(name);
    auto stream = OpenUrlStream(std::string("incbin::") + name, 1, 0);
    ASSERT_TRUE(stream);
    std::vector<uint8_t> chunk(2 * window);
    for (int pass = 0; pass < 2; ++pass) {
      stream->Seek(0);
      size_t at = 0;
      for (size_t piece = 0; at < kBytes; ++piece) {
        const int32_t want = int32_t(std::min<size_t>(pieces[piece % std::size(pieces)], kBytes - at));
        ASSERT_EQ(stream->Read(chunk.data(), want), want);
        for (int32_t i = 0; i < want; i += 997)
          ASSERT_EQ(chunk[i], uint8_t((at + i) * 7 + (at + i) / 4096)) << "byte " << at + i;
        ASSERT_EQ(chunk[want - 1], uint8_t((at + want - 1) * 7 + (at + want - 1) / 4096));
        at += size_t(want);
      }
      EXPECT_EQ(stream->Read(chunk.data(), 1), 0);
    }
  }
  // The last megabyte may stay; everything before it was handed back, or never mapped.
  EXPECT_LT(ResidentKb(image.data), 1100);
  EXPECT_LT(ResidentKb(deleted.data), 1100);
  EXPECT_GT(ResidentKb(plain.data), 8000);
}
