// A table object on a wide table as a user meets it, against the least a bare MariaDB client
// needs for the same result, in the same run on the private test server (scripts/db-start), in a
// scratch database of its own:
// - open and walk: 100,000 rows (times --scale=N) opened and every value of every row read
//   (the table object through its fields, the bare client converting numbers and dates into
//   values from its stored result), then released; wall and CPU of open, walk and release.
//   Goals: open and walk together at most 1.5 times the bare client's wall time and 2 times its
//   CPU.
// - memory: the heap each side holds once every row was read, and the resident memory at its
//   peak, against the raw size of the data. Goals: held 2.5 times at most, peak 3 times.
// - reopen: 500 restricted reads of five rows each, as the recalculation reopens the holdings of
//   every person (the table object restricting its statement anew each time, the bare client
//   sending the same SELECT with the value written in).
// - lone posts: 200 rows changed one by one, each post of the table object in its own server
//   transaction (begin, UPDATE, commit), against the bare client's UPDATE of each row on its own
//   (autocommit: the least a change of one row needs), on a copy of the first 200 rows of the
//   wide table (BenchPost), so that the other figures' sides still read the same values. Both
//   sides read the changed rows back afterwards (outside the timing) and must find every value
//   they wrote.
// - lone posts with their marks: 200 items of other income (LuPersEASonst) of 200 persons, each
//   with its assessment of 2020, changed one by one through the holding's table object: its post
//   in its own server transaction, its hooks naming (person, 2020), the marks written before the
//   COMMIT. Against the bare client's one text per item in one round trip: START TRANSACTION, the
//   UPDATE of the item, the UPDATE that marks the person's assessment of the year, COMMIT, each
//   result's rows checked. Goal: at most 1.5 times the bare client's wall time. Before each
//   round the marks are cleared (outside the timing); afterwards both sides read back the items'
//   amounts and the marks and must find what they wrote. The server counts the statements of
//   both (SHOW GLOBAL STATUS: the benchmark's alone with --own-server); our side's round trips
//   are counted by its connection.
// Both sides fold every value they read into a checksum, and the checksums must agree. The
// repetitions run interleaved in random order; the figures are the medians, with the machine's
// load beside them.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BareClient.h"
#include "bench/BenchDatabase.h"
#include "bench/RatioReporter.h"
#include "bench/ServerCounters.h"
#include "bench/WideTable.h"
#include "domain/LuPersEASonstige.h"
#include "domain/LuTableClasses.h"
#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CStatementDefinition.h"
#include "platform/sql/SQLConnection.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"

namespace {

constexpr int kDefaultRows = 100000;
constexpr int kRepetitions = 11;
constexpr int kReopens = 500;
constexpr int kReopenRows = 5;
constexpr int kPosts = 200;

int g_rows = kDefaultRows;
std::string g_database;  // the scratch database of the run
size_t g_rawBytes = 0;   // the bytes of all values as the server sends them
uint64_t g_bareSum = 0;  // the checksums of the values each side read
uint64_t g_tableSum = 0;
uint64_t g_bareReopenSum = 0;
uint64_t g_tableReopenSum = 0;
int g_postRound = 0;  // every round of posts writes other values than the one before
std::unique_ptr<ServerProbe> g_server;
constexpr int kMarkYear = 2020;

const char* kSelectAll = "SELECT * FROM BenchWide";

// The bare client's result of the whole table: stored, then every value read.
struct BareResult {
  MYSQL_RES* Result = nullptr;
  size_t Bytes = 0;
  int64_t Rows = 0;
  uint64_t Sum = 0;
};

MYSQL_RES* BareStore(MYSQL* mysql, const std::string& sql) {
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
    std::fprintf(stderr, "%s\n", mysql_error(mysql));
    std::exit(1);
  }
  return mysql_store_result(mysql);
}

uint64_t BareWalk(MYSQL_RES* result, int64_t& rows, size_t* bytes) {
  const std::vector<BareKind> kinds = BareKindsOf(result);
  uint64_t sum = 0;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    sum = BareValueSum(sum, kinds, row, lengths);
    if (bytes != nullptr) {
      for (size_t i = 0; i < kinds.size(); ++i) {
        if (row[i] != nullptr) *bytes += lengths[i];
      }
    }
    ++rows;
  }
  return sum;
}

// Every value of every row through the fields, as a user reads them.
uint64_t TableWalk(CDbTable& table, int64_t& rows) {
  std::vector<TField*> fields;
  for (int i = 0; i < table.FieldCount(); ++i) fields.push_back(&table.Field(i));
  uint64_t sum = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    for (TField* field : fields) sum = VariantValueSum(sum, field->Value());
    ++rows;
  }
  return sum;
}

std::unique_ptr<CDbTable> OpenTable() {
  auto table = CDbTable::CreateForTable("BenchWide", true, true);
  table->TraceLevel = 0;
  return table;
}

void BM_BareClient(benchmark::State& state) {
  MYSQL* mysql = BareConnect(g_database.c_str());
  Laps laps;
  for (auto _ : state) {
    laps.Start();
    MYSQL_RES* result = BareStore(mysql, kSelectAll);
    laps.Lap("open");
    int64_t rows = 0;
    const uint64_t sum = BareWalk(result, rows, nullptr);
    laps.Lap("walk");
    mysql_free_result(result);
    laps.Lap("release");
    g_bareSum = sum;
    if (rows != g_rows) state.SkipWithError("wrong row count");
  }
  laps.Note(state);
  state.SetItemsProcessed(state.iterations() * g_rows);
  mysql_close(mysql);
}

void BM_TableObject(benchmark::State& state) {
  auto table = OpenTable();
  Laps laps;
  for (auto _ : state) {
    laps.Start();
    table->Reopen();
    laps.Lap("open");
    int64_t rows = 0;
    const uint64_t sum = TableWalk(*table, rows);
    laps.Lap("walk");
    table->Close();
    laps.Lap("release");
    g_tableSum = sum;
    if (rows != g_rows) state.SkipWithError("wrong row count");
  }
  laps.Note(state);
  state.SetItemsProcessed(state.iterations() * g_rows);
}

// The memory figures, apart from the timed runs: the heap is handed back to the system before
// each, so that the peak is not hidden in pages an earlier run left behind.
void BM_BareClientMemory(benchmark::State& state) {
  MYSQL* mysql = BareConnect(g_database.c_str());
  for (auto _ : state) {
    MemoryProbe probe;
    MYSQL_RES* result = BareStore(mysql, kSelectAll);
    int64_t rows = 0;
    size_t bytes = 0;
    benchmark::DoNotOptimize(BareWalk(result, rows, &bytes));
    const size_t held = probe.Held();
    mysql_free_result(result);
    NoteMemory(state, probe, held);
    g_rawBytes = bytes;
  }
  mysql_close(mysql);
}

void BM_TableObjectMemory(benchmark::State& state) {
  auto table = OpenTable();
  for (auto _ : state) {
    MemoryProbe probe;
    table->Reopen();
    const size_t opened = probe.Held();
    int64_t rows = 0;
    benchmark::DoNotOptimize(TableWalk(*table, rows));
    const size_t held = probe.Held();
    NoteMemory(state, probe, held);
    state.counters["open_held_MB"] = static_cast<double>(opened) / 1e6;
    table->Close();
  }
}

// The first key of the i-th restricted read: spread over the whole table.
int64_t ReopenFrom(int i) { return 1 + (static_cast<int64_t>(i) * 7919) % (g_rows - kReopenRows); }

void BM_BareReopen(benchmark::State& state) {
  MYSQL* mysql = BareConnect(g_database.c_str());
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int i = 0; i < kReopens; ++i) {
      const int64_t from = ReopenFrom(i);
      MYSQL_RES* result =
          BareStore(mysql, "SELECT * FROM BenchWide WHERE BwId >= " + std::to_string(from) +
                               " AND BwId <= " + std::to_string(from + kReopenRows - 1));
      int64_t rows = 0;
      sum += BareWalk(result, rows, nullptr);
      mysql_free_result(result);
      if (rows != kReopenRows) {
        state.SkipWithError("wrong row count");
        mysql_close(mysql);
        return;
      }
    }
    g_bareReopenSum = sum;
  }
  state.SetItemsProcessed(state.iterations() * kReopens);
  mysql_close(mysql);
}

void BM_TableObjectReopen(benchmark::State& state) {
  // As the domain's table classes do: every column an attribute, so conditions can name them.
  auto table = OpenTable();
  table->AddAllFieldsToStmt(true);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int i = 0; i < kReopens; ++i) {
      const int64_t from = ReopenFrom(i);
      table->ClearRestrictions();
      table->Stmt->AddAttribute("Val_From", true).AddItem(itValue, "", Variant(from));
      table->Stmt->AddAttribute("Val_To", true)
          .AddItem(itValue, "", Variant(from + kReopenRows - 1));
      table->Stmt->AddCondition("BwId", ">=", "Val_From");
      table->Stmt->AddCondition("BwId", "<=", "Val_To");
      table->Reopen();
      int64_t rows = 0;
      sum += TableWalk(*table, rows);
      if (rows != kReopenRows) {
        state.SkipWithError("wrong row count");
        return;
      }
    }
    g_tableReopenSum = sum;
  }
  state.SetItemsProcessed(state.iterations() * kReopens);
}

// The value the i-th post (1-based) of a round writes, in cents, and the sum a round leaves in the
// changed rows.
int64_t PostCents(int round, int i) { return int64_t{round} * 100000 + i * 100 + 25; }
int64_t PostedCents(int round) {
  int64_t sum = 0;
  for (int i = 1; i <= kPosts; ++i) sum += PostCents(round, i);
  return sum;
}

// What the server holds in the changed rows, in cents.
int64_t ReadPostedCents(MYSQL* mysql) {
  MYSQL_RES* result = BareStore(mysql, "SELECT CAST(SUM(BwSaldo) * 100 AS SIGNED) FROM BenchPost");
  MYSQL_ROW row = mysql_fetch_row(result);
  const int64_t cents = row != nullptr && row[0] != nullptr ? std::atoll(row[0]) : -1;
  mysql_free_result(result);
  return cents;
}

void BM_BarePost(benchmark::State& state) {
  MYSQL* mysql = BareConnect(g_database.c_str());
  for (auto _ : state) {
    const int round = ++g_postRound;
    for (int i = 1; i <= kPosts; ++i) {
      const int64_t cents = PostCents(round, i);
      const std::string sql = "UPDATE BenchPost SET BwSaldo = " + std::to_string(cents / 100) +
                              "." + std::to_string(cents % 100) +
                              " WHERE BwId = " + std::to_string(i);
      if (!BareRoundTrip(mysql, sql, state)) break;
      if (mysql_affected_rows(mysql) != 1) state.SkipWithError("the row was not changed");
    }
    state.PauseTiming();
    if (ReadPostedCents(mysql) != PostedCents(round)) state.SkipWithError("other values");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPosts);
  mysql_close(mysql);
}

void BM_TableObjectPost(benchmark::State& state) {
  // Neither change log nor archive: the post itself.
  auto table = CDbTable::CreateForTable("BenchPost", false, false);
  table->TraceLevel = 0;
  table->AddAllFieldsToStmt(true);
  MYSQL* mysql = BareConnect(g_database.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    table->Reopen();
    const int round = ++g_postRound;
    state.ResumeTiming();
    for (table->First(); !table->Eof(); table->Next()) {
      const int id = table->FieldByName("BwId").AsInteger();
      table->Edit();
      table->FieldByName("BwSaldo").SetAsFloat(static_cast<double>(PostCents(round, id)) / 100);
      table->Post();
    }
    state.PauseTiming();
    if (ReadPostedCents(mysql) != PostedCents(round)) state.SkipWithError("other values");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPosts);
  mysql_close(mysql);
}

// --- lone posts with their marks ---------------------------------------------------------------

// Item i (1..kPosts) belongs to person i, whose assessment of kMarkYear has key i.
void FillMarkedPosts(TestDbConnection& db) {
  std::string persons;
  std::string items;
  std::string assessments;
  std::string links;
  for (int i = 1; i <= kPosts; ++i) {
    const std::string n = std::to_string(i);
    const char* comma = i > 1 ? ", " : "";
    persons += comma + ("(" + n + ", 'Person " + n + "')");
    items += comma + ("(" + n + ", " + n + ", 'Einnahme', '2020-01-01', '2020-12-31', 100, 1)");
    assessments += comma + ("(" + n + ", " + std::to_string(kMarkYear) + ", 0, 1)");
    links += comma + ("(" + n + ", " + n + ", " + n + ")");
  }
  db.Execute("INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES " + persons);
  db.Execute(
      "INSERT INTO LuPersEASonst (LuPersEASonstId, LuPersEASonstPersId, LuPersEASonstBez,"
      " LuPersEASonstVon, LuPersEASonstBis, LuPersEASonstBetrag, LuPersEASonstBetragAnz) VALUES " +
      items);
  db.Execute(
      "INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr,"
      " LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech) VALUES " +
      assessments);
  db.Execute("INSERT INTO LuPersEStVeranlagung VALUES " + links);
  // Marking on, as an installation with Levyguard has it.
  db.Execute(
      "INSERT INTO LuParam (LuParamId, LuParamName, LuParamWert) VALUES (9001, 'PrmEstAutoGen', "
      "'1')");
}

// Every item's amount in cents and the marked assessments, as the server holds them; false with
// the benchmark skipped when they are not what the round wrote.
bool MarkedPostsStored(MYSQL* mysql, int round, benchmark::State& state) {
  MYSQL_RES* result =
      BareStore(mysql,
                "SELECT CAST(SUM(LuPersEASonstBetrag) * 100 AS SIGNED), (SELECT COUNT(*) FROM"
                " LuEStVeranlagung WHERE LuEStVeranlagungGeaendert = 1) FROM LuPersEASonst");
  MYSQL_ROW row = mysql_fetch_row(result);
  const int64_t cents = row != nullptr && row[0] != nullptr ? std::atoll(row[0]) : -1;
  const int64_t marked = row != nullptr && row[1] != nullptr ? std::atoll(row[1]) : -1;
  mysql_free_result(result);
  if (cents != PostedCents(round)) {
    state.SkipWithError("the items hold other amounts");
    return false;
  }
  if (marked != kPosts) {
    state.SkipWithError("not every assessment is marked");
    return false;
  }
  return true;
}

void ClearMarks(MYSQL* mysql) {
  const char* sql = "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0";
  if (mysql_real_query(mysql, sql, std::strlen(sql)) != 0) {
    std::fprintf(stderr, "%s\n", mysql_error(mysql));
    std::exit(1);
  }
}

std::string Amount(int64_t cents) {
  return std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") +
         std::to_string(cents % 100);
}

// The next result of a multi-statement text with `rows` rows touched; false (skipped with the
// server's message) otherwise.
bool BareAnswer(MYSQL* mysql, bool first, int64_t rows, benchmark::State& state) {
  if (!first && mysql_next_result(mysql) != 0) {
    state.SkipWithError(mysql_error(mysql));
    return false;
  }
  if (rows >= 0 && static_cast<int64_t>(mysql_affected_rows(mysql)) != rows) {
    state.SkipWithError("a statement touched another number of rows");
    return false;
  }
  return true;
}

void BM_BareMarkedPost(benchmark::State& state) {
  MYSQL* mysql = BareConnect(g_database.c_str());
  mysql_set_server_option(mysql, MYSQL_OPTION_MULTI_STATEMENTS_ON);
  for (auto _ : state) {
    state.PauseTiming();
    ClearMarks(mysql);
    const int round = ++g_postRound;
    const ServerReading server = g_server->Read();
    state.ResumeTiming();
    for (int i = 1; i <= kPosts; ++i) {
      const std::string n = std::to_string(i);
      const std::string sql =
          "START TRANSACTION; UPDATE LuPersEASonst SET LuPersEASonstBetrag = " +
          Amount(PostCents(round, i)) + " WHERE LuPersEASonstId = " + n +
          "; UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1 WHERE"
          " LuEStVeranlagungJahr = " +
          std::to_string(kMarkYear) +
          " AND LuEStVeranlagungId IN (SELECT LuPersEStVeranlVeranlId FROM LuPersEStVeranlagung"
          " WHERE LuPersEStVeranlPersId = " +
          n + "); COMMIT";
      if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
        state.SkipWithError(mysql_error(mysql));
        break;
      }
      if (!BareAnswer(mysql, true, -1, state) || !BareAnswer(mysql, false, 1, state) ||
          !BareAnswer(mysql, false, 1, state) || !BareAnswer(mysql, false, -1, state)) {
        break;
      }
    }
    state.PauseTiming();
    g_server->Note(state, server, kPosts);
    MarkedPostsStored(mysql, round, state);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPosts);
  mysql_close(mysql);
}

void BM_TableObjectMarkedPost(benchmark::State& state) {
  LuPersEASonst items;
  items.TraceLevel = 0;
  items.AddAllFieldsToStmt(false);
  items.Stmt->AddSort("LuPersEASonstId");
  MYSQL* mysql = BareConnect(g_database.c_str());
  TSQLConnection& connection = *GetAppManager()->Connection;
  for (auto _ : state) {
    state.PauseTiming();
    ClearMarks(mysql);
    items.Reopen();
    const int round = ++g_postRound;
    const ServerReading server = g_server->Read();
    const uint64_t roundTrips = connection.RoundTrips();
    state.ResumeTiming();
    for (items.First(); !items.Eof(); items.Next()) {
      const int id = items.FieldByName("LuPersEASonstId").AsInteger();
      items.Edit();
      items.FieldByName("LuPersEASonstBetrag")
          .SetAsFloat(static_cast<double>(PostCents(round, id)) / 100);
      items.Post();
    }
    state.PauseTiming();
    state.counters["round_trips"] =
        static_cast<double>(connection.RoundTrips() - roundTrips) / kPosts;
    g_server->Note(state, server, kPosts);
    MarkedPostsStored(mysql, round, state);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPosts);
  mysql_close(mysql);
}

BENCHMARK(BM_BareClient)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TableObject)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BareClientMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TableObjectMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BareReopen)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TableObjectReopen)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BarePost)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TableObjectPost)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BareMarkedPost)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TableObjectMarkedPost)->Unit(benchmark::kMillisecond)->Iterations(1);

// "what: wall 1.23 (goal: 1.5 at most), CPU 1.45 (goal: 2 at most)" of the medians.
void PrintRatio(const char* what, double ours, double bare, double oursCpu, double bareCpu,
                const char* goals) {
  if (ours <= 0 || bare <= 0) return;
  std::printf("%s: wall %.2f, CPU %.2f%s\n", what, ours / bare,
              bareCpu > 0 ? oursCpu / bareCpu : 0.0, goals);
}

}  // namespace

int main(int argc, char** argv) {
  OwnServer own(argc, argv);
  if (own.Failed()) return 1;
  g_rows = kDefaultRows * BenchScale(argc, argv);
  InitializeInterleaved(argc, argv, kRepetitions);
  if (!BenchDatabaseAnswers()) return 1;
  RatioReporter reporter;
  const double loadBefore = LoadAverage();
  {
    ScratchDatabase scratch("dbtable", /*loadSchema=*/true);
    g_database = scratch.Name();
    FillWideTable(g_database, g_rows);
    {
      TestDbConnection db(g_database);
      db.Execute("CREATE TABLE BenchPost LIKE BenchWide");
      db.Execute("INSERT INTO BenchPost SELECT * FROM BenchWide WHERE BwId <= " +
                 std::to_string(kPosts));
      FillMarkedPosts(db);
    }
    g_server = std::make_unique<ServerProbe>(g_database);
    TestAppConfig app("MySQL", g_database);
    GetAppManager(app.AppDir())->Init(6, 1);
    LuRegisterTableClasses();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_server.reset();
    FreeAppManager();
  }
  const double loadAfter = LoadAverage();
  const char* bare = "BM_BareClient";
  const char* ours = "BM_TableObject";
  std::printf("%d rows; medians of %zu interleaved repetitions; load %.1f before, %.1f after\n",
              g_rows, reporter.Repetitions(ours), loadBefore, loadAfter);
  if (g_bareSum != g_tableSum || g_bareReopenSum != g_tableReopenSum) {
    std::printf("THE SIDES READ DIFFERENT VALUES: the figures are void\n");
  }
  const auto part = [&](const char* name, const std::string& counter) {
    return reporter.MedianCounter(name, counter);
  };
  for (const char* lap : {"open", "walk", "release"}) {
    const std::string wall = std::string(lap) + "_ms";
    const std::string cpu = std::string(lap) + "_cpu_ms";
    std::printf("%-8s table object %8.1f ms (CPU %8.1f), bare client %8.1f ms (CPU %8.1f)\n", lap,
                part(ours, wall), part(ours, cpu), part(bare, wall), part(bare, cpu));
  }
  const auto sum = [&](const char* name, const char* unit) {
    return part(name, std::string("open") + unit) + part(name, std::string("walk") + unit);
  };
  PrintRatio("open", part(ours, "open_ms"), part(bare, "open_ms"), part(ours, "open_cpu_ms"),
             part(bare, "open_cpu_ms"), "");
  PrintRatio("walk", part(ours, "walk_ms"), part(bare, "walk_ms"), part(ours, "walk_cpu_ms"),
             part(bare, "walk_cpu_ms"), "");
  PrintRatio("open and walk", sum(ours, "_ms"), sum(bare, "_ms"), sum(ours, "_cpu_ms"),
             sum(bare, "_cpu_ms"), " (goals: wall 1.5, CPU 2 at most)");
  PrintRatio("open, walk and release", reporter.MedianSeconds(ours), reporter.MedianSeconds(bare),
             reporter.MedianCpuSeconds(ours), reporter.MedianCpuSeconds(bare), "");
  PrintRatio("reopen of five rows", reporter.MedianSeconds("BM_TableObjectReopen"),
             reporter.MedianSeconds("BM_BareReopen"),
             reporter.MedianCpuSeconds("BM_TableObjectReopen"),
             reporter.MedianCpuSeconds("BM_BareReopen"), "");
  std::printf("reopen of five rows: table object %.1f us, bare client %.1f us each\n",
              reporter.MedianSeconds("BM_TableObjectReopen") / kReopens * 1e6,
              reporter.MedianSeconds("BM_BareReopen") / kReopens * 1e6);
  PrintRatio("lone post", reporter.MedianSeconds("BM_TableObjectPost"),
             reporter.MedianSeconds("BM_BarePost"), reporter.MedianCpuSeconds("BM_TableObjectPost"),
             reporter.MedianCpuSeconds("BM_BarePost"), "");
  std::printf("lone post: table object %.1f us, bare client %.1f us each\n",
              reporter.MedianSeconds("BM_TableObjectPost") / kPosts * 1e6,
              reporter.MedianSeconds("BM_BarePost") / kPosts * 1e6);
  PrintRatio("lone post with its marks", reporter.MedianSeconds("BM_TableObjectMarkedPost"),
             reporter.MedianSeconds("BM_BareMarkedPost"),
             reporter.MedianCpuSeconds("BM_TableObjectMarkedPost"),
             reporter.MedianCpuSeconds("BM_BareMarkedPost"), " (goal: wall 1.5 at most)");
  std::printf(
      "lone post with its marks: table object %.1f us, %.2f round trips, %.2f statements by the "
      "server; bare client %.1f us, 1 round trip, %.2f statements by the server (%s)\n",
      reporter.MedianSeconds("BM_TableObjectMarkedPost") / kPosts * 1e6,
      reporter.MedianCounter("BM_TableObjectMarkedPost", "round_trips"),
      reporter.MedianCounter("BM_TableObjectMarkedPost", "srv_statements"),
      reporter.MedianSeconds("BM_BareMarkedPost") / kPosts * 1e6,
      reporter.MedianCounter("BM_BareMarkedPost", "srv_statements"),
      own.Running() ? "a server of the benchmark's own"
                    : "the shared test server: its counters include other programs'");
  if (g_rawBytes > 0) {
    const double raw = static_cast<double>(g_rawBytes) / 1e6;
    const auto line = [&](const char* who, const char* name) {
      const double held = reporter.MedianCounter(name, "held_MB");
      const double peak = reporter.MedianCounter(name, "peak_MB");
      std::printf("%s: held %.1f MB (%.2f times the raw data), peak %.1f MB (%.2f times)\n", who,
                  held, held / raw, peak, peak / raw);
    };
    std::printf("raw data: %.1f MB\n", raw);
    line("table object after the walk", "BM_TableObjectMemory");
    std::printf("table object after the open: held %.1f MB\n",
                reporter.MedianCounter("BM_TableObjectMemory", "open_held_MB"));
    line("bare client after the walk ", "BM_BareClientMemory");
    std::printf("goals for the table object: held 2.5 times at most, peak 3 times at most\n");
  }
  benchmark::Shutdown();
  return 0;
}
