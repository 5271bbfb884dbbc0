/*
 * Runs a MariaDB server of a test's own through shell commands, with every file it uses (data,
 * tmp, socket, pid file, logs, init.sql) below the given folder. The constructor picks a free
 * loopback port, writes an init file that creates the project's TCP user, runs mariadb-install-db
 * into dir/data and assembles the start command. Start launches that command in the background and
 * polls with the command-line client until a query succeeds. Stop signals the pid that the server
 * wrote to its pid file. Client is the path every query takes, and CreateDatabase feeds each
 * schema file through it.
 */
#include "tests/support/PrivateServer.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/sql/mariadb/SessionSqlMode.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/WaitUntil.h"

namespace {

// std::system returns a wait status, not an exit code; a shell that did not exit normally (killed
// by a signal) gives -1, which every caller's comparison with 0 treats as failure.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep spaces and shell characters in paths literal, so a path passed here must not
// itself hold a single quote.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

// sin_port stays 0 from the value-initialisation, so bind lets the kernel choose a free port, and
// getsockname reads back which one it chose.
int FreeLoopbackPort() {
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

PrivateServer::PrivateServer(const std::string& dir) : dir_(dir), port_(FreeLoopbackPort()) {
  // mariadbd refuses to run as root unless told so with --user=root; the same words go to the
  // install step and the start command.
  const std::string user = geteuid() == 0 ? " --user=root" : "";
  // The server runs this file at every start (--init-file), so the user exists before the first
  // Client call; IF NOT EXISTS lets a restart on the same data folder run it again.
  WriteTextFile(dir_ + "/init.sql",
                "CREATE USER IF NOT EXISTS 'quillmark'@'127.0.0.1' IDENTIFIED BY 'quillmark';\n"
                "GRANT ALL PRIVILEGES ON *.* TO 'quillmark'@'127.0.0.1';\n");
  // A temporary folder of its own: servers that set themselves up at the same moment in one
  // shared folder take each other's temporary tables, and the set-up fails.
  std::filesystem::create_directories(dir_ + "/tmp");
  const std::string tmp = " --tmpdir=" + Quoted(dir_ + "/tmp");
  installed_ = Shell("mariadb-install-db --no-defaults" + user +
                     " --datadir=" + Quoted(dir_ + "/data") + tmp +
                     " --auth-root-authentication-method=socket --skip-test-db "
                     "--skip-name-resolve >" +
                     Quoted(dir_ + "/install.log") + " 2>&1") == 0;
  // setsid and the trailing & detach the server, so Shell returns at once with the launching
  // shell's status; whether the server really came up is learnt only by Start's polling.
  start_ = "setsid mariadbd --no-defaults" + user + " --datadir=" + Quoted(dir_ + "/data") + tmp +
           " --socket=" + Quoted(dir_ + "/s.sock") + " --port=" + std::to_string(port_) +
           " --bind-address=127.0.0.1 --skip-name-resolve --pid-file=" + Quoted(dir_ + "/pid") +
           " --log-error=" + Quoted(dir_ + "/server.log") +
           " --init-file=" + Quoted(dir_ + "/init.sql") +
           " --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci "
           "--innodb-buffer-pool-size=32M --innodb-flush-log-at-trx-commit=2 </dev/null "
           ">/dev/null 2>&1 &";
}

PrivateServer::~PrivateServer() { Stop(); }

bool PrivateServer::Start() {
  if (Shell(start_) != 0) return false;
  // A started process is not enough: readiness means a SELECT 1 over TCP as the project's user
  // succeeds, which also needs init.sql to have run.
  return WaitUntil([this] { return Client("-e 'SELECT 1'") == 0; }, 60000, 50);
}

void PrivateServer::Stop() {
  const std::string pidText = ReadTextFile(dir_ + "/pid");
  // No pid file means the server never wrote one or Stop already ran, so the destructor after a
  // failed start or a second Stop does nothing.
  if (pidText.empty()) return;
  const int pid = std::stoi(pidText);
  // kill with signal 0 fails once the process has gone, which ends the wait; removing the pid file
  // afterwards makes a later Stop a no-op.
  if (kill(pid, SIGTERM) == 0) {
    WaitUntil([pid] { return kill(pid, 0) != 0; }, 60000, 50);
  }
  std::filesystem::remove(dir_ + "/pid");
}

int PrivateServer::Client(const std::string& arguments) const {
  // The init command puts the client's session into the system's own SQL mode; all output is
  // discarded, so only the exit status reports.
  return Shell("mariadb --no-defaults -h127.0.0.1 -P" + std::to_string(port_) +
               " -uquillmark -pquillmark --init-command=\"SET SESSION sql_mode='" +
               std::string(kSessionSqlMode) + "'\" " + arguments + " >/dev/null 2>&1");
}

bool PrivateServer::CreateDatabase(const std::string& name) const {
  if (Client("-e 'CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4'") != 0) return false;
  // Files load in the sorted order of SchemaFileNames, each through the client's standard input;
  // the first file that fails stops the load.
  for (const std::string& file : SchemaFileNames()) {
    if (Client(name + " <" + Quoted(file)) != 0) return false;
  }
  return true;
}

// Install log first, then the server's own log; a missing file adds nothing.
std::string PrivateServer::Log() const {
  return ReadTextFile(dir_ + "/install.log") + ReadTextFile(dir_ + "/server.log");
}
