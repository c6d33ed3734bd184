// The zip entry stream: URL forms, seeking, corrupt and short entries, passwords, and that every
// failed open closes what it opened. Archives are built in memory with minizip's zip API.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "streams/blobs.h"
#include "streams/buffered_stream.h"
#include "streams/ram_stream.h"
#include "streams/stream.h"
#include "streams/zip_stream.h"
#include "tests/streams/spy_stream.h"
#include "tests/streams/zip_fixture.h"

using namespace sornel::test;

namespace {

const Bytes& Wav() {
  static const Bytes bytes = PatternBytes(50000, 11);
  return bytes;
}
const Bytes& Other() {
  static const Bytes bytes = PatternBytes(3000, 12);
  return bytes;
}
const Bytes& Unicode() {
  static const Bytes bytes = PatternBytes(777, 13);
  return bytes;
}

Bytes MainArchive() {
  return MakeZip({{"perfect.wav", Wav()},
                  {"stored.wav", Wav(), 0},
                  {"Dir/Other.bin", Other(), 0},
                  {"ünïcödé.txt", Unicode()},
                  {"empty.txt", Bytes{}}});
}

const std::string kSecret = "the secret entry";  // flagged encrypted by the writer
const std::string kPlain = "the plain entry";

Bytes PasswordArchive() {
  return MakeZip({{"secret.txt", Bytes(kSecret.begin(), kSecret.end()), 8, "s3cret"},
                  {"plain.txt", Bytes(kPlain.begin(), kPlain.end())}});
}

// Registers name -> bytes once for the whole run (the registry keeps its entries forever).
void Blob(const std::string& name, Bytes bytes) {
  static auto* blobs = new std::map<std::string, Bytes>();
  auto [it, added] = blobs->emplace(name, std::move(bytes));
  if (added) RegisterBlob(name, it->second.data(), static_cast<int32_t>(it->second.size()));
}

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string LoadOrMissing(const std::string& url) {
  auto bank = TBank::Load(url);
  if (!bank) return "<null>";
  return std::string(bank->Buf(), bank->Buf() + bank->Size());
}

class ZipStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sornel::StartZipStreamModule();
    Blob("ziptest.zip", MainArchive());
    Blob("ziptest-pw.zip", PasswordArchive());
    Blob("fallback-blob", Bytes{'f', 'b'});
    Blob("notzip.bin", PatternBytes(5000, 5));
  }
  void TearDown() override { ClearArchivePassword("incbin::ziptest-pw.zip"); }

  // A TZipStream opened directly over a RAM stream, without the buffered wrapper; archive must
  // outlive the stream.
  static std::shared_ptr<TZipStream> OpenDirect(const Bytes& archive, const std::string& entry) {
    auto ram = TRamStream::Create(const_cast<uint8_t*>(archive.data()), static_cast<int32_t>(archive.size()), 1, 0);
    auto zip = std::make_shared<TZipStream>();
    return zip->Open_("direct::archive", entry, ram);
  }
};

}  // namespace

TEST_F(ZipStreamTest, UrlFormsOpenTheRightEntryOrNothing) {
  const std::string wav = AsString(Wav());
  struct Case {
    const char* url;
    std::string expected;
  };
  const Case cases[] = {
      {"zip::incbin::ziptest.zip//perfect.wav", wav},
      {"ZIP::incbin::ziptest.zip//PERFECT.WAV", wav},                  // protocol and entry without case
      {"zip::incbin::ziptest.zip//stored.wav", wav},                   // stored: read from the archive as is
      {"zip::incbin::ziptest.zip//dir/other.bin", AsString(Other())},  // stored entry in a folder
      {"zip::incbin::ziptest.zip//ünïcödé.txt", AsString(Unicode())},
      {"zip::incbin::ziptest.zip//empty.txt", ""},
      {"zip::incbin::ziptest.zip//some::prefix::perfect.wav", wav},  // text after the last "::"
      {"zip?::incbin::ziptest.zip//perfect.wav", wav},
      {"zip::incbin::ziptest.zip//missing.wav", "<null>"},
      {"zip::incbin::ziptest.zip", "<null>"},  // no "//"
      {"zip::incbin::nosuch.zip//perfect.wav", "<null>"},
      {"zip?::incbin::nosuch.zip//perfect.wav", "<null>"},
      {"zip::incbin::notzip.bin//perfect.wav", "<null>"},
      {"zip?::incbin::ziptest.zip//incbin::fallback-blob", "fb"},  // missing entry: the path itself
      {"zip?::incbin::ziptest.zip//missing.wav", "<null>"},        // ... which is no file either
      {"zip::incbin::ziptest.zip//incbin::fallback-blob", "<null>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(LoadOrMissing(c.url), c.expected);
  }
  EXPECT_EQ(OpenUrlStream("zip::incbin::ziptest.zip//perfect.wav", 1, 1), nullptr);

  std::string longName(300, 'a');
  EXPECT_EQ(ReadUrlStream("zip::incbin::ziptest.zip//" + longName), nullptr);
}

TEST_F(ZipStreamTest, FactoryHandsOutABufferedEntry) {
  auto stream = ReadUrlStream("zip::incbin::ziptest.zip//perfect.wav");
  ASSERT_NE(stream, nullptr);
  auto buffered = std::dynamic_pointer_cast<TBufferedStream>(stream);
  ASSERT_NE(buffered, nullptr);
  EXPECT_EQ(buffered->Capacity(), 4096);
  EXPECT_EQ(stream->Size(), 50000);
  // "buf::" in front gives the entry's own wrapper back, not a second one.
  auto viaBuf = std::dynamic_pointer_cast<TBufferedStream>(ReadUrlStream("buf::zip::incbin::ziptest.zip//perfect.wav"));
  ASSERT_NE(viaBuf, nullptr);
  EXPECT_EQ(viaBuf->Size(), 50000);
  uint8_t head[4];
  ASSERT_EQ(viaBuf->Read(head, 4), 4);
  EXPECT_EQ(Bytes(head, head + 4), Bytes(Wav().begin(), Wav().begin() + 4));
}

TEST_F(ZipStreamTest, ArchiveFileWithSlashesAndNonAsciiName) {
  char pattern[] = "/tmp/sornel-zip-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string sub = dir + "/ärchiv dir";
  std::filesystem::create_directory(sub);
  const std::string path = sub + "/ün.zip";
  const Bytes archive = MainArchive();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(archive.data()), archive.size());

  EXPECT_EQ(LoadOrMissing("zip::" + path + "//perfect.wav"), AsString(Wav()));
  // A relative spelling through ".." reaches the same file.
  EXPECT_EQ(LoadOrMissing("zip::" + sub + "/../ärchiv dir/ün.zip//dir/other.bin"), AsString(Other()));
  std::filesystem::remove_all(dir);
}

// For a deflated entry (inflated again from its start on a seek back) and a stored one (read from
// the archive as is), the end of the entry included: reading up to it checks the CRC and closes the
// entry, and a seek back must open it again.
TEST_F(ZipStreamTest, SeeksBackAndForthLandOnTheRightBytes) {
  const Bytes archive = MainArchive();
  for (const char* entry : {"perfect.wav", "stored.wav"}) {
    SCOPED_TRACE(entry);
    auto zip = OpenDirect(archive, entry);
    ASSERT_NE(zip, nullptr);
    ASSERT_EQ(zip->Size(), 50000);
    struct Case {
      int32_t target;
      int32_t expectedPos;
    };
    const Case cases[] = {
        {30000, 30000}, {10, 10}, {10, 10},     {49990, 49990}, {2500, 2500}, {-1, 0},
        {50100, 50000}, {0, 0},   {1025, 1025}, {49960, 49960}, {5, 5},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.target);
      ASSERT_EQ(zip->Seek(c.target), c.expectedPos);
      EXPECT_EQ(zip->Pos(), c.expectedPos);
      EXPECT_EQ(zip->Eof(), c.expectedPos == 50000 ? 1 : 0);
      uint8_t out[40];
      const int32_t n = zip->Read(out, 40);
      const int32_t want = std::min(40, 50000 - c.expectedPos);
      ASSERT_EQ(n, want);
      EXPECT_EQ(Bytes(out, out + n), Bytes(Wav().begin() + c.expectedPos, Wav().begin() + c.expectedPos + want));
    }
  }
}

// The CRC-32 is the only check a stored entry has: bytes that disagree with the recorded CRC fail
// the read that would complete the entry, for either method, and a load raises.
TEST_F(ZipStreamTest, EntryThatDisagreesWithItsRecordedCrcFailsOnItsLastRead) {
  const Bytes data = PatternBytes(20000, 41);
  Bytes stored = MakeZip({{"crc.bin", data, 0}});
  // One byte in the middle of the stored data, which starts behind the local header, name and extra field.
  stored[30 + (stored[26] | stored[27] << 8) + (stored[28] | stored[29] << 8) + 10000] ^= 0x20;
  struct Case {
    const char* blob;
    Bytes archive;
  };
  const Case cases[] = {
      {"ziptest-crc-stored.zip", stored},
      {"ziptest-crc-deflated.zip", MakeRawZip("crc.bin", RawDeflate(data, true), 20000, Crc32(data) ^ 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blob);
    auto zip = OpenDirect(c.archive, "crc.bin");
    ASSERT_NE(zip, nullptr);
    uint8_t out[999];
    for (int i = 0; i < 20; ++i) ASSERT_EQ(zip->Read(out, 999), 999);
    try {
      zip->Read(out, 999);
      FAIL() << "the read that completes the entry did not raise";
    } catch (const TZipStreamReadException& e) {
      EXPECT_EQ(e.msg, "Zip CRC error");
    }
    EXPECT_EQ(zip->Pos(), 20 * 999);
    // Started over, it fails again at its end.
    EXPECT_EQ(zip->Seek(0), 0);
    EXPECT_THROW(zip->Seek(20000), TZipStreamReadException);

    Blob(c.blob, c.archive);
    try {
      TBank::Load(std::string("zip::incbin::") + c.blob + "//crc.bin");
      FAIL() << "Load did not raise";
    } catch (const TStreamReadException& e) {
      EXPECT_STREQ(e.what(), "Zip CRC error");
    }
  }
}

TEST_F(ZipStreamTest, CorruptDeflateRaisesDataErrorOnTheReadThatMeetsIt) {
  // 8,000 good bytes, then a block of the invalid type 3.
  const Bytes good = PatternBytes(8000, 21);
  Bytes raw = RawDeflate(good, false);
  raw.push_back(0x07);
  raw.insert(raw.end(), 64, 0);
  const Bytes archive = MakeRawZip("broken.wav", raw, 20000, 0);
  Blob("ziptest-broken.zip", archive);

  auto zip = OpenDirect(archive, "broken.wav");
  ASSERT_NE(zip, nullptr);
  // Reads of 999 bytes: the ninth spans the 8,000th byte and meets the bad block.
  uint8_t out[999];
  int32_t delivered = 0;
  for (;;) {
    int32_t n = 0;
    try {
      n = zip->Read(out, 999);
    } catch (const TZipStreamReadException& e) {
      EXPECT_EQ(e.msg, "Zip data error");
      EXPECT_EQ(e.ToString(), "Zip data error");
      break;
    }
    ASSERT_EQ(n, 999) << "the entry ended without an error";
    EXPECT_EQ(Bytes(out, out + n), Bytes(good.begin() + delivered, good.begin() + delivered + n));
    delivered += n;
  }
  EXPECT_EQ(delivered, 8 * 999);
  EXPECT_EQ(zip->Pos(), 8 * 999);  // the failing read changed nothing

  try {
    TBank::Load("zip::incbin::ziptest-broken.zip//broken.wav");
    FAIL() << "Load did not raise";
  } catch (const TStreamReadException& e) {
    EXPECT_STREQ(e.what(), "Zip data error");
  }
}

// A stored entry whose archive ends inside the bytes its headers promise (the data cut short, the
// directory moved up behind what is left): the bytes that are there arrive, and the read that runs
// out raises "Zip file error", as minizip's reader reports a short read of the archive.
TEST_F(ZipStreamTest, StoredEntryCutShortRaisesOnTheReadThatRunsOut) {
  const Bytes data = PatternBytes(20000, 43);
  const Bytes whole = MakeZip({{"cut.bin", data, 0}});
  const size_t dataAt = 30 + (whole[26] | whole[27] << 8) + (whole[28] | whole[29] << 8);
  const size_t directoryAt = dataAt + data.size();
  Bytes cut(whole.begin(), whole.begin() + static_cast<long>(dataAt + 10000));
  cut.insert(cut.end(), whole.begin() + static_cast<long>(directoryAt), whole.end());
  // The end record's last fields before the comment length: the directory's offset.
  const uint32_t movedTo = static_cast<uint32_t>(dataAt + 10000);
  for (int i = 0; i < 4; ++i) cut[cut.size() - 6 + i] = static_cast<uint8_t>(movedTo >> (8 * i));

  auto zip = OpenDirect(cut, "cut.bin");
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(zip->Size(), 20000);
  Bytes out(8000);
  ASSERT_EQ(zip->Read(out.data(), 8000), 8000);
  EXPECT_EQ(out, Bytes(data.begin(), data.begin() + 8000));
  try {
    zip->Read(out.data(), 8000);
    FAIL() << "the read past the archive's end did not raise";
  } catch (const TZipStreamReadException& e) {
    EXPECT_EQ(e.msg, "Zip file error");
  }
  EXPECT_EQ(zip->Pos(), 8000);
}

TEST_F(ZipStreamTest, EntryInflatingShortOfItsRecordedSizeLoadsWhatThereIs) {
  const Bytes data = PatternBytes(5000, 31);
  Blob("ziptest-short.zip", MakeRawZip("short.wav", RawDeflate(data, true), 9000, Crc32(data)));
  auto stream = ReadUrlStream("zip::incbin::ziptest-short.zip//short.wav");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Size(), 9000);
  stream->Close();
  EXPECT_EQ(LoadOrMissing("zip::incbin::ziptest-short.zip//short.wav"), AsString(data));
  // A seek past the real end stops there.
  const Bytes archive = MakeRawZip("short.wav", RawDeflate(data, true), 9000, Crc32(data));
  auto zip = OpenDirect(archive, "short.wav");
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(zip->Seek(8000), 5000);
}

TEST_F(ZipStreamTest, PasswordProtectedEntry) {
  EXPECT_EQ(LoadOrMissing("zip::incbin::ziptest-pw.zip//secret.txt"), "<null>");  // no password
  EXPECT_EQ(LoadOrMissing("zip::incbin::ziptest-pw.zip//plain.txt"), kPlain);

  // Debian's minizip cannot decrypt: an encrypted entry stays closed whatever the password,
  // and it fails quietly (null), never with garbage.
  for (const char* password : {"s3cret", "nope", "S3CRET"}) {
    SCOPED_TRACE(password);
    SetArchivePassword("INCBIN::ZIPTEST-PW.ZIP", password);  // the key is lowercased
    EXPECT_EQ(TZipStream::GetPassword("incbin::ziptest-pw.zip"), password);
    EXPECT_EQ(LoadOrMissing("zip::incbin::ziptest-pw.zip//secret.txt"), "<null>");
    // The stored password is not applied to the archive's unencrypted entries.
    EXPECT_EQ(LoadOrMissing("zip::incbin::ziptest-pw.zip//plain.txt"), kPlain);
  }
  ClearArchivePassword("incbin::ziptest-pw.zip");
  EXPECT_EQ(TZipStream::GetPassword("incbin::ziptest-pw.zip"), "");
}

TEST_F(ZipStreamTest, PasswordKeyIsTheCanonicalPath) {
  const std::string cwd = std::filesystem::current_path().string();
  auto escaped = [](std::string text) {
    std::string out;
    for (char c : text) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out += c == '/' ? std::string("\\\\") : std::string(1, c);
    }
    return out;
  };
  struct Case {
    std::string path;
    std::string key;
  };
  const Case cases[] = {
      {"incbin::Perfect.ZIP", "incbin::perfect.zip"},
      {"Dir/../Sub/./A.zip", escaped(cwd + "/sub/a.zip")},
      {cwd + "/x//y.zip", escaped(cwd + "/x/y.zip")},
      {"buf::a/b.zip", "buf::a\\\\b.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(TZipStream::GetCanonicalZipPath(c.path), c.key);
  }

  // Set under one spelling of a file's path, found under another.
  char pattern[] = "/tmp/sornel-pw-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const Bytes archive = PasswordArchive();
  std::ofstream(dir + "/pw.zip", std::ios::binary).write(reinterpret_cast<const char*>(archive.data()), archive.size());
  SetArchivePassword(dir + "/./sub/../pw.zip", "s3cret");
  EXPECT_EQ(TZipStream::GetPassword(dir + "/pw.zip"), "s3cret");
  EXPECT_EQ(TZipStream::GetPassword(std::filesystem::relative(dir + "/pw.zip").string()), "s3cret");
  ClearArchivePassword(dir + "/pw.zip");
  EXPECT_EQ(TZipStream::GetPassword(dir + "/./pw.zip"), "");
  std::filesystem::remove_all(dir);
}

TEST_F(ZipStreamTest, EveryFailedOpenClosesTheArchiveStreamOnce) {
  SpyFactory spies("zipspy");
  const Bytes archive = MainArchive();
  spies.Put("archive", archive);
  spies.Put("pw", PasswordArchive());
  spies.Put("notzip", PatternBytes(3000, 9));
  spies.Put("truncated", Bytes(archive.begin(), archive.begin() + static_cast<long>(archive.size() / 2)));
  spies.Put("tiny", Bytes{'P', 'K'});
  spies.Put("empty", Bytes{});
  const char* urls[] = {
      "zip::zipspy::archive//missing.wav", "zip?::zipspy::archive//missing.wav",
      "zip::zipspy::pw//secret.txt",  // needs a password
      "zip?::zipspy::pw//secret.txt",      "zip::zipspy::notzip//perfect.wav",   "zip::zipspy::truncated//perfect.wav",
      "zip::zipspy::tiny//perfect.wav",    "zip::zipspy::empty//perfect.wav",
  };
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    spies.opened.clear();
    EXPECT_EQ(ReadUrlStream(url), nullptr);
    ASSERT_EQ(spies.opened.size(), 1u);
    EXPECT_EQ(spies.opened[0]->closes, 1);
  }

  // A successful open keeps the archive open until Close, and a second Close does nothing.
  spies.opened.clear();
  auto stream = ReadUrlStream("zip::zipspy::archive//perfect.wav");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(spies.opened.size(), 1u);
  EXPECT_EQ(spies.opened[0]->closes, 0);
  EXPECT_EQ(stream->Close(), 0);
  EXPECT_EQ(spies.opened[0]->closes, 1);
  EXPECT_EQ(stream->Close(), 0);
  EXPECT_EQ(spies.opened[0]->closes, 1);
}

TEST_F(ZipStreamTest, ClosedOrDroppedStreams) {
  const Bytes archive = MainArchive();
  auto zip = OpenDirect(archive, "perfect.wav");
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(zip->Close(), 0);
  EXPECT_EQ(zip->Close(), 0);
  uint8_t out[16];
  try {
    zip->Read(out, 16);
    FAIL() << "Read after Close did not raise";
  } catch (const TZipStreamReadException& e) {
    EXPECT_EQ(e.msg, "Zip read error -102");
  }
  EXPECT_EQ(zip->Pos(), 0);
  EXPECT_THROW(zip->Write(out, 1), TRuntimeException);

  // Dropping an open stream closes its archive stream.
  SpyFactory spies("zipdrop");
  spies.Put("archive", archive);
  ReadUrlStream("zip::zipdrop::archive//perfect.wav").reset();
  ASSERT_EQ(spies.opened.size(), 1u);
  EXPECT_EQ(spies.opened[0]->closes, 1);
}

TEST(ZipErrors, ZLibCodesMapToMessages) {
  const std::pair<int, const char*> raising[] = {
      {-1, "Zip file error"},   {-2, "Zip stream error"}, {-3, "Zip data error"},
      {-4, "Zip memory error"}, {-5, "Zip buffer error"}, {-6, "Zip version error"},
  };
  for (const auto& [code, message] : raising) {
    SCOPED_TRACE(code);
    try {
      TZipStream::CheckZLibError(code);
      FAIL() << "did not raise";
    } catch (const TStreamReadException& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  for (int code : {0, 1, 4096, -7, -100, -102}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(TZipStream::CheckZLibError(code), 0);
  }
}
