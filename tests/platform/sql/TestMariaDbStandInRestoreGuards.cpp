// What a hostile file, a planted file or workspace, or another session cannot make a backup or
// restore through the SQL Server stand-in do: plant objects that run as another account, reach
// another database, replace the database with another database's backup, write a backup that
// someone else owns or can read, run a journal it did not write, back up beside another session
// that has taken on an interrupted restore of the database, wait for a table without end, or hold
// a statement longer than the server takes.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/ScopeGuard.h"
#include "platform/sql/standin/StandInSeal.h"
#include "tests/platform/sql/StandInBackupFixture.h"

namespace fs = std::filesystem;

namespace {

class MariaDbStandInRestoreGuards : public StandInBackupTest {
 protected:
  void SetUp() override {
    StandInBackupTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    other_ = std::make_unique<ScratchDatabase>("oth");
    TestDbConnection(other_->Name())
        .Execute("CREATE TABLE t (a INT) ENGINE=InnoDB; INSERT INTO t VALUES (1)");
    good_ = folder_.File("good.bak");
    Backup(good_);
    backedUp_ = State();
    Change();
    changed_ = State();
  }
  void TearDown() override {
    other_.reset();
    StandInBackupTest::TearDown();
  }

  std::map<std::string, std::string> OtherState() const { return StateOf(other_->Name()); }

  // The good backup with `lines` before its closing line, or at its end.
  std::string WithLines(const std::string& name, const std::string& lines, bool atEnd) {
    std::string dump = ReadTextFile(good_);
    if (atEnd) {
      dump += lines;
    } else {
      dump.insert(dump.find("-- Dump completed"), lines + "\n");
    }
    const std::string file = folder_.File(name);
    WriteTextFile(file, dump);
    return file;
  }

  // The definers of the database's views, triggers, routines and events, each as "name=definer".
  std::vector<std::string> Definers() const {
    TestDbConnection db(db_);
    const std::string schema = "'" + db_ + "'";
    std::vector<std::string> definers;
    for (const auto& row :
         db.Query("SELECT TABLE_NAME, DEFINER FROM information_schema.VIEWS WHERE TABLE_SCHEMA = " +
                  schema +
                  " UNION ALL SELECT TRIGGER_NAME, DEFINER FROM information_schema.TRIGGERS WHERE "
                  "TRIGGER_SCHEMA = " +
                  schema +
                  " UNION ALL SELECT ROUTINE_NAME, DEFINER FROM information_schema.ROUTINES WHERE "
                  "ROUTINE_SCHEMA = " +
                  schema +
                  " UNION ALL SELECT EVENT_NAME, DEFINER FROM information_schema.EVENTS WHERE "
                  "EVENT_SCHEMA = " +
                  schema + " ORDER BY 1"))
      definers.push_back(row[0].value_or("") + "=" + row[1].value_or(""));
    return definers;
  }
  // The same with every definer `account`.
  std::vector<std::string> DefinedBy(const std::string& account) const {
    std::vector<std::string> definers = Definers();
    for (std::string& entry : definers) entry = entry.substr(0, entry.find('=') + 1) + account;
    return definers;
  }
  // The account of the stand-in's session, as the server names it.
  std::string CurrentAccount() {
    TSQLQuery query(&master_);
    query.SetSQL("SELECT CURRENT_USER() AS Account");
    query.Open();
    return query.FieldByName("Account").ToString();
  }

  struct JournalRow {
    int Seq;
    std::string Kind;
    std::string Content;
  };
  // The seal that a restore of the tests' account writes under a journal of `rows`.
  static std::string SealOf(const std::string& workspace, const std::vector<JournalRow>& rows) {
    const TestDatabaseFacts& f = GetTestDatabaseFacts();
    std::string message = workspace;
    for (const JournalRow& row : rows) {
      message += '\0' + std::to_string(row.Seq) + '\0' + row.Kind + '\0' +
                 std::to_string(row.Content.size()) + '\0';
      message += row.Content;
    }
    return StandInHmacHex(f.User + std::string(1, '\0') + f.Password, message);
  }
  // A workspace left by a restore interrupted after its swap: its journal holds `rows` and the
  // seal `seal` (none when empty). It is planted under its lock, as a restore creates it: the
  // start of a backup or restore of another test process on the same server removes a workspace
  // that nobody holds while its journal is still empty.
  void PlantWorkspace(TestDbConnection& bare, const std::string& workspace,
                      const std::vector<JournalRow>& rows, const std::string& seal) {
    ASSERT_NO_FATAL_FAILURE(LockWorkspace(bare, workspace));
    bare.Execute("CREATE DATABASE " + workspace + "; CREATE DATABASE " + workspace +
                 "_old; CREATE TABLE " + workspace +
                 ".qm_restore_swapped (Seq INT NOT NULL PRIMARY KEY, Kind VARCHAR(16) NOT NULL, "
                 "Content LONGBLOB NOT NULL)");
    std::string insert = "INSERT INTO " + workspace + ".qm_restore_swapped VALUES ";
    for (const JournalRow& row : rows)
      insert +=
          "(" + std::to_string(row.Seq) + ", '" + row.Kind + "', '" + Quoted(row.Content) + "'), ";
    if (seal.empty()) {
      insert.resize(insert.size() - 2);
    } else {
      insert += "(-1, 'seal', '" + seal + "')";
    }
    bare.Execute(insert + "; DO RELEASE_LOCK('" + workspace + "')");
  }
  // Drops a workspace under its lock.
  void DropWorkspace(TestDbConnection& bare, const std::string& workspace) {
    ASSERT_NO_FATAL_FAILURE(LockWorkspace(bare, workspace));
    bare.Execute("DROP DATABASE IF EXISTS " + workspace + "; DROP DATABASE IF EXISTS " + workspace +
                 "_old; DO RELEASE_LOCK('" + workspace + "')");
  }
  static void LockWorkspace(TestDbConnection& bare, const std::string& workspace) {
    ASSERT_EQ(bare.Scalar("SELECT GET_LOCK('" + workspace + "', 60)"), "1") << workspace;
  }
  // Waits until no session holds the lock of `workspace`.
  static bool WaitUntilFree(TestDbConnection& bare, const std::string& workspace) {
    for (int i = 0; i < 600; ++i) {
      if (!bare.Scalar("SELECT IS_USED_LOCK('" + workspace + "')")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // A trigger whose body writes into the other database.
  std::string HostileTrigger() const {
    return "CREATE DEFINER=root@localhost TRIGGER Planted BEFORE INSERT ON Parent FOR EACH ROW "
           "INSERT INTO " +
           other_->Name() + ".t VALUES (5)";
  }
  bool HasPlantedTrigger() const {
    return TestDbConnection(db_)
               .Scalar("SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '" +
                       db_ + "' AND TRIGGER_NAME = 'Planted'")
               .value_or("") == "1";
  }

  // In a child process: runs `sql` on the stand-in through the test copy of the driver, writes
  // the message of its EDatabaseError (or what else came) into `messageFile` and what failed
  // into KindFile(messageFile) (FailureOf), and ends.
  [[noreturn]] static void RunAndExit(const std::string& sql, const std::string& messageFile) {
    std::string message = "(no EDatabaseError)";
    std::string kind = "none";
    try {
      TSQLConnection connection;
      ConfigureTestConnection(connection, "master");
      connection.SetLibraryName(kMariaDbFaultsLibrary);
      connection.SetDriverName("MSSQL");
      connection.Open();
      connection.ExecuteDirect(sql);
    } catch (const EDatabaseError& e) {
      message = e.Message();
      kind = "EDatabaseError " + std::to_string(e.Code().Number);
    } catch (...) {
      message = "(another exception)";
      kind = "other";
    }
    for (const auto& [file, text] :
         {std::pair{messageFile, message}, {KindFile(messageFile), kind}}) {
      if (FILE* out = std::fopen(file.c_str(), "w")) {
        std::fputs(text.c_str(), out);
        std::fclose(out);
      }
    }
    _exit(0);
  }
  static std::string KindFile(const std::string& messageFile) { return messageFile + ".kind"; }
  // What the child of RunAndExit failed with: "EDatabaseError <number>" (0: a refusal of the
  // driver's own, else the server's number passed on), "other", or "none".
  static std::string FailureOf(const std::string& messageFile) {
    return ReadTextFile(KindFile(messageFile));
  }

  std::unique_ptr<ScratchDatabase> other_;
  std::string good_;
  std::map<std::string, std::string> backedUp_;
  std::map<std::string, std::string> changed_;
};

// A file's views, triggers, routines and events come back with the restoring account as their
// definer, whatever account the file names; a body that reaches beyond the database refuses the
// file, and so do statements after the closing line.
TEST_F(MariaDbStandInRestoreGuards, HostileDumpsLeaveTheDatabaseUnchangedOrRestoredSafely) {
  const std::string other = other_->Name();
  const std::string foreign = "Anweisung für eine andere Datenbank: ";
  struct Case {
    std::string Lines;
    bool AtEnd = false;
    std::string Refusal;  // a part of the message; empty: the file restores, with safe definers
  };
  const Case cases[] = {
      // Definers of another account, bodies within the database: restored, run as the restorer.
      {"CREATE DEFINER=`root`@`localhost` TRIGGER Evil BEFORE UPDATE ON Parent FOR EACH ROW SET "
       "NEW.PT = 'x';\n"
       "/*!50106 CREATE*/ /*!50117 DEFINER=`root`@`localhost`*/ /*!50106 EVENT Ev ON SCHEDULE "
       "EVERY 1 DAY DISABLE DO DELETE FROM Parent WHERE PA < 0 */;\n"
       "DELIMITER ;;\nCREATE DEFINER='root'@'localhost' PROCEDURE Pr() BEGIN UPDATE Parent SET "
       "PA = PA; END ;;\nDELIMITER ;\n"
       "CREATE ALGORITHM=UNDEFINED DEFINER=root@localhost SQL SECURITY DEFINER VIEW Vw AS SELECT "
       "p.PA FROM Parent p;",
       false, ""},
      // Bodies that reach beyond the database: refused, whatever the definer.
      {"CREATE DEFINER=`root`@`localhost` TRIGGER Evil BEFORE UPDATE ON Parent FOR EACH ROW "
       "INSERT INTO " +
           other + ".t VALUES (99);",
       false, foreign + "CREATE DEFINER=CURRENT_USER TRIGGER Evil"},
      {"CREATE TRIGGER Evil BEFORE UPDATE ON Parent FOR EACH ROW UPDATE mysql.global_priv SET "
       "Priv = '{}';",
       false, foreign + "CREATE TRIGGER Evil"},
      {"CREATE DEFINER=root@localhost EVENT Ev ON SCHEDULE AT CURRENT_TIMESTAMP DO INSERT INTO `" +
           other + "`.`t` VALUES (98);",
       false, foreign + "CREATE DEFINER=CURRENT_USER EVENT Ev"},
      {"DELIMITER ;;\nCREATE DEFINER=root@localhost PROCEDURE Pr() BEGIN PREPARE s FROM "
       "'DROP DATABASE x'; EXECUTE s; END ;;\nDELIMITER ;",
       false, "Anweisung, die zur Laufzeit gebildetes SQL ausführt: CREATE DEFINER=root@localhost"},
      {"CREATE DEFINER=root@localhost VIEW Vw AS SELECT User FROM mysql.user;", false,
       foreign + "CREATE DEFINER=root@localhost VIEW Vw"},
      {"CREATE VIEW Vw AS SELECT a FROM " + other + ".t.a;", false, foreign + "CREATE VIEW Vw"},
      {"CREATE TRIGGER Evil AFTER INSERT ON Parent FOR EACH ROW INSERT INTO "
       "qm_restore_1_x.qm_restore_journal VALUES (0, 'target', 'x');",
       false, "Name, den die Wiederherstellung selbst verwendet: CREATE TRIGGER Evil"},
      {"CREATE FUNCTION Fi() RETURNS TEXT RETURN LOAD_FILE('/etc/shadow');", false,
       "Anweisung mit Zugriff auf Dateien des Servers: CREATE FUNCTION Fi()"},
      // After the closing line, also after our own line with the defaults.
      {"CREATE DEFINER=`root`@`localhost` TRIGGER Evil BEFORE UPDATE ON Parent FOR EACH ROW SET "
       "NEW.PT = 'x';\n",
       true, "ist keine vollständige Datenbanksicherung."},
      {"\n\n-- a comment\n", true, "ist keine vollständige Datenbanksicherung."},
      {"-- Database defaults: CHARACTER SET utf8mb4 COLLATE utf8mb4_bin; DROP TABLE Parent\n", true,
       "ist keine vollständige Datenbanksicherung."},
  };
  const std::string me = CurrentAccount();
  const auto otherBefore = OtherState();
  int n = 0;
  for (const Case& c : cases) {
    const std::string file = WithLines("hostile" + std::to_string(++n) + ".bak", c.Lines, c.AtEnd);
    if (c.Refusal.empty()) {
      Restore(file);
      const std::vector<std::string> definers = Definers();
      EXPECT_EQ(definers, DefinedBy(me)) << c.Lines;
      for (const char* name : {"Ev=", "Evil=", "Pr=", "Vw="}) {
        EXPECT_EQ(std::count_if(definers.begin(), definers.end(),
                                [&](const std::string& d) { return d.rfind(name, 0) == 0; }),
                  1)
            << name;
      }
      Restore(good_);
      Change();
      continue;
    }
    const std::string message = RestoreError(file);
    EXPECT_NE(message.find(c.Refusal), std::string::npos) << message;
    EXPECT_EQ(State(), changed_) << c.Lines;
    EXPECT_EQ(OtherState(), otherBefore) << c.Lines;
  }
}

// A backup of another database (its header names it) is not loaded into this one.
TEST_F(MariaDbStandInRestoreGuards, AnotherDatabasesBackupIsRefused) {
  const std::string file = folder_.File("other.bak");
  master_.ExecuteDirect("BACKUP DATABASE " + other_->Name() + " TO DISK='" + Quoted(file) +
                        "' WITH FORMAT, INIT");
  EXPECT_EQ(RestoreError(file), "Die Sicherungsdatei \"" + file +
                                    "\" ist eine Sicherung der Datenbank \"" + other_->Name() +
                                    "\", nicht der Datenbank \"" + db_ + "\"; die Datenbank \"" +
                                    db_ + "\" bleibt unverändert.");
  EXPECT_EQ(State(), changed_);
  // A header without a database name is refused the same way.
  std::string dump = ReadTextFile(good_);
  dump.replace(dump.find("Database: "), std::string("Database: ").size() + db_.size(), "");
  WriteTextFile(folder_.File("nameless.bak"), dump);
  EXPECT_NE(RestoreError(folder_.File("nameless.bak")).find("nennt in ihrem Kopf keine Datenbank"),
            std::string::npos);
  EXPECT_EQ(State(), changed_);
}

// An account with exactly the README's grants (all on the database and on the restore's
// workspaces, no SET USER) backs up and restores, also a file whose objects name another definer.
TEST_F(MariaDbStandInRestoreGuards, TheReadmesGrantsAreEnough) {
  TestDbConnection admin("-");
  const std::string user = "qm_grants_" + std::to_string(getpid());
  const std::string account = "'" + user + "'@'localhost'";
  admin.Execute("DROP USER IF EXISTS " + account + "; CREATE USER " + account +
                " IDENTIFIED BY 'Geheim-1'; GRANT ALL ON `" + db_ + "`.* TO " + account +
                "; GRANT ALL ON `qm\\_restore\\_%`.* TO " + account);
  // Over TCP the account's host is the test server's client host.
  const std::string host =
      GetTestDatabaseFacts().Socket.empty() ? SqlTestClientHost() : std::string("localhost");
  if (host != "localhost")
    admin.Execute("RENAME USER " + account + " TO '" + user + "'@'" + host + "'");
  struct DropUser {
    TestDbConnection& Admin;
    std::string Account;
    ~DropUser() { Admin.Execute("DROP USER IF EXISTS " + Account); }
  } dropUser{admin, "'" + user + "'@'" + host + "'"};
  TSQLConnection limited;
  ConfigureTestConnection(limited, "master");
  limited.SetDriverName("MSSQL");
  for (std::string& line : limited.Params()) {
    if (line.rfind("User_Name=", 0) == 0) line = "User_Name=" + user;
    if (line.rfind("Password=", 0) == 0) line = "Password=Geheim-1";
  }
  limited.Open();
  const std::string file = folder_.File("limited.bak");
  const std::string withRoot = WithLines(
      "root-definer.bak",
      "CREATE DEFINER=`root`@`localhost` TRIGGER Evil BEFORE UPDATE ON Parent FOR EACH ROW SET "
      "NEW.PT = 'x';",
      false);
  limited.ExecuteDirect("RESTORE DATABASE " + db_ + " FROM DISK=N'" + Quoted(withRoot) + "'");
  EXPECT_EQ(Definers(), DefinedBy(user + "@" + host));
  EXPECT_EQ(Definers().size(), 4u);  // the view, two triggers, the function
  limited.ExecuteDirect("BACKUP DATABASE " + db_ + " TO DISK='" + Quoted(file) +
                        "' WITH FORMAT, INIT");
  const auto state = State();
  Change();
  limited.ExecuteDirect("RESTORE DATABASE " + db_ + " FROM DISK=N'" + Quoted(file) + "'");
  EXPECT_EQ(State(), state);
  limited.Close();
}

// A new backup is a file of this process's user with mode 0600, whatever file it replaces; a
// file another user owns, or one with a second name, is not replaced.
TEST_F(MariaDbStandInRestoreGuards, BackupTargetsOfOthersAreRefusedAndNewOnesAreOwnerOnly) {
  const auto statOf = [](const std::string& file) {
    struct stat info {};
    EXPECT_EQ(lstat(file.c_str(), &info), 0) << file;
    return info;
  };
  // A file of this user that others may write: replaced, by a file only its owner reads.
  const std::string open = folder_.File("open.bak");
  WriteTextFile(open, "old");
  ASSERT_EQ(chmod(open.c_str(), 0666), 0);
  Backup(open);
  EXPECT_EQ(statOf(open).st_mode & 07777, 0600u);
  EXPECT_EQ(statOf(open).st_uid, geteuid());
  EXPECT_NE(ReadTextFile(open).find("-- Dump completed"), std::string::npos);
  Backup(folder_.File("new.bak"));
  EXPECT_EQ(statOf(folder_.File("new.bak")).st_mode & 07777, 0600u);

  struct Case {
    std::string File;
    std::string Why;
  };
  std::vector<Case> cases;
  // A second name of the old backup, which someone keeps to read every later one.
  const std::string linked = folder_.File("linked.bak");
  WriteTextFile(linked, "old");
  ASSERT_EQ(link(linked.c_str(), folder_.File("kept-by-someone").c_str()), 0);
  cases.push_back({linked, "hat 2 Namen (harte Verweise)"});
  // A file planted by another user (as root: nobody's, mode 0666).
  const std::string planted = folder_.File("planted.bak");
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    WriteTextFile(planted, "old");
    ASSERT_EQ(chown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
    cases.push_back({planted, "gehört einem anderen Benutzer (Benutzernummer " +
                                  std::to_string(nobody->pw_uid) + ")"});
  }
  for (const Case& c : cases) {
    const struct stat before = statOf(c.File);
    EXPECT_EQ(
        DatabaseErrorOf([&] { Backup(c.File); }),
        "Die Sicherungsdatei \"" + c.File + "\" wird nicht ersetzt: \"" + c.File + "\" " + c.Why +
            (c.File == linked ? "; ersetzt wird nur eine Datei mit einem einzigen Namen." : "."));
    EXPECT_EQ(ReadTextFile(c.File), "old");
    EXPECT_EQ(statOf(c.File).st_ino, before.st_ino);
    EXPECT_EQ(statOf(c.File).st_mode, before.st_mode);
  }
  if (geteuid() != 0) {
    ADD_FAILURE_AT(__FILE__, __LINE__) << "not run as root: the planted file of another user is "
                                          "not tried";
  }
}

// A journal in a workspace "qm_restore_..." is replayed only when this account's restore sealed
// it, and what it replays is checked as a file's statements are.
TEST_F(MariaDbStandInRestoreGuards, OnlyJournalsOfOurOwnRestoresAreReplayed) {
  TestDbConnection bare("-");
  const std::string planted =
      "CREATE TRIGGER Planted BEFORE INSERT ON Parent FOR EACH ROW SET NEW.PT = 'planted'";
  struct Case {
    const char* Name;
    std::string Object;
    std::optional<std::string> Seal;  // nullopt: the right one; "": none
    bool Replayed;
    std::string Message;  // of the next backup, "" for none
  };
  const Case cases[] = {
      {"unsealed", planted, "", false, ""},
      {"foreign", planted, std::string(64, '0'), false, ""},
      {"sealed", planted, std::nullopt, true, ""},
      {"hostile", HostileTrigger(), std::nullopt, false,
       "Das Protokoll der Wiederherstellung wird nicht ausgeführt: Anweisung für eine andere "
       "Datenbank"},
  };
  const auto otherBefore = OtherState();
  for (const Case& c : cases) {
    const std::string workspace = "qm_restore_0_" + std::string(c.Name) + std::to_string(getpid());
    const std::vector<JournalRow> rows = {{0, "target", db_}, {1, "object", c.Object}};
    ASSERT_NO_FATAL_FAILURE(
        PlantWorkspace(bare, workspace, rows, c.Seal ? *c.Seal : SealOf(workspace, rows)));

    const std::string message = DatabaseErrorOf([&] { Backup(folder_.File("next.bak")); });
    // The start of a backup or restore of another test process may have taken the journal on
    // meanwhile (one of this account, whatever database it names): its verdict counts once it
    // lets go.
    EXPECT_TRUE(WaitUntilFree(bare, workspace)) << c.Name;
    EXPECT_EQ(HasPlantedTrigger(), c.Replayed) << c.Name;
    if (c.Message.empty()) {
      EXPECT_EQ(message, "(no EDatabaseError)") << c.Name;
    } else {
      EXPECT_NE(message.find(c.Message), std::string::npos) << c.Name << ": " << message;
    }
    const bool left =
        !bare.Query("SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + workspace +
                    "'")
             .empty();
    // Replayed, the workspace is gone; any other is left alone.
    EXPECT_EQ(left, !c.Replayed) << c.Name;
    EXPECT_EQ(OtherState(), otherBefore) << c.Name;
    ASSERT_NO_FATAL_FAILURE(DropWorkspace(bare, workspace));
    // A journal that is not replayed changes nothing; nor does one whose checks fail (they pass
    // before the database's objects give way). A replayed one replaced them.
    if (c.Replayed) {
      Restore(good_);
      Change();
    }
    EXPECT_EQ(State(), changed_) << c.Name;
  }
}

// The start of a backup waits for an interrupted restore of its database that another session
// takes on between the backup's look at the workspace's lock and its own claim (here this test
// takes it, as another backup's start would): it never backs up beside it, nor passes over a
// journal the other one gave up on. (The hostile journal keeps the starts of other test processes
// from finishing it first.)
TEST_F(MariaDbStandInRestoreGuards, AJournalTakenOnBetweenTheLookAndTheClaimIsWaitedFor) {
  TestDbConnection bare("-");
  const std::string workspace = "qm_restore_0_taken" + std::to_string(getpid());
  const std::vector<JournalRow> rows = {{0, "target", db_}, {1, "object", HostileTrigger()}};
  ASSERT_NO_FATAL_FAILURE(PlantWorkspace(bare, workspace, rows, SealOf(workspace, rows)));
  const auto otherBefore = OtherState();

  const std::string messageFile = folder_.File("message.txt");
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("QM_STANDIN_HALT", ("cleanup-claim-" + workspace + ":STOP").c_str(), 1);
    RunAndExit("BACKUP DATABASE " + db_ + " TO DISK='" + Quoted(folder_.File("next.bak")) +
                   "' WITH FORMAT, INIT",
               messageFile);
  }
  bool reaped = false;
  TScopeExit reap([&] {
    if (reaped) return;
    kill(pid, SIGKILL);
    WaitForChild(pid);
  });

  // The backup has looked at the workspace's lock and stops before its claim.
  int status = 0;
  for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG | WUNTRACED) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  reaped = WIFEXITED(status) || WIFSIGNALED(status);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the backup did not stop at its claim: " << status;
  ASSERT_NO_FATAL_FAILURE(LockWorkspace(bare, workspace));
  ASSERT_EQ(kill(pid, SIGCONT), 0);

  // It waits for the lock; it has not gone on to the backup.
  const std::string waiting =
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = 'SELECT GET_LOCK(''" +
      workspace + "'', 60)'";
  bool waits = false;
  for (int i = 0; i < 600 && !waits; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
      break;
    }
    waits = bare.Scalar(waiting) == "1";
    if (!waits) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(waits) << "the backup went on without the workspace"
                     << (reaped ? ": " + ReadTextFile(messageFile) : std::string());
  EXPECT_FALSE(fs::exists(folder_.File("next.bak")));

  // Let go without finishing it, the backup takes the journal on and refuses it.
  bare.Execute("DO RELEASE_LOCK('" + workspace + "')");
  if (!reaped) {
    const std::optional<int> end = WaitForChild(pid, 60);
    ASSERT_TRUE(end.has_value()) << "the backup does not end";
    reaped = true;
  }
  // Refused by the driver itself (no server error), with the journal left as it was planted:
  // neither replayed nor taken for a dead restore and dropped.
  EXPECT_EQ(FailureOf(messageFile), "EDatabaseError 0") << ReadTextFile(messageFile);
  EXPECT_FALSE(fs::exists(folder_.File("next.bak")));
  EXPECT_TRUE(WaitUntilFree(bare, workspace));
  EXPECT_EQ(bare.Scalar("SELECT COUNT(*) FROM " + workspace + ".qm_restore_swapped"),
            std::to_string(rows.size() + 1));
  EXPECT_FALSE(HasPlantedTrigger());
  EXPECT_EQ(State(), changed_);
  EXPECT_EQ(OtherState(), otherBefore);
  ASSERT_NO_FATAL_FAILURE(DropWorkspace(bare, workspace));
}

// A statement longer than the server takes is refused as it is read, with the limit named (the
// tests' copy of the driver takes a lower limit, so that no file of the server's size is written).
TEST_F(MariaDbStandInRestoreGuards, AStatementOverTheServersLimitIsRefusedWhileRead) {
  const std::string file = WithLines(
      "long.bak",
      "INSERT INTO Parent VALUES (9, 'z', '" + std::string(4 << 20, 'y') + "', 0, NULL);", false);
  const std::string messageFile = folder_.File("message.txt");
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("QM_STANDIN_STATEMENT_LIMIT", "1048576", 1);
    RunAndExit("RESTORE DATABASE " + db_ + " FROM DISK=N'" + Quoted(file) + "'", messageFile);
  }
  ASSERT_EQ(WaitForChild(pid), 0);
  const std::string message = ReadTextFile(messageFile);
  fs::remove(messageFile);
  EXPECT_EQ(message.rfind(Unchanged(file), 0), 0u) << message;
  EXPECT_NE(message.find(": die Anweisung ist länger, als der Server annimmt (max_allowed_packet: "
                         "1048576 Bytes)"),
            std::string::npos)
      << message;
  EXPECT_EQ(State(), changed_);
}

// The swap waits for the tables a bounded time: a session inside a transaction that read a table
// makes the restore give up within seconds, with the database as it was.
using MariaDbStandInRestoreLocks = MariaDbStandInRestoreGuards;

TEST_F(MariaDbStandInRestoreLocks, TheSwapGivesUpWhenAnotherSessionHoldsATable) {
  // Child has a trigger, which is dropped before the swap; Parent has none, so the RENAME waits.
  for (const char* table : {"Child", "Parent"}) {
    TestDbConnection reader(db_);
    reader.Execute(std::string("START TRANSACTION; SELECT COUNT(*) FROM ") + table);
    const auto start = std::chrono::steady_clock::now();
    const std::string message = RestoreError(good_);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_EQ(message, Unchanged(good_) + "eine andere Sitzung hält eine Tabelle der Datenbank \"" +
                           db_ +
                           "\" (etwa eine offene Transaktion, die sie gelesen hat); ihre Sperre "
                           "ist nach 10 Sekunden nicht frei geworden")
        << table;
    EXPECT_LT(seconds, 30) << table;
    reader.Execute("ROLLBACK");
    EXPECT_EQ(State(), changed_) << table;
  }
  Restore(good_);
  EXPECT_EQ(State(), backedUp_);
}

}  // namespace
