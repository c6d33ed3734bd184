#include "measure/correction_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "measure/correction_report.h"
#include "speakers/speaker.h"

namespace sornel::measure {

namespace {

// The delay node's buffer, in steps of this above the largest delay.
constexpr double kDelayBufferStepSeconds = 0.1;

std::string Format(const char* format, double value) {
  char text[64];
  // Adding 0 writes the -0 a small negative figure rounds to as 0.
  std::snprintf(text, sizeof text, format, value + 0.0);
  return text;
}

// A frequency as the text format writes it: whole hertz without a fraction ("63"), else to 0.1 Hz ("63.5").
std::string Hertz(double hz) {
  const double tenths = std::round(hz * 10.0);
  if (std::fmod(tenths, 10.0) == 0.0) return Format("%.0f", tenths / 10.0);
  return Format("%.1f", tenths / 10.0);
}

// A quoted string of PipeWire's configuration (SPA JSON): its quotes and backslashes escaped, every control
// character written as \uXXXX.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// Text for a comment line: every control character (a line's end among them) as '?'.
std::string CommentText(const std::string& text) {
  std::string shown = text;
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7f) c = '?';
  return shown;
}

// The channel's name in the text format.
std::string TextChannelName(speakers::Speaker speaker) {
  const std::string name = speakers::ShortName(speaker);
  if (name == "FL") return "L";
  if (name == "FR") return "R";
  if (name == "FC") return "C";
  return name;
}

bool EndsWith(const std::string& text, const char* end) {
  const std::size_t n = std::strlen(end);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != end[i]) return false;
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A new file beside `path` (in its folder), open for writing; -1 with `error` set when the folder takes none.
int NewFileBeside(const std::string& path, std::string* temporary, std::string* error) {
  std::string pattern = path + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    *error = "cannot write into " + FolderOf(path) + ": " + std::strerror(errno);
    return -1;
  }
  *temporary = name.data();
  return fd;
}

// The process's file mode mask, as the kernel reports it (umask() would change it to read it, for every thread).
mode_t ProcessUmask() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  unsigned mask = 022;
  if (status) {
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(status);
  }
  return static_cast<mode_t>(mask);
}

}  // namespace

std::optional<CorrectionFormat> CorrectionFormatOf(const std::string& path) {
  if (EndsWith(path, ".conf")) return CorrectionFormat::kPipeWire;
  if (EndsWith(path, ".txt")) return CorrectionFormat::kText;
  return std::nullopt;
}

std::optional<std::string> PipeWirePosition(const std::string& serverName) {
  const std::optional<speakers::Speaker> speaker = speakers::SpeakerNamed(serverName);
  if (!speaker) return std::nullopt;
  // The table's short names are PipeWire's own (FL FR FC LFE RL RR SL SR FLC FRC RC TC TFL ... AUX0 ... MONO).
  return speakers::ShortName(*speaker);
}

bool WritePipeWireConf(const Correction& c, const std::string& path, std::ostream& out, std::string* error) {
  std::vector<std::string> positions;
  for (const ChannelCorrection& channel : c.channels) {
    const std::string name = speakers::ShortName(channel.speaker);
    const std::optional<std::string> position = PipeWirePosition(name);
    if (!position) {
      *error = "the sink's channel " + CommentText(name) + " has no position PipeWire names";
      return false;
    }
    positions.push_back(*position);
  }
  std::string map;
  for (const std::string& p : positions) map += " " + p;
  const double rate = c.rateHz;
  double largestDelay = 0.0;
  for (const ChannelCorrection& channel : c.channels) largestDelay = std::max(largestDelay, channel.delayMs / 1000.0);
  const double buffer = (std::floor(largestDelay / kDelayBufferStepSeconds) + 1.0) * kDelayBufferStepSeconds;

  out << "# " << kCorrectionDescription << ": a sink of PipeWire's filter-chain, \"" << kCorrectionDescription << "\" ("
      << kCorrectionNodeName << "),\n"
      << "# that delays, equalises and scales each channel as Sornel measured the room, and plays into the sink "
         "measured.\n"
      << "#   sink measured: " << CommentText(c.sinkName) << " (" << CommentText(c.sinkDescription) << "), " << c.rateHz
      << " Hz," << map << "\n"
      << "#   microphone:    " << CommentText(c.micSource) << ", calibration " << CommentText(c.calibration) << "\n"
      << "#   preamp:        " << Format("%.1f dB", c.preampDb) << ", in every channel's gain below\n";
  for (const ChannelCorrection& channel : c.channels)
    if (channel.amplifierDb > 0.0)
      out << "#   amplifier:     turn " << speakers::ShortName(channel.speaker) << "'s own amplifier"
          << (speakers::IsLfe(channel.speaker) ? " (the subwoofer's gain)" : "")
          << Format(" up by %.1f dB", channel.amplifierDb) << "\n";
  out << "# Load it as a client of its own, for as long as that runs:\n"
      << "#   pipewire -c " << CommentText(ShellQuoted(path)) << "\n"
      << "# or as a drop-in of PipeWire's filter-chain.conf, where PipeWire ships it with its filter-chain service\n"
      << "# (Debian 12's PipeWire 0.3.65 ships neither):\n"
      << "#   mkdir -p ~/.config/pipewire/filter-chain.conf.d\n"
      << "#   cp " << CommentText(ShellQuoted(path)) << " ~/.config/pipewire/filter-chain.conf.d/\n"
      << "#   systemctl --user restart filter-chain.service\n"
      << "# then make it the default output:\n"
      << "#   pactl set-default-sink " << kCorrectionNodeName << "\n"
      << "# Each channel runs through a delay (whole frames at " << c.rateHz
      << " Hz), its peaking filters, and a gain (bq_highshelf at\n"
      << "# Freq 0: a plain gain given a Q above 0).\n"
      << "\n"
      << "context.spa-libs = {\n"
      << "    audio.convert.* = audioconvert/libspa-audioconvert\n"
      << "    support.*       = support/libspa-support\n"
      << "}\n"
      << "context.modules = [\n"
      << "    # What a client of its own needs; nofail, since the filter-chain.conf a drop-in joins loads them first.\n"
      << "    { name = libpipewire-module-rt flags = [ ifexists nofail ] }\n"
      << "    { name = libpipewire-module-protocol-native flags = [ nofail ] }\n"
      << "    { name = libpipewire-module-client-node flags = [ nofail ] }\n"
      << "    { name = libpipewire-module-adapter flags = [ nofail ] }\n"
      << "    { name = libpipewire-module-filter-chain\n"
      << "        args = {\n"
      << "            node.description = " << Quoted(kCorrectionDescription) << "\n"
      << "            media.name       = " << Quoted(kCorrectionDescription) << "\n"
      << "            filter.graph = {\n"
      << "                nodes = [\n";
  std::string links, inputs, outputs;
  for (std::size_t k = 0; k < c.channels.size(); ++k) {
    const ChannelCorrection& channel = c.channels[k];
    const std::string& p = positions[k];
    // The delay node counts whole frames, truncating delay x rate as a float: half a frame more lands it on the
    // frame whatever that rounding.
    const double delaySeconds = (channel.delayFrames + 0.5) / rate;
    out << "                    { type = builtin name = delay_" << p
        << " label = delay config = { max-delay = " << Format("%.1f", buffer)
        << " } control = { \"Delay (s)\" = " << Format("%.9f", delaySeconds) << " } }\n";
    std::string from = "delay_" + p + ":Out";
    inputs += " \"delay_" + p + ":In\"";
    for (std::size_t f = 0; f < channel.filters.size(); ++f) {
      const PeakingFilter& filter = channel.filters[f];
      const std::string name = "eq_" + p + "_" + std::to_string(f + 1);
      out << "                    { type = builtin name = " << name
          << " label = bq_peaking control = { \"Freq\" = " << Format("%.1f", filter.hz)
          << " \"Q\" = " << Format("%.2f", filter.q) << " \"Gain\" = " << Format("%.1f", filter.gainDb) << " } }\n";
      links += "                    { output = \"" + from + "\" input = \"" + name + ":In\" }\n";
      from = name + ":Out";
    }
    // At Freq 0 the shelf is a plain gain of its Gain in dB, given a Q above 0 (at Q 0, PipeWire 0.3.65's default,
    // it passes nothing).
    out << "                    { type = builtin name = gain_" << p
        << " label = bq_highshelf control = { \"Freq\" = 0.0 \"Q\" = 1.0 \"Gain\" = "
        << Format("%.2f", c.preampDb + channel.gainDb) << " } }\n";
    links += "                    { output = \"" + from + "\" input = \"gain_" + p + ":In\" }\n";
    outputs += " \"gain_" + p + ":Out\"";
  }
  out << "                ]\n"
      << "                links = [\n"
      << links << "                ]\n"
      << "                inputs  = [" << inputs << " ]\n"
      << "                outputs = [" << outputs << " ]\n"
      << "            }\n"
      << "            capture.props = {\n"
      << "                node.name        = " << Quoted(kCorrectionNodeName) << "\n"
      << "                media.class      = Audio/Sink\n"
      << "                audio.channels   = " << c.channels.size() << "\n"
      << "                audio.position   = [" << map << " ]\n"
      << "            }\n"
      << "            playback.props = {\n"
      << "                node.name        = " << Quoted(std::string(kCorrectionNodeName) + ".output") << "\n"
      << "                node.passive     = true\n"
      << "                target.object    = " << Quoted(c.sinkName) << "\n"
      << "                stream.dont-remix = true\n"
      << "                audio.channels   = " << c.channels.size() << "\n"
      << "                audio.position   = [" << map << " ]\n"
      << "            }\n"
      << "        }\n"
      << "    }\n"
      << "]\n";
  return true;
}

void WriteParametricText(const Correction& c, std::ostream& out) {
  out << "Preamp: " << Format("%.1f", c.preampDb) << " dB\n";
  for (const ChannelCorrection& channel : c.channels) {
    // The delay to the thousandth, halves away from zero as the JSON has it (printf would take 2.3125 to 2.312).
    out << "\nChannel: " << TextChannelName(channel.speaker) << "\n"
        << "Delay: " << Format("%.3f", std::round(channel.delayMs * 1000.0) / 1000.0) << " ms\n"
        << "Gain: " << Format("%.2f", channel.gainDb) << " dB\n";
    for (std::size_t f = 0; f < channel.filters.size(); ++f) {
      const PeakingFilter& filter = channel.filters[f];
      out << "Filter " << f + 1 << ": ON PK Fc " << Hertz(filter.hz) << " Hz Gain " << Format("%.1f", filter.gainDb)
          << " dB Q " << Format("%.2f", filter.q) << "\n";
    }
  }
}

bool CorrectionPathWritable(const std::string& path, std::string* error) {
  if (path.empty() || path.back() == '/') {
    *error = "names a folder, not a file";
    return false;
  }
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      *error = "is a folder";
      return false;
    }
    if (!S_ISREG(status.st_mode)) {
      *error = "is not a regular file";
      return false;
    }
  }
  std::string temporary;
  const int fd = NewFileBeside(path, &temporary, error);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(temporary.c_str());
  return true;
}

bool WriteCorrectionFile(const Correction& correction, const std::string& path, std::string* error) {
  const std::optional<CorrectionFormat> format = CorrectionFormatOf(path);
  if (!format) {
    *error = "the correction is a file ending in .conf (PipeWire) or .txt (parametric text)";
    return false;
  }
  std::ostringstream text;
  if (*format == CorrectionFormat::kPipeWire) {
    if (!WritePipeWireConf(correction, path, text, error)) return false;
  } else {
    WriteParametricText(correction, text);
  }
  std::string temporary;
  const int fd = NewFileBeside(path, &temporary, error);
  if (fd < 0) return false;
  const std::string content = text.str();
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // A file with the permissions any file the user makes has (mkstemp makes it theirs alone).
  const bool complete = written == content.size() && ::fchmod(fd, 0666 & ~ProcessUmask()) == 0 && ::fsync(fd) == 0;
  const int saved = errno;
  const bool closed = ::close(fd) == 0;
  if (!complete || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = std::string("cannot write it: ") + std::strerror(complete && closed ? errno : saved);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace sornel::measure
