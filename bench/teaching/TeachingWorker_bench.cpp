// What an idle teaching worker costs: how often the kernel wakes its thread over ten seconds
// while the trainer is paused (teaching not ready) and while it counts down a studying period.
// The target is at most 10 wake-ups a second; the counters report the measured rate.

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "teaching/TeachingThread.h"

namespace quibrel {
namespace {

// Context switches of one thread of this process, voluntary and not (a wake-up is either).
long ContextSwitches(pid_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  long total = 0;
  std::string key;
  while (status >> key) {
    long value = 0;
    if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
      status >> value;
      total += value;
    }
  }
  return total;
}

class InlineMainThread : public MainThread {
 public:
  void Call(const std::function<void()>& task) override { task(); }
};

enum Scenario { kPaused, kCountingDown };

void BM_IdleWorkerWakeUps(benchmark::State& st) {
  auto flags = std::make_shared<TeachingFlags>();
  auto state = std::make_shared<TeachingState>();
  state->study_list.Append(1);
  state->picker.SetOptions({{1, 15}, {2, 85}});
  state->period.store(3600);

  TeachingLink link;
  link.flags = flags;
  link.main_thread = std::make_shared<InlineMainThread>();
  link.ask = [] { return true; };
  // Counting down: one question is asked at once, then the hour-long period runs.
  flags->set_teaching_enabled(st.range(0) == kCountingDown);

  TeachingThread worker(state, link);
  while (worker.SystemThreadId() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // settled into its wait

  const pid_t tid = worker.SystemThreadId();
  constexpr int kSeconds = 10;
  long wakeups = 0;
  for (auto _ : st) {
    const long before = ContextSwitches(tid);
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    wakeups = ContextSwitches(tid) - before;
  }
  st.counters["wakeups_per_second"] = static_cast<double>(wakeups) / kSeconds;
  st.SetLabel(st.range(0) == kPaused ? "paused" : "counting down");
}

BENCHMARK(BM_IdleWorkerWakeUps)
    ->Arg(kPaused)
    ->Arg(kCountingDown)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace quibrel
