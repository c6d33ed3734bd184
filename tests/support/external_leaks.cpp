// Compiled into every test executable that constructs RtAudio. RtAudio's PulseAudio back end
// leaves small libpulse allocations behind when it probes the server's devices (its device-info
// callback never frees them); they are neither ours nor reachable for us to free, so the leak
// checker of the sanitizer builds is told to ignore allocations made inside libpulse.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }
