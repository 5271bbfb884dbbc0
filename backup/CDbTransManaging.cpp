#include "backup/CDbTransManaging.h"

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
#include "platform/os/Processes.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"

namespace {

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
  StopRestoreServices();
  const std::string database = GetDatabaseName(connId);
  // A failure from here on leaves the services stopped: the database may be half restored.
  ExecSQL(RestoreStatement(database, fileName, files[0], files[1]), connId);
  StartRestoreServices();
}

// --- services ------------------------------------------------------------------------------------

void CDbTransMgr::RunServices(const char* key, const char* command) {
  const std::string count = Value(DBTRANS_SEC_SERVICES, DBTRANS_KEY_COUNT);
  if (count.empty() || count == "0") return;
  const int n = StrToInt(count);
  for (int i = 1; i <= n; ++i) {
    const std::string section = std::string(DBTRANS_SEC_SERVICE) + std::to_string(i);
    const std::string name = Value(section.c_str(), DBTRANS_KEY_NAME);
    if (Value(section.c_str(), key) == DBTRANS_FLAG_ON && !name.empty()) {
      RunAndWait(std::string(command) + name, SW_HIDE);
    }
  }
}

void CDbTransMgr::StopPlanServices() { RunServices(DBTRANS_KEY_RESTARTFORPLAN, "net stop "); }
void CDbTransMgr::StartPlanServices() { RunServices(DBTRANS_KEY_RESTARTFORPLAN, "net start "); }
void CDbTransMgr::StopRestoreServices() { RunServices(DBTRANS_KEY_STOPFORRESTORE, "net stop "); }
void CDbTransMgr::StartRestoreServices() { RunServices(DBTRANS_KEY_STOPFORRESTORE, "net start "); }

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
