// The catch-up of one bank deposit with 30 years of monthly savings instalments and quarterly
// interest (361 instalments, 119 interest postings, each interest posting re-posting the
// instalments after it), run from an empty account with the clock standing still, against the
// private test server (scripts/db-start) in a scratch database of its own.
//
// The physical limit in the same run: as many bare client round trips as the catch-up sends
// statements (counted at the SQL layer), reads and writes in the same proportion (the proportion
// taken from the trace of a catch-up made before the benchmarks). Prints the statements of a
// catch-up and the ratio of the medians of interleaved repetitions of its time to those round
// trips.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/BareClient.h"
#include "bench/BenchDatabase.h"
#include "bench/BenchTrace.h"
#include "bench/RatioReporter.h"
#include "domain/LuPersBankanlagen.h"
#include "domain/LuTableClasses.h"
#include "framework/CAppManaging.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/Clock.h"
#include "platform/sql/SQLConnection.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"

namespace {

constexpr int kRepetitions = 3;

std::string g_database;
double g_statements = 0;  // of one catch-up, measured before the benchmarks
double g_writes = 0;      // of those, the writes

void Fill() {
  TestDbConnection db(g_database);
  db.Execute(
      "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (1, 'Huber');"
      "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoFremd, LuPersKtoTypId)"
      " VALUES (1, 1, 0, 3);"
      "INSERT INTO LuPersBankanlage (LuPersBankAnlId, LuPersBankAnlKtoId, LuPersBankAnlWhrg,"
      " LuPersBankAnlGenUmsaetze, LuPersBankAnlSparbetrag, LuPersBankAnlSparIntervall,"
      " LuPersBankAnlZinszhlg) VALUES (1, 1, 1, 1, 100, 2, 3);"
      "INSERT INTO LuPersBankanlageKond VALUES (1, 1, '1994-01-01', NULL, 2.5)");
}

// An empty account whose plan starts 30 years ago.
void Reset() {
  TestDbConnection db(g_database);
  db.Execute(
      "DELETE FROM LuPersBankanlageUmsatz;"
      "UPDATE LuPersBankanlage SET LuPersBankAnlSpardatum = '1994-06-01', LuPersBankAnlSparTag = 1,"
      " LuPersBankAnlZinsdatum = '1994-09-30', LuPersBankAnlZinsTag = 30");
}

// One catch-up (opening the deposit); the statements it sent.
uint64_t CatchUp() {
  const uint64_t before = SqlStatementCount();
  LuPersBankanlage deposit;
  deposit.AddAllFieldsToStmt(false);
  deposit.Reopen();
  return SqlStatementCount() - before;
}

bool Complete() {
  TestDbConnection db(g_database);
  return db.Scalar("SELECT COUNT(*) FROM LuPersBankanlageUmsatz") == std::to_string(361 + 119);
}

void BM_BareRoundTrips(benchmark::State& state) {
  MYSQL* mysql = BareConnect(g_database.c_str());
  const int64_t trips = std::llround(g_statements);
  const int64_t writes = std::llround(g_writes);
  int64_t round = 0;
  for (auto _ : state) {
    ++round;
    for (int64_t i = 0; i < trips; ++i) {
      const bool write = (i + 1) * writes / trips != i * writes / trips;
      const std::string sql = write ? "UPDATE LuPersBankanlage SET LuPersBankAnlRisikoklasse = " +
                                          std::to_string((round * trips + i) % 1000) +
                                          " WHERE LuPersBankAnlId = 1"
                                    : "SELECT * FROM LuPersBankanlage WHERE LuPersBankAnlId = 1";
      if (!BareRoundTrip(mysql, sql, state)) break;
    }
  }
  mysql_close(mysql);
}

void BM_CatchUp(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Reset();
    state.ResumeTiming();
    const uint64_t statements = CatchUp();
    state.PauseTiming();
    state.counters["statements"] = static_cast<double>(statements);
    if (!Complete()) state.SkipWithError("the catch-up left postings out");
    state.ResumeTiming();
  }
}

BENCHMARK(BM_BareRoundTrips)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CatchUp)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  InitializeInterleaved(argc, argv, kRepetitions);
  if (!BenchDatabaseAnswers()) return 1;
  RatioReporter reporter;
  {
    ScratchDatabase scratch("deposits", /*loadSchema=*/true);
    g_database = scratch.Name();
    Fill();
    TestAppConfig app("MSSQL", g_database);
    SetFixedNow(EncodeDateTime(2024, 6, 15, 10, 0, 0, 0));
    // A catch-up with the trace on tells reads from writes.
    BenchTraceOn(app.AppDir());
    GetAppManager(app.AppDir())->Init(6, 1);
    LuRegisterTableClasses();
    Reset();
    std::remove(TraceFileName().c_str());
    g_statements = static_cast<double>(CatchUp());
    const std::string trace = LoadStringFromFile(TraceFileName());
    if (!Complete()) {
      std::fprintf(stderr, "the catch-up before the benchmarks left postings out\n");
      return 1;
    }
    const int writes = BenchTraceWrites(trace);
    g_writes = writes;
    std::printf("statements of a catch-up: %.0f (%.0f writes)\n", g_statements, g_writes);
    FreeAppManager();
    // The benchmarks without the trace.
    BenchTraceOff();
    GetAppManager(app.AppDir())->Init(6, 1);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    FreeAppManager();
  }
  const char* bare = "BM_BareRoundTrips";
  const char* ours = "BM_CatchUp";
  std::printf("medians of %zu interleaved repetitions\n", reporter.Repetitions(ours));
  std::printf("statements of a catch-up: %.0f\n", reporter.MedianCounter(ours, "statements"));
  if (reporter.MedianSeconds(bare) > 0 && reporter.MedianSeconds(ours) > 0) {
    std::printf("catch-up: %.1f ms, %.0f bare round trips (%.0f writes): %.1f ms\n",
                reporter.MedianSeconds(ours) * 1e3, g_statements, g_writes,
                reporter.MedianSeconds(bare) * 1e3);
    std::printf("catch-up / bare round trips: wall %.2f, CPU %.2f\n",
                reporter.MedianSeconds(ours) / reporter.MedianSeconds(bare),
                reporter.MedianCpuSeconds(ours) / reporter.MedianCpuSeconds(bare));
  }
  benchmark::Shutdown();
  return 0;
}
