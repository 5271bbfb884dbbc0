// Levyguard as a process against an operator who works against it: another session rebuilds a
// table during a pass, the server speaks German and a lock outlasts the service's wait, a column
// is dropped while the service runs, a template and a catalogue row change between two
// transactions of one pass, a row lock is held across passes, and an idle service is counted
// statement by statement. Every test ends the same way, with the service never restarted: nothing
// is left marked, and what is stored is what a recalculation of every assessment from scratch
// gives (FreshRecalculation.h). A failure that is not the assessment's own may delay it, never
// leave it stale.
//
// The persons hold something of every kind (securities, a deposit, a building-savings contract,
// three loans, a policy with a payout, a fund share, half of property 1, a pension and
// maintenance) and have a 2008 and a 2009 assessment each, all marked and never computed: person
// p's are 2p-1 and 2p. Twenty-four persons make a pass of two transactions: the first takes the
// assessments of sixteen persons (1 to 32), the second the rest.
//
// The service's test copy (levyguard_pausable) holds at a moment the test names
// (QM_LEVYGUARD_PAUSE: "queue", "loaded:<key>", "committed:<key>" ...) until the test removes the
// file QM_LEVYGUARD_PAUSE_FILE; only the first time the moment comes.
#include <gtest/gtest.h>
#include <mysql.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "domain/LuTableClasses.h"
#include "framework/CAppManaging.h"
#include "platform/os/Processes.h"
#include "platform/sql/mariadb/SessionSqlMode.h"
#include "taxengine/LuPersEstVeranlagungen.h"
#include "tests/levyguard/FreshRecalculation.h"
#include "tests/levyguard/LevyguardProgramFixture.h"
#include "tests/support/AllKindsPersons.h"
#include "tests/support/PrivateServer.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

void Pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::string N(long long value) { return std::to_string(value); }

// A session of the test's own on the shared or a private server, outside the system's SQL layer,
// in the session mode of the system's connections. Failures throw with the server's number.
class Session {
 public:
  Session(const std::string& host, unsigned port, const std::string& user,
          const std::string& password, const std::string& database)
      : mysql_(mysql_init(nullptr)) {
    const std::string mode = "SET SESSION sql_mode='" + std::string(kSessionSqlMode) + "'";
    mysql_optionsv(mysql_, MYSQL_INIT_COMMAND, mode.c_str());
    mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (mysql_real_connect(mysql_, host.c_str(), user.c_str(), password.c_str(), database.c_str(),
                           port, nullptr, CLIENT_MULTI_STATEMENTS) == nullptr) {
      const std::string error = mysql_error(mysql_);
      mysql_close(mysql_);
      throw std::runtime_error("connect: " + error);
    }
  }
  ~Session() { mysql_close(mysql_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One statement or several separated by ';', their rows read and dropped.
  void Execute(const std::string& sql) {
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) Fail(sql);
    for (;;) {
      if (MYSQL_RES* rows = mysql_store_result(mysql_)) {
        mysql_free_result(rows);
      } else if (mysql_field_count(mysql_) != 0) {
        Fail(sql);
      }
      const int next = mysql_next_result(mysql_);
      if (next > 0) Fail(sql);
      if (next != 0) break;
    }
  }
  Rows Query(const std::string& sql) {
    Rows rows;
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) Fail(sql);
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
  std::string Value(const std::string& sql) {
    const Rows rows = Query(sql);
    return rows.empty() || rows[0].empty() ? "(none)" : rows[0][0].value_or("NULL");
  }
  unsigned long Id() const { return mysql_thread_id(mysql_); }

 private:
  [[noreturn]] void Fail(const std::string& sql) {
    throw std::runtime_error("error " + N(mysql_errno(mysql_)) + " (" + mysql_error(mysql_) +
                             ") at " + sql.substr(0, 200));
  }
  MYSQL* mysql_;
};

// Persons 1 to `persons` with a holding of every kind and their marked assessments of 2008 and
// 2009 (2p-1 and 2p), wages entered by hand; the counters start above every key used.
std::string PersonsSql(int persons) {
  std::string sql;
  for (const std::string& statement :
       AllKindsPersonsSql(1, persons, [](int p) { return 30000 + 170LL * p; })) {
    sql += statement + ";";
  }
  return sql +
         "UPDATE BsNumberInc SET BsNumberIncValue = GREATEST(COALESCE(BsNumberIncValue, 0), "
         "1000000)";
}

// The assessments of persons 1 to `last`, for an IN list.
std::string AssessmentsOfPersons(int last) {
  return "SELECT LuPersEStVeranlVeranlId FROM LuPersEStVeranlagung WHERE LuPersEStVeranlPersId "
         "<= " +
         N(last);
}

class LevyguardHostile : public LevyguardProgramTest {
 protected:
  static constexpr int kPersons = 24;  // two transactions of a pass: 32 and 16 assessments
  static constexpr int kLastOfFirstGroup = 32;

  void SetUp() override { QM_REQUIRE_DATABASE(); }

  void TearDown() override {
    LevyguardProgramTest::TearDown();
    FreeAppManager();
    server_.reset();
  }

  // A new scratch database on the shared server with `persons` persons, and the application
  // folder naming it.
  void UseScratchDatabase(int persons = kPersons) {
    db_.reset();
    db_.emplace("levyhostile", /*loadSchema=*/true);
    const TestDatabaseFacts& facts = GetTestDatabaseFacts();
    host_ = facts.Host;
    port_ = facts.Port;
    user_ = facts.User;
    password_ = facts.Password;
    database_ = db_->Name();
    Fill(persons);
    Install(database_, 0, {"levyguard", "levyguard_pausable"});
  }
  // A server of the test's own with database "levy" and `persons` persons, and the application
  // folder naming it.
  void UsePrivateServer(int persons) {
    server_.emplace(serverDir_.Path());
    ASSERT_TRUE(server_->Installed()) << server_->Log();
    ASSERT_TRUE(server_->Start()) << server_->Log();
    ASSERT_TRUE(server_->CreateDatabase("levy")) << server_->Log();
    host_ = "127.0.0.1";
    port_ = static_cast<unsigned>(server_->Port());
    user_ = "quillmark";
    password_ = "quillmark";
    database_ = "levy";
    Fill(persons);
    Install(database_, server_->Port(), {"levyguard", "levyguard_pausable"});
  }
  void Fill(int persons) {
    assessments_ = 2 * persons;
    Open().Execute(std::string(kAllKindsCatalogueSql) + PersonsSql(persons));
  }

  Session Open() const { return Session(host_, port_, user_, password_, database_); }
  void Run(const std::string& sql) const { Open().Execute(sql); }
  std::string Value(const std::string& sql) const { return Open().Value(sql); }
  int Assessments(const std::string& where) const {
    return std::stoi(Value("SELECT COUNT(*) FROM LuEStVeranlagung WHERE " + where));
  }
  int Marked() const {
    return Assessments("LuEStVeranlagungGeaendert = 1 AND LuEStVeranlagungAutoBerech = 1");
  }
  std::string MarkOf(int key) const {
    return Value(
        "SELECT LuEStVeranlagungGeaendert FROM LuEStVeranlagung WHERE "
        "LuEStVeranlagungId = " +
        N(key));
  }
  std::string TaxOf(int key) const {
    return Value("SELECT LuEStVeranlagungSteuer FROM LuEStVeranlagung WHERE LuEStVeranlagungId = " +
                 N(key));
  }
  // Nothing marked, every assessment with its results.
  bool AllComputed() const {
    return Assessments("LuEStVeranlagungGeaendert = 0 AND LuEStVeranlagungSteuer IS NOT NULL") ==
           assessments_;
  }
  bool WaitAllComputed(int milliseconds = 60000) const {
    return WaitUntil([this] { return AllComputed(); }, milliseconds, 50);
  }

  // The service (`moment` empty) or its test copy held at `moment`, with its pid file written;
  // standard error into stderr.txt, started anew.
  void Launch(const std::string& moment = "") {
    fs::remove(PauseFile());
    const std::string environment =
        moment.empty() ? ""
                       : "QM_LEVYGUARD_PAUSE=" + moment + " QM_LEVYGUARD_PAUSE_FILE=" + PauseFile();
    const std::string program = moment.empty() ? "levyguard" : "levyguard_pausable";
    child_ = ChildProcess::Start("/bin/sh -c \"exec env " + environment + " '" + app_->AppDir() +
                                     "/" + program + "' 2>'" + root_.File("stderr.txt") + "'\"",
                                 SW_HIDE);
    ASSERT_TRUE(child_.has_value());
    ASSERT_TRUE(WaitUntil([this] { return fs::exists(PidFile()) || child_->HasEnded(); }));
    ASSERT_FALSE(child_->HasEnded()) << Stderr();
  }
  std::string PauseFile() const { return root_.File("pause"); }
  bool WaitHeld() const {
    return WaitUntil([this] { return fs::exists(PauseFile()); }, 60000);
  }
  void Release() const { fs::remove(PauseFile()); }

  // The service run until every assessment is computed, then stopped.
  void ComputeAll() {
    Launch();
    ASSERT_TRUE(WaitAllComputed()) << Stderr();
    Stop();
  }
  // Every person's wages moved by `delta` and every assessment marked with the change.
  void ChangeWagesAndMarkAll(int delta) const {
    Run("START TRANSACTION; UPDATE LuPersEStVeranlagungPos SET LuPersEStVeranlPosWertBenutzer = "
        "LuPersEStVeranlPosWertBenutzer + " +
        N(delta) +
        " WHERE LuPersEStVeranlPosEStPosId = 4; UPDATE LuEStVeranlagung SET "
        "LuEStVeranlagungGeaendert = 1; COMMIT");
  }

  // What a recalculation from scratch of every assessment gives against what is stored (empty
  // when they agree), computed in this process on the database the application folder names.
  std::string FreshDiff() const {
    LuRegisterTableClasses();
    LuPersEstVeranlagungenRegisterClasses();
    GetAppManager(app_->AppDir())
        ->Init(CAppManager::kOptConnectNow | CAppManager::kOptAppDatabase |
                   CAppManager::kOptDefineUsers | CAppManager::kOptArchive |
                   CAppManager::kOptLoadMetadata,
               1);
    std::string diff = FreshRecalculationDiff();
    FreeAppManager();
    return diff.size() > 4000 ? diff.substr(0, 4000) + "..." : diff;
  }

  int Told(const std::string& part) const { return Occurrences(Stderr(), part); }

  std::optional<ScratchDatabase> db_;
  ScratchFolder serverDir_;
  std::optional<PrivateServer> server_;
  std::string host_, user_, password_, database_;
  unsigned port_ = 0;
  int assessments_ = 0;
};

constexpr const char* kOwnFault = "konnte nicht berechnet werden";
constexpr const char* kTablesChanged = "SrvLevyguard: Die Tabellen der Datenbank haben sich ge";

// A thread of the test that runs `sql` again and again in a session of its own until it is told
// to stop (or the scope ends); how often it ran, and the first failure.
class Repeater {
 public:
  Repeater(std::function<Session()> open, std::string sql, int pauseMs)
      : thread_([this, open = std::move(open), sql = std::move(sql), pauseMs] {
          try {
            Session session = open();
            while (!stop_) {
              session.Execute(sql);
              ++runs_;
              Pause(pauseMs);
            }
          } catch (const std::exception& e) {
            error_ = e.what();
          }
        }) {}
  ~Repeater() { Stop(); }
  Repeater(const Repeater&) = delete;
  Repeater& operator=(const Repeater&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Runs() const { return runs_; }
  const std::string& Error() const { return error_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> runs_{0};
  std::string error_;
  std::thread thread_;
};

// Another session rebuilds a table again and again while a pass computes every assessment: first
// while the first transaction of the pass is held after its first load (its snapshot is then
// older than the rebuilt table), then through the rest of the pass. The server answers "table
// definition has changed" to the reads that meet it; no assessment is set aside for it or
// stored from an old snapshot.
TEST_F(LevyguardHostile, TableRebuiltDuringAPassLeavesNothingStale) {
  EnvGuard slower("QM_LEVYGUARD_INTERVAL_MS", "40");  // a pass of some seconds
  for (const char* table : {"LuPersWertpapierUmsatz", "LuEStVeranlagungPos"}) {
    SCOPED_TRACE(table);
    UseScratchDatabase();
    Launch("loaded:1");
    ASSERT_TRUE(WaitHeld()) << Stderr();
    const auto started = std::chrono::steady_clock::now();
    {
      Repeater rebuild([this] { return Open(); }, std::string("OPTIMIZE TABLE ") + table, 30);
      // The holdings' table is rebuilt at once; the positions' waits for the held transaction,
      // which has read them, and is rebuilt when it ends.
      const bool holdings = std::string(table) == "LuPersWertpapierUmsatz";
      if (holdings) {
        EXPECT_TRUE(WaitUntil([&rebuild] { return rebuild.Runs() > 0; }, 20000)) << rebuild.Error();
      }
      Pause(400);
      Release();
      WaitUntil([this] { return AllComputed(); }, 20000, 50);
      rebuild.Stop();
      EXPECT_GT(rebuild.Runs(), 2);
      EXPECT_EQ(rebuild.Error(), "");
    }
    const pid_t pid = child_->Pid();
    EXPECT_TRUE(WaitAllComputed()) << Stderr();
    EXPECT_EQ(child_->Pid(), pid);
    EXPECT_FALSE(child_->HasEnded());
    Stop();
    std::cout << table << ": computed in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count()
              << " ms; journal:\n"
              << Stderr() << std::endl;
    EXPECT_EQ(Told(kOwnFault), 0) << Stderr();
    if (std::string(table) == "LuPersWertpapierUmsatz") {
      // The held transaction met the rebuilt table: the change is told once.
      EXPECT_GE(Told(kTablesChanged), 1) << Stderr();
    }
    EXPECT_EQ(Marked(), 0);
    EXPECT_EQ(FreshDiff(), "");
  }
}

// A server whose messages are German (its own, so that no other test meets them): a lock wait
// is told by its number, not by its English text. Another session holds first the row of an
// assessment that the claim of one by one must wait for, then the household positions of
// another, each longer than the service's lock wait: the assessment keeps its mark, the journal
// names it once however many passes try it, the other assessment of the same transaction is
// computed in the same pass, and the running service computes the held one once the lock is
// gone.
TEST_F(LevyguardHostile, GermanServerMessagesALockWaitKeepsTheMark) {
  UsePrivateServer(3);
  if (HasFatalFailure()) return;
  Run("SET GLOBAL lc_messages = 'de_DE'");
  ASSERT_EQ(Value("SELECT @@lc_messages"), "de_DE");
  ComputeAll();
  if (HasFatalFailure()) return;
  const std::string changeWages =
      "UPDATE LuPersEStVeranlagungPos SET LuPersEStVeranlPosWertBenutzer = "
      "LuPersEStVeranlPosWertBenutzer + 5000 WHERE LuPersEStVeranlPosEStPosId = 4 AND "
      "LuPersEStVeranlPosPersVeranlId IN ";

  // Person 3's two assessments marked: one transaction, claimed one by one. Assessment 5 is
  // held while the service has read the queue.
  const std::string oldTax5 = TaxOf(5);
  const std::string oldTax6 = TaxOf(6);
  Run("START TRANSACTION; " + changeWages +
      "(5, 6); UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1 WHERE "
      "LuEStVeranlagungId IN (5, 6); COMMIT");
  Launch("queue");
  ASSERT_TRUE(WaitHeld()) << Stderr();
  const pid_t pid = child_->Pid();
  Session holder = Open();
  holder.Execute(
      "START TRANSACTION; SELECT LuEStVeranlagungId FROM LuEStVeranlagung WHERE "
      "LuEStVeranlagungId = 5 FOR UPDATE");
  Release();
  const std::string later5 = "SrvLevyguard: Die Veranlagung 5 wird später berechnet: ";
  ASSERT_TRUE(WaitUntil([&] { return Told(later5) == 1 && MarkOf(6) == "0"; }, 30000)) << Stderr();
  EXPECT_NE(TaxOf(6), oldTax6);
  EXPECT_EQ(MarkOf(5), "1");
  EXPECT_EQ(TaxOf(5), oldTax5);
  // The server spoke German: the journal line is not the English text.
  EXPECT_EQ(Told("Lock wait timeout"), 0) << Stderr();
  Pause(5500);  // the next pass tries it again and waits again
  EXPECT_EQ(Told(later5), 1) << Stderr();
  EXPECT_EQ(MarkOf(5), "1");
  holder.Execute("COMMIT");
  EXPECT_TRUE(WaitUntil([&] { return MarkOf(5) == "0"; }, 60000)) << Stderr();
  EXPECT_NE(TaxOf(5), oldTax5);

  // Assessment 3's household positions held while it is marked: its writes wait.
  const std::string oldTax3 = TaxOf(3);
  holder.Execute(
      "START TRANSACTION; SELECT LuEStVeranlPosId FROM LuEStVeranlagungPos WHERE "
      "LuEStVeranlPosVeranlId = 3 FOR UPDATE");
  Run("START TRANSACTION; " + changeWages +
      "(3); UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1 WHERE "
      "LuEStVeranlagungId = 3; COMMIT");
  const std::string later3 = "SrvLevyguard: Die Veranlagung 3 wird später berechnet: ";
  ASSERT_TRUE(WaitUntil([&] { return Told(later3) == 1; }, 30000)) << Stderr();
  EXPECT_EQ(MarkOf(3), "1");
  Pause(5500);
  EXPECT_EQ(Told(later3), 1) << Stderr();
  EXPECT_EQ(MarkOf(3), "1");
  EXPECT_EQ(TaxOf(3), oldTax3);
  holder.Execute("COMMIT");
  EXPECT_TRUE(WaitAllComputed()) << Stderr();
  EXPECT_NE(TaxOf(3), oldTax3);
  EXPECT_EQ(child_->Pid(), pid);
  EXPECT_FALSE(child_->HasEnded());
  Stop();
  std::cout << "journal:\n" << Stderr() << std::endl;
  EXPECT_EQ(Told(kOwnFault), 0) << Stderr();
  EXPECT_EQ(Marked(), 0);
  EXPECT_EQ(FreshDiff(), "");
}

// A column added to a table before the service starts and dropped while it runs; then holdings
// of eight persons change and their assessments are marked with the change. The same running
// service computes them from the table as it is now.
TEST_F(LevyguardHostile, ColumnDroppedWhileRunningNeedsNoRestart) {
  for (const char* table : {"LuPersImmobilie", "LuEStVeranlagung"}) {
    SCOPED_TRACE(table);
    UseScratchDatabase();
    Run(std::string("ALTER TABLE ") + table + " ADD COLUMN TstZusatz INT NULL");
    Launch();
    ASSERT_TRUE(WaitAllComputed()) << Stderr();
    const pid_t pid = child_->Pid();
    Run(std::string("ALTER TABLE ") + table + " DROP COLUMN TstZusatz");
    Pause(300);  // idle passes over the changed table
    const std::string oldTax = TaxOf(2);
    Run("START TRANSACTION; UPDATE LuPersImmobilie SET LuPersImmoAnteil = 40 WHERE "
        "LuPersImmoPersId <= 8; UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1 "
        "WHERE LuEStVeranlagungId IN (" +
        AssessmentsOfPersons(8) + "); COMMIT");
    EXPECT_TRUE(WaitAllComputed()) << Stderr();
    EXPECT_NE(TaxOf(2), oldTax);
    EXPECT_EQ(child_->Pid(), pid);
    EXPECT_FALSE(child_->HasEnded());
    Stop();
    std::cout << table << ": journal:\n" << Stderr() << std::endl;
    EXPECT_EQ(Told(kOwnFault), 0) << Stderr();
    // The changed table is told once, not at every pass that meets it.
    EXPECT_EQ(Told(kTablesChanged), 1) << Stderr();
    EXPECT_EQ(Marked(), 0);
    EXPECT_EQ(FreshDiff(), "");
  }
}

// A change committed with its marks (as a change made with SQL must be) between the two
// transactions of one pass, the service held after the first one's commit: what the second one
// reads (the year's template, a catalogue row the holdings reach) is what is stored now, and the
// first one's assessments are computed again at the next pass.
TEST_F(LevyguardHostile, ChangeCommittedBetweenTwoTransactionsOfAPassIsComputedWithTheNewRows) {
  struct Case {
    const char* What;
    std::string Before;  // run before the service starts
    std::string Change;  // committed while it is held
    std::string Probe;   // what the change moves
    std::string Expected;
  };
  const Case cases[] = {
      {"a new template for 2009", "",
       // The template of 2009 on replaced by one that has the household position 36 as well.
       "UPDATE LuEStVeranlagungTmpl SET LuEStVeranlTmplVon = 2010 WHERE LuEStVeranlTmplId = 2;"
       "INSERT INTO LuEStVeranlagungTmpl SELECT 3, 2009, 2009, REPLACE(LuEStVeranlTmplPos,"
       " '<Veranlagung>', '<Veranlagung><Pos>36</Pos>'), LuEStVeranlTmplStruct FROM"
       " LuEStVeranlagungTmpl WHERE LuEStVeranlTmplId = 2;"
       "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1 WHERE LuEStVeranlagungJahr ="
       " 2009;",
       "SELECT CONCAT(SUM(v.LuEStVeranlagungTmplId = 3), '/', (SELECT COUNT(*) FROM"
       " LuEStVeranlagungPos p JOIN LuEStVeranlagung w ON w.LuEStVeranlagungId ="
       " p.LuEStVeranlPosVeranlId WHERE w.LuEStVeranlagungJahr = 2009 AND"
       " p.LuEStVeranlPosPosId = 36)) FROM LuEStVeranlagung v",
       N(kPersons) + "/" + N(kPersons)},
      {"the property's currency",
       "INSERT INTO LuWhrg (LuWhrgId, LuWhrgKuerzel, LuWhrgAnzEinheiten) VALUES (2, 'CHF', 1);"
       "INSERT INTO LuWhrgKurs VALUES (1, 2, '2000-01-01', 0.6)",
       "UPDATE LuImmobilie SET LuImmoWhrg = 2 WHERE LuImmoId = 1;"
       "UPDATE LuEStVeranlagung SET LuEStVeranlagungGeaendert = 1;",
       // Person 1's rental income of 2009.
       "SELECT q.LuPersEStVeranlPosWert FROM LuPersEStVeranlagungPos q JOIN LuPersEStVeranlagung"
       " l ON l.LuPersEStVeranlId = q.LuPersEStVeranlPosPersVeranlId WHERE"
       " l.LuPersEStVeranlVeranlId = 2 AND q.LuPersEStVeranlPosEStPosId = 6",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    UseScratchDatabase();
    if (!c.Before.empty()) Run(c.Before);
    ComputeAll();
    if (HasFatalFailure()) return;
    const std::string before = Value(c.Probe);
    ChangeWagesAndMarkAll(300);
    Launch("committed:" + N(kLastOfFirstGroup));
    ASSERT_TRUE(WaitHeld()) << Stderr();
    EXPECT_EQ(ReadTextFile(PauseFile()), "committed " + N(kLastOfFirstGroup) + "\n");
    // The first transaction has committed, the second has not begun.
    EXPECT_EQ(Assessments("LuEStVeranlagungGeaendert = 0"), kLastOfFirstGroup);
    Run("START TRANSACTION;" + c.Change + "COMMIT");
    Release();
    EXPECT_TRUE(WaitAllComputed()) << Stderr();
    Stop();
    EXPECT_EQ(Told(kOwnFault), 0) << Stderr();
    EXPECT_EQ(Marked(), 0);
    const std::string after = Value(c.Probe);
    EXPECT_NE(after, before);
    if (!c.Expected.empty()) {
      EXPECT_EQ(after, c.Expected);
    }
    EXPECT_EQ(FreshDiff(), "");
  }
}

// Another session holds the row of one assessment for many passes: the claim passes over it, the
// other assessments are computed in the same pass (the service is held after the last commit of
// its first pass), and the running service computes the held one once the lock is gone.
TEST_F(LevyguardHostile, HeldAssessmentRowDelaysOnlyItself) {
  UseScratchDatabase();
  ComputeAll();
  if (HasFatalFailure()) return;
  ChangeWagesAndMarkAll(-400);
  constexpr int kHeld = 7;
  const std::string oldTax = TaxOf(kHeld);
  Session holder = Open();
  holder.Execute(
      "START TRANSACTION; SELECT LuEStVeranlagungId FROM LuEStVeranlagung WHERE "
      "LuEStVeranlagungId = " +
      N(kHeld) + " FOR UPDATE");
  const int last = 2 * kPersons;
  Launch("committed:" + N(last));
  ASSERT_TRUE(WaitHeld()) << Stderr();
  const pid_t pid = child_->Pid();
  // The end of the first pass: every other assessment is computed.
  EXPECT_EQ(ReadTextFile(PauseFile()), "committed " + N(last) + "\n");
  EXPECT_EQ(Assessments("LuEStVeranlagungGeaendert = 0"), last - 1);
  EXPECT_EQ(MarkOf(kHeld), "1");
  Release();
  Pause(1500);  // many passes
  EXPECT_EQ(MarkOf(kHeld), "1");
  EXPECT_EQ(TaxOf(kHeld), oldTax);
  holder.Execute("COMMIT");
  EXPECT_TRUE(WaitAllComputed()) << Stderr();
  EXPECT_NE(TaxOf(kHeld), oldTax);
  EXPECT_EQ(child_->Pid(), pid);
  EXPECT_FALSE(child_->HasEnded());
  Stop();
  std::cout << "journal:\n" << Stderr() << std::endl;
  EXPECT_EQ(Told(kOwnFault), 0) << Stderr();
  EXPECT_EQ(Marked(), 0);
  EXPECT_EQ(FreshDiff(), "");
}

// With nothing marked, a pass sends one statement: the server of the test's own logs every
// statement of the service's session for some seconds, and every one is the selection of the
// marked assessments, each a pass's wait after the one before.
TEST_F(LevyguardHostile, IdlePassSendsOneStatement) {
  UsePrivateServer(2);
  if (HasFatalFailure()) return;
  ComputeAll();
  if (HasFatalFailure()) return;
  constexpr int kIntervalMs = 200;
  EnvGuard slower("QM_LEVYGUARD_INTERVAL_MS", N(kIntervalMs));
  Launch();
  Pause(1000);  // the first wait and a few passes
  Session logger = Open();
  logger.Execute("SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = 1");
  Pause(3000);
  logger.Execute("SET GLOBAL general_log = 0");
  const Rows rows = logger.Query(
      "SELECT thread_id, command_type, argument, UNIX_TIMESTAMP(event_time) FROM "
      "mysql.general_log WHERE thread_id <> CONNECTION_ID() ORDER BY event_time");
  std::string log;
  std::vector<double> times;
  for (const auto& row : rows) {
    const std::string command = row[1].value_or("");
    const std::string argument = row[2].value_or("");
    log += row[0].value_or("") + " " + command + " " + argument.substr(0, 200) + "\n";
    if (command == "Quit" || command == "Connect") continue;
    // Every statement of the service: the selection of the marked assessments.
    EXPECT_TRUE((command == "Query" || command == "Execute") &&
                argument.find("FROM LuEStVeranlagung") != std::string::npos &&
                argument.find("LuEStVeranlagungGeaendert") != std::string::npos &&
                argument.find("LuPersEStVeranlagung") == std::string::npos)
        << command << " " << argument;
    times.push_back(std::stod(row[3].value_or("0")));
  }
  std::cout << log;
  EXPECT_GE(times.size(), 5u) << log;
  // One statement a pass: each a pass's wait after the one before.
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], 0.75 * kIntervalMs / 1000.0) << i << "\n" << log;
  }
  Stop();
  EXPECT_EQ(Marked(), 0);
  EXPECT_EQ(FreshDiff(), "");
}

}  // namespace
