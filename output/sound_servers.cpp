#include "output/sound_servers.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <pulse/context.h>
#include <pulse/mainloop.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>

namespace sornel {

namespace {

// Swallows whatever is written to it.
class DiscardBuffer : public std::streambuf {
 protected:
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
    std::cerr.rdbuf(discard);
  });
}

bool PulseServerAnswers(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop(pa_mainloop_new(), &pa_mainloop_free);
  if (!loop) return false;
  std::unique_ptr<pa_context, decltype(&pa_context_unref)> context(
      pa_context_new(pa_mainloop_get_api(loop.get()), "Sornel"), &pa_context_unref);
  if (!context) return false;
  // No autospawn: asking must not start a server the user did not run.
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  bool ready = false;
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context.get());
    if (state == PA_CONTEXT_READY) {
      ready = true;
      break;
    }
    if (!PA_CONTEXT_IS_GOOD(state)) break;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    if (pa_mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop.get()) < 0 ||
        pa_mainloop_dispatch(loop.get()) < 0)
      break;
  }
  pa_context_disconnect(context.get());
  return ready;
}

std::optional<unsigned> JackServerRate() {
  jack_status_t status{};
  jack_client_t* client = jack_client_open("Sornel", JackNoStartServer, &status);
  if (!client) return std::nullopt;
  const unsigned rate = jack_get_sample_rate(client);
  jack_client_close(client);
  return rate;
}

OutputApiChoice ChooseOutputApi(unsigned sampleRate) {
  constexpr std::chrono::milliseconds kPulseAnswerLimit{1000};
  OutputApiChoice choice;
  if (PulseServerAnswers(kPulseAnswerLimit)) {
    choice.api = RtAudio::LINUX_PULSE;
    return choice;
  }
  if (const std::optional<unsigned> jackRate = JackServerRate()) {
    if (*jackRate == sampleRate) {
      choice.api = RtAudio::UNIX_JACK;
    } else {
      choice.problem = "The JACK server runs at " + std::to_string(*jackRate) + " Hz and Sornel plays at " +
                       std::to_string(sampleRate) + " Hz. Start a PulseAudio or PipeWire server, or run JACK at " +
                       std::to_string(sampleRate) + " Hz.";
    }
    return choice;
  }
  choice.api = RtAudio::LINUX_ALSA;
  return choice;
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
