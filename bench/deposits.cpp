// The catch-up of one bank deposit over 10, 20 and 30 years (times --scale=N) of monthly savings
// instalments and quarterly interest, run from an empty account with the clock standing still,
// against the private test server (scripts/db-start) in a scratch database of its own.
//
// The peer in the same run: a bare client writing the same rows the catch-up wrote (the same
// keys and values, read back from the first catch-up) into the same table in one multi-row
// INSERT. Beside it, the same rows one INSERT each in one transaction.
// Goals: the catch-up at most 2 times the one INSERT's time; its statements linear in its rows
// (at most 2 per generated row) and its time at most 3 times the row-by-row client. Beside the
// ratio, the catch-up's time less the open's (its writes) against the one INSERT. Statements
// are counted by the server as well (SHOW GLOBAL STATUS, Questions: the benchmark's alone with
// --own-server, which gives it a server of its own), besides the layer's count, and the round
// trips of the catch-up's connection. Beside them, the time of opening the deposit once nothing
// is due, which every catch-up contains.
// Every repetition of either side reads the account back afterwards (rows and a checksum of
// every value) and must find the rows of the first catch-up. The repetitions run interleaved in
// random order; the figures are the medians. The catch-up's memory: the heap its deposit object
// holds afterwards and the resident memory at its peak.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/BareClient.h"
#include "bench/BenchDatabase.h"
#include "bench/RatioReporter.h"
#include "bench/ServerCounters.h"
#include "domain/LuPersBankanlagen.h"
#include "domain/LuTableClasses.h"
#include "framework/CAppManaging.h"
#include "platform/base/Clock.h"
#include "platform/sql/SQLConnection.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"

namespace {

constexpr int kRepetitions = 5;
constexpr int kYears[] = {10, 20, 30};

int g_scale = 1;
std::string g_database;
std::unique_ptr<ServerProbe> g_server;

const char* kSelectAccount =
    "SELECT LuPersBankAnlUmsatzId, LuPersBankAnlUmsatzAnlId,"
    " DATE_FORMAT(LuPersBankAnlUmsatzDatum, '%Y-%m-%d'), LuPersBankAnlUmsatzBetrag,"
    " LuPersBankAnlUmsatzStand, LuPersBankAnlUmsatzBez, LuPersBankAnlUmsatzSpar,"
    " LuPersBankAnlUmsatzZins, LuPersBankAnlUmsatzBenutzerDef FROM LuPersBankanlageUmsatz"
    " ORDER BY LuPersBankAnlUmsatzId";

// An account as the server returns it: its rows and a checksum of every value.
struct Account {
  std::vector<std::vector<std::string>> Rows;
  uint64_t Sum = 0;
};
std::map<int, Account> g_accounts;  // by years

uint64_t Fold(uint64_t sum, const std::string& text) {
  for (unsigned char c : text) sum = (sum ^ c) * 1099511628211ULL;
  return (sum ^ 0xFF) * 1099511628211ULL;
}

// The account as the server has it: every value read.
Account ReadAccount(MYSQL* mysql) {
  Account account;
  account.Sum = 1469598103934665603ULL;
  if (mysql_real_query(mysql, kSelectAccount, std::strlen(kSelectAccount)) != 0) {
    std::fprintf(stderr, "%s\n", mysql_error(mysql));
    std::exit(1);
  }
  MYSQL_RES* result = mysql_store_result(mysql);
  const unsigned columns = mysql_num_fields(result);
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    std::vector<std::string> values;
    for (unsigned i = 0; i < columns; ++i) {
      values.emplace_back(row[i] == nullptr ? "NULL" : row[i]);
      account.Sum = Fold(account.Sum, values.back());
    }
    account.Rows.push_back(std::move(values));
  }
  mysql_free_result(result);
  return account;
}

void BareExecute(MYSQL* mysql, const std::string& sql) {
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
    std::fprintf(stderr, "%s\n%s\n", mysql_error(mysql), sql.c_str());
    std::exit(1);
  }
  if (MYSQL_RES* result = mysql_store_result(mysql)) mysql_free_result(result);
}

TDateTime Today(int years) { return EncodeDateTime(1990 + years, 6, 15, 10, 0, 0, 0); }

void Fill() {
  TestDbConnection db(g_database);
  db.Execute(
      "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (1, 'Huber');"
      "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoFremd, LuPersKtoTypId)"
      " VALUES (1, 1, 0, 3);"
      "INSERT INTO LuPersBankanlage (LuPersBankAnlId, LuPersBankAnlKtoId, LuPersBankAnlWhrg,"
      " LuPersBankAnlGenUmsaetze, LuPersBankAnlSparbetrag, LuPersBankAnlSparIntervall,"
      " LuPersBankAnlZinszhlg) VALUES (1, 1, 1, 1, 100, 2, 3);"
      "INSERT INTO LuPersBankanlageKond VALUES (1, 1, '1990-01-01', NULL, 2.5)");
}

// An empty account whose plan starts on 1 June 1990, the counter of its postings at 0.
void Reset(MYSQL* mysql) {
  BareExecute(mysql, "DELETE FROM LuPersBankanlageUmsatz");
  BareExecute(mysql,
              "UPDATE LuPersBankanlage SET LuPersBankAnlSpardatum = '1990-06-01',"
              " LuPersBankAnlSparTag = 1, LuPersBankAnlZinsdatum = '1990-09-30',"
              " LuPersBankAnlZinsTag = 30");
  BareExecute(mysql,
              "UPDATE BsNumberInc SET BsNumberIncValue = 0 WHERE BsNumberIncName ="
              " 'LuPersBankanlageUmsatz'");
}

// One catch-up (opening the deposit) over `years`; the statements it sent.
uint64_t CatchUp(int years) {
  SetFixedNow(Today(years));
  const uint64_t before = SqlStatementCount();
  LuPersBankanlage deposit;
  deposit.AddAllFieldsToStmt(false);
  deposit.Reopen();
  return SqlStatementCount() - before;
}

int YearsOf(const benchmark::State& state) { return static_cast<int>(state.range(0)) * g_scale; }

void BM_CatchUp(benchmark::State& state) {
  const int years = YearsOf(state);
  const Account& expected = g_accounts.at(years);
  MYSQL* mysql = BareConnect(g_database.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    Reset(mysql);
    const ServerReading server = g_server->Read();
    state.ResumeTiming();
    MemoryProbe probe;
    size_t held = 0;
    uint64_t statements = 0;
    uint64_t roundTrips = 0;
    {
      SetFixedNow(Today(years));
      const uint64_t before = SqlStatementCount();
      const uint64_t tripsBefore = GetAppManager()->Connection->RoundTrips();
      LuPersBankanlage deposit;
      deposit.AddAllFieldsToStmt(false);
      deposit.Reopen();
      statements = SqlStatementCount() - before;
      roundTrips = GetAppManager()->Connection->RoundTrips() - tripsBefore;
      held = probe.Held();
    }
    state.PauseTiming();
    g_server->Note(state, server, 1);
    NoteMemory(state, probe, held);
    state.counters["statements"] = static_cast<double>(statements);
    state.counters["round_trips"] = static_cast<double>(roundTrips);
    state.counters["rows"] = static_cast<double>(expected.Rows.size());
    const Account found = ReadAccount(mysql);
    if (found.Sum != expected.Sum) state.SkipWithError("the catch-up wrote other rows");
    state.ResumeTiming();
  }
  mysql_close(mysql);
}

// Opening the deposit once it is caught up (nothing due): the part of the catch-up's time that
// reading the deposit takes whatever is due.
void BM_OpenCaughtUp(benchmark::State& state) {
  const int years = YearsOf(state);
  MYSQL* mysql = BareConnect(g_database.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    Reset(mysql);
    CatchUp(years);
    state.ResumeTiming();
    const uint64_t statements = CatchUp(years);
    state.PauseTiming();
    state.counters["statements"] = static_cast<double>(statements);
    if (ReadAccount(mysql).Sum != g_accounts.at(years).Sum) {
      state.SkipWithError("the open changed the account");
    }
    state.ResumeTiming();
  }
  mysql_close(mysql);
}

// A posting row as the bare client writes it into an INSERT: "(key, account, 'date', ...)", the
// third value being the only text.
std::string RowTuple(const std::vector<std::string>& row) {
  std::string tuple = "(" + row[0] + ", " + row[1] + ", '" + row[2] + "'";
  for (size_t i = 3; i < row.size(); ++i) tuple += ", " + row[i];
  return tuple + ")";
}

// The rows of the first catch-up, one INSERT each in one transaction.
void BM_BareRowByRow(benchmark::State& state) {
  const int years = YearsOf(state);
  const Account& expected = g_accounts.at(years);
  MYSQL* mysql = BareConnect(g_database.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    Reset(mysql);
    const ServerReading server = g_server->Read();
    state.ResumeTiming();
    BareExecute(mysql, "START TRANSACTION");
    for (const auto& row : expected.Rows) {
      BareExecute(mysql, "INSERT INTO LuPersBankanlageUmsatz VALUES " + RowTuple(row));
    }
    BareExecute(mysql, "COMMIT");
    state.PauseTiming();
    g_server->Note(state, server, 1);
    state.counters["statements"] = static_cast<double>(expected.Rows.size() + 2);
    if (ReadAccount(mysql).Sum != expected.Sum) state.SkipWithError("other rows");
    state.ResumeTiming();
  }
  mysql_close(mysql);
}

// The same rows in one multi-row INSERT.
void BM_BareOneStatement(benchmark::State& state) {
  const int years = YearsOf(state);
  const Account& expected = g_accounts.at(years);
  MYSQL* mysql = BareConnect(g_database.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    Reset(mysql);
    const ServerReading server = g_server->Read();
    state.ResumeTiming();
    std::string sql = "INSERT INTO LuPersBankanlageUmsatz VALUES ";
    bool first = true;
    for (const auto& row : expected.Rows) {
      sql += std::string(first ? "" : ", ") + RowTuple(row);
      first = false;
    }
    BareExecute(mysql, sql);
    state.PauseTiming();
    g_server->Note(state, server, 1);
    if (ReadAccount(mysql).Sum != expected.Sum) state.SkipWithError("other rows");
    state.ResumeTiming();
  }
  mysql_close(mysql);
}

void Register() {
  const std::pair<const char*, void (*)(benchmark::State&)> benchmarks[] = {
      {"BM_CatchUp", BM_CatchUp},
      {"BM_OpenCaughtUp", BM_OpenCaughtUp},
      {"BM_BareRowByRow", BM_BareRowByRow},
      {"BM_BareOneStatement", BM_BareOneStatement}};
  for (const auto& [name, function] : benchmarks) {
    auto* bench = benchmark::RegisterBenchmark(name, function);
    for (int years : kYears) bench->Arg(years);
    bench->Unit(benchmark::kMillisecond)->Iterations(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  OwnServer own(argc, argv);
  if (own.Failed()) return 1;
  g_scale = BenchScale(argc, argv);
  InitializeInterleaved(argc, argv, kRepetitions);
  if (!BenchDatabaseAnswers()) return 1;
  RatioReporter reporter;
  const double loadBefore = LoadAverage();
  {
    ScratchDatabase scratch("deposits", /*loadSchema=*/true);
    g_database = scratch.Name();
    Fill();
    g_server = std::make_unique<ServerProbe>(g_database);
    TestAppConfig app("MSSQL", g_database);
    GetAppManager(app.AppDir())->Init(6, 1);
    LuRegisterTableClasses();
    // The first catch-up of each length: the rows every later run must write again.
    MYSQL* mysql = BareConnect(g_database.c_str());
    // With QM_BENCH_SHOW_STATEMENTS set, the statements a catch-up sends, each with the number
    // of the round trip it travels in (statements of one text share it), go to standard error.
    const bool show = std::getenv("QM_BENCH_SHOW_STATEMENTS") != nullptr;
    TSQLConnection& connection = *GetAppManager()->Connection;
    for (int base : kYears) {
      const int years = base * g_scale;
      Reset(mysql);
      const uint64_t roundTrips = connection.RoundTrips();
      if (show && base == kYears[1]) {
        // The trace hears of a text's statements before the text is sent.
        connection.SetStatementTrace([&connection, roundTrips](std::string_view sql) {
          std::fprintf(stderr, "--- statement (round trip %llu)\n%.*s\n",
                       static_cast<unsigned long long>(connection.RoundTrips() - roundTrips + 1),
                       static_cast<int>(std::min<size_t>(sql.size(), 400)), sql.data());
        });
      }
      CatchUp(years);
      if (show && base == kYears[1]) {
        std::fprintf(stderr, "%llu round trips\n",
                     static_cast<unsigned long long>(connection.RoundTrips() - roundTrips));
      }
      connection.SetStatementTrace(nullptr);
      g_accounts[years] = ReadAccount(mysql);
    }
    mysql_close(mysql);
    Register();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_server.reset();
    FreeAppManager();
  }
  const double loadAfter = LoadAverage();
  std::printf("medians of %zu interleaved repetitions; load %.1f before, %.1f after; %s\n",
              reporter.Repetitions("BM_CatchUp/10"), loadBefore, loadAfter,
              own.Running() ? "a server of the benchmark's own"
                            : "the shared test server: its counters include other programs'");
  std::printf("%6s %6s %10s %10s %8s %7s %10s %10s %7s %10s %7s %8s %8s %10s %7s\n", "years",
              "rows", "statements", "by server", "per row", "trips", "catch-up", "one INSERT",
              "ratio", "row-by-row", "ratio", "held MB", "peak MB", "open", "writes");
  for (int base : kYears) {
    const std::string arg = "/" + std::to_string(base);
    const int years = base * g_scale;
    const double rows = static_cast<double>(g_accounts.at(years).Rows.size());
    const double statements = reporter.MedianCounter("BM_CatchUp" + arg, "statements");
    const double byServer = reporter.MedianCounter("BM_CatchUp" + arg, "srv_statements");
    const double ours = reporter.MedianSeconds("BM_CatchUp" + arg);
    const double rowByRow = reporter.MedianSeconds("BM_BareRowByRow" + arg);
    const double one = reporter.MedianSeconds("BM_BareOneStatement" + arg);
    const double open = reporter.MedianSeconds("BM_OpenCaughtUp" + arg);
    // The catch-up beyond what opening the deposit costs anyway, against the one INSERT.
    const double writes = ours - open;
    std::printf(
        "%6d %6.0f %10.0f %10.0f %8.2f %7.0f %8.1fms %8.1fms %7.2f %8.1fms %7.2f %8.2f %8.2f "
        "%8.1fms %7.2f\n",
        years, rows, statements, byServer, rows > 0 ? byServer / rows : 0,
        reporter.MedianCounter("BM_CatchUp" + arg, "round_trips"), ours * 1e3, one * 1e3,
        one > 0 ? ours / one : 0, rowByRow * 1e3, rowByRow > 0 ? ours / rowByRow : 0,
        reporter.MedianCounter("BM_CatchUp" + arg, "held_MB"),
        reporter.MedianCounter("BM_CatchUp" + arg, "peak_MB"), open * 1e3,
        one > 0 ? writes / one : 0);
  }
  std::printf(
      "goals: the catch-up at most 2 times one multi-row INSERT of its rows; at most 3 times the "
      "row-by-row client and 2 statements per row (writes: the catch-up less the open, against "
      "the one INSERT)\n");
  std::printf(
      "the bare clients by the server: one INSERT %.0f statements, row by row %.0f (30 "
      "years)\n",
      reporter.MedianCounter("BM_BareOneStatement/30", "srv_statements"),
      reporter.MedianCounter("BM_BareRowByRow/30", "srv_statements"));
  benchmark::Shutdown();
  return 0;
}
