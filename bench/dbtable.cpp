// Opening a table object on 100,000 rows of a wide table against fetching the same rows with the
// bare MariaDB client, in the same run on the private test server (scripts/db-start), in a
// scratch database of its own. Both sides are timed from the statement to the release of the
// rows (the table object's Close as the client's free). Prints the ratios of the medians of
// interleaved repetitions, wall time and CPU (goals: 1.1 and 1.5 at most), and the memory the
// open table object holds and takes at its peak against the raw size of the data (goals: 2.5
// and 3 at most).
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/BareClient.h"
#include "bench/BenchDatabase.h"
#include "bench/RatioReporter.h"
#include "bench/WideTable.h"
#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"

namespace {

constexpr int kRows = 100000;
constexpr int kRepetitions = 11;

std::string g_database;  // the scratch database of the run
size_t g_rawBytes = 0;   // the bytes of all values as the server sends them

void BM_BareClient(benchmark::State& state) {
  MYSQL* mysql = BareConnect(g_database.c_str());
  const std::string sql = "SELECT * FROM BenchWide";
  for (auto _ : state) {
    state.PauseTiming();
    MemoryProbe probe;
    state.ResumeTiming();
    if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
      state.SkipWithError(mysql_error(mysql));
      break;
    }
    MYSQL_RES* result = mysql_store_result(mysql);
    const unsigned fields = mysql_num_fields(result);
    int64_t rows = 0;
    size_t bytes = 0;
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
      const unsigned long* lengths = mysql_fetch_lengths(result);
      for (unsigned i = 0; i < fields; ++i) {
        if (row[i] != nullptr) bytes += lengths[i];
      }
      ++rows;
    }
    state.PauseTiming();
    const size_t held = probe.Held();
    state.ResumeTiming();
    mysql_free_result(result);
    state.PauseTiming();
    NoteMemory(state, probe, held);
    g_rawBytes = bytes;
    if (rows != kRows) state.SkipWithError("wrong row count");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  mysql_close(mysql);
}

void BM_TableObject(benchmark::State& state) {
  auto table = CDbTable::CreateForTable("BenchWide", true, true);
  table->TraceLevel = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MemoryProbe probe;
    state.ResumeTiming();
    table->Reopen();
    state.PauseTiming();
    const size_t held = probe.Held();
    const int rows = table->RecordCount();
    state.ResumeTiming();
    table->Close();
    state.PauseTiming();
    NoteMemory(state, probe, held);
    if (rows != kRows) state.SkipWithError("wrong row count");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_BareClient)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TableObject)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  InitializeInterleaved(argc, argv, kRepetitions);
  if (!BenchDatabaseAnswers()) return 1;
  RatioReporter reporter;
  {
    ScratchDatabase scratch("dbtable");
    g_database = scratch.Name();
    FillWideTable(g_database, kRows);
    TestAppConfig app("MySQL", g_database);
    GetAppManager(app.AppDir())->Init(6, 1);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    FreeAppManager();
  }
  const char* bare = "BM_BareClient";
  const char* ours = "BM_TableObject";
  std::printf("medians of %zu interleaved repetitions\n", reporter.Repetitions(ours));
  if (reporter.MedianSeconds(bare) > 0 && reporter.MedianSeconds(ours) > 0) {
    std::printf(
        "table object / bare client: wall %.2f (goal: 1.1 at most), CPU %.2f (goal: 1.5 "
        "at most)\n",
        reporter.MedianSeconds(ours) / reporter.MedianSeconds(bare),
        reporter.MedianCpuSeconds(ours) / reporter.MedianCpuSeconds(bare));
  }
  if (g_rawBytes > 0) {
    const double raw = static_cast<double>(g_rawBytes) / 1e6;
    const auto line = [&](const char* who, const char* name) {
      const double held = reporter.MedianCounter(name, "held_MB");
      const double peak = reporter.MedianCounter(name, "peak_MB");
      std::printf("%s: held %.1f MB (%.2f times the raw data), peak %.1f MB (%.2f times)\n", who,
                  held, held / raw, peak, peak / raw);
    };
    std::printf("raw data: %.1f MB\n", raw);
    line("table object", ours);
    line("bare client ", bare);
    std::printf("goals for the table object: held 2.5 times at most, peak 3 times at most\n");
  }
  benchmark::Shutdown();
  return 0;
}
