#pragma once
// Which sound system the output stream should use, asked afresh before every open.
//
// A desktop may run several at once: a PulseAudio-protocol server (PulseAudio itself, or
// PipeWire's pipewire-pulse), a JACK server beside it, ALSA underneath. RtAudio left to itself
// takes JACK whenever a JACK server answers, and its JACK backend refuses every rate but the
// server's; the PulseAudio-protocol server, which plays at any rate and is what the desktop's
// mixer shows, is the better home. So: PulseAudio first, JACK when no PulseAudio server answers
// (and only when it runs at the output rate), ALSA last.
//
// None of this starts a server, and none of it prints: the libraries' own chatter is switched off
// by QuietAudioLibraries.
//
// Threads: main (the application thread that opens the output).

#include <rtaudio/RtAudio.h>

#include <chrono>
#include <optional>
#include <string>

namespace sornel {

// Switches off what the audio libraries print on their own: ALSA's error lines, JACK's error and
// information lines, and RtAudio's notices, which it writes straight to std::cerr (the program
// writes its own lines with stdio, never through std::cerr). Runs once, before any output thread
// exists; later calls do nothing.
void QuietAudioLibraries();

// How long a PulseAudio-protocol server is given to answer before it counts as gone (a frozen one
// never answers).
inline constexpr std::chrono::milliseconds kServerAnswerLimit{1000};

// True when a PulseAudio-protocol server accepts a connection and completes its handshake within
// `limit` (a frozen server does not). Never starts a server.
bool PulseServerAnswers(std::chrono::milliseconds limit);

// The sample rate of the JACK server that answers, or nothing when none runs. Never starts one.
std::optional<unsigned> JackServerRate();

// What the next open should use.
struct OutputApiChoice {
  // The API to construct RtAudio with; UNSPECIFIED when nothing usable answers.
  RtAudio::Api api = RtAudio::UNSPECIFIED;
  // Why nothing can play although a server answers (a JACK server at another rate), for the user;
  // empty otherwise.
  std::string problem;
};

// PulseAudio when its server answers; else JACK when its server answers at `sampleRate` (at
// another rate: no API, and the problem says so); else ALSA.
OutputApiChoice ChooseOutputApi(unsigned sampleRate);

// The stream properties that keep a PulseAudio-protocol server from altering what the output plays,
// as key='value' pairs in the form of libpulse's PULSE_PROP (RtAudio's stream takes no property list
// of its own, and libpulse hands the variable's properties to every stream the process makes):
//   stream.dont-remix='true'   under PipeWire, each side reaches the sink's front-left and front-right
//                              channels only, whatever the sink's layout (PipeWire upmixes otherwise);
//   resample.quality='N'       under PipeWire, the resampler quality for this stream where the graph
//                              runs at another rate than 44,100 Hz (kPipeWireResampleQuality).
// PulseAudio has no such stream properties: it remixes and resamples as its daemon.conf says.
std::string TransparentStreamProperties();

// The lowest quality of PipeWire's resampler that keeps every third-octave band of the recording
// from 20 Hz to 20 kHz within 0.02 dB at 48,000 Hz, as `sornel --check` measures it
// (bench/pipewire_resampler.sh, PipeWire 0.3.65): 4, PipeWire's default, leaves the 20 kHz band
// 3.6 dB low; 5 0.9 dB; 6 0.22 dB; 7 0.019 dB; 8 and above 0.002 dB or less. The server's CPU
// while it resamples is about the same from 4 to 12.
inline constexpr int kPipeWireResampleQuality = 7;

// "pulse", "jack", "alsa", or "" for UNSPECIFIED and anything else.
const char* OutputApiName(RtAudio::Api api);

}  // namespace sornel
