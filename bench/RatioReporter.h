// What the benchmark programs share to compare our code with the physical limit measured in the
// same run (the bare client, a plain write):
// - Laps splits an iteration into the parts a user waits for (open, walk), wall and CPU each,
//   as counters averaged over the iterations;
// - the repetitions of all benchmarks of a program run interleaved in random order, so that a
//   slow phase of the shared machine falls on both sides, and the comparison takes the medians;
// - RatioReporter keeps every repetition (time and CPU per iteration, counters) and gives the
//   medians;
// - MemoryProbe measures the heap an operation holds afterwards and the resident memory it
//   takes at its peak.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Sample {
    double Seconds = 0;     // wall time per iteration
    double CpuSeconds = 0;  // CPU time of the benchmark's thread per iteration
    std::map<std::string, double> Counters;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations <= 0) continue;
      Sample sample;
      sample.Seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      sample.CpuSeconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
      for (const auto& [name, counter] : run.counters) sample.Counters[name] = counter.value;
      samples_[KeyOf(run)].push_back(sample);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median over the repetitions of the benchmark `name` ("BM_x", or "BM_x/10" with its
  // arguments); 0 when it did not run.
  double MedianSeconds(const std::string& name) const {
    return Median(name, [](const Sample& s) { return s.Seconds; });
  }
  double MedianCpuSeconds(const std::string& name) const {
    return Median(name, [](const Sample& s) { return s.CpuSeconds; });
  }
  double MedianCounter(const std::string& name, const std::string& counter) const {
    return Median(name, [&](const Sample& s) {
      const auto found = s.Counters.find(counter);
      return found == s.Counters.end() ? 0.0 : found->second;
    });
  }
  size_t Repetitions(const std::string& name) const {
    const auto found = samples_.find(name);
    return found == samples_.end() ? 0 : found->second.size();
  }

 private:
  static std::string KeyOf(const Run& run) {
    return run.run_name.args.empty() ? run.run_name.function_name
                                     : run.run_name.function_name + "/" + run.run_name.args;
  }
  template <typename Get>
  double Median(const std::string& name, Get get) const {
    const auto found = samples_.find(name);
    if (found == samples_.end() || found->second.empty()) return 0.0;
    std::vector<double> values;
    for (const Sample& s : found->second) values.push_back(get(s));
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

  std::map<std::string, std::vector<Sample>> samples_;
};

// Initialises Google Benchmark with the repetitions interleaved in random order; flags on the
// command line come later and win.
inline void InitializeInterleaved(int argc, char** argv, int repetitions) {
  static std::string interleave = "--benchmark_enable_random_interleaving=true";
  static std::string repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
  static std::string noAggregates = "--benchmark_report_aggregates_only=false";
  static std::vector<char*> args;
  args.assign(argv, argv + argc);
  args.insert(args.begin() + 1, {interleave.data(), repeat.data(), noAggregates.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
}

// The memory one operation takes: the heap it holds when it is done (Held) and the resident
// memory above the start at its peak (Peak). Free heap is handed back to the system first, so
// that the peak is not hidden in pages an earlier run left behind.
class MemoryProbe {
 public:
  MemoryProbe() {
    malloc_trim(0);
    // "5" resets the peak resident size to the current one.
    const int fd = open("/proc/self/clear_refs", O_WRONLY);
    if (fd >= 0) {
      peakResettable_ = write(fd, "5", 1) == 1;
      close(fd);
    }
    startRss_ = StatusBytes("VmRSS:");
    startHeap_ = HeapInUse();
  }
  // Call while the operation's result is still held.
  size_t Held() const {
    const size_t heap = HeapInUse();
    return heap > startHeap_ ? heap - startHeap_ : 0;
  }
  size_t Peak() const {
    if (!peakResettable_) return 0;
    const size_t peak = StatusBytes("VmHWM:");
    return peak > startRss_ ? peak - startRss_ : 0;
  }

 private:
  // The heap in use: the chunks of the arenas and the large blocks the allocator maps on their
  // own (a client library's result blocks, a row arena's blocks).
  static size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  }
  static size_t StatusBytes(const char* key) {
    FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) return 0;
    char line[256];
    size_t kb = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
      if (std::strncmp(line, key, std::strlen(key)) == 0) {
        kb = std::strtoull(line + std::strlen(key), nullptr, 10);
        break;
      }
    }
    std::fclose(file);
    return kb * 1024;
  }

  bool peakResettable_ = false;
  size_t startRss_ = 0;
  size_t startHeap_ = 0;
};

// The memory an iteration held afterwards (`held`) and took at its peak, as the counters
// "held_MB" and "peak_MB".
inline void NoteMemory(benchmark::State& state, const MemoryProbe& probe, size_t held) {
  state.counters["held_MB"] = static_cast<double>(held) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(probe.Peak()) / 1e6;
}

// Wall and CPU time of the parts of an iteration: Start, then Lap("open") after the first part,
// Lap("walk") after the next, and so on; Note puts each part's time per iteration into the
// counters "<part>_ms" and "<part>_cpu_ms".
class Laps {
 public:
  void Start() {
    wall_ = std::chrono::steady_clock::now();
    cpu_ = ThreadCpuSeconds();
  }
  void Lap(const std::string& part) {
    const auto wall = std::chrono::steady_clock::now();
    const double cpu = ThreadCpuSeconds();
    Part& p = parts_[part];
    p.Wall += std::chrono::duration<double>(wall - wall_).count();
    p.Cpu += cpu - cpu_;
    wall_ = wall;
    cpu_ = cpu;
  }
  void Note(benchmark::State& state) const {
    for (const auto& [name, part] : parts_) {
      state.counters[name + "_ms"] =
          benchmark::Counter(part.Wall * 1e3, benchmark::Counter::kAvgIterations);
      state.counters[name + "_cpu_ms"] =
          benchmark::Counter(part.Cpu * 1e3, benchmark::Counter::kAvgIterations);
    }
  }

 private:
  struct Part {
    double Wall = 0;
    double Cpu = 0;
  };
  static double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
  std::map<std::string, Part> parts_;
  std::chrono::steady_clock::time_point wall_;
  double cpu_ = 0;
};

// The machine's load (the one-minute average), to be stated beside every figure.
inline double LoadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}
