// Backup and restore of a database of 500,000 rows (times --scale=N) through the SQL Server
// stand-in (BACKUP DATABASE / RESTORE DATABASE on a connection to master) against the least the
// plain tools need for the same result on the same data: mariadb-dump for the backup, and the
// command-line client loading the same backup file for the restore (into the database that holds
// the same content, as a restore over it does). Runs on the private test server (scripts/db-start)
// in a scratch database of its own.
// Before every restore, on either side, the database is made to differ from the source, and
// after it (both outside the timing) the restored database is compared with the source: the row
// count and the checksum of every table must be the source's, so a fast wrong restore (or one
// that does nothing) cannot pass; at the end the stand-in's own last backup is restored and
// compared the same way. The repetitions of the four benchmarks run interleaved in
// random order; the ratios of the medians are printed (goal: 1.1 at most for both) with the
// machine's load, beside the memory each side takes at its peak and holds afterwards.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchDatabase.h"
#include "bench/RatioReporter.h"
#include "bench/WideTable.h"
#include "platform/sql/SQLConnection.h"
#include "tests/support/TestDatabase.h"

extern char** environ;

namespace {

constexpr int kDefaultRows = 500000;
constexpr int kRepetitions = 5;

int g_rows = kDefaultRows;
std::string g_database;  // the scratch database of the run
std::string g_folder;    // where the backup files go
std::string g_restoreFile;

std::vector<std::string> ServerArguments() {
  const TestDatabaseFacts& f = GetTestDatabaseFacts();
  if (!f.Socket.empty()) return {"--socket=" + f.Socket};
  return {"--host=" + f.Host, "--port=" + std::to_string(f.Port), "--protocol=TCP"};
}

std::vector<std::string> DriverParams() {
  const TestDatabaseFacts& f = GetTestDatabaseFacts();
  std::vector<std::string> lines;
  if (!f.Socket.empty()) {
    lines = {"HostName=localhost", "Socket=" + f.Socket};
  } else {
    lines = {"HostName=" + f.Host, "Port=" + std::to_string(f.Port)};
  }
  lines.push_back("User_Name=" + f.User);
  lines.push_back("Password=" + f.Password);
  lines.push_back("DataBase=master");
  return lines;
}

// Runs a tool as the stand-in does (options on descriptor 3 from a pipe), standard input and
// output from and to files; its peak memory in kB.
long RunTool(std::vector<std::string> arguments, const std::string& input,
             const std::string& output) {
  const TestDatabaseFacts& f = GetTestDatabaseFacts();
  const std::string options = "[client]\nuser=" + f.User + "\npassword=" + f.Password + "\n";
  int pipeFds[2];
  if (pipe(pipeFds) != 0 || write(pipeFds[1], options.data(), options.size()) < 0) std::exit(1);
  close(pipeFds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.empty() ? "/dev/null" : output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 3);
  arguments.insert(arguments.begin() + 1, "--defaults-extra-file=/dev/fd/3");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (%d)\n", argv[0], status);
    std::exit(1);
  }
  return usage.ru_maxrss;
}

// The process's resident memory (VmRSS) and its peak (VmHWM) in kB; the peak can be reset.
long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  }
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// What a database holds: per table its rows and its checksum.
using Contents = std::map<std::string, std::pair<std::string, std::string>>;
Contents g_source;  // the source's, taken before the benchmarks

Contents ContentsOf(const std::string& database) {
  TestDbConnection db(database);
  Contents contents;
  for (const auto& row : db.Query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                                  "TABLE_SCHEMA = DATABASE() AND TABLE_TYPE = 'BASE TABLE'")) {
    const std::string table = row[0].value_or("");
    const auto checksum = db.Query("CHECKSUM TABLE `" + table + "` EXTENDED");
    contents[table] = {db.Scalar("SELECT COUNT(*) FROM `" + table + "`").value_or("?"),
                       checksum.empty() ? "?" : checksum[0][1].value_or("NULL")};
  }
  return contents;
}

// Whether the database holds what the source held; says what differs on standard error.
bool SameAsSource(const std::string& database) {
  const Contents restored = ContentsOf(database);
  if (restored == g_source) return true;
  for (const auto& [table, counts] : g_source) {
    const auto found = restored.find(table);
    std::fprintf(
        stderr, "table %s: source %s rows (checksum %s), restored %s\n", table.c_str(),
        counts.first.c_str(), counts.second.c_str(),
        found == restored.end()
            ? "nothing"
            : (found->second.first + " rows (checksum " + found->second.second + ")").c_str());
  }
  return false;
}

// Before a restore, outside its timing: the database is made to differ from the source (a row
// changed, one gone, one more), so that a restore that leaves it as it is cannot pass.
void Disturb(benchmark::State& state) {
  state.PauseTiming();
  TestDbConnection db(g_database);
  db.Execute("UPDATE BenchWide SET BwText = 'verändert' WHERE BwId = 1");
  db.Execute("DELETE FROM BenchWide WHERE BwId = 2");
  db.Execute("INSERT INTO BenchWide (BwId, BwPersId, BwBenutzerDef) VALUES (0, 0, 0)");
  state.ResumeTiming();
}

// After a restore, outside its timing: the restored database must be the source's.
void CheckRestore(benchmark::State& state) {
  state.PauseTiming();
  const bool same = SameAsSource(g_database);
  state.ResumeTiming();
  if (!same) state.SkipWithError("the restored database differs from the source");
}

TSQLConnection& Master() {
  static TSQLConnection connection;
  if (!connection.Connected()) {
    connection.SetDriverName("MSSQL");
    connection.SetLibraryName("libqmdbxmda.so");
    connection.SetGetDriverFunc("getSQLDriverMARIADB");
    connection.Params() = DriverParams();
    connection.Open();
  }
  return connection;
}

// Runs `step` once per iteration with the memory counters of our own process.
template <typename Step>
void InProcess(benchmark::State& state, Step step) {
  long peak = 0, held = 0;
  for (auto _ : state) {
    const long before = StatusKb("VmRSS:");
    ResetPeak();
    step();
    peak = StatusKb("VmHWM:") - before;
    held = StatusKb("VmRSS:") - before;
  }
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024;
  state.counters["held_MB"] = static_cast<double>(held) / 1024;
}

void BM_Backup_Dump(benchmark::State& state) {
  long peak = 0;
  for (auto _ : state) {
    std::vector<std::string> arguments = {"mariadb-dump"};
    for (const std::string& a : ServerArguments()) arguments.push_back(a);
    for (const char* option :
         {"--single-transaction", "--routines", "--triggers", "--events", "--hex-blob",
          "--default-character-set=utf8mb4", "--max-allowed-packet=1G", "--"})
      arguments.push_back(option);
    arguments.push_back(g_database);
    peak = RunTool(arguments, "", g_folder + "/dump.sql");
  }
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024;
}

void BM_Backup_StandIn(benchmark::State& state) {
  InProcess(state, [] {
    Master().ExecuteDirect("BACKUP DATABASE " + g_database + " TO DISK='" + g_folder +
                           "/standin.bak' WITH FORMAT, INIT");
  });
}

void BM_Restore_Client(benchmark::State& state) {
  long peak = 0;
  for (auto _ : state) {
    std::vector<std::string> arguments = {"mariadb"};
    for (const std::string& a : ServerArguments()) arguments.push_back(a);
    arguments.push_back("--database=" + g_database);
    Disturb(state);
    peak = RunTool(arguments, g_restoreFile, "");
    CheckRestore(state);
  }
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024;
}

void RestoreStandIn(const std::string& file) {
  Master().ExecuteDirect("RESTORE DATABASE " + g_database + " FROM DISK=N'" + file +
                         "' WITH FILE = 1, REPLACE");
}

void BM_Restore_StandIn(benchmark::State& state) {
  long peak = 0, held = 0;
  for (auto _ : state) {
    Disturb(state);
    const long before = StatusKb("VmRSS:");
    ResetPeak();
    RestoreStandIn(g_restoreFile);
    peak = StatusKb("VmHWM:") - before;
    held = StatusKb("VmRSS:") - before;
    CheckRestore(state);
  }
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024;
  state.counters["held_MB"] = static_cast<double>(held) / 1024;
}

BENCHMARK(BM_Backup_Dump)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Backup_StandIn)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Restore_Client)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Restore_StandIn)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  g_rows = kDefaultRows * BenchScale(argc, argv);
  // The repetitions of the benchmarks run interleaved, so that a slow phase of the shared server
  // falls on both sides.
  InitializeInterleaved(argc, argv, kRepetitions);
  if (!BenchDatabaseAnswers()) return 1;
  char folder[] = "/tmp/qm-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  g_folder = folder;
  RatioReporter reporter;
  const double loadBefore = LoadAverage();
  bool backupRestores = false;
  {
    ScratchDatabase scratch("backuprestore");
    g_database = scratch.Name();
    FillWideTable(g_database, g_rows);
    g_source = ContentsOf(g_database);
    // One backup file for all restores, so both sides load the same statements.
    g_restoreFile = g_folder + "/restore.bak";
    Master().ExecuteDirect("BACKUP DATABASE " + g_database + " TO DISK='" + g_restoreFile +
                           "' WITH FORMAT, INIT");
    std::ifstream file(g_restoreFile, std::ios::ate | std::ios::binary);
    std::printf("backup file: %.1f MB\n", static_cast<double>(file.tellg()) / 1e6);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The stand-in's own backup brings the source back as well.
    const std::string own = g_folder + "/standin.bak";
    if (std::ifstream(own).good()) {
      TestDbConnection(g_database).Execute("DELETE FROM BenchWide WHERE BwId % 3 = 0");
      RestoreStandIn(own);
      backupRestores = SameAsSource(g_database);
    }
    Master().Close();
  }
  for (const char* name : {"dump.sql", "standin.bak", "restore.bak"})
    std::remove((g_folder + "/" + name).c_str());
  rmdir(g_folder.c_str());
  const auto ratio = [&](const char* what, const char* ours, const char* bare) {
    const double a = reporter.MedianSeconds(ours);
    const double b = reporter.MedianSeconds(bare);
    if (a <= 0 || b <= 0) return;
    std::printf(
        "%s: %.2f (goal: 1.1 at most); %.0f ms against %.0f ms; peak %.0f MB against %.0f MB\n",
        what, a / b, a * 1e3, b * 1e3, reporter.MedianCounter(ours, "peak_MB"),
        reporter.MedianCounter(bare, "peak_MB"));
  };
  std::printf("%d rows; medians of %zu interleaved repetitions; load %.1f before, %.1f after\n",
              g_rows, reporter.Repetitions("BM_Restore_StandIn"), loadBefore, LoadAverage());
  ratio("backup: stand-in / mariadb-dump", "BM_Backup_StandIn", "BM_Backup_Dump");
  ratio("restore: stand-in / client load", "BM_Restore_StandIn", "BM_Restore_Client");
  std::printf("every restore compared with the source; the stand-in's own backup restores it: %s\n",
              backupRestores ? "yes" : "NO");
  benchmark::Shutdown();
  return 0;
}
