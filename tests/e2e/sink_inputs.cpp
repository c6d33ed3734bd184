/*
 * Asks the PulseAudio server for its sink inputs through a private connection that lives for one
 * call. The caller's own thread drives the main loop by polling, first until the context is ready,
 * then until the listing ends, and the callback fills the result while the loop is being iterated.
 */
#include "tests/e2e/sink_inputs.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>

#include <chrono>
#include <memory>
#include <thread>

namespace sornel::e2e {

namespace {

using Properties = std::map<std::string, std::string>;

// Called once per sink input, then a last time with `endOfList` set and no entry to read.
void AddSinkInput(pa_context*, const pa_sink_input_info* info, int endOfList, void* userdata) {
  if (endOfList != 0 || info == nullptr) return;
  Properties properties;
  void* state = nullptr;
  while (const char* key = pa_proplist_iterate(info->proplist, &state)) {
    // Null when the value is not text; the key is then kept with an empty string.
    const char* value = pa_proplist_gets(info->proplist, key);
    properties[key] = value != nullptr ? value : "";
  }
  static_cast<std::vector<Properties>*>(userdata)->push_back(std::move(properties));
}

}  // namespace

std::vector<Properties> SinkInputProperties(std::string* why) {
  constexpr auto kLimit = std::chrono::seconds(5);
  // One deadline for both waits: if connecting takes 4 s, the listing has 1 s left.
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop(pa_mainloop_new(), pa_mainloop_free);
  // Declared after `loop`, so it is released first, while the main loop it uses still exists.
  std::unique_ptr<pa_context, decltype(&pa_context_unref)> context(
      pa_context_new(pa_mainloop_get_api(loop.get()), "sornel-e2e"), pa_context_unref);
  std::vector<Properties> inputs;
  // Runs the loop without blocking until `done` or the deadline.
  auto runUntil = [&](auto done) {
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pa_mainloop_iterate(loop.get(), 0, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  };
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
    *why = "cannot connect to the sound server";
    return {};
  }
  const bool ready = runUntil([&] {
    const pa_context_state_t state = pa_context_get_state(context.get());
    // A failed or ended connection also stops the wait, so a refusal is reported at once; the
    // state is therefore checked again below.
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!ready || pa_context_get_state(context.get()) != PA_CONTEXT_READY) {
    *why = "the sound server did not accept the connection";
    return {};
  }
  pa_operation* listing = pa_context_get_sink_input_info_list(context.get(), AddSinkInput, &inputs);
  const bool listed =
      listing != nullptr && runUntil([&] { return pa_operation_get_state(listing) != PA_OPERATION_RUNNING; });
  if (listing != nullptr) pa_operation_unref(listing);
  pa_context_disconnect(context.get());
  if (!listed) {
    *why = "the sound server did not list its sink inputs within 5 s";
    return {};
  }
  return inputs;
}

}  // namespace sornel::e2e
