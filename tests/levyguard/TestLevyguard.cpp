// Levyguard as a process against MariaDB (LevyguardProgramFixture.h), its application folder's
// configuration naming a scratch database with the schema loaded.
//
// The persons' values sit in WertBenutzer (no holding kind is registered, so every value computed
// from holdings is 0): wages of 50,000 in 2009 give a tax well above the surcharge's exemption.
//
// The faults of an unlucky operator run against the service's test copy (levyguard_pausable, built
// with pause points between the statements of a recalculation: QM_LEVYGUARD_PAUSE names the
// moment, and the process holds there until the test removes QM_LEVYGUARD_PAUSE_FILE): killed at
// several moments, two services on one database, the server stopped during a recalculation, a row
// lock held across passes.
#include <gtest/gtest.h>
#include <mysql.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "domain/LuTableClasses.h"
#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CStatementDefinition.h"
#include "levyguard/ULuSrvTaxRecalcThread.h"
#include "platform/os/Folders.h"
#include "platform/os/Processes.h"
#include "platform/sql/mariadb/SessionSqlMode.h"
#include "tests/levyguard/LevyguardProgramFixture.h"
#include "tests/levyguard/WaitingDepositsSql.h"
#include "tests/support/PrivateServer.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"

namespace fs = std::filesystem;

namespace {

void Pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The statements that make one single assessment of person `id` for `year` with wages in
// WertBenutzer; keys far above what the counters hand out.
std::string AssessmentSql(int id, int year, int changed, int autoCalc, double wages) {
  const std::string key = std::to_string(id);
  return "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (" + key + ", 'Person " + key +
         "');"
         "INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr, "
         "LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech) VALUES (" +
         key + ", " + std::to_string(year) + ", " + std::to_string(changed) + ", " +
         std::to_string(autoCalc) +
         ");"
         "INSERT INTO LuPersEStVeranlagung (LuPersEStVeranlId, LuPersEStVeranlVeranlId, "
         "LuPersEStVeranlPersId) VALUES (" +
         std::to_string(100000 + id) + ", " + key + ", " + key +
         ");"
         "INSERT INTO LuPersEStVeranlagungPos (LuPersEStVeranlPosId, "
         "LuPersEStVeranlPosPersVeranlId, LuPersEStVeranlPosEStPosId, "
         "LuPersEStVeranlPosWertBenutzer) VALUES (" +
         std::to_string(100000 + id) + ", " + std::to_string(100000 + id) + ", 4, " +
         std::to_string(wages) + ")";
}

// What the service wrote into an assessment row.
struct Row {
  std::optional<std::string> Changed, Steuer, Soli, DS, GS, KinderFB, KapPersSatz;
};

class LevyguardProcess : public LevyguardProgramTest {
 protected:
  void SetUp() override {
    QM_REQUIRE_DATABASE();
    db_.emplace("levy", /*loadSchema=*/true);
    Install(db_->Name());
  }

  void TearDown() override {
    LevyguardProgramTest::TearDown();
    // The further processes a test started, also when it stopped early.
    for (ChildProcess& other : others_) {
      if (!other.HasEnded()) {
        kill(other.Pid(), SIGKILL);
        other.WaitFor(5000);
      }
    }
  }

  // The program, its test copy and the driver library in an application folder whose
  // configuration names `database`, at `port` when it is not 0.
  void Install(const std::string& database, int port = 0) {
    LevyguardProgramTest::Install(database, port, {"levyguard", "levyguard_pausable"});
  }

  // Starts a copy of the program from the application folder with further environment ("NAME=value"
  // words, without blanks in a value); standard error into `errors`.
  std::optional<ChildProcess> Launch(const std::string& program, const std::string& environment,
                                     const std::string& errors) const {
    return ChildProcess::Start("/bin/sh -c \"exec env " + environment + " '" + app_->AppDir() +
                                   "/" + program + "' 2>'" + errors + "'\"",
                               SW_HIDE);
  }
  // The test copy, held at `moment` (see the top of this file) until `pauseFile` is removed.
  std::optional<ChildProcess> LaunchPaused(const std::string& moment, const std::string& pauseFile,
                                           const std::string& errors,
                                           const std::string& environment = "") const {
    return Launch("levyguard_pausable",
                  "QM_LEVYGUARD_PAUSE=" + moment + " QM_LEVYGUARD_PAUSE_FILE=" + pauseFile + " " +
                      environment,
                  errors);
  }
  // A further process of the test, ended by the fixture at the latest; nullptr when it could not
  // be started.
  ChildProcess* Keep(std::optional<ChildProcess> started) {
    if (!started) return nullptr;
    others_.push_back(*started);
    return &others_.back();
  }

  TestDbConnection Db() const { return TestDbConnection(db_->Name()); }
  void Add(int id, int year, int changed, int autoCalc, double wages) {
    Db().Execute(AssessmentSql(id, year, changed, autoCalc, wages));
  }
  Row Read(int id) const {
    auto rows = Db().Query(
        "SELECT LuEStVeranlagungGeaendert, LuEStVeranlagungSteuer, LuEStVeranlagungSoli, "
        "LuEStVeranlagungDS, LuEStVeranlagungGS, LuEStVeranlagungKinderFB, "
        "LuEStVeranlagungKapPersSatz FROM LuEStVeranlagung WHERE LuEStVeranlagungId = " +
        std::to_string(id));
    if (rows.empty()) return {};
    const auto& r = rows[0];
    return {r[0], r[1], r[2], r[3], r[4], r[5], r[6]};
  }
  bool Recalculated(int id) const {
    const Row row = Read(id);
    return row.Changed == "0" && row.Steuer.has_value();
  }

  std::optional<ScratchDatabase> db_;
  std::deque<ChildProcess> others_;
};

TEST_F(LevyguardProcess, MarkedAssessmentIsRecalculatedInOnePass) {
  Add(1, 2009, 1, 1, 50000);
  Add(2, 2009, 1, 0, 50000);  // not for automatic calculation: never selected
  Add(3, 2009, 0, 1, 50000);  // not changed
  Start();
  ASSERT_TRUE(WaitUntil([this] { return Recalculated(1); })) << Stderr() << Trace();
  Pause(300);  // many more passes
  const Row row = Read(1);
  EXPECT_EQ(row.Changed, "0");
  const double tax = std::stod(row.Steuer.value());
  EXPECT_GT(tax, 5000);
  // 5.5 % of the tax, fractions of a cent dropped.
  EXPECT_NEAR(std::stod(row.Soli.value()), static_cast<int64_t>(tax * 5.5) / 100.0, 1e-6);
  EXPECT_GT(std::stod(row.DS.value()), 0);
  EXPECT_GT(std::stod(row.GS.value()), std::stod(row.DS.value()));
  EXPECT_EQ(row.KinderFB, "0");
  EXPECT_EQ(row.KapPersSatz, "0");
  for (int untouched : {2, 3}) {
    EXPECT_FALSE(Read(untouched).Steuer.has_value()) << untouched;
  }
  EXPECT_EQ(Read(2).Changed, "1");
  EXPECT_EQ(Trace(), "");
  Stop();
}

TEST_F(LevyguardProcess, PauseHoldsTheWorkContinueResumesItStopEndsTheService) {
  Start();
  ASSERT_EQ(kill(child_->Pid(), SIGUSR1), 0);
  Pause(200);  // the pause has reached the worker
  Add(1, 2009, 1, 1, 50000);
  Pause(600);  // thirty intervals
  EXPECT_EQ(Read(1).Changed, "1");
  ASSERT_EQ(kill(child_->Pid(), SIGUSR2), 0);
  EXPECT_TRUE(WaitUntil([this] { return Recalculated(1); })) << Stderr();
  Stop();
  // The service's line at the start, one for the pause, one for going on, and one at the stop.
  const std::string err = Stderr();
  EXPECT_EQ(err.rfind("SrvLevyguard: Der Dienst ist gestartet: ", 0), 0u) << err;
  EXPECT_EQ(err.substr(err.find('\n') + 1),
            "SrvLevyguard: Der Dienst ist angehalten.\nSrvLevyguard: Der Dienst läuft weiter.\n"
            "SrvLevyguard: Der Dienst ist beendet.\n")
      << err;
}

TEST_F(LevyguardProcess, StopTakesEffectBetweenRows) {
  // Longer waits, so that the stop comes in the middle of the pass.
  EnvGuard slower("QM_LEVYGUARD_INTERVAL_MS", "150");
  // More than one transaction's worth (sixteen persons' assessments go together).
  for (int id = 1; id <= 20; ++id) Add(id, 2009, 1, 1, 40000 + id);
  Start();
  ASSERT_TRUE(WaitUntil([this] { return Recalculated(1); })) << Stderr();
  Stop();
  // No mark is cleared without its recalculation, and the pass did not go on to the end.
  int done = 0;
  for (int id = 1; id <= 20; ++id) {
    const Row row = Read(id);
    EXPECT_EQ(row.Changed == "0", row.Steuer.has_value()) << id;
    done += row.Steuer.has_value() ? 1 : 0;
  }
  EXPECT_LT(done, 20);
}

TEST_F(LevyguardProcess, BadConfigurationEndsTheStartWithItsMessage) {
  struct Case {
    const char* What;
    std::function<void()> Spoil;
    const char* Message;
  };
  const Case cases[] = {
      {"no connection file", [this] { fs::remove(app_->ConfigDir() + "/qmConnection.ini"); },
       "Die Verbindungsdatei \""},
      {"unknown database",
       [this] {
         const std::string config = app_->ConfigDir() + "/qmConfig.ini";
         std::string text = ReadTextFile(config);
         for (size_t pos; (pos = text.find("DBPATH=" + db_->Name())) != std::string::npos;) {
           text.replace(pos, 7 + db_->Name().size(), "DBPATH=qmt_levy_missing");
         }
         WriteTextFile(config, text);
       },
       "Die Datenbank \"qmt_levy_missing\" gibt es auf dem Server "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Install(db_->Name());
    c.Spoil();
    child_ = ChildProcess::Start("/bin/sh -c \"exec '" + app_->AppDir() + "/levyguard' 2>'" +
                                     root_.File("stderr.txt") + "'\"",
                                 SW_HIDE);
    ASSERT_TRUE(child_.has_value());
    ASSERT_TRUE(child_->WaitFor(15000));
    EXPECT_TRUE(WIFEXITED(child_->Status()));
    EXPECT_EQ(WEXITSTATUS(child_->Status()), 1);
    EXPECT_NE(Stderr().find(std::string("SrvLevyguard: ") + c.Message), std::string::npos)
        << Stderr();
    EXPECT_FALSE(fs::exists(PidFile()));
  }
}

// The database refuses the results of assessment 2 (a trigger: no fault of the assessment's
// data): nothing of its recalculation is kept, its mark stays, it is told once however many passes
// try it again, and once the database takes the results the running service computes it without
// any further change.
TEST_F(LevyguardProcess, RefusedAssessmentIsToldOnceStaysMarkedAndIsComputedWhenTheServerTakesIt) {
  Db().Execute(
      "CREATE TRIGGER TstRefuse BEFORE UPDATE ON LuEStVeranlagung FOR EACH ROW BEGIN "
      "IF NEW.LuEStVeranlagungId = 2 AND NEW.LuEStVeranlagungSteuer IS NOT NULL THEN "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Ergebnis abgelehnt'; END IF; END");
  for (int id = 1; id <= 3; ++id) Add(id, 2009, 1, 1, 50000);
  Start();
  ASSERT_TRUE(WaitUntil([this] { return Recalculated(1) && Recalculated(3); })) << Stderr();
  Pause(500);  // many more passes, some of which try assessment 2 again
  const Row failed = Read(2);
  EXPECT_EQ(failed.Changed, "1");
  EXPECT_FALSE(failed.Steuer.has_value());
  // Nothing of its recalculation was kept: not the template, not a position.
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM LuEStVeranlagungPos WHERE "
                        "LuEStVeranlPosVeranlId = 2"),
            "0");
  const std::string message =
      "SrvLevyguard: Die Veranlagung 2 wird später berechnet: Ergebnis abgelehnt";
  EXPECT_EQ(Occurrences(Trace(), "\r\n" + message), 1) << Trace();
  EXPECT_EQ(Occurrences(Stderr(), message + "\n"), 1) << Stderr();
  // The database takes the results again: the running service computes it.
  Db().Execute("DROP TRIGGER TstRefuse");
  EXPECT_TRUE(WaitUntil([this] { return Recalculated(2); })) << Stderr();
  EXPECT_EQ(Read(2).Steuer, Read(1).Steuer);
  Stop();
}

// --- a recalculation is all or nothing, and one at a time ---------------------------------------

// What Levyguard computed, without the keys it drew: each assessment's row, and its household and
// person positions by position number, as one text. `query` runs a SELECT and gives its rows.
template <class Query>
std::string ComputedContent(Query query) {
  std::string text;
  const auto add = [&](const std::string& sql) {
    for (const auto& row : query(sql)) {
      for (const std::optional<std::string>& cell : row) text += cell.value_or("NULL") + "|";
      text += "\n";
    }
  };
  add("SELECT LuEStVeranlagungId, LuEStVeranlagungJahr, LuEStVeranlagungTmplId, "
      "LuEStVeranlagungGeaendert, LuEStVeranlagungSteuer, LuEStVeranlagungSoli, "
      "LuEStVeranlagungDS, LuEStVeranlagungGS, LuEStVeranlagungKinderFB, "
      "LuEStVeranlagungKapPersSatz FROM LuEStVeranlagung ORDER BY 1");
  add("SELECT LuEStVeranlPosVeranlId, LuEStVeranlPosPosId, LuEStVeranlPosWert, "
      "LuEStVeranlPosWertBenutzer FROM LuEStVeranlagungPos ORDER BY 1, 2");
  add("SELECT l.LuPersEStVeranlVeranlId, l.LuPersEStVeranlPersId, p.LuPersEStVeranlPosEStPosId, "
      "p.LuPersEStVeranlPosWert, p.LuPersEStVeranlPosWertBenutzer FROM LuPersEStVeranlagungPos p "
      "JOIN LuPersEStVeranlagung l ON l.LuPersEStVeranlId = p.LuPersEStVeranlPosPersVeranlId "
      "ORDER BY 1, 2, 3");
  return text;
}

// Five new marked assessments of three years with their wages: the first recalculation of each
// gives it the template's positions.
std::string FiveNewAssessmentsSql() {
  std::string sql;
  const int years[] = {2008, 2009, 2010, 2009, 2010};
  for (int id = 1; id <= 5; ++id) {
    sql += AssessmentSql(id, years[id - 1], 1, 1, 30000 + 7000 * id) + ";";
  }
  // Assessments 4 and 5 are person 4's (2009 and 2010): one transaction recalculates them both.
  return sql +
         "UPDATE LuPersEStVeranlagung SET LuPersEStVeranlPersId = 4 WHERE LuPersEStVeranlVeranlId "
         "= 5";
}

// Assessment `id` as a recalculation that did not commit leaves it: marked, without results, its
// template and its positions as before (none).
std::string Untouched(int id) {
  return "SELECT LuEStVeranlagungGeaendert = 1 AND LuEStVeranlagungSteuer IS NULL AND "
         "LuEStVeranlagungTmplId IS NULL AND NOT EXISTS (SELECT 1 FROM LuEStVeranlagungPos WHERE "
         "LuEStVeranlPosVeranlId = " +
         std::to_string(id) +
         ") FROM LuEStVeranlagung WHERE LuEStVeranlagungId = " + std::to_string(id);
}

// Killed at several moments of a pass, and then started again: every assessment ends computed,
// exactly as an uninterrupted run computes it, and an assessment whose recalculation was cut off
// before its commit shows nothing of it meanwhile (marked, no results, no positions).
TEST_F(LevyguardProcess, KilledAtAnyMomentTheNextServiceComputesWhatAnUninterruptedRunDoes) {
  const std::string uninterrupted = [this] {
    Db().Execute(FiveNewAssessmentsSql());
    Start();
    EXPECT_TRUE(WaitUntil([this] {
      for (int id = 1; id <= 5; ++id) {
        if (!Recalculated(id)) return false;
      }
      return true;
    })) << Stderr();
    Stop();
    TestDbConnection db(db_->Name());
    return ComputedContent([&db](const std::string& sql) { return db.Query(sql); });
  }();
  ASSERT_NE(uninterrupted.find("|2009|2|0|"), std::string::npos) << uninterrupted;

  struct Case {
    const char* Moment;
    int Key;
    bool Committed;  // the assessment held at the moment is computed already
    int Together;    // an assessment of the same transaction written already (0: none)
  };
  const Case cases[] = {
      {"claimed:1", 1, false, 0}, {"loaded:3", 3, false, 0},  {"written:3", 3, false, 0},
      {"claimed:5", 5, false, 0}, {"written:5", 5, false, 4}, {"committed:2", 2, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Moment);
    ScratchDatabase copy("levykill", /*loadSchema=*/true);
    TestDbConnection db(copy.Name());
    db.Execute(FiveNewAssessmentsSql());
    Install(copy.Name());
    const std::string pauseFile = root_.File("pause");
    ChildProcess* held = Keep(LaunchPaused(c.Moment, pauseFile, root_.File("held.txt")));
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(pauseFile); }))
        << ReadTextFile(root_.File("held.txt"));
    std::string told = c.Moment;
    told[told.find(':')] = ' ';
    EXPECT_EQ(ReadTextFile(pauseFile), told + "\n");
    // What others see while the recalculation is held: nothing of it before the commit.
    EXPECT_EQ(db.Scalar(Untouched(c.Key)), c.Committed ? "0" : "1");
    if (c.Together != 0) {
      EXPECT_EQ(db.Scalar(Untouched(c.Together)), "1");
    }
    kill(held->Pid(), SIGKILL);
    ASSERT_TRUE(held->WaitFor(5000));
    fs::remove(pauseFile);
    EXPECT_EQ(db.Scalar(Untouched(c.Key)), c.Committed ? "0" : "1");
    if (c.Together != 0) {
      EXPECT_EQ(db.Scalar(Untouched(c.Together)), "1");
    }
    if (c.Committed) {
      EXPECT_EQ(db.Scalar("SELECT LuEStVeranlagungGeaendert FROM LuEStVeranlagung WHERE "
                          "LuEStVeranlagungId = " +
                          std::to_string(c.Key)),
                "0");
    }
    // Every other assessment is computed whole or not at all.
    for (int id = 1; id <= 5; ++id) {
      const std::string done =
          db.Scalar(
                "SELECT LuEStVeranlagungGeaendert = 0 AND LuEStVeranlagungSteuer IS NOT NULL "
                "FROM LuEStVeranlagung WHERE LuEStVeranlagungId = " +
                std::to_string(id))
              .value_or("");
      EXPECT_TRUE(done == "1" || db.Scalar(Untouched(id)) == "1") << id;
    }

    fs::remove(root_.File("stderr.txt"));
    child_ = Launch("levyguard", "", root_.File("stderr.txt"));
    ASSERT_TRUE(child_.has_value());
    // Running before it is stopped (the held one may have left nothing for it to do).
    ASSERT_TRUE(WaitUntil([this] {
      return Stderr().find("Der Dienst ist gestartet") != std::string::npos;
    })) << Stderr();
    EXPECT_TRUE(WaitUntil([&] {
      return db.Scalar(
                 "SELECT COUNT(*) FROM LuEStVeranlagung WHERE LuEStVeranlagungGeaendert = 0 "
                 "AND LuEStVeranlagungSteuer IS NOT NULL") == "5";
    })) << Stderr();
    Stop();
    EXPECT_EQ(ComputedContent([&db](const std::string& sql) { return db.Query(sql); }),
              uninterrupted);
  }
}

// Killed while a group holds the catch-ups of two persons' deposits, the second one's rows kept
// and written together with the group's read: nothing of either catch-up is visible meanwhile or
// stays after the kill, both assessments keep their marks, and the next service brings both
// deposits up to date once.
TEST_F(LevyguardProcess, KilledAfterAGroupsCatchUpsWereWrittenTogetherNothingOfThemStays) {
  Db().Execute(PersonsWithWaitingDepositsSql(2));
  Install(db_->Name());
  const auto interestRows = [this] {
    return Db().Scalar(
        "SELECT COUNT(*) FROM LuPersBankanlageUmsatz WHERE "
        "LuPersBankAnlUmsatzBez = 4");
  };
  const auto marked = [this] {
    return Db().Scalar("SELECT COUNT(*) FROM LuEStVeranlagung WHERE LuEStVeranlagungGeaendert = 1");
  };
  const std::string pauseFile = root_.File("pause");
  ChildProcess* held = Keep(LaunchPaused("written:100001", pauseFile, root_.File("held.txt")));
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(pauseFile); }))
      << ReadTextFile(root_.File("held.txt"));
  EXPECT_EQ(interestRows(), "0");
  EXPECT_EQ(marked(), "2");
  // The rows the held service's transaction has changed so far: by now the catch-ups of both
  // persons have reached the server (checked against their rows below).
  const int heldRowsChanged = std::stoi(
      Db().Scalar("SELECT COALESCE(MAX(t.trx_rows_modified), 0) FROM information_schema.INNODB_TRX "
                  "t JOIN information_schema.PROCESSLIST p ON p.ID = t.trx_mysql_thread_id WHERE "
                  "p.DB = '" +
                  db_->Name() + "'")
          .value_or("0"));
  kill(held->Pid(), SIGKILL);
  ASSERT_TRUE(held->WaitFor(5000));
  fs::remove(pauseFile);
  EXPECT_EQ(interestRows(), "0");
  EXPECT_EQ(marked(), "2");
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM LuPersBankanlage WHERE LuPersBankAnlZinsdatum = "
                        "'2009-03-31'"),
            "2");
  Start();
  ASSERT_TRUE(WaitUntil([&] { return marked() == "0"; })) << Stderr();
  Stop();
  // Generated up to today, once: as many interest rows for either deposit, none twice.
  const auto interestOf = [this](int deposit) {
    return std::stoi(Db().Scalar("SELECT COUNT(*) FROM LuPersBankanlageUmsatz WHERE "
                                 "LuPersBankAnlUmsatzBez = 4 AND LuPersBankAnlUmsatzAnlId = " +
                                 std::to_string(deposit))
                         .value_or("0"));
  };
  EXPECT_GT(interestOf(1), 0);
  EXPECT_EQ(interestOf(1), interestOf(2));
  // Both assessments claimed, both deposits' interest rows written before the kill.
  EXPECT_GE(heldRowsChanged, 2 + interestOf(1) + interestOf(2));
  EXPECT_EQ(
      Db().Scalar("SELECT COUNT(*) FROM (SELECT LuPersBankAnlUmsatzAnlId FROM "
                  "LuPersBankanlageUmsatz WHERE LuPersBankAnlUmsatzBez = 4 GROUP BY "
                  "LuPersBankAnlUmsatzAnlId, LuPersBankAnlUmsatzDatum HAVING COUNT(*) > 1) d"),
      "0");
  EXPECT_EQ(
      Db().Scalar("SELECT COUNT(*) FROM LuEStVeranlagung WHERE LuEStVeranlagungSteuer IS NULL"),
      "0");
}

// A program opens a deposit (as a window would) while a service holds the deposit's catch-up
// uncommitted: the program reads the deposit as it stood, and waits at its key draw for the
// service. Once the service commits, the program finds the deposit caught up by the other and
// writes its interest no second time; its open goes through with the rows the service wrote. The
// program's marks meet no claim of the service's (it marks the years of the new interest, the
// service holds none of them), so nothing but the deposit itself tells the two apart.
TEST_F(LevyguardProcess, AProgramOpeningADepositWhileTheServiceCatchesItUpWritesItsInterestOnce) {
  Db().Execute(PersonsWithWaitingDepositsSql(1));
  Install(db_->Name());
  const std::string pauseFile = root_.File("pause");
  ChildProcess* service = Keep(LaunchPaused("written:100001", pauseFile, root_.File("held.txt")));
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(pauseFile); }))
      << ReadTextFile(root_.File("held.txt"));
  // The program: a process of its own with an application manager on the same folder.
  std::fflush(nullptr);
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    int status = 0;
    try {
      GetAppManager(app_->AppDir())->Init(6, 1);
      LuRegisterTableClasses();
      std::unique_ptr<CDbTable> deposit = CreateDbTableByClassName("LuPersBankanlage");
      deposit->AddAllFieldsToStmt(true);
      deposit->Stmt->AddLiteralCondition("LuPersBankAnlId", "=", Variant(1));
      deposit->Reopen();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "program: %s\n", e.what());
      status = 1;
    }
    std::fflush(nullptr);
    _exit(status);
  }
  // The program's statement waits (for a row the held service locked): it runs on and on, where
  // every statement of this fixture is quick. (A transaction whose first statement waits is not
  // yet listed among the server's transactions.)
  const auto waiting = [this] {
    return Db().Scalar(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE COMMAND = 'Query' AND "
        "TIME_MS > 300 AND ID <> CONNECTION_ID() AND DB = '" +
        db_->Name() + "'");
  };
  const bool programWaited = WaitUntil([&] { return waiting() == "1"; });
  fs::remove(pauseFile);
  int status = -1;
  ASSERT_EQ(waitpid(program, &status, 0), program);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(programWaited);
  ASSERT_TRUE(WaitUntil([&] {
    return Db().Scalar(
               "SELECT COUNT(*) FROM LuEStVeranlagung WHERE LuEStVeranlagungGeaendert = 1") == "0";
  })) << ReadTextFile(root_.File("held.txt"));
  ASSERT_EQ(kill(service->Pid(), SIGTERM), 0);
  ASSERT_TRUE(service->WaitFor(15000));
  EXPECT_GT(std::stoi(Db().Scalar("SELECT COUNT(*) FROM LuPersBankanlageUmsatz WHERE "
                                  "LuPersBankAnlUmsatzZins = 1")
                          .value_or("0")),
            0);
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM (SELECT 1 FROM LuPersBankanlageUmsatz GROUP BY "
                        "LuPersBankAnlUmsatzAnlId, LuPersBankAnlUmsatzDatum, "
                        "LuPersBankAnlUmsatzZins, LuPersBankAnlUmsatzSpar HAVING COUNT(*) > 1) d"),
            "0");
}

// A change that marks an assessment while it is being recalculated: the change's own transaction
// writes the wages and then waits with its mark for the row the recalculation claimed; the
// recalculation, which does not see the uncommitted wages, commits, the mark follows, and the next
// pass computes the assessment with the new wages.
TEST_F(LevyguardProcess, AChangeMarkedDuringTheRecalculationIsComputedAtTheNextPass) {
  Add(1, 2009, 1, 1, 40000);
  Add(2, 2009, 1, 1, 60000);  // what the new wages give
  Start();
  ASSERT_TRUE(WaitUntil([this] { return Recalculated(1) && Recalculated(2); })) << Stderr();
  Stop();
  Db().Execute(
      "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1 WHERE "
      "LuEStVeranlagungId = 1");
  const std::string pauseFile = root_.File("pause");
  child_ = LaunchPaused("claimed:1", pauseFile, root_.File("stderr.txt"));
  ASSERT_TRUE(child_.has_value());
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(pauseFile); })) << Stderr();
  std::string changeFailed;
  std::thread change([&] {
    try {
      TestDbConnection writer(db_->Name());
      writer.Execute(
          "START TRANSACTION; UPDATE LuPersEStVeranlagungPos SET LuPersEStVeranlPosWertBenutzer "
          "= 60000 WHERE LuPersEStVeranlPosId = 100001; UPDATE LuEStVeranlagung SET "
          "LuEStVeranlagungGeaendert = 1 WHERE LuEStVeranlagungId = 1; COMMIT");
    } catch (const std::exception& e) {
      changeFailed = e.what();
    }
  });
  Pause(300);  // the change waits for the claimed row
  EXPECT_EQ(Db().Scalar("SELECT LuPersEStVeranlPosWertBenutzer FROM LuPersEStVeranlagungPos "
                        "WHERE LuPersEStVeranlPosId = 100001"),
            "40000");
  fs::remove(pauseFile);
  change.join();
  EXPECT_EQ(changeFailed, "");
  EXPECT_TRUE(WaitUntil([this] { return Recalculated(1) && Read(1).Steuer == Read(2).Steuer; }))
      << Stderr();
  Stop();
}

// Two services started on one database, both held after reading the queue and released together
// on 200 new marked assessments: each assessment is claimed and computed by exactly one of them
// (the two traces hold 200 recalculations together), and has one set of positions.
TEST_F(LevyguardProcess, TwoServicesReleasedTogetherComputeEachAssessmentOnce) {
  WriteTextFile(root_.File("registry.ini"), "[Software\\Quillmark]\nTraceLevel=1\n");
  std::string persons, assessments, links, wages;
  for (int id = 1; id <= 200; ++id) {
    const std::string key = std::to_string(id), link = std::to_string(100000 + id);
    const std::string sep = id > 1 ? "," : "";
    persons += sep + "(" + key + ", 'Person " + key + "')";
    assessments += sep + "(" + key + ", 2009, 1, 1)";
    // Pairs of assessments of one person (1 and 2, 3 and 4, ...): each pair one transaction.
    links += sep + "(" + link + ", " + key + ", " + std::to_string(id % 2 == 0 ? id - 1 : id) + ")";
    wages += sep + "(" + link + ", " + link + ", 4, " + std::to_string(20000 + 100 * id) + ")";
  }
  Db().Execute("INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES " + persons +
               ";INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr, "
               "LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech) VALUES " +
               assessments +
               ";INSERT INTO LuPersEStVeranlagung (LuPersEStVeranlId, LuPersEStVeranlVeranlId, "
               "LuPersEStVeranlPersId) VALUES " +
               links +
               ";INSERT INTO LuPersEStVeranlagungPos (LuPersEStVeranlPosId, "
               "LuPersEStVeranlPosPersVeranlId, LuPersEStVeranlPosEStPosId, "
               "LuPersEStVeranlPosWertBenutzer) VALUES " +
               wages);
  struct Service {
    std::string Dir;
    ChildProcess* Process = nullptr;
  };
  Service services[2];
  for (int i = 0; i < 2; ++i) {
    Service& service = services[i];
    service.Dir = root_.File("service" + std::to_string(i));
    fs::create_directories(service.Dir + "/run");
    service.Process =
        Keep(LaunchPaused("queue", service.Dir + "/pause", service.Dir + "/stderr.txt",
                          "QM_RUN_DIR=" + service.Dir + "/run TEMP=" + service.Dir));
    ASSERT_NE(service.Process, nullptr);
  }
  for (Service& service : services) {
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(service.Dir + "/pause"); }))
        << ReadTextFile(service.Dir + "/stderr.txt");
  }
  for (Service& service : services) fs::remove(service.Dir + "/pause");
  EXPECT_TRUE(WaitUntil(
      [this] {
        return Db().Scalar(
                   "SELECT COUNT(*) FROM LuEStVeranlagung WHERE "
                   "LuEStVeranlagungGeaendert = 0 AND LuEStVeranlagungSteuer IS NOT NULL") == "200";
      },
      120000));
  int recalculations = 0;
  int retried = 0;
  for (Service& service : services) {
    kill(service.Process->Pid(), SIGTERM);
    EXPECT_TRUE(service.Process->WaitFor(15000));
    const std::string trace = ReadTextFile(service.Dir + "/TarvikTrace.txt");
    recalculations += Occurrences(trace, "WHERE LuEStVeranlagung.LuEStVeranlagungId = ");
    EXPECT_EQ(Occurrences(trace, "konnte nicht"), 0) << trace.substr(0, 2000);
    // Two services may meet on the server's locks (a deadlock between their inserts): the loser
    // rolls back whole and computes the assessment again at a later pass. That is said, and it
    // is the only failure either may report.
    const std::string errors = ReadTextFile(service.Dir + "/stderr.txt");
    retried += Occurrences(errors, " wird später berechnet: ");
    EXPECT_EQ(Occurrences(errors, "konnte nicht"), 0) << errors;
  }
  // Each assessment's recalculation was committed once; one that was rolled back for a conflict
  // after its claim started again, and so did the others of its transaction.
  EXPECT_GE(recalculations, 200);
  EXPECT_LE(recalculations, 200 + static_cast<int>(LuSrvTaxRecalcThread::kMaxGroup) * retried);
  // One set of positions each: the template of 2009 for the household and for the person.
  EXPECT_EQ(Db().Scalar("SELECT COUNT(DISTINCT n) FROM (SELECT COUNT(*) n FROM LuEStVeranlagungPos "
                        "GROUP BY LuEStVeranlPosVeranlId) c"),
            "1");
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM LuEStVeranlagungPos"),
            std::to_string(200 * std::stoi(Db().Scalar("SELECT COUNT(*) FROM LuEStVeranlagungPos "
                                                       "WHERE LuEStVeranlPosVeranlId = 1")
                                               .value_or("0"))));
  EXPECT_EQ(Db().Scalar("SELECT COUNT(DISTINCT n) FROM (SELECT COUNT(*) n FROM "
                        "LuPersEStVeranlagungPos GROUP BY LuPersEStVeranlPosPersVeranlId) c"),
            "1");
}

// --- a server of the test's own, stopped and started during a pass ----------------------------

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

TEST_F(LevyguardProcess, DatabaseRestartedDuringAPassTheServiceGoesOn) {
  ScratchFolder serverDir;
  PrivateServer server(serverDir.Path());
  ASSERT_TRUE(server.Installed()) << ReadTextFile(serverDir.File("install.log"));
  ASSERT_TRUE(server.Start()) << ReadTextFile(serverDir.File("server.log"));
  ASSERT_EQ(server.Client("-e 'CREATE DATABASE levy CHARACTER SET utf8mb4'"), 0);
  for (const std::string& file : SchemaFileNames()) {
    ASSERT_EQ(server.Client("levy <" + Quoted(file)), 0) << file;
  }
  std::string rows;
  for (int id = 1; id <= 6; ++id) rows += AssessmentSql(id, 2009, 1, 1, 40000 + id) + ";";
  WriteTextFile(serverDir.File("rows.sql"), rows);
  ASSERT_EQ(server.Client("levy <" + Quoted(serverDir.File("rows.sql"))), 0);

  // The configuration names the private server's database and port.
  Install("levy", server.Port());

  EnvGuard slower("QM_LEVYGUARD_INTERVAL_MS", "100");
  auto done = [&](int id) {
    return server.Client("-N levy -e 'SELECT 1 FROM LuEStVeranlagung WHERE LuEStVeranlagungId = " +
                         std::to_string(id) +
                         " AND LuEStVeranlagungGeaendert = 0 AND LuEStVeranlagungSteuer IS NOT "
                         "NULL' | grep -q 1") == 0;
  };
  Start();
  ASSERT_TRUE(WaitUntil([&] { return done(1); })) << Stderr();
  server.Stop();
  Pause(500);  // the service finds no server for a few steps
  ASSERT_TRUE(server.Start());
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (int id = 1; id <= 6; ++id) {
          if (!done(id)) return false;
        }
        return true;
      },
      60000))
      << Stderr();
  EXPECT_NE(Trace().find("SrvLevyguard: "), std::string::npos);
  Stop();
}

// A session of the test's own on the private server, outside the system's SQL layer.
class ServerSession {
 public:
  ServerSession(int port, const std::string& database) : mysql_(mysql_init(nullptr)) {
    const std::string mode = "SET SESSION sql_mode='" + std::string(kSessionSqlMode) + "'";
    mysql_optionsv(mysql_, MYSQL_INIT_COMMAND, mode.c_str());
    connected_ = mysql_real_connect(mysql_, "127.0.0.1", "quillmark", "quillmark", database.c_str(),
                                    static_cast<unsigned>(port), nullptr,
                                    CLIENT_MULTI_STATEMENTS) != nullptr;
  }
  ~ServerSession() { mysql_close(mysql_); }
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;

  bool Connected() const { return connected_; }
  std::string Error() const { return mysql_error(mysql_); }
  bool Execute(const std::string& sql) {
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) return false;
    do {
      if (MYSQL_RES* rows = mysql_store_result(mysql_)) mysql_free_result(rows);
    } while (mysql_next_result(mysql_) == 0);
    return true;
  }
  std::vector<std::vector<std::optional<std::string>>> Query(const std::string& sql) {
    std::vector<std::vector<std::optional<std::string>>> rows;
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) return rows;
    MYSQL_RES* result = mysql_store_result(mysql_);
    if (result == nullptr) return rows;
    const unsigned columns = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
      const unsigned long* lengths = mysql_fetch_lengths(result);
      std::vector<std::optional<std::string>> values;
      for (unsigned i = 0; i < columns; ++i) {
        if (row[i] == nullptr) {
          values.emplace_back();
        } else {
          values.emplace_back(std::string(row[i], lengths[i]));
        }
      }
      rows.push_back(std::move(values));
    }
    mysql_free_result(result);
    return rows;
  }

 private:
  MYSQL* mysql_;
  bool connected_ = false;
};

// Levyguard on a server of the test's own: database "levy" with the schema and the test's rows,
// and the application folder's configuration naming it.
class LevyguardOnItsOwnServer : public LevyguardProcess {
 protected:
  void SetUp() override {
    LevyguardProcess::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    server_.emplace(serverDir_.Path());
    ASSERT_TRUE(server_->Installed()) << ReadTextFile(serverDir_.File("install.log"));
    ASSERT_TRUE(server_->Start()) << ReadTextFile(serverDir_.File("server.log"));
    ASSERT_EQ(server_->Client("-e 'CREATE DATABASE levy CHARACTER SET utf8mb4'"), 0);
    for (const std::string& file : SchemaFileNames()) {
      ASSERT_EQ(server_->Client("levy <" + Quoted(file)), 0) << file;
    }
    PointAtOwnServer();
  }
  // The application folder's configuration names database "levy" on the test's own server.
  void PointAtOwnServer() { Install("levy", server_->Port()); }
  void TearDown() override {
    LevyguardProcess::TearDown();
    server_.reset();
  }

  void Load(const std::string& sql) {
    WriteTextFile(serverDir_.File("rows.sql"), sql);
    ASSERT_EQ(server_->Client("levy <" + Quoted(serverDir_.File("rows.sql"))), 0);
  }
  std::vector<std::vector<std::optional<std::string>>> Query(const std::string& sql) const {
    ServerSession session(server_->Port(), "levy");
    return session.Query(sql);
  }
  std::string Value(const std::string& sql) const {
    const auto rows = Query(sql);
    return rows.empty() || rows[0].empty() ? "(none)" : rows[0][0].value_or("NULL");
  }
  int Computed() const {
    return std::stoi(
        Value("SELECT COUNT(*) FROM LuEStVeranlagung WHERE LuEStVeranlagungGeaendert = 0 AND "
              "LuEStVeranlagungSteuer IS NOT NULL"));
  }

  ScratchFolder serverDir_;
  std::optional<PrivateServer> server_;
};

// The server stopped while a recalculation is under way (held after its writes, before its
// commit), the service told to stop while the server is still down: it ends as a service ends,
// the assessment keeps its mark and nothing of the recalculation, and once the server is back a
// new service computes everything as an uninterrupted run on the shared server does.
TEST_F(LevyguardOnItsOwnServer, ServerStoppedDuringARecalculationKeepsTheMarkAndLosesNothing) {
  // The uninterrupted run, on a copy of the rows on the shared server.
  Db().Execute(FiveNewAssessmentsSql());
  Install(db_->Name());
  Start();
  ASSERT_TRUE(WaitUntil([this] {
    for (int id = 1; id <= 5; ++id) {
      if (!Recalculated(id)) return false;
    }
    return true;
  }));
  Stop();
  TestDbConnection shared(db_->Name());
  const std::string uninterrupted =
      ComputedContent([&shared](const std::string& sql) { return shared.Query(sql); });

  PointAtOwnServer();
  Load(FiveNewAssessmentsSql());
  const std::string pauseFile = root_.File("pause");
  child_ = LaunchPaused("written:2", pauseFile, root_.File("stderr.txt"));
  ASSERT_TRUE(child_.has_value());
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(pauseFile); })) << Stderr();
  server_->Stop();
  fs::remove(pauseFile);  // the commit finds no server
  const std::string lost = "SrvLevyguard: Die Verbindung zur Datenbank ist unterbrochen";
  ASSERT_TRUE(WaitUntil([&] { return Occurrences(Stderr(), lost) > 0; })) << Stderr();
  Pause(300);  // passes that find no server: the loss is told once
  EXPECT_EQ(Occurrences(Stderr(), lost), 1) << Stderr();
  Stop();  // SIGTERM while the server is down: status 0, the pid file gone

  ASSERT_TRUE(server_->Start());
  // Every assessment of the transaction (all five: their persons' holdings are read together)
  // keeps its mark and nothing of the recalculation.
  for (int id = 1; id <= 5; ++id) EXPECT_EQ(Value(Untouched(id)), "1") << id;
  Start();
  EXPECT_TRUE(WaitUntil([this] { return Computed() == 5; })) << Stderr();
  Stop();
  EXPECT_EQ(ComputedContent([this](const std::string& sql) { return Query(sql); }), uninterrupted);
}

// Another program holds the row of an assessment locked across several passes, longer than the
// service's lock wait: the service passes over it (told once, however many passes try it) and
// computes the others; once the lock is gone, the same running service computes it.
TEST_F(LevyguardOnItsOwnServer, RowLockHeldAcrossPassesTheSameServiceComputesItLater) {
  Load(FiveNewAssessmentsSql());
  ASSERT_EQ(server_->Client("-e 'SET GLOBAL innodb_lock_wait_timeout = 1'"), 0);
  ServerSession holder(server_->Port(), "levy");
  ASSERT_TRUE(holder.Connected()) << holder.Error();
  ASSERT_TRUE(holder.Execute("START TRANSACTION"));
  ASSERT_TRUE(
      holder.Execute("SELECT * FROM LuEStVeranlagung WHERE LuEStVeranlagungId = 3 FOR UPDATE"));
  Start();
  const std::string message = "SrvLevyguard: Die Veranlagung 3 wird später berechnet: ";
  ASSERT_TRUE(WaitUntil([&] { return Computed() == 4 && Occurrences(Stderr(), message) == 1; }))
      << Stderr();
  Pause(1500);  // passes that try it again, ever more rarely
  EXPECT_EQ(Occurrences(Stderr(), message), 1) << Stderr();
  EXPECT_EQ(Value(Untouched(3)), "1");
  const pid_t pid = child_->Pid();
  ASSERT_TRUE(holder.Execute("COMMIT"));
  EXPECT_TRUE(WaitUntil([this] { return Computed() == 5; })) << Stderr();
  EXPECT_EQ(child_->Pid(), pid);
  EXPECT_FALSE(child_->HasEnded());
  EXPECT_EQ(Occurrences(Stderr(), "konnte nicht berechnet werden"), 0) << Stderr();
  Stop();
}

}  // namespace
