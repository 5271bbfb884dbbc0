// The installation as an operator makes it: "cmake --install" of this build into a prefix of its
// own, configure-connection pointed at the test server (the schema loaded into a new database),
// and Levyguard, Stowhand and Stowclock run from the prefix, from the root folder, with nothing
// of the build folder or the source tree in their way.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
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
  // Replaces every "KEY=..." line of the installed file by "KEY=value".
  void SetKey(const std::string& name, const std::string& key, const std::string& value) {
    std::istringstream in(Config(name));
    std::string line, text;
    while (std::getline(in, line)) {
      text += (line.rfind(key + "=", 0) == 0 ? key + "=" + value : line) + "\n";
    }
    WriteTextFile(prefix_ + "/bin/config/" + name, text);
  }
  // configure-connection without its check: the test server's facts, with these changes.
  void Configure(const std::string& database, const std::string& password) {
    const TestDatabaseFacts& facts = GetTestDatabaseFacts();
    const RunResult run =
        Run(Quoted(prefix_ + "/bin/configure-connection") + " --no-check --host " +
                Quoted(facts.Host) + " --port " + std::to_string(facts.Port) + " --database " +
                database + " --user " + Quoted(facts.User),
            "QM_DB_PASSWORD=" + Quoted(password));
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
  }
  std::string Trace() const { return ReadTextFile(scratch_.File("TarvikTrace.txt")); }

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

// A TCP port of this computer on which nothing listens (as the system just handed it out).
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) close(fd);
    return 0;
  }
  close(fd);
  return ntohs(address.sin_port);
}

// systemd's notify socket, as a service under Type=notify meets it: the messages in their order.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool Valid() const { return fd_ >= 0; }
  // Every message received so far.
  const std::vector<std::string>& Messages() {
    char buffer[4096];
    ssize_t length = 0;
    while (fd_ >= 0 && (length = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      messages_.emplace_back(buffer, static_cast<size_t>(length));
    }
    return messages_;
  }
  std::string Last() {
    const auto& all = Messages();
    return all.empty() ? std::string() : all.back();
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::vector<std::string> messages_;
};

// A relative prefix is taken from the folder the installation runs in, and the units name it as
// systemd needs it: absolute. The units pass "systemd-analyze verify" without a word, and their
// sandbox leaves writable only what each service writes.
TEST_F(Installation, TheUnitsNameAbsolutePathsAndPassSystemdsCheck) {
  const RunResult relative =
      Run("sh -c " + Quoted("cd " + Quoted(scratch_.Path()) + " && cmake --install " +
                            Quoted(build_) + " --prefix rel/qm"));
  ASSERT_EQ(relative.ExitCode, 0) << relative.Err;
  const std::string absolute = scratch_.File("rel/qm");
  for (const char* unit : {"levyguard", "stowclock"}) {
    const std::string text = ReadTextFile(absolute + "/lib/systemd/system/" + unit + ".service");
    EXPECT_NE(text.find("\nExecStart=" + absolute + "/bin/" + unit + "\n"), std::string::npos)
        << text;
  }
  EXPECT_NE(ReadTextFile(absolute + "/lib/systemd/system/stowclock.service")
                .find("\nReadWritePaths=" + absolute + "/backup " + absolute + "/bin/config\n"),
            std::string::npos);

  // The sandbox of both units; only Stowclock writes below the prefix.
  for (const char* unit : {"levyguard", "stowclock"}) {
    SCOPED_TRACE(unit);
    const std::string text = ReadTextFile(prefix_ + "/lib/systemd/system/" + unit + ".service");
    for (const char* line : {"ProtectSystem=strict", "ProtectHome=yes", "PrivateTmp=yes",
                             "NoNewPrivileges=yes", "PrivateDevices=yes", "LogsDirectory=quillmark",
                             "RuntimeDirectory=quillmark", "Environment=TEMP=/var/log/quillmark",
                             "Environment=QM_RUN_DIR=/run/quillmark", "UMask=0077"}) {
      EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line;
    }
    EXPECT_EQ(text.find("\nReadWritePaths=") != std::string::npos,
              std::string(unit) == "stowclock");
  }

  // systemd's own check of the installed units (package systemd, which scripts/install-deps
  // installs): no error, no warning.
  if (system("command -v systemd-analyze >/dev/null 2>&1") != 0) {
    if (IsCiRun()) FAIL() << "systemd-analyze is missing (scripts/install-deps)";
    GTEST_SKIP() << "systemd-analyze is missing (scripts/install-deps installs it)";
  }
  const RunResult verify =
      Run("systemd-analyze verify " + Quoted(prefix_ + "/lib/systemd/system/levyguard.service") +
          " " + Quoted(prefix_ + "/lib/systemd/system/stowclock.service"));
  EXPECT_EQ(verify.ExitCode, 0) << verify.Err;
  EXPECT_EQ(verify.Err, "");
  EXPECT_EQ(verify.Out, "");
}

// "cmake --install" before the build, or into a prefix the units cannot name, stops before it
// writes anything and says why.
TEST_F(Installation, AnInstallationThatCannotBeCompleteWritesNothing) {
  const std::string source = fs::path(build_).parent_path().string();
  const std::string unbuilt = scratch_.File("unbuilt");
  const RunResult configure = Run("cmake -S " + Quoted(source) + " -B " + Quoted(unbuilt) +
                                  " -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo");
  ASSERT_EQ(configure.ExitCode, 0) << configure.Err;
  const RunResult early =
      Run("cmake --install " + Quoted(unbuilt) + " --prefix " + Quoted(scratch_.File("early")));
  EXPECT_NE(early.ExitCode, 0);
  EXPECT_NE(early.Err.find("Nothing was installed: the build has not made these files yet"),
            std::string::npos)
      << early.Err;
  EXPECT_NE(early.Err.find(unbuilt + "/bin/levyguard"), std::string::npos) << early.Err;
  EXPECT_FALSE(fs::exists(scratch_.File("early")));

  const std::string blank = scratch_.File("with blank");
  const RunResult odd = Run("cmake --install " + Quoted(build_) + " --prefix " + Quoted(blank));
  EXPECT_NE(odd.ExitCode, 0);
  EXPECT_NE(odd.Err.find("Nothing was installed: the prefix"), std::string::npos) << odd.Err;
  EXPECT_FALSE(fs::exists(blank));
}

// A start that fails says its cause and its fix, on standard error (the journal) and in the
// trace file: each configuration an operator met, as the installation runs it.
TEST_F(Installation, AFailedStartNamesCauseAndFixInTheJournalAndTheTraceFile) {
  const ScratchDatabase db("install_start", true);
  const TestDatabaseFacts& facts = GetTestDatabaseFacts();
  const std::string config = "\"" + prefix_ + "/bin/config/qmConfig.ini\"";
  const std::string server = facts.Host + ":" + std::to_string(facts.Port);
  struct Case {
    std::string What;
    std::function<void()> Prepare;
    std::vector<std::string> Said;
  };
  const std::vector<Case> cases = {
      {"installed, not yet configured",
       [] {},
       {"Kein Datenbankbenutzer angegeben: USER in [DB1] von " + config + " ist leer",
        "configure-connection im Ordner der Programme schreibt sie"}},
      {"an unknown driver",
       [&] {
         Configure(db.Name(), facts.Password);
         SetKey("qmConfig.ini", "DRIVER", "MSQL");
       },
       {"Der angegebene Datenbanktreiber wird nicht unterstützt. DRIVER in [DB1] von " + config +
        " nennt \"MSQL\"; gültig sind MSSQL und MySQL."}},
      {"a wrong password",
       [&] { Configure(db.Name(), facts.Password + "x"); },
       {"Der Datenbankserver " + server + " weist die Anmeldung des Kontos \"" + facts.User +
            "\" ab",
        "USER und PASSWORD in [DB1] von " + config,
        "configure-connection im Ordner der Programme schreibt Konto und Kennwort"}},
      {"a database not created",
       [&] { Configure(db.Name() + "_none", facts.Password); },
       {"Die Datenbank \"" + db.Name() + "_none\" gibt es auf dem Server " + server + " nicht",
        "DBPATH in [DB1] von " + config, "configure-connection --load-schema"}},
  };
  const std::string shipped = Config("qmConfig.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    WriteTextFile(prefix_ + "/bin/config/qmConfig.ini", shipped);
    fs::remove(scratch_.File("TarvikTrace.txt"));
    c.Prepare();
    const RunResult run = Run(Quoted(prefix_ + "/bin/levyguard"), "QM_LEVYGUARD_INTERVAL_MS=50");
    EXPECT_EQ(run.ExitCode, 1);
    for (const std::string& said : c.Said) {
      EXPECT_NE(run.Err.find("SrvLevyguard: "), std::string::npos) << run.Err;
      EXPECT_NE(run.Err.find(said), std::string::npos) << run.Err;
      EXPECT_NE(Trace().find(said), std::string::npos) << Trace();
    }
    // One language: no client library's English text.
    EXPECT_EQ(run.Err.find("Access denied"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find("Unknown database"), std::string::npos) << run.Err;
  }
}

// While Levyguard waits for a database that does not answer (a wrong port), systemd's status says
// so, and the journal names the port and the file it came from; once it answers the status says
// the service runs. A pause and a continue leave their lines and their status.
TEST_F(Installation, SystemdHearsThatTheServiceWaitsAndTheJournalHearsPauseAndContinue) {
  const ScratchDatabase db("install_wait", true);
  const TestDatabaseFacts& facts = GetTestDatabaseFacts();
  Configure(db.Name(), facts.Password);
  const int closed = ClosedPort();
  ASSERT_NE(closed, 0);
  SetKey("qmConnection.ini", "Port", std::to_string(closed));
  NotifySocket notify(scratch_.File("notify"));
  ASSERT_TRUE(notify.Valid());
  StartService("levyguard",
               "QM_LEVYGUARD_INTERVAL_MS=50 NOTIFY_SOCKET=" + Quoted(scratch_.File("notify")));
  ASSERT_TRUE(WaitUntil([&] { return !notify.Messages().empty(); }, 30000, 20))
      << ServiceErr("levyguard");
  EXPECT_EQ(notify.Messages().front(), "READY=1\nSTATUS=wartet auf die Datenbank");
  EXPECT_NE(ServiceErr("levyguard")
                .find("Der Datenbankserver " + facts.Host + " antwortet nicht auf Port " +
                      std::to_string(closed) + ". Rechner: HOST in [DB1] von \"" + prefix_ +
                      "/bin/config/qmConfig.ini\"; Port: Port in [MariaDBConnection] von \"" +
                      prefix_ + "/bin/config/qmConnection.ini\""),
            std::string::npos)
      << ServiceErr("levyguard");

  // The server answers on the right port: the status says the service runs.
  SetKey("qmConnection.ini", "Port", std::to_string(facts.Port));
  ASSERT_TRUE(WaitUntil([&] { return notify.Last() == "STATUS=läuft"; }, 30000, 20))
      << ServiceErr("levyguard");

  ASSERT_EQ(kill(service_->Pid(), SIGUSR1), 0);
  EXPECT_TRUE(WaitUntil([&] { return notify.Last() == "STATUS=angehalten"; }, 10000, 20));
  ASSERT_EQ(kill(service_->Pid(), SIGUSR2), 0);
  EXPECT_TRUE(WaitUntil([&] { return notify.Last() == "STATUS=läuft"; }, 10000, 20));
  StopService("levyguard");
  const std::string err = ServiceErr("levyguard");
  const size_t paused = err.find("SrvLevyguard: Der Dienst ist angehalten.\n");
  const size_t continued = err.find("SrvLevyguard: Der Dienst läuft weiter.\n");
  EXPECT_NE(paused, std::string::npos) << err;
  EXPECT_NE(continued, std::string::npos) << err;
  EXPECT_LT(paused, continued) << err;
}

// configure-connection as the operator met it: the account that does not exist yet is named with
// the step that creates it; a filled database with --load-schema writes nothing; a user who may
// not write the configuration is told so, not that it has no database section.
TEST_F(Installation, ConfigureConnectionNamesTheCauseAndTheStep) {
  const ScratchDatabase db("install_configure", true);
  const TestDatabaseFacts& facts = GetTestDatabaseFacts();
  const std::string tool = Quoted(prefix_ + "/bin/configure-connection");
  const std::string server =
      " --host " + Quoted(facts.Host) + " --port " + std::to_string(facts.Port);
  const std::string account = "qm_nobody_" + std::to_string(getpid());
  const RunResult missing =
      Run(tool + server + " --database " + db.Name() + " --user " + account, "QM_DB_PASSWORD=x");
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_NE(missing.Err.find("refuses the account " + account), std::string::npos) << missing.Err;
  EXPECT_NE(missing.Err.find("CREATE USER '" + account + "'@'%'"), std::string::npos)
      << missing.Err;

  const std::string before = Config("qmConfig.ini");
  const RunResult filled = Run(tool + server + " --database " + db.Name() + " --user " +
                                   Quoted(facts.User) + " --load-schema",
                               "QM_DB_PASSWORD=" + Quoted(facts.Password));
  EXPECT_EQ(filled.ExitCode, 1);
  EXPECT_NE(filled.Err.find("nothing was written"), std::string::npos) << filled.Err;
  EXPECT_NE(filled.Err.find("without --load-schema"), std::string::npos) << filled.Err;
  EXPECT_EQ(Config("qmConfig.ini"), before);

  // Another user than the installation's owner (root runs it as "nobody").
  const std::string as =
      geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
  if (geteuid() != 0) {
    fs::permissions(prefix_ + "/bin/config/qmConfig.ini", fs::perms::owner_read);
  } else {
    fs::permissions(scratch_.Path(), fs::perms::others_exec, fs::perm_options::add);
  }
  const RunResult other = Run(as + tool + " --no-check", "QM_DB_PASSWORD=x");
  EXPECT_EQ(other.ExitCode, 1);
  EXPECT_NE(other.Err.find("may not be read and written by"), std::string::npos) << other.Err;
  EXPECT_EQ(other.Err.find("no database section"), std::string::npos) << other.Err;
  EXPECT_EQ(Config("qmConfig.ini"), before);
}

}  // namespace
