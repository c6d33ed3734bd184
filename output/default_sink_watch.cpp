#include "output/default_sink_watch.h"

#include <pulse/pulseaudio.h>

#include <mutex>

#include "engine/background_threads.h"

namespace sornel {

struct DefaultSinkWatch::State {
  mutable std::mutex lock;
  std::string sink;             // guarded by lock
  pa_mainloop* loop = nullptr;  // guarded by lock while the thread runs; null once it has ended
  std::atomic<uint64_t> changes{0};
  std::atomic<bool> alive{true};
  std::atomic<bool> quit{false};

  void Take(const char* name) {
    const std::lock_guard<std::mutex> guard(lock);
    const std::string now = name ? name : "";
    if (now == sink) return;
    if (!sink.empty()) changes.fetch_add(1, std::memory_order_release);
    sink = now;
  }
};

namespace {

void AskServer(pa_context* context, DefaultSinkWatch::State* state) {
  auto answer = [](pa_context*, const pa_server_info* info, void* user) {
    if (info) static_cast<DefaultSinkWatch::State*>(user)->Take(info->default_sink_name);
  };
  if (pa_operation* asked = pa_context_get_server_info(context, answer, state)) pa_operation_unref(asked);
}

// The thread's whole life: connect, ask, subscribe, then wait for the server's reports until told to quit or the
// connection ends.
void Watch(const std::shared_ptr<DefaultSinkWatch::State>& state) {
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = loop ? pa_context_new(pa_mainloop_get_api(loop), "Sornel") : nullptr;
  {
    const std::lock_guard<std::mutex> guard(state->lock);
    state->loop = loop;
  }
  if (context) {
    pa_context_set_state_callback(
        context,
        [](pa_context* c, void* user) {
          auto* s = static_cast<DefaultSinkWatch::State*>(user);
          const pa_context_state_t now = pa_context_get_state(c);
          if (now == PA_CONTEXT_READY) {
            pa_context_set_subscribe_callback(
                c,
                [](pa_context* c2, pa_subscription_event_type_t, uint32_t, void* u) {
                  AskServer(c2, static_cast<DefaultSinkWatch::State*>(u));
                },
                user);
            if (pa_operation* subscribed = pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
              pa_operation_unref(subscribed);
            AskServer(c, s);
          } else if (!PA_CONTEXT_IS_GOOD(now)) {
            s->alive.store(false);
          }
        },
        state.get());
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) state->alive.store(false);
    while (state->alive.load() && !state->quit.load()) {
      if (pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  state->alive.store(false);
  {
    const std::lock_guard<std::mutex> guard(state->lock);
    state->loop = nullptr;
  }
  if (loop) pa_mainloop_free(loop);
}

void Stop(const std::shared_ptr<DefaultSinkWatch::State>& state) {
  state->quit.store(true);
  const std::lock_guard<std::mutex> guard(state->lock);
  if (state->loop) pa_mainloop_wakeup(state->loop);
}

}  // namespace

DefaultSinkWatch::DefaultSinkWatch() : state_(std::make_shared<State>()) {
  StartBackgroundThread([state = state_] { Watch(state); }, [state = state_] { Stop(state); });
}

DefaultSinkWatch::~DefaultSinkWatch() { Stop(state_); }

std::string DefaultSinkWatch::DefaultSink() const {
  const std::lock_guard<std::mutex> guard(state_->lock);
  return state_->sink;
}

uint64_t DefaultSinkWatch::Changes() const { return state_->changes.load(std::memory_order_acquire); }

bool DefaultSinkWatch::Alive() const { return state_->alive.load(); }

}  // namespace sornel
