// BACKUP DATABASE and RESTORE DATABASE through the SQL Server stand-in of the MariaDB driver, sent
// as the backup engine sends them on a connection to master: what a backup writes and where, and
// what a restore brings back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/os/Folders.h"
#include "tests/platform/sql/StandInBackupFixture.h"

namespace fs = std::filesystem;

namespace {

using MariaDbStandInBackup = StandInBackupTest;

// A signal's disposition while it lives: a child forked meanwhile starts with it.
class SignalDisposition {
 public:
  SignalDisposition(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_, &action, &previous_);
  }
  ~SignalDisposition() { sigaction(signal_, &previous_, nullptr); }
  SignalDisposition(const SignalDisposition&) = delete;
  SignalDisposition& operator=(const SignalDisposition&) = delete;

 private:
  int signal_;
  struct sigaction previous_ {};
};

TEST_F(MariaDbStandInBackup, RestoreBringsBackTheBackedUpStateAfterChanges) {
  const std::string file = folder_.File("it's [a] backup.bak");
  WriteTextFile(file, "an older file that the backup replaces");
  const auto before = State();
  // The quote doubled as SQL Server reads the literal; the name never reaches a shell.
  master_.ExecuteDirect("BACKUP DATABASE " + db_ + " TO DISK='" + folder_.Path() +
                        "/it''s [a] backup.bak' WITH FORMAT, INIT");
  EXPECT_EQ(FilesIn(folder_.Path()), std::vector<std::string>{"it's [a] backup.bak"});
  EXPECT_NE(ReadTextFile(file).find("-- Dump completed"), std::string::npos);

  Change();
  ASSERT_NE(State(), before);
  master_.ExecuteDirect("RESTORE DATABASE [" + db_ + "] FROM DISK=N'" + folder_.Path() +
                        "/it''s [a] backup.bak' WITH FILE = 1, REPLACE, MOVE N'" + db_ +
                        "' TO N'/x/d.mdf', MOVE N'" + db_ + "_Log' TO N'/x/d_log.ldf'");
  EXPECT_EQ(State(), before);
  EXPECT_EQ(State().count("Extra"), 0u);
  // The session goes on in the database it had.
  EXPECT_EQ(master_.ExecuteDirect("SELECT 1"), 0);
}

TEST_F(MariaDbStandInBackup, AFailingRestoreSaysWhyAndChangesNothing) {
  const std::string good = folder_.File("good.bak");
  master_.ExecuteDirect("backup database " + db_ + " to disk = N'" + good + "' with init;");
  Change();
  const auto changed = State();

  // A dump that breaks off in the middle of loading.
  std::string broken = ReadTextFile(good);
  const size_t end = broken.find("-- Dump completed");
  broken.insert(end, "INSERT INTO NoSuchTable VALUES (1);\n");
  const std::string brokenLine =
      std::to_string(std::count(broken.begin(), broken.begin() + end, '\n') + 1);
  WriteTextFile(folder_.File("broken.bak"), broken);
  WriteTextFile(folder_.File("text.bak"), "just some text\n");
  fs::create_directory(folder_.File("folder.bak"));

  struct Case {
    std::string File;
    std::string Message;
  };
  const Case cases[] = {
      {folder_.File("missing.bak"),
       "Die Sicherungsdatei \"" + folder_.File("missing.bak") +
           "\" kann nicht gelesen werden: Datei oder Verzeichnis nicht gefunden"},
      {folder_.File("folder.bak"), "Die Sicherungsdatei \"" + folder_.File("folder.bak") +
                                       "\" kann nicht gelesen werden: Ist ein Verzeichnis"},
      {folder_.File("text.bak"),
       "Die Datei \"" + folder_.File("text.bak") + "\" ist keine vollständige Datenbanksicherung."},
      // The client's error line, with the line of the file.
      {folder_.File("broken.bak"), Unchanged(folder_.File("broken.bak")) +
                                       "ERROR 1146 (42S02) at line " + brokenLine + ": Table '"},
  };
  for (const Case& c : cases) {
    const std::string message = RestoreError(c.File);
    EXPECT_EQ(message.substr(0, c.Message.size()), c.Message) << message;
    EXPECT_EQ(State(), changed) << c.File;
  }
  EXPECT_NE(RestoreError(folder_.File("broken.bak")).find(".NoSuchTable' doesn't exist"),
            std::string::npos);
}

TEST_F(MariaDbStandInBackup, AFailingRestoreSaysWhyInAFewHundredCharacters) {
  const std::string good = folder_.File("good.bak");
  Backup(good);
  // A statement of a megabyte that fails: the message holds the error, not the statement.
  std::string broken = ReadTextFile(good);
  broken.insert(broken.find("-- Dump completed"), "INSERT INTO Parent VALUES (1, 'a', '" +
                                                      std::string(1 << 20, 'y') +
                                                      "', 0, NULL), (1, 'a', 'twice', 0, NULL);\n");
  WriteTextFile(folder_.File("big.bak"), broken);
  const std::string message = RestoreError(folder_.File("big.bak"));
  EXPECT_LT(message.size(), Unchanged(folder_.File("big.bak")).size() + 400) << message.size();
  EXPECT_NE(message.find(": ERROR 1406 (22001) at line "), std::string::npos) << message;
  EXPECT_NE(message.find("Data too long for column 'PT'"), std::string::npos) << message;
}

TEST_F(MariaDbStandInBackup, AFailingBackupLeavesTheOldFile) {
  const std::string file = folder_.File("keep.bak");
  WriteTextFile(file, "old");
  EXPECT_EQ(DatabaseErrorOf([&] {
              master_.ExecuteDirect("BACKUP DATABASE qm_no_such_db TO DISK='" + file +
                                    "' WITH FORMAT, INIT");
            }),
            "Die Datenbank \"qm_no_such_db\" existiert nicht.");
  EXPECT_EQ(ReadTextFile(file), "old");
  EXPECT_EQ(DatabaseErrorOf([&] {
              master_.ExecuteDirect("BACKUP DATABASE " + db_ + " TO DISK='" + folder_.Path() +
                                    "/no/such/folder/x.bak' WITH FORMAT, INIT");
            }),
            "Die Sicherungsdatei \"" + folder_.Path() +
                "/no/such/folder/x.bak\" kann nicht angelegt werden: Datei oder Verzeichnis nicht "
                "gefunden");
  EXPECT_EQ(FilesIn(folder_.Path()), std::vector<std::string>{"keep.bak"});
}

TEST_F(MariaDbStandInBackup, TheDatabaseDefaultsTravelInTheBackup) {
  TestDbConnection db(db_);
  const auto collation = [&] {
    return db
        .Scalar(
            "SELECT DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA WHERE "
            "SCHEMA_NAME = '" +
            db_ + "'")
        .value_or("");
  };
  db.Execute("ALTER DATABASE `" + db_ + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_german2_ci");
  const std::string file = folder_.File("defaults.bak");
  Backup(file);
  const std::string dump = ReadTextFile(file);
  EXPECT_NE(dump.find("\n-- Database defaults: CHARACTER SET utf8mb4 COLLATE utf8mb4_german2_ci\n"),
            std::string::npos);

  db.Execute("ALTER DATABASE `" + db_ + "` COLLATE utf8mb4_unicode_ci");
  Restore(file);
  EXPECT_EQ(collation(), "utf8mb4_german2_ci");

  // A backup made without them restores.
  std::string older = dump;
  older.erase(older.find("-- Database defaults: "));
  WriteTextFile(folder_.File("older.bak"), older);
  const auto state = State();
  Change();
  Restore(folder_.File("older.bak"));
  EXPECT_EQ(State(), state);
}

TEST_F(MariaDbStandInBackup, HeaderOnlyAnswersWithTheFileHeader) {
  const std::string file = folder_.File("header.bak");
  Backup(file);
  TSQLQuery query(&master_);
  query.SetSQL("RESTORE HEADERONLY FROM DISK = N'" + file + "'");
  query.Open();
  std::vector<std::string> names;
  for (const TFieldDef& def : query.FieldDefs()) names.push_back(def.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"BackupName", "BackupType", "Position", "DatabaseName",
                                             "ServerName", "Collation", "BackupSize"}));
  ASSERT_FALSE(query.Eof());
  EXPECT_EQ(query.FieldByName("DatabaseName").ToString(), db_);
  EXPECT_EQ(query.FieldByName("BackupType").ToInt64(), 1);
  EXPECT_EQ(query.FieldByName("Collation").ToString(), "utf8mb4_unicode_ci");
  EXPECT_EQ(query.FieldByName("BackupSize").ToString(), std::to_string(fs::file_size(file)));
  query.Close();
  EXPECT_EQ(DatabaseErrorOf([&] {
              master_.ExecuteDirect("RESTORE HEADERONLY FROM DISK = N'" +
                                    folder_.File("missing.bak") + "' WITH FILE = 1");
            }),
            "Die Sicherungsdatei \"" + folder_.File("missing.bak") +
                "\" kann nicht gelesen werden: Datei oder Verzeichnis nicht gefunden");
}

// The dump tool gets user and password on a pipe: a stand-in for it in PATH records what it
// sees while the backup runs, then runs the real tool.
// A program planted in the current folder or in a folder of PATH is never run: the backup takes
// the tool from the programs' folder or the system's fixed folders.
TEST_F(MariaDbStandInBackup, AToolPlantedInTheCurrentFolderNeverRuns) {
  ScratchFolder planted;
  const std::string marker = planted.File("ran");
  WriteTextFile(planted.File("mariadb-dump"), "#!/bin/sh\ntouch '" + marker + "'\nexit 1\n");
  fs::permissions(planted.File("mariadb-dump"), fs::perms::owner_all);
  const std::string before = fs::current_path();
  fs::current_path(planted.Path());
  {
    EnvGuard path("PATH", planted.Path() + ":.:" + getenv("PATH"));
    Backup(folder_.File("planted.bak"));
  }
  fs::current_path(before);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_NE(ReadTextFile(folder_.File("planted.bak")).find("-- Dump completed"), std::string::npos);
}

TEST_F(MariaDbStandInBackup, TheToolsGetThePasswordThroughAPipe) {
  std::string real;
  for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    if (real.empty() && access((std::string(folder) + "/mariadb-dump").c_str(), X_OK) == 0)
      real = std::string(folder) + "/mariadb-dump";
  }
  ASSERT_FALSE(real.empty());
  std::unique_ptr<ScratchFolder> scratch;
  {
    EnvGuard outside("TMPDIR", std::nullopt);  // not among the temporary files looked at
    scratch = std::make_unique<ScratchFolder>();
  }
  const ScratchFolder& tools = *scratch;
  const std::string record = tools.File("record.txt");
  const std::string password = GetTestDatabaseFacts().Password;
  WriteTextFile(tools.File("mariadb-dump"),
                "#!/bin/sh\n{\n"
                "  printf 'args:'; for a in \"$@\"; do printf ' %s' \"$a\"; done; echo\n"
                "  printf 'options: '; stat -L -c %F /dev/fd/3\n"
                "  printf 'temporary files:'; ls -A \"$TMPDIR\" | tr '\\n' ' '; echo\n"
                "  printf 'password found in:'; grep -rlF -- '" +
                    password + "' \"$TMPDIR\" '" + folder_.Path() +
                    "' | tr '\\n' ' '; echo\n"
                    "} > '" +
                    record + "'\nexec '" + real + "' \"$@\"\n");
  fs::permissions(tools.File("mariadb-dump"), fs::perms::owner_all);
  // The tests' copy of the driver takes the tool from the test's folder first.
  EnvGuard toolFolder("QM_STANDIN_TOOLS", tools.Path());
  master_.Close();
  master_.SetLibraryName(kMariaDbFaultsLibrary);
  master_.Open();

  Backup(folder_.File("pipe.bak"));
  const std::string seen = ReadTextFile(record);
  EXPECT_EQ(seen.rfind("args: --defaults-extra-file=/dev/fd/3 ", 0), 0u) << seen;
  EXPECT_NE(seen.find(" --max-allowed-packet=1G "), std::string::npos) << seen;
  EXPECT_EQ(seen.find("--password"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("--user"), std::string::npos) << seen;
  EXPECT_NE(seen.find("options: fifo\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("temporary files:\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("password found in:\n"), std::string::npos) << seen;
  EXPECT_NE(ReadTextFile(folder_.File("pipe.bak")).find("-- Dump completed"), std::string::npos);
}

// A backup stopped by SIGTERM or SIGINT while the tool writes leaves the old file and no partial
// one; one that is killed leaves its partial file to the next backup into the same folder. A
// signal its process ignores does not stop it.
TEST_F(MariaDbStandInBackup, AStoppedBackupLeavesNoPartialFile) {
  const std::string file = folder_.File("keep.bak");
  const std::string sql =
      "BACKUP DATABASE " + db_ + " TO DISK='" + Quoted(file) + "' WITH FORMAT, INIT";
  struct Case {
    const char* Halt;
    int Signal;
    bool Ignored;  // by the process that backs up, as by a job a shell starts in the background
  };
  for (const Case& c :
       {Case{"backup-dump:TERM", SIGTERM, false}, Case{"backup-dump:INT", SIGINT, false},
        Case{"backup-dump:INT", SIGINT, true}, Case{"backup-dump:TERM", SIGTERM, true}}) {
    WriteTextFile(file, "old");
    // The child starts with the disposition set here, not with the one the test runner got.
    const SignalDisposition disposition(c.Signal, c.Ignored ? SIG_IGN : SIG_DFL);
    const int status = RunInChild(sql, c.Halt);
    const std::string name = c.Halt + std::string(c.Ignored ? " ignored" : "");
    EXPECT_EQ(FilesIn(folder_.Path()), std::vector<std::string>{"keep.bak"}) << name;
    if (c.Ignored) {
      EXPECT_EQ(status, 0) << name;
      EXPECT_NE(ReadTextFile(file).find("-- Dump completed"), std::string::npos) << name;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Signal) << name << ": " << status;
      EXPECT_EQ(ReadTextFile(file), "old") << name;
    }
  }
  WriteTextFile(file, "old");
  const int status = RunInChild(sql, "backup-dump:KILL");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  std::vector<std::string> files = FilesIn(folder_.Path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].rfind(".qm-backup-", 0), 0u);
  Backup(folder_.File("next.bak"));
  EXPECT_EQ(FilesIn(folder_.Path()), (std::vector<std::string>{"keep.bak", "next.bak"}));
  EXPECT_EQ(ReadTextFile(file), "old");
}

// The fault points are in the tests' copy of the driver only: the shipped library holds no trace
// of them, and a backup and restores through it, with a halt asked for at each point, run to the
// end.
TEST_F(MariaDbStandInBackup, TheShippedDriverHasNoFaultPoints) {
  const std::string programs = GetProgramsDir() + "/";
  EXPECT_EQ(ReadTextFile(programs + kMariaDbLibrary).find("QM_STANDIN_HALT"), std::string::npos);
  // The same look finds them in the tests' copy.
  EXPECT_NE(ReadTextFile(programs + kMariaDbFaultsLibrary).find("QM_STANDIN_HALT"),
            std::string::npos);

  const std::string file = folder_.File("shipped.bak");
  const std::string backup =
      "BACKUP DATABASE " + db_ + " TO DISK='" + Quoted(file) + "' WITH FORMAT, INIT";
  const std::string restore = "RESTORE DATABASE " + db_ + " FROM DISK=N'" + Quoted(file) + "'";
  ASSERT_EQ(RunInChild(backup, "backup-dump:KILL", kMariaDbLibrary), 0);
  const auto backedUp = State();
  for (const std::string point :
       {"restore-load", "restore-swap", "restore-swapped", "restore-objects"}) {
    Change();
    ASSERT_NE(State(), backedUp);
    EXPECT_EQ(RunInChild(restore, point + ":KILL", kMariaDbLibrary), 0) << point;
    EXPECT_EQ(State(), backedUp) << point;
  }
}

TEST_F(MariaDbStandInBackup, ARowOf40MegabytesRoundTrips) {
  TestDbConnection db(db_);
  db.Execute(
      "CREATE TABLE Big (Id INT NOT NULL PRIMARY KEY, B LONGBLOB) ENGINE=InnoDB;"
      "INSERT INTO Big VALUES (1, REPEAT('0123456789abcdef', 2621440)), (2, 'small')");
  const auto sum = [&] {
    return db.Scalar("SELECT GROUP_CONCAT(Id, ':', LENGTH(B), ':', MD5(B) ORDER BY Id) FROM Big")
        .value_or("");
  };
  const std::string before = sum();
  ASSERT_NE(before.find("1:41943040:"), std::string::npos) << before;
  Backup(folder_.File("big.bak"));
  db.Execute("UPDATE Big SET B = 'changed'");
  Restore(folder_.File("big.bak"));
  EXPECT_EQ(sum(), before);
}

// The backup target must be a regular file or not exist; a symbolic link is written through.
TEST_F(MariaDbStandInBackup, BackupTargetsThatAreNoRegularFileAreRefused) {
  // As root the device of the test is one of its own, so that a failing check replaces no
  // device of the system.
  std::string device = "/dev/null";
  if (geteuid() == 0) {
    device = folder_.File("null");
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  ASSERT_EQ(mkfifo(folder_.File("fifo").c_str(), 0600), 0);
  fs::create_directory(folder_.File("folder"));
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", folder_.File("socket").c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink(folder_.File("fifo"), folder_.File("link-to-fifo"));

  struct Case {
    std::string File;
    std::string Resolved;
    const char* Kind;
    fs::file_type Type;
  };
  const Case cases[] = {
      {device, device, "ein Gerät", fs::file_type::character},
      {folder_.File("fifo"), folder_.File("fifo"), "eine benannte Pipe (FIFO)",
       fs::file_type::fifo},
      {folder_.File("folder"), folder_.File("folder"), "ein Verzeichnis", fs::file_type::directory},
      {folder_.File("socket"), folder_.File("socket"), "ein Socket", fs::file_type::socket},
      {folder_.File("link-to-fifo"), folder_.File("fifo"), "eine benannte Pipe (FIFO)",
       fs::file_type::symlink},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DatabaseErrorOf([&] { Backup(c.File); }),
              "Die Sicherungsdatei \"" + c.File + "\" kann nicht geschrieben werden: \"" +
                  c.Resolved + "\" ist " + c.Kind + ", keine gewöhnliche Datei.");
    EXPECT_EQ(fs::symlink_status(c.File).type(), c.Type) << c.File;
  }
  close(sock);

  // A link to a file elsewhere, and one to a file that does not exist yet: the file is written,
  // the link stays.
  fs::create_directory(folder_.File("real"));
  WriteTextFile(folder_.File("real/old.bak"), "old");
  fs::create_symlink("real/old.bak", folder_.File("old-link.bak"));
  fs::create_symlink(folder_.File("real/new.bak"), folder_.File("new-link.bak"));
  for (const char* link : {"old-link.bak", "new-link.bak"}) {
    Backup(folder_.File(link));
    EXPECT_TRUE(fs::is_symlink(folder_.File(link))) << link;
  }
  EXPECT_EQ(fs::read_symlink(folder_.File("old-link.bak")), "real/old.bak");
  for (const char* file : {"real/old.bak", "real/new.bak"})
    EXPECT_NE(ReadTextFile(folder_.File(file)).find("-- Dump completed"), std::string::npos);
  EXPECT_EQ(FilesIn(folder_.File("real")), (std::vector<std::string>{"new.bak", "old.bak"}));
}

}  // namespace
