// BM_LoadRecording: what one press of "PINK !" costs before playback can start: the whole
// perfect.wav entry read out of the embedded archive into a bank, through the program's own stream
// path (blob registry, zip entry stream, buffered stream). Each iteration releases the previous
// bank first, as the press does. The counter page_faults is the page faults (minor and major) of the
// process per load: fresh pages mapped for the bank and for whatever the load reads through.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>

#include "streams/bank.h"
#include "streams/recording.h"
#include "streams/zip_stream.h"

namespace {

long PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

void BM_LoadRecording(benchmark::State& state) {
  sornel::RegisterEmbeddedRecording();
  sornel::StartZipStreamModule();
  int64_t bytes = 0;
  long faults = 0;
  std::shared_ptr<TBank> bank;
  for (auto _ : state) {
    bank.reset();
    const long before = PageFaults();
    bank = TBank::Load("zip::incbin::perfect.zip//perfect.wav");
    faults += PageFaults() - before;
    if (!bank) {
      state.SkipWithError("the embedded recording did not load");
      return;
    }
    bytes += bank->Size();
    benchmark::DoNotOptimize(bank->Buf());
  }
  state.SetBytesProcessed(bytes);
  state.counters["page_faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LoadRecording)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
