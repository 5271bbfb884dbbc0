// One pass of Levyguard's worker over 1,000 marked income-tax assessments of 500 persons (a single
// assessment for 2008 and one for 2009 each, wages in WertBenutzer), run on the main thread
// without the waits, against the private test server (scripts/db-start) in a scratch database of
// its own. Before each pass every mark is set again and every person's wages change, so that each
// recalculation writes its results as it does after a change of the holdings.
//
// The physical limit in the same run: the very statements of a pass (taken from the trace of a
// pass made before the benchmarks by a worker of its own), sent one after the other by the bare
// client, each row they write changed again (the marks set and the results emptied before each
// replay). Beside it, as many plain round trips as a recalculation sends statements (a row read by
// its key, a row changed by its key, reads and writes in the pass's proportion): what the same
// number of statements costs when the server has next to nothing to do. Prints the statements per
// recalculation and the ratios of the medians of interleaved repetitions of the time per
// recalculation to both (goal: 1.5 at most), with the memory a pass holds afterwards and takes at
// its peak. With QM_BENCH_KEEP_TRACE naming a file, the trace of that later pass is kept there.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/BareClient.h"
#include "bench/BenchDatabase.h"
#include "bench/BenchTrace.h"
#include "bench/RatioReporter.h"
#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/GlobalFunctions.h"
#include "levyguard/ULuSrvTaxRecalcThread.h"
#include "platform/ServiceThread.h"
#include "platform/sql/SQLConnection.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"

namespace {

constexpr int kPersons = 500;
constexpr int kAssessments = 2 * kPersons;
constexpr int kRepetitions = 5;

std::string g_database;
std::shared_ptr<LuSrvTaxRecalcThread> g_worker;
double g_statementsPerRecalc = 0;           // measured before the benchmarks
double g_writesPerRecalc = 0;               // of those, the writes
std::vector<std::string> g_passStatements;  // the statements of a pass, as the trace has them
int g_pass = 0;

class NoSleep : public ISleeper {
 public:
  void Sleep(TThread&, int) override {}
};

void Fill() {
  TestDbConnection db(g_database);
  std::string persons, assessments, links, positions;
  for (int p = 1; p <= kPersons; ++p) {
    persons += (p > 1 ? "," : "") + ("(" + std::to_string(p) + ", 'Person')");
    for (int y = 0; y < 2; ++y) {
      const int id = 2 * (p - 1) + y + 1;
      const std::string key = std::to_string(id);
      const std::string link = std::to_string(100000 + id);
      const std::string sep = id > 1 ? "," : "";
      assessments += sep + "(" + key + ", " + std::to_string(2008 + y) + ", 1, 1)";
      links += sep + "(" + link + ", " + key + ", " + std::to_string(p) + ")";
      positions += sep + "(" + link + ", " + link + ", 4, " + std::to_string(30000 + 17 * p) + ")";
    }
  }
  db.Execute("INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES " + persons);
  db.Execute(
      "INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr, "
      "LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech) VALUES " +
      assessments);
  db.Execute(
      "INSERT INTO LuPersEStVeranlagung (LuPersEStVeranlId, LuPersEStVeranlVeranlId, "
      "LuPersEStVeranlPersId) VALUES " +
      links);
  db.Execute(
      "INSERT INTO LuPersEStVeranlagungPos (LuPersEStVeranlPosId, LuPersEStVeranlPosPersVeranlId, "
      "LuPersEStVeranlPosEStPosId, LuPersEStVeranlPosWertBenutzer) VALUES " +
      positions);
}

// Marks every assessment again and changes every person's wages.
void Remark() {
  ++g_pass;
  TestDbConnection db(g_database);
  db.Execute(
      "UPDATE LuPersEStVeranlagungPos SET LuPersEStVeranlPosWertBenutzer = "
      "LuPersEStVeranlPosWertBenutzer + " +
      std::to_string(g_pass % 2 == 0 ? 100 : -100) + " WHERE LuPersEStVeranlPosId > 100000");
  db.Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1");
}

bool AllRecalculated() {
  TestDbConnection db(g_database);
  return db.Scalar(
             "SELECT COUNT(*) FROM LuEStVeranlagung WHERE LuEStVeranlagungGeaendert = 0 "
             "AND LuEStVeranlagungSteuer IS NOT NULL") == std::to_string(kAssessments);
}

// One pass; the statements it sent.
uint64_t Pass() {
  const uint64_t before = SqlStatementCount();
  g_worker->RunPass();
  return SqlStatementCount() - before;
}

// The round trips of one pass's worth of recalculations; time per recalculation.
void BM_BareRoundTrips(benchmark::State& state) {
  MYSQL* mysql = BareConnect(g_database.c_str());
  const int64_t trips = std::llround(g_statementsPerRecalc * kAssessments);
  const int64_t writes = std::llround(g_writesPerRecalc * kAssessments);
  int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MemoryProbe probe;
    ++round;
    state.ResumeTiming();
    for (int64_t i = 0; i < trips; ++i) {
      // The writes spread evenly among the reads; each changes its row.
      const bool write = (i + 1) * writes / trips != i * writes / trips;
      const std::string key = std::to_string(i % kAssessments + 1);
      const std::string sql =
          write ? "UPDATE LuEStVeranlagung SET LuEStVeranlagungDS = " +
                      std::to_string(round * trips + i) + " WHERE LuEStVeranlagungId = " + key
                : "SELECT * FROM LuEStVeranlagung WHERE LuEStVeranlagungId = " + key;
      if (!BareRoundTrip(mysql, sql, state)) break;
    }
    state.PauseTiming();
    NoteMemory(state, probe, probe.Held());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kAssessments);
  mysql_close(mysql);
}

// Before a replay: keeps what the passes wrote, sets every mark again and empties the results,
// so that each statement of the replayed pass finds and changes its row as the worker's did.
void PrepareReplay() {
  TestDbConnection db(g_database);
  db.Execute("DROP TABLE IF EXISTS BenchKeptPos");
  db.Execute(
      "CREATE TABLE BenchKeptPos AS SELECT LuEStVeranlPosId AS Id, LuEStVeranlPosVeranlId AS "
      "VeranlId, LuEStVeranlPosWert AS Wert FROM LuEStVeranlagungPos");
  db.Execute("DROP TABLE IF EXISTS BenchKeptTax");
  db.Execute(
      "CREATE TABLE BenchKeptTax AS SELECT LuEStVeranlagungId AS Id, LuEStVeranlagungGeaendert "
      "AS Geaendert, LuEStVeranlagungSteuer AS Steuer, LuEStVeranlagungSoli AS Soli, "
      "LuEStVeranlagungDS AS DS, LuEStVeranlagungGS AS GS FROM LuEStVeranlagung");
  db.Execute("UPDATE LuEStVeranlagungPos SET LuEStVeranlPosWert = NULL");
  db.Execute(
      "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1, LuEStVeranlagungSteuer = NULL, "
      "LuEStVeranlagungSoli = NULL, LuEStVeranlagungDS = NULL, LuEStVeranlagungGS = NULL");
}

// After a replay: the rows as the passes left them, so that the worker's next pass finds what it
// would have found without the replay.
void RestoreAfterReplay() {
  TestDbConnection db(g_database);
  db.Execute(
      "UPDATE LuEStVeranlagungPos p JOIN BenchKeptPos k ON p.LuEStVeranlPosId = k.Id AND "
      "p.LuEStVeranlPosVeranlId = k.VeranlId SET p.LuEStVeranlPosWert = k.Wert");
  db.Execute(
      "UPDATE LuEStVeranlagung a JOIN BenchKeptTax k ON a.LuEStVeranlagungId = k.Id SET "
      "a.LuEStVeranlagungGeaendert = k.Geaendert, a.LuEStVeranlagungSteuer = k.Steuer, "
      "a.LuEStVeranlagungSoli = k.Soli, a.LuEStVeranlagungDS = k.DS, a.LuEStVeranlagungGS = k.GS");
}

// The statements of one pass, sent by the bare client; time per recalculation.
void BM_BareReplay(benchmark::State& state) {
  MYSQL* mysql = BareConnect(g_database.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    PrepareReplay();
    MemoryProbe probe;
    state.ResumeTiming();
    for (const std::string& sql : g_passStatements) {
      if (!BareRoundTrip(mysql, sql, state)) break;
    }
    state.PauseTiming();
    NoteMemory(state, probe, probe.Held());
    RestoreAfterReplay();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kAssessments);
  mysql_close(mysql);
}

// The statements in a trace: each entry begins with a line break, and each statement is
// followed by the entry of its time ("Time=... min.").
std::vector<std::string> StatementsOfTrace(const std::string& trace) {
  std::vector<std::string> statements;
  const std::string kTime = "\r\nTime=";
  size_t pos = 0;
  while (pos < trace.size()) {
    const size_t time = trace.find(kTime, pos);
    if (time == std::string::npos) break;
    std::string sql = trace.substr(pos, time - pos);
    if (sql.rfind("\r\n", 0) == 0) sql.erase(0, 2);
    statements.push_back(std::move(sql));
    const size_t end = trace.find("\r\n", time + 2);
    pos = end == std::string::npos ? trace.size() : end;
  }
  return statements;
}

void BM_WorkerPass(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Remark();
    MemoryProbe probe;
    state.ResumeTiming();
    const uint64_t statements = Pass();
    state.PauseTiming();
    NoteMemory(state, probe, probe.Held());
    state.counters["statements_per_recalc"] = static_cast<double>(statements) / kAssessments;
    if (!AllRecalculated() || !g_worker->FailingKeys().empty()) {
      state.SkipWithError("not every assessment was recalculated");
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kAssessments);
}

BENCHMARK(BM_BareReplay)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BareRoundTrips)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WorkerPass)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  InitializeInterleaved(argc, argv, kRepetitions);
  if (!BenchDatabaseAnswers()) return 1;
  RatioReporter reporter;
  {
    ScratchDatabase scratch("levyguard", /*loadSchema=*/true);
    g_database = scratch.Name();
    Fill();
    TestAppConfig app("MSSQL", g_database);
    SetSleeper(std::make_shared<NoSleep>());
    // A worker with the trace on: the first pass gives the assessments their templates and
    // positions; the second is a pass as every later one, and its trace tells reads from writes.
    BenchTraceOn(app.AppDir());
    g_worker = MakeThread<LuSrvTaxRecalcThread>(true, app.AppDir());
    const uint64_t first = Pass();
    Remark();
    std::remove(TraceFileName().c_str());
    const uint64_t second = Pass();
    const std::string trace = LoadStringFromFile(TraceFileName());
    if (const char* keep = std::getenv("QM_BENCH_KEEP_TRACE")) SaveStringToFile(trace, keep);
    g_worker.reset();
    if (!AllRecalculated()) {
      std::fprintf(stderr, "the passes before the benchmarks left assessments undone\n");
      return 1;
    }
    const int writes = BenchTraceWrites(trace);
    // A few reads of the pass go past the trace (the pass cache's own queries): the replay
    // leaves them out, so the limit is a little lower than the pass's statements imply.
    g_passStatements = StatementsOfTrace(trace);
    if (g_passStatements.size() > second || g_passStatements.size() + kAssessments / 100 < second) {
      std::fprintf(stderr, "the trace holds %zu statements, the pass sent %llu\n",
                   g_passStatements.size(), static_cast<unsigned long long>(second));
      return 1;
    }
    std::printf("replayed statements of a pass: %zu of %llu\n", g_passStatements.size(),
                static_cast<unsigned long long>(second));
    g_statementsPerRecalc = static_cast<double>(second) / kAssessments;
    g_writesPerRecalc = static_cast<double>(writes) / kAssessments;
    std::printf("statements per recalculation: first pass %.2f, later passes %.2f (%.2f writes)\n",
                static_cast<double>(first) / kAssessments, g_statementsPerRecalc,
                g_writesPerRecalc);
    // The benchmarks without the trace.
    BenchTraceOff();
    g_worker = MakeThread<LuSrvTaxRecalcThread>(true, app.AppDir());
    Remark();
    Pass();  // creates the objects the assessment makes on first use
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_worker.reset();
  }
  const char* replay = "BM_BareReplay";
  const char* bare = "BM_BareRoundTrips";
  const char* ours = "BM_WorkerPass";
  std::printf("medians of %zu interleaved repetitions\n", reporter.Repetitions(ours));
  const double statements = reporter.MedianCounter(ours, "statements_per_recalc");
  std::printf("statements per recalculation: %.2f\n", statements);
  const auto perRecalc = [&](const char* name) {
    return reporter.MedianSeconds(name) * 1e3 / kAssessments;
  };
  if (reporter.MedianSeconds(replay) > 0 && reporter.MedianSeconds(ours) > 0) {
    std::printf(
        "time per recalculation: %.3f ms; its statements sent by the bare client: %.3f ms\n",
        perRecalc(ours), perRecalc(replay));
    std::printf("worker pass / its statements bare: wall %.2f (goal: 1.5 at most), CPU %.2f\n",
                reporter.MedianSeconds(ours) / reporter.MedianSeconds(replay),
                reporter.MedianCpuSeconds(ours) / reporter.MedianCpuSeconds(replay));
  }
  if (reporter.MedianSeconds(bare) > 0 && reporter.MedianSeconds(ours) > 0) {
    std::printf("%.0f plain round trips by key (%.0f writes): %.3f ms\n",
                std::round(g_statementsPerRecalc), std::round(g_writesPerRecalc), perRecalc(bare));
    std::printf("worker pass / plain round trips: wall %.2f, CPU %.2f\n",
                reporter.MedianSeconds(ours) / reporter.MedianSeconds(bare),
                reporter.MedianCpuSeconds(ours) / reporter.MedianCpuSeconds(bare));
  }
  const auto line = [&](const char* who, const char* name) {
    std::printf("%s: held %.1f MB, peak %.1f MB\n", who, reporter.MedianCounter(name, "held_MB"),
                reporter.MedianCounter(name, "peak_MB"));
  };
  line("worker pass ", ours);
  line("bare replay ", replay);
  line("bare client ", bare);
  benchmark::Shutdown();
  return 0;
}
