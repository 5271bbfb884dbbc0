// The worker's pass run on the main thread (its steps then run at once), against a scratch
// database with the schema loaded, the registry's TraceLevel 1 and a trace file of its own, so
// that the statements it sends can be read back. The sleeper waits no time; a test may have it
// change the database where the worker waits before a row.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CDbReadAhead.h"
#include "framework/GlobalFunctions.h"
#include "levyguard/ULuSrvTaxRecalcThread.h"
#include "platform/service/ServiceThread.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"
#include "platform/sql/SqlDriver.h"
#include "taxengine/LuPersEstVeranlagungen.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestHelpers.h"

namespace {

class HookSleeper : public ISleeper {
 public:
  std::function<void()> BeforeRow;
  int Sleeps = 0;
  void Sleep(TThread&, int milliseconds) override {
    ++Sleeps;
    if (milliseconds == LuSrvTaxRecalcThread::kRowSleepMs && BeforeRow) BeforeRow();
  }
};

class RecalcWorker : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!TestDatabaseAnswers()) return;
    db_ = std::make_unique<ScratchDatabase>("levyworker", /*loadSchema=*/true);
  }
  static void TearDownTestSuite() { db_.reset(); }

  void SetUp() override {
    QM_REQUIRE_DATABASE();
    WriteTextFile(folder_.File("registry.ini"), "[Software\\Quillmark]\nTraceLevel=1\n");
    Db().Execute(
        "DELETE FROM LuPersEStVeranlagungPos; DELETE FROM LuEStVeranlagungPos; DELETE FROM "
        "LuPersEStVeranlagung; DELETE FROM LuEStVeranlagung; DELETE FROM LuPerson");
    app_ = std::make_unique<TestAppConfig>("MSSQL", db_->Name());
    sleeper_ = std::make_shared<HookSleeper>();
    SetSleeper(sleeper_);
  }
  void TearDown() override {
    worker_.reset();
    SetSleeper(nullptr);
  }

  void MakeWorker() {
    worker_ = MakeThread<LuSrvTaxRecalcThread>(true, app_->AppDir());
    std::remove(TraceFileName().c_str());
  }
  static TestDbConnection Db() { return TestDbConnection(db_->Name()); }
  // A single assessment of person `id` with wages in WertBenutzer.
  static void Add(int id, int changed, int autoCalc) {
    const std::string key = std::to_string(id);
    Db().Execute("INSERT INTO LuPerson (LuPersonId) VALUES (" + key +
                 "); INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr, "
                 "LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech) VALUES (" +
                 key + ", 2009, " + std::to_string(changed) + ", " + std::to_string(autoCalc) +
                 "); INSERT INTO LuPersEStVeranlagung VALUES (" + std::to_string(100000 + id) +
                 ", " + key + ", " + key +
                 "); INSERT INTO LuPersEStVeranlagungPos (LuPersEStVeranlPosId, "
                 "LuPersEStVeranlPosPersVeranlId, LuPersEStVeranlPosEStPosId, "
                 "LuPersEStVeranlPosWertBenutzer) VALUES (" +
                 std::to_string(100000 + id) + ", " + std::to_string(100000 + id) + ", 4, 50000)");
  }
  // One more assessment, of `year`, for person `person` (added before) with wages in WertBenutzer.
  static void AddFor(int id, int person, int year) {
    const std::string key = std::to_string(id);
    const std::string link = std::to_string(100000 + id);
    Db().Execute(
        "INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr, "
        "LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech) VALUES (" +
        key + ", " + std::to_string(year) + ", 1, 1); INSERT INTO LuPersEStVeranlagung VALUES (" +
        link + ", " + key + ", " + std::to_string(person) +
        "); INSERT INTO LuPersEStVeranlagungPos (LuPersEStVeranlPosId, "
        "LuPersEStVeranlPosPersVeranlId, LuPersEStVeranlPosEStPosId, "
        "LuPersEStVeranlPosWertBenutzer) VALUES (" +
        link + ", " + link + ", 4, 50000)");
  }
  // The assessment's positions as "number:value" in the order of their numbers.
  static std::string Positions(int id) {
    return Db()
        .Scalar(
            "SELECT GROUP_CONCAT(CONCAT(LuEStVeranlPosPosId, ':', COALESCE(LuEStVeranlPosWert, "
            "'-')) ORDER BY LuEStVeranlPosPosId) FROM LuEStVeranlagungPos WHERE "
            "LuEStVeranlPosVeranlId = " +
            std::to_string(id))
        .value_or("");
  }
  static std::string Mark(int id) {
    return Db()
        .Scalar(
            "SELECT LuEStVeranlagungGeaendert FROM LuEStVeranlagung WHERE "
            "LuEStVeranlagungId = " +
            std::to_string(id))
        .value_or("(no row)");
  }
  static bool HasTax(int id) {
    return Db()
        .Scalar("SELECT LuEStVeranlagungSteuer FROM LuEStVeranlagung WHERE LuEStVeranlagungId = " +
                std::to_string(id))
        .has_value();
  }
  static std::string Trace() { return LoadStringFromFile(TraceFileName()); }
  static double Tax(int id) {
    return std::stod(Db().Scalar("SELECT LuEStVeranlagungSteuer FROM LuEStVeranlagung WHERE "
                                 "LuEStVeranlagungId = " +
                                 std::to_string(id))
                         .value_or("nan"));
  }
  static int Traced(const std::string& sql) {
    return CountOccurrences("\r\n" + sql + "\r\nTime=", Trace());
  }

  // The index currency USD, whose euro rate starts in 2009: an assessment of 2008 finds no rate.
  // Undone at the end of the scope (the database serves the whole suite).
  struct RateFrom2009 {
    RateFrom2009() {
      Db().Execute(
          "INSERT INTO LuWhrg VALUES (2, 'USD', 1); INSERT INTO LuWhrgKurs VALUES (1, 1, "
          "'2009-01-01', 1); UPDATE LuParam SET LuParamWert = 'USD' WHERE LuParamName = "
          "'PrmIdxWhrg'");
    }
    ~RateFrom2009() {
      Db().Execute(
          "UPDATE LuParam SET LuParamWert = 'EUR' WHERE LuParamName = 'PrmIdxWhrg'; DELETE FROM "
          "LuWhrgKurs; DELETE FROM LuWhrg WHERE LuWhrgId = 2");
    }
  };

  static inline std::unique_ptr<ScratchDatabase> db_;
  ScratchFolder folder_;
  EnvGuard registry_{"QUILLMARK_REGISTRY", folder_.File("registry.ini")};
  EnvGuard temp_{"TEMP", folder_.Path()};
  std::unique_ptr<TestAppConfig> app_;
  std::shared_ptr<HookSleeper> sleeper_;
  std::shared_ptr<LuSrvTaxRecalcThread> worker_;
};

const std::string kColumns =
    "LuEStVeranlagung.LuEStVeranlagungId as LuEStVeranlagungId,"
    "LuEStVeranlagung.LuEStVeranlagungJahr as LuEStVeranlagungJahr,"
    "LuEStVeranlagung.LuEStVeranlagungGeaendert as LuEStVeranlagungGeaendert,"
    "LuEStVeranlagung.LuEStVeranlagungAutoBerech as LuEStVeranlagungAutoBerech,"
    "LuEStVeranlagung.LuEStVeranlagungTmplId as LuEStVeranlagungTmplId,"
    "LuEStVeranlagung.LuEStVeranlagungAnzKinder as LuEStVeranlagungAnzKinder,"
    "LuEStVeranlagung.LuEStVeranlagungVPGekuerzt as LuEStVeranlagungVPGekuerzt,"
    "LuEStVeranlagung.LuEStVeranlagungSteuer as LuEStVeranlagungSteuer,"
    "LuEStVeranlagung.LuEStVeranlagungSoli as LuEStVeranlagungSoli,"
    "LuEStVeranlagung.LuEStVeranlagungDS as LuEStVeranlagungDS,"
    "LuEStVeranlagung.LuEStVeranlagungGS as LuEStVeranlagungGS,"
    "LuEStVeranlagung.LuEStVeranlagungKapPersSatz as LuEStVeranlagungKapPersSatz,"
    "LuEStVeranlagung.LuEStVeranlagungKinderFB as LuEStVeranlagungKinderFB \r\n"
    "FROM LuEStVeranlagung LuEStVeranlagung\r\n";

TEST_F(RecalcWorker, OnePassSendsTheQueueStatementsAndRecalculates) {
  Add(1, 1, 1);
  MakeWorker();
  worker_->RunPass();
  EXPECT_EQ(Mark(1), "0");
  EXPECT_TRUE(HasTax(1));
  EXPECT_EQ(Traced("SELECT " + kColumns +
                   "WHERE LuEStVeranlagung.LuEStVeranlagungGeaendert = 1 AND "
                   "LuEStVeranlagung.LuEStVeranlagungAutoBerech = 1\r\n"),
            1)
      << Trace();
  // The claim takes the place of re-reading the row and clearing its mark: one UPDATE that
  // clears the mark only where it is still set; then the point to return to, and the load.
  EXPECT_EQ(Traced("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0 WHERE "
                   "LuEStVeranlagungId = 1 AND LuEStVeranlagungGeaendert = 1 AND "
                   "LuEStVeranlagungAutoBerech = 1"),
            1)
      << Trace();
  EXPECT_EQ(LuEStVeranlagung::ClaimSql(1),
            "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0 WHERE LuEStVeranlagungId "
            "= 1 AND LuEStVeranlagungGeaendert = 1 AND LuEStVeranlagungAutoBerech = 1");
  EXPECT_EQ(Traced("SAVEPOINT LuRecalc"), 1) << Trace();
  // The load's rows were read ahead with the group's: traced as served from memory.
  EXPECT_EQ(CountOccurrences("\r\nSELECT " + kColumns +
                                 "WHERE LuEStVeranlagung.LuEStVeranlagungId = 1\r\n\r\n" +
                                 CDbReadAhead::kServedTraceLine,
                             Trace()),
            1)
      << Trace();
  EXPECT_LT(Trace().find("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0"),
            Trace().find("SAVEPOINT LuRecalc"));
  EXPECT_TRUE(worker_->FailingKeys().empty());
  EXPECT_EQ(sleeper_->Sleeps, 1);  // before the row; the pass itself waits for nothing else
}

// Whom a failure belongs to is told by the server's number, kept through the layers that pass it
// on, and by the type of the engine's own refusals; never by the message, which follows the
// server's language.
TEST_F(RecalcWorker, FailuresAreToldApartByNumberAndTypeNeverByText) {
  struct Case {
    const char* What;
    std::function<void()> Throw;
    LuRecalcFault Fault;
  };
  const auto sql = [](int number, const char* text) {
    return [number, text] { throw ESqlError(text, number, "HY000"); };
  };
  const auto passedOn = [](int number, const char* text) {
    return [number, text] {
      try {
        throw ESqlError(text, number, "HY000");
      } catch (const std::exception& e) {
        PassOn(e);
      }
    };
  };
  const Case cases[] = {
      {"lock wait, German", sql(1205, "Zeitüberschreitung beim Warten auf eine Sperre"),
       LuRecalcFault::Conflict},
      {"deadlock", sql(1213, ""), LuRecalcFault::Conflict},
      {"duplicate", sql(1062, ""), LuRecalcFault::Conflict},
      {"SQL Server lock timeout", sql(1222, ""), LuRecalcFault::Conflict},
      {"SQL Server duplicate", sql(2627, ""), LuRecalcFault::Conflict},
      {"lost", sql(2013, ""), LuRecalcFault::Connection},
      {"gone away", sql(2006, ""), LuRecalcFault::Connection},
      {"killed", sql(1927, ""), LuRecalcFault::Connection},
      {"FreeTDS dead", sql(20047, ""), LuRecalcFault::Connection},
      {"table rebuilt", sql(1412, "Tabellendefinition wurde geändert"), LuRecalcFault::Schema},
      {"unknown column", sql(1054, ""), LuRecalcFault::Schema},
      {"no such table", sql(1146, ""), LuRecalcFault::Schema},
      {"to prepare anew", sql(1615, ""), LuRecalcFault::Schema},
      {"a trigger's refusal", sql(1644, "Ergebnis abgelehnt"), LuRecalcFault::Server},
      {"any other number", sql(1064, "Lock wait timeout exceeded"), LuRecalcFault::Server},
      {"lock wait passed on by a table object", passedOn(1205, "Sperre"), LuRecalcFault::Conflict},
      {"changed table passed on", passedOn(1412, ""), LuRecalcFault::Schema},
      {"lost transaction", sql(1213, kSqlTransactionLostMessage), LuRecalcFault::Conflict},
      {"a holding another program caught up meanwhile",
       [] { throw ERowChanged("Ein Datensatz in LuPersBankanlage (1) wurde inzwischen ..."); },
       LuRecalcFault::Conflict},
      {"English text without a number",
       [] { throw EPlain("Lock wait timeout exceeded; try restarting transaction"); },
       LuRecalcFault::Server},
      {"a missing rate",
       [] { throw EDataRefused("Es wurde kein Kurs für EUR am bwz. vor dem 31.12.2010"); },
       LuRecalcFault::Assessment},
      {"a missing rate passed on by a table object",
       [] {
         try {
           throw EDataRefused("kein Kurs");
         } catch (const std::exception& e) {
           PassOn(e);
         }
       },
       LuRecalcFault::Assessment},
      {"a value of the wrong kind", [] { throw EConvertError("'x' ist kein gültiger Wert"); },
       LuRecalcFault::Assessment},
      {"a class not registered", [] { throw EPlain("Die Klasse X ist nicht registriert."); },
       LuRecalcFault::Server},
      {"the silent refusal", [] { Abort(); }, LuRecalcFault::Server},
      {"anything else", [] { throw std::runtime_error("?"); }, LuRecalcFault::Server},
  };
  for (const Case& c : cases) {
    try {
      c.Throw();
      ADD_FAILURE() << c.What << " threw nothing";
    } catch (const std::exception& e) {
      EXPECT_EQ(ClassifyRecalcFailure(e), c.Fault) << c.What;
    }
  }
}

// The options, the currencies and the templates are read once per group (in one statement), and
// again at the next; a recalculation that finds every value as it was writes no position, and one
// after a change writes each changed position once and reads the assessment's rows afresh, also
// when the same assessment was the last one loaded.
TEST_F(RecalcWorker, APassReadsItsConstantsOnceAndWritesOnlyWhatChanged) {
  Add(1, 1, 1);
  Add(2, 1, 1);
  MakeWorker();
  worker_->RunPass();  // gives both assessments the template's positions
  ASSERT_TRUE(HasTax(1) && HasTax(2));
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1");
    std::remove(TraceFileName().c_str());
    worker_->RunPass();
    EXPECT_EQ(Mark(1), "0");
    EXPECT_EQ(Mark(2), "0");
    // The options, templates and currencies in the group's one read of its catalogues; the
    // euro is the index currency: no rate is read.
    EXPECT_EQ(CountOccurrences("FROM LuParam", Trace()), 1) << Trace();
    EXPECT_EQ(CountOccurrences("FROM LuWhrg", Trace()), 1) << Trace();
    EXPECT_EQ(CountOccurrences("FROM LuEStVeranlagungTmpl\r\n", Trace()), 1) << Trace();
    EXPECT_EQ(CountOccurrences("FROM LuWhrg LuWhrg", Trace()), 0) << Trace();
    EXPECT_EQ(CountOccurrences("FROM LuEStVeranlagungTmpl LuEStVeranlagungTmpl", Trace()), 0)
        << Trace();
    EXPECT_EQ(CountOccurrences("UPDATE LuEStVeranlagungPos", Trace()), 0) << Trace();
    EXPECT_EQ(CountOccurrences("UPDATE LuPersEStVeranlagungPos", Trace()), 0) << Trace();
  }
  // Higher wages of the second person: only its assessment, the last one loaded, is marked.
  const double before = Tax(2);
  Db().Execute(
      "UPDATE LuPersEStVeranlagungPos SET LuPersEStVeranlPosWertBenutzer = 60000 WHERE "
      "LuPersEStVeranlPosId = 100002; UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1 "
      "WHERE LuEStVeranlagungId = 2");
  std::remove(TraceFileName().c_str());
  worker_->RunPass();
  EXPECT_GT(Tax(2), before);
  EXPECT_EQ(Tax(1), before);
  // The total of incomes, the income after deductions and the taxable income, in one statement.
  EXPECT_EQ(CountOccurrences("UPDATE LuEStVeranlagungPos", Trace()), 1) << Trace();
  EXPECT_EQ(CountOccurrences(" END WHERE LuEStVeranlPosId IN (" +
                                 Db().Scalar("SELECT GROUP_CONCAT(LuEStVeranlPosId ORDER BY "
                                             "LuEStVeranlPosId SEPARATOR ', ') FROM "
                                             "LuEStVeranlagungPos WHERE LuEStVeranlPosVeranlId = 2 "
                                             "AND LuEStVeranlPosPosId IN (31, 32, 33)")
                                     .value_or("?") +
                                 ")",
                             Trace()),
            1)
      << Trace();
}

TEST_F(RecalcWorker, RowsWhoseMarksChangeAreLeftAsTheyAre) {
  struct Case {
    const char* What;
    int Changed, AutoCalc;
    std::function<void()> BeforeRow;
    const char* Mark;
    bool Tax;
    int Claims;  // claims sent (each changes nothing here)
  };
  const Case cases[] = {
      {"not for automatic calculation", 1, 0, nullptr, "1", false, 0},
      {"not changed", 0, 1, nullptr, "0", false, 0},
      {"automatic calculation switched off after the SELECT", 1, 1,
       [] { Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungAutoBerech = 0"); }, "1",
       false, 1},
      {"change mark cleared elsewhere after the SELECT (recalculated by someone else)", 1, 1,
       [] { Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 0"); }, "0",
       false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Db().Execute(
        "DELETE FROM LuPersEStVeranlagungPos; DELETE FROM LuEStVeranlagungPos; DELETE FROM "
        "LuPersEStVeranlagung; DELETE FROM LuEStVeranlagung; DELETE FROM LuPerson");
    Add(1, c.Changed, c.AutoCalc);
    sleeper_->BeforeRow = c.BeforeRow;
    MakeWorker();
    worker_->RunPass();
    EXPECT_EQ(Mark(1), c.Mark);
    EXPECT_EQ(HasTax(1), c.Tax);
    EXPECT_EQ(CountOccurrences("UPDATE ", Trace()), c.Claims) << Trace();
    EXPECT_EQ(Traced(LuEStVeranlagung::ClaimSql(1)), c.Claims) << Trace();
    // A row not claimed is neither loaded nor written.
    EXPECT_EQ(CountOccurrences("SAVEPOINT", Trace()), 0) << Trace();
    EXPECT_EQ(CountOccurrences("FROM LuPersEStVeranlagung", Trace()), 0) << Trace();
    worker_.reset();
  }
}

TEST_F(RecalcWorker, RowDeletedAfterTheSelectIsPassedOver) {
  Add(1, 1, 1);
  Add(2, 1, 1);
  sleeper_->BeforeRow = [this] {
    sleeper_->BeforeRow = nullptr;
    Db().Execute("DELETE FROM LuEStVeranlagung WHERE LuEStVeranlagungId = 1");
  };
  MakeWorker();
  worker_->RunPass();
  EXPECT_EQ(Mark(1), "(no row)");
  // The pass goes on, now or at the next one.
  worker_->RunPass();
  EXPECT_EQ(Mark(2), "0");
  EXPECT_TRUE(HasTax(2));
}

// An assessment that fails for its own data (an index currency whose euro rate starts in 2009:
// the assessment of 2008 finds no rate, the engine's own refusal) keeps nothing of its
// recalculation, is set aside with its mark cleared and reported once, and comes back when a
// change marks it anew.
TEST_F(RecalcWorker, AssessmentFailingForItsOwnDataIsSetAsideUntilAChangeMarksItAnew) {
  Add(1, 1, 1);
  Db().Execute(
      "UPDATE LuEStVeranlagung SET LuEStVeranlagungJahr = 2008 WHERE LuEStVeranlagungId = 1");
  Add(2, 1, 1);
  const RateFrom2009 rates;
  MakeWorker();
  worker_->RunPass();
  EXPECT_EQ(Mark(1), "0");
  EXPECT_FALSE(HasTax(1));
  EXPECT_EQ(Positions(1), "");
  EXPECT_EQ(Mark(2), "0");
  EXPECT_TRUE(HasTax(2));
  EXPECT_EQ(worker_->FailingKeys(), std::set<int>{1});
  EXPECT_TRUE(worker_->DeferredKeys().empty());
  EXPECT_EQ(Traced("ROLLBACK TO SAVEPOINT LuRecalc"), 1) << Trace();
  EXPECT_EQ(CountOccurrences("SrvLevyguard: Die Veranlagung 1 konnte nicht berechnet werden: "
                             "Es wurde kein Kurs für EUR am bwz. vor dem 31.12.2008",
                             Trace()),
            1)
      << Trace();
  // Later passes leave it alone: nothing marks it.
  std::remove(TraceFileName().c_str());
  worker_->RunPass();
  EXPECT_EQ(Traced(LuEStVeranlagung::ClaimSql(1)), 0) << Trace();
  EXPECT_EQ(worker_->FailingKeys(), std::set<int>{1});
  // The data is mended and the change marks it: the next pass recalculates it.
  Db().Execute(
      "INSERT INTO LuWhrgKurs VALUES (2, 1, '2008-01-01', 1);"
      "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1 WHERE LuEStVeranlagungId = 1");
  worker_->RunPass();
  EXPECT_EQ(Mark(1), "0");
  EXPECT_TRUE(HasTax(1));
  EXPECT_TRUE(worker_->FailingKeys().empty());
}

// A row the server refuses (a trigger's SIGNAL, in whatever language) is no fault of the
// assessment's data: the recalculation is rolled back with its mark, the others go on, and the
// row is tried again at later passes, ever more rarely, told once; once the server takes it, it
// is computed without any further change.
TEST_F(RecalcWorker, ARowTheServerRefusesKeepsItsMarkAndIsTriedAgainLater) {
  Add(1, 1, 1);
  Add(2, 1, 1);
  Db().Execute(
      "CREATE TRIGGER TstRefuseWorker BEFORE UPDATE ON LuEStVeranlagung FOR EACH ROW BEGIN "
      "IF NEW.LuEStVeranlagungId = 1 AND NEW.LuEStVeranlagungSteuer IS NOT NULL THEN "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Ergebnis abgelehnt'; END IF; END");
  MakeWorker();
  worker_->RunPass();
  EXPECT_EQ(Mark(1), "1");
  EXPECT_FALSE(HasTax(1));
  EXPECT_EQ(Positions(1), "");
  EXPECT_EQ(Mark(2), "0");
  EXPECT_TRUE(HasTax(2));
  EXPECT_TRUE(worker_->FailingKeys().empty());
  EXPECT_EQ(worker_->DeferredKeys(), (std::map<int, int>{{1, 0}}));
  EXPECT_EQ(CountOccurrences("SrvLevyguard: Die Veranlagung 1 wird später berechnet: ", Trace()), 1)
      << Trace();
  // Tried at the next pass, then left out for one, then for three: told no more.
  std::remove(TraceFileName().c_str());
  for (int pass = 0; pass < 4; ++pass) worker_->RunPass();
  EXPECT_EQ(Traced(LuEStVeranlagung::ClaimSql(1)), 2) << Trace();
  EXPECT_EQ(CountOccurrences("Die Veranlagung 1", Trace()), 0) << Trace();
  EXPECT_EQ(Mark(1), "1");
  Db().Execute("DROP TRIGGER TstRefuseWorker");
  for (int pass = 0; pass < 4 && Mark(1) == "1"; ++pass) worker_->RunPass();
  EXPECT_EQ(Mark(1), "0");
  EXPECT_EQ(Tax(1), Tax(2));
  EXPECT_TRUE(worker_->DeferredKeys().empty());
}

// A row lock held by another session, on the assessment (the claim of the three passes over it)
// or on a position the recalculation writes (the write waits the session's lock wait, and the
// recalculation is rolled back whole): the mark stays, the pass goes on with the other rows, and
// once the lock is gone a later pass of the same worker computes it.
TEST_F(RecalcWorker, LockWaitRollsBackAndALaterPassComputesTheAssessment) {
  struct Case {
    const char* What;
    const char* Lock;
    int Told;  // lines "wird später berechnet"
  };
  const Case cases[] = {
      {"the assessment row",
       "SELECT * FROM LuEStVeranlagung WHERE LuEStVeranlagungId = 1 FOR UPDATE", 0},
      {"the taxable income, which the recalculation writes",
       "SELECT * FROM LuEStVeranlagungPos WHERE LuEStVeranlPosVeranlId = 1 AND "
       "LuEStVeranlPosPosId = 33 FOR UPDATE",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Db().Execute(
        "DELETE FROM LuPersEStVeranlagungPos; DELETE FROM LuEStVeranlagungPos; DELETE FROM "
        "LuPersEStVeranlagung; DELETE FROM LuEStVeranlagung; DELETE FROM LuPerson");
    Add(1, 1, 1);
    Add(2, 1, 1);
    Add(3, 1, 1);  // three in one transaction: claimed together, then one by one after a conflict
    // All have their template's positions; then the wages of person 1 change.
    MakeWorker();
    worker_->RunPass();
    ASSERT_TRUE(HasTax(1) && HasTax(2) && HasTax(3));
    const double before = Tax(1);
    Db().Execute(
        "UPDATE LuPersEStVeranlagungPos SET LuPersEStVeranlPosWertBenutzer = 60000 WHERE "
        "LuPersEStVeranlPosId = 100001; UPDATE LuEStVeranlagung SET "
        "LuEStVeranlagungGeaendert = 1");
    const std::string positionsBefore =
        Db().Scalar(
                "SELECT GROUP_CONCAT(COALESCE(LuEStVeranlPosWert, 0) ORDER BY LuEStVeranlPosId) "
                "FROM "
                "LuEStVeranlagungPos WHERE LuEStVeranlPosVeranlId = 1")
            .value_or("");
    GetAppManager()->Connection->ExecuteDirect("SET SESSION innodb_lock_wait_timeout = 1");
    TestDbConnection holder(db_->Name());
    holder.Execute("START TRANSACTION");
    holder.Execute(c.Lock);
    std::remove(TraceFileName().c_str());
    worker_->RunPass();
    EXPECT_EQ(Mark(1), "1");
    EXPECT_EQ(Tax(1), before);
    EXPECT_EQ(Db().Scalar("SELECT GROUP_CONCAT(COALESCE(LuEStVeranlPosWert, 0) ORDER BY "
                          "LuEStVeranlPosId) FROM LuEStVeranlagungPos WHERE "
                          "LuEStVeranlPosVeranlId = 1")
                  .value_or(""),
              positionsBefore);
    EXPECT_TRUE(worker_->FailingKeys().empty());
    EXPECT_EQ(CountOccurrences("SrvLevyguard: Die Veranlagung 1 wird später berechnet: ", Trace()),
              c.Told)
        << Trace();
    EXPECT_EQ(Mark(2), "0");  // the pass went on
    EXPECT_EQ(Mark(3), "0");
    holder.Execute("COMMIT");
    worker_->RunPass();
    EXPECT_EQ(Mark(1), "0");
    EXPECT_GT(Tax(1), before);
    worker_.reset();
  }
}

// The assessments of one person (1 for 2009 and 2 for 2008) are claimed together in one
// transaction and read the person's holdings once; their results are those of the same
// assessments of persons of their own (3 for 2009, 4 for 2008).
TEST_F(RecalcWorker, AssessmentsOfOnePersonShareATransactionAndOneReadOfTheHoldings) {
  Add(1, 1, 1);
  AddFor(2, 1, 2008);
  Add(3, 1, 1);
  Add(4, 1, 1);
  Db().Execute(
      "UPDATE LuEStVeranlagung SET LuEStVeranlagungJahr = 2008 WHERE LuEStVeranlagungId = 4");
  MakeWorker();
  EXPECT_EQ(worker_->GroupByPersons({1, 3, 2, 4}), (std::vector<std::vector<int>>{{1, 2, 3, 4}}));
  worker_->RunPass();  // gives every assessment its template's positions
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    for (int id = 1; id <= 4; ++id) EXPECT_EQ(Mark(id), "0") << id;
    EXPECT_EQ(Tax(1), Tax(3));
    EXPECT_EQ(Tax(2), Tax(4));
    EXPECT_NE(Tax(1), Tax(2));
    EXPECT_EQ(Positions(1), Positions(3));
    EXPECT_EQ(Positions(2), Positions(4));
    Db().Execute("UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1");
    std::remove(TraceFileName().c_str());
    worker_->RunPass();
    const std::string trace = Trace();
    // All four claimed together before anything is read: their marked rows locked by one read,
    // then cleared by one UPDATE.
    EXPECT_LT(trace.find(LuEStVeranlagung::ClaimAllSql({1, 2, 3, 4})),
              trace.find("SAVEPOINT LuRecalc"))
        << trace;
    EXPECT_EQ(Traced("SAVEPOINT LuRecalc"), 1)
        << trace;  // one point to return to, after the claims
    // The other income of persons 1, 3 and 4: person 1's is read once for both assessments.
    EXPECT_EQ(CountOccurrences("FROM LuPersEASonst LuPersEASonst\r\n", trace), 3) << trace;
  }
}

// In a group, one assessment failing for its own data is rolled back to its claim and the next
// reads the holdings anew; one held by a row lock is left marked and the group is done without it.
TEST_F(RecalcWorker, AGroupGoesOnWithoutTheAssessmentThatFails) {
  // Person 1's assessments of 2009 (1) and 2008 (2), person 3's of 2009, in one transaction; the
  // second fails for its own data after the first was written.
  Add(1, 1, 1);
  AddFor(2, 1, 2008);
  Add(3, 1, 1);
  std::optional<RateFrom2009> rates(std::in_place);
  MakeWorker();
  worker_->RunPass();
  EXPECT_EQ(Mark(2), "0");
  EXPECT_FALSE(HasTax(2));
  EXPECT_EQ(Positions(2), "");
  EXPECT_EQ(worker_->FailingKeys(), std::set<int>{2});
  // The first, undone with it, was done again: the same as person 3's.
  for (int id : {1, 3}) EXPECT_EQ(Mark(id), "0") << id;
  ASSERT_TRUE(HasTax(1) && HasTax(3));
  EXPECT_EQ(Tax(1), Tax(3));
  EXPECT_EQ(Positions(1), Positions(3));
  EXPECT_EQ(Traced("ROLLBACK TO SAVEPOINT LuRecalc"), 1) << Trace();
  EXPECT_EQ(CountOccurrences("SrvLevyguard: Die Veranlagung 2 konnte nicht berechnet werden: "
                             "Es wurde kein Kurs",
                             Trace()),
            1)
      << Trace();
  // Person 1's holdings are read anew after the rollback (and person 3's once).
  EXPECT_EQ(CountOccurrences("FROM LuPersEASonst LuPersEASonst\r\n", Trace()), 3) << Trace();
  rates.reset();
  Db().Execute(
      "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1 WHERE LuEStVeranlagungId = 2");
  worker_->RunPass();
  ASSERT_TRUE(HasTax(2));
  const double tax2009 = Tax(1);
  const double tax2008 = Tax(2);

  // A lock on a position the first one writes: it waits, is rolled back with the group, and the
  // second is done again alone in the same pass. The server speaks German: the lock wait is told
  // by its number.
  Db().Execute(
      "UPDATE LuPersEStVeranlagungPos SET LuPersEStVeranlPosWertBenutzer = 60000 WHERE "
      "LuPersEStVeranlPosId IN (100001, 100002); UPDATE LuEStVeranlagung SET "
      "LuEStVeranlagungGeaendert = 1 WHERE LuEStVeranlagungId IN (1, 2)");
  GetAppManager()->Connection->ExecuteDirect(
      "SET SESSION innodb_lock_wait_timeout = 1, lc_messages = 'de_DE'");
  TestDbConnection holder(db_->Name());
  holder.Execute("START TRANSACTION");
  holder.Execute(
      "SELECT * FROM LuEStVeranlagungPos WHERE LuEStVeranlPosVeranlId = 1 AND "
      "LuEStVeranlPosPosId = 33 FOR UPDATE");
  std::remove(TraceFileName().c_str());
  worker_->RunPass();
  EXPECT_EQ(Mark(1), "1");
  EXPECT_EQ(Tax(1), tax2009);
  EXPECT_EQ(Mark(2), "0");
  EXPECT_GT(Tax(2), tax2008);
  EXPECT_TRUE(worker_->FailingKeys().empty());
  EXPECT_EQ(worker_->DeferredKeys(), (std::map<int, int>{{1, 0}}));
  EXPECT_EQ(CountOccurrences("SrvLevyguard: Die Veranlagung 1 wird später berechnet: ", Trace()), 1)
      << Trace();
  EXPECT_EQ(CountOccurrences("Lock wait timeout", Trace()), 0) << Trace();
  holder.Execute("COMMIT");
  worker_->RunPass();
  EXPECT_EQ(Mark(1), "0");
  EXPECT_GT(Tax(1), tax2009);
}

// A session the server has killed: the pass that meets it tells the loss once, the next one
// connects afresh, tells the return once and works; nothing is lost on the way.
TEST_F(RecalcWorker, ALostConnectionIsToldOnceAndItsReturnOnce) {
  Add(1, 1, 1);
  MakeWorker();
  std::string id;
  {
    TSQLQuery query(GetAppManager()->Connection.get());
    query.SetSQL("SELECT CONNECTION_ID()");
    query.Open();
    id = query.Value(0).ToString();
  }
  Db().Execute("KILL CONNECTION " + id);
  worker_->RunPass();
  worker_->RunPass();
  EXPECT_EQ(Mark(1), "0");
  EXPECT_TRUE(HasTax(1));
  EXPECT_EQ(
      CountOccurrences("SrvLevyguard: Die Verbindung zur Datenbank ist unterbrochen", Trace()), 1)
      << Trace();
  EXPECT_EQ(CountOccurrences("SrvLevyguard: Die Datenbank antwortet wieder", Trace()), 1)
      << Trace();
}

TEST_F(RecalcWorker, StopRequestEndsThePassBeforeTheNextRow) {
  Add(1, 1, 1);
  Add(2, 1, 1);
  MakeWorker();
  sleeper_->BeforeRow = [this] { worker_->Terminate(); };
  worker_->RunPass();
  // Told to stop while waiting before the first row: neither row is touched.
  EXPECT_EQ(Mark(1), "1");
  EXPECT_EQ(Mark(2), "1");
}

TEST_F(RecalcWorker, ConfigurationErrorLeavesNoApplicationManager) {
  app_ = std::make_unique<TestAppConfig>("MSSQL", "qmt_levy_missing");
  EXPECT_THROW(MakeWorker(), EPlain);
  // A later start connects afresh.
  app_ = std::make_unique<TestAppConfig>("MSSQL", db_->Name());
  MakeWorker();
  EXPECT_EQ(GetAppManager()->GetDatabaseName(), db_->Name());
}

}  // namespace
