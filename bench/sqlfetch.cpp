// Fetching 100,000 rows (times --scale=N) of a wide table through TSQLQuery (driver library,
// values as variants) against the least the bare MariaDB client needs for the same result, in the
// same run on the private test server (scripts/db-start), in a scratch database of its own:
// - fetched whole: TSQLQuery::Open and a walk over every value of every row, against the bare
//   client's stored result walked the same way;
// - read forward as the server sends (the table objects' path): ReadForward converting every
//   row, against the bare client reading its rows as they come.
// The bare client converts every value as a caller needs it (numbers and dates into values,
// BareClient.h), and both sides fold every value into a checksum that must agree. Prints the
// ratios of the medians of interleaved repetitions, wall time and CPU, with the machine's load;
// goals: wall 1.1 and CPU 1.5 at most.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BareClient.h"
#include "bench/BenchDatabase.h"
#include "bench/RatioReporter.h"
#include "bench/WideTable.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"
#include "tests/support/TestDatabase.h"

namespace {

constexpr int kDefaultRows = 100000;
constexpr int kRepetitions = 11;

int g_rows = kDefaultRows;
std::string g_database;  // the scratch database of the run
// The checksums of the values each benchmark read (by name).
std::map<std::string, uint64_t> g_sums;

std::vector<std::string> DriverParams() {
  const TestDatabaseFacts& f = GetTestDatabaseFacts();
  std::vector<std::string> lines;
  if (!f.Socket.empty()) {
    lines = {"HostName=localhost", "Socket=" + f.Socket};
  } else {
    lines = {"HostName=" + f.Host, "Port=" + std::to_string(f.Port)};
  }
  lines.push_back("User_Name=" + f.User);
  lines.push_back("Password=" + f.Password);
  lines.push_back("DataBase=" + g_database);
  return lines;
}

void BareExec(MYSQL* mysql, const std::string& sql) {
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
    std::fprintf(stderr, "%s\n%s\n", sql.c_str(), mysql_error(mysql));
    std::exit(1);
  }
}

const char* kSelect = "SELECT * FROM BenchWide ORDER BY BwId";

// The bare client's rows, fetched whole (store) or as the server sends them (use), every value
// converted.
void BareFetch(benchmark::State& state, MYSQL_RES* (*fetch)(MYSQL*), const char* name) {
  MYSQL* mysql = BareConnect(g_database.c_str(), /*viaSocket=*/true);
  for (auto _ : state) {
    BareExec(mysql, kSelect);
    MYSQL_RES* result = fetch(mysql);
    const std::vector<BareKind> kinds = BareKindsOf(result);
    int64_t rows = 0;
    uint64_t sum = 0;
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
      sum = BareValueSum(sum, kinds, row, mysql_fetch_lengths(result));
      ++rows;
    }
    mysql_free_result(result);
    g_sums[name] = sum;
    if (rows != g_rows) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * g_rows);
  mysql_close(mysql);
}

void BM_BareClient(benchmark::State& state) {
  BareFetch(state, mysql_store_result, "BM_BareClient");
}
void BM_BareClientForward(benchmark::State& state) {
  BareFetch(state, mysql_use_result, "BM_BareClientForward");
}

void OpenConnection(TSQLConnection& connection) {
  connection.SetDriverName("MySQL");
  connection.SetLibraryName("libqmdbxmda.so");
  connection.SetGetDriverFunc("getSQLDriverMARIADB");
  connection.Params() = DriverParams();
  connection.Open();
}

void BM_TSQLQuery(benchmark::State& state) {
  TSQLConnection connection;
  OpenConnection(connection);
  TSQLQuery query(&connection);
  query.SetSQL(kSelect);
  for (auto _ : state) {
    query.Open();
    int64_t rows = 0;
    uint64_t sum = 0;
    for (; !query.Eof(); query.Next()) {
      for (const Variant& value : query.Values()) sum = VariantValueSum(sum, value);
      ++rows;
    }
    query.Close();
    g_sums["BM_TSQLQuery"] = sum;
    if (rows != g_rows) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * g_rows);
}

// The path of the table objects' provider: values converted while the server sends.
void BM_TSQLQueryForward(benchmark::State& state) {
  TSQLConnection connection;
  OpenConnection(connection);
  TSQLQuery query(&connection);
  query.SetSQL(kSelect);
  std::vector<Variant> values;
  for (auto _ : state) {
    int64_t rows = 0;
    uint64_t sum = 0;
    query.ReadForward([&](const SqlRowView& row) {
      query.ConvertRow(row, values);
      for (const Variant& value : values) sum = VariantValueSum(sum, value);
      ++rows;
    });
    g_sums["BM_TSQLQueryForward"] = sum;
    if (rows != g_rows) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * g_rows);
}

BENCHMARK(BM_BareClient)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TSQLQuery)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareClientForward)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TSQLQueryForward)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  g_rows = kDefaultRows * BenchScale(argc, argv);
  InitializeInterleaved(argc, argv, kRepetitions);
  if (!BenchDatabaseAnswers()) return 1;
  RatioReporter reporter;
  const double loadBefore = LoadAverage();
  {
    ScratchDatabase scratch("sqlfetch");
    g_database = scratch.Name();
    FillWideTable(g_database, g_rows);
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  const auto ratio = [&](const char* what, const char* layer, const char* bare) {
    if (reporter.MedianSeconds(bare) <= 0 || reporter.MedianSeconds(layer) <= 0) return;
    if (g_sums[layer] != g_sums[bare]) {
      std::printf("%s: THE SIDES READ DIFFERENT VALUES: the figures are void\n", what);
    }
    std::printf(
        "%s: wall %.2f, CPU %.2f (goals: 1.1 and 1.5 at most); %.1f ms (CPU %.1f) "
        "against %.1f ms (CPU %.1f)\n",
        what, reporter.MedianSeconds(layer) / reporter.MedianSeconds(bare),
        reporter.MedianCpuSeconds(layer) / reporter.MedianCpuSeconds(bare),
        reporter.MedianSeconds(layer) * 1e3, reporter.MedianCpuSeconds(layer) * 1e3,
        reporter.MedianSeconds(bare) * 1e3, reporter.MedianCpuSeconds(bare) * 1e3);
  };
  std::printf("%d rows; medians of %zu interleaved repetitions; load %.1f before, %.1f after\n",
              g_rows, reporter.Repetitions("BM_TSQLQuery"), loadBefore, LoadAverage());
  ratio("TSQLQuery / bare client, fetched whole", "BM_TSQLQuery", "BM_BareClient");
  ratio("TSQLQuery / bare client, read forward", "BM_TSQLQueryForward", "BM_BareClientForward");
  benchmark::Shutdown();
  return 0;
}
