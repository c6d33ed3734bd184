#include "tests/support/virtual_room.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

#include "tests/support/run_program.h"

namespace sornel::test {

namespace {

using namespace std::chrono_literals;

// A number as the script reads it: digits and a point, whatever the locale.
std::string Number(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.setf(std::ios::fixed);
  out.precision(9);
  out << value;
  return out.str();
}

// scripts/virtual-room, which lives beside scripts/sound-server.
std::string RoomScript() {
  const char* ctl = std::getenv("SORNEL_SOUND_SERVER_CTL");
  if (!ctl || !*ctl) return "";
  return (std::filesystem::path(ctl).parent_path() / "virtual-room").string();
}

// The graph's rate, as scripts/sound-server keeps it in the server's folder ("rate=48000" in DIR/sink); 0 when it
// cannot be read.
unsigned GraphRate(const PrivateSoundServer& server) {
  std::ifstream sink(server.Folder() + "/sink");
  for (std::string line; std::getline(sink, line);)
    if (line.rfind("rate=", 0) == 0) return static_cast<unsigned>(std::strtoul(line.c_str() + 5, nullptr, 10));
  return 0;
}

// A mono WAV file of 32-bit float samples (format 3) at `rateHz`.
bool WriteFloatWav(const std::string& path, const std::vector<float>& samples, unsigned rateHz) {
  const auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                       static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
  };
  const auto le16 = [](std::uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; };
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 4);
  std::string header = "RIFF" + le32(36 + dataBytes) + "WAVE";
  header += "fmt " + le32(16);
  header += le16(3);           // IEEE float
  header += le16(1);           // channels
  header += le32(rateHz);      // frames a second
  header += le32(rateHz * 4);  // bytes a second
  header += le16(4);           // bytes a frame
  header += le16(32);          // bits a sample
  header += "data" + le32(dataBytes);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  for (float x : samples) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, 4);
    out.write(le32(bits).data(), 4);
  }
  return static_cast<bool>(out);
}

}  // namespace

// "FC=delay:0.003000000,gain:0.800000000,peak:63.000000000:4.000000000:6...,ir:DIR/room-NAME-FC.wav".
std::string VirtualRoom::SpeakerArgument_(const RoomSpeaker& speaker, unsigned rateHz) const {
  std::string argument = speaker.position + "=delay:" + Number(speaker.delaySeconds) + ",gain:" + Number(speaker.gain);
  for (const RoomPeak& peak : speaker.peaks)
    argument += ",peak:" + Number(peak.frequencyHz) + ":" + Number(peak.q) + ":" + Number(peak.gainDb);
  if (!speaker.impulseResponse.empty()) {
    const std::string file = server_.Folder() + "/room-" + name_ + "-" + speaker.position + ".wav";
    if (!WriteFloatWav(file, speaker.impulseResponse, rateHz)) return "";
    argument += ",ir:" + file;
  }
  return argument;
}

VirtualRoom::VirtualRoom(const PrivateSoundServer& server, std::string name, RoomLayout layout)
    : server_(server), name_(std::move(name)) {
  if (!server_.Started() || server_.Kind() != "pipewire") {
    error_ = "a virtual room runs on a PipeWire server of the test's own that has started";
    return;
  }
  if (RoomScript().empty()) {
    error_ = "SORNEL_SOUND_SERVER_CTL is unset (scripts/services.sh exports it)";
    return;
  }
  const unsigned rate = GraphRate(server_);
  if (rate == 0) {
    error_ = "the server's folder does not say its rate";
    return;
  }
  std::vector<std::string> arguments = {"start"};
  for (const RoomSpeaker& speaker : layout.speakers) {
    arguments.push_back(SpeakerArgument_(speaker, rate));
    if (arguments.back().empty()) {
      error_ = "the impulse response of " + speaker.position + " could not be written";
      return;
    }
  }
  if (layout.noiseGain) arguments.push_back("noise=" + Number(*layout.noiseGain));
  if (layout.micRateHz != 0) arguments.push_back("mic-rate=" + std::to_string(layout.micRateHz));
  std::string err;
  running_ = RunScript_(arguments, &err);
  if (!running_) {
    error_ = "the virtual room " + name_ + " did not come up: " + err;
    return;
  }

  // The sink's channels in order, as the script wrote them: what `set` takes, the PulseAudio name, the control.
  std::ifstream map(server_.Folder() + "/room-" + name_ + ".map");
  std::string line;
  while (std::getline(map, line)) {
    std::istringstream fields(line);
    std::string what, channel;
    fields >> what >> channel;
    channels_.push_back(channel);
    if (what == "noise") noiseChannel_ = channel;
  }
  if (channels_.size() != layout.speakers.size() + (layout.noiseGain ? 1 : 0)) {
    error_ = "the room's map of channels does not match its speakers";
    return;
  }

  for (const auto& [verb, device] :
       {std::pair{"set-default-sink", name_}, std::pair{"set-default-source", MicName()}}) {
    const ProgramRun run = RunProgram("/usr/bin/pactl", {verb, device}, ClientOf(server_), 10s);
    if (run.status != std::optional<int>(0)) {
      error_ = std::string("pactl ") + verb + " " + device + " failed: " + run.err;
      return;
    }
  }
  started_ = true;
}

VirtualRoom::~VirtualRoom() {
  if (running_) RunScript_({"stop"});
}

std::string VirtualRoom::ChannelMap() const {
  std::string map;
  for (const std::string& channel : channels_) map += (map.empty() ? "" : ",") + channel;
  return map;
}

std::vector<std::string> VirtualRoom::NoiseStreamOptions() const {
  return {"--device=" + name_, "--channels=1", "--channel-map=" + noiseChannel_, "--property=stream.dont-remix=true"};
}

bool VirtualRoom::SetGain(const std::string& position, double gain) {
  return running_ && RunScript_({"set", position, "gain", Number(gain)});
}

bool VirtualRoom::RunScript_(const std::vector<std::string>& arguments, std::string* err) const {
  std::vector<std::string> words = {server_.Folder(), arguments.front(), name_};
  words.insert(words.end(), arguments.begin() + 1, arguments.end());
  const ProgramRun run = RunProgram(RoomScript(), words, ClientOf(server_), 20s);
  if (err) *err = run.err;
  return run.status == std::optional<int>(0);
}

}  // namespace sornel::test
