/*
 * Backs up and restores a MariaDB database by running the server's command-line dump and client
 * tools as child processes, driven from a MariaDbSession. Both paths build a ToolConnection, which
 * writes the session's user and password to a private options file and repeats its host, port and
 * socket as arguments; RunTool then spawns the tool found on PATH without a shell and collects its
 * output from a temporary file. A backup is dumped into a hidden file beside the target, checked
 * for a dump's header and closing line, and only then renamed over the target. A restore first
 * loads the dump into a scratch database that it drops again, so a file that fails to load leaves
 * the database as it was; only then does it drop, recreate and reload the real database. Catalogue
 * queries go through ExecuteOnServer, straight to MariaDB.
 */
#include "StandInBackup.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "MariaDbSession.h"
#include "SqlDriverKit.h"

// Handed to posix_spawn, so each tool inherits this process's environment.
extern char** environ;

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

// TMPDIR unless it is unset or empty; TMPDIR="" gives "/tmp".
std::string TempFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// A file created with mkstemp (mode 0600) and removed when this goes out of scope.
class TempFile {
 public:
  // `pattern` ends in "XXXXXX".
  explicit TempFile(std::string pattern,
                    const std::string& failure = "Die temporäre Datei kann nicht angelegt werden")
      : path_(std::move(pattern)) {
    // mkstemp replaces the trailing XXXXXX of path_ in place, so path_ then holds the real name.
    fd_ = mkstemp(path_.data());
    if (fd_ < 0) {
      const int error = errno;
      // Cleared so the destructor unlinks nothing, since no file was created under that name.
      path_.clear();
      throw EDatabaseError(failure + ": " + ErrnoText(error));
    }
  }
  // Closes before unlinking; after Release path_ is empty and the file stays.
  ~TempFile() {
    CloseFd();
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& Path() const { return path_; }
  int Fd() const { return fd_; }
  // fd_ becomes -1, so a second call or the destructor closes nothing twice.
  void CloseFd() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // The file now belongs to someone else (renamed away): not removed.
  void Release() { path_.clear(); }

 private:
  std::string path_;
  int fd_ = -1;
};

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

// write may take fewer bytes than asked, so the loop goes on from `done`; EINTR retries the same
// range.
void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EDatabaseError("Die temporäre Datei kann nicht geschrieben werden: " +
                           ErrnoText(errno));
    }
    done += static_cast<size_t>(n);
  }
}

// The first executable of these names in the folders of PATH.
std::string FindTool(std::initializer_list<const char*> names) {
  const char* pathVariable = std::getenv("PATH");
  const std::string path =
      pathVariable != nullptr && *pathVariable != '\0' ? pathVariable : "/usr/bin:/bin";
  // Names are tried in order, each across all of PATH, so the first name wins wherever it lies:
  // mariadb-dump anywhere beats mysqldump in an earlier folder.
  for (const char* name : names) {
    size_t start = 0;
    // `<=` lets a trailing colon yield one last empty folder, taken as "."; "/bin:" checks "/bin"
    // then ".".
    while (start <= path.size()) {
      size_t end = path.find(':', start);
      if (end == std::string::npos) end = path.size();
      std::string folder = path.substr(start, end - start);
      if (folder.empty()) folder = ".";
      const std::string candidate = folder + "/" + name;
      struct stat info {};
      if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          access(candidate.c_str(), X_OK) == 0)
        return candidate;
      start = end + 1;
    }
  }
  // The message names only the first, preferred name.
  throw EDatabaseError(std::string("Das Programm ") + *names.begin() +
                       " ist nicht installiert (nicht im Suchpfad PATH gefunden).");
}

// The tools' connection: the session's own parameters, user and password in an options file.
class ToolConnection {
 public:
  // The password goes into a 0600 file instead of the argument list.
  explicit ToolConnection(const MariaDbSession& session)
      : options_(TempFolder() + "/qm-standin-XXXXXX") {
    const SqlParams params(session.ConnectInfo().Params);
    std::string text = "[client]\nuser=" + OptionValue(params.User()) +
                       "\npassword=" + OptionValue(params.Password()) + "\n";
    WriteAll(options_.Fd(), text);
    // Closed so the tools can read it; the file stays until this connection is destroyed.
    options_.CloseFd();

    // The same choice of server as the session's (MariaDbSession).
    const SqlHost host = SplitSqlHost(params.Host());
    const std::string socket = params.Socket();
    const unsigned port = params.Port();
    if (!host.Host.empty()) arguments_.push_back("--host=" + host.Host);
    if (port != 0) arguments_.push_back("--port=" + std::to_string(port));
    if (!socket.empty()) arguments_.push_back("--socket=" + socket);
    // TCP is forced when a port is given without a socket, so the client tools do not fall back to
    // the local socket and ignore the port.
    if (port != 0 && socket.empty()) arguments_.push_back("--protocol=TCP");
  }

  // The tool's arguments up to its own: the options file must come first.
  std::vector<std::string> Arguments(const std::string& tool) const {
    std::vector<std::string> arguments = {tool, "--defaults-extra-file=" + options_.Path()};
    arguments.insert(arguments.end(), arguments_.begin(), arguments_.end());
    return arguments;
  }

 private:
  TempFile options_;
  std::vector<std::string> arguments_;
};

// Runs a tool without a shell: standard input from `input` (empty: /dev/null), standard output
// and error into `messages`. The exit status; -1 when it cannot be started.
int RunTool(const std::vector<std::string>& arguments, const std::string& input,
            std::string& messages) {
  // Both standard output and standard error go into this file, read back after the child exits.
  TempFile output(TempFolder() + "/qm-standin-out-XXXXXX");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string inputFile = input.empty() ? "/dev/null" : input;
  // Opened in the child as descriptor 0; /dev/null keeps a tool from waiting on a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, inputFile.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output.Fd(), 1);
  posix_spawn_file_actions_adddup2(&actions, output.Fd(), 2);
  // File actions run in order: after the dup2 calls every descriptor from 3 up is closed in the
  // child, so it inherits neither the session's socket nor the output file's own descriptor.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  // argv[0] is FindTool's full path; posix_spawn does not search PATH.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno.
  if (spawned != 0) {
    messages = arguments[0] + ": " + ErrnoText(spawned);
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  std::ifstream stream(output.Path(), std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  messages = text.str();
  // Trailing newlines and spaces are trimmed so the text fits into one error message.
  while (!messages.empty() &&
         (messages.back() == '\n' || messages.back() == '\r' || messages.back() == ' '))
    messages.pop_back();
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A signal gives 128 plus its number: SIGKILL (9) yields 137.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// "/var/b.sql" gives "/var", "/b.sql" gives "/", "b.sql" gives ".".
std::string Folder(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

// ("X", 2, "") gives "X (Status 2)"; messages follow after a colon when present.
std::string ToolFailure(const std::string& what, int status, const std::string& messages) {
  std::string text = what + " (Status " + std::to_string(status) + ")";
  if (!messages.empty()) text += ": " + messages;
  return text;
}

// The first row's first cell of a query; nullopt for none or NULL.
std::optional<std::string> Scalar(MariaDbSession& session, const std::string& sql) {
  int64_t affected = 0;
  std::unique_ptr<ISqlResult> result = session.ExecuteOnServer(sql, affected);
  SqlRowView row;
  // A statement without rows (nullptr), an empty result and a NULL cell all give nullopt.
  if (result == nullptr || !result->Next(row) || row.Values[0] == nullptr) return std::nullopt;
  return std::string(row.Values[0], row.Lengths[0]);
}

// Runs a statement for its effect only; its rows are dropped.
void Run(MariaDbSession& session, const std::string& sql) {
  int64_t affected = 0;
  session.ExecuteOnServer(sql, affected);
}

// A dump that the tool wrote completely: its header at the start, its closing line at the end.
void CheckDumpFile(const std::string& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    throw EDatabaseError("Die Sicherungsdatei \"" + file +
                         "\" kann nicht gelesen werden: " + ErrnoText(errno));
  }
  // The header is sought in the first 4096 bytes and the closing line in the last 512; a shorter
  // file is read whole for both.
  std::string head(4096, '\0');
  stream.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(stream.gcount()));
  // Reading past the end of a short file sets eofbit and failbit, which would make seekg fail.
  stream.clear();
  stream.seekg(0, std::ios::end);
  const std::streamoff size = stream.tellg();
  const std::streamoff tailSize = std::min<std::streamoff>(size, 512);
  std::string tail(static_cast<size_t>(tailSize), '\0');
  stream.seekg(size - tailSize);
  stream.read(tail.data(), tailSize);
  const bool header = head.find("-- MariaDB dump") != std::string::npos ||
                      head.find("-- MySQL dump") != std::string::npos;
  if (!header || tail.find("-- Dump completed") == std::string::npos) {
    throw EDatabaseError("Die Datei \"" + file + "\" ist keine vollständige Datenbanksicherung.");
  }
}

// The database's character set and collation, for recreating it as it was.
std::string CharsetClause(MariaDbSession& session, const std::string& database) {
  const std::optional<std::string> charset =
      Scalar(session,
             "SELECT DEFAULT_CHARACTER_SET_NAME FROM information_schema.SCHEMATA WHERE "
             "SCHEMA_NAME = " +
                 StandInQuoteText(database));
  const std::optional<std::string> collation =
      Scalar(session,
             "SELECT DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA WHERE "
             "SCHEMA_NAME = " +
                 StandInQuoteText(database));
  // A database not in the catalogue, or NULL values, fall back to utf8mb4 with the server's
  // default collation.
  if (!charset || !collation) return " CHARACTER SET utf8mb4";
  return " CHARACTER SET " + *charset + " COLLATE " + *collation;
}

// Loads the dump into an existing database; the client's messages on failure.
int LoadDump(const ToolConnection& connection, const std::string& tool, const std::string& database,
             const std::string& file, std::string& messages) {
  std::vector<std::string> arguments = connection.Arguments(tool);
  // The same character set the dump was written with.
  arguments.push_back("--default-character-set=utf8mb4");
  // Without --force the client stops at the first failing statement with a nonzero status, which
  // the callers check.
  arguments.push_back("--batch");
  arguments.push_back("--database=" + database);
  return RunTool(arguments, file, messages);
}

bool IsSystemDatabase(const std::string& name) {
  // Compared without case, so "MySQL" is refused too.
  for (const char* system : {"mysql", "information_schema", "performance_schema", "sys"}) {
    if (EqualsNoCase(name, system)) return true;
  }
  return false;
}

}  // namespace

// A name a`b becomes `a``b`.
std::string StandInQuoteName(const std::string& name) {
  std::string quoted = "`";
  for (char c : name) {
    quoted += c;
    if (c == '`') quoted += '`';
  }
  return quoted + "`";
}

// O'Neil becomes 'O''Neil'; backslashes need no escape because the sessions run with
// NO_BACKSLASH_ESCAPES.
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
  // Checked before any tool runs, so no file is created for a missing database.
  if (!Scalar(session, "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = " +
                           StandInQuoteText(database))) {
    throw EDatabaseError("Die Datenbank \"" + database + "\" existiert nicht.");
  }
  const std::string tool = FindTool({"mariadb-dump", "mysqldump"});
  const ToolConnection connection(session);
  // Written next to the target and renamed over it only when complete.
  std::optional<TempFile> partial;
  // A hidden file in the target's own folder, so the rename stays on one file system and the
  // target never holds a partial dump; any throw before the rename removes it.
  partial.emplace(Folder(file) + "/.qm-backup-XXXXXX",
                  "Die Sicherungsdatei \"" + file + "\" kann nicht angelegt werden");
  // Closed because the tool writes by path through --result-file.
  partial->CloseFd();
  std::vector<std::string> arguments = connection.Arguments(tool);
  // --single-transaction dumps transactional tables from one consistent snapshot; --hex-blob
  // writes binary columns as hex.
  for (const char* option : {"--single-transaction", "--routines", "--triggers", "--events",
                             "--hex-blob", "--default-character-set=utf8mb4"})
    arguments.push_back(option);
  arguments.push_back("--result-file=" + partial->Path());
  // Ends the options, so a database name starting with '-' is taken as a name.
  arguments.push_back("--");
  arguments.push_back(database);
  std::string messages;
  const int status = RunTool(arguments, "", messages);
  if (status != 0) {
    throw EDatabaseError(ToolFailure(
        "Die Sicherung der Datenbank \"" + database + "\" ist fehlgeschlagen", status, messages));
  }
  // Checked even after status 0, because a tool that stopped early may leave a truncated file.
  CheckDumpFile(partial->Path());
  if (rename(partial->Path().c_str(), file.c_str()) != 0) {
    throw EDatabaseError("Die Sicherungsdatei \"" + file +
                         "\" kann nicht geschrieben werden: " + ErrnoText(errno));
  }
  // The temporary name no longer exists after the rename, so the destructor must not unlink it.
  partial->Release();
}

void StandInRestoreDatabase(MariaDbSession& session, const std::string& database,
                            const std::string& file) {
  // Empty names, the server's own databases and "master" are refused before anything is dropped.
  if (database.empty() || IsSystemDatabase(database) || EqualsNoCase(database, "master")) {
    throw EDatabaseError("Die Datenbank \"" + database + "\" kann nicht wiederhergestellt werden.");
  }
  CheckDumpFile(file);
  const std::string tool = FindTool({"mariadb", "mysql"});
  const ToolConnection connection(session);
  // Read before the drop, so the recreated database keeps its former character set and collation.
  const std::string clause = CharsetClause(session, database);

  // First into a scratch database: a file that does not load leaves the database untouched.
  static std::atomic<unsigned> counter{0};
  const std::string scratch =
      "qm_restore_" + std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1));
  // Removes a scratch database left behind under the same name.
  Run(session, "DROP DATABASE IF EXISTS " + StandInQuoteName(scratch));
  Run(session, "CREATE DATABASE " + StandInQuoteName(scratch) + clause);
  std::string messages;
  int status = -1;
  try {
    status = LoadDump(connection, tool, scratch, file, messages);
  } catch (...) {
    Run(session, "DROP DATABASE IF EXISTS " + StandInQuoteName(scratch));
    throw;
  }
  // Dropped whatever the outcome: it only proves that the file loads.
  Run(session, "DROP DATABASE IF EXISTS " + StandInQuoteName(scratch));
  if (status != 0) {
    throw EDatabaseError(ToolFailure("Die Sicherungsdatei \"" + file +
                                         "\" kann nicht geladen werden; die Datenbank \"" +
                                         database + "\" bleibt unverändert",
                                     status, messages));
  }

  // Remembered because dropping the session's current database leaves it without one; it is
  // selected again once it has been recreated.
  const std::optional<std::string> current = Scalar(session, "SELECT DATABASE()");
  Run(session, "DROP DATABASE IF EXISTS " + StandInQuoteName(database));
  Run(session, "CREATE DATABASE " + StandInQuoteName(database) + clause);
  // From here on a failure leaves the recreated database partly loaded, which the message below
  // says.
  status = LoadDump(connection, tool, database, file, messages);
  if (current && *current == database) Run(session, "USE " + StandInQuoteName(database));
  if (status != 0) {
    throw EDatabaseError(ToolFailure(
        "Die Datenbank \"" + database + "\" wurde neu angelegt, konnte aber nicht geladen werden",
        status, messages));
  }
}
