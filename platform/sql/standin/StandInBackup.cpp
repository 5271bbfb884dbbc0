#include "platform/sql/standin/StandInBackup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <mysql.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <utility>

#include "platform/base/AsciiText.h"
#include "platform/base/Exceptions.h"
#include "platform/base/SystemErrorText.h"
#include "platform/sql/kit/SqlDriverKit.h"
#include "platform/sql/mariadb/MariaDbSession.h"
#include "platform/sql/standin/StandInBackupReader.h"
#include "platform/sql/standin/StandInSeal.h"

extern char** environ;

namespace {

constexpr unsigned kConnectTimeout = 30;
// The largest packet the tools and our connections send or take (the protocol's limit): every
// row the server holds fits.
constexpr unsigned long kMaxPacket = 1UL << 30;
constexpr const char* kMaxPacketOption = "--max-allowed-packet=1G";
// How much of the client's error line a message keeps.
constexpr size_t kErrorChars = 300;

constexpr std::string_view kDefaultsLine = "-- Database defaults: ";
constexpr const char* kJournal = "qm_restore_journal";
constexpr const char* kJournalSwapped = "qm_restore_swapped";
constexpr const char* kOldSuffix = "_old";
// The journal's row that holds its seal (StandInSeal.h).
constexpr int kSealSeq = -1;
constexpr const char* kSealKind = "seal";

// How long the swap waits for the tables' metadata locks: a client idle inside a transaction
// that read a table holds them, and while the swap waits every other reader of the table waits
// behind it.
constexpr long kSwapLockWaitSeconds = 10;
// The server's error when a lock is not had within lock_wait_timeout.
constexpr unsigned kLockWaitTimeout = 1205;

std::string ErrnoText(int error) { return SystemErrorText(error); }

// `text` cut after `chars` characters (whole UTF-8 characters), marked when cut.
std::string Cut(const std::string& text, size_t chars) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == chars)
      return text.substr(0, i) + " …";
  }
  return text;
}

std::string Folder(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

bool IsSystemDatabase(const std::string& name) {
  for (const char* system :
       {"mysql", "information_schema", "performance_schema", "sys", "master"}) {
    if (EqualsNoCase(name, system)) return true;
  }
  return false;
}

// A character set or collation name as the server writes it.
bool IsPlainName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string HexLiteral(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (bytes.empty()) return "''";
  std::string hex = "0x";
  hex.reserve(2 + bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

#ifdef QM_FAULT_POINTS
// A point at which a test stops the process (QM_STANDIN_HALT=point:KILL, :TERM or :INT), to show
// what an interruption there leaves behind, or holds it (:STOP) until it sends SIGCONT, to act
// at that point itself. Only the tests' copy of the driver has these points.
void HaltPoint(std::string_view point) {
  const char* halt = std::getenv("QM_STANDIN_HALT");
  if (halt == nullptr) return;
  const std::string_view value(halt);
  const size_t colon = value.find(':');
  if (value.substr(0, colon) != point) return;
  const std::string_view signal =
      colon == std::string_view::npos ? "KILL" : value.substr(colon + 1);
  raise(signal == "TERM"   ? SIGTERM
        : signal == "INT"  ? SIGINT
        : signal == "STOP" ? SIGSTOP
                           : SIGKILL);
}
// A limit a test sets lower than the shipped one (QM_STANDIN_LOCK_WAIT in seconds,
// QM_STANDIN_STATEMENT_LIMIT in bytes), so that it shows without waiting or writing as long.
long TestLimit(const char* name, long shipped) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return shipped;
  return std::strtol(value, nullptr, 10);
}
#else
// The shipped driver stops nowhere, whatever its environment holds.
void HaltPoint(std::string_view) {}
long TestLimit(const char*, long shipped) { return shipped; }
#endif

// --- our own connections -------------------------------------------------------------------------

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// A connection of our own, with the session's server and account. A control connection reads
// texts as the session does (NO_BACKSLASH_ESCAPES); any other starts as the command-line client
// does, in the server's default sql_mode.
class ServerLink {
 public:
  ServerLink(const SqlConnectInfo& info, bool control) {
    const SqlParams params(info.Params);
    const SqlHost host = SplitSqlHost(params.Host());
    const std::string socket = params.Socket();
    const unsigned port = params.Port();
    const unsigned timeout = params.ConnectTimeout(kConnectTimeout);
    mysql_ = mysql_init(nullptr);
    if (mysql_ == nullptr) throw EDatabaseError("MariaDB: Verbindung kann nicht angelegt werden.");
    mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_optionsv(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(mysql_, MYSQL_OPT_MAX_ALLOWED_PACKET, &kMaxPacket);
    const unsigned noLocalFiles = 0;
    mysql_optionsv(mysql_, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
    if (port != 0 && socket.empty()) {
      const unsigned protocol = MYSQL_PROTOCOL_TCP;
      mysql_optionsv(mysql_, MYSQL_OPT_PROTOCOL, &protocol);
    }
    if (mysql_real_connect(
            mysql_, host.Host.c_str(), params.User().c_str(), params.Password().c_str(), nullptr,
            port, socket.empty() ? nullptr : socket.c_str(), CLIENT_MULTI_RESULTS) == nullptr) {
      const ESqlError error = Failure(mysql_error(mysql_));
      mysql_close(mysql_);
      throw error;
    }
    if (control) {
      // Foreign keys of other databases may name the old tables that a restore drops.
      std::string error;
      if (!TryExec("SET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_BACKSLASH_ESCAPES', "
                   "SESSION foreign_key_checks = 0",
                   error)) {
        const ESqlError failure = Failure(mysql_error(mysql_));
        mysql_close(mysql_);
        throw failure;
      }
    }
  }
  ~ServerLink() { mysql_close(mysql_); }
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  MYSQL* Handle() const { return mysql_; }

  // Runs a statement, any rows discarded; false with the client's error line
  // ("ERROR 1146 (42S02): ...") on failure, whose number LastError() then gives.
  bool TryExec(std::string_view sql, std::string& error) {
    lastError_ = 0;
    lastState_.clear();
    int status = mysql_real_query(mysql_, sql.data(), sql.size());
    while (status == 0) {
      if (MYSQL_RES* result = mysql_store_result(mysql_)) {
        mysql_free_result(result);
      } else if (mysql_field_count(mysql_) != 0) {
        status = 1;
        break;
      }
      status = mysql_next_result(mysql_);
      if (status == -1) return true;
    }
    lastError_ = mysql_errno(mysql_);
    lastState_ = mysql_sqlstate(mysql_);
    error = "ERROR " + std::to_string(lastError_) + " (" + lastState_ + "): " + mysql_error(mysql_);
    return false;
  }
  unsigned LastError() const { return lastError_; }
  // `message` as the error of the link's last failure, with the server's number and SQLSTATE, so
  // that whoever decides on it further up has them whatever the message says.
  ESqlError Failure(const std::string& message) const {
    const unsigned number = lastError_ != 0 ? lastError_ : mysql_errno(mysql_);
    const std::string state = lastError_ != 0 ? lastState_ : std::string(mysql_sqlstate(mysql_));
    return ESqlError(message, static_cast<int>(number), state);
  }
  void Exec(std::string_view sql) {
    std::string error;
    if (!TryExec(sql, error)) throw Failure(mysql_error(mysql_));
  }
  Rows Query(const std::string& sql) {
    lastError_ = 0;
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) throw Failure(mysql_error(mysql_));
    MYSQL_RES* result = mysql_store_result(mysql_);
    if (result == nullptr) throw Failure(mysql_error(mysql_));
    Rows rows;
    const unsigned fields = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
      const unsigned long* lengths = mysql_fetch_lengths(result);
      std::vector<std::optional<std::string>>& cells = rows.emplace_back();
      for (unsigned i = 0; i < fields; ++i) {
        if (row[i] == nullptr) {
          cells.emplace_back();
        } else {
          cells.emplace_back(std::string(row[i], lengths[i]));
        }
      }
    }
    mysql_free_result(result);
    return rows;
  }
  std::optional<std::string> Scalar(const std::string& sql) {
    const Rows rows = Query(sql);
    if (rows.empty() || rows[0].empty()) return std::nullopt;
    return rows[0][0];
  }

 private:
  MYSQL* mysql_ = nullptr;
  unsigned lastError_ = 0;
  std::string lastState_;
};

std::string Q(const std::string& name) { return StandInQuoteName(name); }
std::string Lit(const std::string& text) { return StandInQuoteText(text); }

bool DatabaseExists(ServerLink& link, const std::string& database) {
  return link
      .Scalar("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = " +
              Lit(database))
      .has_value();
}

bool TableExists(ServerLink& link, const std::string& database, const std::string& table) {
  return link
      .Scalar("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
              Lit(database) + " AND TABLE_NAME = " + Lit(table))
      .has_value();
}

// "CHARACTER SET x COLLATE y" of an existing database.
std::optional<std::string> DatabaseDefaults(ServerLink& link, const std::string& database) {
  const Rows rows = link.Query(
      "SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA "
      "WHERE SCHEMA_NAME = " +
      Lit(database));
  if (rows.empty() || !rows[0][0] || !rows[0][1]) return std::nullopt;
  return "CHARACTER SET " + *rows[0][0] + " COLLATE " + *rows[0][1];
}

// Drops the views, triggers, routines and events of `database`: what RENAME TABLE does not move.
void DropObjects(ServerLink& link, const std::string& database) {
  const std::string db = Lit(database);
  for (const auto& row :
       link.Query("SELECT TABLE_NAME FROM information_schema.VIEWS WHERE TABLE_SCHEMA = " + db))
    link.Exec("DROP VIEW IF EXISTS " + Q(database) + "." + Q(*row[0]));
  for (const auto& row : link.Query(
           "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = " + db))
    link.Exec("DROP TRIGGER IF EXISTS " + Q(database) + "." + Q(*row[0]));
  for (const auto& row :
       link.Query("SELECT ROUTINE_TYPE, ROUTINE_NAME FROM information_schema.ROUTINES WHERE "
                  "ROUTINE_SCHEMA = " +
                  db + " AND ROUTINE_TYPE IN ('PROCEDURE', 'FUNCTION')"))
    link.Exec("DROP " + *row[0] + " IF EXISTS " + Q(database) + "." + Q(*row[1]));
  for (const auto& row :
       link.Query("SELECT EVENT_NAME FROM information_schema.EVENTS WHERE EVENT_SCHEMA = " + db))
    link.Exec("DROP EVENT IF EXISTS " + Q(database) + "." + Q(*row[0]));
}

// --- the dump file -------------------------------------------------------------------------------

struct DumpFacts {
  std::string Database;  // from the dump's header, "" when it names none
  std::string Server;
  std::optional<std::string> Defaults;  // "CHARACTER SET x COLLATE y" when the file carries them
  int64_t Size = 0;
};

std::string HeaderValue(const std::string& head, std::string_view key) {
  const size_t at = head.find(key);
  if (at == std::string::npos) return "";
  const size_t begin = at + key.size();
  size_t end = begin;
  while (end < head.size() && head[end] != '\n' && head[end] != '\r' && head[end] != ' ' &&
         head[end] != '\t')
    ++end;
  return head.substr(begin, end - begin);
}

// "CHARACTER SET x COLLATE y" from our own line after the closing line, as written; nullopt for
// anything else.
std::optional<std::string> DefaultsOf(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  char charset[65] = {}, collation[65] = {};
  int end = 0;
  const std::string text(line);
  if (std::sscanf(text.c_str(), "CHARACTER SET %64s COLLATE %64s%n", charset, collation, &end) !=
          2 ||
      static_cast<size_t>(end) != text.size() || !IsPlainName(charset) || !IsPlainName(collation))
    return std::nullopt;
  return std::string("CHARACTER SET ") + charset + " COLLATE " + collation;
}

bool IsBlankText(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// A dump that the tool wrote completely: its header at the start, its closing line at the end,
// after which only our own line with the database's defaults may follow: anything else there
// (statements someone appended) makes it no complete dump.
DumpFacts CheckDumpFile(const std::string& file) {
  // Not blocking: a FIFO in place of the file would wait for a writer.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = fd < 0 ? errno : (S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    if (fd >= 0) close(fd);
    throw EDatabaseError("Die Sicherungsdatei \"" + file +
                         "\" kann nicht gelesen werden: " + ErrnoText(error));
  }
  std::string head(4096, '\0');
  std::string tail(1024, '\0');
  const ssize_t headSize = pread(fd, head.data(), head.size(), 0);
  const off_t tailStart = std::max<off_t>(0, info.st_size - static_cast<off_t>(tail.size()));
  const ssize_t tailSize = pread(fd, tail.data(), tail.size(), tailStart);
  close(fd);
  head.resize(static_cast<size_t>(std::max<ssize_t>(headSize, 0)));
  tail.resize(static_cast<size_t>(std::max<ssize_t>(tailSize, 0)));
  const bool header = head.find("-- MariaDB dump") != std::string::npos ||
                      head.find("-- MySQL dump") != std::string::npos;
  const size_t completed = tail.rfind("\n-- Dump completed");
  bool complete = header && completed != std::string::npos;
  DumpFacts facts;
  if (complete) {
    // After the closing line: blanks, our line with the defaults, blanks.
    const size_t lineEnd = tail.find('\n', completed + 1);
    std::string_view rest =
        lineEnd == std::string::npos ? std::string_view() : std::string_view(tail).substr(lineEnd);
    const size_t ours = rest.find(kDefaultsLine);
    if (ours != std::string_view::npos && IsBlankText(rest.substr(0, ours))) {
      const std::string_view line = rest.substr(ours + kDefaultsLine.size());
      const size_t end = std::min(line.find('\n'), line.size());
      facts.Defaults = DefaultsOf(line.substr(0, end));
      complete = facts.Defaults.has_value();
      rest = line.substr(end);
    }
    complete = complete && IsBlankText(rest);
  }
  if (!complete) {
    throw EDatabaseError("Die Datei \"" + file + "\" ist keine vollständige Datenbanksicherung.");
  }
  facts.Size = info.st_size;
  // The name runs to the end of its line: a name may hold blanks.
  const size_t name = head.find("Database: ");
  if (name != std::string::npos) {
    const size_t begin = name + std::strlen("Database: ");
    size_t end = std::min(head.find('\n', begin), head.size());
    while (end > begin && (head[end - 1] == '\r' || head[end - 1] == ' ')) --end;
    facts.Database = head.substr(begin, end - begin);
  }
  facts.Server = HeaderValue(head, "-- Host: ");
  return facts;
}

// --- the dump tool -------------------------------------------------------------------------------

// The folders a dump tool is taken from: the programs' own folder, then the system's fixed
// folders; never the current folder or PATH, which whoever starts a program as root may have
// set to a folder with a planted program of that name. The tests' copy of the driver takes a
// folder of the test's first (QM_STANDIN_TOOLS), to watch what the tool is given.
std::vector<std::string> ToolFolders() {
  std::vector<std::string> folders;
#ifdef QM_FAULT_POINTS
  if (const char* tools = std::getenv("QM_STANDIN_TOOLS"); tools != nullptr && *tools == '/') {
    folders.emplace_back(tools);
  }
#endif
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    std::string program(path, static_cast<size_t>(length));
    const size_t slash = program.rfind('/');
    if (slash != std::string::npos && slash > 0) folders.push_back(program.substr(0, slash));
  }
  for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
    folders.emplace_back(folder);
  return folders;
}

// The first executable of these names in ToolFolders.
std::string FindTool(std::initializer_list<const char*> names) {
  const std::vector<std::string> folders = ToolFolders();
  for (const char* name : names) {
    for (const std::string& folder : folders) {
      const std::string candidate = folder + "/" + name;
      struct stat info {};
      if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
  }
  throw EDatabaseError(std::string("Das Programm ") + *names.begin() +
                       " ist nicht installiert (nicht im Ordner der Programme, in /usr/sbin, "
                       "/usr/bin, /sbin oder /bin gefunden).");
}

// A value of an options file in double quotes, with the escapes the tools read there.
std::string OptionValue(const std::string& value) {
  std::string quoted = "\"";
  for (char c : value) {
    switch (c) {
      case '\\':
        quoted += "\\\\";
        break;
      case '"':
        quoted += "\\\"";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        quoted += c;
    }
  }
  return quoted + "\"";
}

// The descriptor on which the tool reads its options (user and password), from a pipe.
constexpr int kOptionsFd = 3;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EDatabaseError("Die Daten für das Programm können nicht übergeben werden: " +
                           ErrnoText(errno));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// The process of the running tool and the partial backup file, for the signal handler.
volatile sig_atomic_t g_toolPid = 0;
char g_partialFile[PATH_MAX] = {};
struct sigaction g_previousTerm {};
struct sigaction g_previousInt {};

// SIGTERM or SIGINT during a backup: the tool is stopped and the partial file removed, then the
// signal takes the effect it had before. A signal the process ignores (a shell leaves SIGINT
// ignored for the jobs it starts in the background) stays ignored: it is no request to stop, and
// the tool, which inherits the ignoring, goes on too.
void OnStopSignal(int signal) {
  const int savedErrno = errno;
  if (g_toolPid > 0) kill(static_cast<pid_t>(g_toolPid), SIGTERM);
  if (g_partialFile[0] != '\0') unlink(g_partialFile);
  sigaction(signal, signal == SIGTERM ? &g_previousTerm : &g_previousInt, nullptr);
  raise(signal);
  errno = savedErrno;
}

class StopSignalGuard {
 public:
  explicit StopSignalGuard(const std::string& partialFile) {
    std::snprintf(g_partialFile, sizeof g_partialFile, "%s", partialFile.c_str());
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const auto& [number, previous] :
         {std::pair{SIGTERM, &g_previousTerm}, std::pair{SIGINT, &g_previousInt}}) {
      sigaction(number, nullptr, previous);
      const bool ignored =
          (previous->sa_flags & SA_SIGINFO) == 0 && previous->sa_handler == SIG_IGN;
      if (!ignored) sigaction(number, &action, nullptr);
    }
  }
  ~StopSignalGuard() {
    sigaction(SIGTERM, &g_previousTerm, nullptr);
    sigaction(SIGINT, &g_previousInt, nullptr);
    g_partialFile[0] = '\0';
  }
  StopSignalGuard(const StopSignalGuard&) = delete;
  StopSignalGuard& operator=(const StopSignalGuard&) = delete;
};

// The tool's arguments for the session's server; `options` receives its options file.
std::vector<std::string> ToolArguments(const MariaDbSession& session, const std::string& tool,
                                       std::string& options) {
  const SqlParams params(session.ConnectInfo().Params);
  options = "[client]\nuser=" + OptionValue(params.User()) +
            "\npassword=" + OptionValue(params.Password()) + "\n";
  // The options file must be the first argument.
  std::vector<std::string> arguments = {
      tool, "--defaults-extra-file=/dev/fd/" + std::to_string(kOptionsFd)};
  // The same choice of server as the session's (MariaDbSession).
  const SqlHost host = SplitSqlHost(params.Host());
  const std::string socket = params.Socket();
  const unsigned port = params.Port();
  if (!host.Host.empty()) arguments.push_back("--host=" + host.Host);
  if (port != 0) arguments.push_back("--port=" + std::to_string(port));
  if (!socket.empty()) arguments.push_back("--socket=" + socket);
  if (port != 0 && socket.empty()) arguments.push_back("--protocol=TCP");
  return arguments;
}

// Runs a tool without a shell: its options on descriptor 3 from a pipe, standard input
// /dev/null, standard output into `output` (an open file), standard error into `messages`. The
// wait status (0 when it succeeded); -1 when it cannot be started.
int RunTool(const std::vector<std::string>& arguments, const std::string& options, int output,
            std::string& messages) {
  int optionsPipe[2];
  int errorPipe[2];
  if (pipe2(optionsPipe, O_CLOEXEC) != 0) {
    throw EDatabaseError("Die Daten für das Programm können nicht übergeben werden: " +
                         ErrnoText(errno));
  }
  Fd optionsRead(optionsPipe[0]), optionsWrite(optionsPipe[1]);
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    throw EDatabaseError("Die Ausgabe des Programms kann nicht gelesen werden: " +
                         ErrnoText(errno));
  }
  Fd errorRead(errorPipe[0]), errorWrite(errorPipe[1]);
  // Options are a few hundred bytes: the pipe holds them before the tool starts.
  WriteAll(optionsWrite.Get(), options);
  optionsWrite.Close();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output, 1);
  posix_spawn_file_actions_adddup2(&actions, errorWrite.Get(), 2);
  posix_spawn_file_actions_adddup2(&actions, optionsRead.Get(), kOptionsFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kOptionsFd + 1);

  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  optionsRead.Close();
  errorWrite.Close();
  if (spawned != 0) {
    messages = arguments[0] + ": " + ErrnoText(spawned);
    return -1;
  }
  g_toolPid = pid;
  HaltPoint("backup-dump");
  messages.clear();
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(errorRead.Get(), chunk, sizeof chunk);
    if (n > 0) {
      if (messages.size() < 65536) messages.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  g_toolPid = 0;
  while (!messages.empty() &&
         (messages.back() == '\n' || messages.back() == '\r' || messages.back() == ' '))
    messages.pop_back();
  return status;
}

// How a tool ended that did not succeed, for its message: its exit code, or the signal that
// ended it, with the limit behind it where a signal stands for one.
std::string ToolEnd(const std::string& tool, int status) {
  const std::string name = tool.substr(tool.rfind('/') + 1);
  if (status == -1) return name + " konnte nicht gestartet werden";
  if (WIFEXITED(status))
    return name + " endete mit dem Exitcode " + std::to_string(WEXITSTATUS(status));
  if (!WIFSIGNALED(status)) return name + " endete mit dem Status " + std::to_string(status);
  const int signal = WTERMSIG(status);
  const char* abbreviation = sigabbrev_np(signal);
  std::string text =
      name + " wurde durch das Signal " +
      (abbreviation != nullptr ? "SIG" + std::string(abbreviation) : std::to_string(signal)) +
      " beendet";
  switch (signal) {
    case SIGXFSZ:
      return text + " (die Grenze der Dateigröße ist überschritten, ulimit -f)";
    case SIGXCPU:
      return text + " (die Grenze der Rechenzeit ist überschritten, ulimit -t)";
    case SIGKILL:
      return text + " (hart abgebrochen: kill -9, oder das System hatte keinen Speicher mehr)";
    default:
      if (const char* description = sigdescr_np(signal)) return text + " (" + description + ")";
      return text;
  }
}

// --- the backup target ---------------------------------------------------------------------------

// A backup follows a link only where nobody else can have put it: a link in a folder that others
// may write (a shared temporary folder, where a planned backup's dated name is easy to guess),
// or one that belongs neither to this process's user nor to the folder's owner, would let
// someone else choose the file this process replaces. The kernel's own check of such links is
// bypassed here, since the link is resolved by the program itself.
void RefuseForeignLink(const std::string& file, const std::string& link, const struct stat& info) {
  struct stat folder {};
  const std::string folderName = Folder(link);
  if (stat(folderName.c_str(), &folder) != 0) {
    throw EDatabaseError("Die Sicherungsdatei \"" + file +
                         "\" kann nicht geprüft werden: " + ErrnoText(errno));
  }
  const char* why = nullptr;
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "liegt in einem Ordner, den auch andere Benutzer beschreiben können";
  } else if (info.st_uid != geteuid() && info.st_uid != folder.st_uid) {
    why = "gehört weder diesem Benutzer noch dem Besitzer des Ordners";
  }
  if (why != nullptr) {
    throw EDatabaseError("Die Sicherungsdatei \"" + file + "\" wird nicht geschrieben: \"" + link +
                         "\" ist ein symbolischer Verweis und " + why + ".");
  }
}

// The file a backup replaces: `file` itself, or for a symbolic link the file it points to (also
// when that does not exist yet). EDatabaseError for anything but a regular file, and for a link
// that someone else may have planted (RefuseForeignLink).
std::string BackupTarget(const std::string& file, struct stat& info, bool& exists) {
  std::string path = file;
  for (int links = 0;; ++links) {
    if (lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) {
        exists = false;
        return path;
      }
      throw EDatabaseError("Die Sicherungsdatei \"" + file +
                           "\" kann nicht geprüft werden: " + ErrnoText(errno));
    }
    if (!S_ISLNK(info.st_mode)) break;
    RefuseForeignLink(file, path, info);
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length < 0 || links >= 40) {
      throw EDatabaseError("Die Sicherungsdatei \"" + file + "\" kann nicht geprüft werden: " +
                           ErrnoText(length < 0 ? errno : ELOOP));
    }
    const std::string link(target, static_cast<size_t>(length));
    path = link.front() == '/' ? link : Folder(path) + "/" + link;
  }
  exists = true;
  if (S_ISREG(info.st_mode)) return path;
  const char* kind = S_ISDIR(info.st_mode)                            ? "ein Verzeichnis"
                     : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "ein Gerät"
                     : S_ISFIFO(info.st_mode)                         ? "eine benannte Pipe (FIFO)"
                     : S_ISSOCK(info.st_mode)                         ? "ein Socket"
                                                                      : "keine gewöhnliche Datei";
  throw EDatabaseError("Die Sicherungsdatei \"" + file + "\" kann nicht geschrieben werden: \"" +
                       path + "\" ist " + kind + ", keine gewöhnliche Datei.");
}

// A backup replaces only a file of this process's user that has no other name: a file someone else
// planted at a planned backup's name, or a hard link to it, must not decide where the backup
// goes or who keeps reading it.
void RefuseForeignTarget(const std::string& file, const std::string& target,
                         const struct stat& info) {
  std::string why;
  if (info.st_uid != geteuid()) {
    why = "gehört einem anderen Benutzer (Benutzernummer " + std::to_string(info.st_uid) + ")";
  } else if (info.st_nlink > 1) {
    why = "hat " + std::to_string(info.st_nlink) +
          " Namen (harte Verweise); ersetzt wird nur eine Datei mit einem einzigen Namen";
  }
  if (!why.empty()) {
    throw EDatabaseError("Die Sicherungsdatei \"" + file + "\" wird nicht ersetzt: \"" + target +
                         "\" " + why + ".");
  }
}

// The folder's entry for a renamed file on the disk: an fsync of the folder.
void SyncFolder(const std::string& folder, const std::string& file) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    const int error = errno;
    if (fd >= 0) close(fd);
    throw EDatabaseError("Die Sicherungsdatei \"" + file +
                         "\" kann nicht dauerhaft gespeichert werden: " + ErrnoText(error));
  }
  close(fd);
}

constexpr std::string_view kPartialPrefix = ".qm-backup-";

// Partial files of backups that ended without removing them (killed): a running backup holds a
// lock on its partial file.
void RemoveAbandonedPartials(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.substr(0, kPartialPrefix.size()) != kPartialPrefix) continue;
    const std::string path = folder + "/" + std::string(name);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
      unlink(path.c_str());
    close(fd);
  }
  closedir(dir);
}

// The partial backup file: created next to the target, locked while it is written, removed
// unless it became the target.
class PartialFile {
 public:
  PartialFile(const std::string& folder, const std::string& file)
      : path_(folder + "/" + std::string(kPartialPrefix) + "XXXXXX") {
    fd_ = mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      const int error = errno;
      path_.clear();
      throw EDatabaseError("Die Sicherungsdatei \"" + file +
                           "\" kann nicht angelegt werden: " + ErrnoText(error));
    }
    // The lock on a description of its own: the tool shares the one it writes through and may
    // outlive a killed process.
    lockFd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (lockFd_ >= 0) flock(lockFd_, LOCK_EX);
  }
  ~PartialFile() {
    if (!path_.empty()) unlink(path_.c_str());
    close(fd_);
    if (lockFd_ >= 0) close(lockFd_);
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  const std::string& Path() const { return path_; }
  int Fd() const { return fd_; }
  void Kept() { path_.clear(); }

 private:
  std::string path_;
  int fd_ = -1;
  int lockFd_ = -1;
};

// --- restore -------------------------------------------------------------------------------------

struct ObjectStatement {
  std::string Text;
  size_t Line = 0;
};

std::string ClientError(const std::string& error, size_t line) {
  // "ERROR n (state): message" as the client writes it for a file: "... at line N: message".
  std::string text = error;
  const size_t colon = text.find("): ");
  if (line != 0 && colon != std::string::npos)
    text.insert(colon + 1, " at line " + std::to_string(line));
  return Cut(text, kErrorChars);
}

// How the server reads the statements after a SET; a character set in which the file cannot be
// split safely is refused.
DumpLexMode SessionLexMode(ServerLink& link, size_t line) {
  const Rows rows = link.Query("SELECT @@character_set_client, @@sql_mode");
  const std::string charset = rows.at(0).at(0).value_or("");
  if (!IsAsciiSafeCharset(charset)) {
    throw EDatabaseError("Zeile " + std::to_string(line) + ": Zeichensatz " + charset +
                         ", in dem die Datei nicht sicher gelesen werden kann");
  }
  return DumpLexModeOf(rows.at(0).at(1).value_or(""));
}

// The longest statement the server takes.
size_t StatementLimit(ServerLink& link) {
  const long server =
      std::strtol(link.Scalar("SELECT @@max_allowed_packet").value_or("0").c_str(), nullptr, 10);
  return static_cast<size_t>(TestLimit("QM_STANDIN_STATEMENT_LIMIT", server));
}

// The databases of the server that a view's, trigger's, routine's or event's body must not
// name: every one the account sees but the database being restored (in lower case: whether the
// server compares names with regard to case does not matter for a refusal).
class ForeignDatabases {
 public:
  ForeignDatabases(ServerLink& link, const std::string& database) {
    for (const auto& row : link.Query("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA")) {
      if (row[0] && *row[0] != database) names_.insert(LowerAscii(*row[0]));
    }
  }
  // Throws for a statement whose body names one of them.
  void Check(const std::string& text, const std::vector<std::string>& qualifiers) const {
    for (const std::string& qualifier : qualifiers) {
      const std::string name = LowerAscii(qualifier);
      if (name != "new" && name != "old" && names_.count(name) != 0)
        throw EDatabaseError("Anweisung für eine andere Datenbank: " + DumpExcerpt(text));
    }
  }

 private:
  std::set<std::string> names_;
};

// --- the journal ---------------------------------------------------------------------------------

struct JournalRow {
  int Seq = 0;
  std::string Kind;
  std::string Content;
};

// The journal's seal: keyed with the account's name and password, over the workspace's name and
// every row. Another account that may create workspaces too (the same grant on "qm\_restore\_%")
// can neither write a journal that this account replays nor change one of its journals unseen.
std::string JournalSeal(const SqlConnectInfo& info, const std::string& workspace,
                        const std::vector<JournalRow>& rows) {
  const SqlParams params(info.Params);
  std::string key = params.User();
  key += '\0';
  key += params.Password();
  std::string message = workspace;
  for (const JournalRow& row : rows) {
    message += '\0' + std::to_string(row.Seq) + '\0' + row.Kind + '\0' +
               std::to_string(row.Content.size()) + '\0';
    message += row.Content;
  }
  return StandInHmacHex(key, message);
}

// What a workspace's journal holds, when this account's restore wrote it.
struct Journal {
  bool Ours = false;  // sealed by this account, or empty (a restore killed as it began)
  std::vector<JournalRow> Rows;

  std::vector<std::string> Contents(const char* kind) const {
    std::vector<std::string> contents;
    for (const JournalRow& row : Rows) {
      if (row.Kind == kind) contents.push_back(row.Content);
    }
    return contents;
  }
};

Journal ReadJournal(const SqlConnectInfo& info, ServerLink& link, const std::string& workspace,
                    const char* table) {
  Journal journal;
  std::optional<std::string> seal;
  for (const auto& row : link.Query("SELECT Seq, Kind, Content FROM " + Q(workspace) + "." +
                                    Q(table) + " ORDER BY Seq")) {
    JournalRow entry{std::atoi(row[0].value_or("0").c_str()), row[1].value_or(""),
                     row[2].value_or("")};
    if (entry.Seq == kSealSeq && entry.Kind == kSealKind) {
      seal = entry.Content;
    } else {
      journal.Rows.push_back(std::move(entry));
    }
  }
  journal.Ours = seal ? *seal == JournalSeal(info, workspace, journal.Rows) : journal.Rows.empty();
  if (!journal.Ours) journal.Rows.clear();
  return journal;
}

// Runs statements in `database` on a connection of their own, as the file's load ran them and
// after the same checks: a journal holds views, triggers, routines and events with the session
// settings before them, nothing else. With `run` false only the checks, all of them before
// anything changes (only the session settings run, on a connection of their own, since they
// decide how the statements after them are read).
void CheckedReplay(const SqlConnectInfo& info, const std::string& database,
                   const std::vector<std::string>& statements, bool run = true,
                   const char* haltPoint = nullptr) {
  ServerLink link(info, false);
  link.Exec("USE " + Q(database));
  const ForeignDatabases foreign(link, database);
  DumpLexMode mode = SessionLexMode(link, 0);
  for (size_t i = 0; i < statements.size(); ++i) {
    if (run && haltPoint != nullptr && i == statements.size() / 2) HaltPoint(haltPoint);
    std::string text = statements[i];
    std::vector<std::string> qualifiers;
    DumpStatementKind kind = DumpStatementKind::Load;
    try {
      kind = CheckDumpStatement(text, mode, &qualifiers);
      if (kind == DumpStatementKind::Load) {
        throw EDatabaseError("Anweisung, die eine Wiederherstellung nicht ausführt: " +
                             DumpExcerpt(text));
      }
      foreign.Check(text, qualifiers);
    } catch (const EDatabaseError& e) {
      throw EDatabaseError(
          "Das Protokoll der Wiederherstellung wird nicht ausgeführt: " + e.Message(), e.Code());
    }
    if (!run && kind != DumpStatementKind::Session) continue;
    std::string error;
    if (!link.TryExec(text, error)) throw link.Failure(Cut(error, kErrorChars));
    if (kind == DumpStatementKind::Session) mode = SessionLexMode(link, 0);
  }
}

// After the RENAME: the target's old views, triggers, routines and events give way to the file's,
// the target gets the file's defaults, and the workspace goes. Repeatable until it has finished.
void CompleteRestore(const SqlConnectInfo& info, ServerLink& control, const std::string& workspace,
                     const Journal& journal) {
  const std::vector<std::string> target = journal.Contents("target");
  if (target.size() != 1)
    throw EDatabaseError("Das Protokoll der Wiederherstellung ist unvollständig.");
  const std::string& database = target[0];
  std::vector<std::string> defaults;
  for (const std::string& text : journal.Contents("defaults")) {
    const std::optional<std::string> checked = DefaultsOf(text);
    if (!checked) throw EDatabaseError("Das Protokoll der Wiederherstellung ist fehlerhaft.");
    defaults.push_back(*checked);
  }
  const std::vector<std::string> objects = journal.Contents("object");
  CheckedReplay(info, database, objects, false);
  DropObjects(control, database);
  for (const std::string& clause : defaults)
    control.Exec("ALTER DATABASE " + Q(database) + " " + clause);
  CheckedReplay(info, database, objects, true, "restore-objects");
  control.Exec("DROP DATABASE IF EXISTS " + Q(workspace + kOldSuffix));
  control.Exec("DROP DATABASE IF EXISTS " + Q(workspace));
}

// Before the RENAME: the target's triggers, dropped for it, are created again; the workspace goes.
void UndoRestore(const SqlConnectInfo& info, ServerLink& control, const std::string& workspace,
                 const Journal& journal) {
  const std::vector<std::string> target = journal.Contents("target");
  const std::vector<std::string> triggers = journal.Contents("trigger");
  if (target.size() == 1 && !triggers.empty() && DatabaseExists(control, target[0])) {
    CheckedReplay(info, target[0], triggers, false);
    // All of them again, in their order (some may not have been dropped).
    for (const std::string& name : journal.Contents("trigger-name"))
      control.Exec("DROP TRIGGER IF EXISTS " + Q(target[0]) + "." + Q(name));
    CheckedReplay(info, target[0], triggers);
  }
  control.Exec("DROP DATABASE IF EXISTS " + Q(workspace + kOldSuffix));
  control.Exec("DROP DATABASE IF EXISTS " + Q(workspace));
}

// The journal table of a workspace (after the swap or before), nullptr when it has none.
const char* JournalTable(ServerLink& control, const std::string& workspace) {
  for (const char* table : {kJournalSwapped, kJournal}) {
    if (TableExists(control, workspace, table)) return table;
  }
  return nullptr;
}

// The target a workspace's journal of this account names; empty when it has none (also when the
// workspace goes while it is read).
std::string JournalTarget(const SqlConnectInfo& info, ServerLink& control,
                          const std::string& workspace) {
  try {
    if (const char* table = JournalTable(control, workspace)) {
      const std::vector<std::string> target =
          ReadJournal(info, control, workspace, table).Contents("target");
      return target.size() == 1 ? target[0] : "";
    }
  } catch (const EDatabaseError&) {
  }
  return "";
}

// How long a backup or restore waits for another connection's restore of the same database.
constexpr int kRestoreWaitSeconds = 60;

// Completes or undoes the restores that were interrupted (no connection holds their lock). One
// of `database` that another connection holds (it runs, or finishes an interrupted one) is waited
// for, so that two of them never change the database at the same time. A failure for `database`
// is raised; one for another database waits for that database's next backup or restore. A
// workspace whose journal this account did not write (no seal of its own) is left alone: nothing
// of it runs, and it is not removed.
void FinishInterruptedRestores(const SqlConnectInfo& info, ServerLink& control,
                               const std::string& database) {
  std::set<std::string> workspaces;
  for (const auto& row :
       control.Query("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE "
                     "'qm!_restore!_%' ESCAPE '!'")) {
    std::string name = *row[0];
    const size_t suffix = std::strlen(kOldSuffix);
    if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kOldSuffix) == 0)
      name.resize(name.size() - suffix);
    workspaces.insert(name);
  }
  const auto claim = [&](const std::string& workspace, int wait) {
    return control.Scalar("SELECT GET_LOCK(" + Lit(workspace) + ", " + std::to_string(wait) +
                          ")") == "1";
  };
  for (const std::string& workspace : workspaces) {
    const bool held = control.Scalar("SELECT IS_USED_LOCK(" + Lit(workspace) + ")").has_value();
    HaltPoint("cleanup-claim-" + workspace);
    if (held && JournalTarget(info, control, workspace) != database) continue;
    bool claimed = claim(workspace, held ? kRestoreWaitSeconds : 0);
    // Another connection's backup or restore took it on between the look and the claim: one of
    // this database is waited for as one held at the look, since that connection may be changing
    // the database now (or give up and leave it half restored).
    if (!claimed && !held) {
      if (JournalTarget(info, control, workspace) != database) continue;
      claimed = claim(workspace, kRestoreWaitSeconds);
    }
    if (!claimed) {
      throw EDatabaseError("Die Datenbank \"" + database +
                           "\" wird gerade von einer anderen Verbindung wiederhergestellt "
                           "(Arbeitsdatenbank \"" +
                           workspace + "\").");
    }
    std::string target;
    try {
      const char* table = JournalTable(control, workspace);
      Journal journal;
      journal.Ours = true;  // no journal: a workspace with nothing to replay
      if (table != nullptr) journal = ReadJournal(info, control, workspace, table);
      if (!journal.Ours) {
        control.Exec("DO RELEASE_LOCK(" + Lit(workspace) + ")");
        continue;
      }
      const std::vector<std::string> targets = journal.Contents("target");
      if (targets.size() == 1) target = targets[0];
      if (table == kJournalSwapped) {
        CompleteRestore(info, control, workspace, journal);
      } else {
        UndoRestore(info, control, workspace, journal);
      }
    } catch (const EDatabaseError& e) {
      control.Exec("DO RELEASE_LOCK(" + Lit(workspace) + ")");
      if (target == database) {
        throw EDatabaseError("Eine unterbrochene Wiederherstellung der Datenbank \"" + database +
                                 "\" kann nicht abgeschlossen werden (Arbeitsdatenbank \"" +
                                 workspace + "\"): " + e.Message(),
                             e.Code());
      }
      continue;
    }
    control.Exec("DO RELEASE_LOCK(" + Lit(workspace) + ")");
  }
}

class Restore {
 public:
  Restore(const SqlConnectInfo& info, std::string database, std::string file)
      : info_(info), database_(std::move(database)), file_(std::move(file)), control_(info, true) {}

  void Run() {
    const DumpFacts facts = CheckDumpFile(file_);
    CheckDatabaseName(facts);
    FinishInterruptedRestores(info_, control_, database_);
    try {
      Claim(facts);
      Load();
      TryObjects();
      Swap();
    } catch (const EDatabaseError& e) {
      Abandon();
      throw EDatabaseError("Die Sicherungsdatei \"" + file_ +
                               "\" kann nicht geladen werden; die Datenbank \"" + database_ +
                               "\" bleibt unverändert: " + e.Message(),
                           e.Code());
    }
    HaltPoint("restore-swapped");
    try {
      const Journal journal = ReadJournal(info_, control_, workspace_, kJournalSwapped);
      if (!journal.Ours || journal.Rows.empty())
        throw EDatabaseError("Das Protokoll der Wiederherstellung ist verändert worden.");
      CompleteRestore(info_, control_, workspace_, journal);
    } catch (const EDatabaseError& e) {
      throw EDatabaseError(
          "Die Wiederherstellung der Datenbank \"" + database_ +
              "\" ist nicht abgeschlossen; sie wird bei der nächsten Sicherung oder "
              "Wiederherstellung abgeschlossen: " +
              e.Message(),
          e.Code());
    }
    Release();
  }

 private:
  // A backup of another database is not loaded into this one: its tables would replace this
  // database's tables. (To copy a database under another name, the server's own tools do it.)
  void CheckDatabaseName(const DumpFacts& facts) {
    const bool foldsCase = control_.Scalar("SELECT @@lower_case_table_names").value_or("0") != "0";
    const bool same =
        foldsCase ? EqualsNoCase(facts.Database, database_) : facts.Database == database_;
    if (same) return;
    if (facts.Database.empty()) {
      throw EDatabaseError("Die Sicherungsdatei \"" + file_ +
                           "\" nennt in ihrem Kopf keine Datenbank; sie wird nicht in die "
                           "Datenbank \"" +
                           database_ + "\" geladen, die unverändert bleibt.");
    }
    throw EDatabaseError("Die Sicherungsdatei \"" + file_ +
                         "\" ist eine Sicherung der Datenbank \"" + facts.Database +
                         "\", nicht der Datenbank \"" + database_ + "\"; die Datenbank \"" +
                         database_ + "\" bleibt unverändert.");
  }

  // The workspace and its lock, the journal with the target and the file's defaults.
  void Claim(const DumpFacts& facts) {
    std::random_device random;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    const std::string name = std::string(kRestoreNamePrefix) +
                             control_.Scalar("SELECT CONNECTION_ID()").value_or("0") + "_" + suffix;
    if (control_.Scalar("SELECT GET_LOCK(" + Lit(name) + ", 0)") != "1")
      throw EDatabaseError("Die Arbeitsdatenbank \"" + name + "\" ist belegt.");
    workspace_ = name;
    defaults_ = facts.Defaults ? facts.Defaults : DatabaseDefaults(control_, database_);
    const std::string clause = defaults_ ? " " + *defaults_ : "";
    control_.Exec("CREATE DATABASE " + Q(workspace_) + clause);
    control_.Exec("CREATE DATABASE " + Q(workspace_ + kOldSuffix));
    journal_ = Q(workspace_) + "." + Q(kJournal);
    control_.Exec("CREATE TABLE " + journal_ +
                  " (Seq INT NOT NULL PRIMARY KEY, Kind VARCHAR(16) NOT NULL, Content LONGBLOB "
                  "NOT NULL) ENGINE=InnoDB");
    std::vector<std::pair<const char*, std::vector<std::string>>> entries = {
        {"target", {database_}}};
    if (facts.Defaults) entries.push_back({"defaults", {*facts.Defaults}});
    WriteJournal(entries);
  }

  // Rows into the journal together with its new seal, in one transaction: the journal is always
  // sealed as a whole.
  void WriteJournal(const std::vector<std::pair<const char*, std::vector<std::string>>>& entries) {
    control_.Exec("START TRANSACTION");
    std::string sql;
    const auto flush = [&] {
      if (!sql.empty()) control_.Exec(sql);
      sql.clear();
    };
    for (const auto& [kind, contents] : entries) {
      for (const std::string& content : contents) {
        if (sql.size() > (1 << 20)) flush();
        sql += sql.empty() ? "INSERT INTO " + journal_ + " (Seq, Kind, Content) VALUES " : ", ";
        sql += "(" + std::to_string(seq_) + ", " + Lit(kind) + ", " + HexLiteral(content) + ")";
        written_.push_back({seq_++, kind, content});
      }
    }
    flush();
    control_.Exec("REPLACE INTO " + journal_ + " (Seq, Kind, Content) VALUES (" +
                  std::to_string(kSealSeq) + ", " + Lit(kSealKind) + ", " +
                  Lit(JournalSeal(info_, workspace_, written_)) + ")");
    control_.Exec("COMMIT");
  }

  // The file into the workspace: tables and rows; views, triggers, routines and events with the
  // session settings before them are kept for later.
  void Load() {
    ServerLink loader(info_, false);
    loader.Exec("USE " + Q(workspace_));
    // As the command-line client starts: in the server's default mode.
    loader.Exec("SET SESSION sql_mode = @@GLOBAL.sql_mode");
    objects_.push_back(
        {"SET SESSION sql_mode = " + Lit(loader.Scalar("SELECT @@SESSION.sql_mode").value_or("")),
         0});
    const ForeignDatabases foreign(control_, database_);
    const int fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EDatabaseError(ErrnoText(errno));
    Fd file(fd);
    DumpReader reader(file.Get(), mysql_get_server_version(loader.Handle()));
    reader.SetMode(SessionLexMode(loader, 0));
    reader.SetStatementLimit(StatementLimit(loader));
    DumpStatement statement;
    bool halted = false;
    while (reader.Next(statement)) {
      if (statement.Kind == DumpStatementKind::Object) {
        try {
          foreign.Check(statement.Text, statement.Qualifiers);
        } catch (const EDatabaseError& e) {
          throw EDatabaseError("Zeile " + std::to_string(statement.Line) + ": " + e.Message(),
                               e.Code());
        }
        objects_.push_back({statement.Text, statement.Line});
        continue;
      }
      std::string error;
      if (!loader.TryExec(statement.Text, error))
        throw loader.Failure(ClientError(error, statement.Line));
      if (statement.Kind == DumpStatementKind::Session) {
        objects_.push_back({statement.Text, statement.Line});
        reader.SetMode(SessionLexMode(loader, statement.Line));
      } else if (!halted && statement.Text.rfind("INSERT", 0) == 0) {
        halted = true;
        HaltPoint("restore-load");
      }
    }
    loader.Exec("COMMIT");
  }

  // The file's views, triggers, routines and events in the workspace, so that they are known to
  // work before the target changes; dropped again, since RENAME TABLE moves none of them.
  void TryObjects() {
    {
      ServerLink probe(info_, false);
      probe.Exec("USE " + Q(workspace_));
      for (const ObjectStatement& object : objects_) {
        std::string error;
        if (!probe.TryExec(object.Text, error))
          throw probe.Failure(ClientError(error, object.Line));
      }
    }
    DropObjects(control_, workspace_);
    std::vector<std::string> texts;
    for (const ObjectStatement& object : objects_) texts.push_back(object.Text);
    WriteJournal({{"object", texts}});
  }

  // A statement that waits for the target's tables at most kSwapLockWaitSeconds.
  void ExecWithLockWait(const std::string& sql) {
    std::string error;
    if (control_.TryExec(sql, error)) return;
    if (control_.LastError() == kLockWaitTimeout) {
      throw control_.Failure("eine andere Sitzung hält eine Tabelle der Datenbank \"" + database_ +
                             "\" (etwa eine offene Transaktion, die sie gelesen hat); ihre Sperre "
                             "ist nach " +
                             std::to_string(lockWaitSeconds_) + " Sekunden nicht frei geworden");
    }
    throw control_.Failure(Cut(error, kErrorChars));
  }

  // One RENAME TABLE: the target's tables into the old-content database (views whose names the
  // file's tables take get other names in place), the loaded tables into the target, and the
  // journal to its name after the swap. The target's triggers are dropped just before (a table
  // with triggers cannot move to another database); the journal keeps them for an undo. Each
  // waits for the tables' locks a bounded time: a session that holds a table makes the restore
  // give up, with the database as it was.
  void Swap() {
    if (!DatabaseExists(control_, database_)) {
      control_.Exec("CREATE DATABASE " + Q(database_) + (defaults_ ? " " + *defaults_ : ""));
    }
    const std::string target = Lit(database_);
    std::set<std::string> loaded;
    for (const auto& row : control_.Query(
             "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
             Lit(workspace_) + " AND TABLE_TYPE <> 'VIEW' AND TABLE_NAME <> " + Lit(kJournal)))
      loaded.insert(*row[0]);
    std::vector<std::string> moves;
    std::set<std::string> present;
    int renamed = 0;
    const Rows tables = control_.Query(
        "SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES WHERE "
        "TABLE_SCHEMA = " +
        target + " AND TABLE_TYPE <> 'TEMPORARY'");
    for (const auto& row : tables) present.insert(*row[0]);
    for (const auto& row : tables) {
      const std::string& name = *row[0];
      if (*row[1] != "VIEW") {
        moves.push_back(Q(database_) + "." + Q(name) + " TO " + Q(workspace_ + kOldSuffix) + "." +
                        Q(name));
      } else if (loaded.count(name) != 0) {
        std::string other;
        do {
          other = std::string(kRestoreNamePrefix) + "view_" + std::to_string(++renamed);
        } while (present.count(other) != 0);
        moves.push_back(Q(database_) + "." + Q(name) + " TO " + Q(database_) + "." + Q(other));
      }
    }
    for (const std::string& name : loaded)
      moves.push_back(Q(workspace_) + "." + Q(name) + " TO " + Q(database_) + "." + Q(name));
    moves.push_back(journal_ + " TO " + Q(workspace_) + "." + Q(kJournalSwapped));

    SaveTriggers();
    lockWaitSeconds_ = TestLimit("QM_STANDIN_LOCK_WAIT", kSwapLockWaitSeconds);
    control_.Exec("SET SESSION lock_wait_timeout = " + std::to_string(lockWaitSeconds_));
    for (const std::string& name : triggerNames_) {
      ExecWithLockWait("DROP TRIGGER IF EXISTS " + Q(database_) + "." + Q(name));
      ++triggersDropped_;
    }
    HaltPoint("restore-swap");
    std::string sql = "RENAME TABLE ";
    for (size_t i = 0; i < moves.size(); ++i) sql += (i == 0 ? "" : ", ") + moves[i];
    ExecWithLockWait(sql);
    swapped_ = true;
    control_.Exec("SET SESSION lock_wait_timeout = DEFAULT");
  }

  // The target's triggers as statements that create them again, in their order, checked as the
  // file's are (they run with the restoring account as their definer): a trigger that could not
  // be created again refuses the restore before anything changes.
  void SaveTriggers() {
    std::vector<std::string> statements;
    const ForeignDatabases foreign(control_, database_);
    for (const auto& row : control_.Query(
             "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = " +
             Lit(database_) +
             " ORDER BY EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, "
             "ACTION_ORDER")) {
      const std::string& name = *row[0];
      const Rows create = control_.Query("SHOW CREATE TRIGGER " + Q(database_) + "." + Q(name));
      if (create.empty() || create[0].size() < 5) continue;
      // Trigger, sql_mode, SQL Original Statement, character_set_client, collation_connection
      const std::string sqlMode = create[0][1].value_or("");
      std::string text = create[0][2].value_or("");
      try {
        std::vector<std::string> qualifiers;
        if (CheckDumpStatement(text, DumpLexModeOf(sqlMode), &qualifiers) !=
            DumpStatementKind::Object)
          throw EDatabaseError("Anweisung, die eine Wiederherstellung nicht ausführt");
        foreign.Check(text, qualifiers);
      } catch (const EDatabaseError& e) {
        throw EDatabaseError("der Auslöser \"" + name +
                                 "\" der Datenbank könnte nach einem Fehler nicht wieder angelegt "
                                 "werden: " +
                                 e.Message(),
                             e.Code());
      }
      std::vector<std::string>& group = triggerGroups_.emplace_back();
      group.push_back("SET SESSION sql_mode = " + Lit(sqlMode));
      group.push_back("SET NAMES utf8mb4");
      group.push_back("SET SESSION collation_connection = " + Lit(create[0][4].value_or("")));
      group.push_back(text);
      statements.insert(statements.end(), group.begin(), group.end());
      triggerNames_.push_back(name);
    }
    // Both lists or neither: an undo drops the named triggers before it creates them again.
    WriteJournal({{"trigger-name", triggerNames_}, {"trigger", statements}});
  }

  // A restore that failed before the swap: the target as it was, no workspace.
  void Abandon() {
    try {
      if (!swapped_ && triggersDropped_ > 0) {
        std::vector<std::string> statements;
        for (size_t i = 0; i < triggersDropped_; ++i)
          statements.insert(statements.end(), triggerGroups_[i].begin(), triggerGroups_[i].end());
        CheckedReplay(info_, database_, statements);
      }
      if (!workspace_.empty()) {
        control_.Exec("DROP DATABASE IF EXISTS " + Q(workspace_ + kOldSuffix));
        control_.Exec("DROP DATABASE IF EXISTS " + Q(workspace_));
      }
      Release();
    } catch (const EDatabaseError&) {
      // Left to the next backup or restore, which finds the workspace without its lock.
    }
  }

  void Release() {
    if (!workspace_.empty()) control_.Exec("DO RELEASE_LOCK(" + Lit(workspace_) + ")");
    workspace_.clear();
  }

  SqlConnectInfo info_;
  std::string database_;
  std::string file_;
  ServerLink control_;
  std::string workspace_;
  std::string journal_;
  int seq_ = 0;
  std::vector<JournalRow> written_;
  std::optional<std::string> defaults_;
  std::vector<ObjectStatement> objects_;
  std::vector<std::string> triggerNames_;
  std::vector<std::vector<std::string>> triggerGroups_;  // one per trigger, in their order
  size_t triggersDropped_ = 0;
  long lockWaitSeconds_ = kSwapLockWaitSeconds;
  bool swapped_ = false;
};

}  // namespace

std::string StandInQuoteName(const std::string& name) {
  std::string quoted = "`";
  for (char c : name) {
    quoted += c;
    if (c == '`') quoted += '`';
  }
  return quoted + "`";
}

std::string StandInQuoteText(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

void StandInBackupDatabase(MariaDbSession& session, const std::string& database,
                           const std::string& file) {
  if (file.empty()) throw EDatabaseError("BACKUP DATABASE: kein Dateiname angegeben.");
  const SqlConnectInfo& info = session.ConnectInfo();
  ServerLink control(info, true);
  FinishInterruptedRestores(info, control, database);
  const std::optional<std::string> defaults = DatabaseDefaults(control, database);
  if (!defaults) throw EDatabaseError("Die Datenbank \"" + database + "\" existiert nicht.");
  struct stat old {};
  bool exists = false;
  const std::string target = BackupTarget(file, old, exists);
  if (exists) RefuseForeignTarget(file, target, old);
  const std::string tool = FindTool({"mariadb-dump", "mysqldump"});
  RemoveAbandonedPartials(Folder(target));

  PartialFile partial(Folder(target), file);
  const StopSignalGuard signals(partial.Path());
  std::string options;
  std::vector<std::string> arguments = ToolArguments(session, tool, options);
  for (const char* option : {"--single-transaction", "--routines", "--triggers", "--events",
                             "--hex-blob", "--default-character-set=utf8mb4", kMaxPacketOption})
    arguments.push_back(option);
  arguments.push_back("--");
  arguments.push_back(database);
  // The dump goes to standard output, into the partial file opened here: the tool never opens a
  // path, so nothing can create the file again after a stop signal removed it.
  std::string messages;
  const int status = RunTool(arguments, options, partial.Fd(), messages);
  if (status != 0) {
    std::string text = "Die Sicherung der Datenbank \"" + database +
                       "\" ist fehlgeschlagen: " + ToolEnd(tool, status);
    if (!messages.empty()) text += ": " + Cut(messages, kErrorChars);
    throw EDatabaseError(text);
  }
  // The database's own character set and collation, which the dump of one database leaves out.
  WriteAll(partial.Fd(), std::string(kDefaultsLine) + *defaults + "\n");
  CheckDumpFile(partial.Path());
  // The new file keeps the mode it was made with (0600, this process's user): a file it replaces
  // decides nothing. On the disk before it takes the old backup's place, so that a crash leaves
  // the old backup or the whole new one.
  if (fsync(partial.Fd()) != 0) {
    throw EDatabaseError("Die Sicherungsdatei \"" + file +
                         "\" kann nicht geschrieben werden: " + ErrnoText(errno));
  }
  if (rename(partial.Path().c_str(), target.c_str()) != 0) {
    throw EDatabaseError("Die Sicherungsdatei \"" + file +
                         "\" kann nicht geschrieben werden: " + ErrnoText(errno));
  }
  partial.Kept();
  SyncFolder(Folder(target), file);
}

void StandInRestoreDatabase(MariaDbSession& session, const std::string& database,
                            const std::string& file) {
  if (database.empty() || IsSystemDatabase(database) ||
      database.rfind(kRestoreNamePrefix, 0) == 0) {
    throw EDatabaseError("Die Datenbank \"" + database + "\" kann nicht wiederhergestellt werden.");
  }
  Restore(session.ConnectInfo(), database, file).Run();
}

std::vector<SqlColumn> StandInBackupHeaderColumns() {
  return {{"BackupName", ftString, 128, 0, 0, false}, {"BackupType", ftSmallint, 0, 0, 0, true},
          {"Position", ftSmallint, 0, 0, 0, true},    {"DatabaseName", ftString, 128, 0, 0, false},
          {"ServerName", ftString, 128, 0, 0, false}, {"Collation", ftString, 128, 0, 0, false},
          {"BackupSize", ftLargeint, 0, 0, 0, true}};
}

std::unique_ptr<ISqlResult> StandInBackupHeader(MariaDbSession& session, const std::string& file) {
  const DumpFacts facts = CheckDumpFile(file);
  // The statements before the first table: a dump made with --databases chooses its database
  // there.
  {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      throw EDatabaseError("Die Sicherungsdatei \"" + file +
                           "\" kann nicht gelesen werden: " + ErrnoText(errno));
    }
    Fd dump(fd);
    DumpReader reader(dump.Get(), mysql_get_server_version(session.Handle()));
    int64_t none = 0;
    const std::unique_ptr<ISqlResult> limit =
        session.ExecuteOnServer("SELECT @@max_allowed_packet", none);
    SqlRowView row;
    if (limit != nullptr && limit->Next(row) && row.Values[0] != nullptr) {
      const long server =
          std::strtol(std::string(row.Values[0], row.Lengths[0]).c_str(), nullptr, 10);
      reader.SetStatementLimit(
          static_cast<size_t>(TestLimit("QM_STANDIN_STATEMENT_LIMIT", server)));
    }
    DumpStatement statement;
    try {
      while (reader.Next(statement) && statement.Kind == DumpStatementKind::Session) {
      }
    } catch (const EDatabaseError& e) {
      throw EDatabaseError(
          "Die Sicherungsdatei \"" + file + "\" kann nicht geladen werden: " + e.Message(),
          e.Code());
    }
  }
  auto result = std::make_unique<SqlMemoryResult>(StandInBackupHeaderColumns());
  result->AddRow();
  result->AddNull();
  result->AddCell("1");
  result->AddCell("1");
  result->AddCell(facts.Database);
  result->AddCell(facts.Server);
  if (facts.Defaults) {
    result->AddCell(facts.Defaults->substr(facts.Defaults->rfind(' ') + 1));
  } else {
    result->AddNull();
  }
  result->AddCell(std::to_string(facts.Size));
  return result;
}
