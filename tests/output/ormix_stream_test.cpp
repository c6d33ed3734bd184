// The decoders' byte streams: end flag and position at the edges, seeks by origin, typed reads,
// and the lifetime of a memory stream's owner.
#include "output/ormix_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

// Writes the bytes to a new file and returns its path. The process id keeps parallel test
// processes apart and the counter keeps calls within one process apart. The caller removes the
// file.
std::string TempFile(const std::vector<uint8_t>& bytes) {
  static int counter = 0;
  const auto path = std::filesystem::temp_directory_path() /
                    ("sornel_stream_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path.string();
}

TEST(MemoryStream, EmptyBlockStartsAtItsEnd) {
  auto s = OpenMemoryStream(nullptr, 0);
  // The end flag is compared with zero and not with 1, since a stream may report its end by
  // another nonzero value.
  EXPECT_NE(s->Eof(), 0);
  char b[4];
  EXPECT_EQ(s->Read(b, 4), 0);
  // Pos gives -1, not the size, while the end flag is set. Here that holds before anything has
  // been read.
  EXPECT_EQ(s->Pos(), -1);
  EXPECT_EQ(s->kind, 1);
}

TEST(MemoryStream, ShortReadCopiesWhatIsLeftAndSetsTheEnd) {
  const uint8_t data[4] = {1, 2, 3, 4};
  auto s = OpenMemoryStream(data, 4);
  uint8_t b[10] = {};
  // Ten bytes are asked for and four are left, so the count returned is 4 and the rest of the
  // buffer is not filled from the stream.
  EXPECT_EQ(s->Read(b, 10), 4);
  EXPECT_EQ(b[3], 4);
  EXPECT_NE(s->Eof(), 0);
  EXPECT_EQ(s->Pos(), -1);
  EXPECT_EQ(s->Read(b, 10), 0);
}

TEST(MemoryStream, NonPositiveCountCopiesNothing) {
  const uint8_t data[4] = {1, 2, 3, 4};
  auto s = OpenMemoryStream(data, 4);
  // Filled with 9, a value not in the data, so that a byte copied by mistake would show.
  uint8_t b[4] = {9, 9, 9, 9};
  EXPECT_EQ(s->Read(b, 0), 0);
  EXPECT_EQ(s->Read(b, -5), 0);
  EXPECT_EQ(b[0], 9);
  EXPECT_EQ(s->Pos(), 0);
}

// A memory stream sets its end flag as soon as a read reaches the end; a file only after a read
// ran into it.
TEST(ByteStreams, ExactReadSetsTheEndAtOnceForMemoryButNotForFiles) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::string path = TempFile(bytes);
  auto mem = OpenMemoryStream(bytes.data(), 8);
  auto file = OpenFileStream(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind, 0);
  EXPECT_EQ(file->Size(), 8);
  uint8_t b[8];
  EXPECT_EQ(mem->Read(b, 8), 8);
  EXPECT_NE(mem->Eof(), 0);
  EXPECT_EQ(file->Read(b, 8), 8);
  EXPECT_EQ(file->Eof(), 0);
  EXPECT_EQ(file->Pos(), 8);
  // This read finds nothing, and only now does the file know its end: Pos goes from 8 to -1.
  EXPECT_EQ(file->Read(b, 1), 0);
  EXPECT_NE(file->Eof(), 0);
  EXPECT_EQ(file->Pos(), -1);
  EXPECT_EQ(file->Read(b, 1), 0);
  // A seek clears the file's end indicator.
  EXPECT_EQ(file->Seek(2), 2);
  // With the flag clear, reading works again, and the byte at offset 2 is 3.
  EXPECT_EQ(file->Eof(), 0);
  EXPECT_EQ(file->ReadByte(), 3);
  std::remove(path.c_str());
}

TEST(FileStream, MissingFileGivesNoStream) { EXPECT_FALSE(OpenFileStream("/nonexistent/sornel/none.wav")); }

// One seek on a 100-byte memory stream: where it starts, the call made, and the return value and
// end flag it must leave.
struct SeekCase {
  const char* name;
  int start;
  bool useSeek;  // Seek(offset) instead of SeekFrom(offset, origin)
  int offset;
  // 0 counts from the start and 1 from the current position. 2 steps back from the current
  // position, not from the end of the data: from 10, an offset of 3 gives 7.
  int origin;
  int result;
  int eof;
};

class MemorySeek : public testing::TestWithParam<SeekCase> {};

TEST_P(MemorySeek, LandsWhereExpected) {
  const SeekCase& c = GetParam();
  std::vector<uint8_t> data(100);
  auto s = OpenMemoryStream(data.data(), 100);
  // Each start in the table lies inside the data, so this first seek leaves the end flag clear and
  // the flag checked below comes from the seek under test.
  s->Seek(c.start);
  const int r = c.useSeek ? s->Seek(c.offset) : s->SeekFrom(c.offset, c.origin);
  EXPECT_EQ(r, c.result);
  EXPECT_EQ(s->Eof(), c.eof);
  // The return value is the place reached even when the flag is set, while Pos then gives -1.
  // Position 100 with a clear flag is possible too, and Pos then gives 100.
  EXPECT_EQ(s->Pos(), c.eof ? -1 : c.result);
}

// Targets are held within 0 to 100, but the end flag depends on the call. Seek(100) sets it and
// SeekFrom(100, 0) does not. From 10, 95 forward would be 105, so it stops at 100 with the flag
// set, while a negative step back stops at 100 with it clear. 50 + INT_MAX does not fit an int, so
// the sum must not be formed in one. INT_MIN + 1 is the lowest offset whose negation still fits.
INSTANTIATE_TEST_SUITE_P(Table, MemorySeek,
                         testing::Values(SeekCase{"StepBack", 10, false, 3, 2, 7, 0},
                                         SeekCase{"StepBackStopsAtZero", 2, false, 3, 2, 0, 0},
                                         SeekCase{"SeekToSizeSetsEnd", 0, true, 100, 0, 100, 1},
                                         SeekCase{"SeekFromToSizeKeepsEndClear", 0, false, 100, 0, 100, 0},
                                         SeekCase{"SeekBeyondStopsAtEnd", 0, true, 150, 0, 100, 1},
                                         SeekCase{"FromCurrent", 10, false, 5, 1, 15, 0},
                                         SeekCase{"FromCurrentBeyond", 10, false, 95, 1, 100, 1},
                                         SeekCase{"FromCurrentBeforeStart", 10, false, -20, 1, 0, 0},
                                         SeekCase{"NegativeAbsolute", 10, false, -1, 0, 0, 0},
                                         SeekCase{"HugeOffsetsDoNotOverflow", 50, false, INT_MAX, 1, 100, 1},
                                         SeekCase{"StepBackByNegativeStopsAtEnd", 50, false, INT_MIN + 1, 2, 100, 0},
                                         SeekCase{"UnknownOriginChangesNothing", 10, false, 5, 7, 10, 0}),
                         [](const testing::TestParamInfo<SeekCase>& info) { return info.param.name; });

TEST(ByteStreams, TypedReadsAssembleLittleAndBigEndianValues) {
  const std::vector<uint8_t> bytes = {0x12, 0x34, 0xFF, 0xFF, 1,    0,    0,    0,    2,    0,
                                      0,    0,    0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x80, 0x3F};
  const std::string path = TempFile(bytes);
  // Both kinds of stream go through the same reads, so they must agree on every value, also past
  // the end.
  sornel::StreamPtr streams[] = {OpenMemoryStream(bytes.data(), static_cast<int>(bytes.size())), OpenFileStream(path)};
  for (auto& s : streams) {
    SCOPED_TRACE(s->kind == 0 ? "file" : "memory");
    EXPECT_EQ(s->ReadShort(), 0x3412);
    // Goes back to read the same two bytes, 0x12 0x34, in the other order. The two 0xFF bytes
    // after them give -1 either way, which shows that shorts are signed.
    s->Seek(0);
    EXPECT_EQ(s->ReadShortBE(), 0x1234);
    EXPECT_EQ(s->ReadShort(), -1);
    s->Seek(2);
    EXPECT_EQ(s->ReadShortBE(), -1);
    // Takes eight bytes but gives the value of the low four: the upper half holds 2, which a full
    // 64-bit value would show. Pos moves from 4 to 12.
    EXPECT_EQ(s->ReadLong(), 1);
    EXPECT_EQ(s->Pos(), 12);
    EXPECT_EQ(s->ReadInt(), 0x12345678);
    // The bytes 00 00 80 3F are exactly 1.0, so an exact comparison holds. They are also the last
    // four of the twenty.
    EXPECT_EQ(s->ReadFloat(), 1.0f);
    // Past the end the missing bytes read as zeros.
    EXPECT_EQ(s->ReadInt(), 0);
    EXPECT_EQ(s->ReadByte(), 0);
  }
  std::remove(path.c_str());
}

TEST(ByteStreams, ReadDoubleIsLittleEndianIeee) {
  // Read from the last byte down this is 0x3FF8000000000000: an exponent field of 0x3FF for a
  // factor of 1, and the top fraction bit for the added half.
  const uint8_t bytes[8] = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};  // 1.5
  auto s = OpenMemoryStream(bytes, 8);
  EXPECT_EQ(s->ReadDouble(), 1.5);
}

// `size` bytes of 'q' with one zero byte at `zero`.
std::vector<uint8_t> ZeroAt(int zero, int size) {
  std::vector<uint8_t> v(static_cast<size_t>(size), 'q');
  v[static_cast<size_t>(zero)] = 0;
  return v;
}

// The bytes of a stream, the length asked of ReadString, and the text and position that must
// result.
struct StringCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int length;
  std::string text;
  int posAfter;  // −1: at the end
};

class ReadString : public testing::TestWithParam<StringCase> {};

// In "ZeroInside" the text is "da", yet the position is 4 and not 3: the byte after the zero is
// skipped as part of the field, so the next read starts where the following field does.
TEST_P(ReadString, StopsTheTextAtTheFirstZeroButConsumesTheLength) {
  const StringCase& c = GetParam();
  auto s = OpenMemoryStream(c.bytes.data(), static_cast<int>(c.bytes.size()));
  EXPECT_EQ(s->ReadString(c.length), c.text);
  EXPECT_EQ(s->Pos(), c.posAfter);
}

// The lengths cover a field inside the stream, one that ends with it, one far beyond it and a
// negative one, which reads nothing and leaves the position at 0. In the last case the text ends
// at the zero at 300, and the position still moves on to 400.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadString,
    testing::Values(StringCase{"ZeroInside", {0x64, 0x61, 0x00, 0x78, 0x79}, 4, "da", 4},
                    StringCase{"NoZero", {'d', 'a', 't', 'a', 'x'}, 4, "data", 4},
                    StringCase{"LongerThanTheStream", {'a', 'b', 'c'}, 10, "abc", -1},
                    // An untrusted length: must not allocate it, just consume the stream.
                    StringCase{"HugeLength", {'a', 'b', 'c'}, INT_MAX, "abc", -1},
                    StringCase{"NegativeLength", {'a', 'b'}, -4, "", 0},
                    StringCase{"LongerThanOnePiece", std::vector<uint8_t>(600, 'q'), 600, std::string(600, 'q'), -1},
                    StringCase{"ZeroInALaterPiece", ZeroAt(300, 700), 400, std::string(300, 'q'), 400}),
    [](const testing::TestParamInfo<StringCase>& info) { return info.param.name; });

TEST(MemoryStream, HoldsItsOwnerUntilFreed) {
  auto block = std::make_shared<std::vector<uint8_t>>(16, 7);
  std::weak_ptr<std::vector<uint8_t>> watch = block;
  // The third argument gives the stream a share in the vector. The data pointer alone would not
  // keep the bytes alive.
  sornel::StreamPtr s = OpenMemoryStream(block->data(), 16, block);
  block.reset();
  // Stops the test here if the block is gone, because the read below would then touch freed
  // memory.
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(s->ReadByte(), 7);
  // The stream now holds the last share, so freeing it must free the block.
  s.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
