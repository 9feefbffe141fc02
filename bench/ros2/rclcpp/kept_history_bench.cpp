// Memory a reliable writer keeps once its 2 MB samples are acknowledged:
// VOLATILE (drops them, which Fast DDS 2.9 can deadlock on) beside
// TRANSIENT_LOCAL (keeps the last `depth`) and TRANSIENT_LOCAL whose
// acknowledged samples are then cleared, which is what the client
// library's reliable writers hold (they keep their samples as
// TRANSIENT_LOCAL ones do until the sweeper clears them, while offering
// VOLATILE); keep last 10, one reader in
// the same process. Every writer holds on to the payload buffers it has
// used; the figure is the growth of the process's resident memory over 30
// samples, each acknowledged before the next is written. Run one durability
// per process (--benchmark_filter=durability:N) for figures of its own.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "raw_fastdds.hpp"

namespace {

constexpr size_t kSampleBytes = 2u << 20;
constexpr uint32_t kSamples = 30;

double ResidentMiB() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

uint32_t domain() { return static_cast<uint32_t>(getpid() % 100) + 101; }

void KeptAfterAcknowledgement(benchmark::State& state) {
  const bool keep_acknowledged = state.range(0) != 0;
  const bool swept = state.range(0) == 2;
  const std::string topic = keep_acknowledged ? "kept_transient_local" : "kept_volatile";
  raw::Participant writer_side(domain());
  raw::Participant reader_side(domain());
  raw::Waiter waiter;
  auto* writer = writer_side.writer(topic, keep_acknowledged);
  reader_side.reader(topic, &waiter);
  while (raw::matched(writer) == 0) usleep(1000);
  raw::Blob blob;
  blob.data.assign(kSampleBytes, 7);
  const double before = ResidentMiB();
  for (auto _ : state) {
    for (uint32_t seq = 1; seq <= kSamples; ++seq) {
      blob.seq = seq;
      if (!raw::write(writer, blob) || !waiter.wait_for(seq)) {
        state.SkipWithError("a sample was not delivered");
        return;
      }
      if (writer->wait_for_acknowledgments(eprosima::fastrtps::Duration_t(5, 0)) ==
              ReturnCode_t::RETCODE_OK &&
          swept) {
        size_t removed = 0;
        writer->clear_history(&removed);
      }
    }
  }
  state.counters["kept_MiB"] = ResidentMiB() - before;
}
// 0: VOLATILE, 1: TRANSIENT_LOCAL, 2: TRANSIENT_LOCAL swept once acknowledged.
BENCHMARK(KeptAfterAcknowledgement)->Arg(0)->Arg(1)->Arg(2)->ArgName("durability")->Iterations(1);

}  // namespace
