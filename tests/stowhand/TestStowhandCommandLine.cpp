// Stowhand as a process, started with a command line as Stowclock starts it: a copy of the
// program and of the MariaDB driver library in a scratch installation ("<root>/bin"), whose
// configuration names a scratch database through the SQL Server stand-in (driver name "MSSQL"),
// and a recording script "net" beside it in place of the service command.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/os/Folders.h"
#include "platform/os/Processes.h"
#include "tests/support/BackupTables.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScratchInstallation.h"
#include "tests/support/TestDatabase.h"

namespace fs = std::filesystem;

namespace {

// The services: A is stopped for a restore, B only for the plan, the third has no name.
const char* const kTransIni =
    "[SERVICES]\nCOUNT=3\n[SERVICE1]\nNAME=A\nSTOPFORRESTORE=1\nRESTARTFORPLAN=0\n"
    "[SERVICE2]\nNAME=B\nSTOPFORRESTORE=0\nRESTARTFORPLAN=1\n[SERVICE3]\nNAME=\n"
    "STOPFORRESTORE=1\n";

struct RunResult {
  int ExitCode = -1;
  std::string Stderr;
  std::string Stdout;
};

class StowhandProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!TestDatabaseAnswers()) return;
    db_ = std::make_unique<ScratchDatabase>("stowhand");
  }
  static void TearDownTestSuite() { db_.reset(); }

  void SetUp() override {
    QM_REQUIRE_DATABASE();
    CreateBackupTables(db_->Name());

    ASSERT_TRUE(root_.CopyBuilt({"stowhand", "libqmdbxmda.so"}));
    root_.WriteRecordingNet();
    WriteConfig("MSSQL");
    WriteTextFile(TransIni(), kTransIni);
  }

  void WriteConfig(const std::string& driver) { root_.WriteConfig(driver, db_->Name()); }

  std::string TransIni() const { return root_.File("bin/config/qmDBTrans.ini"); }
  std::string Net() const { return root_.NetCalls(); }

  // Runs the copy with the arguments (no blanks or quotes in them), standard error to a file;
  // `shellFirst` runs in the shell before it.
  RunResult Run(const std::vector<std::string>& args, const std::string& shellFirst = "") {
    std::string command = shellFirst + "exec '" + root_.File("bin/stowhand") + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " 2>'" + root_.File("stderr.txt") + "' >'" + root_.File("stdout.txt") + "'";
    EnvGuard temp("TEMP", root_.Path());
    EnvGuard registry("QUILLMARK_REGISTRY", root_.File("registry.ini"));
    std::optional<ChildProcess> child = ChildProcess::Start("/bin/sh -c \"" + command + "\"", 0);
    RunResult result;
    if (!child || !child->WaitFor(60000)) {
      ADD_FAILURE() << "stowhand did not run or end";
      return result;
    }
    if (WIFEXITED(child->Status())) result.ExitCode = WEXITSTATUS(child->Status());
    result.Stderr = ReadTextFile(root_.File("stderr.txt"));
    result.Stdout = ReadTextFile(root_.File("stdout.txt"));
    return result;
  }

  static std::map<std::string, std::string> State() { return TableChecksums(db_->Name()); }
  static void Change() { ChangeBackupTables(db_->Name()); }

  static inline std::unique_ptr<ScratchDatabase> db_;
  ScratchInstallation root_;
  ScratchFolder files_;  // the backup files, as the server sees them (the same computer here)
};

TEST_F(StowhandProcess, BackupThenRestoreBringsBackEveryTable) {
  const std::string file = files_.File("db.bak");
  const auto before = State();
  RunResult backup = Run({"action=1", "filename=" + file, "connid=1"});
  EXPECT_EQ(backup.ExitCode, 0) << backup.Stderr;
  EXPECT_EQ(backup.Stderr, "");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(Net(), "");  // a backup stops no service

  Change();
  ASSERT_NE(State(), before);
  // A net that talks, as the real one does.
  WriteTextFile(root_.File("bin/net"), "#!/bin/sh\necho \"$*\" >> '" + root_.File("net.txt") +
                                           "'\necho \"Der Dienst $2: $1\"\n");
  RunResult restore = Run({"action=2", "filename=" + file, "connid=1"});
  EXPECT_EQ(restore.ExitCode, 0) << restore.Stderr;
  EXPECT_EQ(State(), before);
  // Only the service marked STOPFORRESTORE with a name, asked whether it runs, stopped before
  // and started after.
  EXPECT_EQ(Net(), "status A\nstop A\nstart A\n");
  // What net said is in the trace file, not on the terminal.
  EXPECT_EQ(restore.Stdout, "");
  EXPECT_NE(ReadTextFile(root_.File("TarvikTrace.txt"))
                .find(root_.File("bin/net") + " stop A:\r\nDer Dienst A: stop"),
            std::string::npos);
  EXPECT_EQ(ReadTextFile(TransIni()), kTransIni);
}

TEST_F(StowhandProcess, AFailingRestoreIsReportedAndStartsTheServiceAgain) {
  // A file that does not load: the database is as it was, and the service works on again.
  const std::string broken = files_.File("broken.bak");
  ASSERT_EQ(Run({"action=1", "filename=" + broken, "connid=1"}).ExitCode, 0);
  std::string dump = ReadTextFile(broken);
  dump.insert(dump.find("-- Dump completed"), "INSERT INTO NoSuchTable VALUES (1);\n");
  WriteTextFile(broken, dump);
  Change();
  const auto changed = State();
  RunResult run = Run({"action=2", "filename=" + broken, "connid=1"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Stderr.rfind("Stowhand: ", 0), 0u) << run.Stderr;
  EXPECT_NE(run.Stderr.find("NoSuchTable"), std::string::npos) << run.Stderr;
  EXPECT_EQ(Net(), "status A\nstop A\nstart A\n");
  EXPECT_EQ(State(), changed);
}

// The services as `net` answers for them: one that does not run is neither stopped nor started;
// a stop that fails keeps the restore from starting; a start that fails afterwards is a failure
// of the run (exit status 1), the database restored.
TEST_F(StowhandProcess, ServicesAsNetAnswers) {
  const std::string file = files_.File("svc.bak");
  const auto before = State();
  ASSERT_EQ(Run({"action=1", "filename=" + file, "connid=1"}).ExitCode, 0);
  struct Case {
    const char* What;
    const char* Script;  // the answers of net, a shell case body
    int ExitCode;
    const char* Calls;
    bool Restored;
    const char* StderrPart;
  };
  const Case cases[] = {
      {"a service that does not run", "'status A') exit 3 ;;", 0, "status A\n", true, ""},
      {"a stop that fails", "'stop A') echo 'kein Ende' >&2; exit 2 ;;", 1, "status A\nstop A\n",
       false,
       "Stowhand: Der Dienst \"A\" konnte nicht beendet werden (net stop A: kein Ende; Exitcode "
       "2). Die Datenbank wurde nicht wiederhergestellt.\n"},
      {"a start that fails", "'start A') exit 2 ;;", 1, "status A\nstop A\nstart A\n", true,
       "Stowhand: Die Datenbank wurde wiederhergestellt. Der Dienst \"A\" konnte nicht gestartet "
       "werden (net start A: Exitcode 2); starten Sie ihn mit net start A.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    if (State() == before) Change();
    const auto changed = State();
    WriteTextFile(root_.File("bin/net"), "#!/bin/sh\necho \"$*\" >> '" + root_.File("net.txt") +
                                             "'\ncase \"$1 $2\" in\n" + c.Script +
                                             "\nesac\nexit 0\n");
    fs::remove(root_.File("net.txt"));
    RunResult run = Run({"action=2", "filename=" + file, "connid=1"});
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Stderr;
    EXPECT_EQ(run.Stderr, c.StderrPart);
    EXPECT_EQ(Net(), c.Calls);
    EXPECT_EQ(State(), c.Restored ? before : changed);
  }
}

// A `net` planted in the folder Stowhand is started from never runs, nor one in PATH: without
// the programs' own the restore is refused, naming it.
TEST_F(StowhandProcess, APlantedNetInTheCurrentFolderNeverRuns) {
  const std::string file = files_.File("plant.bak");
  ASSERT_EQ(Run({"action=1", "filename=" + file, "connid=1"}).ExitCode, 0);
  Change();
  const auto changed = State();
  ScratchFolder planted;
  WriteTextFile(planted.File("net"),
                "#!/bin/sh\necho \"$*\" >> '" + planted.File("ran") + "'\nexit 0\n");
  fs::permissions(planted.File("net"), fs::perms::owner_all);
  const std::string inPlanted = "cd '" + planted.Path() + "' && PATH='" + planted.Path() + ":.' ";
  // With the programs' own net, that one runs.
  RunResult run = Run({"action=2", "filename=" + file, "connid=1"}, inPlanted);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(Net(), "status A\nstop A\nstart A\n");
  EXPECT_FALSE(fs::exists(planted.File("ran")));
  // Without it, nothing runs and nothing is restored.
  Change();
  fs::remove(root_.File("bin/net"));
  run = Run({"action=2", "filename=" + file, "connid=1"}, inPlanted);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Stderr, "Stowhand: Das Programm \"net\" wurde nicht gefunden (gesucht: " +
                            root_.File("bin/net") +
                            "); es gehört in den Ordner der Programme. Die Datenbank wurde nicht "
                            "wiederhergestellt.\n");
  EXPECT_FALSE(fs::exists(planted.File("ran")));
  EXPECT_EQ(State(), changed);
}

TEST_F(StowhandProcess, AMistypedFileNameStopsNoService) {
  Change();
  const auto changed = State();
  const std::string missing = files_.File("missing.bak");
  RunResult run = Run({"action=2", "filename=" + missing, "connid=1"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Stderr,
            "Stowhand: Die Sicherungsdatei \"" + missing +
                "\" kann nicht gelesen werden: Datei oder Verzeichnis nicht gefunden\n");
  EXPECT_EQ(Net(), "");
  EXPECT_EQ(State(), changed);
}

// A dump ended by a signal says which one, and the limit behind it: here the file size limit of
// the shell that started Stowhand, which the dump tool inherits.
TEST_F(StowhandProcess, ADumpEndedByALimitNamesTheSignalAndTheLimit) {
  const std::string file = files_.File("limited.bak");
  RunResult run = Run({"action=1", "filename=" + file, "connid=1"}, "ulimit -f 4; ");
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stderr.find("ist fehlgeschlagen: mariadb-dump wurde durch das Signal SIGXFSZ "
                            "beendet (die Grenze der Dateigröße ist überschritten, ulimit -f)"),
            std::string::npos)
      << run.Stderr;
  EXPECT_EQ(run.Stderr.find("(Status "), std::string::npos) << run.Stderr;
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(StowhandProcess, CommandLines) {
  const std::string file = files_.File("cl.bak");
  struct Case {
    const char* What;
    std::vector<std::string> Args;
    int ExitCode;
    bool BackupWritten;
    const char* StderrPart;  // empty: nothing on standard error
  };
  const Case cases[] = {
      {"another action does nothing", {"action=3", "filename=" + file, "connid=1"}, 0, false, ""},
      {"the last of two actions wins",
       {"action=2", "filename=" + file, "action=1", "connid=1"},
       0,
       true,
       ""},
      {"a connid that is no number is named as connid's",
       {"action=1", "filename=" + file, "connid=abc"},
       2,
       false,
       "Stowhand: der Wert von connid, \"abc\", ist keine ganze Zahl (die Nummer der Datenbank in "
       "config/qmConfig.ini, 1 für [DB1])\nAufruf: stowhand action=1|2"},
      {"a database that is not configured is named",
       {"action=1", "filename=" + file, "connid=2"},
       1,
       false,
       "Stowhand: Die Datenbank 2 ist in \""},
      // Anything but the three keys is refused with the usage, naming it, before anything runs.
      {"a key in another case is refused",
       {"Action=1", "filename=" + file, "connid=1"},
       2,
       false,
       "Stowhand: unbekanntes Argument \"Action=1\" (erwartet: action=, filename=, connid=, klein "
       "geschrieben)\nAufruf: stowhand action=1|2 filename=<Datei> connid=<Datenbanknummer>\n"},
      {"a misspelled key is refused",
       {"action=1", "filname=" + file, "connid=1"},
       2,
       false,
       "Stowhand: unbekanntes Argument \"filname="},
      {"an option is refused",
       {"--bogus", "action=1", "filename=" + file, "connid=1"},
       2,
       false,
       "Stowhand: unbekanntes Argument \"--bogus\""},
      {"an argument without '=' is refused",
       {"backup", "connid=1", "filename=" + file, "action=1"},
       2,
       false,
       "Stowhand: unbekanntes Argument \"backup\""},
      {"an empty value opens the window",
       {"action=1", "filename=", "connid=1"},
       2,
       false,
       "nicht verfügbar"},
      {"no arguments open the window", {}, 2, false, "nicht verfügbar"},
  };
  for (const Case& c : cases) {
    fs::remove(file);
    RunResult run = Run(c.Args);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << c.What << ": " << run.Stderr;
    EXPECT_EQ(fs::exists(file), c.BackupWritten) << c.What;
    if (*c.StderrPart == '\0') {
      EXPECT_EQ(run.Stderr, "") << c.What;
    } else {
      EXPECT_NE(run.Stderr.find(c.StderrPart), std::string::npos) << c.What << ": " << run.Stderr;
    }
  }
  EXPECT_EQ(Net(), "");
}

TEST_F(StowhandProcess, BadTransferConfigurations) {
  const std::string file = files_.File("bad.bak");
  ASSERT_EQ(Run({"action=1", "filename=" + file, "connid=1"}).ExitCode, 0);
  Change();
  const auto changed = State();

  // A count that is no number: the conversion error before anything is stopped or restored.
  WriteTextFile(TransIni(), "[SERVICES]\nCOUNT=abc\n");
  RunResult run = Run({"action=2", "filename=" + file, "connid=1"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stderr.find("abc"), std::string::npos) << run.Stderr;
  EXPECT_EQ(State(), changed);
  EXPECT_EQ(Net(), "");

  // A database with the MySQL description cannot be restored, and says why.
  WriteConfig("MySQL");
  run = Run({"action=2", "filename=" + file, "connid=1"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stderr.find("(Nummer 1, Treiber MySQL) kann mit diesem Treiber nicht "
                            "wiederhergestellt werden"),
            std::string::npos)
      << run.Stderr;
  EXPECT_EQ(State(), changed);
  EXPECT_EQ(Net(), "");

  // Without qmDBTrans.ini there are no services to stop; the restore runs and nothing creates
  // the file.
  WriteConfig("MSSQL");
  fs::remove(TransIni());
  run = Run({"action=2", "filename=" + file, "connid=1"});
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_NE(State(), changed);
  EXPECT_EQ(Net(), "");
  EXPECT_FALSE(fs::exists(TransIni()));
}

}  // namespace
