// Registering the secrets of one request: time and peak heap of a request of
// short list items under a secret-speaking name, the shape that gives a
// registration the most values per byte, and under an ordinary name (no
// value to register, every item read). The heap is counted by this
// program's own operator new, so each size's peak is its own.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "utils/credential_mask.h"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void Count(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t live = g_live += malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size);
  Count(p);
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

// `megabytes` MB of distinct "- pw0000001" items under "passwords:", or
// under "frames:" (no secret: every item is read).
std::string ShortListItems(int megabytes, bool secret) {
  const std::size_t size = static_cast<std::size_t>(megabytes) << 20;
  std::string text = secret ? "task_type: dirt\npasswords:\n" : "task_type: dirt\nframes:\n";
  char item[32];
  for (unsigned i = 0; text.size() < size; ++i) {
    std::snprintf(item, sizeof item, "- pw%07u\n", i);
    text += item;
  }
  return text;
}

void BM_RegisterShortListItems(benchmark::State& state) {
  const std::string request = ShortListItems(static_cast<int>(state.range(0)), state.range(1) != 0);
  const std::size_t base = g_live.load();
  g_peak = base;
  for (auto _ : state) {
    const auto registered = nuvexia::perception::utils::RegisterRequestSecrets(request);
  }
  state.counters["peak_heap_MB"] = static_cast<double>(g_peak.load() - base) / (1 << 20);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * request.size()));
}
BENCHMARK(BM_RegisterShortListItems)
    ->ArgNames({"MB", "secret"})
    ->Args({1, 1})
    ->Args({16, 1})
    ->Args({1, 0})
    ->Args({16, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
