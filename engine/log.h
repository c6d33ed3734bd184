#pragma once
// The engine log: one line per call on standard output, "Ormix: <text><number>", flushed at once.
// Off by default; only a switch value of exactly 1 turns it on (SetEngineLogging).
//
// Threads: any. The switch is atomic; lines from different threads do not interleave within a line.
// On the output thread (engine/output_thread.h) a line is not written there: it is queued (text cut
// to 119 bytes; lines beyond 256 waiting are dropped) and written by the engine's service thread,
// in order. Any line written elsewhere first writes the queued ones, so the log keeps the order in
// which the lines were made.

namespace sornel {

void OrmixLog(const char* text);
void OrmixLog(const char* text, long long number);

// Stores the switch; logging is on only while it equals 1.
void SetEngineLogSwitch(int flag);

// Writes the lines queued on the output thread. Threads: any but the output thread (the engine's
// service thread in practice).
void WriteQueuedLogLines();

}  // namespace sornel
