// A group of recalculations (one server transaction) reads its assessments together and writes
// their results and positions together at its end: what the server is sent, and what is stored
// when one of the group fails for its own data. Against a scratch database with the schema
// loaded, the worker's pass run on the main thread, the registry's TraceLevel 1.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "framework/CAppManaging.h"
#include "framework/GlobalFunctions.h"
#include "levyguard/ULuSrvTaxRecalcThread.h"
#include "platform/base/ScopeGuard.h"
#include "platform/service/ServiceThread.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"
#include "taxengine/LuRecalcGroup.h"
#include "tests/levyguard/FreshRecalculation.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/SessionStatements.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestHelpers.h"

namespace {

class NoSleeper : public ISleeper {
 public:
  void Sleep(TThread&, int) override {}
};

class LevyguardGroupWrites : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!TestDatabaseAnswers()) return;
    db_ = std::make_unique<ScratchDatabase>("levygroup", /*loadSchema=*/true);
  }
  static void TearDownTestSuite() { db_.reset(); }

  void SetUp() override {
    QM_REQUIRE_DATABASE();
    WriteTextFile(folder_.File("registry.ini"), "[Software\\Quillmark]\nTraceLevel=1\n");
    Db().Execute(
        "DELETE FROM LuPersEStVeranlagungPos; DELETE FROM LuEStVeranlagungPos; DELETE FROM "
        "LuPersEStVeranlagung; DELETE FROM LuEStVeranlagung; DELETE FROM LuPerson");
    app_ = std::make_unique<TestAppConfig>("MSSQL", db_->Name());
    SetSleeper(std::make_shared<NoSleeper>());
  }
  void TearDown() override {
    worker_.reset();
    SetSleeper(nullptr);
  }

  static TestDbConnection Db() { return TestDbConnection(db_->Name()); }
  // Persons 1..persons, each with a single assessment of 2009 (key = person) and one of 2008
  // (key = 100 + person), wages in WertBenutzer, all marked.
  static void AddPersons(int persons) {
    std::string sql;
    for (int p = 1; p <= persons; ++p) {
      const std::string person = std::to_string(p);
      sql += "INSERT INTO LuPerson (LuPersonId) VALUES (" + person + ");";
      for (int year : {2009, 2008}) {
        const std::string key = std::to_string(year == 2009 ? p : 100 + p);
        const std::string link = std::to_string(100000 + std::stoi(key));
        sql +=
            "INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr, "
            "LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech) VALUES (" +
            key + ", " + std::to_string(year) +
            ", 1, 1); INSERT INTO LuPersEStVeranlagung VALUES (" + link + ", " + key + ", " +
            person +
            "); INSERT INTO LuPersEStVeranlagungPos (LuPersEStVeranlPosId, "
            "LuPersEStVeranlPosPersVeranlId, LuPersEStVeranlPosEStPosId, "
            "LuPersEStVeranlPosWertBenutzer) VALUES (" +
            link + ", " + link + ", 4, " + std::to_string(40000 + 1000 * p) + ");";
      }
    }
    Db().Execute(sql);
  }
  void MakeWorker() {
    worker_ = MakeThread<LuSrvTaxRecalcThread>(true, app_->AppDir());
    std::remove(TraceFileName().c_str());
  }
  // The statements the server counted for the worker's session during one pass.
  int PassStatements() {
    return SessionStatements([this] { worker_->RunPass(); });
  }
  static std::string Scalar(const std::string& sql) { return Db().Scalar(sql).value_or("-"); }
  static std::string Figures(const std::string& keys) {
    return Scalar(
        "SELECT GROUP_CONCAT(CONCAT(v.LuEStVeranlagungId, ':', COALESCE(v.LuEStVeranlagungSteuer, "
        "'-'), ':', (SELECT COALESCE(GROUP_CONCAT(COALESCE(p.LuEStVeranlPosWert, '-') ORDER BY "
        "p.LuEStVeranlPosPosId), '') FROM LuEStVeranlagungPos p WHERE p.LuEStVeranlPosVeranlId = "
        "v.LuEStVeranlagungId)) ORDER BY v.LuEStVeranlagungId SEPARATOR ' ') FROM "
        "LuEStVeranlagung v WHERE v.LuEStVeranlagungId IN (" +
        keys + ")");
  }
  static std::string Trace() { return LoadStringFromFile(TraceFileName()); }

  static inline std::unique_ptr<ScratchDatabase> db_;
  ScratchFolder folder_;
  EnvGuard registry_{"QUILLMARK_REGISTRY", folder_.File("registry.ini")};
  EnvGuard temp_{"TEMP", folder_.Path()};
  std::unique_ptr<TestAppConfig> app_;
  std::shared_ptr<LuSrvTaxRecalcThread> worker_;
};

// 32 assessments of 16 persons are one group. After their first pass, a change of every wage
// costs the server a few statements for all of them (the queue, the grouping, the transaction,
// the claims, one read of the catalogues, one of the assessments, one of the holdings, one UPDATE
// of the positions and one of the results), not three per assessment;
// what is stored is what a fresh recalculation gives.
TEST_F(LevyguardGroupWrites, ASteadyGroupCostsTheServerAFewStatementsForAllItsAssessments) {
  AddPersons(16);
  MakeWorker();
  worker_->RunPass();
  ASSERT_EQ(Scalar("SELECT COUNT(*) FROM LuEStVeranlagung WHERE LuEStVeranlagungSteuer IS NOT "
                   "NULL AND LuEStVeranlagungGeaendert = 0"),
            "32");
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    Db().Execute(
        "UPDATE LuPersEStVeranlagungPos SET LuPersEStVeranlPosWertBenutzer = "
        "LuPersEStVeranlPosWertBenutzer + 1000; UPDATE LuEStVeranlagung SET "
        "LuEStVeranlagungGeaendert = 1");
    std::remove(TraceFileName().c_str());
    const int statements = PassStatements();
    // The queue, the grouping, START, the claims (a locking read and the UPDATE), the savepoint,
    // the catalogues, the assessments, the holdings, the positions' and the results' UPDATE,
    // COMMIT; and here a policy's kind asked for a policy without one.
    EXPECT_LE(statements, 13) << Trace();
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM LuEStVeranlagung WHERE LuEStVeranlagungGeaendert = 0"),
              "32");
    const std::string trace = Trace();
    // The options, templates, position kinds, groups and currencies in one statement; none of
    // them read again on its own.
    EXPECT_EQ(
        CountOccurrences(LuRecalcGroup::CataloguesSql(GetAppManager()->GetCurrentUserId()) + "\r\n",
                         trace),
        1)
        << trace;
    for (const char* own :
         {"FROM LuParam LuParam", "FROM LuWhrg LuWhrg",
          "FROM LuEStVeranlagungTmpl LuEStVeranlagungTmpl", "FROM LuEStPosition LuEStPosition",
          "FROM LuEASonstGruppe LuEASonstGruppe"}) {
      EXPECT_EQ(CountOccurrences(own, trace), 0) << own << "\n" << trace;
    }
    EXPECT_EQ(CountOccurrences("UPDATE LuEStVeranlagungPos SET", trace), 1) << trace;
    EXPECT_EQ(CountOccurrences("UPDATE LuEStVeranlagung SET LuEStVeranlagungSteuer = CASE", trace),
              1)
        << trace;
    // The results are written after the last assessment was read, before the COMMIT.
    EXPECT_GT(trace.find("UPDATE LuEStVeranlagung SET LuEStVeranlagungSteuer = CASE"),
              trace.rfind("FROM LuPersEASonst LuPersEASonst"))
        << trace;
    EXPECT_EQ(FreshRecalculationDiff(), "");
  }
}

// A steady group of three in which the middle one fails for its own data (no rate for its year):
// its kept values go with the rollback to the savepoint and it keeps what it had; the two others
// are written with their new values, as a fresh recalculation gives them.
TEST_F(LevyguardGroupWrites, AnOwnDataFailureInTheMiddleOfAGroupKeepsItsOwnAndWritesTheOthers) {
  AddPersons(2);
  Db().Execute("DELETE FROM LuPersEStVeranlagungPos WHERE LuPersEStVeranlPosId = 100102");
  Db().Execute("DELETE FROM LuPersEStVeranlagung WHERE LuPersEStVeranlId = 100102");
  Db().Execute("DELETE FROM LuEStVeranlagung WHERE LuEStVeranlagungId = 102");
  MakeWorker();
  worker_->RunPass();
  const std::string before1 = Figures("1");
  const std::string before101 = Figures("101");
  Db().Execute(
      "UPDATE LuPersEStVeranlagungPos SET LuPersEStVeranlPosWertBenutzer = "
      "LuPersEStVeranlPosWertBenutzer + 1000; UPDATE LuEStVeranlagung SET "
      "LuEStVeranlagungGeaendert = 1");
  EXPECT_EQ(worker_->GroupByPersons({1, 101, 2}), (std::vector<std::vector<int>>{{1, 101, 2}}));
  // The index currency USD, whose euro rate starts in 2009: the assessment of 2008 finds none.
  Db().Execute(
      "INSERT INTO LuWhrg VALUES (2, 'USD', 1); INSERT INTO LuWhrgKurs VALUES (1, 1, "
      "'2009-01-01', 1); UPDATE LuParam SET LuParamWert = 'USD' WHERE LuParamName = "
      "'PrmIdxWhrg'");
  std::remove(TraceFileName().c_str());
  worker_->RunPass();
  Db().Execute(
      "UPDATE LuParam SET LuParamWert = 'EUR' WHERE LuParamName = 'PrmIdxWhrg'; DELETE FROM "
      "LuWhrgKurs; DELETE FROM LuWhrg WHERE LuWhrgId = 2");
  EXPECT_EQ(worker_->FailingKeys(), std::set<int>{101});
  EXPECT_EQ(Figures("101"), before101);
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(LuEStVeranlagungGeaendert ORDER BY LuEStVeranlagungId) "
                   "FROM LuEStVeranlagung"),
            "0,0,0");
  const std::string trace = Trace();
  EXPECT_LT(trace.find("ROLLBACK TO SAVEPOINT LuRecalc"),
            trace.find("UPDATE LuEStVeranlagung SET LuEStVeranlagungSteuer = CASE"))
      << trace;
  // The others were written with new values, the same as a fresh recalculation: only 101 is
  // stale, and a change that marks it anew brings it back.
  EXPECT_NE(Figures("1"), before1);
  const std::string diff = FreshRecalculationDiff();
  EXPECT_EQ(diff.find("V1 "), std::string::npos) << diff;
  EXPECT_EQ(diff.find("V2 "), std::string::npos) << diff;
  EXPECT_NE(diff.find("V101 "), std::string::npos) << diff;
  Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1");
  worker_->RunPass();
  EXPECT_EQ(FreshRecalculationDiff(), "");
}

// The first pass over new assessments inserts their positions with their values (their keys drawn
// and one INSERT per table for the group, no UPDATE of them after) and reads the templates (2008's,
// 2009's) with their texts once for the group.
TEST_F(LevyguardGroupWrites, AFirstPassInsertsThePositionsWithTheirValuesAndReadsTheTemplatesOnce) {
  AddPersons(3);
  MakeWorker();
  worker_->RunPass();
  const std::string trace = Trace();
  EXPECT_EQ(CountOccurrences("INSERT INTO LuEStVeranlagungPos ", trace), 1) << trace;
  EXPECT_EQ(CountOccurrences("INSERT INTO LuPersEStVeranlagungPos ", trace), 1) << trace;
  EXPECT_EQ(CountOccurrences("UPDATE LuEStVeranlagungPos SET", trace), 0) << trace;
  // The persons' rows that were there before (the wages) get their value by one UPDATE.
  EXPECT_EQ(CountOccurrences("UPDATE LuPersEStVeranlagungPos SET", trace), 1) << trace;
  EXPECT_NE(trace.find("END WHERE LuPersEStVeranlPosId IN (100001, 100002, 100003, 100101, "
                       "100102, 100103)"),
            std::string::npos)
      << trace;
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM LuPersEStVeranlagungPos WHERE LuPersEStVeranlPosWert IS "
                   "NULL"),
            "0");
  // The keys of the new rows drawn once per table for the group.
  EXPECT_EQ(CountOccurrences("WHERE BsNumberIncName = 'LuEStVeranlagungPos'", trace), 1) << trace;
  EXPECT_EQ(CountOccurrences("WHERE BsNumberIncName = 'LuPersEStVeranlagungPos'", trace), 1)
      << trace;
  // The templates of both years and their texts in one read, none by key.
  // The templates come with the group's catalogues, in one statement.
  EXPECT_EQ(CountOccurrences("FROM LuEStVeranlagungTmpl\r\n", trace), 1) << trace;
  EXPECT_EQ(CountOccurrences("FROM LuEStVeranlagungTmpl LuEStVeranlagungTmpl", trace), 0) << trace;
  EXPECT_EQ(CountOccurrences("WHERE LuEStVeranlagungTmpl.LuEStVeranlTmplId = ", trace), 0) << trace;
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM LuEStVeranlagungPos WHERE LuEStVeranlPosWert IS NOT "
                   "NULL AND LuEStVeranlPosPosId = 33"),
            "6");
  EXPECT_EQ(FreshRecalculationDiff(), "");
}

// With the change log on, the claim logs the rows whose mark it cleared as their post would (an
// update of each), all in one write right after the claim; with the log off nothing is logged and
// no statement is sent for it.
TEST_F(LevyguardGroupWrites, WithTheChangeLogOnTheClaimLogsItsRowsInOneWrite) {
  TScopeExit restore([this] {
    WriteTextFile(folder_.File("registry.ini"), "[Software\\Quillmark]\nTraceLevel=1\n");
    ResetChangeLogSettings();
  });
  WriteTextFile(folder_.File("registry.ini"),
                "[Software\\Quillmark]\nTraceLevel=1\nChangeLogActive=1\n");
  ResetChangeLogSettings();
  AddPersons(2);
  Db().Execute("DELETE FROM BsChangeLog");
  MakeWorker();
  worker_->RunPass();
  const std::string trace = Trace();
  const size_t claim = trace.find("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0");
  const size_t log = trace.find(
      "INSERT INTO BsChangeLog (BsChangeLogId, BsChangeLogTable, BsChangeLogState, "
      "BsChangeLogTableId) VALUES (1, 'LuEStVeranlagung', 1, 1), (2, 'LuEStVeranlagung', 1, 101), "
      "(3, 'LuEStVeranlagung', 1, 2), (4, 'LuEStVeranlagung', 1, 102)");
  ASSERT_NE(log, std::string::npos) << trace;
  EXPECT_LT(claim, log) << trace;
  EXPECT_LT(log, trace.find("SAVEPOINT LuRecalc")) << trace;
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(BsChangeLogTableId ORDER BY BsChangeLogId) FROM "
                   "BsChangeLog WHERE BsChangeLogId <= 4 AND BsChangeLogTable = "
                   "'LuEStVeranlagung' AND BsChangeLogState = 1"),
            "1,101,2,102");

  restore.Run();
  worker_.reset();
  Db().Execute(
      "DELETE FROM BsChangeLog; UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1");
  MakeWorker();
  worker_->RunPass();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM LuEStVeranlagung WHERE LuEStVeranlagungGeaendert = 1"),
            "0");
  EXPECT_EQ(CountOccurrences("BsChangeLog", Trace()), 0) << Trace();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM BsChangeLog"), "0");
}

}  // namespace
