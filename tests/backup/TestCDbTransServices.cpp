// The services around a restore and the `net` program, with real processes: `net` scripts in a
// scratch installation that answer as a running, a stopped, a stuck or a failing service would,
// against the private MariaDB server through the SQL Server stand-in; and the real `net` on a
// stand-in program of the service ("levyguard": a copy of sleep) started with and without its
// pid file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/CDbTransManaging.h"
#include "framework/CAppManaging.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Exceptions.h"
#include "platform/os/Processes.h"
#include "tests/support/BackupTables.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScratchInstallation.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestHelpers.h"

namespace fs = std::filesystem;

namespace {

// A and B are stopped for a restore; C only for the plan.
const char* const kTransIni =
    "[SERVICES]\nCOUNT=3\n[SERVICE1]\nNAME=A\nSTOPFORRESTORE=1\n[SERVICE2]\nNAME=B\n"
    "STOPFORRESTORE=1\n[SERVICE3]\nNAME=C\nRESTARTFORPLAN=1\n";

class RestoreServices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!TestDatabaseAnswers()) return;
    db_ = std::make_unique<ScratchDatabase>("transsvc");
  }
  static void TearDownTestSuite() { db_.reset(); }

  void SetUp() override {
    QM_REQUIRE_DATABASE();
    CreateBackupTables(db_->Name());
    root_.WriteConfig("MSSQL", db_->Name());
    WriteTextFile(root_.File("bin/config/qmDBTrans.ini"), kTransIni);
    registry_ = std::make_unique<EnvGuard>("QUILLMARK_REGISTRY", root_.File("registry.ini"));
    temp_ = std::make_unique<EnvGuard>("TEMP", root_.Path());
    CDbTransMgr(Root()).Backup(Backup(), 1);
    ChangeBackupTables(db_->Name());
    changed_ = State();
  }
  void TearDown() override { FreeAppManager(); }

  std::string Root() const { return root_.Path() + "/"; }
  std::string Backup() const { return files_.File("db.bak"); }
  static std::map<std::string, std::string> State() { return TableChecksums(db_->Name()); }

  // A `net` that records each call and answers "<verb> <name>" with the exit status of
  // `answers` (0 for any other), saying something as the real one does.
  void WriteNet(const std::map<std::string, int>& answers) const {
    std::string script = "#!/bin/sh\necho \"$*\" >> '" + root_.File("net.txt") +
                         "'\necho \"net sagt: $1 $2\"\ncase \"$1 $2\" in\n";
    for (const auto& [call, status] : answers) {
      script += "  '" + call + "') echo \"Fehler bei $1 $2\" >&2; exit " + std::to_string(status) +
                " ;;\n";
    }
    script += "esac\nexit 0\n";
    WriteTextFile(root_.File("bin/net"), script);
    fs::permissions(root_.File("bin/net"), fs::perms::owner_all);
  }
  std::string Calls() const { return root_.NetCalls(); }

  static inline std::unique_ptr<ScratchDatabase> db_;
  ScratchInstallation root_;
  ScratchFolder files_;
  std::unique_ptr<EnvGuard> registry_, temp_;
  std::map<std::string, std::string> changed_;
};

// Which services are stopped and started, and what the database holds afterwards, for the
// answers of `net`: only those that run are stopped and exactly those started again; a stop
// that fails (or a service `net` cannot vouch for) keeps the restore from starting.
TEST_F(RestoreServices, OnlyRunningServicesStopAndExactlyThoseStartAgain) {
  struct Case {
    const char* What;
    std::map<std::string, int> Answers;
    std::string Calls;
    bool Restored;
    std::vector<std::string> MessageParts;  // empty: no exception
  };
  const Case cases[] = {
      {"both run", {}, "status A\nstop A\nstatus B\nstop B\nstart A\nstart B\n", true, {}},
      {"B does not run (stopped by the operator): neither stopped nor started",
       {{"status B", 3}},
       "status A\nstop A\nstatus B\nstart A\n",
       true,
       {}},
      {"none runs", {{"status A", 3}, {"status B", 3}}, "status A\nstatus B\n", true, {}},
      {"the stop of B fails: no restore, A started again",
       {{"stop B", 2}},
       "status A\nstop A\nstatus B\nstop B\nstart A\n",
       false,
       {"Der Dienst \"B\" konnte nicht beendet werden (net stop B: net sagt: stop B Fehler bei "
        "stop B; Exitcode 2). Die Datenbank wurde nicht wiederhergestellt."}},
      {"net cannot vouch for A (a process it does not know): nothing stopped",
       {{"status A", 2}},
       "status A\n",
       false,
       {"Ob der Dienst \"A\" läuft, lässt sich nicht sicher sagen (net status A: ",
        "Die Datenbank wurde nicht wiederhergestellt."}},
      {"the stop of B fails and A does not start again",
       {{"stop B", 2}, {"start A", 2}},
       "status A\nstop A\nstatus B\nstop B\nstart A\n",
       false,
       {"Die Datenbank wurde nicht wiederhergestellt. Der Dienst \"A\" konnte nicht gestartet "
        "werden (net start A: net sagt: start A Fehler bei start A; Exitcode 2); starten Sie ihn "
        "mit net start A."}},
      {"A does not start after the restore: said, B still started",
       {{"start A", 2}},
       "status A\nstop A\nstatus B\nstop B\nstart A\nstart B\n",
       true,
       {"Die Datenbank wurde wiederhergestellt. Der Dienst \"A\" konnte nicht gestartet werden "
        "(net start A: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove(root_.File("net.txt"));
    WriteNet(c.Answers);
    CDbTransMgr transMgr(Root());
    if (c.MessageParts.empty()) {
      EXPECT_NO_THROW(transMgr.Restore(Backup(), 1));
    } else {
      const std::string message = MessageOf<EPlain>([&] { transMgr.Restore(Backup(), 1); });
      for (const std::string& part : c.MessageParts) {
        EXPECT_NE(message.find(part), std::string::npos) << message;
      }
    }
    EXPECT_EQ(Calls(), c.Calls);
    EXPECT_EQ(State() != changed_, c.Restored);
    if (State() != changed_) ChangeBackupTables(db_->Name());
    changed_ = State();
  }
}

// A restore that fails after the stop starts the services it stopped again and raises the
// server's error: the swap is all or nothing, so the database is as it was.
TEST_F(RestoreServices, AFailedRestoreStartsTheStoppedServicesAgain) {
  std::string broken = ReadTextFile(Backup());
  broken.insert(broken.find("-- Dump completed"), "INSERT INTO NoSuchTable VALUES (1);\n");
  WriteTextFile(files_.File("broken.bak"), broken);
  WriteNet({{"status B", 3}});
  CDbTransMgr transMgr(Root());
  // The server's refusal reaches the caller with its number (no such table), in any language.
  const auto restoreError = [&] {
    try {
      transMgr.Restore(files_.File("broken.bak"), 1);
    } catch (const Exception& e) {
      return ErrorCodeOf(e);
    }
    return ErrorCode{};
  };
  EXPECT_EQ(restoreError().Number, 1146);
  EXPECT_EQ(Calls(), "status A\nstop A\nstatus B\nstart A\n");
  EXPECT_EQ(State(), changed_);

  // When A then does not start either, both are said.
  fs::remove(root_.File("net.txt"));
  WriteNet({{"status B", 3}, {"start A", 2}});
  std::string message;
  try {
    transMgr.Restore(files_.File("broken.bak"), 1);
  } catch (const EPlain& e) {
    message = e.Message();
    EXPECT_EQ(e.Code().Number, 1146);  // the restore's own failure, not the services'
  }
  EXPECT_NE(message.find("Der Dienst \"A\" konnte nicht gestartet werden"), std::string::npos)
      << message;
  EXPECT_EQ(State(), changed_);
}

// What `net` says goes to the trace file, after its command line.
TEST_F(RestoreServices, WhatNetSaysGoesToTheTrace) {
  WriteNet({{"status B", 3}});
  CDbTransMgr(Root()).Restore(Backup(), 1);
  const std::string trace = ReadTextFile(root_.File("TarvikTrace.txt"));
  for (const char* entry : {"/bin/net status A:\r\nnet sagt: status A\r\n",
                            "/bin/net status B:\r\nnet sagt: status B\r\nFehler bei status B\r\n",
                            "/bin/net start A:\r\nnet sagt: start A"}) {
    EXPECT_NE(trace.find(root_.Path() + entry), std::string::npos) << entry << "\n" << trace;
  }
}

// Only the programs' own `net` runs: not one in the current folder (nor PATH); without it the
// restore is refused naming it, the database unchanged.
TEST_F(RestoreServices, APlantedNetInTheCurrentFolderNeverRuns) {
  ScratchFolder planted;
  const std::string marker = planted.File("ran");
  WriteTextFile(planted.File("net"), "#!/bin/sh\necho \"$*\" >> '" + marker + "'\n");
  fs::permissions(planted.File("net"), fs::perms::owner_all);
  const auto previous = fs::current_path();
  fs::current_path(planted.Path());
  EnvGuard path("PATH", planted.Path() + ":.");
  CDbTransMgr transMgr(Root());
  const std::string message = MessageOf<EPlain>([&] { transMgr.Restore(Backup(), 1); });
  fs::current_path(previous);
  EXPECT_EQ(message, "Das Programm \"net\" wurde nicht gefunden (gesucht: " + Root() +
                         "bin/net); es gehört in den Ordner der Programme. Die Datenbank wurde "
                         "nicht wiederhergestellt.");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(State(), changed_);
}

// The plan: its services stopped and started whether they ran or not; a start that fails is
// said, a stop that fails keeps the plan from being written (the window shows the message).
TEST_F(RestoreServices, PlanServicesLookAtTheResult) {
  WriteNet({});
  CDbTransMgr transMgr(Root());
  transMgr.StopPlanServices();
  transMgr.StartPlanServices();
  EXPECT_EQ(Calls(), "stop C\nstart C\n");
  WriteNet({{"stop C", 2}, {"start C", 2}});
  EXPECT_NE(MessageOf<EPlain>([&] {
              transMgr.StopPlanServices();
            }).find("Der Sicherungsplan wurde nicht gespeichert."),
            std::string::npos);
  EXPECT_NE(MessageOf<EPlain>([&] {
              transMgr.StartPlanServices();
            }).find("Der Dienst \"C\" konnte nicht gestartet werden"),
            std::string::npos);
}

// --- the real net --------------------------------------------------------------------------------

struct NetRun {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

class NetProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.CopyBuilt({"net"}));
    // The service's program: anything that runs until it is told to end.
    fs::copy_file("/bin/sleep", root_.File("bin/levyguard"));
    fs::create_directories(root_.File("run"));
  }
  void TearDown() override {
    for (auto& child : children_) {
      if (!child.HasEnded()) {
        kill(child.Pid(), SIGKILL);
        child.WaitFor(5000);
      }
    }
  }

  NetRun Net(const std::string& args) const {
    const std::string line = "QM_NET_SYSTEMD=0 QM_RUN_DIR='" + root_.File("run") + "' exec '" +
                             root_.File("bin/net") + "' " + args + " >'" + root_.File("out") +
                             "' 2>'" + root_.File("err") + "'";
    auto child = ChildProcess::Start(std::vector<std::string>{"/bin/sh", "-c", line}, {});
    NetRun run;
    if (!child || !child->WaitFor(60000)) {
      ADD_FAILURE() << "net did not run or end: " << args;
      return run;
    }
    if (WIFEXITED(child->Status())) run.ExitCode = WEXITSTATUS(child->Status());
    run.Out = ReadTextFile(root_.File("out"));
    run.Err = ReadTextFile(root_.File("err"));
    return run;
  }
  // The service's program started by hand; with `pidFile` its pid file names it, as the service
  // host writes it.
  pid_t StartLevyguard(bool pidFile) {
    auto child =
        ChildProcess::Start(std::vector<std::string>{root_.File("bin/levyguard"), "600"}, {});
    EXPECT_TRUE(child.has_value());
    if (!child) return 0;
    children_.push_back(*child);
    if (pidFile) {
      WriteTextFile(root_.File("run/SrvLevyguard.pid"),
                    std::to_string(child->Pid()) + "\n" + root_.File("bin/levyguard") + "\n");
    }
    return child->Pid();
  }
  bool Runs(pid_t pid) {
    for (auto& child : children_) {
      if (child.Pid() == pid) return !child.WaitFor(2000);
    }
    return false;
  }

  ScratchInstallation root_;
  std::vector<ChildProcess> children_;
};

TEST_F(NetProgram, CallsAndTheirAnswers) {
  struct Case {
    const char* Args;
    int ExitCode;
    const char* Out;
    const char* Err;
  };
  const Case cases[] = {
      {"stop Foo", 2, "",
       "Der Dienstname \"Foo\" ist ungültig. Gültige Dienstnamen: SvcBsDBBackup (Stowclock), "
       "SrvLevyguard (Levyguard).\n"},
      {"", 2, "",
       "net: ungültiger Aufruf. Aufruf: net start|stop|status DIENSTNAME (mehr mit net --help)\n"},
      {"restart SrvLevyguard", 2, "",
       "net: ungültiger Aufruf. Aufruf: net start|stop|status DIENSTNAME (mehr mit net --help)\n"},
      // Not running: said on standard output, and stop has nothing to do.
      {"stop SrvLevyguard", 0, "Der Dienst SrvLevyguard läuft nicht; es ist nichts zu beenden.\n",
       ""},
      {"status srvlevyguard", 3, "Der Dienst srvlevyguard läuft nicht.\n", ""},
  };
  for (const Case& c : cases) {
    const NetRun run = Net(c.Args);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Args;
    EXPECT_EQ(run.Out, c.Out) << c.Args;
    EXPECT_EQ(run.Err, c.Err) << c.Args;
  }
  // The help names the exit statuses it gives.
  EXPECT_NE(Net("--help").Out.find("3, wenn er bei status nicht läuft; 2 sonst"),
            std::string::npos);
}

TEST_F(NetProgram, AServiceByItsPidFileIsStopped) {
  const pid_t pid = StartLevyguard(true);
  NetRun run = Net("status SrvLevyguard");
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, "Der Dienst SrvLevyguard läuft (Prozess " + std::to_string(pid) + ").\n");
  run = Net("stop SrvLevyguard");
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_FALSE(Runs(pid));
  EXPECT_EQ(Net("status SrvLevyguard").ExitCode, 3);
}

// A Levyguard of this folder that no pid file names (started by hand, or with another run
// folder) is one net can neither stop nor vouch for: status and stop fail and name it, and it
// runs on.
TEST_F(NetProgram, AProcessNetDoesNotKnowIsNamedNotIgnored) {
  const pid_t pid = StartLevyguard(false);
  for (const char* verb : {"status", "stop"}) {
    const NetRun run = Net(std::string(verb) + " SrvLevyguard");
    EXPECT_EQ(run.ExitCode, 2) << verb;
    EXPECT_NE(
        run.Err.find("Ein Levyguard aus " + root_.File("bin/levyguard") + " läuft als Prozess " +
                     std::to_string(pid) + ", den net nicht als den Dienst SrvLevyguard kennt"),
        std::string::npos)
        << run.Err;
  }
  EXPECT_TRUE(Runs(pid));
  // Beside a known one as well: the known one is stopped, the other named.
  const pid_t known = StartLevyguard(true);
  const NetRun run = Net("stop SrvLevyguard");
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find("läuft als Prozess " + std::to_string(pid) + ","), std::string::npos)
      << run.Err;
  EXPECT_FALSE(Runs(known));
  EXPECT_TRUE(Runs(pid));
}

// A start whose program ends at once is a failure with its messages.
TEST_F(NetProgram, AStartThatFailsSaysSo) {
  const NetRun run = Net("start SrvLevyguard");
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find("Der Dienst SrvLevyguard konnte nicht gestartet werden."),
            std::string::npos)
      << run.Err;
  EXPECT_NE(run.Err.find("missing operand"), std::string::npos) << run.Err;  // what it said
}

}  // namespace
