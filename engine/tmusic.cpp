/*
 * Passes the application's music calls on to the native source, or answers 0 when there is none.
 * Filling and seeking go through the source's Locked entry points, while the queries call it
 * directly. TCustomMusic replaces the format queries with its own fields, and GetFormat follows
 * them because it asks through the virtual getters.
 */
#include "engine/tmusic.h"

#include "engine/music.h"
#include "engine/null_method_exception.h"

TMusic::~TMusic() = default;

int TMusic::FillBuffer(void* buffer, int bytes) { return Music ? Music->LockedFillBuffer(buffer, bytes) : 0; }
int TMusic::Seek(int position, int mode) { return Music ? Music->LockedSeek(position, mode) : 0; }
int TMusic::IsSeekable() { return Music ? Music->IsSeekable() : 0; }
int TMusic::GetLength(int mode) { return Music ? Music->GetLength(mode) : 0; }
int TMusic::GetStatus() { return Music ? Music->GetStatus() : 0; }

int TMusic::SetStatus(int status) {
  if (Music) Music->SetStatus(status);
  return 0;
}

int TMusic::GetPosition(int mode) { return Music ? Music->GetPosition(mode) : 0; }
int TMusic::GetChannels() { return Music ? Music->GetChannels() : 0; }
int TMusic::GetBits() { return Music ? Music->GetBits() : 0; }
int TMusic::GetSampleRate() { return Music ? Music->GetSampleRate() : 0; }
int TMusic::GetLoopMode() { return Music ? Music->GetLoopMode() : 0; }

int TMusic::SetLoopMode(int mode) {
  if (Music) Music->SetLoopMode(mode);
  return 0;
}

// A default TCustomMusic has 2 channels and 16 bits, so it gives 5. A plain TMusic without a
// native source sees 0 channels and 0 bits, and gives 2.
int TMusic::GetFormat() {
  const int channelCount = GetChannels();
  const int bitCount = GetBits();
  if (channelCount == 2) return bitCount == 8 ? 4 : 5;
  return bitCount == 8 ? 1 : 2;
}

std::shared_ptr<TMusic> TMusic::Loader(IOrmixStream* /*stream*/, const std::string& /*url*/) {
  throw TNullMethodException("TMusic.Loader");
}

int TCustomMusic::FillBuffer(void* /*buffer*/, int /*bytes*/) { throw TNullMethodException("TCustomMusic.FillBuffer"); }

// These read the subclass's fields and ignore Music, so they answer even when Music is null.
int TCustomMusic::GetChannels() { return Channels; }
int TCustomMusic::GetBits() { return Bits; }
int TCustomMusic::GetSampleRate() { return SampleRate; }

std::shared_ptr<TMusic> TCustomMusic::Loader(IOrmixStream* /*stream*/, const std::string& /*url*/) { return nullptr; }
