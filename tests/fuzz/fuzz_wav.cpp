// Arbitrary bytes as a bank through the loader registry; whatever loads is then filled and seeked
// with loop modes, counts and positions taken from the input's second half. The decoder must never read
// outside the sample data, never hand out more than asked, and never loop forever.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/music.h"
#include "engine/tmusic.h"
#include "output/loader.h"
#include "output/wav.h"
#include "streams/bank.h"

namespace {
struct Controls {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  int Next() {
    if (at >= size) return 0;
    int v = data[at++];
    if (at < size) v |= data[at++] << 8;
    return v;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::once_flag started;
  std::call_once(started, sornel::StartWavModule);
  auto bank = std::make_shared<TBank>(data, static_cast<int32_t>(size));
  std::shared_ptr<TMusic> music = OrmixLoader::Load(bank);
  if (!music) return 0;
  auto* player = static_cast<WavPlayer*>(music->Music);
  const int dataBytes = player->dataEnd - player->dataStart;
  if (dataBytes < 0 || player->dataEnd > static_cast<int>(size)) __builtin_trap();

  // The controls: the input's second half read again from its start, two bytes (little-endian) per value;
  // it is as arbitrary as any other part.
  std::vector<uint8_t> tail(data, data + size);
  Controls controls{tail.data() + size / 2, size - size / 2};
  std::vector<uint8_t> out(8192 + 16);
  for (int round = 0; round < 16; ++round) {
    const int op = controls.Next();
    player->SetLoopMode(op & 1);
    if (op & 2) {
      player->Seek(controls.Next() - 1000, (op >> 2) & 3);
    } else {
      const int count = controls.Next() % 8193;
      std::memset(out.data() + count, 0xA5, 16);
      const int n = player->FillBuffer(out.data(), count);
      if (n < 0 || n > count) __builtin_trap();
      for (int i = 0; i < 16; ++i)
        if (out[static_cast<size_t>(count + i)] != 0xA5) __builtin_trap();  // wrote past the count
      // Every byte handed out is a byte of the sample data.
      if (n > 0 && dataBytes == 0) __builtin_trap();
    }
    if (player->position.load() < 0 || player->position.load() > dataBytes) __builtin_trap();
  }
  return 0;
}
