#include "output/wav.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "engine/log.h"
#include "output/loader.h"

namespace {
constexpr int kFormatPcm = 1;
constexpr int kFormatFieldsBytes = 16;  // tag, channels, rate, byte rate, block align, bits

// Offset just past a chunk of `size` bytes starting at `bodyOffset`, with RIFF's pad byte after an
// odd size; −1 when the size is negative or the chunk runs past `streamSize`.
long long ChunkEnd(long long bodyOffset, int size, int streamSize) {
  if (size < 0) return -1;
  const long long end = bodyOffset + size;
  if (end > streamSize) return -1;
  // A missing pad byte after the last chunk is common in the wild; stop at the end instead.
  return std::min<long long>(end + (size & 1), streamSize);
}
}  // namespace

WavPlayer::WavPlayer() { freeFunction = &WavPlayer::Free_; }

WavPlayer::~WavPlayer() {
  sornel::OrmixLog("~WavPlayer");
  position.store(0);
  stream.reset();  // Close, then free
}

void WavPlayer::Free_(IOrmixMusic* music) { delete static_cast<WavPlayer*>(music); }

WavPlayer* LoadWavPlayer(sornel::StreamPtr& source) {
  sornel::OrmixLog("Wav Loader...");
  IOrmixStream& in = *source;
  in.Seek(0);
  const std::string riff = in.ReadString(4);
  in.ReadInt();  // RIFF size: the stream's own size is the one trusted
  const std::string wave = in.ReadString(4);
  const std::string fmt = in.ReadString(4);
  WavPlayer* player = new WavPlayer();
  auto refuse = [&](const char* line) -> WavPlayer* {
    if (line) sornel::OrmixLog(line);
    WavPlayer::Free_(player);  // `source` was never moved: it stays with the caller, open
    return nullptr;
  };
  if (riff != "RIFF" || wave != "WAVE" || fmt != "fmt ") return refuse("Wav rejected");

  const int formatSize = in.ReadInt();
  const long long formatBody = 20;  // "RIFF", size, "WAVE", "fmt ", size
  if (in.ReadShort() != kFormatPcm) return refuse("Wav rejected - compression not supported");

  player->channels = in.ReadShort();
  player->sampleRate = in.ReadInt();
  player->byteRate = in.ReadInt();
  player->blockAlign = in.ReadShort();
  player->bits = in.ReadShort();
  // Every frame computation divides by (bits / 8) × channels.
  if (player->channels <= 0 || player->bits < 8) return refuse("Wav rejected");
  player->seekable = 1;
  player->status.store(1);

  const int streamSize = in.Size();
  if (formatSize > kFormatFieldsBytes) {
    const long long end = ChunkEnd(formatBody, formatSize, streamSize);
    if (end < 0) return refuse(nullptr);
    in.Seek(static_cast<int>(end));
  }
  // A format chunk shorter than its 16 fields is read as 16 bytes all the same.

  long long offset = formatBody + std::max(formatSize, kFormatFieldsBytes);
  if (formatSize > kFormatFieldsBytes) offset = ChunkEnd(formatBody, formatSize, streamSize);
  // The walk keeps its own offset: a chunk header needs 8 whole bytes, whatever Eof says.
  while (offset + 8 <= streamSize) {
    in.Seek(static_cast<int>(offset));
    const std::string id = in.ReadString(4);
    const int size = in.ReadInt();
    const long long body = offset + 8;
    if (id == "data") {
      if (size < 0) break;
      player->dataStart = static_cast<int>(body);
      player->dataEnd = static_cast<int>(std::min<long long>(body + size, streamSize));
      player->length = player->dataEnd - player->dataStart;
      player->readOffset_ = player->dataStart;
      player->stream = std::move(source);
      sornel::OrmixLog("Wav accepted! samples=", size);
      sornel::OrmixLog("channels=", player->channels);
      sornel::OrmixLog("freq=", player->sampleRate);
      sornel::OrmixLog("start@=", player->dataStart);
      return player;
    }
    offset = ChunkEnd(body, size, streamSize);
    if (offset < 0) break;
  }
  return refuse(nullptr);
}

void WavPlayer::Rewind_() {
  position.store(0);
  readOffset_ = stream->Seek(dataStart);
}

int WavPlayer::FillBuffer(void* buffer, int bytes) {
  if (bytes <= 0 || status.load() == 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int total = 0;
  while (bytes > 0) {
    const bool passStart = readOffset_ == dataStart;
    const int available = dataEnd - readOffset_;
    const int n = available > 0 ? stream->Read(out, std::min(bytes, available)) : 0;
    if (n > 0) {
      total += n;
      out += n;
      bytes -= n;
      readOffset_ += n;
      position.store(readOffset_ - dataStart);
      if (readOffset_ < dataEnd) continue;
    }
    // End of the sample data (or a read that gave nothing, which ends the pass the same way).
    Rewind_();
    // A pass that started at the data start and gave nothing would give nothing forever.
    if (loopMode.load() == 0 || (n <= 0 && passStart)) {
      status.store(0);
      return total;
    }
  }
  return total;
}

int WavPlayer::Seek(int target, int mode) {
  const int frameBytes = BytesPerFrame();
  long long frame = 0;
  if (mode == 0)
    frame = target / (bits / 8) / channels;
  else if (mode == 1)
    frame = target;
  // Clamped to the sample data: before it is its start, beyond it is its end.
  const long long offset = std::clamp<long long>(dataStart + frame * frameBytes, dataStart, dataEnd);
  sornel::OrmixLog("Wav seek to:", offset);
  readOffset_ = stream->Seek(static_cast<int>(offset));
  status.store(1);
  position.store(readOffset_ - dataStart);
  return readOffset_;
}

// --- TMusicWav

TMusicWav::~TMusicWav() {
  // The WavPlayer's last release frees the stream; the Bank under it goes with TMusic after this.
  sornel::ReleaseMusic(Music);
  Music = nullptr;
  Stream = nullptr;
}

std::shared_ptr<TMusic> TMusicWav::Loader(sornel::StreamPtr& stream, const std::string& /*url*/) {
  if (!stream) return nullptr;
  IOrmixStream* raw = stream.get();
  WavPlayer* player = LoadWavPlayer(stream);
  if (!player) return nullptr;
  player->Retain();
  auto music = std::make_shared<TMusicWav>();
  music->Music = player;
  music->Stream = raw;
  return music;
}

void sornel::StartWavModule() {
  static std::once_flag started;
  std::call_once(started, [] { OrmixLoader::Create(&TMusicWav::Loader, "Waveform audio \".wav\"", "wav"); });
}
