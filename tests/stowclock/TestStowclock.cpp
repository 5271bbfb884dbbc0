// Stowclock as a process: a copy of the program in a scratch installation ("<root>/bin"), whose
// qmDBTrans.ini names a recording script in place of Stowhand. The worker's waits are shortened
// with QM_STOWCLOCK_INTERVAL_MS; the pid file goes to a scratch run folder (QM_RUN_DIR) and the
// trace file to the scratch root (TEMP).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "backup/CDbTransIniConst.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Clock.h"
#include "platform/base/FormatSettings.h"
#include "platform/os/Folders.h"
#include "platform/os/Processes.h"
#include "stowclock/UBsDBBackupThread.h"
#include "tests/support/BackupTables.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScratchInstallation.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

TEST(PlanFiles, BackupFileName) {
  struct Case {
    const char* Name;
    TDateTime Now;
    const char* Expected;
  };
  const Case cases[] = {
      {"D:\\s\\db.BAK", EncodeDate(2024, 3, 5), "D:\\s\\db_20240305.bak"},
      {"D:\\s\\db", EncodeDate(2024, 3, 5), "D:\\s\\db.bak"},
      {"/b/db.bak", EncodeDate(2024, 1, 15), "/b/db_20240115.bak"},
      {"/b/db.bak", EncodeDate(2024, 11, 5), "/b/db_20241105.bak"},
      {"/b/db.BaK", EncodeDateTime(2024, 12, 31, 23, 59, 0, 0), "/b/db_20241231.bak"},
      {"/b/x.bak.old", EncodeDate(2024, 3, 5), "/b/x.bak.old.bak"},
      {".bak", EncodeDate(2024, 3, 5), "_20240305.bak"},
      {"bak", EncodeDate(2024, 3, 5), "bak.bak"},
  };
  for (const Case& c : cases) EXPECT_EQ(PlanBackupFileName(c.Name, c.Now), c.Expected) << c.Name;
}

TEST(PlanFiles, CommandLine) {
  EXPECT_EQ(PlanCommandLine("C:\\P\\bin\\stowhand", "D:\\s\\db_20240305.bak"),
            "\"C:\\P\\bin\\stowhand\" \"action=1\" \"filename=D:\\s\\db_20240305.bak\" "
            "\"connid=1\"");
  // Split as the program receives it.
  EXPECT_EQ(SplitCommandLine(PlanCommandLine("/opt/q m/stowhand", "/b/x y.bak")),
            (std::vector<std::string>{"/opt/q m/stowhand", "action=1", "filename=/b/x y.bak",
                                      "connid=1"}));
  // A file name that tries to end its argument and add others stays the value of filename=,
  // in the arguments Stowhand gets and in the command line of the messages.
  const std::string odd = "/x\" \"action=2\" \"filename=/old.bak";
  const std::vector<std::string> args = {"/opt/qm/bin/stowhand", "action=1", "filename=" + odd,
                                         "connid=1"};
  EXPECT_EQ(PlanArguments("/opt/qm/bin/stowhand", odd), args);
  EXPECT_EQ(SplitCommandLine(PlanCommandLine("/opt/qm/bin/stowhand", odd)), args);
}

// The shared wait with this suite's limit (15 s unless a case names its own), asked every 10 ms.
bool WaitUntil(const std::function<bool()>& done, int milliseconds = 15000) {
  return ::WaitUntil(done, milliseconds, 10);
}

// The process has ended (a zombie not yet reaped by its new parent counts as ended).
bool Gone(int pid) {
  const std::string stat = ReadTextFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

void Pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

class StowclockProcess : public testing::Test {
 protected:
  StowclockProcess()
      : runDir_("QM_RUN_DIR", root_.File("run")),
        temp_("TEMP", root_.Path()),
        interval_("QM_STOWCLOCK_INTERVAL_MS", "20"),
        systemd_("QM_NET_SYSTEMD", "0"),
        shutdown_("QM_SHUTDOWN_MARKER", root_.File("no-shutdown")) {}

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Install()); }

  // Stowclock and the real net installed in the root: every test starts from it, and a table of
  // cases installs again into the emptied root before each. (Only a table empties it: TEMP points
  // into the root, so a derived fixture's scratch folders live there.)
  void Install() {
    ASSERT_TRUE(root_.CopyBuilt({"stowclock", "net"}));
    // The stand-in for Stowhand: records its arguments, runs an optional hook, exits with the
    // code in the file "exitcode" (0 without it).
    WriteTextFile(root_.File("rec.sh"),
                  "#!/bin/sh\ncd '" + root_.Path() +
                      "'\nprintf '%s|' \"$@\" >> calls.txt\necho >> calls.txt\n"
                      "[ -f hook.sh ] && . ./hook.sh\n"
                      "[ -f exitcode ] && exit $(cat exitcode)\nexit 0\n");
    fs::permissions(root_.File("rec.sh"), fs::perms::owner_all);
    WriteTransIni(root_.File("plan.ini"), root_.File("rec.sh"));
  }

  void TearDown() override {
    if (child_ && !child_->HasEnded()) {
      kill(child_->Pid(), SIGKILL);
      child_->WaitFor(5000);
    }
  }

  void WriteTransIni(const std::string& planPath, const std::string& app) {
    WriteTextFile(
        root_.File("bin/config/qmDBTrans.ini"),
        "[SERVICES]\nCOUNT=0\n[PLAN]\nINIPATH=" + planPath + "\n[DBTRANS]\nTRANSAPP=" + app + "\n");
  }

  static std::string Plan(const std::string& active, const std::string& file,
                          const std::string& time, const std::string& days,
                          const std::string& next) {
    return "[PLAN]\nACTIVE=" + active + "\nFILENAME=" + file + "\nTIME=" + time + "\nDAYS=" + days +
           "\nNEXT=" + next + "\n";
  }
  static std::string Yesterday() { return DateToStr(Date() - 1); }
  static std::string NextWeek() { return DateToStr(Date() + 7); }

  void Start() {
    child_ = ChildProcess::Start("/bin/sh -c \"exec '" + root_.File("bin/stowclock") + "' 2>'" +
                                     root_.File("stderr.txt") + "'\"",
                                 SW_HIDE);
    ASSERT_TRUE(child_.has_value());
    ASSERT_TRUE(WaitUntil([this] { return fs::exists(PidFile()) || child_->HasEnded(); }));
    ASSERT_FALSE(child_->HasEnded()) << ReadTextFile(root_.File("stderr.txt"));
  }
  // SIGTERM; the service ends with status 0 and removes its pid file.
  void Stop() {
    ASSERT_EQ(kill(child_->Pid(), SIGTERM), 0);
    ASSERT_TRUE(child_->WaitFor(10000));
    EXPECT_TRUE(WIFEXITED(child_->Status()));
    EXPECT_EQ(WEXITSTATUS(child_->Status()), 0) << ReadTextFile(root_.File("stderr.txt"));
    EXPECT_FALSE(fs::exists(PidFile()));
  }
  std::string PidFile() const { return root_.File("run/SvcBsDBBackup.pid"); }
  std::string Calls() const { return ReadTextFile(root_.File("calls.txt")); }
  std::string Trace() const { return ReadTextFile(root_.File("TarvikTrace.txt")); }
  std::string PlanText() const { return ReadTextFile(root_.File("plan.ini")); }
  std::string Call(const std::string& file) const {
    return "action=1|filename=" + file + "|connid=1|\n";
  }

  ScratchInstallation root_;
  EnvGuard runDir_, temp_, interval_, systemd_, shutdown_;
  std::optional<ChildProcess> child_;
};

TEST_F(StowclockProcess, DueBackupRunsOnceAndAdvancesNext) {
  WriteTextFile(root_.File("plan.ini"), Plan("1", "/b/db.BAK", "00:00", "254", Yesterday()));
  Start();
  EXPECT_EQ(std::stoi(ReadTextFile(PidFile())), child_->Pid());
  ASSERT_TRUE(
      WaitUntil([this] { return PlanText().find("NEXT=" + Yesterday()) == std::string::npos; }));
  const TDateTime now = Now();
  Pause(300);  // many more checks: the plan is no longer due
  EXPECT_EQ(Calls(), Call("/b/db_" + FormatDateTime("yyyymmdd", now) + ".bak"));
  EXPECT_EQ(PlanText(),
            Plan("1", "/b/db.BAK", "00:00", "254", DateToStr(NextPlanDate(254, now, 0))));
  EXPECT_EQ(Trace(), "");
  Stop();
}

// One line when it starts (its plan and whether it is active, the database a planned backup
// saves, the wait between checks) and one when it stops, on standard error: the journal.
TEST_F(StowclockProcess, OneLineWhenItStartsAndOneWhenItStops) {
  WriteTextFile(root_.File("bin/config/qmConfig.ini"),
                "[INFO]\nDBCOUNT=2\n[DB1]\nHOST=db.example.org\nDBPATH=quillmark\n");
  struct Case {
    const char* What;
    std::string Plan;  // empty: no plan file
    std::string State;
  };
  const Case cases[] = {
      {"active", Plan("1", "/b/db.bak", "22:00", "62", NextWeek()), " (aktiv)"},
      {"inactive", Plan("0", "/b/db.bak", "22:00", "62", NextWeek()), " (nicht aktiv)"},
      {"missing", "", " fehlt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove(root_.File("plan.ini"));
    if (!c.Plan.empty()) WriteTextFile(root_.File("plan.ini"), c.Plan);
    Start();
    Stop();
    EXPECT_EQ(ReadTextFile(root_.File("stderr.txt")),
              "SvcBsDBBackup: Der Dienst ist gestartet: Sicherungsplan " + root_.File("plan.ini") +
                  c.State +
                  ", Datenbank 1: quillmark auf db.example.org, Prüfung alle 20 ms.\n"
                  "SvcBsDBBackup: Der Dienst ist beendet.\n");
  }
}

TEST_F(StowclockProcess, PlanWithoutDaysKeepsNextAndRunsAtEveryCheck) {
  WriteTextFile(root_.File("plan.ini"),
                "[PLAN]\nACTIVE=1\nFILENAME=/b/db\nTIME=00:00\nNEXT=" + Yesterday() + "\n");
  const std::string before = PlanText();
  Start();
  ASSERT_TRUE(WaitUntil([this] { return Calls().size() >= 3 * Call("/b/db.bak").size(); }));
  Stop();
  EXPECT_EQ(Calls().substr(0, Call("/b/db.bak").size()), Call("/b/db.bak"));
  EXPECT_EQ(PlanText(), before);
}

TEST_F(StowclockProcess, NothingDueEndsSilently) {
  struct Case {
    const char* What;
    std::function<void()> Prepare;
  };
  const std::string plan = root_.File("plan.ini");
  const std::string app = root_.File("rec.sh");
  const Case cases[] = {
      {"no qmDBTrans.ini", [&] { fs::remove(root_.File("bin/config/qmDBTrans.ini")); }},
      {"no plan file", [&] { fs::remove(plan); }},
      {"INIPATH empty", [&] { WriteTransIni("", app); }},
      {"ACTIVE 0",
       [&] { WriteTextFile(plan, Plan("0", "/b/db.bak", "00:00", "254", Yesterday())); }},
      {"ACTIVE true",
       [&] { WriteTextFile(plan, Plan("true", "/b/db.bak", "00:00", "254", Yesterday())); }},
      {"NEXT empty", [&] { WriteTextFile(plan, Plan("1", "/b/db.bak", "00:00", "254", "")); }},
      {"NEXT in the future",
       [&] { WriteTextFile(plan, Plan("1", "/b/db.bak", "00:00", "254", NextWeek())); }},
      {"today, later",
       [&] {
         // In the last minute of a day no time is later today any more: the case waits for the
         // next day (else it fails when the suite runs just before midnight).
         while (TimeOf(Now()) >= EncodeTime(23, 59, 0, 0)) {
           std::this_thread::sleep_for(std::chrono::seconds(1));
         }
         WriteTextFile(plan, Plan("1", "/b/db.bak", "23:59:59", "254", DateToStr(Date())));
       }},
      {"FILENAME empty", [&] { WriteTextFile(plan, Plan("1", "", "00:00", "254", Yesterday())); }},
      {"TRANSAPP empty",
       [&] {
         WriteTransIni(plan, "");
         WriteTextFile(plan, Plan("1", "/b/db.bak", "00:00", "254", Yesterday()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    root_.Clear();
    ASSERT_NO_FATAL_FAILURE(Install());
    c.Prepare();
    const std::string before = fs::exists(plan) ? PlanText() : "(none)";
    Start();
    Pause(400);
    Stop();
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(Trace(), "");
    EXPECT_EQ(fs::exists(plan) ? PlanText() : "(none)", before);
  }
}

TEST_F(StowclockProcess, TextThatDoesNotConvertIsTracedAndCheckedAgain) {
  const std::string bad = Plan("1", "/b/db.bak", "zehn", "254", Yesterday());
  WriteTextFile(root_.File("plan.ini"), bad);
  Start();
  ASSERT_TRUE(WaitUntil([this] { return Trace().find("zehn") != std::string::npos; }));
  EXPECT_NE(Trace().find("SvcBsDBBackup: Fehler bei der Prüfung des Sicherungsplans: "),
            std::string::npos);
  EXPECT_NE(ReadTextFile(root_.File("stderr.txt")).find("zehn"), std::string::npos);
  EXPECT_EQ(Calls(), "");
  EXPECT_EQ(PlanText(), bad);
  // A DAYS text that does not convert is found before the backup runs.
  const std::string badDays = Plan("1", "/b/db.bak", "00:00", "Mo", Yesterday());
  WriteTextFile(root_.File("plan.ini"), badDays);
  ASSERT_TRUE(WaitUntil([this] { return Trace().find("'Mo'") != std::string::npos; }));
  EXPECT_EQ(Calls(), "");
  EXPECT_EQ(PlanText(), badDays);
  // Mended, the next check runs the backup: the worker lives on.
  WriteTextFile(root_.File("plan.ini"), Plan("1", "/b/db.bak", "00:00", "254", Yesterday()));
  ASSERT_TRUE(WaitUntil([this] { return !Calls().empty(); }));
  Stop();
}

TEST_F(StowclockProcess, FailedRunIsTracedAndNextAdvancesAllTheSame) {
  WriteTextFile(root_.File("exitcode"), "3\n");
  WriteTextFile(root_.File("plan.ini"), Plan("1", "/b/db", "00:00", "2", Yesterday()));
  Start();
  ASSERT_TRUE(WaitUntil([this] { return Trace().find("Exitcode 3") != std::string::npos; }));
  EXPECT_NE(Trace().find("\"action=1\" \"filename=/b/db.bak\" \"connid=1\" endete mit dem "
                         "Exitcode 3."),
            std::string::npos);
  ASSERT_TRUE(WaitUntil([this] { return PlanText().find(Yesterday()) == std::string::npos; }));
  EXPECT_EQ(PlanText(), Plan("1", "/b/db", "00:00", "2", DateToStr(NextPlanDate(2, Now(), 0))));
  Stop();
}

TEST_F(StowclockProcess, MissingProgramIsTraced) {
  WriteTransIni(root_.File("plan.ini"), root_.File("no-stowhand"));
  WriteTextFile(root_.File("plan.ini"), Plan("1", "/b/db", "00:00", "", Yesterday()));
  Start();
  ASSERT_TRUE(WaitUntil([this] { return !Trace().empty(); }));
  EXPECT_NE(Trace().find("Das Programm konnte nicht gestartet werden: \"" +
                         root_.File("no-stowhand") + "\""),
            std::string::npos);
  Stop();
}

TEST_F(StowclockProcess, PlanSavedDuringTheRunIsKeptButNext) {
  // While the backup runs, the window saves a new plan (a later time, Mondays only).
  const std::string saved = Plan("1", "/new/x.bak", "23:59", "2", "01.01.2030");
  WriteTextFile(root_.File("hook.sh"), "rm -f hook.sh\ncat > plan.ini <<'END'\n" + saved + "END\n");
  WriteTextFile(root_.File("plan.ini"), Plan("1", "/b/db.bak", "00:00", "254", Yesterday()));
  Start();
  ASSERT_TRUE(WaitUntil([this] {
    const std::string text = PlanText();
    return text.find("/new/") != std::string::npos && text.find("01.01.2030") == std::string::npos;
  }));
  const TDateTime now = Now();
  Stop();
  EXPECT_EQ(PlanText(), Plan("1", "/new/x.bak", "23:59", "2",
                             DateToStr(NextPlanDate(2, now, EncodeTime(23, 59, 0, 0)))));
}

TEST_F(StowclockProcess, PauseStopsTheChecksAndContinueResumesThem) {
  WriteTextFile(root_.File("plan.ini"), Plan("1", "/b/db.bak", "00:00", "254", NextWeek()));
  Start();
  Pause(200);
  ASSERT_EQ(kill(child_->Pid(), SIGUSR1), 0);
  Pause(200);
  WriteTextFile(root_.File("plan.ini"), Plan("1", "/b/db.bak", "00:00", "254", Yesterday()));
  Pause(500);
  EXPECT_EQ(Calls(), "");
  ASSERT_EQ(kill(child_->Pid(), SIGUSR2), 0);
  ASSERT_TRUE(WaitUntil([this] { return !Calls().empty(); }));
  // A paused service stops too.
  ASSERT_EQ(kill(child_->Pid(), SIGUSR1), 0);
  Pause(100);
  Stop();
}

TEST_F(StowclockProcess, SecondInstanceIsRefused) {
  WriteTextFile(root_.File("plan.ini"), Plan("1", "/b/db.bak", "00:00", "254", NextWeek()));
  Start();
  auto second = ChildProcess::Start("/bin/sh -c \"exec '" + root_.File("bin/stowclock") + "' 2>'" +
                                        root_.File("second.txt") + "'\"",
                                    SW_HIDE);
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->WaitFor(10000));
  EXPECT_EQ(WEXITSTATUS(second->Status()), 1);
  EXPECT_NE(ReadTextFile(root_.File("second.txt")).find("läuft bereits"), std::string::npos);
  EXPECT_EQ(std::stoi(ReadTextFile(PidFile())), child_->Pid());
  Stop();
}

TEST_F(StowclockProcess, AFileNameWithQuotesStaysOneArgument) {
  const std::string odd = "/x\" \"action=2\" \"filename=/old";
  WriteTextFile(root_.File("plan.ini"), Plan("1", odd, "00:00", "", Yesterday()));
  Start();
  ASSERT_TRUE(WaitUntil([this] { return !Calls().empty(); }));
  Stop();
  EXPECT_EQ(Calls().substr(0, Calls().find('\n') + 1), Call(odd + ".bak"));
}

TEST_F(StowclockProcess, StartedAgainItRunsNoSecondBackupBesideOneStillGoing) {
  // Checks far enough apart that the first runs after the service has written its pid file.
  EnvGuard interval("QM_STOWCLOCK_INTERVAL_MS", "100");
  // The first backup runs until the file "release" appears.
  WriteTextFile(root_.File("hook.sh"),
                "n=0; while [ ! -f release ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n");
  WriteTextFile(root_.File("plan.ini"), Plan("1", "/b/db.bak", "00:00", "254", Yesterday()));
  Start();
  ASSERT_TRUE(WaitUntil([this] { return !Calls().empty(); }));
  // The service dies (as in a crash) while its backup runs; the backup goes on.
  ASSERT_EQ(kill(child_->Pid(), SIGKILL), 0);
  ASSERT_TRUE(child_->WaitFor(10000));
  const std::string one = Calls();

  Start();     // started again, as systemd does after a failure
  Pause(500);  // many checks, all while the first backup runs
  EXPECT_EQ(Calls(), one);
  EXPECT_NE(PlanText().find("NEXT=" + Yesterday()), std::string::npos);
  const std::string waiting = "SvcBsDBBackup: Eine Sicherung läuft noch";
  EXPECT_NE(Trace().find(waiting), std::string::npos) << Trace();
  EXPECT_EQ(Trace().find(waiting), Trace().rfind(waiting)) << "said once, not at every check";

  // Once it has ended, the backup that is still due runs.
  WriteTextFile(root_.File("release"), "");
  ASSERT_TRUE(WaitUntil([&] { return Calls().size() == 2 * one.size(); }));
  ASSERT_TRUE(
      WaitUntil([this] { return PlanText().find("NEXT=" + Yesterday()) == std::string::npos; }));
  Stop();
}

TEST_F(StowclockProcess, NetStopsAndStartsTheServiceByItsPidFile) {
  WriteTextFile(root_.File("plan.ini"), Plan("1", "/b/db.bak", "00:00", "254", NextWeek()));
  auto net = [this](const std::string& args) {
    auto process = ChildProcess::Start(
        "/bin/sh -c \"exec '" + root_.File("bin/net") + "' " + args + " >/dev/null 2>&1\"",
        SW_HIDE);
    EXPECT_TRUE(process.has_value());
    if (!process || !process->WaitFor(60000)) return -1;
    return WEXITSTATUS(process->Status());
  };
  EXPECT_EQ(net("start SvcBsDBBackup"), 0);
  const std::string pidText = ReadTextFile(PidFile());
  ASSERT_FALSE(pidText.empty());
  const int pid = std::stoi(pidText);
  EXPECT_EQ(kill(pid, 0), 0);
  // Its program is the one beside net.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"),
            fs::path(root_.File("bin/stowclock")));
  EXPECT_EQ(net("start SvcBsDBBackup"), 0);  // already running: it runs, as asked
  EXPECT_EQ(net("stop SvcBsDBBackup"), 0);
  EXPECT_FALSE(fs::exists(PidFile()));
  EXPECT_TRUE(Gone(pid));
  EXPECT_EQ(net("stop SvcBsDBBackup"), 0);  // not running: it does not run, as asked
  EXPECT_EQ(net("start NoSuchService"), 2);
  // Started again, it runs the due plan.
  WriteTextFile(root_.File("plan.ini"), Plan("1", "/b/db.bak", "00:00", "254", Yesterday()));
  EXPECT_EQ(net("start svcbsdbbackup"), 0);
  EXPECT_TRUE(WaitUntil([this] { return !Calls().empty(); }));
  EXPECT_EQ(net("stop SvcBsDBBackup"), 0);
}

// The source tree: QM_SOURCE_DIR (ctest sets it), else the folder this file was compiled from.
std::string SourceDir() {
  if (const char* dir = std::getenv("QM_SOURCE_DIR"); dir != nullptr && *dir != '\0') return dir;
  return fs::path(__FILE__).parent_path().parent_path().parent_path().string();
}

// Section -> key -> value of a systemd unit file (comments and blank lines left out).
std::map<std::string, std::map<std::string, std::string>> ReadUnitFile(const std::string& path) {
  std::map<std::string, std::map<std::string, std::string>> unit;
  std::istringstream in(ReadTextFile(path));
  std::string line;
  std::string section;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
    } else if (const size_t equals = line.find('='); equals != std::string::npos) {
      unit[section][line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return unit;
}

// "90", "90s", "1min", "2min 30s" in seconds; -1 for anything else.
int UnitSeconds(const std::string& text) {
  std::istringstream in(text);
  int total = 0;
  int number = 0;
  bool any = false;
  while (in >> number) {
    std::string unit;
    while (in.peek() != EOF && std::isalpha(in.peek())) unit += static_cast<char>(in.get());
    const std::map<std::string, int> factors = {{"", 1},   {"s", 1},    {"sec", 1},  {"min", 60},
                                                {"m", 60}, {"h", 3600}, {"hr", 3600}};
    const auto factor = factors.find(unit);
    if (factor == factors.end()) return -1;
    total += number * factor->second;
    any = true;
  }
  return any && in.eof() ? total : -1;
}

// Both services' units: restarted a minute after a failure, never given up (a database that
// comes up late at boot, or a configuration mended later, must not leave a service off for
// good), and their trace file in a folder of their own that only its owner reads.
TEST(ServiceUnits, RestartAMinuteAfterAFailureForeverAndTraceIntoAFolderOfTheirOwn) {
  for (const char* program : {"stowclock", "levyguard"}) {
    SCOPED_TRACE(program);
    const std::string path = SourceDir() + "/deploy/" + program + ".service";
    ASSERT_TRUE(fs::exists(path)) << path;
    auto unit = ReadUnitFile(path);
    EXPECT_EQ(unit["Service"]["Restart"], "on-failure");
    EXPECT_GE(UnitSeconds(unit["Service"]["RestartSec"]), 60) << unit["Service"]["RestartSec"];
    // The limit lives in [Unit] (systemd ignores it in [Service]); 0 switches it off.
    EXPECT_EQ(unit["Service"].count("StartLimitIntervalSec"), 0u);
    EXPECT_EQ(unit["Unit"]["StartLimitIntervalSec"], "0");
    EXPECT_EQ(unit["Service"]["ExecStart"], std::string("/opt/quillmark/bin/") + program);
    EXPECT_EQ(unit["Service"]["LogsDirectory"], "quillmark");
    EXPECT_EQ(unit["Service"]["LogsDirectoryMode"], "0700");
    EXPECT_EQ(unit["Service"]["RuntimeDirectoryPreserve"], "yes");
    // ReadUnitFile keeps the last Environment line: the trace folder.
    EXPECT_EQ(unit["Service"]["Environment"], "TEMP=/var/log/quillmark");
    EXPECT_NE(ReadTextFile(path).find("Environment=QM_RUN_DIR=/run/quillmark\n"),
              std::string::npos);
    EXPECT_NE(unit["Unit"]["After"].find("mariadb.service"), std::string::npos);
    if (std::string(program) == "stowclock") {
      // A stop or a crash leaves a running backup alone (it holds the run lock, so the service
      // started again waits for it).
      EXPECT_EQ(unit["Service"]["KillMode"], "process");
    }

    // systemd's own reading, where it is installed: no unknown key, no value it cannot parse.
    if (FindProgram("systemd-analyze").empty()) continue;
    ScratchFolder dir;
    std::string text = ReadTextFile(path);
    const std::string exec = std::string("ExecStart=/opt/quillmark/bin/") + program;
    ASSERT_NE(text.find(exec), std::string::npos);
    text.replace(text.find(exec), exec.size(),
                 "ExecStart=" + IncludeTrailingPathDelimiter(GetProgramsDir()) + program);
    const std::string file = dir.File(std::string(program) + ".service");
    WriteTextFile(file, text);
    auto verify = ChildProcess::Start(
        "/bin/sh -c \"systemd-analyze verify '" + file + "' >'" + dir.File("out") + "' 2>&1\"",
        SW_HIDE);
    ASSERT_TRUE(verify.has_value());
    ASSERT_TRUE(verify->WaitFor(60000));
    EXPECT_EQ(ReadTextFile(dir.File("out")), "");
    EXPECT_EQ(WEXITSTATUS(verify->Status()), 0);
  }
}

// Stowclock and Stowhand in an installation with the shipped configuration (config/*.in, written
// as the build writes it, pointed at a scratch database): the plan, once activated, backs up
// database 1.
class ShippedInstallation : public StowclockProcess {
 protected:
  static void SetUpTestSuite() {
    if (!TestDatabaseAnswers()) return;
    db_ = std::make_unique<ScratchDatabase>("shipped");
  }
  static void TearDownTestSuite() { db_.reset(); }

  void SetUp() override {
    QM_REQUIRE_DATABASE();
    StowclockProcess::SetUp();
    if (HasFatalFailure()) return;
    CreateBackupTables(db_->Name());
    ASSERT_TRUE(root_.CopyBuilt({"stowhand", "libqmdbxmda.so"}));
    const TestDatabaseFacts& facts = GetTestDatabaseFacts();
    // The build's values, the database and account as this server has them.
    const std::map<std::string, std::string> build = {
        {"@QM_BACKUP_DIR@", root_.Path() + "/"},
        {"@QM_DB_PORT@", std::to_string(facts.Port)},
        {"@QM_DB_TITLE@", "Test"},
        {"@QM_DB_HOST@", facts.Host},
        {"@QM_DB_DATABASE@", db_->Name()},
        {"@QM_DB_USER_SCRAMBLED@", ScrambleString(facts.User, true)},
        {"@QM_DB_PASSWORD_SCRAMBLED@", ScrambleString(facts.Password, true)},
    };
    for (const char* name : {"qmConfig.ini", "qmConnection.ini", "qmDrivers.ini", "qmDBTrans.ini",
                             "qmBackupPlan.ini"}) {
      std::string text = ReadTextFile(SourceDir() + "/config/" + name + ".in");
      if (text.empty()) text = ReadTextFile(SourceDir() + "/config/" + name);
      ASSERT_FALSE(text.empty()) << name;
      for (const auto& [from, to] : build) {
        for (size_t pos = text.find(from); pos != std::string::npos;
             pos = text.find(from, pos + to.size())) {
          text.replace(pos, from.size(), to);
        }
      }
      WriteTextFile(root_.File(std::string("bin/config/") + name), text);
    }
  }

  std::string PlanFile() const { return root_.File("bin/config/qmBackupPlan.ini"); }

  static inline std::unique_ptr<ScratchDatabase> db_;
  EnvGuard registry_{"QUILLMARK_REGISTRY", root_.File("registry.ini")};
  ScratchFolder files_;  // the backup files, as the server sees them (the same computer here)
};

TEST_F(ShippedInstallation, TheActivatedPlanBacksUpDatabaseOneIntoTheLiteralFileName) {
  EXPECT_NE(ReadTextFile(PlanFile()).find("\nACTIVE=0\n"), std::string::npos);  // shipped inactive
  // The build writes both files beside qmConfig.ini.
  for (const char* name : {"qmDBTrans.ini", "qmBackupPlan.ini"}) {
    EXPECT_TRUE(fs::exists(IncludeTrailingPathDelimiter(GetProgramsDir()) + "config/" + name))
        << name;
  }

  // An older backup that a file name smuggling "action=2" into the command line would restore.
  const std::string old = files_.File("old");
  auto backup =
      ChildProcess::Start(std::vector<std::string>{root_.File("bin/stowhand"), "action=1",
                                                   "filename=" + old + ".bak", "connid=1"},
                          TStartOptions{SW_HIDE, -1, -1});
  ASSERT_TRUE(backup.has_value());
  ASSERT_TRUE(backup->WaitFor(60000));
  ASSERT_EQ(WEXITSTATUS(backup->Status()), 0);
  ChangeBackupTables(db_->Name());
  const auto changed = TableChecksums(db_->Name());

  const std::string odd = files_.File("x\" \"action=2\" \"filename=") + old;
  fs::create_directories(fs::path(odd).parent_path());
  // Activated as the window saves it (Monday to Friday), due since yesterday.
  WriteTextFile(PlanFile(), Plan("1", odd, "00:00:00", "62", Yesterday()));
  Start();
  ASSERT_TRUE(WaitUntil(
      [this] { return ReadTextFile(PlanFile()).find("NEXT=" + Yesterday()) == std::string::npos; },
      60000))
      << Trace();
  Stop();
  EXPECT_EQ(Trace(), "");
  const std::string written = odd + ".bak";
  ASSERT_TRUE(fs::exists(written)) << written;
  EXPECT_GT(fs::file_size(written), 0u);
  EXPECT_EQ(TableChecksums(db_->Name()), changed);  // backed up, nothing restored
}

// The plan's dated file name is easy to guess: a link planted there by another user must not make
// the backup (run as root by the service) replace the link's target. A link is followed only
// when it belongs to the process's user or the folder's owner and lies in a folder nobody else
// may write.
TEST_F(ShippedInstallation, APlannedBackupRefusesALinkSomeoneElseMayHavePlanted) {
  struct Case {
    const char* What;
    bool Shared;      // the folder may be written by others
    bool OtherOwner;  // the link belongs to another user
    bool Followed;
  };
  const Case cases[] = {
      {"another user's link", false, true, false},
      {"a link in a folder others may write", true, false, false},
      {"our own link in our own folder", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.OtherOwner && geteuid() != 0) {
      ADD_FAILURE() << "needs root to give a link to another user";
      continue;
    }
    ScratchFolder folder;
    if (c.Shared) {
      ASSERT_EQ(chmod(folder.Path().c_str(), 01777), 0);
    }
    const std::string victim =
        files_.File(std::string("victim-") + (c.Shared ? "s" : "p") + (c.OtherOwner ? "o" : "m"));
    WriteTextFile(victim, "unberührt");
    const std::string planned = folder.File("plan.bak");
    const std::string dated = PlanBackupFileName(planned, Now());
    fs::create_symlink(victim, dated);
    if (c.OtherOwner) {
      ASSERT_EQ(lchown(dated.c_str(), 54321, 54321), 0);
    }

    WriteTextFile(PlanFile(), Plan("1", planned, "00:00:00", "254", Yesterday()));
    fs::remove(root_.File("stderr.txt"));
    Start();
    ASSERT_TRUE(WaitUntil(
        [this] {
          return ReadTextFile(PlanFile()).find("NEXT=" + Yesterday()) == std::string::npos;
        },
        60000))
        << Trace();
    Stop();
    EXPECT_TRUE(fs::is_symlink(dated));
    const std::string stderrText = ReadTextFile(root_.File("stderr.txt"));
    if (c.Followed) {
      EXPECT_NE(ReadTextFile(victim).find("-- Dump completed"), std::string::npos);
      EXPECT_EQ(Trace(), "");
    } else {
      EXPECT_EQ(ReadTextFile(victim), "unberührt");
      EXPECT_NE(stderrText.find("Stowhand: Die Sicherungsdatei \"" + dated +
                                "\" wird nicht geschrieben: \"" + dated +
                                "\" ist ein symbolischer Verweis und "),
                std::string::npos)
          << stderrText;
      EXPECT_NE(Trace().find("endete mit dem Exitcode 1."), std::string::npos) << Trace();
    }
    fs::remove(root_.File("TarvikTrace.txt"));
  }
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

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
    ++count;
  }
  return count;
}

// A due backup whose database server does not answer (here: the configuration names a port on
// which nothing listens) waits for it, and the plan stays due: one line when the server is lost,
// however many checks follow, one when it is back, then the backup runs and its success is noted
// in the journal.
TEST_F(ShippedInstallation, ADueBackupWaitsForItsLostServerWithOneLineLostAndOneBack) {
  const std::string connection = root_.File("bin/config/qmConnection.ini");
  const std::string shipped = ReadTextFile(connection);
  const std::string port = "Port=" + std::to_string(GetTestDatabaseFacts().Port);
  ASSERT_NE(shipped.find(port), std::string::npos) << shipped;
  const int closed = ClosedPort();
  ASSERT_NE(closed, 0);
  std::string lost = shipped;
  lost.replace(lost.find(port), port.size(), "Port=" + std::to_string(closed));
  WriteTextFile(connection, lost);

  const std::string file = files_.File("planned.bak");
  WriteTextFile(PlanFile(), Plan("1", file, "00:00:00", "254", Yesterday()));
  const std::string dated = PlanBackupFileName(file, Now());
  Start();
  const std::string lostLine = "SvcBsDBBackup: Die Datenbank ist nicht erreichbar: ";
  ASSERT_TRUE(WaitUntil([&] { return Trace().find(lostLine) != std::string::npos; })) << Trace();
  Pause(500);  // checks every 20 ms here: many more while the server stays lost
  EXPECT_EQ(Count(Trace(), lostLine), 1u) << Trace();
  const std::string err = ReadTextFile(root_.File("stderr.txt"));
  EXPECT_EQ(Count(err, lostLine), 1u) << err;
  EXPECT_NE(err.find("antwortet nicht auf Port " + std::to_string(closed)), std::string::npos)
      << err;
  EXPECT_NE(err.find("wartet auf sie (nächster Versuch in 2 s"), std::string::npos) << err;
  EXPECT_NE(ReadTextFile(PlanFile()).find("NEXT=" + Yesterday()), std::string::npos);
  EXPECT_FALSE(fs::exists(dated));

  WriteTextFile(connection, shipped);  // the server is back
  ASSERT_TRUE(WaitUntil(
      [&] { return ReadTextFile(PlanFile()).find("NEXT=" + Yesterday()) == std::string::npos; },
      60000))
      << Trace();
  Stop();
  EXPECT_TRUE(fs::exists(dated)) << dated;
  const std::string backLine =
      "SvcBsDBBackup: Die Datenbank ist wieder erreichbar; die geplante "
      "Sicherung ";
  EXPECT_EQ(Count(Trace(), lostLine), 1u) << Trace();
  EXPECT_EQ(Count(Trace(), backLine), 1u) << Trace();
  const std::string all = ReadTextFile(root_.File("stderr.txt"));
  EXPECT_EQ(Count(all, backLine), 1u) << all;
  EXPECT_EQ(Count(all, "SvcBsDBBackup: Die geplante Sicherung ist gelungen: " + dated + ".\n"), 1u)
      << all;
  EXPECT_LT(all.find(backLine), all.find("ist gelungen")) << all;
}

}  // namespace
