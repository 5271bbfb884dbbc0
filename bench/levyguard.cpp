// Levyguard's worker against the least work a bare client needs for the same results, on the
// private test server (scripts/db-start, or a server of the benchmark's own with --own-server) in
// a scratch database of its own, its passes run on the main thread without the waits and with the
// clock standing still on 15 January 2010.
//
// The fixture: 5,000 persons (× --scale, which may be a fraction for a quick check), each holding
// something of every kind the asset manager sums (a securities holding with a transaction, a time
// deposit and a building-savings contract with their postings, an insurance policy with a payout,
// a fund share with its tax results, a property share, two items of other income; three loans
// reaching the engine through the policy, the fund share and the property share), with a single
// assessment for 2008 and one for 2009 and the wages in WertBenutzer: 10,000 assessments. Its own
// keys lie below the key counters, which are raised past them before the first pass.
//
// Measured, as medians of interleaved repetitions in one run:
// - BM_WorkerPass/1000: a pass over 1,000 marked assessments whose wages changed (a steady
//   recalculation: the assessment has its template's positions);
// - BM_WorkerPass/10000: the same over all 10,000 (time per recalculation flat in the number of
//   marked assessments);
// - BM_WorkerFirstPass/1000: 1,000 assessments made new again (no template, no positions but the
//   wages): their first recalculation;
// - BM_WorkerFirstPassCatchUp/10000: the fixture as it was filled (every assessment new, the
//   deposits and building-savings contracts waiting for their interest), a new worker's first
//   pass over all of it: the first run of an installation or of an import;
// - BM_BareGrouped/1000: the peer, the least work a bare client on MariaDB Connector/C needs for
//   the same results grouped as the worker groups: one selection of the marked assessments with
//   their persons per pass, and per group of up to 16 persons (at most 32 assessments) START
//   TRANSACTION, one claim UPDATE that must change every row of the group, one load of the
//   assessments with their positions and their persons' positions, one query of the persons'
//   holdings of every kind with their details, the results computed with the tax engine's own
//   tariff functions, one write of the results and the changed positions, COMMIT;
// - BM_BarePerAssessment/1000: the same work one assessment per transaction (six round trips
//   each), for reference.
// Every side reads every value of its rows; after every timed pass the results and positions of
// the first 1,000 assessments are read back and must equal those the worker stored for the same
// wages in the run's first steady passes, and before anything is timed a fresh recalculation of
// them (made new, recalculated again) must store the same (stored = fresh).
//
// Per recalculation: wall time, client CPU (the benchmark's thread, which runs the worker's
// pass), the server process's CPU (/proc/<pid>/stat) and the statements the server counted
// (SHOW GLOBAL STATUS, Questions and Com_*), besides the layer's own count; the ratios against
// the grouped bare client beside the goals (steady: wall 2, client CPU 4, server CPU 1.5 times at
// most, 0.5 statements per recalculation; first pass with catch-up: 3 times the steady time and 6
// statements at most; flat from 1,000 to 10,000); the memory a pass holds afterwards and takes
// at its peak. The server's counters are the benchmark's alone only on a server nobody else uses:
// --own-server gives it one. With QM_BENCH_KEEP_TRACE naming a file, the trace of a steady pass
// over the first 1,000 is kept there, and with QM_BENCH_KEEP_FIRST_TRACE the trace of the untimed
// first pass (with its catch-ups).
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BareClient.h"
#include "bench/BenchDatabase.h"
#include "bench/BenchTrace.h"
#include "bench/RatioReporter.h"
#include "bench/ServerCounters.h"
#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/GlobalFunctions.h"
#include "levyguard/ULuSrvTaxRecalcThread.h"
#include "platform/base/Clock.h"
#include "platform/base/DateTime.h"
#include "platform/service/ServiceThread.h"
#include "platform/sql/SQLConnection.h"
#include "taxengine/LuEStTariffs.h"
#include "tests/support/AllKindsPersons.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"

namespace {

constexpr int kSmall = 1000;         // the marked assessments of the ratio benchmarks
constexpr int kLarge = 10 * kSmall;  // the whole fixture
constexpr int kRepetitions = 5;
constexpr int kLargeRepetitions = 3;
// The fixture's own keys stay below this; every key counter starts above it.
constexpr int kCounterStart = 100000000;
// The worker's groups: up to 16 sets of persons, at most 32 assessments.
constexpr int kGroupPersons = 16;
constexpr int kGroupAssessments = 32;

double g_scale = 1;
std::string g_database;
std::string g_snapshot;  // the fixture as filled, for the first pass with catch-up
std::string g_appDir;
std::shared_ptr<LuSrvTaxRecalcThread> g_worker;
std::unique_ptr<ServerProbe> g_server;
int g_round = 0;  // its parity says the wages: odd rounds 100 less

int Small() { return std::max(2, static_cast<int>(std::lround(kSmall * g_scale / 2)) * 2); }
int Large() { return 10 * Small(); }
int CountOf(const benchmark::State& state) { return state.range(0) == kSmall ? Small() : Large(); }

class NoSleep : public ISleeper {
 public:
  void Sleep(TThread&, int) override {}
};

std::string N(long long value) { return std::to_string(value); }

// Rows of the persons `first` to `last`, inserted per table in batches.
void FillPersons(TestDbConnection& db, int first, int last) {
  for (const std::string& statement :
       AllKindsPersonsSql(first, last, [](int p) { return 30000 + 17LL * (p % 1000); })) {
    db.Execute(statement);
  }
}

void Fill() {
  TestDbConnection db(g_database);
  db.Execute(kAllKindsCatalogueSql);
  const int persons = Large() / 2;
  for (int first = 1; first <= persons; first += 1000) {
    FillPersons(db, first, std::min(persons, first + 999));
  }
  db.Execute("UPDATE BsNumberInc SET BsNumberIncValue = GREATEST(COALESCE(BsNumberIncValue, 0), " +
             N(kCounterStart) + ")");
}

// The wages of the assessments 1 to `count` as the round's parity says them: those of the fixture
// in even rounds, 100 less in odd ones, so that every side sees the same wages in a round of the
// same parity and must store the same results.
void SetWages(TestDbConnection& db, int count) {
  db.Execute(
      "UPDATE LuPersEStVeranlagungPos SET LuPersEStVeranlPosWertBenutzer = 30000 + 17 * "
      "(((LuPersEStVeranlPosPersVeranlId + 1) DIV 2) MOD 1000) - " +
      N(g_round % 2 == 1 ? 100 : 0) +
      " WHERE LuPersEStVeranlPosEStPosId = 4 AND LuPersEStVeranlPosPersVeranlId <= " + N(count));
}

// A new round: the wages of the assessments 1 to `count` changed and the assessments marked.
void Remark(int count) {
  ++g_round;
  TestDbConnection db(g_database);
  SetWages(db, count);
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

// Runs a statement on a bare connection and gives every row as texts ("NULL" for none); ends the
// program when the server refuses it (a fault of the benchmark's own statements).
std::vector<std::vector<std::string>> Rows(MYSQL* mysql, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
    std::fprintf(stderr, "%s\n%s\n", mysql_error(mysql), sql.c_str());
    std::exit(1);
  }
  if (MYSQL_RES* result = mysql_store_result(mysql)) {
    const unsigned columns = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
      rows.emplace_back();
      for (unsigned i = 0; i < columns; ++i) rows.back().emplace_back(row[i] ? row[i] : "NULL");
    }
    mysql_free_result(result);
  }
  return rows;
}

// What the first `count` assessments hold, as the server sends it: their results and mark, their
// positions and their persons' positions by position (not by key, which a first pass draws anew).
std::vector<std::string> Stored(int count) {
  MYSQL* mysql = BareConnect(g_database.c_str());
  std::vector<std::string> lines;
  const std::string n = N(count);
  for (const std::string& sql :
       {"SELECT 'A', LuEStVeranlagungId, LuEStVeranlagungGeaendert, LuEStVeranlagungTmplId, "
        "LuEStVeranlagungSteuer, LuEStVeranlagungSoli, LuEStVeranlagungDS, LuEStVeranlagungGS, "
        "LuEStVeranlagungKapPersSatz, LuEStVeranlagungKinderFB FROM LuEStVeranlagung WHERE "
        "LuEStVeranlagungId <= " +
            n + " ORDER BY 2",
        "SELECT 'P', LuEStVeranlPosVeranlId, LuEStVeranlPosPosId, LuEStVeranlPosWert, "
        "LuEStVeranlPosWertBenutzer FROM LuEStVeranlagungPos WHERE LuEStVeranlPosVeranlId <= " +
            n + " ORDER BY 2, 3",
        "SELECT 'Q', LuPersEStVeranlPosPersVeranlId, LuPersEStVeranlPosEStPosId, "
        "LuPersEStVeranlPosWert, LuPersEStVeranlPosWertBenutzer FROM LuPersEStVeranlagungPos "
        "WHERE LuPersEStVeranlPosPersVeranlId <= " +
            n + " ORDER BY 2, 3"}) {
    for (const auto& row : Rows(mysql, sql)) {
      std::string line;
      for (const std::string& value : row) line += value + "|";
      lines.push_back(line);
    }
  }
  mysql_close(mysql);
  return lines;
}

// The results the worker stored in the run's first steady passes, by the parity of the round.
std::vector<std::string> g_expected[2];

// Whether two values the server sent are the same: equal texts, or numbers that differ only in
// the last of their 17 digits (the worker stores a double's 15 significant digits, a bare client
// may store all of it).
bool SameValue(const std::string& a, const std::string& b) {
  if (a == b) return true;
  char* endA = nullptr;
  char* endB = nullptr;
  const double x = std::strtod(a.c_str(), &endA);
  const double y = std::strtod(b.c_str(), &endB);
  if (*endA != '\0' || *endB != '\0' || a.empty() || b.empty()) return false;
  return std::fabs(x - y) <= 1e-13 * std::max(std::fabs(x), std::fabs(y));
}

bool SameLine(const std::string& a, const std::string& b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const size_t ea = a.find('|', i);
    const size_t eb = b.find('|', j);
    if (!SameValue(a.substr(i, ea - i), b.substr(j, eb - j))) return false;
    if (ea == std::string::npos || eb == std::string::npos) return ea == eb;
    i = ea + 1;
    j = eb + 1;
  }
  return i >= a.size() && j >= b.size();
}

// Empty when the first Small() assessments hold what the worker stored for this round's wages,
// else the first difference.
std::string Mismatch() {
  const std::vector<std::string>& expected = g_expected[g_round % 2];
  const std::vector<std::string> found = Stored(Small());
  for (size_t i = 0; i < std::max(expected.size(), found.size()); ++i) {
    const std::string e = i < expected.size() ? expected[i] : "(none)";
    const std::string f = i < found.size() ? found[i] : "(none)";
    if (!SameLine(e, f)) return "stored " + f + " where the worker stored " + e;
  }
  return "";
}

// --- the fixture as filled, for the first pass with catch-up ------------------------------------

std::vector<std::string> Tables(MYSQL* mysql) {
  std::vector<std::string> tables;
  for (const auto& row : Rows(mysql,
                              "SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                              "TABLE_SCHEMA = '" +
                                  g_database + "' AND TABLE_TYPE = 'BASE TABLE' ORDER BY 1")) {
    tables.push_back(row[0]);
  }
  return tables;
}

void TakeSnapshot() {
  MYSQL* mysql = BareConnect(g_database.c_str());
  for (const std::string& table : Tables(mysql)) {
    Rows(mysql, "CREATE TABLE `" + g_snapshot + "`.`" + table + "` LIKE `" + table + "`");
    Rows(mysql, "INSERT INTO `" + g_snapshot + "`.`" + table + "` SELECT * FROM `" + table + "`");
  }
  mysql_close(mysql);
}

// Every table back as filled whose rows differ, but the key counters: keys drawn since stay
// drawn, so that nothing a worker holds can be drawn twice.
void RestoreSnapshot() {
  MYSQL* mysql = BareConnect(g_database.c_str());
  Rows(mysql, "SET FOREIGN_KEY_CHECKS = 0");
  for (const std::string& table : Tables(mysql)) {
    if (table == "BsNumberInc") continue;
    const std::string ours = "`" + g_database + "`.`" + table + "`";
    const std::string kept = "`" + g_snapshot + "`.`" + table + "`";
    const auto sums = Rows(mysql, "CHECKSUM TABLE " + ours + ", " + kept);
    if (sums.size() == 2 && sums[0][1] == sums[1][1]) continue;
    Rows(mysql, "DELETE FROM " + ours);
    Rows(mysql, "INSERT INTO " + ours + " SELECT * FROM " + kept);
  }
  mysql_close(mysql);
}

// --- the worker ------------------------------------------------------------------------------

// One pass; the statements the layer counted.
uint64_t Pass() {
  const uint64_t before = SqlStatementCount();
  g_worker->RunPass();
  return SqlStatementCount() - before;
}

enum class Start { Steady, MadeNew, AsFilled };

void RunWorker(benchmark::State& state, Start start) {
  const int count = CountOf(state);
  for (auto _ : state) {
    state.PauseTiming();
    if (start == Start::Steady) {
      Remark(count);
    } else if (start == Start::MadeNew) {
      MakeNew(count);
    } else {
      // A new installation's first run: the fixture as filled, a new worker.
      RestoreSnapshot();
      TestDbConnection db(g_database);
      SetWages(db, count);
      g_worker.reset();
      g_worker = MakeThread<LuSrvTaxRecalcThread>(true, g_appDir);
    }
    MemoryProbe probe;
    const ServerReading server = g_server->Read();
    state.ResumeTiming();
    const uint64_t statements = Pass();
    state.PauseTiming();
    g_server->Note(state, server, count);
    NoteMemory(state, probe, probe.Held());
    state.counters["statements_per_recalc"] = static_cast<double>(statements) / count;
    const char* fault = nullptr;
    if (!AllRecalculated(count) || !g_worker->FailingKeys().empty()) {
      fault = "not every assessment was recalculated";
    } else if (const std::string wrong = Mismatch(); !wrong.empty()) {
      std::fprintf(stderr, "%s\n", wrong.c_str());
      fault = "the worker stored other results";
    }
    state.ResumeTiming();
    // Told with the timing running: a skipped benchmark's timing cannot be paused or resumed.
    if (fault != nullptr) state.SkipWithError(fault);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_WorkerPass(benchmark::State& state) { RunWorker(state, Start::Steady); }
void BM_WorkerFirstPass(benchmark::State& state) { RunWorker(state, Start::MadeNew); }
void BM_WorkerFirstPassCatchUp(benchmark::State& state) { RunWorker(state, Start::AsFilled); }

// --- the bare clients ----------------------------------------------------------------------------

// The assessments whose keys `match` (" = 7", " IN (1, 2)") with their positions and their persons'
// positions, in one statement: kind 0 the assessment (key, year, children, automatic, template),
// 1 a position (assessment, position, value, user value, key), 2 a person's position
// (assessment, position, value, user value, person).
std::string BareLoad(const std::string& match) {
  return "SELECT 0, a.LuEStVeranlagungId, a.LuEStVeranlagungJahr, a.LuEStVeranlagungAnzKinder, "
         "a.LuEStVeranlagungAutoBerech, a.LuEStVeranlagungTmplId FROM LuEStVeranlagung a WHERE "
         "a.LuEStVeranlagungId" +
         match +
         " UNION ALL SELECT 1, p.LuEStVeranlPosVeranlId, p.LuEStVeranlPosPosId, "
         "p.LuEStVeranlPosWert, p.LuEStVeranlPosWertBenutzer, p.LuEStVeranlPosId FROM "
         "LuEStVeranlagungPos p WHERE p.LuEStVeranlPosVeranlId" +
         match +
         " UNION ALL SELECT 2, l.LuPersEStVeranlVeranlId, q.LuPersEStVeranlPosEStPosId, "
         "q.LuPersEStVeranlPosWert, q.LuPersEStVeranlPosWertBenutzer, l.LuPersEStVeranlPersId "
         "FROM LuPersEStVeranlagung l JOIN LuPersEStVeranlagungPos q ON "
         "q.LuPersEStVeranlPosPersVeranlId = l.LuPersEStVeranlId WHERE l.LuPersEStVeranlVeranlId" +
         match;
}

// The holdings of every kind of the persons whose keys `match`, with the rows their tax values
// come from, in one statement.
std::string BareHoldings(const std::string& match) {
  return "SELECT 1, u.LuPersWPUmsatzDatum, u.LuPersWPUmsatzBetrag, u.LuPersWPUmsatzSteuer FROM "
         "LuPersWertpapierUmsatz u JOIN LuPersWertpapier w ON w.LuPersWPId = "
         "u.LuPersWPUmsatzPersWPId JOIN LuPersKto t ON t.LuPersKtoId = w.LuPersWPKtoId WHERE "
         "t.LuPersKtoPersId" +
         match +
         " UNION ALL SELECT 2, u.LuPersBankAnlUmsatzDatum, u.LuPersBankAnlUmsatzBetrag, "
         "u.LuPersBankAnlUmsatzBez FROM LuPersBankanlageUmsatz u JOIN LuPersBankanlage b ON "
         "b.LuPersBankAnlId = u.LuPersBankAnlUmsatzAnlId JOIN LuPersKto t ON t.LuPersKtoId = "
         "b.LuPersBankAnlKtoId WHERE t.LuPersKtoPersId" +
         match +
         " UNION ALL SELECT 3, u.LuPersBSVUmsatzDatum, u.LuPersBSVUmsatzBetrag, "
         "u.LuPersBSVUmsatzBez FROM LuPersBSVUmsatz u JOIN LuPersBSV b ON b.LuPersBSVId = "
         "u.LuPersBSVUmsatzBSVId JOIN LuPersKto t ON t.LuPersKtoId = b.LuPersBSVKtoId WHERE "
         "t.LuPersKtoPersId" +
         match +
         " UNION ALL SELECT 4, v.LuPersVersBeginn, v.LuPersVersBeitrag, v.LuPersVersBeitragStl "
         "FROM LuPersVersicherung v WHERE v.LuPersVersPersId" +
         match +
         " UNION ALL SELECT 5, a.LuPersVersAuszDatum, a.LuPersVersAuszBetrag, a.LuPersVersAuszStl "
         "FROM LuPersVersicherungAusz a JOIN LuPersVersicherung v ON v.LuPersVersId = "
         "a.LuPersVersAuszVersId WHERE v.LuPersVersPersId" +
         match +
         " UNION ALL SELECT 6, s.LuPersGFStErgDatum, s.LuPersGFStErgSoll, s.LuPersGFStErgEstPos "
         "FROM LuPersGFondsStErg s JOIN LuPersGFonds g ON g.LuPersGFondsId = "
         "s.LuPersGFStErgPersGFId WHERE g.LuPersGFondsPersId" +
         match +
         " UNION ALL SELECT 7, i.LuPersImmoDatum, e.LuImmoEAMiete - e.LuImmoEAKosten - "
         "e.LuImmoEAAfa, i.LuPersImmoAnteil FROM LuImmoEinnahmeAusgabe e JOIN LuPersImmobilie i "
         "ON i.LuPersImmoImmoId = e.LuImmoEAImmoId WHERE i.LuPersImmoPersId" +
         match +
         " UNION ALL SELECT 8, s.LuPersEASonstVon, s.LuPersEASonstBetrag, "
         "s.LuPersEASonstSteuerwirkung FROM LuPersEASonst s WHERE s.LuPersEASonstPersId" +
         match +
         " UNION ALL SELECT 9, u.LuPersKrUmsatzDatum, u.LuPersKrUmsatzStErg, u.LuPersKrUmsatzKrId "
         "FROM LuPersKreditUmsatz u JOIN LuPersKredit c ON c.LuPersKreditId = "
         "u.LuPersKrUmsatzKrId JOIN LuPersKto t ON t.LuPersKtoId = c.LuPersKreditKtoId WHERE "
         "t.LuPersKtoPersId" +
         match;
}

std::string KeyList(const std::vector<int>& keys) {
  std::string list = " IN (";
  for (size_t i = 0; i < keys.size(); ++i) list += (i == 0 ? "" : ", ") + N(keys[i]);
  return list + ")";
}

// A number as the server sent it.
double Number(const char* text, unsigned long length) {
  double value = 0;
  if (text != nullptr) std::from_chars(text, text + length, value);
  return value;
}

constexpr int kPositions = 64;  // position keys stay below

// An assessment as the bare client loaded it.
struct BareAssessment {
  int Id = 0;
  int Year = 0;
  double Children = 0;
  int Automatic = 0;
  bool Has[kPositions] = {};
  double Value[kPositions] = {};    // as stored
  double User[kPositions] = {};     // the user's value, 0 for none
  double Persons[kPositions] = {};  // the persons' positions summed (value and user value)
  int Person = 0;
};

// What a recalculation stores.
struct BareOutcome {
  int Id = 0;
  std::vector<std::pair<int, double>> Changed;  // positions whose stored value changes
  double Tax = 0;
  double Surcharge = 0;
  double AverageRate = 0;
  double MarginalRate = 0;
  int PersonalRateOnCapital = 0;
};

// Reads every value of a load's rows into the assessments by key; false for a row outside the
// positions' range.
bool ReadLoad(MYSQL_RES* result, std::map<int, BareAssessment>& assessments) {
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* length = mysql_fetch_lengths(result);
    const int kind = static_cast<int>(Number(row[0], length[0]));
    BareAssessment& a = assessments[static_cast<int>(Number(row[1], length[1]))];
    a.Id = static_cast<int>(Number(row[1], length[1]));
    const int position = static_cast<int>(Number(row[2], length[2]));
    if (kind == 0) {
      a.Year = position;
      a.Children = Number(row[3], length[3]);
      a.Automatic = static_cast<int>(Number(row[4], length[4]));
      continue;
    }
    if (position < 0 || position >= kPositions) return false;
    const double value = Number(row[3], length[3]);
    const double user = Number(row[4], length[4]);
    if (kind == 1) {
      a.Has[position] = true;
      a.Value[position] = value;
      a.User[position] = user;
    } else {
      a.Persons[position] += value + user;
      a.Person = static_cast<int>(Number(row[5], length[5]));
    }
  }
  return true;
}

// The tariff's tax of the taxable income x as the engine takes it (whole euros, the surcharge in
// whole cents, the average rate), through the engine's own tariff functions.
double BareTariff(int year, double x, double& surcharge, double& rate) {
  surcharge = 0;
  rate = 0;
  if (x <= 0) return 0;
  const double tax = LuEStTariffTax(year, false, true, x, 0);
  if (tax <= 0) return 0;
  surcharge = std::floor(LuEStSurcharge(year, false, tax) * 100.0 + 1e-6) / 100.0;
  rate = tax / x * 100;
  return tax;
}

// The recalculation of one of the fixture's assessments: a single person without children, no
// income under the progression clause, the years 2008 and 2009 (euros, no business income share),
// the provident expenses (position 34, capped far below the fixture's wages) as stored. The
// positions follow the templates' structure: the total of incomes (31), the income (32), the
// taxable income (33), the reasonable burden (28), the saver's allowances (36; 40 to 42 from
// 2009); then the tax with the flat tax on capital income or, where cheaper, capital income at the
// personal rate. False for an assessment outside what the fixture holds.
bool BareRecalculate(const BareAssessment& a, BareOutcome& out) {
  if (a.Children != 0 || a.Automatic != 1 || (a.Year != 2008 && a.Year != 2009)) return false;
  const auto P = [&](int q) { return a.Persons[q]; };
  const auto H = [&](int q) { return a.Has[q] ? a.Value[q] + a.User[q] : 0.0; };
  std::map<int, double> set;
  const double s1 =
      P(1) + P(2) + P(3) + (P(4) - P(23)) + P(5) + P(6) + (P(7) - P(37)) + P(21) - P(22);
  const double s3 = P(11);
  const double s5 = P(5);
  double sp = 0;
  if (a.Year >= 2009) {
    sp = std::max(std::min(P(41), s5), 0.0);
    set[41] = sp;
  } else {
    sp = P(36);
    if (sp < 801 || sp > s5) {
      sp = std::max(std::min(801.0, s5), 0.0);
      set[36] = sp;
    }
  }
  const double e = s1 >= s3 ? s1 - s3 : std::min(s1, 0.0);
  const double total = e - H(12) - sp;
  set[31] = total;
  const int percent = total < 15340 ? 5 : (total < 51130 ? 6 : 7);
  const double burden = std::min(std::max(total, 0.0) * percent / 100, P(10));
  set[28] = burden;
  double special = H(9);
  if (P(9) < 36) {
    special = 36;
    set[9] = 36;
  }
  double income = total - (special + H(34)) - std::max(H(10) - burden, 0.0) - H(14) - P(16) + P(17);
  for (int q : {13, 15}) {
    const double d = H(q);
    income = income > d ? income - d : std::min(income, 0.0);
  }
  set[32] = income;
  set[18] = 0;
  double p = income - H(19) - H(20);
  double capital = 0;
  if (a.Year >= 2009) {
    const double c = P(39);
    const double lump = std::max(std::min(c, 801.0), 0.0);
    set[40] = lump;
    capital = std::max(c - lump, 0.0);
    set[42] = capital;
  }
  double capitalSurcharge = 0;
  const double capitalTax = LuEStFlatCapitalTax(a.Year, capital, capitalSurcharge);
  double surcharge = 0;
  double rate = 0;
  const double ta = BareTariff(a.Year, p, surcharge, rate);
  const double tb = BareTariff(a.Year, p + capital, surcharge, rate);
  if (ta + capitalTax > tb) {
    out.PersonalRateOnCapital = 1;
    p = p + capital;
    out.Tax = BareTariff(a.Year, p, surcharge, rate);
  } else {
    out.PersonalRateOnCapital = 0;
    out.Tax = BareTariff(a.Year, p, surcharge, rate) + capitalTax;
    surcharge += capitalSurcharge;
  }
  set[33] = p;
  out.Id = a.Id;
  out.Surcharge = surcharge;
  out.AverageRate = rate;
  out.MarginalRate = LuEStMarginalRate(a.Year, false, p, 0, 1);
  out.Changed.clear();
  for (const auto& [q, value] : set) {
    // A position the assessment lacks reads as 0 and is not written.
    if (!a.Has[q]) continue;
    // Unchanged as the stored value's 15 digits show it.
    const double stored = value - a.User[q];
    if (std::fabs(stored - a.Value[q]) >
        1e-13 * std::max(std::fabs(stored), std::fabs(a.Value[q]))) {
      out.Changed.emplace_back(q, stored);
    }
  }
  return true;
}

// A double as a literal the server reads back to the same double.
std::string Literal(double value) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  std::string literal(text, end);
  if (literal.find_first_of("eE") == std::string::npos) literal += "e0";
  return literal;
}

// One statement writing the results and the changed positions of every outcome.
std::string BareWrite(const std::vector<BareOutcome>& outcomes) {
  std::string rows;
  for (const BareOutcome& o : outcomes) {
    // An assessment without changed positions joins no position (0).
    std::vector<std::pair<int, double>> positions = o.Changed;
    if (positions.empty()) positions.emplace_back(0, 0);
    for (const auto& [q, value] : positions) {
      // The first row names the columns.
      const bool first = rows.empty();
      const auto as = [first](const char* name) { return first ? std::string(" AS ") + name : ""; };
      rows += std::string(first ? "SELECT " : " UNION ALL SELECT ") + N(o.Id) + as("i") + ", " +
              N(q) + as("q") + ", " + Literal(value) + as("w") + ", " + Literal(o.Tax) + as("st") +
              ", " + Literal(o.Surcharge) + as("so") + ", " + Literal(o.AverageRate) + as("ds") +
              ", " + Literal(o.MarginalRate) + as("gs") + ", " + N(o.PersonalRateOnCapital) +
              as("kp");
    }
  }
  return "UPDATE LuEStVeranlagung a JOIN (" + rows +
         ") v ON v.i = a.LuEStVeranlagungId LEFT JOIN LuEStVeranlagungPos p ON "
         "p.LuEStVeranlPosVeranlId = v.i AND p.LuEStVeranlPosPosId = v.q SET "
         "a.LuEStVeranlagungSteuer = v.st, a.LuEStVeranlagungSoli = v.so, "
         "a.LuEStVeranlagungDS = v.ds, a.LuEStVeranlagungGS = v.gs, "
         "a.LuEStVeranlagungKapPersSatz = v.kp, a.LuEStVeranlagungKinderFB = 0, "
         "p.LuEStVeranlPosWert = v.w";
}

// The bare clients' session: one connection, a sum of every value read, the statements sent.
struct BareSession {
  MYSQL* Mysql = nullptr;
  uint64_t Read = 0;
  uint64_t Sent = 0;
  benchmark::State* State = nullptr;

  bool Send(const std::string& sql) {
    ++Sent;
    if (mysql_real_query(Mysql, sql.data(), sql.size()) != 0) {
      State->SkipWithError(mysql_error(Mysql));
      return false;
    }
    return true;
  }
  // A statement whose rows are read: every value converted into the checksum.
  bool Query(const std::string& sql) {
    if (!Send(sql)) return false;
    if (MYSQL_RES* result = mysql_store_result(Mysql)) {
      const std::vector<BareKind> kinds = BareKindsOf(result);
      while (MYSQL_ROW row = mysql_fetch_row(result)) {
        Read = BareValueSum(Read, kinds, row, mysql_fetch_lengths(result));
      }
      mysql_free_result(result);
    }
    return true;
  }
  bool Execute(const std::string& sql) {
    if (!Send(sql)) return false;
    if (MYSQL_RES* result = mysql_store_result(Mysql)) mysql_free_result(result);
    return true;
  }
  // The claim of `keys`: it must change each of them.
  bool Claim(const std::string& match, size_t keys) {
    if (!Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0 WHERE "
                 "LuEStVeranlagungId" +
                 match + " AND LuEStVeranlagungGeaendert = 1 AND LuEStVeranlagungAutoBerech = 1")) {
      return false;
    }
    if (mysql_affected_rows(Mysql) != keys) {
      State->SkipWithError("the bare claim did not change every row");
      return false;
    }
    return true;
  }
  // Loads and recalculates the assessments that `match`, then reads their persons' holdings.
  bool LoadAndRecalculate(const std::string& match, std::vector<BareOutcome>& outcomes,
                          std::vector<int>& persons) {
    if (!Send(BareLoad(match))) return false;
    std::map<int, BareAssessment> assessments;
    MYSQL_RES* result = mysql_store_result(Mysql);
    const bool read = result != nullptr && ReadLoad(result, assessments);
    if (result != nullptr) mysql_free_result(result);
    if (!read) {
      State->SkipWithError("the bare load read a position out of range");
      return false;
    }
    persons.clear();
    for (const auto& [id, a] : assessments) {
      if (persons.empty() || persons.back() != a.Person) persons.push_back(a.Person);
    }
    if (!Query(BareHoldings(KeyList(persons)))) return false;
    for (const auto& [id, a] : assessments) {
      outcomes.emplace_back();
      if (!BareRecalculate(a, outcomes.back())) {
        State->SkipWithError("an assessment outside what the bare recalculation knows");
        return false;
      }
    }
    return true;
  }
};

// Marks and changes as every side's round does; the measurement begins.
void BareRound(benchmark::State& state, int count) {
  state.PauseTiming();
  Remark(count);
}

// After a bare pass: the counters, and the results it stored must be the worker's.
void BareChecked(benchmark::State& state, const ServerReading& server, const BareSession& s,
                 int count) {
  if (state.error_occurred()) return;
  state.PauseTiming();
  g_server->Note(state, server, count);
  state.counters["statements_per_recalc"] = static_cast<double>(s.Sent) / count;
  const char* fault = nullptr;
  if (!AllRecalculated(count)) {
    fault = "the bare client left assessments marked";
  } else if (const std::string wrong = Mismatch(); !wrong.empty()) {
    std::fprintf(stderr, "%s\n", wrong.c_str());
    fault = "the bare client stored other results than the worker";
  }
  state.ResumeTiming();
  if (fault != nullptr) state.SkipWithError(fault);
}

// Per group of up to 16 persons (32 assessments), as the worker groups them.
void BM_BareGrouped(benchmark::State& state) {
  const int count = CountOf(state);
  BareSession s{BareConnect(g_database.c_str())};
  s.State = &state;
  for (auto _ : state) {
    BareRound(state, count);
    s.Sent = 0;
    MemoryProbe probe;
    const ServerReading server = g_server->Read();
    state.ResumeTiming();
    // The marked assessments with their persons, grouped: a person's assessments together.
    std::vector<std::vector<int>> groups;
    {
      if (!s.Send("SELECT a.LuEStVeranlagungId, l.LuPersEStVeranlPersId FROM LuEStVeranlagung a "
                  "JOIN LuPersEStVeranlagung l ON l.LuPersEStVeranlVeranlId = "
                  "a.LuEStVeranlagungId WHERE a.LuEStVeranlagungGeaendert = 1 AND "
                  "a.LuEStVeranlagungAutoBerech = 1 ORDER BY l.LuPersEStVeranlPersId, "
                  "a.LuEStVeranlagungId")) {
        break;
      }
      MYSQL_RES* result = mysql_store_result(s.Mysql);
      int lastPerson = 0;
      int persons = 0;
      while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long* length = mysql_fetch_lengths(result);
        const int id = static_cast<int>(Number(row[0], length[0]));
        const int person = static_cast<int>(Number(row[1], length[1]));
        if (person != lastPerson) {
          if (groups.empty() || persons == kGroupPersons ||
              groups.back().size() >= kGroupAssessments) {
            groups.emplace_back();
            persons = 0;
          }
          ++persons;
          lastPerson = person;
        }
        groups.back().push_back(id);
      }
      mysql_free_result(result);
    }
    bool ok = true;
    std::vector<BareOutcome> outcomes;
    std::vector<int> persons;
    for (const std::vector<int>& group : groups) {
      const std::string match = KeyList(group);
      outcomes.clear();
      ok = s.Execute("START TRANSACTION") && s.Claim(match, group.size()) &&
           s.LoadAndRecalculate(match, outcomes, persons) && s.Execute(BareWrite(outcomes)) &&
           s.Execute("COMMIT");
      if (!ok) break;
    }
    if (state.error_occurred()) break;
    state.PauseTiming();
    NoteMemory(state, probe, probe.Held());
    state.ResumeTiming();
    BareChecked(state, server, s, count);
  }
  benchmark::DoNotOptimize(s.Read);
  state.SetItemsProcessed(state.iterations() * count);
  mysql_close(s.Mysql);
}

// One assessment per transaction: START, claim, load, holdings, write, COMMIT each.
void BM_BarePerAssessment(benchmark::State& state) {
  const int count = CountOf(state);
  BareSession s{BareConnect(g_database.c_str())};
  s.State = &state;
  for (auto _ : state) {
    BareRound(state, count);
    s.Sent = 0;
    MemoryProbe probe;
    const ServerReading server = g_server->Read();
    state.ResumeTiming();
    std::vector<BareOutcome> outcomes;
    std::vector<int> persons;
    for (int id = 1; id <= count; ++id) {
      const std::string match = " = " + N(id);
      outcomes.clear();
      if (!(s.Execute("START TRANSACTION") && s.Claim(match, 1) &&
            s.LoadAndRecalculate(match, outcomes, persons) && s.Execute(BareWrite(outcomes)) &&
            s.Execute("COMMIT"))) {
        break;
      }
    }
    if (state.error_occurred()) break;
    state.PauseTiming();
    NoteMemory(state, probe, probe.Held());
    state.ResumeTiming();
    BareChecked(state, server, s, count);
  }
  benchmark::DoNotOptimize(s.Read);
  state.SetItemsProcessed(state.iterations() * count);
  mysql_close(s.Mysql);
}

BENCHMARK(BM_BareGrouped)->Arg(kSmall)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BarePerAssessment)->Arg(kSmall)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WorkerPass)->Arg(kSmall)->Unit(benchmark::kMillisecond)->Iterations(1);
// Ten times the work of the others: fewer repetitions.
BENCHMARK(BM_WorkerPass)
    ->Arg(kLarge)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kLargeRepetitions);
BENCHMARK(BM_WorkerFirstPass)->Arg(kSmall)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WorkerFirstPassCatchUp)
    ->Arg(kLarge)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kLargeRepetitions);

}  // namespace

int main(int argc, char** argv) {
  OwnServer own(argc, argv);
  if (own.Failed()) return 1;
  g_scale = BenchScaleFactor(argc, argv);
  InitializeInterleaved(argc, argv, kRepetitions);
  if (!BenchDatabaseAnswers()) return 1;
  RatioReporter reporter;
  SetFixedNow(EncodeDateTime(2010, 1, 15, 10, 0, 0, 0));
  const double loadBefore = LoadAverage();
  {
    ScratchDatabase scratch("levyguard", /*loadSchema=*/true);
    ScratchDatabase snapshot("levysnap");
    g_database = scratch.Name();
    g_snapshot = snapshot.Name();
    Fill();
    TakeSnapshot();
    g_server = std::make_unique<ServerProbe>(g_database);
    TestAppConfig app("MSSQL", g_database);
    g_appDir = app.AppDir();
    SetSleeper(std::make_shared<NoSleep>());
    // The first pass gives every assessment its template's positions and brings the deposits and
    // building-savings contracts up to date.
    const char* keepFirst = std::getenv("QM_BENCH_KEEP_FIRST_TRACE");
    if (keepFirst != nullptr) BenchTraceOn(app.AppDir());
    g_worker = MakeThread<LuSrvTaxRecalcThread>(true, app.AppDir());
    const ServerReading before = g_server->Read();
    const uint64_t first = Pass();
    const ServerReading after = g_server->Read();
    if (keepFirst != nullptr) {
      SaveStringToFile(LoadStringFromFile(TraceFileName()), keepFirst);
      std::remove(TraceFileName().c_str());
      BenchTraceOff();
    }
    if (!AllRecalculated(Large())) {
      std::fprintf(stderr, "the first pass left assessments undone\n");
      return 1;
    }
    std::printf(
        "untimed first pass over %d new assessments: %.2f statements per recalculation by the "
        "layer, %.2f by the server\n",
        Large(), static_cast<double>(first) / Large(),
        (after.Status.at("Questions") - before.Status.at("Questions")) / Large());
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
    // What the worker stores for either wages, from steady passes; then stored = fresh: made new
    // and recalculated from nothing, the assessments must hold the same.
    for (int i = 0; i < 2; ++i) {
      Remark(Small());
      Pass();
      g_expected[g_round % 2] = Stored(Small());
    }
    for (int i = 0; i < 2; ++i) {
      Remark(Small());
      MakeNew(Small());
      Pass();
      if (const std::string wrong = Mismatch(); !wrong.empty()) {
        std::fprintf(stderr, "stored != fresh: %s\n", wrong.c_str());
        return 1;
      }
    }
    std::printf("stored = fresh on the first %d assessments, for both wages\n", Small());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_worker.reset();
    g_server.reset();
  }
  ResetClock();
  const double loadAfter = LoadAverage();
  const std::string small = "/" + N(kSmall);
  const std::string grouped = "BM_BareGrouped" + small;
  const std::string perAssessment = "BM_BarePerAssessment" + small;
  const std::string steady = "BM_WorkerPass" + small;
  const std::string large = "BM_WorkerPass/" + N(kLarge);
  const std::string fresh = "BM_WorkerFirstPass" + small;
  const std::string catchUp = "BM_WorkerFirstPassCatchUp/" + N(kLarge);
  const auto count = [&](const std::string& name) {
    return name.find("/" + N(kLarge)) != std::string::npos ? Large() : Small();
  };
  struct Figures {
    double Wall = 0, Cpu = 0, ServerCpu = 0, Statements = 0, Layer = 0;
  };
  const auto figures = [&](const std::string& name) {
    Figures f;
    f.Wall = reporter.MedianSeconds(name) * 1e3 / count(name);
    f.Cpu = reporter.MedianCpuSeconds(name) * 1e3 / count(name);
    f.ServerCpu = reporter.MedianCounter(name, "srv_cpu_ms");
    f.Statements = reporter.MedianCounter(name, "srv_statements");
    f.Layer = reporter.MedianCounter(name, "statements_per_recalc");
    return f;
  };
  std::printf(
      "%d assessments; medians of %zu interleaved repetitions (%zu of those over %d); load "
      "average %.1f before, %.1f after; %s\n",
      Large(), reporter.Repetitions(steady), reporter.Repetitions(large), Large(), loadBefore,
      loadAfter,
      own.Running() ? "a server of the benchmark's own"
                    : "the shared test server: its counters include what other programs sent");
  std::printf("per recalculation:\n%-34s %8s %8s %8s %8s %7s  %s\n", "", "wall ms", "CPU ms",
              "srv CPU", "srv stm", "layer", "select insert update delete begin commit rollback");
  for (const auto& [label, name] : std::vector<std::pair<const char*, std::string>>{
           {"worker, steady over 1,000", steady},
           {"worker, steady over 10,000", large},
           {"worker, first pass, made new", fresh},
           {"worker, first pass with catch-up", catchUp},
           {"bare client, grouped", grouped},
           {"bare client, one per transaction", perAssessment}}) {
    if (reporter.Repetitions(name) == 0) continue;
    const Figures f = figures(name);
    const auto c = [&](const char* counter) { return reporter.MedianCounter(name, counter); };
    std::printf("%-34s %8.3f %8.3f %8.3f %8.2f %7.2f  %.2f %.2f %.2f %.2f %.2f %.2f %.2f\n", label,
                f.Wall, f.Cpu, f.ServerCpu, f.Statements, f.Layer, c("srv_select"),
                c("srv_insert") + c("srv_insert_select"), c("srv_update") + c("srv_update_multi"),
                c("srv_delete") + c("srv_delete_multi"), c("srv_begin"), c("srv_commit"),
                c("srv_rollback"));
  }
  if (reporter.Repetitions(grouped) > 0 && reporter.Repetitions(steady) > 0) {
    const Figures w = figures(steady);
    const Figures b = figures(grouped);
    const auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
    std::printf(
        "steady / grouped bare client: wall %.2f (goal: 2 at most), client CPU %.2f (goal: 4 at "
        "most), server CPU %.2f (goal: 1.5 at most); statements per recalculation %.2f "
        "(goal: 0.5 at most), %.2f times the bare client's\n",
        ratio(w.Wall, b.Wall), ratio(w.Cpu, b.Cpu), ratio(w.ServerCpu, b.ServerCpu), w.Statements,
        ratio(w.Statements, b.Statements));
    if (reporter.Repetitions(perAssessment) > 0) {
      const Figures o = figures(perAssessment);
      std::printf(
          "steady / bare client one per transaction: wall %.2f, client CPU %.2f, server CPU "
          "%.2f\n",
          ratio(w.Wall, o.Wall), ratio(w.Cpu, o.Cpu), ratio(w.ServerCpu, o.ServerCpu));
    }
    if (reporter.Repetitions(catchUp) > 0) {
      const Figures c = figures(catchUp);
      std::printf(
          "first pass with catch-up over %d: %.2f times the steady time (goal: 3 at most), %.2f "
          "statements per recalculation (goal: 6 at most)\n",
          Large(), ratio(c.Wall, w.Wall), c.Statements);
    }
    if (reporter.Repetitions(fresh) > 0) {
      std::printf("first pass of assessments made new: %.2f times the steady time\n",
                  ratio(figures(fresh).Wall, w.Wall));
    }
    if (reporter.Repetitions(large) > 0) {
      std::printf("steady over %d: %.2f times the time per recalculation over %d (goal: flat)\n",
                  Large(), ratio(figures(large).Wall, w.Wall), Small());
    }
  }
  const auto line = [&](const char* who, const std::string& name) {
    if (reporter.Repetitions(name) == 0) return;
    std::printf("%s: held %.1f MB, peak %.1f MB\n", who, reporter.MedianCounter(name, "held_MB"),
                reporter.MedianCounter(name, "peak_MB"));
  };
  line("worker pass          ", steady);
  line("first pass           ", fresh);
  line("first pass, catch-up ", catchUp);
  line("large pass           ", large);
  line("bare client, grouped ", grouped);
  line("bare client, one each", perAssessment);
  benchmark::Shutdown();
  return 0;
}
