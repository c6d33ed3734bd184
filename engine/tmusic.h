#pragma once
// TMusic: the application-side handle on a music source, used through std::shared_ptr. It
// forwards to the native source in `Music` and keeps alive what that source reads: the byte stream
// `Stream` and the memory block `Bank` under it. Without a native source every query answers 0.
//
// Ownership: discarding a TMusic drops its Bank. The counted reference on `Music` and the stream are
// the concrete format's to give back (each loader's subclass releases what it took).
//
// Threads: application thread.

#include <memory>
#include <string>

class IOrmixMusic;
class IOrmixStream;
class TBank;

class TMusic {
 public:
  TMusic() = default;
  virtual ~TMusic();
  TMusic(const TMusic&) = delete;
  TMusic& operator=(const TMusic&) = delete;

  virtual int FillBuffer(void* buffer, int bytes);
  int Seek(int position, int mode);
  int IsSeekable();
  int GetLength(int mode);
  int GetStatus();
  int SetStatus(int status);  // 0
  int GetPosition(int mode);
  virtual int GetChannels();
  virtual int GetBits();
  virtual int GetSampleRate();
  int GetLoopMode();
  int SetLoopMode(int mode);  // 0
  // The platform's sample-format code: 4 for 8-bit stereo, 5 for other stereo, 1 for 8-bit mono
  // (or any other channel count), 2 otherwise.
  int GetFormat();

  // Each format supplies its own loader (a music over `stream`, or null when it refuses). The base
  // has none: calling it raises TNullMethodException.
  static std::shared_ptr<TMusic> Loader(IOrmixStream* stream, const std::string& url);

  IOrmixMusic* Music = nullptr;
  IOrmixStream* Stream = nullptr;
  std::shared_ptr<TBank> Bank;
};

// Application-filled audio: a subclass supplies FillBuffer. The format defaults to 16-bit stereo at
// 44,100 Hz and is what the format queries answer. Its loader refuses everything.
class TCustomMusic : public TMusic {
 public:
  int FillBuffer(void* buffer, int bytes) override;  // raises TNullMethodException
  int GetChannels() override;
  int GetBits() override;
  int GetSampleRate() override;
  static std::shared_ptr<TMusic> Loader(IOrmixStream* stream, const std::string& url);  // null

  int SampleRate = 44100;
  int Bits = 16;
  int Channels = 2;
};
