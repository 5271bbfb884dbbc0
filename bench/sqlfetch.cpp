// Fetching 100,000 rows of a wide table: through TSQLQuery (driver library, values as variants)
// and through the bare MariaDB client (rows as text), in the same run on the private test server
// (scripts/db-start), in a scratch database of its own. Prints the ratio of the two; the SQL
// layer should stay under 1.3 times the bare client.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "SQLConnection.h"
#include "SQLQuery.h"
#include "TestDatabase.h"
#include "WideTable.h"

namespace {

constexpr int kRows = 100000;

std::string g_database;  // the scratch database of the run

// The bare client reaches the server the way the driver library does: through the socket when
// it is known, else over TCP.
MYSQL* BareConnect(const char* database) {
  const TestDatabaseFacts& f = GetTestDatabaseFacts();
  MYSQL* mysql = mysql_init(nullptr);
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const bool socket = !f.Socket.empty();
  if (mysql_real_connect(mysql, socket ? "localhost" : f.Host.c_str(), f.User.c_str(),
                         f.Password.c_str(), database, socket ? 0 : f.Port,
                         socket ? f.Socket.c_str() : nullptr, 0) == nullptr) {
    std::fprintf(stderr, "connect: %s\n", mysql_error(mysql));
    std::exit(1);
  }
  return mysql;
}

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

void BM_BareClient(benchmark::State& state) {
  MYSQL* mysql = BareConnect(g_database.c_str());
  size_t bytes = 0;
  for (auto _ : state) {
    BareExec(mysql, kSelect);
    MYSQL_RES* result = mysql_store_result(mysql);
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

void BM_TSQLQuery(benchmark::State& state) {
  TSQLConnection connection;
  connection.SetDriverName("MySQL");
  connection.SetLibraryName("libqmdbxmda.so");
  connection.SetGetDriverFunc("getSQLDriverMARIADB");
  connection.Params() = DriverParams();
  connection.Open();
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

BENCHMARK(BM_BareClient)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TSQLQuery)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
    ScratchDatabase scratch("sqlfetch");
    g_database = scratch.Name();
    FillWideTable(g_database, kRows);
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  const double bare = reporter.Seconds("BM_BareClient");
  const double layer = reporter.Seconds("BM_TSQLQuery");
  if (bare > 0 && layer > 0) {
    std::printf("TSQLQuery / bare client: %.2f (goal: under 1.3)\n", layer / bare);
  }
  benchmark::Shutdown();
  return 0;
}
