#pragma once
// A room of the sound server's own parts, for tests that measure speakers through a microphone with no hardware
// (scripts/virtual-room): a sink whose channels are the speakers, and a mono microphone source that hears each of
// them through its own delay, peaking filters, impulse response and gain, summed, so that what a measurement
// should find is known. An impulse response makes the room ring (tests/support/room_impulse.h makes one and the
// steady state a pink noise has through it).
// Optionally a noise input: one more channel of the sink, which reaches the microphone at its own gain with no
// delay and no filter, for a test's background noise.
//
// The room is PipeWire's filter-chain run as a client of a PrivateSoundServer of kind "pipewire", in that server's
// graph and at its rate (the server's rate= option, 44,100 Hz by default): nothing is resampled on the way from a
// stream at that rate to the microphone, which has that rate too unless the room asks for another. While the object
// lives, its sink is the server's default sink and its microphone the default source.
//
// Threads: test thread.

#include <optional>
#include <string>
#include <vector>

#include "tests/support/sound_server.h"

namespace sornel::test {

// A peaking biquad (the filter-chain's bq_peaking): `gainDb` at `frequencyHz` (negative: a dip), as narrow as `q`.
struct RoomPeak {
  double frequencyHz = 1000.0;
  double q = 1.0;
  double gainDb = 0.0;
};

// What the microphone hears of one speaker.
struct RoomSpeaker {
  std::string position;       // as PipeWire names it: "FL", "FC", "LFE", "AUX0"
  double delaySeconds = 0.0;  // below 1 s; the room delays by whole frames of the graph's rate, the nearest
  double gain = 1.0;          // a factor, 0 to 10
  std::vector<RoomPeak> peaks;
  // A room's impulse response at the graph's rate (empty: none), which the path is convolved with after its peaking
  // filters. The convolver adds no latency: the response's frame 0 is heard at the speaker's delay. (Its default
  // keeps the layouts written before it, which stop at the peaks, free of a missing-initialiser warning.)
  std::vector<float> impulseResponse = {};
};

struct RoomLayout {
  // The sink's channels, in this order. All named positions or all AUX channels (PipeWire 0.3.65 drops an AUX
  // channel of a sink that also has named ones).
  std::vector<RoomSpeaker> speakers;
  std::optional<double> noiseGain;  // with a value, the sink has a noise input that reaches the microphone so
  // The microphone's rate; 0: the graph's. Another is a virtual source of that rate fed at the graph's rate: a
  // client recording it at that rate has the room resampled, as from a microphone of that rate.
  unsigned micRateHz = 0;
};

class VirtualRoom {
 public:
  // Starts the room `name` (its sink's name; the microphone is `name` + "_mic") on `server` and makes it the
  // server's default sink and source. Started() says whether it came up.
  VirtualRoom(const PrivateSoundServer& server, std::string name, RoomLayout layout);
  ~VirtualRoom();  // stops the room
  VirtualRoom(const VirtualRoom&) = delete;
  VirtualRoom& operator=(const VirtualRoom&) = delete;

  bool Started() const { return started_; }
  const std::string& Error() const { return error_; }

  const std::string& SinkName() const { return name_; }
  std::string MicName() const { return name_ + "_mic"; }

  // The sink's channels as PulseAudio names them ("front-left", ..., the noise input's last), in the sink's order.
  const std::vector<std::string>& Channels() const { return channels_; }
  // The same joined by commas: the channel map of a stream that plays every channel (pacat --channel-map).
  std::string ChannelMap() const;
  // The noise input's channel ("top-center" beside named speakers, the AUX channel after the last one beside AUX
  // speakers); "" when the room has none.
  const std::string& NoiseChannel() const { return noiseChannel_; }
  // pacat's options for a mono stream that plays on the noise input alone: the sink, the channel, and the property
  // that keeps PipeWire from spreading a mono stream over the other channels. The caller adds the sample format.
  std::vector<std::string> NoiseStreamOptions() const;

  // Changes a speaker's gain (by its position) while the room plays; returns once the room uses it. False when
  // the room has no such speaker or the change did not take.
  bool SetGain(const std::string& position, double gain);

 private:
  bool RunScript_(const std::vector<std::string>& arguments, std::string* err = nullptr) const;
  // The script's argument for a speaker; writes its impulse response, if it has one, into the server's folder.
  // "" when that file could not be written.
  std::string SpeakerArgument_(const RoomSpeaker& speaker, unsigned rateHz) const;

  const PrivateSoundServer& server_;
  std::string name_;
  std::vector<std::string> channels_;
  std::string noiseChannel_;
  bool running_ = false;
  bool started_ = false;
  std::string error_;
};

}  // namespace sornel::test
