// The engine's front-end: driver selection by name, the wrappers' reference counts, the engine
// functions' fallbacks, playing from a bank, and decoding into memory.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/channel.h"
#include "engine/functions.h"
#include "engine/mixer.h"
#include "engine/music.h"
#include "engine/notify.h"
#include "engine/ormix_driver.h"
#include "engine/ormix_wrappers.h"
#include "engine/sound.h"
#include "engine/tmusic.h"
#include "output/wav.h"
#include "streams/bank.h"
#include "tests/output/wav_bytes.h"

using namespace sornel::test;

namespace {

struct Calls {
  int startups = 0;
  int shutdowns = 0;
  int startResult = 1;
};

class FakeNative : public IOrmixAudioDriver {
 public:
  explicit FakeNative(Calls& calls) : calls_(calls) {}
  int Startup() override { return ++calls_.startups, calls_.startResult; }
  int Shutdown() override { return ++calls_.shutdowns, 1; }
  void Idle() override {}

 private:
  Calls& calls_;
};

std::unique_ptr<TOrmixDriver> FakeDriver(const std::string& name, Calls& calls) {
  auto driver = std::make_unique<TOrmixDriver>();
  driver->_name = name;
  driver->_driver = std::make_unique<FakeNative>(calls);
  return driver;
}

TEST(DriverSelection, FindsTheDriverByNameInAnyLetterCase) {
  Calls calls;
  auto driver = FakeDriver("Ormix Test Out", calls);
  const char* spellings[] = {"Ormix Test Out", "ormix test out", "ORMIX TEST OUT", "oRmIx TeSt OuT"};
  for (const char* name : spellings) {
    SCOPED_TRACE(name);
    EXPECT_EQ(SelectAudioDriver(name), 1);
    EXPECT_EQ(CurrentAudioDriver(), driver.get());
  }
  EXPECT_EQ(calls.startups, 4);
  // Each selection after the first shut the current one (the same driver) down first.
  EXPECT_EQ(calls.shutdowns, 3);
  SelectAudioDriver("Null");
}

TEST(DriverSelection, SecondSelectionShutsTheFirstDown) {
  Calls first, second;
  auto a = FakeDriver("First", first);
  auto b = FakeDriver("Second", second);
  ASSERT_EQ(SelectAudioDriver("first"), 1);
  EXPECT_EQ(first.shutdowns, 0);
  ASSERT_EQ(SelectAudioDriver("second"), 1);
  EXPECT_EQ(first.shutdowns, 1);
  EXPECT_EQ(second.startups, 1);
  EXPECT_EQ(CurrentAudioDriver(), b.get());
  SelectAudioDriver("Null");
  EXPECT_EQ(second.shutdowns, 1);
}

TEST(DriverSelection, FailuresLeaveTheNullDriverCurrent) {
  Calls failing;
  failing.startResult = 0;
  auto bad = FakeDriver("Broken", failing);
  EXPECT_EQ(SelectAudioDriver("broken"), 0);
  EXPECT_EQ(failing.startups, 1);
  EXPECT_EQ(CurrentAudioDriver()->Name(), "Null");
  EXPECT_EQ(SelectAudioDriver("no such driver"), 0);
  EXPECT_EQ(CurrentAudioDriver()->Name(), "Null");
}

TEST(DriverSelection, NewestDriverOfANameIsFoundFirstAndAGoneDriverIsForgotten) {
  Calls older, newer;
  auto a = FakeDriver("Twin", older);
  {
    auto b = FakeDriver("Twin", newer);
    ASSERT_EQ(SelectAudioDriver("twin"), 1);
    EXPECT_EQ(newer.startups, 1);
    EXPECT_EQ(older.startups, 0);
  }
  // The current driver went away: selecting again must not call into it.
  ASSERT_EQ(SelectAudioDriver("twin"), 1);
  EXPECT_EQ(older.startups, 1);
  EXPECT_EQ(newer.shutdowns, 0);
  SelectAudioDriver("Null");
}

TEST(AudioSample, FormatTables) {
  const int bytes[] = {0, 1, 2, 2, 2, 4, 4, 0, 0};
  const int channels[] = {0, 1, 1, 1, 2, 2, 2, 0, 0};
  const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, -1};
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(codes[i]);
    EXPECT_EQ(sornel::FormatBytesPerFrame(codes[i]), bytes[i]);
    EXPECT_EQ(sornel::FormatChannels(codes[i]), channels[i]);
  }
  EXPECT_FALSE(TAudioSample::Create(10, 8000, 0));
  EXPECT_FALSE(TAudioSample::Create(-1, 8000, 5));
  EXPECT_FALSE(TAudioSample::Create(1 << 30, 8000, 5));
  auto s = TAudioSample::Create(3, 8000, 5);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->capacity, 12);
}

struct SoundCase {
  int format, frames, hertz;
  int channels, bits, bytes;
};

TEST(OrmixDriverCreateSound, NativeSoundTakesTheSampleLayout) {
  const SoundCase cases[] = {
      {5, 1000, 22050, 2, 16, 4000}, {1, 1000, 22050, 1, 8, 1000}, {4, 10, 8000, 2, 8, 20}, {2, 10, 8000, 1, 16, 20}};
  TOrmixDriver driver;
  for (const SoundCase& c : cases) {
    SCOPED_TRACE(c.format);
    auto sample = TAudioSample::Create(c.frames, c.hertz, c.format);
    auto sound = std::dynamic_pointer_cast<TOrmixSound>(driver.CreateSound(sample, 0));
    ASSERT_TRUE(sound);
    ASSERT_NE(sound->_sound, nullptr);
    EXPECT_EQ(sound->_sound->GetChannels(), c.channels);
    EXPECT_EQ(sound->_sound->GetBits(), c.bits);
    EXPECT_EQ(sound->_sound->GetSampleRate(), c.hertz);
    EXPECT_EQ(sound->_sound->GetLength(0), c.bytes);
    EXPECT_EQ(sound->_sound->GetRefCount(), 1);
    EXPECT_EQ(sound->_audiosample, sample);
  }
  // Format 0 has no channels: refused instead of dividing by zero.
  EXPECT_FALSE(driver.CreateSound(TAudioSample::Borrow(nullptr, 10, 8000, 0), 0));
}

TEST(OrmixSound, PlayAndCueHoldOneReferenceEachAndGiveItBack) {
  TOrmixDriver driver;
  auto sample = TAudioSample::Create(100, 44100, 5);
  auto one = std::dynamic_pointer_cast<TOrmixSound>(driver.CreateSound(sample, 0));
  auto two = std::dynamic_pointer_cast<TOrmixSound>(driver.CreateSound(sample, 0));
  IOrmixSound* nativeOne = one->_sound;
  IOrmixSound* nativeTwo = two->_sound;

  std::shared_ptr<TChannel> channel = one->Play(nullptr);
  auto wrapper = std::dynamic_pointer_cast<TOrmixChannel>(channel);
  ASSERT_TRUE(wrapper);
  EXPECT_EQ(channel->Playing(), 1);
  // Sound wrapper, native channel, channel wrapper.
  EXPECT_EQ(nativeOne->GetRefCount(), 3);

  // Cueing another sound on the same wrapper re-attaches it, paused, and gives back both
  // references on the first sound.
  EXPECT_EQ(two->Cue(channel), channel);
  EXPECT_EQ(channel->Playing(), 0);
  EXPECT_EQ(wrapper->Channel_()->source, nativeTwo);
  EXPECT_EQ(nativeOne->GetRefCount(), 1);
  EXPECT_EQ(nativeTwo->GetRefCount(), 3);

  const int before = sornel::ChannelCount();
  wrapper.reset();
  channel.reset();
  EXPECT_EQ(nativeTwo->GetRefCount(), 2);  // the native channel still holds its own
  std::vector<float> block(2 * 64);
  MixAll(block.data(), 64);  // the stopped, disposed channel goes
  EXPECT_EQ(sornel::ChannelCount(), before - 1);
  EXPECT_EQ(nativeTwo->GetRefCount(), 1);
}

// A native channel keeps playing after its wrapper and the sound wrapper are discarded; the
// sample's bytes it reads must still be there (under ASan a freed sample is a hard failure).
TEST(OrmixSound, PlaysOnFromItsSampleAfterEveryWrapperIsGone) {
  TOrmixDriver driver;
  auto sample = TAudioSample::Create(4000, 44100, 5);
  auto* pcm = reinterpret_cast<int16_t*>(sample->samples);
  for (int i = 0; i < 2 * 4000; ++i) pcm[i] = static_cast<int16_t>(1000 + i % 7);
  auto sound = driver.CreateSound(sample, 0);
  std::shared_ptr<TChannel> channel = sound->Play(nullptr);
  ASSERT_TRUE(channel);
  sample.reset();
  sound.reset();
  channel.reset();  // marked dispose-when-idle; it plays on until its source ends

  std::vector<float> block(2 * 512);
  MixAll(block.data(), 512);
  // Two frames of history, then the samples as they were written.
  for (int frame = 2; frame < 512; ++frame) {
    const int i = 2 * (frame - 2);
    ASSERT_EQ(block[2 * frame], static_cast<float>((1000 + i % 7) / 32767.0)) << frame;
    ASSERT_EQ(block[2 * frame + 1], static_cast<float>((1000 + (i + 1) % 7) / 32767.0)) << frame;
  }
  for (int i = 0; i < 20; ++i) MixAll(block.data(), 512);  // to the end; the channel is disposed
}

TEST(OrmixChannel, LockAndUnlockChangeNothing) {
  TOrmixChannel channel;
  EXPECT_EQ(channel.Lock(), 0);
  EXPECT_EQ(channel.Unlock(), 0);
  EXPECT_EQ(channel.Playing(), 0);
}

// A bank holding a small WAV: 16-bit stereo, `frames` frames of a ramp, then a trailing chunk.
std::shared_ptr<TBank> WavBank(int frames) {
  const auto bytes =
      WavBytes().Header().Format(2, 44100, 16).Chunk("data", Ramp(frames * 4)).Chunk("JUNK", Ramp(12, 99)).bytes();
  return std::make_shared<TBank>(bytes.data(), static_cast<int32_t>(bytes.size()));
}

class EngineFunctions : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sornel::StartOrmixEngine();
    sornel::StartWavModule();
  }
};

TEST_F(EngineFunctions, NonChannelsGetTheFallbacks) {
  const std::shared_ptr<TChannel> nonChannels[] = {nullptr, std::make_shared<TChannel>(),
                                                   std::make_shared<TOrmixChannel>()};
  for (const auto& c : nonChannels) {
    SCOPED_TRACE(c ? "object" : "null");
    EXPECT_EQ(ChannelLength(c, 0), 0);
    EXPECT_EQ(ChannelPosition(c, 0), 0);
    EXPECT_EQ(ChannelSeek(c, 0, 0), -1);
    EXPECT_EQ(ChannelSeekable(c), -1);
    EXPECT_EQ(ChannelLoopMode(c), 0);
    double left = 7, right = 8;
    EXPECT_EQ(ChannelLevels(c, &left, &right), 0);
    EXPECT_EQ(left, 7);
    EXPECT_EQ(right, 8);
    EXPECT_EQ(ChannelAddEffect(c, std::make_shared<TOrmixEffect>()), 0);
  }
}

TEST_F(EngineFunctions, LoadingRefusesWhatIsNeitherTextNorBank) {
  const sornel::SourceObject sources[] = {std::monostate{}, std::string(), std::shared_ptr<TStream>(),
                                          std::string("/nonexistent/sornel.wav"),
                                          std::shared_ptr<TMusic>(std::make_shared<TMusicWav>())};
  for (const sornel::SourceObject& s : sources) {
    SCOPED_TRACE(s.index());
    EXPECT_FALSE(OpenMusicSource(s));
  }
  EXPECT_FALSE(PrepareMusicChannel(std::monostate{}, 0));
}

TEST_F(EngineFunctions, FilterTextNamesTheWavLoader) {
  EXPECT_EQ(MusicFilterText(1, 1), "All supported:,wav;Waveform audio \".wav\":wav;All Files:*");
  EXPECT_EQ(MusicFilterText(0, 0), "Waveform audio \".wav\":wav");
}

TEST_F(EngineFunctions, DiscardingEveryHolderFreesTheSourceAndTheBank) {
  std::shared_ptr<TBank> bank = WavBank(8);
  std::weak_ptr<TBank> watch = bank;
  std::shared_ptr<TMusic> music = OpenMusicSource(bank);
  ASSERT_TRUE(music);
  EXPECT_EQ(music->Bank, bank);
  IOrmixMusic* native = music->Music;
  EXPECT_EQ(native->GetRefCount(), 1);

  std::shared_ptr<TOrmixChannel> channel = PrepareMusicChannel(music, 0);
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->_music, music);  // a TMusic is used as it is, not loaded again
  EXPECT_EQ(native->GetRefCount(), 3);
  EXPECT_EQ(channel->Playing(), 0);
  bank.reset();
  music.reset();  // the channel wrapper still holds the music
  EXPECT_EQ(native->GetRefCount(), 3);
  channel.reset();  // gives back its own reference and the music's
  EXPECT_EQ(native->GetRefCount(), 1);
  EXPECT_FALSE(watch.expired()) << "the native channel still reads the bank";
  std::vector<float> block(2 * 16);
  MixAll(block.data(), 16);
  EXPECT_TRUE(watch.expired());
}

TEST_F(EngineFunctions, DecodeMusicSampleCopiesTheWholeData) {
  std::shared_ptr<TBank> bank = WavBank(5);
  std::shared_ptr<TAudioSample> sample = DecodeMusicSample(bank);
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->format, 5);
  EXPECT_EQ(sample->length, 5);
  EXPECT_EQ(sample->hertz, 44100);
  EXPECT_EQ(std::vector<uint8_t>(sample->samples, sample->samples + 20), Ramp(20));
  // 32-bit stereo has no sample format of 8 bytes a frame: refused rather than overrun.
  const auto wide = WavBytes().Header().Format(2, 44100, 32).Chunk("data", Ramp(64)).bytes();
  EXPECT_FALSE(DecodeMusicSample(std::make_shared<TBank>(wide.data(), static_cast<int32_t>(wide.size()))));
}

TEST_F(EngineFunctions, DecodeMusicToMemoryWritesTheDataAndItsWrapperEndsIt) {
  const int frames = 30000;  // 120,000 bytes: three chunks
  std::shared_ptr<TBank> bank = WavBank(frames);
  std::shared_ptr<TMusic> music = OpenMusicSource(bank);
  ASSERT_TRUE(music);
  IOrmixMusic* native = music->Music;
  music->Seek(100, 1);  // decoding starts from the beginning all the same
  std::vector<uint8_t> out(frames * 4 + 64, 0xEE);
  std::shared_ptr<TOrmixChannel> channel = DecodeMusicToMemory(music, out.data(), frames * 4 + 64);
  ASSERT_TRUE(channel);
  for (int i = 0; i < 2000 && channel->Playing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(channel->Playing(), 0);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + frames * 4), Ramp(frames * 4));
  EXPECT_EQ(out[frames * 4], 0xEE) << "nothing after the data";
  EXPECT_EQ(native->GetRefCount(), 3);  // music, decoding stream, wrapper
  channel.reset();                      // destroys the stream: no mixer ever will
  EXPECT_EQ(native->GetRefCount(), 1);
}

TEST_F(EngineFunctions, LoggingOnlyForOne) {
  const int flags[] = {1, 2, 0};
  const bool on[] = {true, false, false};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(flags[i]);
    EXPECT_EQ(SetEngineLogging(flags[i]), 0);
    testing::internal::CaptureStdout();
    OpenMusicSource(std::string("incbin::no such blob"));
    EXPECT_EQ(!testing::internal::GetCapturedStdout().empty(), on[i]);
  }
  SetEngineLogging(0);
}

TEST_F(EngineFunctions, CallbackStreamIsUnavailableAndSaysSo) {
  std::vector<std::string> shown;
  sornel::NotifySink old = sornel::SetNotifySink([&](const std::string& text, int) { shown.push_back(text); });
  EXPECT_FALSE(CreateAudioCallbackStream());
  sornel::SetNotifySink(old);
  EXPECT_EQ(shown, std::vector<std::string>{"CreateAudioCallbackStream will only work if threading is enabled"});
}

}  // namespace
