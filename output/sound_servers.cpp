/*
 * Silences the audio libraries and picks the API for the next open by asking which server answers.
 * ChooseOutputApi tries the servers in a fixed order and stops at the first that answers, so JACK
 * is contacted only after the PulseAudio probe has failed. No result is kept between calls: a
 * server started or stopped since the last open changes the next choice.
 */
#include "output/sound_servers.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>

#include "output/pulse_server.h"

namespace sornel {

namespace {

// Swallows whatever is written to it.
class DiscardBuffer : public std::streambuf {
 protected:
  // Both overrides report success, because an eof or a short count would make the ostream set
  // badbit. not_eof also covers a call with eof itself, where giving back c would read as failure.
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char* /*text*/, std::streamsize count) override { return count; }
};

void QuietAlsaError(const char* /*file*/, int /*line*/, const char* /*function*/, int /*err*/, const char* /*fmt*/,
                    ...) {}
void QuietJackMessage(const char* /*message*/) {}

}  // namespace

void QuietAudioLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&QuietAlsaError);
    jack_set_error_function(&QuietJackMessage);
    jack_set_info_function(&QuietJackMessage);
    // Never destroyed: RtAudio's threads may still write while the process exits.
    static DiscardBuffer* discard = new DiscardBuffer;
    // Replaces the buffer for the whole process, so from here on nothing written to std::cerr by
    // any code appears.
    std::cerr.rdbuf(discard);
  });
}

bool PulseServerAnswers(std::chrono::milliseconds limit) { return PulseServer(limit).Connected(); }

std::optional<unsigned> JackServerRate() {
  jack_status_t status{};
  // Without JackNoStartServer this call could launch a server, and the probe would then find the
  // one it had just started.
  jack_client_t* client = jack_client_open("Sornel", JackNoStartServer, &status);
  if (!client) return std::nullopt;
  const unsigned rate = jack_get_sample_rate(client);
  jack_client_close(client);
  return rate;
}

OutputApiChoice ChooseOutputApi(unsigned sampleRate) {
  OutputApiChoice choice;
  if (PulseServerAnswers(kServerAnswerLimit)) {
    choice.api = RtAudio::LINUX_PULSE;
    return choice;
  }
  if (const std::optional<unsigned> jackRate = JackServerRate()) {
    // A mismatch ends the choice without trying ALSA: with JACK at 48000 and sampleRate 44100, api
    // stays UNSPECIFIED and only the problem text is filled in.
    if (*jackRate == sampleRate) {
      choice.api = RtAudio::UNIX_JACK;
    } else {
      choice.problem = "The JACK server runs at " + std::to_string(*jackRate) + " Hz and Sornel plays at " +
                       std::to_string(sampleRate) + " Hz. Start a PulseAudio or PipeWire server, or run JACK at " +
                       std::to_string(sampleRate) + " Hz.";
    }
    return choice;
  }
  // ALSA is taken without a probe, so whether a device can be opened shows only at the open.
  choice.api = RtAudio::LINUX_ALSA;
  return choice;
}

std::string TransparentStreamProperties() {
  return "stream.dont-remix='true' resample.quality='" + std::to_string(kPipeWireResampleQuality) + "'";
}

const char* OutputApiName(RtAudio::Api api) {
  switch (api) {
    case RtAudio::LINUX_PULSE:
      return "pulse";
    case RtAudio::UNIX_JACK:
      return "jack";
    case RtAudio::LINUX_ALSA:
      return "alsa";
    default:
      return "";
  }
}

}  // namespace sornel
