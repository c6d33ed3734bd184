// TBufferedStream: reads and seeks checked byte for byte against the plain bytes, and the calls
// that reach the inner stream counted with a spy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "streams/blobs.h"
#include "streams/buffered_stream.h"
#include "streams/stream.h"
#include "tests/streams/spy_stream.h"
#include "tests/streams/zip_fixture.h"

using namespace sornel::test;

namespace {

// Not a multiple of either window size: with 4,096 bytes there are four full windows and 3,616
// bytes over, so the last refill comes up short.
constexpr int32_t kDataSize = 20000;

std::shared_ptr<const Bytes> Data() {
  // Built once and shared by all the tests. Being static, it also outlives every stream and
  // registered blob that points into it.
  static auto data = std::make_shared<const Bytes>(PatternBytes(kDataSize, 3));
  return data;
}

// The bytes a correct stream gives for a read of count at position.
Bytes Expected(int32_t position, int32_t count) {
  const Bytes& data = *Data();
  // The first clamp keeps from within the data, which the second needs as its lower bound.
  // Expected(19990, 100) gives the last 10 bytes; Expected(20500, 100) has both ends at 20,000 and
  // is empty.
  const int32_t from = std::clamp(position, 0, kDataSize);
  const int32_t to = std::clamp(position + count, from, kDataSize);
  return Bytes(data.begin() + from, data.begin() + to);
}

Bytes ReadSome(TStream& stream, int32_t count) {
  // The 8 extra bytes keep the buffer non-empty for a count of 0, so Read still gets a real
  // pointer.
  Bytes out(static_cast<size_t>(count) + 8, 0xEE);
  const int32_t n = stream.Read(out.data(), count);
  EXPECT_GE(n, 0);
  // EXPECT_GE does not stop the function, so a negative result is raised to 0 here; cast to size_t
  // it would become a huge size.
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

}  // namespace

// The sizes sit just below, at and just above 1,024 and 4,096, the two window sizes in use (a
// capacity of 100 is raised to 1,024), where an off-by-one between buffered and direct reads would
// show. 50,000 asks for more than the whole stream.
TEST(BufferedStream, SequentialReadsOfManySizesMatchThePlainBytes) {
  const int32_t readSizes[] = {1, 3, 100, 1023, 1024, 1025, 4095, 4096, 4097, 8192, 10000, 50000};
  const int32_t capacities[] = {100, 4096};
  for (int32_t capacity : capacities) {
    for (int32_t size : readSizes) {
      SCOPED_TRACE(::testing::Message() << "capacity " << capacity << ", reads of " << size);
      auto stream = NewBufferedStream(SpyOver(Data()), capacity);
      int32_t position = 0;
      while (position < kDataSize) {
        const Bytes got = ReadSome(*stream, size);
        // This must be an ASSERT: an early empty read would leave position where it is, and the
        // loop would never end.
        ASSERT_EQ(got, Expected(position, size)) << "at " << position;
        position += static_cast<int32_t>(got.size());
        ASSERT_EQ(stream->Pos(), position);
      }
      EXPECT_EQ(stream->Eof(), 1);
      EXPECT_TRUE(ReadSome(*stream, size).empty());
    }
  }
}

TEST(BufferedStream, RandomSeeksAndReadsMatchThePlainBytes) {
  const int32_t capacities[] = {1024, 4096};
  for (int32_t capacity : capacities) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(::testing::Message() << "capacity " << capacity << ", seed " << seed);
      // The standard fixes the output of mt19937 for a given seed, and plain % is used in place of
      // a distribution, whose results differ between libraries. A failing seed therefore replays
      // the same steps everywhere.
      std::mt19937 random(seed);
      auto stream = NewBufferedStream(SpyOver(Data()), capacity);
      int32_t position = 0;
      for (int step = 0; step < 300; ++step) {
        // Short moves both ways (inside or just outside the window), long jumps, and past the end.
        const int kind = static_cast<int>(random() % 4);
        // Kind 3 leaves the target alone, which tests a seek to the current position. Kind 0 moves
        // by -3,000 to 2,999, and kind 2 lands between 19,976 and 20,025, on both sides of the
        // end.
        int32_t target = position;
        if (kind == 0) target = position + static_cast<int32_t>(random() % 6000) - 3000;
        if (kind == 1) target = static_cast<int32_t>(random() % kDataSize);
        if (kind == 2) target = kDataSize - static_cast<int32_t>(random() % 50) + 25;
        // Seek turns a negative position into 0, so an unclamped target would fail the comparison
        // on the next line.
        target = std::max(target, 0);
        ASSERT_EQ(stream->Seek(target), target);
        position = target;
        // From 0 to 8,999 bytes: some reads fit in the window, others span more than two windows
        // of 4,096.
        const int32_t count = static_cast<int32_t>(random() % 9000);
        const Bytes got = ReadSome(*stream, count);
        ASSERT_EQ(got, Expected(position, count)) << "step " << step << " at " << position;
        position += static_cast<int32_t>(got.size());
        ASSERT_EQ(stream->Pos(), position);
      }
    }
  }
}

TEST(BufferedStream, LargeReadGoesStraightToTheInnerStreamInCapacityPieces) {
  auto spy = SpyOver(Data());
  auto stream = NewBufferedStream(spy, 4096);
  EXPECT_EQ(ReadSome(*stream, 10000), Expected(0, 10000));
  // Two direct reads into the destination, then one refill of which 1,808 bytes are used.
  EXPECT_EQ(spy->reads, (std::vector<int32_t>{4096, 4096, 4096}));
  // Reads that follow on from each other leave the inner stream where the next one starts, so no
  // seek is needed.
  EXPECT_TRUE(spy->seeks.empty());
  // The rest of the refill serves the next small read without another inner call.
  EXPECT_EQ(ReadSome(*stream, 2288), Expected(10000, 2288));
  // The refill covered 8,192 to 12,288. The first read used it up to 10,000, and the 2,288 bytes
  // left are exactly what the second one takes.
  EXPECT_EQ(spy->reads.size(), 3u);
}

TEST(BufferedStream, SeeksInsideTheWindowTouchNothing) {
  auto spy = SpyOver(Data());
  auto stream = NewBufferedStream(spy, 4096);
  ReadSome(*stream, 10);  // window 0 … 4096
  ASSERT_EQ(spy->reads.size(), 1u);
  // 4096 is one past the last buffered byte and still counts as inside the window. The last
  // target, 4095, is the final buffered byte, which the read below must get without a refill.
  for (int32_t target : {2000, 0, 4096, 17, 4095}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(stream->Seek(target), target);
  }
  EXPECT_EQ(ReadSome(*stream, 1), Expected(4095, 1));
  EXPECT_TRUE(spy->seeks.empty());
  EXPECT_EQ(spy->reads.size(), 1u);
}

// A seek outside the window refills from a third of the capacity before the target when going
// forward, and two thirds when going back, so that short moves in either direction stay buffered.
// Seeking to 15,000 loads 13,635 to 17,731; going back to 5,000 from there loads 2,270 to 6,366. A
// start below 0 becomes 0, as for 1,000 - 2,730.
TEST(BufferedStream, SeeksOutsideTheWindowRefillFromBeforeTheTarget) {
  struct Case {
    int32_t capacity;
    std::vector<int32_t> seeks;
    int32_t expectedInnerSeek;  // of the last seek
  };
  const Case cases[] = {
      {4096, {100}, 0},                    // fresh stream: never from a negative position
      {4096, {15000}, 15000 - 1365},       // forward past the window
      {4096, {15000, 5000}, 5000 - 2730},  // back before the window
      {100, {5000}, 5000 - 341},           // a capacity of 100 is 1,024: biases 682 / 341
      {100, {5000, 3000}, 3000 - 682},
      {4096, {15000, 1000}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "capacity " << c.capacity << ", last seek " << c.seeks.back());
    auto spy = SpyOver(Data());
    auto stream = NewBufferedStream(spy, c.capacity);
    for (int32_t target : c.seeks) EXPECT_EQ(stream->Seek(target), target);
    // Each of these seeks costs exactly one inner seek.
    ASSERT_EQ(spy->seeks.size(), c.seeks.size());
    EXPECT_EQ(spy->seeks.back(), c.expectedInnerSeek);
    EXPECT_EQ(ReadSome(*stream, 20), Expected(c.seeks.back(), 20));
    EXPECT_EQ(spy->seeks.size(), c.seeks.size());  // the read was served from the refilled window
  }
}

TEST(BufferedStream, SeekPastTheEndAndBeforeTheStart) {
  auto stream = NewBufferedStream(SpyOver(Data()), 4096);
  EXPECT_EQ(stream->Seek(kDataSize + 500), kDataSize + 500);
  EXPECT_TRUE(ReadSome(*stream, 100).empty());
  // 100 bytes is less than the capacity and 5,000 more, so both the buffered and the direct way of
  // reading meet the end.
  EXPECT_TRUE(ReadSome(*stream, 5000).empty());
  // Standing exactly at the end gives 1, but past it the answer is 0. An empty read, not Eof, is
  // the sign that nothing is left.
  EXPECT_EQ(stream->Eof(), 0);
  EXPECT_EQ(stream->Pos(), kDataSize + 500);
  // A negative position is taken as 0 rather than indexing before the buffer.
  EXPECT_EQ(stream->Seek(-5), 0);
  EXPECT_EQ(ReadSome(*stream, 10), Expected(0, 10));
  EXPECT_EQ(ReadSome(*stream, 0).size(), 0u);
  EXPECT_EQ(stream->Pos(), 10);
}

// The wrapper has to take its position from the inner stream instead of assuming 0. Seek(0) then
// goes back before the place where it was wrapped, so those bytes have to be fetched anew.
TEST(BufferedStream, WrappedAwayFromZeroReadsFromWhereTheStreamStands) {
  for (int32_t start : {500, 9000}) {
    SCOPED_TRACE(start);
    auto spy = SpyOver(Data());
    spy->Seek(start);
    auto stream = NewBufferedStream(spy, 4096);
    EXPECT_EQ(stream->Pos(), start);
    EXPECT_EQ(ReadSome(*stream, 30), Expected(start, 30));
    EXPECT_EQ(stream->Seek(0), 0);
    EXPECT_EQ(ReadSome(*stream, 30), Expected(0, 30));
  }
}

TEST(BufferedStream, OpenReusesWrappersAndHandlesNull) {
  // Has to come before the "buf::" URLs below are opened.
  sornel::StartBufferedStreamModule();
  auto wrapped = OpenBufferedStream(std::shared_ptr<TStream>(SpyOver(Data())), 4096);
  ASSERT_NE(wrapped, nullptr);
  // A stream that is already buffered comes back as the same object, even when another capacity is
  // asked for.
  EXPECT_EQ(OpenBufferedStream(wrapped, 1024), wrapped);
  EXPECT_EQ(OpenBufferedStream(std::shared_ptr<TStream>(), 4096), nullptr);
  EXPECT_EQ(OpenBufferedStream("incbin::buffered-never-registered", 4096), nullptr);

  const Bytes& data = *Data();
  // The blob points at the bytes of Data(), which stay in place until the program exits.
  RegisterBlob("buffered-test.bin", data.data(), kDataSize);
  struct Case {
    const char* url;
    int writeable;
    bool opens;
  };
  const Case cases[] = {
      {"buf::incbin::buffered-test.bin", 0, true},      {"BUF::incbin::buffered-test.bin", 0, true},
      {"buf::buf::incbin::buffered-test.bin", 0, true},  // not wrapped twice
      {"buf::incbin::buffered-test.bin", 1, false},     {"buf::incbin::buffered-missing.bin", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto stream = OpenUrlStream(c.url, 1, c.writeable);
    ASSERT_EQ(stream != nullptr, c.opens);
    // Cases that are meant not to open end here, once the null has been confirmed.
    if (!stream) continue;
    auto buffered = std::dynamic_pointer_cast<TBufferedStream>(stream);
    ASSERT_NE(buffered, nullptr);
    EXPECT_EQ(buffered->Capacity(), 4096);
    EXPECT_EQ(buffered->Size(), kDataSize);
    EXPECT_EQ(ReadSome(*stream, 64), Expected(0, 64));
  }
}

namespace {

// Claims 100,000 bytes so that a read is not cut short as being at the end and does reach the
// throwing Read.
class FailingStream : public TStream {
 public:
  int32_t Pos() override { return 0; }
  int32_t Size() override { return 100000; }
  int32_t Read(void*, int32_t) override { throw TStreamReadException(); }
};

}  // namespace

TEST(BufferedStream, CloseWriteAndInnerErrors) {
  auto spy = SpyOver(Data());
  auto stream = NewBufferedStream(spy, 4096);
  EXPECT_THROW(stream->Write("x", 1), TRuntimeException);
  EXPECT_EQ(stream->Close(), 0);
  EXPECT_EQ(spy->closes, 1);

  auto failing = NewBufferedStream(std::make_shared<FailingStream>(), 4096);
  uint8_t big[8192];
  EXPECT_THROW(failing->Read(big, 10), TStreamReadException);
  // 10 bytes go through a refill, while 8,192 is two whole capacities and is read straight into
  // the destination. The inner exception must come out unchanged from both.
  EXPECT_THROW(failing->Read(big, 8192), TStreamReadException);
}
