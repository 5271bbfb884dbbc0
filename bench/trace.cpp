// The cost of one trace entry at an empty trace file and at one of 10 and 100 MB, against the
// plain append of the same bytes (open, write, close) at the same sizes in the same run. Entries
// are appended, so the time per entry stays the same however large the file has grown. Prints
// the ratios of the medians of interleaved repetitions.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/RatioReporter.h"
#include "framework/GlobalFunctions.h"

namespace {

// A scratch TEMP folder with a trace file of the given size.
class TraceFolder {
 public:
  explicit TraceFolder(int64_t size) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qmbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (const char* old = getenv("TEMP")) oldTemp_ = old;
    hadTemp_ = getenv("TEMP") != nullptr;
    setenv("TEMP", path_.c_str(), 1);
    Fill(size);
  }
  ~TraceFolder() {
    if (hadTemp_) {
      setenv("TEMP", oldTemp_.c_str(), 1);
    } else {
      unsetenv("TEMP");
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  // Real entries (not a sparse file), as a long-running process leaves them.
  void Fill(int64_t size) {
    const std::string line =
        "\r\nSELECT t1.LuPersonId, t1.LuPersonName FROM LuPerson t1 WHERE t1.LuPersonId = 4711";
    std::string block;
    while (block.size() < (1u << 20)) block += line;
    int fd = open(TraceFileName().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int64_t written = 0; written < size;) {
      const auto chunk = static_cast<size_t>(std::min<int64_t>(size - written, block.size()));
      if (write(fd, block.data(), chunk) != static_cast<ssize_t>(chunk)) break;
      written += static_cast<int64_t>(chunk);
    }
    close(fd);
  }

  std::string path_;
  std::string oldTemp_;
  bool hadTemp_ = false;
};

const std::string kEntry = "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0";
constexpr int kRepetitions = 7;
constexpr int64_t kSizes[] = {0, int64_t{10} << 20, int64_t{100} << 20};

void BM_WriteTrace(benchmark::State& state) {
  TraceFolder folder(state.range(0));
  for (auto _ : state) WriteTrace(kEntry);
  state.SetItemsProcessed(state.iterations());
}

// The physical limit: the same bytes appended by hand to the same file.
void BM_PlainAppend(benchmark::State& state) {
  TraceFolder folder(state.range(0));
  const std::string line = "\r\n" + kEntry;
  const std::string fileName = TraceFileName();
  for (auto _ : state) {
    const int fd = open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      state.SkipWithError("append failed");
    }
    close(fd);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_WriteTrace)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->Arg(kSizes[2])
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainAppend)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->Arg(kSizes[2])
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  InitializeInterleaved(argc, argv, kRepetitions);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("medians of %zu interleaved repetitions\n", reporter.Repetitions("BM_WriteTrace/0"));
  for (const int64_t size : kSizes) {
    const std::string arg = "/" + std::to_string(size);
    const double ours = reporter.MedianSeconds("BM_WriteTrace" + arg);
    const double plain = reporter.MedianSeconds("BM_PlainAppend" + arg);
    if (ours > 0 && plain > 0) {
      std::printf("trace file of %3lld MB: WriteTrace %.1f us, plain append %.1f us (%.2f times)\n",
                  static_cast<long long>(size >> 20), ours * 1e6, plain * 1e6, ours / plain);
    }
  }
  benchmark::Shutdown();
  return 0;
}
