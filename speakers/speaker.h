#pragma once
// Speakers by name: every channel position the sound servers know, with the short name people and PipeWire
// write ("FC"), the server's own name ("front-center"), the side of the reference recording it plays when it
// plays alone, and its turn when the speakers of a sink are played one after the other.
//
// The turn is a receiver's test tone's (and speaker-test's): clockwise from front-left, FL FLC FC FRC FR SR RR
// RC RL SL, then the top speakers (front left, centre and right, rear right, centre and left, then the top
// centre), then the AUX channels in their order, the LFE last.
//
// The side: a speaker on the left or on the centre line (FC, RC, LFE, the top centre ones, MONO) plays the
// recording's left side, one on the right its right side. AUX channels carry no position; an interface's
// outputs pair up as 1-2, 3-4, ..., so an even one (AUX0, AUX2, ...) plays the left side and an odd one the
// right.
//
// Threads: any (constant tables).

#include <optional>
#include <string>
#include <string_view>

namespace sornel::speakers {

enum class Side { kLeft, kRight };

// A speaker position: the named positions first, then AUX0 to AUX63.
using Speaker = int;

inline constexpr int kAuxChannels = 64;

// How many positions there are (named ones and AUX channels): speakers are 0 to SpeakerCount() - 1.
int SpeakerCount();

// "FL", "LFE", "AUX3".
std::string ShortName(Speaker speaker);
// The server's name: "front-left", "lfe", "aux3".
std::string ServerName(Speaker speaker);
Side SideOf(Speaker speaker);
// Its place when the speakers are played one after the other: lower first.
int Turn(Speaker speaker);
bool IsLfe(Speaker speaker);

// The speaker a word names, in any letter case: a short name ("fc", "AUX12"), a server's name ("front-center",
// "rear-right", "aux3") or one of the words people use for the common ones ("left", "right", "center", "centre",
// "subwoofer"). Nothing for anything else.
std::optional<Speaker> SpeakerNamed(std::string_view word);

}  // namespace sornel::speakers
