// Levyguard's worker against the physical limit, on the private test server (scripts/db-start) in
// a scratch database of its own, its passes run on the main thread without the waits and with the
// clock standing still on 15 January 2010.
//
// The fixture: 5,000 persons (× --scale), each holding something of every kind the asset manager
// sums (a securities holding with a transaction, a time deposit and a building-savings contract
// with their postings, an insurance policy with a payout, a fund share with its tax results, a
// property share, two items of other income; three loans reaching the engine through the policy,
// the fund share and the property share), with a single assessment for 2008 and one for 2009 and
// the wages in WertBenutzer: 10,000 assessments. Its own keys lie below the key counters, which
// are raised past them before the first pass.
//
// Measured, as medians of interleaved repetitions:
// - BM_WorkerPass/1000: a pass over 1,000 marked assessments whose wages changed (a steady
//   recalculation: the assessment has its template's positions);
// - BM_WorkerPass/10000: the same over all 10,000 (time per recalculation flat in the number of
//   marked assessments);
// - BM_WorkerFirstPass/1000: 1,000 assessments made new again (no template, no positions but the
//   wages): their first recalculation;
// - BM_BareMinimal/1000: the least work a bare client needs for the same result on the same data,
//   per assessment: START TRANSACTION, the claim, one load of the assessment with its positions and
//   persons' positions, one query of the person's holdings of every kind with their details, one
//   write of the results and the changed positions, COMMIT; every value it reads is read.
// Prints statements per recalculation (steady and first), the time per recalculation of each,
// the ratios (steady / bare: goal 1.5 at most; first / steady: goal 3 at most; 10,000 / 1,000:
// flat), and the memory a pass holds afterwards and takes at its peak. With QM_BENCH_KEEP_TRACE
// naming a file, the trace of a steady pass over the first 1,000 is kept there.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <algorithm>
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
#include "platform/base/Clock.h"
#include "platform/base/DateTime.h"
#include "platform/service/ServiceThread.h"
#include "platform/sql/SQLConnection.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"

namespace {

constexpr int kSmall = 1000;         // the marked assessments of the ratio benchmarks
constexpr int kLarge = 10 * kSmall;  // the whole fixture
constexpr int kRepetitions = 5;
constexpr int kLargeRepetitions = 3;
// The fixture's own keys stay below this; every key counter starts above it.
constexpr int kCounterStart = 100000000;

int g_scale = 1;
std::string g_database;
std::shared_ptr<LuSrvTaxRecalcThread> g_worker;
int g_round = 0;

int Small() { return kSmall * g_scale; }
int Large() { return kLarge * g_scale; }

class NoSleep : public ISleeper {
 public:
  void Sleep(TThread&, int) override {}
};

std::string N(long long value) { return std::to_string(value); }

// Rows of `persons` persons from `first` on, inserted per table in batches.
void FillPersons(TestDbConnection& db, int first, int last) {
  struct Table {
    const char* Insert;
    std::string Rows;
  };
  Table t[] = {
      {"INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES ", ""},
      {"INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoFremd, LuPersKtoTypId) "
       "VALUES ",
       ""},
      {"INSERT INTO LuPersWertpapier (LuPersWPId, LuPersWPKtoId, LuPersWPWPId) VALUES ", ""},
      {"INSERT INTO LuPersWertpapierUmsatz (LuPersWPUmsatzId, LuPersWPUmsatzPersWPId, "
       "LuPersWPUmsatzDatum, LuPersWPUmsatzBez, LuPersWPUmsatzBetrag, LuPersWPUmsatzSteuer, "
       "LuPersWPUmsatzBenutzerDef) VALUES ",
       ""},
      {"INSERT INTO LuPersBankanlage (LuPersBankAnlId, LuPersBankAnlKtoId, LuPersBankAnlWhrg, "
       "LuPersBankAnlGenUmsaetze, LuPersBankAnlZinszhlg, LuPersBankAnlZinsdatum, "
       "LuPersBankAnlZinsTag) VALUES ",
       ""},
      {"INSERT INTO LuPersBankanlageUmsatz VALUES ", ""},
      {"INSERT INTO LuPersBankanlageKond VALUES ", ""},
      {"INSERT INTO LuPersBSV (LuPersBSVId, LuPersBSVKtoId, LuPersBSVWhrg, LuPersBSVHabensatz, "
       "LuPersBSVGenZins, LuPersBSVZinsdatum) VALUES ",
       ""},
      {"INSERT INTO LuPersBSVUmsatz VALUES ", ""},
      {"INSERT INTO LuPersKredit VALUES ", ""},
      {"INSERT INTO LuPersKreditUmsatz (LuPersKrUmsatzId, LuPersKrUmsatzKrId, LuPersKrUmsatzDatum, "
       "LuPersKrUmsatzStErg) VALUES ",
       ""},
      {"INSERT INTO LuPersVersicherung (LuPersVersId, LuPersVersPersId, LuPersVersWhrgId, "
       "LuPersVersBeginn, LuPersVersEnde, LuPersVersBeitrag, LuPersVersBeitragIntervall, "
       "LuPersVersBeitragStl, LuPersVersEstPosBeitrag) VALUES ",
       ""},
      {"INSERT INTO LuPersVersicherungAusz VALUES ", ""},
      {"INSERT INTO LuPersVersZuPersKredit VALUES ", ""},
      {"INSERT INTO LuPersGFonds VALUES ", ""},
      {"INSERT INTO LuPersGFondsStErg (LuPersGFStErgId, LuPersGFStErgPersGFId, LuPersGFStErgDatum, "
       "LuPersGFStErgEstPos, LuPersGFStErgSoll) VALUES ",
       ""},
      {"INSERT INTO LuPersGFondsZuPersKredit VALUES ", ""},
      {"INSERT INTO LuPersImmobilie VALUES ", ""},
      {"INSERT INTO LuPersImmoZuPersKredit VALUES ", ""},
      {"INSERT INTO LuPersEASonst VALUES ", ""},
      {"INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr, "
       "LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech) VALUES ",
       ""},
      {"INSERT INTO LuPersEStVeranlagung (LuPersEStVeranlId, LuPersEStVeranlVeranlId, "
       "LuPersEStVeranlPersId) VALUES ",
       ""},
      {"INSERT INTO LuPersEStVeranlagungPos (LuPersEStVeranlPosId, LuPersEStVeranlPosPersVeranlId, "
       "LuPersEStVeranlPosEStPosId, LuPersEStVeranlPosWertBenutzer) VALUES ",
       ""},
  };
  const auto add = [&](int table, const std::string& row) {
    std::string& rows = t[table].Rows;
    rows += (rows.empty() ? "(" : ",(") + row + ")";
  };
  for (int p = first; p <= last; ++p) {
    const std::string k = N(p);
    add(0, k + ", 'Person " + k + "'");
    // Accounts: deposit, depot, building savings, loans.
    const int types[] = {3, 2, 5, 4};
    for (int i = 0; i < 4; ++i) add(1, N(4LL * p + i) + ", " + k + ", 0, " + N(types[i]));
    add(2, k + ", " + N(4LL * p + 1) + ", 1");
    add(3, k + ", " + k + ", '2009-05-01', 4, " + N(30 + p % 20) + ", 2, 1");
    add(4, k + ", " + N(4LL * p) + ", 1, 0, 3, '2009-03-31', 31");
    add(5, k + ", " + k + ", '2009-01-01', 10000, 10000, 2, 0, 0, 1");
    add(6, k + ", " + k + ", '2009-01-01', NULL, 3");
    add(7, k + ", " + N(4LL * p + 2) + ", 1, 3.0, 1, '2009-12-31'");
    add(8, k + ", " + k + ", '2009-01-01', 1000, 1000, 2, 0, 0, 1");
    for (int i = 0; i < 3; ++i) {
      const std::string loan = N(3LL * p + i);
      add(9, loan + ", " + N(4LL * p + 3) + ", 1, NULL, " + N(20000 * (i + 1)) + ", 0, 0");
      add(10, loan + ", " + loan + ", '2009-12-31', " + N(100 * (i + 1)));
    }
    add(11, k + ", " + k + ", 1, '2005-01-01', '2015-12-31', 100, 2, 40, 26");
    add(12, k + ", " + k + ", '2009-08-01', 5000, 800, 0");
    add(13, k + ", " + k + ", " + N(3LL * p + 1));
    add(14, k + ", " + k + ", 1, '2009-01-01', 10000, 0");
    add(15, N(2LL * p) + ", " + k + ", '2009-06-30', 2, 1500");
    add(15, N(2LL * p + 1) + ", " + k + ", '2009-12-31', 6, 500");
    add(16, k + ", " + k + ", " + N(3LL * p + 2));
    add(17, k + ", " + k + ", 1, 50, '2009-01-01', 0");
    add(18, k + ", " + k + ", " + N(3LL * p));
    add(19, N(2LL * p) + ", " + k +
                ", 1, 7, 'Betriebsrente', '2009-01-01', NULL, 100, 12, 0, NULL, NULL, 100, 1");
    add(19, N(2LL * p + 1) + ", " + k +
                ", 2, 10, 'Unterhalt', '2009-01-01', '2009-12-31', 100, 12, 0, NULL, NULL, 50, 1");
    for (int y = 0; y < 2; ++y) {
      const std::string id = N(2LL * (p - 1) + y + 1);
      add(20, id + ", " + N(2008 + y) + ", 1, 1");
      add(21, id + ", " + id + ", " + k);
      add(22, id + ", " + id + ", 4, " + N(30000 + 17 * (p % 1000)));
    }
  }
  for (const Table& table : t) db.Execute(table.Insert + table.Rows);
}

void Fill() {
  TestDbConnection db(g_database);
  db.Execute(
      "INSERT INTO LuWertpapier (LuWPId, LuWPBez, LuWPWhrgId) VALUES (1, 'Rente EUR', 1);"
      "INSERT INTO LuGFondsArt VALUES (1, 'Energie');"
      "INSERT INTO LuGFonds (LuGFondsId, LuGFondsBez, LuGFondsEnde, LuGFondsRisikoklasseId,"
      " LuGFondsWhrgId, LuGFondsArtId, LuGFondsTeilverkauf) VALUES"
      " (1, 'Windpark Nord', 2030, 3, 1, 1, 0);"
      "INSERT INTO LuImmoArt VALUES (1, 'Mehrfamilienhaus');"
      "INSERT INTO LuImmobilie VALUES (1, 'Lindenstraße 4', 1, 1, 300000, 200000, 3, 1990);"
      "INSERT INTO LuImmoEinnahmeAusgabe VALUES (1, 1, 2009, 12000, 3000, 2000);"
      "INSERT INTO LuEASonstGruppe VALUES (1, 'Rente', 1, 1), (2, 'Unterhalt', 2, 0)");
  const int persons = Large() / 2;
  for (int first = 1; first <= persons; first += 1000) {
    FillPersons(db, first, std::min(persons, first + 999));
  }
  db.Execute("UPDATE BsNumberInc SET BsNumberIncValue = GREATEST(COALESCE(BsNumberIncValue, 0), " +
             N(kCounterStart) + ")");
}

// Marks the assessments 1 to `count` again and changes their persons' wages.
void Remark(int count) {
  ++g_round;
  TestDbConnection db(g_database);
  db.Execute(
      "UPDATE LuPersEStVeranlagungPos SET LuPersEStVeranlPosWertBenutzer = "
      "LuPersEStVeranlPosWertBenutzer + " +
      N(g_round % 2 == 0 ? 100 : -100) + " WHERE LuPersEStVeranlPosEStPosId = 4 AND " +
      "LuPersEStVeranlPosPersVeranlId <= " + N(count));
  db.Execute(
      "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1 WHERE "
      "LuEStVeranlagungId <= " +
      N(count));
}

// Makes the assessments 1 to `count` new again: no template, no positions but the wages, marked.
void MakeNew(int count) {
  TestDbConnection db(g_database);
  db.Execute("DELETE FROM LuEStVeranlagungPos WHERE LuEStVeranlPosVeranlId <= " + N(count));
  db.Execute(
      "DELETE FROM LuPersEStVeranlagungPos WHERE LuPersEStVeranlPosEStPosId <> 4 AND "
      "LuPersEStVeranlPosPersVeranlId <= " +
      N(count));
  db.Execute(
      "UPDATE LuEStVeranlagung SET LuEStVeranlagungTmplId = NULL, "
      "LuEStVeranlagungGeaendert = 1, LuEStVeranlagungSteuer = NULL WHERE "
      "LuEStVeranlagungId <= " +
      N(count));
}

bool AllRecalculated(int count) {
  TestDbConnection db(g_database);
  return db.Scalar("SELECT COUNT(*) FROM LuEStVeranlagung WHERE LuEStVeranlagungId <= " + N(count) +
                   " AND LuEStVeranlagungGeaendert = 0 AND LuEStVeranlagungSteuer IS NOT "
                   "NULL") == N(count);
}

// One pass; the statements it sent.
uint64_t Pass() {
  const uint64_t before = SqlStatementCount();
  g_worker->RunPass();
  return SqlStatementCount() - before;
}

void RunWorker(benchmark::State& state, bool fresh) {
  const int count = static_cast<int>(state.range(0)) * g_scale;
  for (auto _ : state) {
    state.PauseTiming();
    if (fresh) {
      MakeNew(count);
    } else {
      Remark(count);
    }
    MemoryProbe probe;
    state.ResumeTiming();
    const uint64_t statements = Pass();
    state.PauseTiming();
    NoteMemory(state, probe, probe.Held());
    state.counters["statements_per_recalc"] = static_cast<double>(statements) / count;
    if (!AllRecalculated(count) || !g_worker->FailingKeys().empty()) {
      state.SkipWithError("not every assessment was recalculated");
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_WorkerPass(benchmark::State& state) { RunWorker(state, false); }
void BM_WorkerFirstPass(benchmark::State& state) { RunWorker(state, true); }

// --- the bare client -----------------------------------------------------------------------------

// Runs a statement and reads every value of its rows (the sum of those that are numbers); false,
// with the benchmark skipped, when the server refuses it.
bool ReadAll(MYSQL* mysql, const std::string& sql, benchmark::State& state, double& sum,
             std::vector<std::vector<std::string>>* rows = nullptr) {
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
    state.SkipWithError(mysql_error(mysql));
    return false;
  }
  MYSQL_RES* result = mysql_store_result(mysql);
  if (result == nullptr) return true;
  const unsigned columns = mysql_num_fields(result);
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    if (rows != nullptr) rows->emplace_back();
    for (unsigned i = 0; i < columns; ++i) {
      if (row[i] == nullptr) continue;
      sum += std::strtod(row[i], nullptr);
      if (rows != nullptr) rows->back().emplace_back(row[i]);
    }
  }
  mysql_free_result(result);
  return true;
}

// The assessment with its household positions and its persons' positions, in one statement.
std::string BareLoad(int id) {
  const std::string k = N(id);
  return "SELECT 0, a.LuEStVeranlagungId, a.LuEStVeranlagungJahr, a.LuEStVeranlagungAnzKinder, "
         "a.LuEStVeranlagungTmplId FROM LuEStVeranlagung a WHERE a.LuEStVeranlagungId = " +
         k +
         " UNION ALL SELECT 1, 0, p.LuEStVeranlPosPosId, p.LuEStVeranlPosWert, "
         "p.LuEStVeranlPosWertBenutzer FROM LuEStVeranlagungPos p WHERE p.LuEStVeranlPosVeranlId "
         "= " +
         k +
         " UNION ALL SELECT 2, l.LuPersEStVeranlPersId, q.LuPersEStVeranlPosEStPosId, "
         "q.LuPersEStVeranlPosWert, q.LuPersEStVeranlPosWertBenutzer FROM LuPersEStVeranlagung l "
         "JOIN LuPersEStVeranlagungPos q ON q.LuPersEStVeranlPosPersVeranlId = "
         "l.LuPersEStVeranlId WHERE l.LuPersEStVeranlVeranlId = " +
         k;
}

// The person's holdings of every kind with the rows their tax values come from, in one statement.
std::string BareHoldings(const std::string& person) {
  return "SELECT 1, u.LuPersWPUmsatzDatum, u.LuPersWPUmsatzBetrag, u.LuPersWPUmsatzSteuer FROM "
         "LuPersWertpapierUmsatz u JOIN LuPersWertpapier w ON w.LuPersWPId = "
         "u.LuPersWPUmsatzPersWPId JOIN LuPersKto t ON t.LuPersKtoId = w.LuPersWPKtoId WHERE "
         "t.LuPersKtoPersId = " +
         person +
         " UNION ALL SELECT 2, u.LuPersBankAnlUmsatzDatum, u.LuPersBankAnlUmsatzBetrag, "
         "u.LuPersBankAnlUmsatzBez FROM LuPersBankanlageUmsatz u JOIN LuPersBankanlage b ON "
         "b.LuPersBankAnlId = u.LuPersBankAnlUmsatzAnlId JOIN LuPersKto t ON t.LuPersKtoId = "
         "b.LuPersBankAnlKtoId WHERE t.LuPersKtoPersId = " +
         person +
         " UNION ALL SELECT 3, u.LuPersBSVUmsatzDatum, u.LuPersBSVUmsatzBetrag, "
         "u.LuPersBSVUmsatzBez FROM LuPersBSVUmsatz u JOIN LuPersBSV b ON b.LuPersBSVId = "
         "u.LuPersBSVUmsatzBSVId JOIN LuPersKto t ON t.LuPersKtoId = b.LuPersBSVKtoId WHERE "
         "t.LuPersKtoPersId = " +
         person +
         " UNION ALL SELECT 4, v.LuPersVersBeginn, v.LuPersVersBeitrag, v.LuPersVersBeitragStl "
         "FROM LuPersVersicherung v WHERE v.LuPersVersPersId = " +
         person +
         " UNION ALL SELECT 5, a.LuPersVersAuszDatum, a.LuPersVersAuszBetrag, a.LuPersVersAuszStl "
         "FROM LuPersVersicherungAusz a JOIN LuPersVersicherung v ON v.LuPersVersId = "
         "a.LuPersVersAuszVersId WHERE v.LuPersVersPersId = " +
         person +
         " UNION ALL SELECT 6, s.LuPersGFStErgDatum, s.LuPersGFStErgSoll, s.LuPersGFStErgEstPos "
         "FROM LuPersGFondsStErg s JOIN LuPersGFonds g ON g.LuPersGFondsId = "
         "s.LuPersGFStErgPersGFId WHERE g.LuPersGFondsPersId = " +
         person +
         " UNION ALL SELECT 7, i.LuPersImmoDatum, e.LuImmoEAMiete - e.LuImmoEAKosten - "
         "e.LuImmoEAAfa, i.LuPersImmoAnteil FROM LuImmoEinnahmeAusgabe e JOIN LuPersImmobilie i "
         "ON i.LuPersImmoImmoId = e.LuImmoEAImmoId WHERE i.LuPersImmoPersId = " +
         person +
         " UNION ALL SELECT 8, s.LuPersEASonstVon, s.LuPersEASonstBetrag, "
         "s.LuPersEASonstSteuerwirkung FROM LuPersEASonst s WHERE s.LuPersEASonstPersId = " +
         person +
         " UNION ALL SELECT 9, u.LuPersKrUmsatzDatum, u.LuPersKrUmsatzStErg, u.LuPersKrUmsatzKrId "
         "FROM LuPersKreditUmsatz u JOIN LuPersKredit c ON c.LuPersKreditId = "
         "u.LuPersKrUmsatzKrId JOIN LuPersKto t ON t.LuPersKtoId = c.LuPersKreditKtoId WHERE "
         "t.LuPersKtoPersId = " +
         person;
}

void BM_BareMinimal(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0)) * g_scale;
  MYSQL* mysql = BareConnect(g_database.c_str());
  double read = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      TestDbConnection db(g_database);
      db.Execute(
          "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1 WHERE "
          "LuEStVeranlagungId <= " +
          N(count));
    }
    ++g_round;
    MemoryProbe probe;
    state.ResumeTiming();
    for (int id = 1; id <= count; ++id) {
      const std::string k = N(id);
      if (!BareRoundTrip(mysql, "START TRANSACTION", state)) break;
      const std::string claim =
          "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0 WHERE LuEStVeranlagungId = " +
          k + " AND LuEStVeranlagungGeaendert = 1 AND LuEStVeranlagungAutoBerech = 1";
      if (mysql_real_query(mysql, claim.data(), claim.size()) != 0) {
        state.SkipWithError(mysql_error(mysql));
        break;
      }
      if (mysql_affected_rows(mysql) != 1) {
        state.SkipWithError("the bare claim found no marked row");
        break;
      }
      std::vector<std::vector<std::string>> rows;
      if (!ReadAll(mysql, BareLoad(id), state, read, &rows)) break;
      std::string person;
      for (const auto& row : rows) {
        if (row.size() > 1 && row[0] == "2") person = row[1];
      }
      if (person.empty() || !ReadAll(mysql, BareHoldings(person), state, read)) {
        if (person.empty()) state.SkipWithError("the bare load found no person");
        break;
      }
      // The results and the positions a change of the wages moves, with new values each round.
      const std::string v = N(g_round * 100000LL + id);
      const std::string write =
          "UPDATE LuEStVeranlagung a JOIN LuEStVeranlagungPos p ON p.LuEStVeranlPosVeranlId = "
          "a.LuEStVeranlagungId SET a.LuEStVeranlagungSteuer = " +
          v + ", a.LuEStVeranlagungSoli = " + v + " / 20, a.LuEStVeranlagungDS = " + v +
          " / 1000000, a.LuEStVeranlagungGS = " + v +
          " / 900000, p.LuEStVeranlPosWert = CASE p.LuEStVeranlPosPosId WHEN 31 THEN " + v +
          " WHEN 32 THEN " + v + " - 1 ELSE " + v + " - 2 END WHERE a.LuEStVeranlagungId = " + k +
          " AND p.LuEStVeranlPosPosId IN (31, 32, 33)";
      if (!BareRoundTrip(mysql, write, state)) break;
      if (!BareRoundTrip(mysql, "COMMIT", state)) break;
    }
    state.PauseTiming();
    NoteMemory(state, probe, probe.Held());
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(read);
  state.SetItemsProcessed(state.iterations() * count);
  mysql_close(mysql);
}

BENCHMARK(BM_BareMinimal)->Arg(kSmall)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WorkerPass)->Arg(kSmall)->Unit(benchmark::kMillisecond)->Iterations(1);
// Ten times the work of the others: fewer repetitions.
BENCHMARK(BM_WorkerPass)
    ->Arg(kLarge)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kLargeRepetitions);
BENCHMARK(BM_WorkerFirstPass)->Arg(kSmall)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  g_scale = BenchScale(argc, argv);
  InitializeInterleaved(argc, argv, kRepetitions);
  if (!BenchDatabaseAnswers()) return 1;
  RatioReporter reporter;
  SetFixedNow(EncodeDateTime(2010, 1, 15, 10, 0, 0, 0));
  {
    ScratchDatabase scratch("levyguard", /*loadSchema=*/true);
    g_database = scratch.Name();
    Fill();
    TestAppConfig app("MSSQL", g_database);
    SetSleeper(std::make_shared<NoSleep>());
    // The first pass gives every assessment its template's positions and brings the deposits and
    // building-savings contracts up to date.
    g_worker = MakeThread<LuSrvTaxRecalcThread>(true, app.AppDir());
    const uint64_t first = Pass();
    if (!AllRecalculated(Large())) {
      std::fprintf(stderr, "the first pass left assessments undone\n");
      return 1;
    }
    std::printf("first pass over %d new assessments: %.2f statements per recalculation\n", Large(),
                static_cast<double>(first) / Large());
    g_worker.reset();
    if (const char* keep = std::getenv("QM_BENCH_KEEP_TRACE")) {
      BenchTraceOn(app.AppDir());
      g_worker = MakeThread<LuSrvTaxRecalcThread>(true, app.AppDir());
      Remark(Small());
      std::remove(TraceFileName().c_str());
      Pass();
      SaveStringToFile(LoadStringFromFile(TraceFileName()), keep);
      g_worker.reset();
      BenchTraceOff();
    }
    g_worker = MakeThread<LuSrvTaxRecalcThread>(true, app.AppDir());
    Remark(Small());
    Pass();  // creates the objects the assessment makes on first use
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_worker.reset();
  }
  ResetClock();
  const std::string small = "/" + N(kSmall);
  const std::string bare = "BM_BareMinimal" + small;
  const std::string steady = "BM_WorkerPass" + small;
  const std::string large = "BM_WorkerPass/" + N(kLarge);
  const std::string fresh = "BM_WorkerFirstPass" + small;
  const auto perRecalc = [&](const std::string& name, int count) {
    return reporter.MedianSeconds(name) * 1e3 / count;
  };
  std::printf("medians of %zu interleaved repetitions (load average %.1f)\n",
              reporter.Repetitions(steady), LoadAverage());
  std::printf(
      "statements per recalculation: steady %.2f (goal: 6 at most), first %.2f (goal: 12 "
      "at most), bare 5 and START TRANSACTION, COMMIT\n",
      reporter.MedianCounter(steady, "statements_per_recalc"),
      reporter.MedianCounter(fresh, "statements_per_recalc"));
  if (reporter.MedianSeconds(bare) > 0 && reporter.MedianSeconds(steady) > 0) {
    std::printf(
        "time per recalculation: steady %.3f ms, bare client %.3f ms: wall %.2f (goal: 1.5 "
        "at most), CPU %.2f\n",
        perRecalc(steady, Small()), perRecalc(bare, Small()),
        reporter.MedianSeconds(steady) / reporter.MedianSeconds(bare),
        reporter.MedianCpuSeconds(steady) / reporter.MedianCpuSeconds(bare));
  }
  if (reporter.MedianSeconds(fresh) > 0 && reporter.MedianSeconds(steady) > 0) {
    std::printf("first recalculation %.3f ms: %.2f times the steady one (goal: 3 at most)\n",
                perRecalc(fresh, Small()),
                reporter.MedianSeconds(fresh) / reporter.MedianSeconds(steady));
  }
  if (reporter.MedianSeconds(large) > 0 && reporter.MedianSeconds(steady) > 0) {
    std::printf(
        "steady over %d marked: %.3f ms per recalculation, %.2f times the one over %d "
        "(goal: flat)\n",
        Large(), perRecalc(large, Large()), perRecalc(large, Large()) / perRecalc(steady, Small()),
        Small());
  }
  const auto line = [&](const char* who, const std::string& name) {
    std::printf("%s: held %.1f MB, peak %.1f MB\n", who, reporter.MedianCounter(name, "held_MB"),
                reporter.MedianCounter(name, "peak_MB"));
  };
  line("worker pass  ", steady);
  line("first pass   ", fresh);
  line("large pass   ", large);
  line("bare client  ", bare);
  benchmark::Shutdown();
  return 0;
}
