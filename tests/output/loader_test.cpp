// The loader registry: filter text, the stream each source becomes, the order loaders are asked
// in, who frees a refused stream, and the bank a music keeps.
#include "output/loader.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/tmusic.h"
#include "output/wav.h"
#include "streams/bank.h"
#include "streams/blobs.h"
#include "tests/output/wav_bytes.h"

using namespace sornel::test;

namespace {

// What the fake loaders saw, in call order.
struct Seen {
  // The name each fake pushes for itself, "refuse" or "accept", so a test can check which kind was
  // asked at each step.
  std::string loader;
  std::string source;
  int streamSize;
  // Read before the fake touches the stream, so it shows where the registry left the position. A
  // value other than 0 after a refusal would mean the stream was not rewound.
  int streamPos;
};
std::vector<Seen> seen;
sornel::StreamPtr kept;  // a stream a fake loader accepted

// Returns null and leaves the stream pointer in place, so the registry still owns the stream and
// can offer it to the next loader or free it.
std::shared_ptr<TMusic> Refuse(sornel::StreamPtr& stream, const std::string& source) {
  seen.push_back({"refuse", source, stream->Size(), stream->Pos()});
  stream->ReadInt();  // moves the stream: the registry must rewind it for the next loader
  return nullptr;
}

// Takes the stream by moving it out of the reference, which leaves the registry's pointer empty.
// The music it returns is a plain one that knows nothing of the stream.
std::shared_ptr<TMusic> Accept(sornel::StreamPtr& stream, const std::string& source) {
  seen.push_back({"accept", source, stream->Size(), stream->Pos()});
  kept = std::move(stream);
  return std::make_shared<TMusic>();
}

// The fakes are plain functions and can only report through globals, so both globals are cleared
// before each test. Otherwise one test's calls would count in the next.
class Registry : public testing::Test {
 protected:
  void SetUp() override {
    seen.clear();
    kept.reset();
  }
  // Frees an accepted stream as its test ends, instead of at static destruction or the next SetUp.
  void TearDown() override { kept.reset(); }
};

// The two switches given to GetExtensions, with the text expected from a list of one loader and
// from an empty list.
struct ExtensionCase {
  int allSupported, allFiles;
  const char* oneLoader;
  const char* empty;
};

TEST_F(Registry, ExtensionsText) {
  sornel::LoaderList one, none;
  // The mixed-case "WaV" must come out as "wav" in each text below, while the description keeps
  // its case and its quotes.
  OrmixLoader::Create(one, &Refuse, "Waveform audio \".wav\"", "WaV");
  const ExtensionCase cases[] = {
      {1, 1, "All supported:,wav;Waveform audio \".wav\":wav;All Files:*", "All supported:;All Files:*"},
      {0, 0, "Waveform audio \".wav\":wav", ""},
      {0, 1, "Waveform audio \".wav\":wav;All Files:*", "All Files:*"},
      {1, 0, "All supported:,wav;Waveform audio \".wav\":wav", "All supported:"},
  };
  for (const ExtensionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.allSupported << c.allFiles);
    EXPECT_EQ(OrmixLoader::GetExtensions(one, c.allSupported, c.allFiles), c.oneLoader);
    EXPECT_EQ(OrmixLoader::GetExtensions(none, c.allSupported, c.allFiles), c.empty);
  }
  // A loader without a function still adds its extension to the text. In the combined entry each
  // extension brings its own comma, also the first, hence ",wav,ogg".
  OrmixLoader::Create(one, nullptr, "Other", "OGG");
  EXPECT_EQ(OrmixLoader::GetExtensions(one, 1, 0), "All supported:,wav,ogg;Waveform audio \".wav\":wav;Other:ogg");
}

TEST_F(Registry, AsksEveryLoaderInOrderFromByteZeroSkippingEmptyEntries) {
  sornel::LoaderList list;
  OrmixLoader::Create(list, &Refuse, "A", "a");
  OrmixLoader::Create(list, nullptr, "Empty", "e");
  OrmixLoader::Create(list, &Refuse, "B", "b");
  OrmixLoader::Create(list, &Accept, "C", "c");
  OrmixLoader::Create(list, &Accept, "D", "d");
  const std::vector<uint8_t> bytes = Ramp(10);
  auto bank = std::make_shared<TBank>(bytes.data(), 10);
  std::shared_ptr<TMusic> music = OrmixLoader::Load(list, bank);
  ASSERT_TRUE(music);
  EXPECT_EQ(music->Bank, bank);
  // Five entries give three calls: the one without a function is passed over, and D is never asked
  // because C has already accepted.
  ASSERT_EQ(seen.size(), 3u);
  const char* order[] = {"refuse", "refuse", "accept"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].loader, order[i]);
    EXPECT_EQ(seen[i].source, "Bank");
    EXPECT_EQ(seen[i].streamSize, 10);
    // The first refusal read four bytes, so without a rewind the second loader would start at 4
    // instead of 0.
    EXPECT_EQ(seen[i].streamPos, 0);
  }
}

TEST_F(Registry, SourcesThatMakeNoStreamReachNoLoader) {
  sornel::LoaderList list;
  // The loader accepts whatever it is given, so a source that did produce a stream would show up
  // as a music and as an entry in seen.
  OrmixLoader::Create(list, &Accept, "A", "a");
  const sornel::SourceObject sources[] = {
      std::monostate{},           std::string(),
      std::shared_ptr<TStream>(), std::shared_ptr<TMusic>(std::make_shared<TMusic>()),
      std::shared_ptr<TBank>(),   std::string("/nonexistent/sornel/x.wav")};
  for (const sornel::SourceObject& s : sources) {
    // The index tells the variant's alternative, so the empty string and the missing path print
    // the same number.
    SCOPED_TRACE(s.index());
    EXPECT_FALSE(OrmixLoader::Load(list, s));
  }
  EXPECT_TRUE(seen.empty());
}

TEST_F(Registry, IncbinTextsNameTheBlobByTheirSecondPiece) {
  // Static storage keeps the bytes valid after the test returns, since the blob is registered by
  // pointer and never taken out here.
  static const uint8_t blob[6] = {1, 2, 3, 4, 5, 6};
  RegisterBlob("loader-test.bin", blob, 6);
  sornel::LoaderList list;
  OrmixLoader::Create(list, &Refuse, "A", "a");
  struct Case {
    const char* text;
    int streamSize;
  } cases[] = {{"incbin::loader-test.bin", 6},
               {"incbin::loader-test.bin::more", 6},
               // The second piece is "incbin", which names no blob: a stream over nothing.
               {"zip::incbin::loader-test.bin//x.wav", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    seen.clear();
    // The result is empty for all three texts because the loader refuses. What differs is the size
    // of the stream it was shown.
    EXPECT_FALSE(OrmixLoader::Load(list, std::string(c.text)));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].source, c.text);
    EXPECT_EQ(seen[0].streamSize, c.streamSize);
  }
}

TEST_F(Registry, RefusedStreamOverABankIsFreedAndLetsTheBankGo) {
  sornel::LoaderList list;
  OrmixLoader::Create(list, &Refuse, "A", "a");
  const std::vector<uint8_t> bytes = Ramp(10);
  auto bank = std::make_shared<TBank>(bytes.data(), 10);
  // Watches the bank without holding it. Once the test drops its own pointer, the bank can only
  // survive through a share left behind by Load, such as one in a stream that was not freed.
  std::weak_ptr<TBank> watch = bank;
  EXPECT_FALSE(OrmixLoader::Load(list, bank));
  bank.reset();
  EXPECT_TRUE(watch.expired());
}

TEST_F(Registry, TheWavLoaderAcceptsARealWavAndRefusesAZipArchive) {
  sornel::LoaderList list;
  OrmixLoader::Create(list, &TMusicWav::Loader, "Waveform audio \".wav\"", "wav");
  // Two channels of 16 bits make 4 bytes a frame, so the 16 data bytes are 4 frames, the length
  // expected below.
  const auto bytes = WavBytes().Header().Format(2, 44100, 16).Chunk("data", Ramp(16)).bytes();
  auto bank = std::make_shared<TBank>(bytes.data(), static_cast<int32_t>(bytes.size()));
  std::shared_ptr<TMusic> music = OrmixLoader::Load(list, bank);
  ASSERT_TRUE(music);
  EXPECT_TRUE(dynamic_cast<TMusicWav*>(music.get()));
  EXPECT_EQ(music->Bank, bank);
  EXPECT_EQ(music->GetLength(1), 4);
  EXPECT_NE(music->Stream, nullptr);

  // Starts with the ZIP local file header signature, "PK" 3 4, where a WAV would have "RIFF".
  static const uint8_t zipHead[] = {'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
  RegisterBlob("loader-test.zip", zipHead, sizeof zipHead);
  EXPECT_FALSE(OrmixLoader::Load(list, std::string("incbin::loader-test.zip")));
}

}  // namespace
