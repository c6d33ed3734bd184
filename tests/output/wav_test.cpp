// The WAV decoder over headers built byte by byte: what it accepts and refuses, where the sample
// data ends, looping, seeking, and that it owns and frees its stream.
#include "output/wav.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/log.h"
#include "tests/output/wav_bytes.h"

using namespace sornel::test;

namespace {

// A decoder over `bytes` (held by the stream); released when the test ends.
struct Loaded {
  // Members are built in declaration order: the block first, then the stream over the block's
  // memory, then the player from the stream, so reordering the fields would use one before it
  // exists. A refused file leaves player null, which is why the Retain is guarded; that one hold
  // is paired with the ReleaseMusic in the destructor, which also runs with a null player.
  explicit Loaded(const std::vector<uint8_t>& bytes)
      : block(std::make_shared<std::vector<uint8_t>>(bytes)),
        stream(OpenMemoryStream(block->data(), static_cast<int>(block->size()), block)),
        player(LoadWavPlayer(stream)) {
    if (player) player->Retain();
  }
  ~Loaded() { sornel::ReleaseMusic(player); }
  // Needs a loaded player, so tests assert player first. The result is cut to the count FillBuffer
  // returns, so its size tells how much was delivered.
  std::vector<uint8_t> Fill(int bytes) {
    // Prefilled with 0xEE so that a byte the decoder counts but does not write stands out against
    // the small ramp values most tests expect.
    std::vector<uint8_t> out(static_cast<size_t>(bytes), 0xEE);
    out.resize(static_cast<size_t>(player->FillBuffer(out.data(), bytes)));
    return out;
  }
  // The stream gets a share of this block too, so a test can drop this one and see whether the
  // stream alone keeps the memory alive.
  std::shared_ptr<std::vector<uint8_t>> block;
  sornel::StreamPtr stream;
  WavPlayer* player;
};

// Captures the engine log around one call.
template <class Body>
std::string LogOf(Body&& body) {
  // The log goes to stdout, so the switch is on just while body runs and its lines land in the
  // capture. gtest permits one stdout capture at a time, so body must not call LogOf itself.
  sornel::SetEngineLogSwitch(1);
  testing::internal::CaptureStdout();
  body();
  sornel::SetEngineLogSwitch(0);
  return testing::internal::GetCapturedStdout();
}

struct AcceptCase {
  const char* name;
  std::vector<uint8_t> bytes;
  // dataStart is a byte offset from the start of the file and length counts bytes, not frames:
  // Stereo16 has length 8 for two 4-byte frames.
  int channels, bits, rate, dataStart, length;
};

class WavAccepts : public testing::TestWithParam<AcceptCase> {};

TEST_P(WavAccepts, ReadsTheFormatAndFindsTheData) {
  const AcceptCase& c = GetParam();
  Loaded w(c.bytes);
  ASSERT_NE(w.player, nullptr);
  // LoadWavPlayer receives the fixture's own pointer and empties it on success; a refused file
  // leaves it set, as WavRefuses checks.
  EXPECT_FALSE(w.stream) << "the decoder takes the stream";
  EXPECT_EQ(w.player->GetChannels(), c.channels);
  EXPECT_EQ(w.player->GetBits(), c.bits);
  EXPECT_EQ(w.player->GetSampleRate(), c.rate);
  EXPECT_EQ(w.player->dataStart, c.dataStart);
  EXPECT_EQ(w.player->GetLength(0), c.length);
  EXPECT_EQ(w.player->GetStatus(), 1);
  EXPECT_EQ(w.player->IsSeekable(), 1);
  // The first fill hands out the data's first bytes unchanged.
  const std::vector<uint8_t> first = w.Fill(4);
  // Capped at the data length, so EmptyData expects an empty vector here instead of reading past
  // the end of the file bytes.
  const std::vector<uint8_t> expected(c.bytes.begin() + c.dataStart,
                                      c.bytes.begin() + c.dataStart + std::min(4, c.length));
  EXPECT_EQ(first, expected);
}

// Offsets add up from the builder: 12 bytes of RIFF header, 24 of "fmt " chunk and 8 of "data"
// header give 44. An 18-byte format makes it 46, a LIST of 6 adds 8 + 6 for 58, and a LIST of 7
// adds 8 + 7 + 1 pad for 60. The case names become gtest names, so they may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, WavAccepts,
    testing::Values(
        AcceptCase{"Mono8", WavBytes().Header().Format(1, 8000, 8).Chunk("data", Ramp(5)).bytes(), 1, 8, 8000, 44, 5},
        AcceptCase{"Stereo16", WavBytes().Header().Format(2, 44100, 16).Chunk("data", Ramp(8)).bytes(), 2, 16, 44100,
                   44, 8},
        AcceptCase{"Stereo32", WavBytes().Header().Format(2, 48000, 32).Chunk("data", Ramp(16)).bytes(), 2, 32, 48000,
                   44, 16},
        AcceptCase{"FormatOf18Bytes", WavBytes().Header().Format(2, 22050, 16, 1, 18).Chunk("data", Ramp(8)).bytes(), 2,
                   16, 22050, 46, 8},
        AcceptCase{"ListChunkSkipped",
                   WavBytes().Header().Format(1, 8000, 16).Chunk("LIST", Ramp(6, 100)).Chunk("data", Ramp(4)).bytes(),
                   1, 16, 8000, 58, 4},
        // RIFF pads an odd-sized chunk with one byte, which is not part of the next chunk's id.
        AcceptCase{"OddListChunkWithPad",
                   WavBytes().Header().Format(2, 44100, 16).Chunk("LIST", Ramp(7, 100)).Chunk("data", Ramp(8)).bytes(),
                   2, 16, 44100, 60, 8},
        AcceptCase{"TruncatedDataEndsAtTheStreamEnd",
                   WavBytes().Header().Format(1, 8000, 8).Tag("data").U32(1000).Raw(Ramp(10)).bytes(), 1, 8, 8000, 44,
                   10},
        AcceptCase{"EmptyData", WavBytes().Header().Format(1, 8000, 8).Chunk("data", {}).bytes(), 1, 8, 8000, 44, 0}),
    [](const testing::TestParamInfo<AcceptCase>& info) { return info.param.name; });

// Works on its own copy. count must not exceed the size, or the unsigned subtraction wraps to a
// huge length.
std::vector<uint8_t> DropTail(std::vector<uint8_t> bytes, size_t count) {
  bytes.resize(bytes.size() - count);
  return bytes;
}

struct RefuseCase {
  const char* name;
  std::vector<uint8_t> bytes;
  // Without a line of its own, a case is still held to the checks that the player was destroyed
  // and nothing was accepted.
  const char* logLine;  // nullptr: no line of its own
};

class WavRefuses : public testing::TestWithParam<RefuseCase> {};

TEST_P(WavRefuses, GivesNullAndLeavesTheStreamOpenWithTheCaller) {
  const RefuseCase& c = GetParam();
  // Held outside the lambda so the stream can still be examined once the log has been collected.
  std::unique_ptr<Loaded> w;
  const std::string log = LogOf([&] { w = std::make_unique<Loaded>(c.bytes); });
  EXPECT_EQ(w->player, nullptr);
  ASSERT_TRUE(w->stream);
  EXPECT_EQ(w->stream->Seek(0), 0);
  // Reading the first byte again shows the stream is still usable after the refusal; an empty
  // stream is expected to give 0.
  EXPECT_EQ(w->stream->ReadByte(), c.bytes.empty() ? 0 : c.bytes[0]);
  // The destructor's line shows that a player was made and destroyed again during the load, even
  // for an empty file.
  EXPECT_NE(log.find("Ormix: ~WavPlayer\n"), std::string::npos) << log;
  if (c.logLine) {
    EXPECT_NE(log.find(std::string("Ormix: ") + c.logLine + "\n"), std::string::npos) << log;
  }
  EXPECT_EQ(log.find("accepted"), std::string::npos) << log;
}

// The cases with a message fail on the header or format; those with nullptr fail while looking for
// the data. As signed 32-bit values 0xFFFFFFF0 is -16 and 0x80000000 is the lowest int, so a size
// taken at face value would move backwards. ChunkRunsPastTheEnd claims 1000 bytes in a 52-byte
// file, and FormatRunsPastTheEnd is a 120-byte file cut to 80, inside its format chunk.
INSTANTIATE_TEST_SUITE_P(
    Table, WavRefuses,
    testing::Values(
        RefuseCase{"Empty", {}, "Wav rejected"},
        RefuseCase{"NotRiff", WavBytes().Tag("RIFX").U32(0).Tag("WAVE").Format(1, 8000, 8).bytes(), "Wav rejected"},
        RefuseCase{"ListBeforeFormat",
                   WavBytes().Header().Chunk("LIST", Ramp(4)).Format(1, 8000, 8).Chunk("data", Ramp(4)).bytes(),
                   "Wav rejected"},
        RefuseCase{"FloatTag", WavBytes().Header().Format(1, 8000, 32, 3).Chunk("data", Ramp(4)).bytes(),
                   "Wav rejected - compression not supported"},
        RefuseCase{"ExtensibleTag", WavBytes().Header().Format(2, 8000, 16, 0xFFFE, 40).Chunk("data", Ramp(4)).bytes(),
                   "Wav rejected - compression not supported"},
        RefuseCase{"NoChannels", WavBytes().Header().Format(0, 8000, 16).Chunk("data", Ramp(4)).bytes(),
                   "Wav rejected"},
        RefuseCase{"FourBits", WavBytes().Header().Format(1, 8000, 4).Chunk("data", Ramp(4)).bytes(), "Wav rejected"},
        RefuseCase{"EndsAfterFormat", WavBytes().Header().Format(2, 44100, 16).bytes(), nullptr},
        RefuseCase{"NegativeChunkSize",
                   WavBytes()
                       .Header()
                       .Format(1, 8000, 8)
                       .Tag("LIST")
                       .U32(0xFFFFFFF0u)
                       .Fill(8, 0)
                       .Chunk("data", Ramp(4))
                       .bytes(),
                   nullptr},
        RefuseCase{"ChunkRunsPastTheEnd",
                   WavBytes().Header().Format(1, 8000, 8).Tag("LIST").U32(1000).Fill(8, 0).bytes(), nullptr},
        RefuseCase{"NegativeDataSize",
                   WavBytes().Header().Format(1, 8000, 8).Tag("data").U32(0x80000000u).Fill(8, 0).bytes(), nullptr},
        RefuseCase{"FormatRunsPastTheEnd", DropTail(WavBytes().Header().Format(1, 8000, 8, 1, 100).bytes(), 40),
                   nullptr}),
    [](const testing::TestParamInfo<RefuseCase>& info) { return info.param.name; });

TEST(WavLoader, AcceptedLogLinesCarryLengthChannelsRateAndStart) {
  const auto bytes = WavBytes().Header().Format(2, 44100, 16).Chunk("data", Ramp(8)).bytes();
  std::unique_ptr<Loaded> w;
  const std::string log = LogOf([&] { w = std::make_unique<Loaded>(bytes); });
  ASSERT_NE(w->player, nullptr);
  EXPECT_NE(log.find("Ormix: Wav Loader...\n"), std::string::npos) << log;
  // The value after samples= is the data length in bytes: 8 here, though the data holds two stereo
  // frames.
  const std::string accepted =
      "Ormix: Wav accepted! samples=8\nOrmix: channels=2\nOrmix: freq=44100\nOrmix: start@=44\n";
  // Guards the subtraction below from wrapping. Only the tail is compared, so other lines may come
  // earlier, but nothing may follow this block.
  ASSERT_GE(log.size(), accepted.size());
  EXPECT_EQ(log.substr(log.size() - accepted.size()), accepted) << log;
}

// The sample data ends at the "data" chunk's declared length: chunks after it are never heard.
TEST(WavFill, TrailingChunksAreNotSampleData) {
  // The three ramps start at 1, 200 and 210, so a byte from a trailing chunk would be recognisable
  // in the fill.
  Loaded w(WavBytes()
               .Header()
               .Format(2, 44100, 16)
               .Chunk("data", Ramp(8, 1))
               .Chunk("CDif", Ramp(4, 200))
               .Chunk("JUNK", Ramp(20, 210))
               .bytes());
  ASSERT_NE(w.player, nullptr);
  EXPECT_EQ(w.player->GetLength(0), 8);
  EXPECT_EQ(w.Fill(100), Ramp(8, 1));
  EXPECT_EQ(w.player->GetStatus(), 0);
  EXPECT_EQ(w.player->GetPosition(0), 0);
  // The position is back at 0, yet a stopped player gives nothing: the status decides, not the
  // position.
  EXPECT_EQ(w.Fill(100).size(), 0u);
}

TEST(WavFill, FillsInPiecesUpToTheEndThenStops) {
  Loaded w(WavBytes().Header().Format(1, 8000, 8).Chunk("data", Ramp(10)).Chunk("JUNK", Ramp(4)).bytes());
  ASSERT_NE(w.player, nullptr);
  // A request for zero bytes neither moves the position nor stops the player.
  EXPECT_EQ(w.Fill(0).size(), 0u);
  EXPECT_EQ(w.player->GetPosition(0), 0);
  EXPECT_EQ(w.Fill(3), Ramp(3));
  EXPECT_EQ(w.player->GetPosition(0), 3);
  EXPECT_EQ(w.player->GetStatus(), 1);
  EXPECT_EQ(w.Fill(7), Ramp(7, 3));
  // The fill that reaches the end of the data stops the source, even though it was filled whole.
  EXPECT_EQ(w.player->GetStatus(), 0);
  EXPECT_EQ(w.Fill(4).size(), 0u);
}

TEST(WavFill, LoopingWrapsToTheDataStartWithinOneFill) {
  // 8000 is not a multiple of 256, so the ramp breaks off at 63 and restarts at 0 at the wrap.
  // Running on into JUNK would show 77 instead.
  const int dataBytes = 8000;
  Loaded w(WavBytes().Header().Format(2, 44100, 16).Chunk("data", Ramp(dataBytes)).Chunk("JUNK", Ramp(10, 77)).bytes());
  ASSERT_NE(w.player, nullptr);
  w.player->SetLoopMode(1);
  // Mode 0 takes bytes; 7900 is already a whole 4-byte frame, so nothing is rounded off.
  w.player->Seek(dataBytes - 100, 0);
  ASSERT_EQ(w.player->GetPosition(0), dataBytes - 100);
  const std::vector<uint8_t> got = w.Fill(4096);
  ASSERT_EQ(got.size(), 4096u);
  std::vector<uint8_t> expected = Ramp(100, dataBytes - 100);
  // 4096 bytes asked for, less the 100 left before the end, leaves 3996 from the data start, which
  // is also the final position.
  const std::vector<uint8_t> head = Ramp(3996);
  expected.insert(expected.end(), head.begin(), head.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(w.player->GetPosition(0), 3996);
  EXPECT_EQ(w.player->GetStatus(), 1);
}

TEST(WavFill, LoopingOverShortDataWrapsManyTimes) {
  Loaded w(WavBytes().Header().Format(1, 8000, 8).Chunk("data", Ramp(3)).bytes());
  ASSERT_NE(w.player, nullptr);
  w.player->SetLoopMode(1);
  // Eight bytes from three take two full passes and two bytes of a third, leaving the position at
  // 2.
  EXPECT_EQ(w.Fill(8), (std::vector<uint8_t>{0, 1, 2, 0, 1, 2, 0, 1}));
  EXPECT_EQ(w.player->GetPosition(0), 2);
}

TEST(WavFill, LoopingOverEmptyDataEndsInsteadOfSpinning) {
  Loaded w(WavBytes().Header().Format(1, 8000, 8).Chunk("data", {}).Chunk("JUNK", Ramp(6)).bytes());
  ASSERT_NE(w.player, nullptr);
  w.player->SetLoopMode(1);
  // With no data a wrap gains no bytes, so the fill has to give up and stop rather than retry, and
  // it must not take the JUNK bytes that follow.
  EXPECT_EQ(w.Fill(64).size(), 0u);
  EXPECT_EQ(w.player->GetStatus(), 0);
}

TEST(WavFill, SeekToTheEndThenLoopingFillStartsOver) {
  Loaded w(WavBytes().Header().Format(1, 8000, 8).Chunk("data", Ramp(4)).bytes());
  ASSERT_NE(w.player, nullptr);
  w.player->SetLoopMode(1);
  // Mode 1 counts frames, one byte each in 8-bit mono, so frame 4 is exactly the end and the fill
  // has to wrap before its first byte.
  w.player->Seek(4, 1);
  EXPECT_EQ(w.Fill(6), (std::vector<uint8_t>{0, 1, 2, 3, 0, 1}));
}

struct SeekCase {
  const char* name;
  // Mode 0 gives position in bytes and mode 1 in frames; the table expects another mode to go to
  // frame zero.
  int position, mode;
  int streamOffset;  // result; position = result − dataStart (44)
};

class WavSeek : public testing::TestWithParam<SeekCase> {};

TEST_P(WavSeek, GoesToWholeFramesWithinTheData) {
  const SeekCase& c = GetParam();
  // 16-bit stereo, 10 frames, then a trailing chunk.
  Loaded w(WavBytes().Header().Format(2, 44100, 16).Chunk("data", Ramp(40)).Chunk("JUNK", Ramp(8)).bytes());
  ASSERT_NE(w.player, nullptr);
  // Starting from a stopped player lets the later status check show that Seek itself sets it going
  // again, even when it lands on the end.
  w.Fill(40);  // runs to the end: status 0
  ASSERT_EQ(w.player->GetStatus(), 0);
  EXPECT_EQ(w.player->Seek(c.position, c.mode), c.streamOffset);
  EXPECT_EQ(w.player->GetStatus(), 1);
  const int at = c.streamOffset - 44;
  EXPECT_EQ(w.player->GetPosition(0), at);
  const std::vector<uint8_t> next = w.Fill(4);
  // At offset 84 nothing is left, so the expected ramp has zero bytes.
  EXPECT_EQ(next, Ramp(std::min(4, 40 - at), at));
}

// A frame is 4 bytes and the data spans offsets 44 to 84. Byte 10 rounds down to 8, giving 52;
// frame 3 is byte 12, giving 56. Frame 2000000000 would be byte 8000000000, beyond a 32-bit int,
// so it must be limited without overflowing on the way.
INSTANTIATE_TEST_SUITE_P(Table, WavSeek,
                         testing::Values(SeekCase{"FrameZero", 0, 1, 44}, SeekCase{"BytesRoundDownToAFrame", 10, 0, 52},
                                         SeekCase{"Frame3", 3, 1, 56}, SeekCase{"OtherModeIsFrameZero", 7, 2, 44},
                                         SeekCase{"BeyondTheDataStopsAtItsEnd", 500, 1, 84},
                                         SeekCase{"HugeFrameStopsAtTheEnd", 2000000000, 1, 84},
                                         SeekCase{"NegativeStopsAtTheStart", -3, 1, 44}),
                         [](const testing::TestParamInfo<SeekCase>& info) { return info.param.name; });

TEST(WavPlayerLife, LastReleaseFreesTheStreamAndItsBlock) {
  std::weak_ptr<std::vector<uint8_t>> watch;
  {
    Loaded w(WavBytes().Header().Format(1, 8000, 8).Chunk("data", Ramp(4)).bytes());
    ASSERT_NE(w.player, nullptr);
    // A weak pointer observes the block without keeping it alive; after the reset below, the
    // stream inside the player is what holds it.
    watch = w.block;
    w.block.reset();
    EXPECT_FALSE(watch.expired());
    w.player->Retain();  // a second holder
    w.player->Release();
    EXPECT_FALSE(watch.expired());
  }
  // Leaving the scope ran the fixture's ReleaseMusic, the last hold, and that has to free player,
  // stream and block together.
  EXPECT_TRUE(watch.expired());
}

TEST(WavLoader, ReadsFromAFileStreamAsFromMemory) {
  const auto bytes = WavBytes()
                         .Header()
                         .Format(1, 8000, 8)
                         .Chunk("LIST", Ramp(3, 50))
                         .Chunk("data", Ramp(6, 9))
                         .Chunk("JUNK", Ramp(4))
                         .bytes();
  const std::string path = testing::TempDir() + "sornel_wav_file.wav";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  // No memory block is involved here, so the test skips Loaded and pairs Retain and Release by
  // hand.
  sornel::StreamPtr stream = OpenFileStream(path);
  WavPlayer* player = LoadWavPlayer(stream);
  ASSERT_NE(player, nullptr);
  player->Retain();
  // The usual 44 plus the LIST chunk's 8-byte header, 3 bytes and 1 pad.
  EXPECT_EQ(player->dataStart, 56);
  std::vector<uint8_t> out(20);
  // Asks for more than the 6 data bytes, so the file stream too must stop before JUNK.
  EXPECT_EQ(player->FillBuffer(out.data(), 20), 6);
  out.resize(6);
  EXPECT_EQ(out, Ramp(6, 9));
  EXPECT_EQ(player->GetStatus(), 0);
  // Drops the only hold before the file under the stream is deleted.
  player->Release();
  std::remove(path.c_str());
}

}  // namespace
