#pragma once
// The engine log: one line per call on standard output, "Ormix: <text><number>", flushed at once.
// Off by default; only a switch value of exactly 1 turns it on (SetEngineLogging).
//
// Threads: any. The switch is atomic; lines from different threads do not interleave within a line.

void OrmixLog(const char* text);
void OrmixLog(const char* text, long long number);

// Stores the switch; logging is on only while it equals 1.
void SetEngineLogSwitch(int flag);
int EngineLogSwitch();
