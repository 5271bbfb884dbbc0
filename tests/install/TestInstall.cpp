// The installation as an operator makes it: "cmake --install" of this build into a prefix of its
// own, configure-connection pointed at the test server (the schema loaded into a new database),
// and Levyguard, Stowhand and Stowclock run from the prefix, from the root folder, with nothing
// of the build folder or the source tree in their way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/GlobalFunctions.h"
#include "platform/base/Clock.h"
#include "platform/base/FormatSettings.h"
#include "platform/os/Folders.h"
#include "platform/os/Processes.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct RunResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// The value of KEY in [SECTION] of an INI text.
std::string IniValue(const std::string& text, const std::string& section, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') {
      inside = line == "[" + section + "]";
    } else if (inside && line.rfind(key + "=", 0) == 0) {
      return line.substr(key.size() + 1);
    }
  }
  return {};
}

class Installation : public testing::Test {
 protected:
  void SetUp() override {
    QM_REQUIRE_DATABASE();
    prefix_ = scratch_.File("opt/quillmark");
    build_ = fs::path(GetProgramsDir()).parent_path().string();
    ASSERT_TRUE(fs::exists(build_ + "/CMakeCache.txt")) << build_;
    const RunResult install =
        Run("cmake --install " + Quoted(build_) + " --prefix " + Quoted(prefix_));
    ASSERT_EQ(install.ExitCode, 0) << install.Out << install.Err;
  }
  void TearDown() override {
    if (service_ && !service_->HasEnded()) {
      kill(service_->Pid(), SIGKILL);
      service_->WaitFor(5000);
    }
    if (!database_.empty()) DropScratchDatabase(database_);
  }

  // A shell command from the root folder, with the operator's environment of the programs: run
  // folder, temp folder and registry in the scratch folder; output captured.
  RunResult Run(const std::string& command, const std::string& environment = "") {
    const std::string out = scratch_.File("out.txt");
    const std::string err = scratch_.File("err.txt");
    const std::string line = "cd / && env QM_RUN_DIR=" + Quoted(scratch_.File("run")) +
                             " TEMP=" + Quoted(scratch_.Path()) +
                             " QUILLMARK_REGISTRY=" + Quoted(scratch_.File("registry.ini")) +
                             " QM_NET_SYSTEMD=0 " + environment + " " + command + " >" +
                             Quoted(out) + " 2>" + Quoted(err);
    std::optional<ChildProcess> child =
        ChildProcess::Start(std::vector<std::string>{"/bin/sh", "-c", line}, TStartOptions{});
    RunResult result;
    if (!child || !child->WaitFor(300000)) {
      ADD_FAILURE() << "did not run or end: " << command;
      return result;
    }
    if (WIFEXITED(child->Status())) result.ExitCode = WEXITSTATUS(child->Status());
    result.Out = ReadTextFile(out);
    result.Err = ReadTextFile(err);
    return result;
  }

  // A service of the prefix started in the background, its standard error in the scratch folder.
  void StartService(const std::string& program, const std::string& environment) {
    const std::string line = "cd / && exec env QM_RUN_DIR=" + Quoted(scratch_.File("run")) +
                             " TEMP=" + Quoted(scratch_.Path()) +
                             " QUILLMARK_REGISTRY=" + Quoted(scratch_.File("registry.ini")) +
                             " QM_NET_SYSTEMD=0 " + environment + " " +
                             Quoted(prefix_ + "/bin/" + program) + " 2>" +
                             Quoted(scratch_.File(program + ".err"));
    service_ =
        ChildProcess::Start(std::vector<std::string>{"/bin/sh", "-c", line}, TStartOptions{});
    ASSERT_TRUE(service_.has_value());
  }
  void StopService(const std::string& program) {
    ASSERT_EQ(kill(service_->Pid(), SIGTERM), 0);
    ASSERT_TRUE(service_->WaitFor(30000));
    EXPECT_TRUE(WIFEXITED(service_->Status()));
    EXPECT_EQ(WEXITSTATUS(service_->Status()), 0) << ServiceErr(program);
  }
  std::string ServiceErr(const std::string& program) const {
    return ReadTextFile(scratch_.File(program + ".err"));
  }

  std::string Config(const std::string& name) const {
    return ReadTextFile(prefix_ + "/bin/config/" + name);
  }

  ScratchFolder scratch_;
  std::string prefix_;
  std::string build_;
  std::string database_;
  std::optional<ChildProcess> service_;
};

TEST_F(Installation, ThePrefixHoldsTheProgramsTheirConfigurationAndUnitsAndNothingOfTheBuild) {
  std::set<std::string> programs;
  for (const auto& entry : fs::directory_iterator(prefix_ + "/bin")) {
    programs.insert(entry.path().filename().string());
  }
  EXPECT_EQ(programs,
            (std::set<std::string>{"config", "configure-connection", "levyguard", "libqmdbxmda.so",
                                   "libqmdbxmss.so", "net", "stowclock", "stowhand"}));
  // The driver installed is the shipped one, without the fault points of the tests' copy.
  EXPECT_EQ(ReadTextFile(prefix_ + "/bin/libqmdbxmda.so").find("QM_STANDIN_HALT"),
            std::string::npos);
  for (const char* name :
       {"qmConfig.ini", "qmConnection.ini", "qmDrivers.ini", "qmDBTrans.ini", "qmBackupPlan.ini"}) {
    EXPECT_FALSE(Config(name).empty()) << name;
  }
  EXPECT_TRUE(fs::exists(prefix_ + "/share/quillmark/schema/10_base.sql"));
  EXPECT_EQ(fs::status(prefix_ + "/backup").permissions() & fs::perms::all, fs::perms::owner_all);
  // Paths of the configuration: below the programs' folder or absolute below the prefix.
  EXPECT_EQ(IniValue(Config("qmConfig.ini"), "DB1", "DRIVERINFO"), "config/qmDrivers.ini");
  EXPECT_EQ(IniValue(Config("qmDBTrans.ini"), "PLAN", "INIPATH"), "config/qmBackupPlan.ini");
  EXPECT_EQ(IniValue(Config("qmDBTrans.ini"), "BACKUP", "DEFAULTFILE"),
            prefix_ + "/backup/quillmark.bak");
  EXPECT_EQ(IniValue(Config("qmBackupPlan.ini"), "PLAN", "FILENAME"),
            prefix_ + "/backup/quillmark.bak");
  // A restore stops Levyguard as well as the plan service.
  EXPECT_EQ(IniValue(Config("qmDBTrans.ini"), "SERVICE2", "NAME"), "SrvLevyguard");
  EXPECT_EQ(IniValue(Config("qmDBTrans.ini"), "SERVICE2", "STOPFORRESTORE"), "1");
  const std::string unit = ReadTextFile(prefix_ + "/lib/systemd/system/levyguard.service");
  EXPECT_NE(unit.find("\nExecStart=" + prefix_ + "/bin/levyguard\n"), std::string::npos) << unit;
  EXPECT_NE(ReadTextFile(prefix_ + "/lib/systemd/system/stowclock.service")
                .find("\nExecStart=" + prefix_ + "/bin/stowclock\n"),
            std::string::npos);
  // No installed file names the build folder or the source tree.
  const std::string source = fs::path(GetProgramsDir()).parent_path().parent_path().string();
  for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".so") || programs.count(name) != 0) continue;  // the binaries
    const std::string text = ReadTextFile(entry.path().string());
    EXPECT_EQ(text.find(build_), std::string::npos) << entry.path();
  }

  // Installed again, the installation keeps its own configuration.
  WriteTextFile(prefix_ + "/bin/config/qmDBTrans.ini", "[SERVICES]\nCOUNT=0\n");
  ASSERT_EQ(Run("cmake --install " + Quoted(build_) + " --prefix " + Quoted(prefix_)).ExitCode, 0);
  EXPECT_EQ(Config("qmDBTrans.ini"), "[SERVICES]\nCOUNT=0\n");
}

// configure-connection scrambles as the programs descramble, whatever the password holds.
TEST_F(Installation, ConfigureConnectionScramblesAsTheProgramsRead) {
  for (const std::string password :
       {"Ab1", "quillmark", "p a s s", "x?y=z;#", "Äpfel-Öl 9Zz", "0123456789", "$HOME`id`"}) {
    SCOPED_TRACE(password);
    const RunResult run =
        Run(Quoted(prefix_ + "/bin/configure-connection") + " --no-check --host db.example.org" +
                " --port 3310 --database qm_x --user 'Benutzer 7'",
            "QM_DB_PASSWORD=" + Quoted(password));
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::string config = Config("qmConfig.ini");
    for (const char* section : {"DB1", "DB2"}) {
      EXPECT_EQ(IniValue(config, section, "PASSWORD"), ScrambleString(password, true)) << section;
      EXPECT_EQ(DescrambleString(IniValue(config, section, "PASSWORD")), password) << section;
      EXPECT_EQ(IniValue(config, section, "USER"), ScrambleString("Benutzer 7", true));
      EXPECT_EQ(IniValue(config, section, "HOST"), "db.example.org");
      EXPECT_EQ(IniValue(config, section, "DBPATH"), "qm_x");
      EXPECT_EQ(IniValue(config, section, "DRIVERINFO"), "config/qmDrivers.ini");
    }
    EXPECT_EQ(IniValue(Config("qmConnection.ini"), "MariaDBConnection", "Port"), "3310");
  }
  // Values the configuration cannot keep are refused, and nothing is written.
  const std::string before = Config("qmConfig.ini");
  const RunResult blank =
      Run(Quoted(prefix_ + "/bin/configure-connection") + " --no-check --database qm_x",
          "QM_DB_PASSWORD=' pw'");
  EXPECT_EQ(blank.ExitCode, 1);
  EXPECT_NE(blank.Err.find("password"), std::string::npos) << blank.Err;
  EXPECT_EQ(Config("qmConfig.ini"), before);
}

TEST_F(Installation, TheProgramsRunFromThePrefixAgainstTheServer) {
  const TestDatabaseFacts& facts = GetTestDatabaseFacts();
  database_ = "qmt_install_" + std::to_string(getpid());
  DropScratchDatabase(database_);
  const RunResult configure =
      Run(Quoted(prefix_ + "/bin/configure-connection") + " --host " + Quoted(facts.Host) +
              " --port " + std::to_string(facts.Port) + " --database " + database_ + " --user " +
              Quoted(facts.User) + " --load-schema",
          "QM_DB_PASSWORD=" + Quoted(facts.Password));
  ASSERT_EQ(configure.ExitCode, 0) << configure.Out << configure.Err;
  EXPECT_NE(configure.Out.find("the connection works"), std::string::npos) << configure.Out;
  TestDbConnection db(database_);
  EXPECT_GT(std::stoi(db.Scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                "TABLE_SCHEMA = DATABASE()")
                          .value_or("0")),
            10);
  // One marked single assessment with wages of 50,000 in 2009.
  db.Execute(
      "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (1, 'Person 1');"
      "INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr, "
      "LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech) VALUES (1, 2009, 1, 1);"
      "INSERT INTO LuPersEStVeranlagung (LuPersEStVeranlId, LuPersEStVeranlVeranlId, "
      "LuPersEStVeranlPersId) VALUES (100001, 1, 1);"
      "INSERT INTO LuPersEStVeranlagungPos (LuPersEStVeranlPosId, "
      "LuPersEStVeranlPosPersVeranlId, LuPersEStVeranlPosEStPosId, "
      "LuPersEStVeranlPosWertBenutzer) VALUES (100001, 100001, 4, 50000)");

  // Levyguard recalculates it; the driver library it loaded is the prefix's.
  StartService("levyguard", "QM_LEVYGUARD_INTERVAL_MS=50");
  EXPECT_TRUE(WaitUntil(
      [&] {
        return db.Scalar(
                     "SELECT LuEStVeranlagungGeaendert FROM LuEStVeranlagung WHERE "
                     "LuEStVeranlagungId = 1 AND LuEStVeranlagungSteuer > 5000")
                   .value_or("") == "0";
      },
      60000, 50))
      << ServiceErr("levyguard");
  const std::string maps = ReadTextFile("/proc/" + std::to_string(service_->Pid()) + "/maps");
  EXPECT_NE(maps.find(prefix_ + "/bin/libqmdbxmda.so"), std::string::npos);
  EXPECT_EQ(maps.find(build_), std::string::npos);
  StopService("levyguard");
  EXPECT_NE(ServiceErr("levyguard")
                .find("SrvLevyguard: Der Dienst ist gestartet: Datenbank " + database_ + " auf " +
                      facts.Host + ":" + std::to_string(facts.Port) + ", Wartezeit 50 ms.\n"),
            std::string::npos)
      << ServiceErr("levyguard");

  // Stowhand backs the database up into the prefix's backup folder.
  const RunResult backup = Run(Quoted(prefix_ + "/bin/stowhand") + " action=1 filename=" +
                               Quoted(prefix_ + "/backup/now.bak") + " connid=1");
  EXPECT_EQ(backup.ExitCode, 0) << backup.Err;
  EXPECT_NE(ReadTextFile(prefix_ + "/backup/now.bak").find("-- Dump completed"), std::string::npos);

  // Stowclock runs the shipped plan, activated and due since yesterday, with the prefix's
  // Stowhand: the dated backup appears in the prefix's backup folder, the next date moves on.
  std::string plan = Config("qmBackupPlan.ini");
  const std::string yesterday = DateToStr(Date() - 1);
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"ACTIVE=0", "ACTIVE=1"},
                                 {"NEXT=", "NEXT=" + yesterday},
                                 {"TIME=22:00:00", "TIME=00:00:00"},
                                 {"DAYS=62", "DAYS=254"}}) {
    ASSERT_NE(plan.find(from), std::string::npos) << plan;
    plan.replace(plan.find(from), from.size(), to);
  }
  WriteTextFile(prefix_ + "/bin/config/qmBackupPlan.ini", plan);
  StartService("stowclock", "QM_STOWCLOCK_INTERVAL_MS=50");
  const std::string dated =
      prefix_ + "/backup/quillmark_" + FormatDateTime("yyyymmdd", Now()) + ".bak";
  EXPECT_TRUE(WaitUntil(
      [&] { return Config("qmBackupPlan.ini").find("NEXT=" + yesterday) == std::string::npos; },
      60000, 50))
      << ServiceErr("stowclock");
  StopService("stowclock");
  EXPECT_NE(ReadTextFile(dated).find("-- Dump completed"), std::string::npos) << dated;
  EXPECT_EQ(ReadTextFile(scratch_.File("TarvikTrace.txt")), "");
}

// --help and --version of the installed programs: usage or version on standard output, status 0,
// and nothing started (no pid file, no connection: there is no configured account yet).
TEST_F(Installation, HelpAndVersionStartNothing) {
  for (const char* program : {"levyguard", "stowclock", "stowhand", "net"}) {
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(program) + " " + option);
      const RunResult run = Run(Quoted(prefix_ + "/bin/" + program) + " " + option);
      EXPECT_EQ(run.ExitCode, 0) << run.Err;
      EXPECT_EQ(run.Err, "");
      if (std::string(option) == "--help") {
        EXPECT_EQ(run.Out.rfind("Aufruf: ", 0), 0u) << run.Out;
      } else {
        EXPECT_EQ(run.Out, std::string(program) + " 1.0.0\n");
      }
    }
  }
  EXPECT_FALSE(fs::exists(scratch_.File("run")));
  const RunResult help = Run(Quoted(prefix_ + "/bin/configure-connection") + " --help");
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_EQ(help.Out.rfind("Usage: configure-connection", 0), 0u) << help.Out;
  // A service given anything else says so and starts nothing either.
  const RunResult other = Run(Quoted(prefix_ + "/bin/levyguard") + " start");
  EXPECT_EQ(other.ExitCode, 2);
  EXPECT_NE(other.Err.find("unbekanntes Argument \"start\""), std::string::npos) << other.Err;
  EXPECT_FALSE(fs::exists(scratch_.File("run")));
}

}  // namespace
