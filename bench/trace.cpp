// The cost of one trace entry at an empty and at a large trace file. Entries are appended, so
// the time per entry stays the same however large the file has grown.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "GlobalFunctions.h"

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

void BM_WriteTrace(benchmark::State& state) {
  TraceFolder folder(state.range(0));
  const std::string entry = "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0";
  for (auto _ : state) WriteTrace(entry);
  state.SetItemsProcessed(state.iterations());
  state.counters["file_MB"] = static_cast<double>(state.range(0)) / (1 << 20);
}

BENCHMARK(BM_WriteTrace)->Arg(0)->Arg(int64_t{50} << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
