// BM_LoadRecording: what one press of "PINK !" costs before playback can start: the whole
// perfect.wav entry inflated out of the embedded archive into a bank, through the program's own
// stream path (blob registry, zip entry stream, buffered stream).

#include <benchmark/benchmark.h>

#include "streams/bank.h"
#include "streams/recording.h"
#include "streams/zip_stream.h"

namespace {

void BM_LoadRecording(benchmark::State& state) {
  RegisterEmbeddedRecording();
  StartZipStreamModule();
  int64_t bytes = 0;
  for (auto _ : state) {
    auto bank = TBank::Load("zip::incbin::perfect.zip//perfect.wav");
    if (!bank) {
      state.SkipWithError("the embedded recording did not load");
      return;
    }
    bytes += bank->Size();
    benchmark::DoNotOptimize(bank->Buf());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_LoadRecording)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
