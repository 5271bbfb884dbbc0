// Backup and restore of the application database of one configured database connection with
// the server's BACKUP DATABASE and RESTORE DATABASE, relocating the restored data and log files
// onto the paths the database uses now, and stopping and starting the services that the transfer
// configuration qmDBTrans.ini lists around a restore and around the writing of the backup plan.
//
// Every database step creates the process's application manager, connects (option bits 2: the
// server's master database; 6: the application database) and releases the manager again, so
// that between steps the process holds no connection. File names are paths as the database
// server sees them, since the server itself writes and reads the backup file.
//
// On MariaDB the server's part (the catalogue procedures, BACKUP DATABASE and RESTORE DATABASE
// with its workspaces, locks and swap) is done inside the driver library by the SQL Server
// stand-in: platform/sql/standin/.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CAppManager;
class CIniManager;

class CDbTransMgr {
 public:
  // Opens qmDBTrans.ini below the installation root. `rootDirOverride` (with a trailing
  // separator) replaces GetRootDir, and its "bin" folder the application folder of the steps'
  // managers: for tests only; the programs pass nothing.
  explicit CDbTransMgr(std::string rootDirOverride = "");
  virtual ~CDbTransMgr();
  CDbTransMgr(const CDbTransMgr&) = delete;
  CDbTransMgr& operator=(const CDbTransMgr&) = delete;

  // Full backup of the application database of database `connId` into `fileName`; nothing for
  // an empty name. Server errors reach the caller unchanged; a database whose driver is not
  // MSSQL (which alone knows BACKUP DATABASE) is refused with EPlain saying so.
  void Backup(const std::string& fileName, int connId);
  // Restore from `fileName` onto the database's present data and log files, the services marked
  // STOPFORRESTORE that run stopped before it and started again after it, also when the restore
  // fails. The file is first checked by the server (RESTORE HEADERONLY), so that a file it cannot
  // read stops no service; a service that cannot be stopped (or a process of its program that
  // `net` cannot account for) keeps the restore from starting: EPlain naming it, the database
  // unchanged. A service that does not start again afterwards: EPlain naming it. Nothing for an
  // empty name; EPlain when the database's files cannot be determined.
  void Restore(const std::string& fileName, int connId);
  // Runs one statement without result set on the server's master database; nothing when empty.
  virtual void ExecSQL(const std::string& sql, int connId);
  // The application database's name (the connection parameter "DataBase").
  std::string GetDatabaseName(int connId);
  // The physical file names of the application database in the server's order; empty when the
  // driver description knows no server version (MySQL).
  std::vector<std::string> GetDatabaseFiles(int connId);

  // The services around the saving of the plan (RESTARTFORPLAN: stopped, then started whether
  // they ran or not) and around a restore (STOPFORRESTORE: only those that run are stopped, and
  // StartRestoreServices starts exactly those again). Each runs `net` from the programs' folder
  // (never the current folder, PATH or the system's folders, whose `net` is another program) and
  // looks at its exit status: a stop that fails raises EPlain naming the service and what `net`
  // said, after starting again the services this call had stopped; a start that fails raises EPlain
  // once every other service has been started. What `net` writes goes to the trace file. Virtual so
  // that a test can watch their order among the statements.
  virtual void StopPlanServices();
  virtual void StartPlanServices();
  virtual void StopRestoreServices();
  virtual void StartRestoreServices();

  // What one run of `net` gave: its exit status (-1 when it did not end normally) and its output.
  struct TNetResult {
    int Status = -1;
    std::string Output;
  };
  // Runs `net <verb> <service>` and waits for it while the application processes its messages.
  // EPlain naming the program when there is no `net` or it cannot be started. Virtual for tests.
  virtual TNetResult RunNet(const std::string& verb, const std::string& service);
  // The `net` that runs: the one in the programs' folder, never another.
  std::string NetProgram() const;

  std::string GetDefaultBackupFile() const;
  std::string GetDefaultRestoreFile() const;
  std::string GetPlanIniPath() const;

  // --- statement texts ------------------------------------------------------------------------
  // A database name as the server reads it: a plain identifier as it is, anything else in
  // brackets with "]" doubled, so that no name can end the statement's name part. An empty name
  // stays empty (the server refuses the statement).
  static std::string SqlName(const std::string& name);
  // The text with every single quote doubled, for a literal in single quotes.
  static std::string SqlText(const std::string& text);
  static std::string BackupStatement(const std::string& database, const std::string& fileName);
  static std::string RestoreStatement(const std::string& database, const std::string& fileName,
                                      const std::string& dataFile, const std::string& logFile);
  // The server's check of a backup file: it reads the file's header.
  static std::string HeaderOnlyStatement(const std::string& fileName);
  // The physical file names read through a table object on the process's application manager,
  // for the server version text `serverVersion` (major 9 and above: sys.database_files, below:
  // sysfiles); empty for an empty version. EConvertError when the major version is no number.
  static std::vector<std::string> ReadDatabaseFiles(const std::string& serverVersion);

  // The message of a restore whose database files cannot be determined.
  static constexpr const char* kNoDatabaseFiles =
      "Die Dateien der Datenbank konnten nicht ermittelt werden. Die Datenbank wurde nicht "
      "wiederhergestellt.";

 private:
  // The database's name, for a backup or restore (`done`: "gesichert" or "wiederhergestellt");
  // EPlain when its driver cannot do one.
  std::string TransferDatabaseName(int connId, const char* done);
  // GetAppManager and Init with the option bits; the caller releases the manager.
  CAppManager* BeginStep(int options, int connId) const;
  // The names of the services whose flag `key` is "1", in the order of their sections.
  std::vector<std::string> FlaggedServices(const char* key) const;
  // Stops the services (only those that run when `onlyRunning`); the names stopped. On a
  // failure starts those again and raises EPlain with `refusal` after the reason.
  std::vector<std::string> StopServices(const std::vector<std::string>& names, bool onlyRunning,
                                        const std::string& refusal);
  // Starts the services; the messages of those that did not start, empty when all did.
  std::string StartServices(const std::vector<std::string>& names);
  std::string Value(const char* section, const std::string& key) const;

  std::string rootDir_;
  std::string appDirOverride_;
  std::unique_ptr<CIniManager> ini_;
  // The services the last StopRestoreServices stopped, for StartRestoreServices.
  std::vector<std::string> stoppedForRestore_;
};
