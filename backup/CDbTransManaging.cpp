#include "backup/CDbTransManaging.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "backup/CDbTransIniConst.h"
#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CDriverInfos.h"
#include "framework/CIniManaging.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/ScopeGuard.h"
#include "platform/os/Application.h"
#include "platform/os/Folders.h"
#include "platform/os/Processes.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"

namespace {

// `net status`: the service does not run.
constexpr int kNetNotRunning = 3;

// A file descriptor closed at the end of its scope.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

constexpr int kStepMaster = CAppManager::kOptConnectNow;
constexpr int kStepAppDb = CAppManager::kOptConnectNow | CAppManager::kOptAppDatabase;

// Releases the step's manager when the step ends, also on an error (the manager is created
// before, so a failing Init leaves it in existence for the next step).
struct StepRelease {
  StepRelease() = default;
  ~StepRelease() { FreeAppManager(); }
  StepRelease(const StepRelease&) = delete;
  StepRelease& operator=(const StepRelease&) = delete;
};

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A regular identifier of the server that needs no delimiters: a letter or "_" first (an "@" or
// "#" there would make it a variable or a temporary object), then letters, digits, "_", "@",
// "$" and "#".
bool IsPlainIdentifier(const std::string& name) {
  if (name.empty() || !(IsAsciiLetter(name[0]) || name[0] == '_')) return false;
  for (char c : name) {
    if (!(IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '@' || c == '$' || c == '#'))
      return false;
  }
  return true;
}

}  // namespace

CDbTransMgr::CDbTransMgr(std::string rootDirOverride) {
  if (rootDirOverride.empty()) {
    rootDir_ = GetRootDir();
  } else {
    rootDir_ = std::move(rootDirOverride);
    appDirOverride_ = rootDir_ + "bin";
  }
  ini_ = std::make_unique<CIniManager>(rootDir_ + DBTRANS_INI_FILE);
}

CDbTransMgr::~CDbTransMgr() = default;

std::string CDbTransMgr::Value(const char* section, const std::string& key) const {
  return ini_->GetValue(Variant::Array({Variant(std::string(section)), Variant(key)}));
}

CAppManager* CDbTransMgr::BeginStep(int options, int connId) const {
  CAppManager* app = GetAppManager(appDirOverride_, false);
  app->Init(options, connId);
  return app;
}

// --- statement texts -----------------------------------------------------------------------------

std::string CDbTransMgr::SqlName(const std::string& name) {
  if (name.empty() || IsPlainIdentifier(name)) return name;
  std::string quoted = "[";
  for (char c : name) {
    quoted += c;
    if (c == ']') quoted += ']';
  }
  return quoted + "]";
}

std::string CDbTransMgr::SqlText(const std::string& text) { return QuoteSqlText(text); }

std::string CDbTransMgr::BackupStatement(const std::string& database, const std::string& fileName) {
  return "BACKUP DATABASE " + SqlName(database) + " TO DISK='" + SqlText(fileName) +
         "' WITH FORMAT, INIT";
}

std::string CDbTransMgr::RestoreStatement(const std::string& database, const std::string& fileName,
                                          const std::string& dataFile, const std::string& logFile) {
  // The logical file names of the backup are the database's name and that name + "_Log".
  return "RESTORE DATABASE " + SqlName(database) + " FROM DISK=N'" + SqlText(fileName) +
         "' WITH FILE = 1, REPLACE, " + "MOVE N'" + SqlText(database) + "' TO N'" +
         SqlText(dataFile) + "', " + "MOVE N'" + SqlText(database + "_Log") + "' TO N'" +
         SqlText(logFile) + "'";
}

std::string CDbTransMgr::HeaderOnlyStatement(const std::string& fileName) {
  return "RESTORE HEADERONLY FROM DISK=N'" + SqlText(fileName) + "'";
}

// --- database steps ------------------------------------------------------------------------------

void CDbTransMgr::ExecSQL(const std::string& sql, int connId) {
  if (sql.empty()) return;
  CAppManager* app = BeginStep(kStepMaster, connId);
  StepRelease release;
  TSQLQuery query(app->Connection.get());
  TScopeExit unprepare([&query] { query.Unprepare(); });
  query.SetSQL(sql);
  query.ExecSQL();
}

std::string CDbTransMgr::GetDatabaseName(int connId) {
  CAppManager* app = BeginStep(kStepAppDb, connId);
  StepRelease release;
  return app->GetDatabaseName();
}

std::vector<std::string> CDbTransMgr::ReadDatabaseFiles(const std::string& serverVersion) {
  std::vector<std::string> files;
  if (serverVersion.empty()) return files;
  const size_t dot = serverVersion.find('.');
  const int major = StrToInt(serverVersion.substr(0, dot));
  const bool catalogueView = major >= 9;
  // The alias t1 is kept by the binding: FROM sys.database_files t1.
  std::unique_ptr<CDbTable> table = CDbTable::CreateForTableAlias(
      catalogueView ? "sys.database_files" : "sysfiles", "t1", true, true);
  table->Stmt->AddAttribute("Name", false)
      .AddItem(itColumn, "t1", Variant(std::string(catalogueView ? "physical_name" : "filename")));
  table->Reopen();
  for (table->First(); !table->Eof(); table->Next())
    files.push_back(table->FieldByName("Name").AsString());
  return files;
}

std::vector<std::string> CDbTransMgr::GetDatabaseFiles(int connId) {
  CAppManager* app = BeginStep(kStepAppDb, connId);
  StepRelease release;
  const std::string version = app->DriverInfo ? app->DriverInfo->GetServerVersion() : "";
  return ReadDatabaseFiles(version);
}

std::string CDbTransMgr::TransferDatabaseName(int connId, const char* done) {
  CAppManager* app = BeginStep(kStepAppDb, connId);
  StepRelease release;
  const std::string database = app->GetDatabaseName();
  // BACKUP DATABASE and RESTORE DATABASE are SQL Server's statements: another driver would hand
  // them to its server as they are and show that server's syntax error.
  if (dynamic_cast<const CDriverInfoMSSQL*>(app->DriverInfo.get()) == nullptr) {
    const std::string driver = app->DriverInfo ? app->DriverInfo->DriverName : std::string();
    throw EPlain("Die Datenbank \"" + database + "\" (Nummer " + std::to_string(connId) +
                 ", Treiber " + driver + ") kann mit diesem Treiber nicht " + done +
                 " werden; sichern und wiederherstellen lassen sich nur Datenbanken mit dem "
                 "Treiber MSSQL.");
  }
  return database;
}

void CDbTransMgr::Backup(const std::string& fileName, int connId) {
  if (fileName.empty()) return;
  const std::string database = TransferDatabaseName(connId, "gesichert");
  ExecSQL(BackupStatement(database, fileName), connId);
}

void CDbTransMgr::Restore(const std::string& fileName, int connId) {
  if (fileName.empty()) return;
  const std::vector<std::string> files = GetDatabaseFiles(connId);
  // Without the present data and log files the restore could not relocate them; saying so is
  // better than ending as if the database had been restored.
  if (files.size() < 2 || files[0].empty() || files[1].empty()) {
    TransferDatabaseName(connId, "wiederhergestellt");  // a driver without them says so
    throw EPlain(kNoDatabaseFiles);
  }
  // A file the server cannot read (a mistyped name) fails here, while the services still run.
  ExecSQL(HeaderOnlyStatement(fileName), connId);
  // A service that does not stop keeps the restore from starting: the tables are not swapped
  // under its writes.
  StopRestoreServices();
  try {
    const std::string database = GetDatabaseName(connId);
    ExecSQL(RestoreStatement(database, fileName, files[0], files[1]), connId);
  } catch (const std::exception& error) {
    // The restore is all or nothing (the tables are swapped in at once): the database holds
    // either its old content or the file's, and the services go on working on it. Leaving them
    // stopped without a word would stop the recalculation until someone noticed.
    std::string notStarted;
    try {
      StartRestoreServices();
    } catch (const Exception& startError) {
      notStarted = startError.Message();
    }
    if (notStarted.empty()) throw;
    // The restore's own failure keeps its number: the services' failure is only added to it.
    throw EPlain(std::string(error.what()) + " " + notStarted, ErrorCodeOf(error));
  }
  try {
    StartRestoreServices();
  } catch (const Exception& startError) {
    throw EPlain("Die Datenbank wurde wiederhergestellt. " + startError.Message());
  }
}

// --- services ------------------------------------------------------------------------------------

namespace {

// What `net` wrote, on one line and not too long, for a message.
std::string NetSaid(const CDbTransMgr::TNetResult& result) {
  constexpr size_t kMaxChars = 1000;
  std::string text;
  for (char c : result.Output) {
    if (c == '\r') continue;
    if (c == '\n') {
      if (!text.empty() && text.back() != ' ') text += ' ';
      continue;
    }
    text += c;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.size() > kMaxChars) text = text.substr(0, kMaxChars) + " ...";
  const std::string status =
      result.Status >= 0 ? "Exitcode " + std::to_string(result.Status) : "abgebrochen";
  return text.empty() ? status : text + "; " + status;
}

}  // namespace

std::string CDbTransMgr::NetProgram() const {
  // Only the programs' own: a `net` of the system's folders is another program of that name
  // (Samba's), and the current folder or PATH may hold one that anybody planted. A test's
  // installation root brings its own beside its configuration.
  const std::string folder = appDirOverride_.empty() ? GetProgramsDir() : appDirOverride_;
  return IncludeTrailingPathDelimiter(folder) + "net";
}

CDbTransMgr::TNetResult CDbTransMgr::RunNet(const std::string& verb, const std::string& service) {
  const std::string program = NetProgram();
  if (FindProgram(program).empty()) {
    throw EPlain("Das Programm \"net\" wurde nicht gefunden (gesucht: " + program +
                 "); es gehört in den Ordner der Programme.");
  }
  const std::vector<std::string> args = {program, verb, service};
  // Its output goes to the trace, never to the terminal: a window owns it, and on the command
  // line standard error is for Stowhand's own failure (Stowclock passes it to the journal).
  OwnedFd output(memfd_create("qm-net-output", MFD_CLOEXEC));
  if (output.Get() < 0) {
    throw EPlain("Die Ausgabe von \"" + program + "\" kann nicht aufgefangen werden (Fehler " +
                 std::to_string(errno) + ").");
  }
  TStartOptions options;
  options.ShowWindow = SW_HIDE;
  options.OutputFd = output.Get();
  std::optional<ChildProcess> child = ChildProcess::Start(args, options);
  if (!child) {
    throw EPlain("Das Programm \"" + program + "\" konnte nicht gestartet werden.");
  }
  // The window stays served while net waits for a service.
  while (!child->HasEnded() && !Application().Terminated()) {
    Application().ProcessMessages();
    child->WaitFor(10);
  }
  TNetResult result;
  if (!child->HasEnded()) {
    kill(child->Pid(), SIGTERM);
    child->WaitFor(5000);
  } else if (WIFEXITED(child->Status())) {
    result.Status = WEXITSTATUS(child->Status());
  }
  char buffer[4096];
  for (off_t offset = 0; result.Output.size() < 64 * 1024;) {
    const ssize_t n = pread(output.Get(), buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.Output.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  while (!result.Output.empty() && result.Output.back() == '\n') result.Output.pop_back();
  if (!result.Output.empty()) {
    std::string entry = JoinCommandLine(args) + ":\r\n";
    for (char c : result.Output) {
      if (c == '\n') entry += '\r';
      entry += c;
    }
    try {
      WriteTrace(entry);
    } catch (const std::exception&) {
      // A trace that cannot be written loses the lines, not the service's state.
    }
  }
  return result;
}

std::vector<std::string> CDbTransMgr::FlaggedServices(const char* key) const {
  std::vector<std::string> names;
  const std::string count = Value(DBTRANS_SEC_SERVICES, DBTRANS_KEY_COUNT);
  if (count.empty() || count == "0") return names;
  const int n = StrToInt(count);
  for (int i = 1; i <= n; ++i) {
    const std::string section = std::string(DBTRANS_SEC_SERVICE) + std::to_string(i);
    const std::string name = Value(section.c_str(), DBTRANS_KEY_NAME);
    if (Value(section.c_str(), key) == DBTRANS_FLAG_ON && !name.empty()) names.push_back(name);
  }
  return names;
}

std::vector<std::string> CDbTransMgr::StopServices(const std::vector<std::string>& names,
                                                   bool onlyRunning, const std::string& refusal) {
  std::vector<std::string> stopped;
  for (const std::string& name : names) {
    std::string failure;
    try {
      if (onlyRunning) {
        // 0: it runs; 3: it does not (nothing to stop, nothing to start afterwards); anything
        // else: net cannot say (a process of the program it does not know, among others).
        const TNetResult status = RunNet("status", name);
        if (status.Status == kNetNotRunning) continue;
        if (status.Status != 0) {
          failure = "Ob der Dienst \"" + name +
                    "\" läuft, lässt sich nicht sicher sagen (net status " + name + ": " +
                    NetSaid(status) + ").";
        }
      }
      if (failure.empty()) {
        const TNetResult stop = RunNet("stop", name);
        if (stop.Status == 0) {
          stopped.push_back(name);
          continue;
        }
        failure = "Der Dienst \"" + name + "\" konnte nicht beendet werden (net stop " + name +
                  ": " + NetSaid(stop) + ").";
      }
    } catch (const Exception& error) {
      failure = error.Message();
    }
    const std::string notStarted = StartServices(stopped);
    throw EPlain(failure + " " + refusal + (notStarted.empty() ? "" : " " + notStarted));
  }
  return stopped;
}

std::string CDbTransMgr::StartServices(const std::vector<std::string>& names) {
  std::string failures;
  for (const std::string& name : names) {
    std::string failure;
    try {
      const TNetResult start = RunNet("start", name);
      if (start.Status != 0) {
        failure = "Der Dienst \"" + name + "\" konnte nicht gestartet werden (net start " + name +
                  ": " + NetSaid(start) + "); starten Sie ihn mit net start " + name + ".";
      }
    } catch (const Exception& error) {
      failure = "Der Dienst \"" + name + "\" wurde nicht gestartet: " + error.Message();
    }
    if (!failure.empty()) failures += (failures.empty() ? "" : " ") + failure;
  }
  return failures;
}

void CDbTransMgr::StopPlanServices() {
  StopServices(FlaggedServices(DBTRANS_KEY_RESTARTFORPLAN), false,
               "Der Sicherungsplan wurde nicht gespeichert.");
}

void CDbTransMgr::StartPlanServices() {
  const std::string failures = StartServices(FlaggedServices(DBTRANS_KEY_RESTARTFORPLAN));
  if (!failures.empty()) throw EPlain(failures);
}

void CDbTransMgr::StopRestoreServices() {
  stoppedForRestore_.clear();
  stoppedForRestore_ = StopServices(FlaggedServices(DBTRANS_KEY_STOPFORRESTORE), true,
                                    "Die Datenbank wurde nicht wiederhergestellt.");
}

void CDbTransMgr::StartRestoreServices() {
  // Exactly those the restore stopped: a service the operator had stopped stays stopped.
  std::vector<std::string> names;
  names.swap(stoppedForRestore_);
  const std::string failures = StartServices(names);
  if (!failures.empty()) throw EPlain(failures);
}

// --- defaults
// --------------------------------------------------------------------------------------

std::string CDbTransMgr::GetDefaultBackupFile() const {
  return Value(DBTRANS_SEC_BACKUP, DBTRANS_KEY_DEFAULTFILE);
}

std::string CDbTransMgr::GetDefaultRestoreFile() const {
  return Value(DBTRANS_SEC_RESTORE, DBTRANS_KEY_DEFAULTFILE);
}

std::string CDbTransMgr::GetPlanIniPath() const {
  return ResolveTransPath(rootDir_, Value(DBTRANS_SEC_PLAN, DBTRANS_KEY_INIPATH));
}
