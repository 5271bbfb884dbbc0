// A console reporter that also notes the time per iteration of every run, so that a benchmark
// program can print the ratio of two of its runs (ours against the bare client).
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations > 0) {
        seconds_[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The run of the benchmark `name` (its run name may carry arguments: "name/min_time:2.000").
  double Seconds(const std::string& name) const {
    for (const auto& [run, seconds] : seconds_) {
      if (run == name || run.rfind(name + "/", 0) == 0) return seconds;
    }
    return 0.0;
  }

 private:
  std::map<std::string, double> seconds_;
};
