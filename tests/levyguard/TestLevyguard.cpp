// Levyguard as a process against MariaDB: a copy of the program and the MariaDB driver library in
// a scratch application folder whose configuration names a scratch database with the schema
// loaded. The worker's waits are shortened with QM_LEVYGUARD_INTERVAL_MS; the pid file goes to a
// scratch run folder (QM_RUN_DIR) and the trace file to the scratch folder (TEMP).
//
// The persons' values sit in WertBenutzer (no holding kind is registered, so every value computed
// from holdings is 0): wages of 50,000 in 2009 give a tax well above the surcharge's exemption.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "levyguard/ULuSrvTaxRecalcThread.h"
#include "platform/Folders.h"
#include "platform/Processes.h"
#include "platform/sql/mariadb/SessionSqlMode.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestAppConfig.h"
#include "tests/support/TestDatabase.h"

namespace fs = std::filesystem;

namespace {

bool WaitUntil(const std::function<bool()>& done, int milliseconds = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void Pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
    ++count;
  }
  return count;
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

class LevyguardProcess : public testing::Test {
 protected:
  LevyguardProcess()
      : runDir_("QM_RUN_DIR", root_.File("run")),
        temp_("TEMP", root_.Path()),
        registry_("QUILLMARK_REGISTRY", root_.File("registry.ini")),
        interval_("QM_LEVYGUARD_INTERVAL_MS", "20"),
        shutdown_("QM_SHUTDOWN_MARKER", root_.File("no-shutdown")) {}

  void SetUp() override {
    QM_REQUIRE_DATABASE();
    db_.emplace("levy", /*loadSchema=*/true);
    Install(db_->Name());
  }

  void TearDown() override {
    if (child_ && !child_->HasEnded()) {
      kill(child_->Pid(), SIGKILL);
      child_->WaitFor(5000);
    }
  }

  // The program and the driver library in an application folder with its configuration.
  void Install(const std::string& database) {
    app_.emplace("MSSQL", database);
    for (const char* file : {"levyguard", "libqmdbxmda.so"}) {
      const std::string built = IncludeTrailingPathDelimiter(GetProgramsDir()) + file;
      ASSERT_TRUE(fs::exists(built)) << built << " is not built";
      fs::copy_file(built, app_->AppDir() + "/" + file, fs::copy_options::overwrite_existing);
    }
  }

  void Start() {
    child_ = ChildProcess::Start("/bin/sh -c \"exec '" + app_->AppDir() + "/levyguard' 2>'" +
                                     root_.File("stderr.txt") + "'\"",
                                 SW_HIDE);
    ASSERT_TRUE(child_.has_value());
    ASSERT_TRUE(WaitUntil([this] { return fs::exists(PidFile()) || child_->HasEnded(); }));
    ASSERT_FALSE(child_->HasEnded()) << Stderr();
  }
  // SIGTERM; the service ends with status 0 and removes its pid file.
  void Stop() {
    ASSERT_EQ(kill(child_->Pid(), SIGTERM), 0);
    ASSERT_TRUE(child_->WaitFor(15000));
    EXPECT_TRUE(WIFEXITED(child_->Status()));
    EXPECT_EQ(WEXITSTATUS(child_->Status()), 0) << Stderr();
    EXPECT_FALSE(fs::exists(PidFile()));
  }

  std::string PidFile() const { return root_.File("run/SrvLevyguard.pid"); }
  std::string Stderr() const { return ReadTextFile(root_.File("stderr.txt")); }
  std::string Trace() const { return ReadTextFile(root_.File("TarvikTrace.txt")); }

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

  ScratchFolder root_;
  EnvGuard runDir_, temp_, registry_, interval_, shutdown_;
  std::optional<ScratchDatabase> db_;
  std::optional<TestAppConfig> app_;
  std::optional<ChildProcess> child_;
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
  EXPECT_EQ(Stderr(), "");
}

TEST_F(LevyguardProcess, StopTakesEffectBetweenRows) {
  // Longer waits, so that the stop comes in the middle of the pass.
  EnvGuard slower("QM_LEVYGUARD_INTERVAL_MS", "150");
  for (int id = 1; id <= 8; ++id) Add(id, 2009, 1, 1, 40000 + id);
  Start();
  ASSERT_TRUE(WaitUntil([this] { return Recalculated(1); })) << Stderr();
  Stop();
  // No mark is cleared without its recalculation, and the pass did not go on to the end.
  int done = 0;
  for (int id = 1; id <= 8; ++id) {
    const Row row = Read(id);
    EXPECT_EQ(row.Changed == "0", row.Steuer.has_value()) << id;
    done += row.Steuer.has_value() ? 1 : 0;
  }
  EXPECT_LT(done, 8);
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
       "Unknown database 'qmt_levy_missing'"},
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

TEST_F(LevyguardProcess, FailingAssessmentIsTracedKeepsItsMarkAndTheNextIsDone) {
  // The database refuses the results of assessment 2 (its change mark stays 0 while they are
  // written); clearing and setting the mark go through.
  Db().Execute(
      "CREATE TRIGGER TstRefuse BEFORE UPDATE ON LuEStVeranlagung FOR EACH ROW BEGIN "
      "IF NEW.LuEStVeranlagungId = 2 AND OLD.LuEStVeranlagungGeaendert = 0 AND "
      "NEW.LuEStVeranlagungGeaendert = 0 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
      "'Ergebnis abgelehnt'; END IF; END");
  for (int id = 1; id <= 3; ++id) Add(id, 2009, 1, 1, 50000);
  Start();
  ASSERT_TRUE(WaitUntil([this] { return Recalculated(1) && Recalculated(3); })) << Stderr();
  Pause(500);  // many more passes, which skip assessment 2
  const Row failed = Read(2);
  EXPECT_EQ(failed.Changed, "1");
  EXPECT_FALSE(failed.Steuer.has_value());
  const std::string message =
      "SrvLevyguard: Die Veranlagung 2 konnte nicht berechnet werden: Ergebnis abgelehnt";
  EXPECT_EQ(Occurrences(Trace(), "\r\n" + message), 1) << Trace();
  EXPECT_EQ(Occurrences(Stderr(), message + "\n"), 1) << Stderr();
  Stop();
}

// --- a server of the test's own, stopped and started during a pass ----------------------------

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A MariaDB server in a scratch folder on a free loopback port, with the project's user; never
// the shared one.
class PrivateServer {
 public:
  explicit PrivateServer(const std::string& dir) : dir_(dir), port_(FreePort()) {
    const std::string user = geteuid() == 0 ? " --user=root" : "";
    WriteTextFile(dir_ + "/init.sql",
                  "CREATE USER IF NOT EXISTS 'quillmark'@'127.0.0.1' IDENTIFIED BY 'quillmark';\n"
                  "GRANT ALL PRIVILEGES ON *.* TO 'quillmark'@'127.0.0.1';\n");
    installed_ =
        Shell("mariadb-install-db --no-defaults" + user + " --datadir=" + Quoted(dir_ + "/data") +
              " --auth-root-authentication-method=socket --skip-test-db "
              "--skip-name-resolve >" +
              Quoted(dir_ + "/install.log") + " 2>&1") == 0;
    start_ = "setsid mariadbd --no-defaults" + user + " --datadir=" + Quoted(dir_ + "/data") +
             " --socket=" + Quoted(dir_ + "/s.sock") + " --port=" + std::to_string(port_) +
             " --bind-address=127.0.0.1 --skip-name-resolve --pid-file=" + Quoted(dir_ + "/pid") +
             " --log-error=" + Quoted(dir_ + "/server.log") +
             " --init-file=" + Quoted(dir_ + "/init.sql") +
             " --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci "
             "--innodb-buffer-pool-size=32M --innodb-flush-log-at-trx-commit=2 </dev/null "
             ">/dev/null 2>&1 &";
  }
  ~PrivateServer() { Stop(); }

  bool Installed() const { return installed_; }
  int Port() const { return port_; }
  bool Start() {
    if (Shell(start_) != 0) return false;
    return WaitUntil([this] { return Client("-e 'SELECT 1'") == 0; }, 60000);
  }
  // The server's own clean shutdown; waits until it has gone.
  void Stop() {
    const std::string pidText = ReadTextFile(dir_ + "/pid");
    if (pidText.empty()) return;
    const int pid = std::stoi(pidText);
    if (kill(pid, SIGTERM) == 0) {
      WaitUntil([pid] { return kill(pid, 0) != 0; }, 60000);
    }
    fs::remove(dir_ + "/pid");
  }
  // The command-line client as the project's user, in the system's session mode.
  int Client(const std::string& arguments) const {
    return Shell("mariadb --no-defaults -h127.0.0.1 -P" + std::to_string(port_) +
                 " -uquillmark -pquillmark --init-command=\"SET SESSION sql_mode='" +
                 std::string(kSessionSqlMode) + "'\" " + arguments + " >/dev/null 2>&1");
  }

 private:
  std::string dir_;
  int port_;
  bool installed_ = false;
  std::string start_;
};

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
  Install("levy");
  const std::string connections = app_->ConfigDir() + "/qmConnection.ini";
  std::string text = ReadTextFile(connections);
  const std::string port = "Port=" + std::to_string(GetTestDatabaseFacts().Port);
  ASSERT_NE(text.find(port), std::string::npos) << text;
  text.replace(text.find(port), port.size(), "Port=" + std::to_string(server.Port()));
  WriteTextFile(connections, text);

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

}  // namespace
