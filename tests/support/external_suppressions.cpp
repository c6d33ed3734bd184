// Compiled into every test executable that constructs RtAudio. RtAudio's PulseAudio back end
// leaves small libpulse allocations behind when it probes the server's devices (its device-info
// callback never frees them); they are neither ours nor reachable for us to free, so the leak
// checker of the sanitizer builds is told to ignore allocations made inside libpulse.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }

// ThreadSanitizer sees libpulse's own locking only in part (the library is not instrumented) and
// reports races inside it; those are not ours either.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libpulse.so.0\ncalled_from_lib:libpulsecommon-16.1.so\nrace:libpulsecommon-16.1.so\n"
         "race:libpulse.so.0\n";
}
