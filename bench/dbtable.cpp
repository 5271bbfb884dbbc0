// Opening a table object on 100,000 rows of a wide table against fetching the same rows with the
// bare MariaDB client, in the same run on the private test server (scripts/db-start), in a
// scratch database of its own. Prints the ratio of the two (goal: under 2) and the memory the
// open table object takes against the raw size of the data.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CAppManaging.h"
#include "CDbObjects.h"
#include "RatioReporter.h"
#include "TestAppConfig.h"
#include "TestDatabase.h"
#include "WideTable.h"

namespace {

constexpr int kRows = 100000;

std::string g_database;   // the scratch database of the run
size_t g_rawBytes = 0;    // the bytes of all values as the server sends them
size_t g_tableBytes = 0;  // the heap the open table object holds

// Over TCP, as the application's connection does.
MYSQL* BareConnect(const char* database) {
  const TestDatabaseFacts& f = GetTestDatabaseFacts();
  MYSQL* mysql = mysql_init(nullptr);
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (mysql_real_connect(mysql, f.Host.c_str(), f.User.c_str(), f.Password.c_str(), database,
                         f.Port, nullptr, 0) == nullptr) {
    std::fprintf(stderr, "connect: %s\n", mysql_error(mysql));
    std::exit(1);
  }
  return mysql;
}

void BM_BareClient(benchmark::State& state) {
  MYSQL* mysql = BareConnect(g_database.c_str());
  const std::string sql = "SELECT * FROM BenchWide";
  for (auto _ : state) {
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
    mysql_free_result(result);
    g_rawBytes = bytes;
    if (rows != kRows) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  mysql_close(mysql);
}

void BM_TableObject(benchmark::State& state) {
  auto table = CDbTable::CreateForTable("BenchWide", true, true);
  table->TraceLevel = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const size_t before = mallinfo2().uordblks;
    state.ResumeTiming();
    table->Reopen();
    state.PauseTiming();
    const size_t after = mallinfo2().uordblks;
    g_tableBytes = after > before ? after - before : 0;
    if (table->RecordCount() != kRows) state.SkipWithError("wrong row count");
    table->Close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_BareClient)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TableObject)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string problem;
  if (!TestDatabaseAnswers(&problem)) {
    std::fprintf(stderr, "no test database (scripts/db-start): %s\n", problem.c_str());
    return 1;
  }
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
  const double bare = reporter.Seconds("BM_BareClient");
  const double table = reporter.Seconds("BM_TableObject");
  if (bare > 0 && table > 0) {
    std::printf("table object / bare client: %.2f (goal: under 2)\n", table / bare);
  }
  if (g_rawBytes > 0) {
    std::printf("memory of the open table object: %.1f MB, raw data: %.1f MB (%.1f times)\n",
                g_tableBytes / 1e6, g_rawBytes / 1e6,
                static_cast<double>(g_tableBytes) / static_cast<double>(g_rawBytes));
  }
  benchmark::Shutdown();
  return 0;
}
