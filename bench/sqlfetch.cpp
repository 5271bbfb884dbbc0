// Fetching 100,000 rows of a wide table: through TSQLQuery (driver library, values as variants)
// and through the bare MariaDB client (rows as text), in the same run on the private test server
// (scripts/db-start), in a scratch database of its own; both fetched whole into client memory and
// read forward as the server sends them (the table objects' path). Prints the ratios of the
// medians of interleaved repetitions, wall time and CPU; the SQL layer should stay within 1.1
// times the bare client.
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

constexpr int kRows = 100000;
constexpr int kRepetitions = 11;

std::string g_database;  // the scratch database of the run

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

// The bare client's rows, fetched whole (store) or as the server sends them (use).
void BareFetch(benchmark::State& state, MYSQL_RES* (*fetch)(MYSQL*)) {
  MYSQL* mysql = BareConnect(g_database.c_str(), /*viaSocket=*/true);
  size_t bytes = 0;
  for (auto _ : state) {
    BareExec(mysql, kSelect);
    MYSQL_RES* result = fetch(mysql);
    const unsigned fields = mysql_num_fields(result);
    int64_t rows = 0;
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
      const unsigned long* lengths = mysql_fetch_lengths(result);
      for (unsigned i = 0; i < fields; ++i) {
        if (row[i] != nullptr) bytes += lengths[i] + static_cast<unsigned char>(row[i][0]);
      }
      ++rows;
    }
    mysql_free_result(result);
    if (rows != kRows) state.SkipWithError("wrong row count");
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * kRows);
  mysql_close(mysql);
}

void BM_BareClient(benchmark::State& state) { BareFetch(state, mysql_store_result); }
void BM_BareClientForward(benchmark::State& state) { BareFetch(state, mysql_use_result); }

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
  size_t kinds = 0;
  for (auto _ : state) {
    query.Open();
    int64_t rows = 0;
    for (; !query.Eof(); query.Next()) {
      for (const Variant& value : query.Values()) kinds += static_cast<size_t>(value.Type());
      ++rows;
    }
    query.Close();
    if (rows != kRows) state.SkipWithError("wrong row count");
  }
  benchmark::DoNotOptimize(kinds);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The path of the table objects' provider: values converted while the server sends.
void BM_TSQLQueryForward(benchmark::State& state) {
  TSQLConnection connection;
  OpenConnection(connection);
  TSQLQuery query(&connection);
  query.SetSQL(kSelect);
  size_t kinds = 0;
  std::vector<Variant> values;
  for (auto _ : state) {
    int64_t rows = 0;
    query.ReadForward([&](const SqlRowView& row) {
      query.ConvertRow(row, values);
      for (const Variant& value : values) kinds += static_cast<size_t>(value.Type());
      ++rows;
    });
    if (rows != kRows) state.SkipWithError("wrong row count");
  }
  benchmark::DoNotOptimize(kinds);
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_BareClient)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TSQLQuery)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareClientForward)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TSQLQueryForward)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  InitializeInterleaved(argc, argv, kRepetitions);
  if (!BenchDatabaseAnswers()) return 1;
  RatioReporter reporter;
  {
    ScratchDatabase scratch("sqlfetch");
    g_database = scratch.Name();
    FillWideTable(g_database, kRows);
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  const auto ratio = [&](const char* what, const char* layer, const char* bare) {
    if (reporter.MedianSeconds(bare) <= 0 || reporter.MedianSeconds(layer) <= 0) return;
    std::printf("%s: wall %.2f (goal: 1.1 at most), CPU %.2f\n", what,
                reporter.MedianSeconds(layer) / reporter.MedianSeconds(bare),
                reporter.MedianCpuSeconds(layer) / reporter.MedianCpuSeconds(bare));
  };
  std::printf("medians of %zu interleaved repetitions\n", reporter.Repetitions("BM_TSQLQuery"));
  ratio("TSQLQuery / bare client, fetched whole", "BM_TSQLQuery", "BM_BareClient");
  ratio("TSQLQuery / bare client, read forward", "BM_TSQLQueryForward", "BM_BareClientForward");
  benchmark::Shutdown();
  return 0;
}
