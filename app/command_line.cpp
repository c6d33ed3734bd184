#include "app/command_line.h"

#include <ostream>

#include "app/product.h"

namespace sornel::app {

namespace {

constexpr int kStatusUsageError = 2;

void WriteUsage(std::ostream& to) {
  to << "Usage: sornel [--play [--seconds S | --once] [--left | --right | --speaker NAME |\n"
        "                     --speakers [LIST] [--dwell S]] [--level DB] [--meter ...] |\n"
        "              --check [--speakers] | --measure [--mic SOURCE] [--speakers LIST] ... |\n"
        "              --help | --version]\n"
        "\n"
        "A reference pink-noise generator for setting up speakers and rooms:\n"
        "  sornel            the window: \"PINK !\" plays the reference pink noise through the default output\n"
        "  sornel --play     the reference from a terminal: both sides, one speaker, or each speaker in turn\n"
        "  sornel --check    whether the path to the default sink passes the reference unchanged\n"
        "  sornel --measure  each speaker measured at the listening position, and the room's correction\n"
        "\n"
        "  --play     play the reference pink noise without a window (no display needed), round and round\n"
        "             until Ctrl-C, SIGTERM or SIGHUP fades it out; it sounds through the speakers AT THE\n"
        "             REFERENCE LEVEL (-10 dBFS RMS) unless --level lowers it; exit status 0 played,\n"
        "             2 a wrong option or value, 3 could not play (no sound server or device)\n"
        "    --seconds S     stop after S seconds (decimals allowed), with the same fade\n"
        "    --once          play the recording once through (239.36 s); with --speakers, one round\n"
        "    --left          play the left side only, the right side silent\n"
        "    --right         play the right side only, the left side silent\n"
        "    --speaker NAME  play on that speaker of the sink alone, every other one silent: FL FR FC LFE\n"
        "                    RL RR SL SR FLC FRC RC TC TFL TFC TFR TRL TRC TRR AUX0 to AUX63, or the\n"
        "                    server's names (front-left, lfe, aux3, ...), in any case; speakers on the\n"
        "                    left and on the centre line play the left side, those on the right the right\n"
        "    --speakers [LIST]  play each speaker alone in turn, round and round: every speaker of the sink\n"
        "                    clockwise from front-left with the LFE last, or those of LIST (FL,FC,FR) in\n"
        "                    its order; on a terminal Enter, space or the right arrow steps to the next,\n"
        "                    the left arrow back, q stops\n"
        "    --dwell S       how long each speaker plays with --speakers (default 5)\n"
        "    --level DB      play DB decibels from the reference, from 0 (the default) down to -60\n"
        "    --meter         show a measurement microphone's level as an SPL meter set to C, slow, reads it;\n"
        "                    with --mic SOURCE, --mic-channel N, --mic-cal FILE, --mic-sens DB (dB SPL) and\n"
        "                    --target DB (how far the reading is from DB), as for --measure\n"
        "  --check    measure the path from Sornel to the default sink and say whether it is transparent:\n"
        "             the reference recording plays for about 10 s AT FULL REFERENCE LEVEL through the\n"
        "             speakers (both sides, then each side alone) while the sink's monitor is recorded;\n"
        "             exit status 0 transparent, 1 not transparent, 3 could not measure\n"
        "    --speakers      check each speaker of the sink alone instead, 2.5 s each\n"
        "  --measure  measure each speaker of the default sink at the listening position with a measurement\n"
        "             microphone: 2 s of the room's noise, then each speaker alone AT THE REFERENCE LEVEL,\n"
        "             4 s each; a table of levels (Z, C, A), trims, delays and distances, what each\n"
        "             third-octave band of the room's steady-state response is off, the microphone's clock\n"
        "             against the output's (measured and taken out), and settings for a receiver; exit\n"
        "             status 0 measured, 1 not (nothing heard, clipping, the signal on another channel),\n"
        "             2 a wrong option, value or calibration file, 3 no server or microphone, or the\n"
        "             microphone went away while it measured, 130 stopped\n"
        "    --mic SOURCE    the microphone: a source of the sound server (default: the default source)\n"
        "    --mic-channel N  the microphone's channel, by number from 1 or by name (front-right, aux1): the\n"
        "                    input of an interface it is plugged into (default: the first)\n"
        "    --speakers LIST those speakers in that order (FL,FC,FR); --level DB and --dwell S as for --play\n"
        "    --mic-cal FILE  the microphone's calibration file (frequency dB pairs), taken off what it hears\n"
        "    --mic-sens DB   the microphone's level in dBFS RMS for 94 dB SPL: levels in dB SPL too\n"
        "    --spl DB        or an SPL meter's reading (C, slow) at the microphone during the first speaker\n"
        "    --target DB     trim each speaker to DB dB SPL instead of to the quietest\n"
        "    --json          the whole result as one JSON document on standard output\n"
        "    --plot FILE     the responses drawn into FILE (.png or .svg)\n"
        "    --positions N   measure at N listening positions, 1 to 16, the main seat first, the later ones\n"
        "                    at 3 s a speaker (--dwell sets both): the responses averaged, the bands the\n"
        "                    seats disagree on left alone; on a terminal Enter measures a position, s skips\n"
        "                    it, q ends\n"
        "    --position-wait S  without a terminal, the seconds before each later position (default 10)\n"
        "    --correct FILE  write the room's correction into FILE: each speaker's level, delay and up to\n"
        "                    --eq-filters peaking filters, as PipeWire's filter-chain (.conf: a sink \"Sornel\n"
        "                    room correction\" for pipewire -c FILE) or as parametric text (.txt)\n"
        "    --eq-filters N  at most N filters a speaker, 1 to 20 (default 6)\n"
        "    --eq-range LOW-HIGH  where the filters go, in Hz (default 20-300; the LFE's within 20-120)\n"
        "    --lfe-gain DB   the LFE's level over the main speakers', -20 to 20 (default 10)\n"
        "    --distance M    the nearest speaker's distance in metres: the receiver settings' distances\n"
        "                    absolute instead of from the nearest\n"
        "  --help     show this help and exit\n"
        "  --version  show the name and version and exit\n";
}

// The argument as it may be echoed to a terminal.
std::string Printable(const std::string& argument) {
  std::string shown = argument;
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return shown;
}

CommandLineAnswer Answered(int status) {
  CommandLineAnswer answer;
  answer.status = status;
  return answer;
}

CommandLineAnswer Runs(Run run, const play::PlayOptions& play = {}) {
  CommandLineAnswer answer;
  answer.run = run;
  answer.play = play;
  return answer;
}

CommandLineAnswer RefuseArgument(const char* what, const std::string& argument, std::ostream& err) {
  err << "sornel: " << what << " '" << Printable(argument) << "'\n";
  WriteUsage(err);
  return Answered(kStatusUsageError);
}

}  // namespace

CommandLineAnswer AnswerCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  if (arguments.empty()) return Runs(Run::kWindow);
  const std::string& first = arguments.front();
  if (first == "--play") {
    const play::ParsedPlayOptions parsed = play::ParsePlayOptions({arguments.begin() + 1, arguments.end()});
    if (!parsed.options) {
      // One line: a script's log shows what was wrong without the whole usage.
      err << "sornel: " << parsed.error << '\n';
      return Answered(kStatusUsageError);
    }
    return Runs(Run::kPlay, *parsed.options);
  }
  if (first == "--measure") {
    const measure::ParsedMeasureOptions parsed = measure::ParseMeasureOptions({arguments.begin() + 1, arguments.end()});
    if (!parsed.options) {
      err << "sornel: " << parsed.error << '\n';
      return Answered(kStatusUsageError);
    }
    CommandLineAnswer answer = Runs(Run::kMeasure);
    answer.measure = *parsed.options;
    return answer;
  }
  if (first != "--help" && first != "--version" && first != "--check")
    return RefuseArgument("unrecognised argument", first, err);
  // --check takes --speakers, once; the first word it does not take is the one refused.
  const std::size_t taken = first == "--check" && arguments.size() > 1 && arguments[1] == "--speakers" ? 2 : 1;
  if (arguments.size() > taken) return RefuseArgument("unexpected argument", arguments[taken], err);
  if (taken == 2) {
    CommandLineAnswer answer = Runs(Run::kCheck);
    answer.check.speakers = true;
    return answer;
  }
  if (first == "--check") return Runs(Run::kCheck);
  if (first == "--help") {
    WriteUsage(out);
  } else {
    out << product::kName << ' ' << product::kVersion << '\n';
  }
  return Answered(0);
}

}  // namespace sornel::app
