// The cost of one trace entry at an empty trace file and at one of 10 and 100 MB (times
// --scale=N), against the least work for the same result at the same sizes in the same run: the
// same bytes appended by hand (open with O_APPEND, write, close), so that every entry is in the
// file when the call returns, as the trace's are. Beside it, for reference, the same lines through
// stdio (fopen in append mode, fputs, fclose). Entries are appended, so the time per entry stays
// the same however large the file has grown. After every repetition each side's file must have
// grown by exactly its entries and end with the entry. Prints the ratios of the medians of
// interleaved repetitions, with the machine's load.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchDatabase.h"
#include "bench/RatioReporter.h"
#include "framework/GlobalFunctions.h"

namespace {

// A scratch folder with a trace file of the given size.
class TraceFolder {
 public:
  explicit TraceFolder(int64_t size) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qmbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    Fill(size);
  }
  ~TraceFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TraceFolder(const TraceFolder&) = delete;
  TraceFolder& operator=(const TraceFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string FileName() const { return path_ + "/TarvikTrace.txt"; }

 private:
  // Real entries (not a sparse file), as a long-running process leaves them.
  void Fill(int64_t size) {
    const std::string line =
        "\r\nSELECT t1.LuPersonId, t1.LuPersonName FROM LuPerson t1 WHERE t1.LuPersonId = 4711";
    std::string block;
    while (block.size() < (1u << 20)) block += line;
    const int fd = open(FileName().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create the trace file");
    for (int64_t written = 0; written < size;) {
      const auto chunk = static_cast<size_t>(std::min<int64_t>(size - written, block.size()));
      if (write(fd, block.data(), chunk) != static_cast<ssize_t>(chunk)) break;
      written += static_cast<int64_t>(chunk);
    }
    close(fd);
  }

  std::string path_;
};

const std::string kEntry = "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0";
const std::string kLine = "\r\n" + kEntry;
constexpr int kRepetitions = 7;
constexpr int kIterations = 20000;
constexpr int64_t kDefaultSizes[] = {0, int64_t{10} << 20, int64_t{100} << 20};

// The folders of the run by the size they started at; each side appends to its own file.
std::map<std::string, std::unique_ptr<TraceFolder>> g_folders;

TraceFolder& FolderOf(const std::string& side, int64_t size) {
  return *g_folders.at(side + "/" + std::to_string(size));
}

int64_t FileSize(const std::string& fileName) {
  struct stat info {};
  return stat(fileName.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// Whether the file grew by `entries` lines since `before` and ends with the line.
bool Grew(benchmark::State& state, const std::string& fileName, int64_t before, int64_t entries) {
  const int64_t after = FileSize(fileName);
  std::string tail(kLine.size(), '\0');
  const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  const bool read =
      fd >= 0 && pread(fd, tail.data(), tail.size(), after - static_cast<int64_t>(tail.size())) ==
                     static_cast<ssize_t>(tail.size());
  if (fd >= 0) close(fd);
  if (after - before != entries * static_cast<int64_t>(kLine.size()) || !read || tail != kLine) {
    state.SkipWithError("the file did not grow by the entries");
    return false;
  }
  return true;
}

void BM_WriteTrace(benchmark::State& state) {
  TraceFolder& folder = FolderOf("trace", state.range(0));
  setenv("TEMP", folder.Path().c_str(), 1);
  const std::string fileName = TraceFileName();
  const int64_t before = FileSize(fileName);
  for (auto _ : state) WriteTrace(kEntry);
  Grew(state, fileName, before, state.iterations());
  state.SetItemsProcessed(state.iterations());
}

// The limit: the same bytes appended by hand to a file of the same size.
void BM_PlainAppend(benchmark::State& state) {
  const std::string fileName = FolderOf("plain", state.range(0)).FileName();
  const int64_t before = FileSize(fileName);
  for (auto _ : state) {
    const int fd = open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, kLine.data(), kLine.size()) != static_cast<ssize_t>(kLine.size())) {
      state.SkipWithError("append failed");
    }
    close(fd);
  }
  Grew(state, fileName, before, state.iterations());
  state.SetItemsProcessed(state.iterations());
}

// For reference: the same lines through stdio.
void BM_StdioAppend(benchmark::State& state) {
  const std::string fileName = FolderOf("stdio", state.range(0)).FileName();
  const int64_t before = FileSize(fileName);
  for (auto _ : state) {
    std::FILE* file = std::fopen(fileName.c_str(), "ab");
    if (file == nullptr || std::fputs(kLine.c_str(), file) < 0) state.SkipWithError("fputs failed");
    if (file != nullptr) std::fclose(file);
  }
  Grew(state, fileName, before, state.iterations());
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  const int scale = BenchScale(argc, argv);
  InitializeInterleaved(argc, argv, kRepetitions);
  std::vector<int64_t> sizes;
  for (const int64_t size : kDefaultSizes) sizes.push_back(size * scale);
  for (const int64_t size : sizes) {
    for (const char* side : {"trace", "plain", "stdio"}) {
      g_folders[std::string(side) + "/" + std::to_string(size)] =
          std::make_unique<TraceFolder>(size);
    }
    for (auto* bm : {benchmark::RegisterBenchmark("BM_WriteTrace", BM_WriteTrace),
                     benchmark::RegisterBenchmark("BM_PlainAppend", BM_PlainAppend),
                     benchmark::RegisterBenchmark("BM_StdioAppend", BM_StdioAppend)}) {
      bm->Arg(size)->Iterations(kIterations)->Unit(benchmark::kMicrosecond);
    }
  }
  RatioReporter reporter;
  const double loadBefore = LoadAverage();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("medians of %zu interleaved repetitions; load %.1f before, %.1f after\n",
              reporter.Repetitions("BM_WriteTrace/0"), loadBefore, LoadAverage());
  for (const int64_t size : sizes) {
    const std::string arg = "/" + std::to_string(size);
    const double ours = reporter.MedianSeconds("BM_WriteTrace" + arg);
    const double plain = reporter.MedianSeconds("BM_PlainAppend" + arg);
    const double stdio = reporter.MedianSeconds("BM_StdioAppend" + arg);
    if (ours > 0 && plain > 0) {
      std::printf(
          "trace file of %4lld MB: WriteTrace / plain append %.2f (%.1f us against %.1f us); "
          "stdio %.1f us (%.2f times the plain append)\n",
          static_cast<long long>(size >> 20), ours / plain, ours * 1e6, plain * 1e6, stdio * 1e6,
          stdio / plain);
    }
  }
  g_folders.clear();
  benchmark::Shutdown();
  return 0;
}
