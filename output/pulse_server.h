#pragma once
// A short conversation with the PulseAudio-protocol server (PulseAudio itself, or PipeWire's
// pipewire-pulse) about what RtAudio's stream API neither shows nor sets: which server it is, the
// default sink's format, channels and volume, the streams playing into it and their volumes.
//
// Every call waits for the server's answer for at most the time given when the conversation began,
// so a frozen server holds nobody for longer; a server that does not answer gives empty results.
// Nothing here starts a server.
//
// Threads: any thread but the output thread, one thread per object at a time (it runs its own
// libpulse main loop, driven only while a call waits).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sornel {

// A volume per channel in the server's own unit: 65,536 (PulseVolume::kUnity) is 100 %, 0 dB.
struct PulseVolume {
  static constexpr uint32_t kUnity = 0x10000;
  std::vector<uint32_t> channels;

  // Every channel at 100 % (and at least one channel).
  bool IsUnity() const;
  // The loudest and the softest channel in dB (on the server's cubic volume scale); -infinity for 0.
  double MaxDb() const;
  double MinDb() const;
  // "100 %" when every channel is at the same volume, else the channels' percentages ("50 % / 100 %").
  std::string Describe() const;
};

struct PulseServerInfo {
  std::string name;     // "pulseaudio", or "PulseAudio (on PipeWire 0.3.65)"
  std::string version;  // "16.1", or the protocol server's version under PipeWire ("15.0.0")
  std::string defaultSink;
  std::string defaultSource;
  // "PipeWire" when pipewire-pulse answers, else "PulseAudio".
  std::string Kind() const;
  // The version of what really serves: PipeWire's own ("0.3.65") or PulseAudio's.
  std::string KindVersion() const;
};

struct PulseSinkInfo {
  uint32_t index = 0;
  std::string name;
  std::string description;
  std::string monitorSource;
  uint32_t rateHz = 0;
  std::string sampleFormat;                   // "s16le", "float32le", ...
  std::vector<std::string> channelPositions;  // "front-left", "front-right", "lfe", ...
  PulseVolume volume;
  bool muted = false;
  // A stream's volume moves the sink's: the server runs flat volumes.
  bool flatVolume = false;
};

struct PulseSourceInfo {
  std::string name;
  std::string description;
  uint32_t rateHz = 0;
  int channels = 0;
  std::vector<std::string> channelPositions;  // "front-left", "aux1", ...
  bool monitor = false;                       // the monitor of a sink, not a source of its own
};

struct PulseSinkInputInfo {
  uint32_t index = 0;
  uint32_t sink = 0;
  PulseVolume volume;
  bool muted = false;
  std::string resampleMethod;  // empty when the server does not resample it
  std::vector<std::string> channelPositions;
  std::map<std::string, std::string> properties;
};

class PulseServer {
 public:
  // Connects (without autospawn) to the server the environment names (PULSE_SERVER, or the user's
  // default), waiting at most `limit`; every later call waits at most `limit` for its answer.
  explicit PulseServer(std::chrono::milliseconds limit);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // The connection is up (the server answered, and has not gone since).
  bool Connected() const;

  std::optional<PulseServerInfo> Server();
  // A sink by name or by index; nullopt when it does not exist or the server does not answer.
  std::optional<PulseSinkInfo> Sink(const std::string& name);
  std::optional<PulseSinkInfo> Sink(uint32_t index);
  // A source by name; nullopt when it does not exist or the server does not answer.
  std::optional<PulseSourceInfo> Source(const std::string& name);
  // Every playback stream of the server.
  std::vector<PulseSinkInputInfo> SinkInputs();
  // Sets a stream's volume; `volume` has one entry per channel of the stream. True once the server
  // has done it.
  bool SetSinkInputVolume(uint32_t index, const PulseVolume& volume);
  // Ends a playback stream: the server drops it with whatever it has queued, and its client's next (or
  // waiting) write fails. True once the server has done it.
  bool KillSinkInput(uint32_t index);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

// The newest playback stream of process `pid` (its streams carry application.process.id): the one
// with the highest index, since the server numbers streams in the order they are made.
std::optional<PulseSinkInputInfo> NewestStreamOf(PulseServer& server, pid_t pid);

// Ends this process's own playback stream `index`, and only that: a stream of that index that does not carry this
// process's id (another program's, on a server restarted since, which numbers its streams afresh) is left
// alone. True when it was ours and the server has ended it.
bool EndOwnStream(PulseServer& server, uint32_t index);

// The microphone to record: the source `named`, or when that is empty the server's default source, which must not
// be a sink's monitor (that would hear the sink, not the room). Nothing, with `why` saying it in a sentence, when
// there is none.
std::optional<PulseSourceInfo> Microphone(PulseServer& server, const std::string& named, std::string* why);

// The channel of `source` that `word` names (from 0): its number from 1 ("2"), or its position as the server names it
// in any letter case ("front-right", "AUX1"). Nothing, with `why` saying it in a sentence that lists the source's
// channels, when it names none of them.
std::optional<int> SourceChannel(const PulseSourceInfo& source, const std::string& word, std::string* why);

// "2 (front-right)": a source's channel (from 0) as the lines name it, its number from 1 and its position.
std::string SourceChannelName(const PulseSourceInfo& source, int channel);

// What UnityStreamVolume found and did.
struct UnityVolumeOutcome {
  bool found = false;    // the stream was there
  uint32_t index = 0;    // its index on the server, when found
  bool changed = false;  // its volume was set
  bool unity = false;    // it now plays at unity: 100 %, or the sink's own volume under flat volumes
  PulseVolume before;    // the volume the server had given it (a remembered one, say)
  std::vector<std::string> channelPositions;  // the stream's channels, as the server holds them
};

// Brings the newest stream of this process to unity gain: 100 % (0 dB) of the server's volume, so that
// nothing the server remembers from an earlier run lowers the reference. The sink's volume is the
// user's and is left alone: where the server runs flat volumes (a stream's volume there is absolute
// and moves the sink's), unity means the sink's own volume, which raises nothing.
UnityVolumeOutcome UnityStreamVolume(PulseServer& server);

}  // namespace sornel
