// Levyguard's worker with bank deposits, its passes run on the main thread against a scratch
// database and with the clock standing still: a person with two deposits, one of them stuck at
// its savings target with a generated interest posting after the stuck instalment. Bringing the
// deposits up to date marks the person's assessment; the worker recalculates it once, writes the
// tax columns and the interest position, and then rests: no mark and no write at later passes.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "domain/LuPersBankanlagen.h"
#include "domain/LuTableClasses.h"
#include "framework/CAppManaging.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "levyguard/ULuSrvTaxRecalcThread.h"
#include "platform/base/Clock.h"
#include "platform/service/ServiceThread.h"
#include "tests/levyguard/LevyguardPassFixture.h"
#include "tests/levyguard/WaitingDepositsSql.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestHelpers.h"

namespace {

class LevyguardDeposits : public LevyguardPassTest {
 protected:
  void SetUp() override {
    QM_REQUIRE_DATABASE();
    StartScratch("levydeposit", EncodeDateTime(2009, 7, 15, 10, 0, 0, 0));
  }
};

TEST_F(LevyguardDeposits, TheMarkedAssessmentIsRecalculatedOnceAndTheServiceComesToRest) {
  // Person 1 with wages in WertBenutzer and the interest position 39, not marked.
  Db().Execute(
      "INSERT INTO LuParam (LuParamId, LuParamName, LuParamWert) VALUES (2, 'PrmEstAutoGen', '1');"
      "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (1, 'Huber');"
      "INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr,"
      " LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech) VALUES (100001, 2009, 0, 1);"
      "INSERT INTO LuPersEStVeranlagung VALUES (100001, 100001, 1);"
      "INSERT INTO LuPersEStVeranlagungPos (LuPersEStVeranlPosId, LuPersEStVeranlPosPersVeranlId,"
      " LuPersEStVeranlPosEStPosId, LuPersEStVeranlPosWertBenutzer) VALUES"
      " (100001, 100001, 4, 50000), (100002, 100001, 39, NULL);"
      "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoFremd, LuPersKtoTypId) VALUES"
      " (100, 1, 0, 3), (101, 1, 0, 3);"
      // A time deposit with quarterly interest, and a savings plan stuck at its target.
      "INSERT INTO LuPersBankanlage (LuPersBankAnlId, LuPersBankAnlKtoId, LuPersBankAnlWhrg,"
      " LuPersBankAnlGenUmsaetze, LuPersBankAnlZinszhlg, LuPersBankAnlZinsdatum,"
      " LuPersBankAnlZinsTag, LuPersBankAnlSparbetrag, LuPersBankAnlSparIntervall,"
      " LuPersBankAnlSpardatum, LuPersBankAnlSparTag, LuPersBankAnlZielsumme) VALUES"
      " (1, 100, 1, 0, 3, '2009-03-31', 31, NULL, NULL, NULL, NULL, NULL),"
      " (2, 101, 1, 1, 3, '2009-03-31', 31, 300, 2, '2009-02-01', 1, 1000);"
      "INSERT INTO LuPersBankanlageUmsatz VALUES (1, 1, '2009-01-01', 10000, 10000, 2, 0, 0, 1),"
      " (2, 2, '2009-01-05', 100, 100, 2, 0, 0, 1);"
      "INSERT INTO LuPersBankanlageKond VALUES (1, 1, '2009-01-01', NULL, 3), "
      " (2, 2, '2009-01-01', NULL, 2);"
      "UPDATE BsNumberInc SET BsNumberIncValue = 100 WHERE BsNumberIncName LIKE 'LuPersBank%'");

  // The deposits brought up to date, as an earlier program run would have left them.
  {
    GetAppManager(app_->AppDir())->Init(6, 1);
    LuRegisterTableClasses();
    LuPersBankanlage deposits;
    deposits.AddAllFieldsToStmt(false);
    deposits.Reopen();
    for (deposits.First(); !deposits.Eof(); deposits.Next()) {
    }
  }
  FreeAppManager();
  ASSERT_EQ(Scalar("SELECT LuPersBankAnlSpardatum FROM LuPersBankanlage WHERE LuPersBankAnlId = 2"),
            "2009-05-01");
  ASSERT_EQ(Scalar("SELECT COUNT(*) FROM LuPersBankanlageUmsatz WHERE LuPersBankAnlUmsatzAnlId = 2"
                   " AND LuPersBankAnlUmsatzZins = 1 AND LuPersBankAnlUmsatzDatum > '2009-05-01'"),
            "1");
  ASSERT_EQ(Scalar("SELECT LuEStVeranlagungGeaendert FROM LuEStVeranlagung"), "1");
  const std::string interest = Scalar(
      "SELECT SUM(LuPersBankAnlUmsatzBetrag) FROM LuPersBankanlageUmsatz WHERE"
      " LuPersBankAnlUmsatzBez = 4 AND YEAR(LuPersBankAnlUmsatzDatum) = 2009");

  worker_ = MakeThread<LuSrvTaxRecalcThread>(true, app_->AppDir());
  std::remove(TraceFileName().c_str());
  worker_->RunPass();
  EXPECT_EQ(Scalar("SELECT LuEStVeranlagungGeaendert FROM LuEStVeranlagung"), "0");
  EXPECT_NE(Scalar("SELECT LuEStVeranlagungSteuer FROM LuEStVeranlagung"), "NULL");
  EXPECT_DOUBLE_EQ(std::stod(Scalar("SELECT LuPersEStVeranlPosWert FROM LuPersEStVeranlagungPos"
                                    " WHERE LuPersEStVeranlPosId = 100002")),
                   std::stod(interest));
  const std::string tax = Scalar("SELECT LuEStVeranlagungSteuer FROM LuEStVeranlagung");

  // The recalculation opened the deposits without marking again: later passes find nothing.
  for (int pass = 0; pass < 3; ++pass) {
    std::remove(TraceFileName().c_str());
    worker_->RunPass();
    EXPECT_EQ(Writes(), 0) << pass << Trace();
    EXPECT_EQ(Scalar("SELECT LuEStVeranlagungGeaendert FROM LuEStVeranlagung"), "0");
  }
  // The next day brings nothing new either: no interest date has come.
  SetFixedNow(EncodeDateTime(2009, 7, 16, 10, 0, 0, 0));
  std::remove(TraceFileName().c_str());
  worker_->RunPass();
  EXPECT_EQ(Writes(), 0) << Trace();
  EXPECT_EQ(Scalar("SELECT LuEStVeranlagungSteuer FROM LuEStVeranlagung"), tax);
}

// The recalculation brings a deposit up to date when it reads it, and the database then refuses
// the results: the interest postings go with the rest of the recalculation, and so do the marks
// they would have set. The assessment stays marked and is tried again at later passes, each time
// without keeping anything, until the database takes the results.
TEST_F(LevyguardDeposits, AFailedRecalculationKeepsNeitherTheCatchUpNorItsMarks) {
  Db().Execute(
      PersonsWithWaitingDepositsSql(1) +
      "CREATE TRIGGER TstRefuseDeposit BEFORE UPDATE ON LuEStVeranlagung FOR EACH ROW BEGIN "
      "IF NEW.LuEStVeranlagungSteuer IS NOT NULL THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
      "'Ergebnis abgelehnt'; END IF; END");
  const auto interestRows = [this] {
    return Scalar("SELECT COUNT(*) FROM LuPersBankanlageUmsatz WHERE LuPersBankAnlUmsatzBez = 4");
  };
  worker_ = MakeThread<LuSrvTaxRecalcThread>(true, app_->AppDir());
  std::remove(TraceFileName().c_str());
  worker_->RunPass();
  // The deposit was brought up to date inside the recalculation (its postings were written).
  ASSERT_NE(CountOccurrences("INSERT INTO LuPersBankanlageUmsatz", Trace()), 0) << Trace();
  EXPECT_EQ(interestRows(), "0");
  EXPECT_EQ(Scalar("SELECT LuEStVeranlagungGeaendert FROM LuEStVeranlagung"), "1");
  EXPECT_EQ(Scalar("SELECT LuEStVeranlagungSteuer FROM LuEStVeranlagung"), "NULL");
  EXPECT_TRUE(worker_->FailingKeys().empty());
  for (int pass = 0; pass < 3; ++pass) {
    worker_->RunPass();
    EXPECT_EQ(interestRows(), "0") << pass;
    EXPECT_EQ(Scalar("SELECT LuEStVeranlagungGeaendert FROM LuEStVeranlagung"), "1");
  }
  // The database accepts the results again: the deposit is brought up to date and the assessment
  // computed with its interest.
  Db().Execute("DROP TRIGGER TstRefuseDeposit");
  for (int pass = 0; pass < 8 && interestRows() == "0"; ++pass) worker_->RunPass();
  EXPECT_EQ(interestRows(), "2");
  EXPECT_NE(Scalar("SELECT LuEStVeranlagungSteuer FROM LuEStVeranlagung"), "NULL");
  EXPECT_GT(std::stod(Scalar("SELECT LuPersEStVeranlPosWert FROM LuPersEStVeranlagungPos"
                             " WHERE LuPersEStVeranlPosId = 100002")),
            0);
  EXPECT_TRUE(worker_->FailingKeys().empty());
}

// Two persons in one group, each with a deposit waiting for its interest: the second person's
// catch-up runs ahead for the group and its rows are kept and written together with the group's
// read. When the server refuses the group's results, nothing of either catch-up stays and both
// assessments keep their marks; once it accepts them, both are brought up to date once.
TEST_F(LevyguardDeposits, AGroupsCatchUpsWrittenTogetherAreUndoneWithTheGroup) {
  std::string sql = PersonsWithWaitingDepositsSql(2);
  sql +=
      "CREATE TRIGGER TstRefuseGroup BEFORE UPDATE ON LuEStVeranlagung FOR EACH ROW BEGIN "
      "IF NEW.LuEStVeranlagungSteuer IS NOT NULL THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
      "'Ergebnis abgelehnt'; END IF; END";
  Db().Execute(sql);
  const auto interestRows = [this](int deposit) {
    return Scalar(
        "SELECT COUNT(*) FROM LuPersBankanlageUmsatz WHERE LuPersBankAnlUmsatzBez = 4 AND "
        "LuPersBankAnlUmsatzAnlId = " +
        std::to_string(deposit));
  };
  const auto marked = [this] {
    return Scalar("SELECT COUNT(*) FROM LuEStVeranlagung WHERE LuEStVeranlagungGeaendert = 1");
  };
  worker_ = MakeThread<LuSrvTaxRecalcThread>(true, app_->AppDir());
  std::remove(TraceFileName().c_str());
  worker_->RunPass();
  // Both deposits were brought up to date inside the group, the second one's rows kept and
  // written with the group's read: one UPDATE of the deposit's next dates by CASE.
  const std::string trace = Trace();
  ASSERT_NE(CountOccurrences("INSERT INTO LuPersBankanlageUmsatz", trace), 0) << trace;
  EXPECT_NE(CountOccurrences("UPDATE LuPersBankanlage SET LuPersBankAnlZinsdatum = CASE", trace), 0)
      << trace;
  EXPECT_EQ(interestRows(1), "0");
  EXPECT_EQ(interestRows(2), "0");
  EXPECT_EQ(marked(), "2");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM LuPersBankanlage WHERE LuPersBankAnlZinsdatum = "
                   "'2009-03-31'"),
            "2");
  Db().Execute("DROP TRIGGER TstRefuseGroup");
  for (int pass = 0; pass < 8 && marked() != "0"; ++pass) worker_->RunPass();
  EXPECT_EQ(marked(), "0");
  EXPECT_EQ(interestRows(1), "2");
  EXPECT_EQ(interestRows(2), "2");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM LuEStVeranlagung WHERE LuEStVeranlagungSteuer IS NULL"),
            "0");
  EXPECT_TRUE(worker_->FailingKeys().empty());
}

}  // namespace
