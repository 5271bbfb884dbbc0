// What the database server itself says a benchmark's run cost it: the statements it counted
// (SHOW GLOBAL STATUS: Questions and the Com_* counters of the statements the programs send) and
// the CPU time of the server process (utime + stime of /proc/<pid>/stat, its threads that ended
// included).
//
// The counters are the whole server's, so they are the benchmark's only on a server nobody else
// uses at that moment: run with --own-server (OwnServer below) for figures no other program can
// touch. They are read on the probe's own connection, and the status queries the probe itself
// sends between two readings (measured when it starts) are taken off.
#pragma once

#include <benchmark/benchmark.h>
#include <mysql.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BareClient.h"

// The counters of SHOW GLOBAL STATUS a probe reads: every statement (Questions) and those a
// recalculation sends by kind.
inline const std::vector<std::string>& ServerCounterNames() {
  static const std::vector<std::string> names = {
      "Questions",        "Com_select",       "Com_insert",     "Com_insert_select",
      "Com_update",       "Com_update_multi", "Com_delete",     "Com_delete_multi",
      "Com_begin",        "Com_commit",       "Com_rollback",   "Com_savepoint",
      "Com_stmt_execute", "Com_set_option",   "Com_show_status"};
  return names;
}

struct ServerReading {
  std::map<std::string, double> Status;
  double CpuSeconds = 0;
};

class ServerProbe {
 public:
  explicit ServerProbe(const std::string& database) : mysql_(BareConnect(database.c_str())) {
    pid_ = FindPid();
    // What two readings with nothing between them count: the probe's own status query.
    const ServerReading a = Read();
    const ServerReading b = Read();
    for (const auto& [name, value] : b.Status) own_[name] = value - a.Status.at(name);
  }
  ~ServerProbe() { mysql_close(mysql_); }
  ServerProbe(const ServerProbe&) = delete;
  ServerProbe& operator=(const ServerProbe&) = delete;

  bool KnowsCpu() const { return pid_ > 0; }

  ServerReading Read() {
    ServerReading reading;
    std::string sql = "SHOW GLOBAL STATUS WHERE Variable_name IN (";
    bool first = true;
    for (const std::string& name : ServerCounterNames()) {
      sql += (first ? "'" : ", '") + name + "'";
      first = false;
    }
    sql += ")";
    for (const std::string& name : ServerCounterNames()) reading.Status[name] = 0;
    if (mysql_real_query(mysql_, sql.data(), sql.size()) == 0) {
      if (MYSQL_RES* result = mysql_store_result(mysql_)) {
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
          if (row[0] != nullptr && row[1] != nullptr) {
            reading.Status[row[0]] = std::strtod(row[1], nullptr);
          }
        }
        mysql_free_result(result);
      }
    } else {
      std::fprintf(stderr, "server status: %s\n", mysql_error(mysql_));
    }
    reading.CpuSeconds = ProcessCpuSeconds(pid_);
    return reading;
  }

  // The counters between `before` and now, the probe's own query taken off, divided by `per`, as
  // "srv_<name>" (Questions as "srv_statements") and the server's CPU as "srv_cpu_ms".
  void Note(benchmark::State& state, const ServerReading& before, double per) {
    const ServerReading after = Read();
    for (const auto& [name, value] : after.Status) {
      const double delta = value - before.Status.at(name) - own_[name];
      const std::string key = name == "Questions" ? "statements" : name.substr(4);
      state.counters["srv_" + key] = delta / per;
    }
    state.counters["srv_cpu_ms"] = (after.CpuSeconds - before.CpuSeconds) * 1e3 / per;
  }

 private:
  // The server's process: the pid file it names, else the one scripts/db-start keeps.
  int FindPid() {
    std::string file;
    const char* q = "SELECT @@pid_file, @@datadir";
    if (mysql_real_query(mysql_, q, std::strlen(q)) == 0) {
      if (MYSQL_RES* result = mysql_store_result(mysql_)) {
        if (MYSQL_ROW row = mysql_fetch_row(result); row != nullptr && row[0] != nullptr) {
          file = row[0];
          if (!file.empty() && file[0] != '/' && row[1] != nullptr) {
            file = std::string(row[1]) + "/" + file;
          }
        }
        mysql_free_result(result);
      }
    }
    std::ifstream in(file);
    int pid = 0;
    if (!(in >> pid) || pid <= 0 || ProcessCpuSeconds(pid) < 0) {
      std::fprintf(stderr, "the server's process is unknown (%s): no server CPU\n", file.c_str());
      return 0;
    }
    return pid;
  }

  // utime + stime of the process (its ended threads included), in seconds; -1 when unreadable.
  static double ProcessCpuSeconds(int pid) {
    if (pid <= 0) return -1;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Fields 3 (state) to 13 come before utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i) fields >> field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  MYSQL* mysql_;
  int pid_ = 0;
  std::map<std::string, double> own_;
};

// A MariaDB server of the benchmark's own ("--own-server" on the command line, taken out of the
// arguments): set up in a new folder under the system's temporary folder with the settings of the
// project's test server, on a free loopback port, the project's user created; the test database
// facts point to it (QM_DB_HOST, QM_DB_PORT, QM_DB_SOCKET), so everything the benchmark runs
// goes there and the server's counters are the benchmark's alone. Stopped and removed at the end.
class OwnServer {
 public:
  OwnServer(int& argc, char** argv) {
    int kept = 1;
    bool wanted = false;
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--own-server") == 0) {
        wanted = true;
      } else {
        argv[kept++] = argv[i];
      }
    }
    argc = kept;
    if (wanted) Start();
  }
  ~OwnServer() { Stop(); }
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  bool Failed() const { return failed_; }
  bool Running() const { return !dir_.empty() && !failed_; }

 private:
  void Start() {
    char pattern[] = "/tmp/qm-bench-server-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      failed_ = true;
      return;
    }
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/tmp");
    {
      std::ofstream init(dir_ + "/init.sql");
      init << "CREATE USER IF NOT EXISTS 'quillmark'@'127.0.0.1' IDENTIFIED BY 'quillmark';\n"
              "GRANT ALL PRIVILEGES ON *.* TO 'quillmark'@'127.0.0.1';\n"
              "CREATE USER IF NOT EXISTS 'quillmark'@'localhost' IDENTIFIED BY 'quillmark';\n"
              "GRANT ALL PRIVILEGES ON *.* TO 'quillmark'@'localhost';\n";
    }
    const std::string user = geteuid() == 0 ? " --user=root" : "";
    const std::string common =
        " --no-defaults" + user + " --datadir=" + dir_ + "/data --tmpdir=" + dir_ + "/tmp";
    if (std::system(("mariadb-install-db" + common +
                     " --auth-root-authentication-method=socket --skip-test-db "
                     "--skip-name-resolve >" +
                     dir_ + "/install.log 2>&1")
                        .c_str()) != 0) {
      std::fprintf(stderr, "own server: set-up failed, see %s/install.log\n", dir_.c_str());
      failed_ = true;
      return;
    }
    const int port = 20000 + static_cast<int>(getpid() % 20000);
    const std::string socket = dir_ + "/s.sock";
    const std::string server =
        "mariadbd" + common + " --socket=" + socket + " --port=" + std::to_string(port) +
        " --bind-address=127.0.0.1 --skip-name-resolve --pid-file=" + dir_ +
        "/pid --log-error=" + dir_ + "/server.log --init-file=" + dir_ +
        "/init.sql --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci "
        "--max-connections=500 --max-allowed-packet=256M --innodb-buffer-pool-size=256M "
        "--innodb-flush-log-at-trx-commit=2 --innodb-doublewrite=0 --sync-binlog=0";
    // A watchdog beside the server stops it and removes its folder once the benchmark is gone,
    // also when the benchmark was killed and its own Stop never ran.
    const std::string start = "setsid sh -c '" + server +
                              " </dev/null >/dev/null 2>&1 & s=$!; while kill -0 " +
                              std::to_string(getpid()) +
                              " 2>/dev/null && kill -0 $s 2>/dev/null; do sleep 1; done; kill $s "
                              "2>/dev/null; wait $s; rm -rf " +
                              dir_ + "' </dev/null >/dev/null 2>&1 &";
    if (std::system(start.c_str()) != 0) {
      failed_ = true;
      return;
    }
    for (int i = 0; i < 600; ++i) {
      MYSQL* mysql = mysql_init(nullptr);
      const bool up = mysql_real_connect(mysql, "127.0.0.1", "quillmark", "quillmark", nullptr,
                                         port, nullptr, 0) != nullptr;
      if (up) {
        // The test database the benchmarks ask for before they make their scratch databases.
        const char* name = std::getenv("QM_DB_NAME");
        const std::string create =
            "CREATE DATABASE IF NOT EXISTS `" +
            std::string(name != nullptr && *name != '\0' ? name : "quillmark_test") +
            "` CHARACTER SET utf8mb4";
        mysql_real_query(mysql, create.data(), create.size());
      }
      mysql_close(mysql);
      if (up) {
        setenv("QM_DB_HOST", "127.0.0.1", 1);
        setenv("QM_DB_PORT", std::to_string(port).c_str(), 1);
        setenv("QM_DB_SOCKET", socket.c_str(), 1);
        setenv("QM_DB_USER", "quillmark", 1);
        setenv("QM_DB_PASSWORD", "quillmark", 1);
        std::fprintf(stderr, "own server on port %d in %s\n", port, dir_.c_str());
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "own server: no answer, see %s/server.log\n", dir_.c_str());
    failed_ = true;
  }

  void Stop() {
    if (dir_.empty()) return;
    std::ifstream in(dir_ + "/pid");
    int pid = 0;
    if (in >> pid && pid > 0 && kill(pid, SIGTERM) == 0) {
      for (int i = 0; i < 600 && kill(pid, 0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string dir_;
  bool failed_ = false;
};
