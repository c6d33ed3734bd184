// Under LeakSanitizer: fontconfig, which Qt uses to find fonts, keeps caches allocated until the process ends
// and never frees them. Those are not this project's leaks; every other leak is still reported.
// The sanitizer runtime calls this hook when it starts; without a sanitizer nothing calls it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
